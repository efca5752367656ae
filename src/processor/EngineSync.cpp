// The engine parameter push: the only way parameter values reach the engines.
#include "processor/MasteringChainProcessor.h"

void MasteringChainProcessor::syncEngineParameters()
{
    wide.engaged = cachedRawValue ("wide_power")->load() > 0.5f && cachedRawValue ("wide_bypass")->load() <= 0.5f;
    wide.monoSafeEnabled = cachedRawValue ("wide_safe")->load() > 0.5f;
    wide.routeReverse = cachedRawValue ("wide_route")->load() > 0.5f;
    wide.wideFirMode = 1;
    wide.auditionOn = wideAudition.auditionOn.load();
    wide.auditionBand1 = wideAudition.auditionBand1.load();
    wide.auditionBand2 = wideAudition.auditionBand2.load();
    syncDitherSettings();
}
