#include "PublishedReadings.h"

#include "RenderSummary.h"

#include "processor/MasteringChainProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// A published value, or nothing when it is not a number or sits at the readings' floor.
std::optional<double> aboveFloor (double v)
{
    if (! std::isfinite (v) || v <= PublishedReadings::floorDb)
        return std::nullopt;
    return v;
}

// The largest reduction as a positive number of dB from a published gain reduction (0 or negative).
double reductionOf (float grDb)
{
    return std::isfinite (grDb) ? std::max (0.0, -(double) grDb) : 0.0;
}
} // namespace

void PublishedReadings::observeBlock (const MasteringChainProcessor& p)
{
    ++blocks;

    const auto& gr = p.publishedGainReduction;
    compGrMaxDb = std::max (compGrMaxDb, reductionOf (gr.grComp.load()));
    limiterGrMaxDb = std::max (limiterGrMaxDb, reductionOf (gr.grLimiter.load()));

    // The published true peak falls slowly between peaks; its largest value is the file's peak.
    const double tp = p.publishedTruePeakDb.load();
    if (std::isfinite (tp))
        truePeakMaxDb = std::max (truePeakMaxDb, tp);

    // A long block can complete several 100 ms steps: the read-out's own maxima cover those.
    const auto& r = p.loudness;
    for (const double v : { (double) r.momentaryLufs.load(), (double) r.momentaryMaxLufs.load() })
        if (std::isfinite (v))
            momentaryMaxLufs = std::max (momentaryMaxLufs, v);
    for (const double v : { (double) r.shortTermLufs.load(), (double) r.shortTermMaxLufs.load() })
        if (std::isfinite (v))
            shortTermMaxLufs = std::max (shortTermMaxLufs, v);
}

void PublishedReadings::finish (const MasteringChainProcessor& p, RenderSummary& s) const
{
    if (blocks == 0)
        return; // nothing rendered, nothing measured: every figure stays empty

    s.compGrMaxDb = compGrMaxDb;
    s.limiterGrMaxDb = limiterGrMaxDb;
    s.outTruePeakDbtp = aboveFloor (truePeakMaxDb);
    s.outMaxMomentaryLufs = aboveFloor (momentaryMaxLufs);
    s.outMaxShortTermLufs = aboveFloor (shortTermMaxLufs);
    s.outIntegratedLufs = aboveFloor (p.loudness.integratedLufs.load());

    // The range needs at least one short-term value above the absolute gate.
    if (shortTermMaxLufs > absoluteGateLufs)
    {
        const double lra = p.loudness.loudnessRangeLu.load();
        if (std::isfinite (lra))
            s.outLraLu = lra;
    }
}
