// The output limiter: construction, preparation, time constants, the oversamplers' set-up, clearing
// and exchanging the state.
#include "dsp/output/LimiterCoreInternals.h"

namespace
{
// One-pole pole and step for a time constant t seconds at rate sr.
inline float poleFor (double t, double sr) { return (float) std::exp (-1.0 / (t * sr)); }
// The step is the weight of the new input, 1 minus the pole: 2 ms at 48 kHz is 96 samples, so the
// pole is exp (-1/96) = 0.9896 and the step 0.0104.
inline float stepFor (double t, double sr) { return 1.0f - poleFor (t, sr); }
// Step of a one-pole low-pass given its corner frequency instead of a time: 700 Hz at 48 kHz gives
// 1 - exp (-0.0916) = 0.0876.
inline float lowpassStepFor (double f, double sr) { return (float) (1.0 - std::exp (-2.0 * pi * f / sr)); }

// Second-order Butterworth section by the bilinear transform: dividing the sine by the square root
// of 2 sets Q to 0.7071. All coefficients are normalised by a0, which is why it is not stored. The
// low-pass has a gain of 1 at 0 Hz, the high-pass 0. Designing also clears the memory of both
// channels, so it interrupts a running filter; clearState clears that memory without a new design.
void designSection (LimiterCore::Biquad& s, bool highPass, double f, double sr)
{
    const double w = 2.0 * pi * f / sr;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / 1.41421356;
    const double a0 = 1.0 + alpha;
    if (highPass)
    {
        s.b0 = (float) ((1.0 + cw) / (2.0 * a0));
        s.b1 = (float) (-(1.0 + cw) / a0);
    }
    else
    {
        s.b0 = (float) ((1.0 - cw) / (2.0 * a0));
        s.b1 = (float) ((1.0 - cw) / a0);
    }
    s.b2 = s.b0;
    s.a1 = (float) (-2.0 * cw / a0);
    s.a2 = (float) ((1.0 - alpha) / a0);
    s.z1[0] = s.z1[1] = s.z2[0] = s.z2[1] = 0.0f;
}
} // namespace

// Derives two values from the members' defaults so that they hold before the first prepare, which
// computes both again. A ceiling of -100 dB or less becomes a gain of exactly 0; -6 dB becomes
// 0.501.
LimiterCore::LimiterCore()
{
    ceilingGain = ceilingDb > -100.0f ? std::pow (10.0f, ceilingDb / 20.0f) : 0.0f;
    bandRatioK = 1.0f - std::exp (-1.0f / (0.003f * sampleRate));
}

LimiterCore::~LimiterCore() = default;

int LimiterCore::getLatencySamples() const noexcept
{
    // An unprepared core reports 0 whatever the parts hold. prepare sets the three parts at
    // different points, so the sum is right only after the last of them and once prepared is true.
    return prepared ? lookaheadSamples + os2xLatency + governorDelay : 0;
}

float LimiterCore::ispDiscount()
{
    return limiterSwitches().ispDiscount;
}

//==================================================================================================
void LimiterCore::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Cleared ahead of the rate check, so a refused preparation leaves the resting state as well.
    atRest = false;
    restStableSamples = 0;
    // The negated comparison also refuses NaN, which fails every comparison; isfinite refuses
    // infinity.
    if (! (spec.sampleRate > 0.0) || ! std::isfinite (spec.sampleRate))
    {
        // Nothing sensible can be designed for this rate: stay (or become) a pass-through.
        prepared = false;
        lookaheadSamples = 0;
        os2xLatency = 0;
        governorDelay = 0;
        grDb = 0.0f;
        return;
    }

    const double sr = spec.sampleRate;
    const auto& sw = limiterSwitches();
    const int maxBlock = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    const int numChannels = (int) std::max<juce::uint32> (spec.numChannels, 1);
    // The core works on at most two channels; its oversamplers and work buffer always hold both.
    const int workChannels = std::max (2, numChannels);

    // 1.
    std::fill (&contactDelayRing[0][0], &contactDelayRing[0][0] + 2 * contactRingSize, 0.0f);
    contactDelayPos = 0;
    clipPrev[0] = clipPrev[1] = 0.0f;
    satResidueLp[0] = satResidueLp[1] = 0.0f;
    outSmoothA[0] = outSmoothA[1] = outSmoothB[0] = outSmoothB[1] = 0.0f;
    std::fill (std::begin (gainSmooth), std::end (gainSmooth), 1.0f);
    satHpcState[0] = satHpcState[1] = 0.0f;
    std::fill (std::begin (lcrState), std::end (lcrState), 0.0f);

    // 2.-4.
    coefLp700 = lowpassStepFor (700.0, sr);
    // The span is shared by three stages, hence the division by 3. Without span5 they cover 8 ms
    // together: 384 samples at 48 kHz, 128 for each stage. span5 is in milliseconds and allows
    // shorter stages, down to 8 samples instead of 32.
    if (sw.span5 > 0.0)
        spanLength = std::max ((int) (sw.span5 * 0.001 * sr / 3.0), 8);
    else
        spanLength = std::max ((int) (0.008 * sr / 3.0), 32);
    spanLength = std::min (spanLength, 2047);
    // The floor of 8000 Hz on the rate keeps this step at or below about 0.21, however low the
    // real rate is.
    coefLp300 = (float) (1.0 - std::exp (-2.0 * pi * 300.0 / std::max (sr, 8000.0)));

    // 5.-6. Peak window (half length) and its shapes. The window never reaches beyond the lookahead.
    {
        // lookaheadSamples and sampleRate still hold the values of the previous preparation here,
        // so the lookahead is worked out locally. The formula and the rounding through float have
        // to match the later assignment of lookaheadSamples, or the window would be limited
        // against a different length.
        const int lookahead = std::max (1, std::min (2047, (int) (0.008 * (float) sr)));
        // Half of the window in samples: 0.0005 is a millisecond halved, so 4 ms at 48 kHz gives
        // 96. A result that is not finite falls back to 8 before the conversion to int, which
        // would be undefined for it.
        double len = sw.pkWinMs * 0.0005 * sr;
        if (! std::isfinite (len)) len = 8.0;
        len = std::min (511.0, std::max (8.0, len));
        peakWindowLen = std::max (8, std::min (511, (int) len));
        // The lookahead limit comes last and wins over the minimum of 8, so at very low rates the
        // length can drop as far as 1. It never reaches 0, which the divisions below rely on.
        peakWindowLen = std::max (1, std::min (peakWindowLen, lookahead - 1));
    }
    // The whole tables are cleared because a shorter window than last time would otherwise leave
    // old values behind its end.
    std::fill (std::begin (peakWindow), std::end (peakWindow), 0.0f);
    std::fill (std::begin (peakGauss), std::end (peakGauss), 0.0f);
    for (int i = 0; i <= peakWindowLen; ++i)
    {
        const double x = (double) i / (double) peakWindowLen;
        // Both shapes start at 1 in the centre. At the edge the raised cosine reaches 0, while the
        // Gaussian ends at exp (-3.125) = 0.044; peakGauss is wider and ends at exp (-1.28) =
        // 0.28.
        peakWindow[i] = sw.pkShape == 1 ? (float) std::exp (-0.5 * (2.5 * x) * (2.5 * x))
                                          : (float) (0.5 + 0.5 * std::cos (pi * x));
        peakGauss[i] = (float) std::exp (-0.5 * (1.6 * x) * (1.6 * x));
    }

    // 7. The detector rings start from silence.
    std::fill (std::begin (peakRing), std::end (peakRing), 0.0f);
    std::fill (std::begin (rawPeakRing), std::end (rawPeakRing), 0.0f);
    std::fill (&channelPeakRing[0][0], &channelPeakRing[0][0] + 2 * ringSize, 0.0f);
    std::fill (&channelIspRing[0][0], &channelIspRing[0][0] + 2 * ringSize, 0.0f);
    {
        const double t = std::tan (2.0 * pi * 100.0 / sr);
        // Depends on the rate alone, so clearState zeroes phaseRotState and leaves this
        // coefficient as it is.
        phaseRotCoef = (float) ((t - 1.0) / (t + 1.0));
        std::fill (&phaseRotState[0][0], &phaseRotState[0][0] + 8, 0.0f);
    }

    // 8.
    spanCompDelay = 0;
    if (sw.span5 > 0.0)
    {
        // What the three stages leave of the 8 ms, plus one sample. With span5 = 5 at 48 kHz a
        // stage has 80 samples, so n = 384 - 240 = 144 and the delay is 145. Stages that are
        // longer than 8 ms together give 0, and the upper limit is 2047. Without span5 the delay
        // stays 0.
        const int n = (int) (0.008 * sr) - 3 * spanLength;
        spanCompDelay = n < -1 ? 0 : std::min (n, 2046) + 1;
    }

    // 9.
    std::fill (&releaseRing[0][0], &releaseRing[0][0] + 2 * ringSize, 1.0f);
    for (int st = 0; st < 3; ++st)
    {
        spanPos[st] = 0;
        // The rings below are filled with ones, so the sum over spanLength entries starts at
        // spanLength. The two have to agree: a sum that starts off by some amount would carry that
        // error along as entries are added and removed.
        spanSum[st][0] = spanSum[st][1] = (double) spanLength;
        std::fill (&spanRing[st][0][0], &spanRing[st][0][0] + 2 * ringSize, 1.0f);
    }
    boxFastGain[0] = boxFastGain[1] = 1.0f;

    // 10.-11.
    c4ms = poleFor (0.004, sr);
    for (auto& set : splitSection)
    {
        // The ten sections form pairs of equal design: low-pass then high-pass at 160 Hz (k = 0 to
        // 3), and low-pass, high-pass, low-pass at 3200 Hz (k = 4 to 9).
        for (int k = 0; k < 10; ++k)
        {
            const bool hp = (k == 2 || k == 3 || k == 6 || k == 7);
            const double f = k < 4 ? 160.0 : 3200.0;
            designSection (set[k], hp, f, sr);
        }
    }

    // 12.
    if (workBuffer.getNumChannels() != workChannels || workBuffer.getNumSamples() != maxBlock)
        workBuffer.setSize (workChannels, maxBlock, false, false, true);

    // 13. The contact stage's 2x oversampler.
    //     Built once per channel count and block size: a preparation with the same ones (the switch back
    //     from SMOOTH runs on the audio thread) only clears it.
    if (os2x == nullptr || os2xChannels != workChannels || os2xBlockSize != maxBlock)
    {
        os2xChannels = workChannels;
        os2xBlockSize = maxBlock;
        os2x = std::make_unique<HalfBandOversampler> ((size_t) workChannels, 1,
                                                      juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                      true, false);
        os2x->initProcessing ((size_t) maxBlock);
    }
    os2x->reset();
    // The oversampler's latency may be fractional. It is rounded up to whole samples here and
    // limited to 0..63 below, where it becomes part of the reported latency.
    const int os2xCeil = (int) std::ceil (os2x->getLatencyInSamples());

    // 14.-17. Governor.
    const bool noGovernor = limiterSwitches().noGovernor;
    governorEnabled = ! noGovernor;

    for (int m = 0; m < 32; ++m)
        for (int t = 0; t < 48; ++t)
            ispTaps[m][t] = ispTapsT[t][m] = 0.0f;
    // Row 0 keeps the zeros written above. Each tap is stored twice, by row and transposed, so the
    // two tables must be written together.
    for (int m = 1; m < 32; ++m)
        for (int t = 0; t < 48; ++t)
            ispTaps[m][t] = ispTapsT[t][m] = governorTap (m, t);

    // Switching the governor off removes its delay, so the reported latency depends on this switch
    // and not just on the rate.
    governorDelay = noGovernor ? 0 : governorBase + 56;
    governorCoef = stepFor (0.002, sr);
    governorGain = 1.0f;
    governorPos = 0;
    std::fill (&governorRing[0][0], &governorRing[0][0] + 2 * governorRingSize, 0.0f);
    std::fill (std::begin (governorPeakRing), std::end (governorPeakRing), 0.0f);
    std::fill (std::begin (engageRing), std::end (engageRing), engaged ? 1.0f : 0.0f);

    // 18.-20.
    os2xLatency = std::min (std::max (os2xCeil, 0), 63);
    // From here on the member holds the new rate. Code that reads it, such as updateTimeConstants,
    // has to run after this line.
    sampleRate = (float) sr;
    bandRatioK = 1.0f - std::exp (-1.0f / (0.003f * sampleRate));
    // 8 ms: 384 samples at 48 kHz and 1536 at 192 kHz. The cap of 2047 takes effect from 256 kHz,
    // where the lookahead becomes shorter than 8 ms.
    lookaheadSamples = std::max (1, std::min (2047, (int) (0.008 * sampleRate)));
    std::fill (&lookaheadRing[0][0], &lookaheadRing[0][0] + 4 * ringSize, 0.0f);
    lookaheadWritePos = 0;

    // 21.-24.
    preparedSpec = spec;
    prepared = true;
    prepareOversampling (spec);
    // An unchanged size skips the call, so a repeated preparation leaves the buffer alone. When
    // the size does change, the old contents are neither kept nor cleared.
    if (ispBuffer.getNumChannels() != workChannels || ispBuffer.getNumSamples() != maxBlock)
        ispBuffer.setSize (workChannels, maxBlock, false, false, true);
    if (dryBuffer.getNumChannels() != workChannels || dryBuffer.getNumSamples() != maxBlock)
        dryBuffer.setSize (workChannels, maxBlock, false, false, true);
    ispPeak.assign ((size_t) maxBlock, 0.0f);
    detected.resize ((size_t) maxBlock);
    for (auto* v : { &windowScratch, &windowPrefix, &windowSuffix })
        v->assign ((size_t) maxBlock + 2 * ringSize, 0.0f);
    for (auto* v : { &peakWindowMax, &residualWindowMax, &channelWindowMax[0], &channelWindowMax[1],
                     &channelResidualMax[0], &channelResidualMax[1] })
        v->assign ((size_t) maxBlock, 0.0f);
    ispPeakL.assign ((size_t) maxBlock, 0.0f);
    ispPeakR.assign ((size_t) maxBlock, 0.0f);
    {
        // Input levels from one latency back to the end of the longest block.
        const int span = lookaheadSamples + os2xLatency + governorDelay + maxBlock + 1;
        // Uses the three latency parts, so it has to follow their assignment. Rounding up to a
        // power of two turns a span of 1000 into 1024, for example.
        grInputLevel.assign ((size_t) juce::nextPowerOfTwo (span), 0.0f);
        grInputPos = 0;
        grTotalDb = 0.0f;
    }

    // 25.-26. Sliding minima and detectors: a core that has seen silence for a long time.
    for (int ch = 0; ch < 2; ++ch)
    {
        // Equal head and tail leave each deque empty. The gain rings start at 1, the value for no
        // reduction, instead of 0.
        gainDequeHead[ch] = gainDequeTail[ch] = 0;
        longDequeHead[ch] = longDequeTail[ch] = 0;
        std::fill (std::begin (gainRing[ch]), std::end (gainRing[ch]), 1.0f);
        std::fill (std::begin (longRing[ch]), std::end (longRing[ch]), 1.0f);
        gainA[ch] = gainB[ch] = 1.0f;
        releaseHold[ch] = 1048576;
    }
    sampleCount = 0;
    peakFast = avg4 = riseSm = 0.0f;
    lowMonoLp[0] = lowMonoLp[1] = 0.0f;
    lowEnv = fullEnv = lowGuard = 0.0f;

    // 27.-29.
    engageGain = engaged ? 1.0f : 0.0f;
    fadeStart = engageGain;
    std::fill (std::begin (engageRing), std::end (engageRing), engageGain);
    ceilingGain = ceilingDb > -100.0f ? std::pow (10.0f, ceilingDb / 20.0f) : 0.0f;
    inputGlide.prepare (spec.sampleRate);
    ceilingGlide.prepare (spec.sampleRate);
    // Needs sampleRate and lookaheadSamples, both set above.
    updateTimeConstants();

    // The spare for large input gain moves, prepared alike (it has no spare of its own). The cross-fade
    // starts 40 ms after the new level has passed the spare's look-ahead and lasts 100 ms: the spare's
    // slower detector states are still settling then (a 20 ms fade right after the look-ahead left
    // about -47 dBFS of a 12 dB move that no mix of the two steady outputs explains; this about -55).
    inputMovePosition = -1;
    if (crossFadeInputMoves)
    {
        if (spare == nullptr)
        {
            spare = std::make_unique<LimiterCore>();
            // Has to be off before the spare's own prepare below; with the flag on, that call
            // would create another spare, and so on without end. It is set once at creation and
            // stays, because swapState does not exchange it.
            spare->crossFadeInputMoves = false;
        }
        // Copied before the spare is prepared because that call reads them: engaged sets the
        // starting gain, releaseMs the time constants and ispFactorExp the chosen oversampler.
        spare->mode = mode;
        spare->engaged = engaged;
        spare->releaseMs = releaseMs;
        spare->ispFactorExp = ispFactorExp;
        spare->prepare (spec);
        spareBuffer.setSize (workChannels, maxBlock, false, false, true);
        // getLatencySamples returns 0 until prepared is true, so this cannot move further up. At
        // 48 kHz the wait is the latency plus 1920 samples, and the fade lasts 4800.
        inputMoveWait = getLatencySamples() + (int) std::lround (0.040 * sr);
        inputMoveFade = std::max (1, (int) std::lround (0.100 * sr));
    }
}

// Returns the signal state to rest without allocating or designing anything: coefficients, window
// tables, lengths and settings stay. A ring or detector added to the core needs its resting value
// both here and in prepare. The resting value is 1 for gains and 0 for signals and levels. The
// spare is not touched.
void LimiterCore::clearState() noexcept
{
    if (! prepared)
        return;
    // The value prepare also sets, so an input move in progress is dropped.
    inputMovePosition = -1;
    atRest = false;
    restStableSamples = 0;

    std::fill (&contactDelayRing[0][0], &contactDelayRing[0][0] + 2 * contactRingSize, 0.0f);
    contactDelayPos = 0;
    clipPrev[0] = clipPrev[1] = 0.0f;
    satResidueLp[0] = satResidueLp[1] = 0.0f;
    outSmoothA[0] = outSmoothA[1] = outSmoothB[0] = outSmoothB[1] = 0.0f;
    std::fill (std::begin (gainSmooth), std::end (gainSmooth), 1.0f);
    satHpcState[0] = satHpcState[1] = 0.0f;
    std::fill (std::begin (lcrState), std::end (lcrState), 0.0f);

    std::fill (std::begin (peakRing), std::end (peakRing), 0.0f);
    std::fill (std::begin (rawPeakRing), std::end (rawPeakRing), 0.0f);
    std::fill (&channelPeakRing[0][0], &channelPeakRing[0][0] + 2 * ringSize, 0.0f);
    std::fill (&channelIspRing[0][0], &channelIspRing[0][0] + 2 * ringSize, 0.0f);
    std::fill (&phaseRotState[0][0], &phaseRotState[0][0] + 8, 0.0f);

    std::fill (&releaseRing[0][0], &releaseRing[0][0] + 2 * ringSize, 1.0f);
    for (int st = 0; st < 3; ++st)
    {
        spanPos[st] = 0;
        // spanLength is unchanged since prepare, so the sums again match rings full of ones.
        spanSum[st][0] = spanSum[st][1] = (double) spanLength;
        std::fill (&spanRing[st][0][0], &spanRing[st][0][0] + 2 * ringSize, 1.0f);
    }
    boxFastGain[0] = boxFastGain[1] = 1.0f;

    // Clears the filter memories directly instead of calling designSection, which keeps the
    // coefficients.
    for (auto& set : splitSection)
        for (auto& section : set)
            section.z1[0] = section.z1[1] = section.z2[0] = section.z2[1] = 0.0f;

    if (os2x != nullptr)
        os2x->reset();
    // Null when ispFactorExp is 0. The variants that are not selected need no reset here, because
    // prepareOversampling resets a variant when it selects it.
    if (ispOversampler != nullptr)
        ispOversampler->reset();
    std::fill (ispPeak.begin(), ispPeak.end(), 0.0f);
    std::fill (ispPeakL.begin(), ispPeakL.end(), 0.0f);
    std::fill (ispPeakR.begin(), ispPeakR.end(), 0.0f);
    // grInputPos may stay where it is: with every entry at 0, all positions read the same.
    std::fill (grInputLevel.begin(), grInputLevel.end(), 0.0f);
    grTotalDb = 0.0f;

    governorGain = 1.0f;
    governorPos = 0;
    std::fill (&governorRing[0][0], &governorRing[0][0] + 2 * governorRingSize, 0.0f);
    std::fill (std::begin (governorPeakRing), std::end (governorPeakRing), 0.0f);

    std::fill (&lookaheadRing[0][0], &lookaheadRing[0][0] + 4 * ringSize, 0.0f);
    lookaheadWritePos = 0;

    for (int ch = 0; ch < 2; ++ch)
    {
        gainDequeHead[ch] = gainDequeTail[ch] = 0;
        longDequeHead[ch] = longDequeTail[ch] = 0;
        std::fill (std::begin (gainRing[ch]), std::end (gainRing[ch]), 1.0f);
        std::fill (std::begin (longRing[ch]), std::end (longRing[ch]), 1.0f);
        gainA[ch] = gainB[ch] = 1.0f;
        releaseHold[ch] = 1048576;
    }
    sampleCount = 0;
    peakFast = avg4 = riseSm = 0.0f;
    lowMonoLp[0] = lowMonoLp[1] = 0.0f;
    lowEnv = fullEnv = lowGuard = 0.0f;
    bandRatio[0] = bandRatio[1] = 0.0f;
    openEnv = 0.0f;
    // The last of the five rests at 1, so a plain fill with zeros would not do.
    const float restingDepth[5] { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    std::copy (std::begin (restingDepth), std::end (restingDepth), std::begin (imageDepthState));
    grDb = 0.0f;

    engageGain = engaged ? 1.0f : 0.0f;
    fadeStart = engageGain;
    std::fill (std::begin (engageRing), std::end (engageRing), engageGain);
}

// Recomputes the coefficients that depend on the rate and releaseMs. It allocates nothing and
// clears no signal state, so it can follow a change of release alone. The stored values are of two
// kinds that cannot be exchanged: coef60ms, cRelQuarter, cRelFull and c25ms are poles, the weight
// of the old value, while the k values and the coefLp values are steps, the weight of the new
// input.
void LimiterCore::updateTimeConstants()
{
    if (! (sampleRate > 0.0f))
        return;

    const double sr = sampleRate;
    const double rel = releaseMs;
    const double r = rel / 1000.0;

    coefLp130 = lowpassStepFor (130.0, sr);
    coef60ms = poleFor (0.060, sr);
    k250ms[0] = stepFor (0.25, sr);
    // In spite of the name, the second entry has a time constant of 15 ms.
    k250ms[1] = stepFor (0.015, sr);
    k1_2ms = stepFor (0.0012, sr);
    k10ms = stepFor (0.010, sr);
    k4ms = stepFor (0.004, sr);
    // The quarter release has a floor of 15 ms and the full release one of 20 ms. A release of 40
    // ms therefore uses 15 and 40 ms, and one of 200 ms uses 50 and 200 ms.
    cRelQuarter = poleFor (std::max (0.25 * r, 0.015), sr);
    cRelFull = poleFor (std::max (r, 0.020), sr);
    // Release relative to 60 ms, which gives 1. The limits are reached at 15 ms (0.25) and 480 ms
    // (8).
    releaseRatio = (float) std::min (8.0, std::max (0.25, r / 0.06));
    {
        const int n = (int) (0.034 * sr);
        // 34 ms, capped at 2047 samples and never shorter than the lookahead. That is 1632 samples
        // at 48 kHz; the cap takes effect a little above 60 kHz.
        longDelaySamples = lookaheadSamples > n ? lookaheadSamples : std::min (n, 2047);
    }
    // rel is in milliseconds here, unlike r, so the floor is 10 ms.
    kRelease = stepFor (std::max (rel, 10.0) * 0.001, sr);
    c25ms = poleFor (0.025, sr);
    coefLp160 = lowpassStepFor (160.0, sr);
}

// Builds the oversamplers if the sizes have changed, then selects one by ispFactorExp. With
// unchanged sizes it neither allocates nor frees, and only the selected variant is reset. An
// exponent of 0 or less selects none.
void LimiterCore::prepareOversampling (const juce::dsp::ProcessSpec& spec)
{
    const int channels = std::max (2, (int) spec.numChannels);
    const int block = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);

    // Every factor the quality setting can ask for is built once per channel count and block size, so
    // a change of setting while audio runs only selects another one.
    if (channels != oversamplerChannels || block != oversamplerBlockSize)
    {
        for (int e = 1; e <= maxIspFactorExp; ++e)
        {
            auto os = std::make_unique<HalfBandOversampler> ((size_t) channels, (size_t) e,
                                                             juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                             true, false);
            os->initProcessing ((size_t) block);
            // Exponent e is stored at index e - 1, since exponent 0 needs no oversampler. This
            // destroys the variant that was there, so ispOversampler is stale until it is assigned
            // again below.
            ispVariants[(size_t) (e - 1)] = std::move (os);
        }
        // Recorded after the loop: if building throws, the old sizes remain and the next call
        // builds again.
        oversamplerChannels = channels;
        oversamplerBlockSize = block;
    }

    if (ispFactorExp > 0)
    {
        // A pointer that does not own its object; ispVariants does. An exponent above the maximum
        // uses the largest variant. The reset removes signal left from the last time this variant
        // was in use.
        ispOversampler = ispVariants[(size_t) (std::min (ispFactorExp, maxIspFactorExp) - 1)].get();
        ispOversampler->reset();
    }
    else
    {
        ispOversampler = nullptr;
    }
    ispRebuildPending = false;
}

//==================================================================================================
void LimiterCore::swapState (LimiterCore& other) noexcept
{
    using std::swap;
    // Rest detection is cleared on both sides instead of exchanged, so each core has to find
    // silence again with its new contents. The rest of the function exchanges members one by one,
    // without a lock, so neither core may be processing meanwhile. A new member that belongs to
    // the signal state has to be added here, or it stays behind with the wrong core. The spare,
    // its buffer and the input move counters are not exchanged.
    atRest = other.atRest = false;
    restStableSamples = other.restStableSamples = 0;
    // Parameter record.
    swap (mode, other.mode);
    swap (inputGain, other.inputGain);
    swap (ceilingDb, other.ceilingDb);
    swap (ceilingGain, other.ceilingGain);
    // The glides travel with the gains, so a glide under way continues in the other core.
    swap (inputGlide, other.inputGlide);
    swap (ceilingGlide, other.ceilingGlide);
    swap (releaseMs, other.releaseMs);
    swap (link, other.link);
    swap (stereoRelease, other.stereoRelease);
    swap (impact, other.impact);
    swap (impactAmount, other.impactAmount);
    swap (ispFactorExp, other.ispFactorExp);
    swap (ispRebuildPending, other.ispRebuildPending);
    swap (engaged, other.engaged);

    // Rate, sizes and lifecycle flags.
    swap (sampleRate, other.sampleRate);
    // Lengths go along with the rings and buffers they describe, so the two cores may have been
    // prepared for different rates or block sizes.
    swap (lookaheadSamples, other.lookaheadSamples);
    swap (longDelaySamples, other.longDelaySamples);
    swap (peakWindowLen, other.peakWindowLen);
    swap (spanLength, other.spanLength);
    swap (spanCompDelay, other.spanCompDelay);
    swap (os2xLatency, other.os2xLatency);
    swap (governorBase, other.governorBase);
    swap (governorDelay, other.governorDelay);
    swap (governorEnabled, other.governorEnabled);
    swap (prepared, other.prepared);
    swap (preparedSpec, other.preparedSpec);

    // Published and per-block values.
    swap (grDb, other.grDb);
    swap (grTotalDb, other.grTotalDb);
    swap (effectiveLink, other.effectiveLink);
    swap (clipAllowance, other.clipAllowance);
    swap (engageGain, other.engageGain);
    swap (fadeStart, other.fadeStart);

    // Rings and counters.
    swap (lookaheadRing, other.lookaheadRing);
    // Positions, heads and tails must move together with their rings and deques; left behind, they
    // would point into the other core's contents.
    swap (lookaheadWritePos, other.lookaheadWritePos);
    swap (sampleCount, other.sampleCount);
    swap (channelPeakRing, other.channelPeakRing);
    swap (channelIspRing, other.channelIspRing);
    swap (peakRing, other.peakRing);
    swap (rawPeakRing, other.rawPeakRing);
    swap (gainRing, other.gainRing);
    swap (gainDeque, other.gainDeque);
    swap (gainDequeHead, other.gainDequeHead);
    swap (gainDequeTail, other.gainDequeTail);
    swap (longRing, other.longRing);
    swap (longDeque, other.longDeque);
    swap (longDequeHead, other.longDequeHead);
    swap (longDequeTail, other.longDequeTail);
    swap (releaseRing, other.releaseRing);
    swap (spanRing, other.spanRing);
    swap (spanPos, other.spanPos);
    swap (spanSum, other.spanSum);
    swap (contactDelayRing, other.contactDelayRing);
    swap (contactDelayPos, other.contactDelayPos);
    swap (grInputLevel, other.grInputLevel);
    swap (grInputPos, other.grInputPos);
    swap (governorRing, other.governorRing);
    swap (governorPeakRing, other.governorPeakRing);
    swap (engageRing, other.engageRing);
    swap (governorPos, other.governorPos);
    swap (governorGain, other.governorGain);

    // Detector and gain state.
    swap (lowMonoLp, other.lowMonoLp);
    swap (lowEnv, other.lowEnv);
    swap (fullEnv, other.fullEnv);
    swap (lowGuard, other.lowGuard);
    swap (peakFast, other.peakFast);
    swap (avg4, other.avg4);
    swap (riseSm, other.riseSm);
    swap (bandRatio, other.bandRatio);
    swap (openEnv, other.openEnv);
    swap (gainA, other.gainA);
    swap (gainB, other.gainB);
    swap (releaseHold, other.releaseHold);
    swap (boxFastGain, other.boxFastGain);
    swap (gainSmooth, other.gainSmooth);
    swap (satResidueLp, other.satResidueLp);
    swap (clipPrev, other.clipPrev);
    swap (pressureSat, other.pressureSat);
    swap (imageDepthState, other.imageDepthState);
    swap (outSmoothA, other.outSmoothA);
    swap (outSmoothB, other.outSmoothB);
    swap (phaseRotState, other.phaseRotState);
    swap (satHpcState, other.satHpcState);
    swap (lcrState, other.lcrState);

    // Filters, tables and coefficients.
    swap (splitSection, other.splitSection);
    swap (phaseRotCoef, other.phaseRotCoef);
    swap (peakWindow, other.peakWindow);
    swap (peakGauss, other.peakGauss);
    // Tables and coefficients follow the rate exchanged above, so no redesign is needed after the
    // exchange.
    swap (ispTaps, other.ispTaps);
    swap (ispTapsT, other.ispTapsT);
    swap (coefLp130, other.coefLp130);
    swap (coef60ms, other.coef60ms);
    swap (k250ms, other.k250ms);
    swap (k1_2ms, other.k1_2ms);
    swap (k10ms, other.k10ms);
    swap (k4ms, other.k4ms);
    swap (c4ms, other.c4ms);
    swap (coefLp700, other.coefLp700);
    swap (coefLp300, other.coefLp300);
    swap (cRelQuarter, other.cRelQuarter);
    swap (cRelFull, other.cRelFull);
    swap (releaseRatio, other.releaseRatio);
    swap (governorCoef, other.governorCoef);
    swap (kRelease, other.kRelease);
    swap (c25ms, other.c25ms);
    swap (coefLp160, other.coefLp160);
    swap (bandRatioK, other.bandRatioK);

    // Owned objects and buffers (moved, not copied).
    swap (os2x, other.os2x);
    // Has to be exchanged together with ispVariants: the oversamplers stay at their addresses
    // while ownership changes sides, so a pointer left behind would refer to an object the other
    // core owns.
    swap (ispOversampler, other.ispOversampler);
    swap (ispVariants, other.ispVariants);
    // These sizes describe the variants. If they stayed behind, the next prepareOversampling could
    // keep oversamplers built for another block size.
    swap (oversamplerChannels, other.oversamplerChannels);
    swap (oversamplerBlockSize, other.oversamplerBlockSize);
    swap (os2xChannels, other.os2xChannels);
    swap (os2xBlockSize, other.os2xBlockSize);
    swap (workBuffer, other.workBuffer);
    swap (ispBuffer, other.ispBuffer);
    swap (dryBuffer, other.dryBuffer);
    swap (ispPeak, other.ispPeak);
    swap (ispPeakL, other.ispPeakL);
    swap (ispPeakR, other.ispPeakR);
    swap (detected, other.detected);
    swap (windowScratch, other.windowScratch);
    swap (windowPrefix, other.windowPrefix);
    swap (windowSuffix, other.windowSuffix);
    swap (peakWindowMax, other.peakWindowMax);
    swap (residualWindowMax, other.residualWindowMax);
    swap (channelWindowMax, other.channelWindowMax);
    swap (channelResidualMax, other.channelResidualMax);
}
