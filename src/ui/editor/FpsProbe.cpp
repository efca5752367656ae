#include "ui/editor/FpsProbe.h"

void FpsProbe::record (const char*, double)
{
    // The probe is switched off: every call is ignored.
}
