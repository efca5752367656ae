// The output limiter's sample loop: the gain envelope and the peak window, the sliding ring maxima
// and the image variants of mode "-".
#include "dsp/output/LimiterCoreInternals.h"

// The deepest windowed reduction any local peak of 'ring' within +-window of 'centre' asks for.
float LimiterCore::windowPass (const float* ring, int64_t centre, int window, float gain, float threshold) const noexcept
{
    // When the gain is not above zero, windowPassFrom skips its early exit and does not use
    // rangeMax, so the range maximum is not computed and 0 is a mere placeholder.
    const float rangeMax = gain > 0.0f ? ringRangeMax (ring, centre - window, 2 * window + 1) : 0.0f;
    return windowPassFrom (ring, centre, window, gain, threshold, rangeMax);
}

float LimiterCore::windowPassFrom (const float* ring, int64_t centre, int window, float gain, float threshold,
                                   float rangeMax) const noexcept
{
    float o = 0.0f;
    // No sample in the window can pass the threshold if the largest one does not, so the scan is
    // skipped. This holds only while rangeMax is no smaller than the true maximum of the same
    // window; a stale or narrower maximum would silently drop peaks. The negated comparison also
    // sends a NaN product to this exit.
    if (gain > 0.0f && ! (rangeMax * gain > threshold))
        return o;
    const int n = peakWindowLen;
    const int shape = limiterSwitches().pkShape;
    for (int k = -window; k <= window; ++k)
    {
        const int64_t idx = centre + k;
        const float v = ring[idx & ringMask];
        // The comparisons with both neighbours use >=, so a flat top counts as a peak at each of
        // its samples. At the ends of the window they read one slot beyond it, at centre - window
        // - 1 and centre + window + 1, which must still hold valid values.
        if (v * gain > threshold && v >= ring[(idx - 1) & ringMask] && v >= ring[(idx + 1) & ringMask])
        {
            // The distance from the centre is scaled to a table index, multiplying before dividing
            // to keep precision: with window 100, a peak 50 samples away lands halfway along the n
            // entries. The cap keeps the index at 511 or below, and window must not be zero.
            const int j = std::min (std::abs (k) * n / window, 511);
            // Shape 2 softens the side of each dip before its peak, shape 3 the side after it.
            const bool gauss = (shape == 2 && k > 0) || (shape == 3 && k < 0);
            // A peak of v * gain = 1.25 against a threshold of 1.0 needs a reduction of 0.2, which
            // the table weights by distance. The deepest weighted reduction wins; neighbouring
            // peaks do not add up.
            o = std::max (o, (1.0f - threshold / (v * gain)) * (gauss ? peakGauss[j] : peakWindow[j]));
        }
    }
    return o;
}

void LimiterCore::sampleLoop (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, BlockShape& s)
{
    const auto& sw = limiterSwitches();
    const float sr = sampleRate;
    const int modeIndex = s.modeIndex;
    const bool stereo = channelCount == 2;
    const float amount = impactAmount;
    const float cg = ceilingGain;

    // Per-block constants of the detector, envelope and peak window.
    const float openRiseC = std::exp (-1.0f / (0.005f * sr));
    const float openRiseStep = 1.0f - openRiseC, openFallStep = openFallStepFor (sw, sr);
    const float headroom = sw.baseLiftSet ? sw.baseLift : (s.cleanMode ? 1.1220185f : 1.4125375f);
    // These coefficients are the share of the old value kept per sample, so a larger one is
    // slower. In mode 2 the attack time grows with amount, for example 10 ms at 0.5; in the other
    // modes the max stops the attack from being faster than c4ms.
    const float attackC = modeIndex == 2 ? std::exp (-1.0f / ((2.0f + 16.0f * amount) * 0.001f * sr))
                                         : std::max (c4ms, s.envAttackCoef);
    // In mode 1 the weight stays 0 up to an amount of 0.5 and then climbs to 1 at full amount. In
    // mode 2 it grows from the start and ends at 0.9.
    const float liftWeight = modeIndex == 1 ? std::max (0.0f, 2.0f * amount - 1.0f)
                           : modeIndex == 2 ? 0.9f * amount : 0.0f;
    // Stored as a reciprocal so that the hold counter times this value reaches 1 after relPhMs *
    // releaseRatio milliseconds. With a product of 100 ms at 48 kHz that is 4800 samples.
    const float holdScale = 1.0f / (sw.relPhMs * releaseRatio * 0.001f * sr);
    // The lower bound keeps the current sample inside the sliding minimum, so its deque cannot run
    // empty. The upper bound keeps the indexes within the window on distinct slots of the long
    // ring.
    const int longWindow = std::max (1, std::min (s.longWindowSamples, longRingSize - 1));
    const float smoothLiftGain = std::pow (10.0f, -s.smoothLiftDb / 20.0f);
    const bool smoothMode = modeIndex == 3;
    const bool bandExtension = s.smoothLiftDb > 0.0f;
    const float fastK = 1.0f - std::exp (-1.0f / (sw.fastMs * 0.001f * sr));

    const float engageTarget = engaged ? 1.0f : 0.0f;
    // A full ramp from 0 to 1 takes 20 ms, which is 960 steps at 48 kHz. The inner max keeps the
    // step at 1 or below for very low rates.
    const float engageStep = 1.0f / std::max (0.02f * sr, 1.0f);

    const int window = std::max (1, s.effectiveWindow);
    const float windowT = cg * sw.pkWinC;
    // Slightly below windowT, so a raw peak left right at windowT by the shaped window still gets
    // a small flat trim from the residual pass.
    const float residualT = windowT * (s.cleanMode ? 0.99195f : 0.99426f);
    // An eighth of the window, but at least 8 samples: a window of 96 gives 12. The cap of
    // lookaheadSamples - 1 keeps the span's newest read behind the sample being processed, unless
    // the final floor of 1 takes over.
    const int residualSpan = std::max (1, std::min (std::max (8, window / 8), lookaheadSamples - 1));
    const bool imageSwitch = modeIndex == 0 && stereo && (sw.imagLcr || sw.imagDepth);
    const bool imageBlend = modeIndex == 0 && s.imageDepth > 0.001f && stereo && ! imageSwitch;

    float* out[2] = { buffer.getWritePointer (0), buffer.getWritePointer (stereo ? 1 : 0) };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (stereo ? 1 : 0) };

    // Which window maxima the peak window needs (the band path is fixed for the block).
    const bool blockBandPath = stereo && link < 0.999f && ! sw.stLinkOff;
    const bool channelWindows = imageBlend || (blockBandPath && ! imageSwitch);
    const bool channelResiduals = blockBandPath && ! imageSwitch && ! imageBlend;
    // The longest run whose detector ring writes reach no slot one of its samples still reads.
    const int reach = lookaheadSamples + std::max (window, residualSpan) + 2;
    // Detection fills the rings for a whole run before the first gain of that run is made. In a
    // longer run the late writes would wrap onto history that the early samples still need, so the
    // run gives up reach slots of the ring and also has to fit in detected.
    const int runLength = std::max (1, std::min ((int) detected.size(), ringSize - reach));

    // This list has to name each switch that the sample loop tests behind ! kPlain. A switch
    // missing here would be ignored without notice, because the plain version of the loop has no
    // test for it.
    const bool plainSwitches = ! sw.ledOpenOld && sw.liftMode == 1 && ! (sw.span5 > 0.0) && ! sw.wMinCap && ! sw.box
                               && ! sw.relOrg && ! sw.unity5 && ! sw.relScaleSet && ! sw.strelOld && ! sw.pkWinOff
                               && ! sw.exOpen;

    // windowPassFrom, its common case (nothing in the window above the threshold) without the call.
    const auto windowReduction = [this] (const float* ring, int64_t centre, int halfWidth, float gain, float threshold,
                                         float rangeMax)
    {
        // This must stay the same test as the one at the top of windowPassFrom, so that the
        // shortcut cannot change the result.
        if (gain > 0.0f && ! (rangeMax * gain > threshold))
            return 0.0f;
        return windowPassFrom (ring, centre, halfWidth, gain, threshold, rangeMax);
    };

    for (int runStart = 0; runStart < blockSize; runStart += runLength)
    {
        const int runEnd = std::min (blockSize, runStart + runLength);
        const int64_t runFirst = sampleCount;

        // Detection of the run: it depends on the input alone.
        {
            // The inter-sample peak arrays cover the whole block and are offset by runStart, while
            // detected is filled from 0 for each run. The sample loop therefore reads detected and
            // the window maxima with j, not i.
            const float* isp[3] = { ispPeak.data() + runStart, ispPeakL.data() + runStart, ispPeakR.data() + runStart };
            detectRun (out[0] + runStart, out[1] + runStart, channelCount, s.ispAvailable ? isp : nullptr,
                       runEnd - runStart, runFirst, detected.data());
        }

        // Window maxima of the run's peak-window centres.
        if (! sw.pkWinOff)
        {
            const int count = runEnd - runStart;
            // Centres trail the input by the lookahead. Entry t of each maxima array belongs to
            // centre c0 + t, which is the c of the sample with j = t. The maxima have to follow
            // detectRun, as the windows reach forward into values it has just written.
            const int64_t c0 = runFirst - lookaheadSamples;
            slidingRingMax (peakRing, c0 - window, count, window, peakWindowMax.data());
            slidingRingMax (rawPeakRing, c0 - residualSpan, count, residualSpan, residualWindowMax.data());
            for (int ch = 0; ch < 2; ++ch)
            {
                if (channelWindows)
                    slidingRingMax (channelPeakRing[ch], c0 - window, count, window, channelWindowMax[ch].data());
                if (channelResiduals)
                    slidingRingMax (channelIspRing[ch], c0 - residualSpan, count, residualSpan, channelResidualMax[ch].data());
            }
        }

        // The two-stage envelope of each channel in locals for the run: every ring store of the loop
        // would otherwise have the members re-read, and each step wait on a store and a reload.
        float envA[2] = { gainA[0], gainA[1] };
        float envB[2] = { gainB[0], gainB[1] };

        // The sample loop in two versions: one for the environment variants all off (the normal
        // case), without their tests, and one for any of them on.
        const auto runSamples = [&] (auto plainC) __attribute__ ((always_inline))
        {
            constexpr bool kPlain = decltype (plainC)::value;
            for (int i = runStart; i < runEnd; ++i)
            {
                const int j = i - runStart;
                // The input is copied before out is overwritten at the end of the step. In mono
                // both pointers refer to channel 0, so the loops that fill two channels need no
                // special case.
                const float x[2] = { out[0][i], out[1][i] };

                // Lookahead write.
                const int w = lookaheadWritePos;
                for (int ch = 0; ch < 2; ++ch)
                {
                    lookaheadRing[ch][w] = x[ch];
                    lookaheadRing[2 + ch][w] = dry[ch][i];
                }
                const int r = (w - lookaheadSamples) & ringMask;

                const DetectedSample& detectedNow = detected[(size_t) j];
                const Detection& det = detectedNow.det;
                const float riseSmNow = detectedNow.riseSm, lowGuardNow = detectedNow.lowGuard;
                const float bandRatioNow[2] = { detectedNow.bandRatio[0], detectedNow.bandRatio[1] };
                const bool bandPath = det.bandPath;
                const float lk = bandPath ? effectiveLink : link;
                // Image depth loosens the linking of the band levels: at depth 1 only 0.3 of the
                // link is left. The peak level P below keeps the full lk.
                const float linkAmt = lk * (1.0f - 0.7f * s.imageDepth);
                const float* channelPeak = det.channelPeak;
                const float* bandLevel = det.bandLevel;
                const float* hiLevel = det.hiLevel;
                const float* smoothLevel = det.smoothLevel;
                const float smoothLevelMono = det.smoothLevelMono;
                const float linkedBandLevel = det.linkedBandLevel;
                const float linkedPeak = det.linkedPeak;

                //------------------------------------------------------------------ gain envelope
                const float prevA[2] = { envA[0], envA[1] };
                // Snapshots from before this sample's update. The hold counter compares the new
                // minimum with prevB, and the stereo release uses both to tell whether a channel
                // is recovering.
                const float prevB[2] = { envB[0], envB[1] };
                float channelGain[2] = { 1.0f, 1.0f };
                float h = 1.0f;
                // The transient lift, made only once a channel's target asks for a lift (most samples of
                // programme below the threshold need no pow). pow (0, 0.75) and pow (1, 0.75) are exact:
                // the common resting values need no call.
                float riseLift = 0.0f;
                bool riseLiftMade = false;
                const auto transientLift = [&]
                {
                    if (! riseLiftMade)
                    {
                        const float risePow = riseSmNow == 0.0f ? 0.0f : (riseSmNow == 1.0f ? 1.0f : std::pow (riseSmNow, 0.75f));
                        // The low guard takes away up to half of the lift, more so for weak rises.
                        // With riseSmNow 0.5 and lowGuardNow 1, the power gives 0.595 and the
                        // guard factor 0.75, so the lift is about 0.446.
                        riseLift = risePow * (1.0f - 0.5f * lowGuardNow * (1.0f - riseSmNow));
                        riseLiftMade = true;
                    }
                    return riseLift;
                };

                for (int ch = 0; ch < channelCount; ++ch)
                {
                    // openEnv is shared by both channels, so it advances once per sample, on
                    // channel 0. With ledOpenOld it advances for each channel, which makes it move
                    // twice per stereo sample.
                    if (ch == 0 || (! kPlain && sw.ledOpenOld))
                    {
                        // The ratio counts from lopenTh upward and saturates at twice that value:
                        // with a threshold of 0.3, a ratio of 0.45 gives 0.5 before the scaling by
                        // riseSmNow.
                        const float o = clamp01 ((bandRatioNow[1] - sw.lopenTh) / sw.lopenTh) * riseSmNow;
                        const float e = openEnv, d = o - e;
                        const float rising = e + d * openRiseStep, falling = e + d * openFallStep;
                        openEnv = e < o ? rising : falling;
                    }
                    const float liftAmount = (! kPlain && sw.liftMode != 1) ? 1.0f : clamp01 (sw.lopenGain * openEnv) * (1.0f - bandRatioNow[0]);
                    // This is the level the slow envelope aims for. The default headroom puts it
                    // above the ceiling on purpose, and the peaks that remain over the ceiling are
                    // left to the peak window further down.
                    const float T = headroom * cg * (1.0f + sw.envLift * liftAmount);

                    // With lk at 0 the channel follows its own peak and at 1 the linked one. The
                    // smooth mode and the band extension then scale P down, but not below the
                    // level each of them supplies as a floor.
                    float P = channelPeak[ch] + (linkedPeak - channelPeak[ch]) * lk;
                    if (smoothMode && s.smoothDuckGain < 0.9999f)
                        P = std::max (P * s.smoothDuckGain, bandPath ? smoothLevel[ch] : smoothLevelMono);
                    if (bandExtension)
                        P = std::max (P * smoothLiftGain, bandPath ? hiLevel[ch] : det.hiLevelMono);
                    const float D = bandLevel[ch] + (linkedBandLevel - bandLevel[ch]) * linkAmt;

                    const float dg = (D > 1.0e-9f && D > T) ? T / D : 1.0f;
                    float target = dg;
                    // Level and peak both ask for a gain and the lower one wins. The peak has its
                    // own threshold, shapeW0 * T, and the tiny lower bounds on D and P keep
                    // silence out of the divisions.
                    if (P > 1.0e-9f && P > s.shapeW0 * T)
                        target = std::min (target, s.shapeW0 * T / P);

                    float lifted = 1.0f;
                    if (target < 1.0f)
                    {
                        // Part of the reduction is given back on transients, never beyond unity.
                        // With clipAllowance 1.5, liftWeight 0 and a full transient lift the
                        // factor is 1.15, so a target of 0.8 becomes 0.92.
                        lifted = std::min (1.0f, target * (1.0f + (clipAllowance - 1.0f) * (0.3f + 0.7f * liftWeight) * transientLift()));
                        // Above half amount, mode 2 deepens the dip on rises, down to a factor of
                        // 0.76 at full amount. The last factor fades this in from a target of 1 to
                        // 0.875, so the gain does not jump as reduction starts.
                        if (modeIndex == 2 && amount > 0.5f)
                            lifted *= 1.0f - 0.48f * (amount - 0.5f) * riseSmNow * clamp01 (8.0f * (1.0f - target));
                    }
                    if (! kPlain && sw.span5 > 0.0)
                    {
                        // Delay the lifted gain so that the box smoother's centre meets the lookahead.
                        releaseRing[ch][sampleCount & ringMask] = lifted;
                        lifted = releaseRing[ch][(sampleCount - spanCompDelay) & ringMask];
                    }

                    // Sliding minimum over the long window (monotonic deque of sample indexes).
                    longRing[ch][sampleCount & longRingMask] = lifted;
                    {
                        int64_t& head = longDequeHead[ch];
                        int64_t& tail = longDequeTail[ch];
                        int64_t* dq = longDeque[ch];
                        // An older entry that is not below the new value can no longer become the
                        // minimum, since the new one outlasts it. Dropping those leaves the
                        // deque's values rising from head to tail, with the minimum at the head.
                        while (tail > head && longRing[ch][dq[(tail - 1) & longRingMask] & longRingMask] >= lifted)
                            --tail;
                        dq[tail & longRingMask] = sampleCount;
                        ++tail;
                        // With a window of 4 at sample 10, indexes 7 to 10 stay and 6 is dropped.
                        // The index pushed just above always stays, which ends the loop; expiring
                        // before the push could run past the tail.
                        while (dq[head & longRingMask] <= sampleCount - longWindow)
                            ++head;
                    }
                    float mn = longRing[ch][longDeque[ch][longDequeHead[ch] & longRingMask] & longRingMask];

                    if (! kPlain && sw.wMinCap)
                    {
                        // Minimum of the unlifted target over the long delay, blended in by the low guard.
                        const int gw = std::max (1, std::min (longDelaySamples, ringSize - 1));
                        gainRing[ch][sampleCount & ringMask] = target;
                        int64_t& head = gainDequeHead[ch];
                        int64_t& tail = gainDequeTail[ch];
                        int64_t* dq = gainDeque[ch];
                        while (tail > head && gainRing[ch][dq[(tail - 1) & ringMask] & ringMask] >= target)
                            --tail;
                        dq[tail & ringMask] = sampleCount;
                        ++tail;
                        while (dq[head & ringMask] <= sampleCount - gw)
                            ++head;
                        const float gmin = gainRing[ch][dq[head & ringMask] & ringMask];
                        mn += (std::min (mn, gmin) - mn) * std::min (sw.wMinCapAmount, lowGuardNow);
                    }

                    // Program-dependent release.
                    releaseHold[ch] = mn < 0.995f * prevB[ch] ? 0 : std::min (releaseHold[ch] + 1, maxReleaseHold);

                    if (! kPlain && sw.box)
                    {
                        // Fast release into three cascaded box averages of spanLength samples.
                        float& bf = boxFastGain[ch];
                        // The gain falls to the minimum at once and recovers gradually. The
                        // recovery step moves from fastK near unity to kRelease once the reduction
                        // reaches fastRange; with a range of 0.2, a gain of 0.9 sits halfway.
                        if (mn < bf)
                            bf = mn;
                        else
                        {
                            const float depth = clamp01 ((1.0f - bf) / sw.fastRange);
                            bf += (mn - bf) * (fastK + (kRelease - fastK) * depth);
                        }
                        float v = bf;
                        for (int st = 0; st < 3; ++st)
                        {
                            float& slot = spanRing[st][ch][spanPos[st]];
                            // The slot still holds the value from spanLength samples ago, so it
                            // must leave the sum before it is overwritten. The sum is kept in
                            // double because it is never rebuilt here and float rounding would
                            // build up. Each average feeds the next stage through v.
                            spanSum[st][ch] += (double) v - (double) slot;
                            slot = v;
                            v = (float) (spanSum[st][ch] / (double) spanLength);
                        }
                        envA[ch] = bf;
                        envB[ch] = v;
                    }
                    else
                    {
                        float f;
                        if (! kPlain && sw.relOrg)
                        {
                            // A smooth curve over the current reduction replaces the hold time: f
                            // is 0 at unity gain, 0.5 at a gain of 0.875 and 1 from 0.75 down.
                            const float sv = clamp01 (4.0f * (1.0f - envB[ch]));
                            f = (3.0f - 2.0f * sv) * sv * sv;
                        }
                        else
                        {
                            // releaseHold counts the samples since the minimum last fell more than
                            // 0.5 percent below the previous gain. Right after such a fall f is 0
                            // and cRelQuarter applies; as the programme stays calm, relC moves in
                            // a straight line to cRelFull.
                            f = clamp01 ((float) releaseHold[ch] * holdScale);
                        }
                        float relC = cRelQuarter + (cRelFull - cRelQuarter) * f;
                        if (! kPlain && sw.unity5 && envB[ch] > 0.891f && envB[ch] < 0.991f)
                            relC += (c25ms - relC) * (1.0f - bandRatioNow[0]) * clamp01 ((envB[ch] - 0.891f) / 0.1f);
                        // The scale acts on the step, not on the coefficient: 0.999 with a scale
                        // of 2 becomes 0.998, which doubles the release speed. The clamp keeps the
                        // filter from overshooting.
                        if (! kPlain && sw.relScaleSet)
                            relC = clamp01 (1.0f - (1.0f - relC) * sw.relScale);

                        // Attack and release steps both made and the direction picking one: the same
                        // arithmetic, the comparison off the chain from one sample to the next.
                        const float attackStep = 1.0f - attackC, releaseStep = 1.0f - relC;
                        {
                            const float a = envA[ch], d = mn - a;
                            const float attacked = a + d * attackStep, released = a + d * releaseStep;
                            envA[ch] = mn < a ? attacked : released;
                        }
                        {
                            // The second stage follows the first stage's value from this same
                            // sample, so the order matters. It picks its own direction and may
                            // still be falling while the first already recovers.
                            const float b = envB[ch], d = envA[ch] - b;
                            const float attacked = b + d * attackStep, released = b + d * releaseStep;
                            envB[ch] = envA[ch] < b ? attacked : released;
                        }
                    }
                    // The gain is taken before the stereo release below changes envA and envB, so
                    // that coupling reaches the output from the next sample on.
                    channelGain[ch] = envB[ch];
                    h = std::min (h, channelGain[ch]);
                }
                // Both channels share the write position of each stage, so it may advance only
                // after the channel loop.
                if (! kPlain && sw.box)
                    for (int st = 0; st < 3; ++st)
                        spanPos[st] = (spanPos[st] + 1) % std::max (1, spanLength);

                // Stereo release: a releasing channel is held back by the other.
                if (s.stereoReleaseMix > 1.0e-4f && stereo && (! kPlain && sw.strelOld))
                {
                    const float mB = std::min (envB[0], envB[1]);
                    for (int ch = 0; ch < 2; ++ch)
                        envB[ch] += (mB - envB[ch]) * std::min (s.stereoReleaseMix, 1.0f);
                }
                else if (s.stereoReleaseMix > 1.0e-4f && stereo)
                {
                    // The pull toward the lower channel grows with the square of the mix: a full
                    // mix at 48 kHz closes 1 percent of the gap per sample.
                    const float rate = std::min (480.0f * s.stereoReleaseMix * s.stereoReleaseMix / sr, 1.0f);
                    const float mA = std::min (envA[0], envA[1]);
                    const float mB = std::min (envB[0], envB[1]);
                    if (link >= 0.999f)
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            envA[ch] += (mA - envA[ch]) * rate;
                            envB[ch] += (mB - envB[ch]) * rate;
                        }
                    }
                    else
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            // With looser linking only a rising envelope is pulled back, so an
                            // attack is not altered. The weight fades the pull out near unity
                            // gain: it is 0 at 1.0 and full from about 0.978 down.
                            const float wgt = clamp01 (45.0f * (1.0f - prevB[ch]));
                            if (envA[ch] > prevA[ch])
                                envA[ch] += (mA - envA[ch]) * rate * wgt;
                            if (envB[ch] > prevB[ch])
                                envB[ch] += (mB - envB[ch]) * rate * wgt;
                        }
                    }
                }

                // Engage ramp.
                if (engageGain < engageTarget)
                    engageGain = std::min (engageTarget, engageGain + engageStep);
                else if (engageGain > engageTarget)
                    engageGain = std::max (engageTarget, engageGain - engageStep);
                engageGain = clamp01 (engageGain);

                //------------------------------------------------------------------ peak window
                float peakWindowGain[2] = { 1.0f, 1.0f };
                if (kPlain || ! sw.pkWinOff)
                {
                    const int64_t c = sampleCount - lookaheadSamples;
                    // The shared window uses the more reduced channel's gain. The floor keeps it
                    // positive, so the early exit in windowReduction stays usable.
                    const float gl = std::max (stereo ? std::min (channelGain[0], channelGain[1]) : channelGain[0], 1.0e-6f);
                    float o = windowReduction (peakRing, c, window, gl, windowT, peakWindowMax[(size_t) j]);
                    if (s.standardShape && amount < 0.5f && o > 1.0e-4f)
                    {
                        const float sb = clamp01 ((bandRatioNow[1] - 0.3f) * 2.857143f);
                        const float dd = 2.0f * (0.5f - amount);
                        // Strong upper-band content at low amounts deepens the dip. At amount 0
                        // with sb at 1 the factor is 2.5, so 0.2 becomes 0.5; the cap keeps at
                        // least a tenth of the gain.
                        o = std::min (0.9f, o * (1.0f + 1.5f * dd * dd * sb * sb));
                    }
                    float res = 0.0f;
                    {
                        const float scale = gl * (1.0f - o);
                        // The window maximum times the scale bounds the products below only for a
                        // positive scale. A zero, negative or NaN scale therefore takes the full
                        // scan.
                        if (! (scale > 0.0f) || residualWindowMax[(size_t) j] * scale > residualT)
                        {
                            for (int k = -residualSpan; k <= residualSpan; ++k)
                            {
                                const float den = scale * rawPeakRing[(c + k) & ringMask];
                                if (den > residualT)
                                    res = std::max (res, 1.0f - residualT / den);
                            }
                        }
                    }
                    // The two reductions multiply because the residual was measured after the
                    // shaped one: scale already contains 1 - o, and 1 - res brings the largest
                    // remaining product down to residualT.
                    const float pk = (1.0f - o) * (1.0f - res);

                    if (imageBlend)
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            const float och = windowReduction (channelPeakRing[ch], c, window, std::max (channelGain[ch], 1.0e-6f), windowT,
                                                              channelWindowMax[ch][(size_t) j]);
                            peakWindowGain[ch] = (1.0f - (o + (och - o) * s.imageDepth)) * (1.0f - res);
                        }
                    }
                    else if (! bandPath || imageSwitch)
                    {
                        peakWindowGain[0] = peakWindowGain[1] = pk;
                    }
                    else
                    {
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            const float gch = std::max (channelGain[ch], 1.0e-6f);
                            const float och = windowReduction (channelPeakRing[ch], c, window, gch, windowT, channelWindowMax[ch][(size_t) j]);
                            // With effectiveLink at 1 both channels take the shared reduction, at
                            // 0 each takes its own.
                            const float q = 1.0f - (och + (o - och) * effectiveLink);
                            float rch = 0.0f;
                            const float scale = gch * q;
                            if (! (scale > 0.0f) || channelResidualMax[ch][(size_t) j] * scale > residualT)
                            {
                                for (int k = -residualSpan; k <= residualSpan; ++k)
                                {
                                    const float den = scale * channelIspRing[ch][(c + k) & ringMask];
                                    if (den > residualT)
                                        rch = std::max (rch, 1.0f - residualT / den);
                                }
                            }
                            // The shared residual can only add reduction here. A channel whose own
                            // residual is already deeper keeps it whatever the link.
                            const float rr = rch + effectiveLink * std::max (res - rch, 0.0f);
                            peakWindowGain[ch] = q * (1.0f - rr);
                        }
                    }
                }

                //------------------------------------------------------------------ gain application
                float wet[2] = { 0.0f, 0.0f };
                for (int ch = 0; ch < channelCount; ++ch)
                {
                    float& s1 = gainSmooth[2 * ch];
                    float& s2 = gainSmooth[2 * ch + 1];
                    s1 += (channelGain[ch] - s1) * coefLp700;
                    s2 += (s1 - s2) * coefLp700;
                    const float xd = lookaheadRing[ch][r];
                    const float windowGain = (imageSwitch && sw.imagDepth) ? 1.0f : peakWindowGain[ch];
                    if (! kPlain && sw.exOpen)
                    {
                        // The content above 160 Hz gets a gentler gain, smoothed like the main one.
                        outSmoothA[ch] += (xd - outSmoothA[ch]) * coefLp160;
                        outSmoothB[ch] += (outSmoothA[ch] - outSmoothB[ch]) * coefLp160;
                        const float low = outSmoothB[ch];
                        // The power softens the gain for an exponent below 1, but the result may
                        // exceed the main gain by no more than 10 percent. With a gain of 0.5 and
                        // an exponent of 0.5, the power gives 0.707 and the cap holds it at 0.55.
                        const float gentle = std::min (1.1f * channelGain[ch], std::pow (std::max (channelGain[ch], 1.0e-4f), sw.wExp));
                        float& t1 = gainSmooth[4 + 2 * ch];
                        float& t2 = gainSmooth[5 + 2 * ch];
                        t1 += (gentle - t1) * coefLp700;
                        t2 += (t1 - t2) * coefLp700;
                        wet[ch] = (s2 * low + t2 * (xd - low)) * windowGain;
                    }
                    else
                    {
                        wet[ch] = s2 * xd * windowGain;
                    }
                }

                // The inputs are read at the same delayed slot as the wet values, so the level and
                // correlation comparisons see the same moment.
                if (imageSwitch)
                    imagePostProcess (wet, lookaheadRing[0][r], lookaheadRing[1][r], h);

                for (int ch = 0; ch < channelCount; ++ch)
                {
                    const float d = lookaheadRing[2 + ch][r];
                    // The dry signal has passed through the same lookahead delay, so the crossfade
                    // mixes aligned samples. At engageGain 0 the output is the delayed dry signal.
                    out[ch][i] = d + (wet[ch] - d) * engageGain;
                }

                // The reduction is summed in dB, one value per sample, with 0.5 adding about
                // -6.02. Unity skips the logarithm, and gains of zero or less count as the floor
                // of -100.
                s.grSum += h == 1.0f ? 0.0f : (h > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (h)) : -100.0f);
                lookaheadWritePos = (lookaheadWritePos + 1) & ringMask;
                ++sampleCount;
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                // The members must be current before the next run, which loads its local envelopes
                // from them.
                gainA[ch] = envA[ch];
                gainB[ch] = envB[ch];
            }
        };
        if (plainSwitches)
            runSamples (std::true_type {});
        else
            runSamples (std::false_type {});
    }
}

void LimiterCore::slidingRingMax (const float* ring, int64_t first, int count, int halfWidth, float* maxima, int size) noexcept
{
    // Running maxima forward and backward within segments of the window's length: a window then
    // covers the end of one segment and the start of the next (van Herk / Gil-Werman). The ring's
    // size is a power of two no larger than ringSize.
    const int K = 2 * halfWidth + 1;
    // The number of samples covered by all windows together: 4 windows of width 3 need 6. N must
    // fit in size, since the copy below unwraps the ring at most once, and also in the three
    // scratch arrays.
    const int N = count + K - 1;
    float* lin = windowScratch.data();
    float* pre = windowPrefix.data();
    float* suf = windowSuffix.data();
    const int start = (int) (first & (size - 1));
    const int head = std::min (N, size - start);
    std::copy (ring + start, ring + start + head, lin);
    std::copy (ring, ring + (N - head), lin + head);

    constexpr float lowest = -std::numeric_limits<float>::infinity();
    // The argument order matters: a NaN in v fails the comparison and m is kept. Swapped, one NaN
    // would spoil the rest of its segment.
    const auto vmax = [] (float v, float m) { return v > m ? v : m; }; // NaN ignored
    for (int s0 = 0; s0 < N; s0 += K)
    {
        const int s1 = std::min (N, s0 + K);
        float g = lowest;
        for (int t = s0; t < s1; ++t)
            pre[t] = g = vmax (lin[t], g);
        float h = lowest;
        for (int t = s1 - 1; t >= s0; --t)
            suf[t] = h = vmax (lin[t], h);
    }
    // With K = 3, the window at t = 1 covers 1 to 3: suf[1] holds the maximum of 1 and 2, pre[3]
    // that of 3 alone. The work per sample does not grow with the window width.
    for (int t = 0; t < count; ++t)
        maxima[t] = vmax (suf[t], pre[t + K - 1]);
}

// Mode 0 image variants, after both channels of one sample have their limited value.
void LimiterCore::imagePostProcess (float* wet, float inL, float inR, float envelopeGain) noexcept
{
    const auto& sw = limiterSwitches();
    const float u = impactAmount - 0.5f;
    if (sw.imagDepth)
    {
        // Transient-driven depth gain: fast against slow output level, eased off by held reduction.
        float* st = imageDepthState;
        const float level = std::max (std::abs (wet[0]), std::abs (wet[1]));
        st[0] += 0.0042f * (level - st[0]);
        st[1] += 0.00011f * (level - st[1]);
        st[2] = std::max (1.0f - envelopeGain, st[2] * 0.99991f);
        // The drive is 0 while the fast level is no higher than the slow one and full at twice the
        // slow level. st[2] jumps to new reduction and decays slowly, so recent limiting holds the
        // effect back.
        const float drive = clamp01 (st[0] / (st[1] + 1.0e-9f) - 1.0f) * (1.0f - clamp01 (st[2]));
        // A positive impact boosts transients by up to 4.5 dB per unit, a gain of about 1.68 at
        // impact 1; a negative one cuts them by up to 6 dB per unit.
        const float maxDb = impact > 0.0f ? 4.5f * impact : 6.0f * impact;
        st[3] = std::pow (10.0f, maxDb * drive / 20.0f);
        st[4] += 0.0042f * (st[3] - st[4]);
        wet[0] *= st[4];
        wet[1] *= st[4];
    }
    if (sw.imagLcr)
    {
        // Side around a correlation-weighted mid, scaled by the output / input level ratio.
        float* st = lcrState;
        constexpr float k = 0.0014f;
        st[0] += k * (inL * inL - st[0]);
        st[1] += k * (inR * inR - st[1]);
        st[2] += k * (inL * inR - st[2]);
        st[3] += k * (inL * inL + inR * inR - st[3]);
        st[4] += k * (wet[0] * wet[0] + wet[1] * wet[1] - st[4]);
        // The normalised correlation of the two inputs, clamped against rounding. The small
        // constant avoids a division by zero and makes silence count as uncorrelated.
        const float corr = std::max (-1.0f, std::min (1.0f, st[2] / std::sqrt (st[0] * st[1] + 1.0e-20f)));
        const float ratio = std::sqrt (st[4] / (st[3] + 1.0e-20f));
        const float expo = u > 0.0f ? -1.6f * u : -3.0f * u;
        // When limiting halves the level, u = 0.5 gives an exponent of -0.8 and a scale of about
        // 1.74, which widens; u = -0.5 gives 1.5 and about 0.35, which narrows. The bounds stop
        // extreme level ratios from running away.
        const float scale = std::max (0.25f, std::min (2.5f, std::pow (std::max (ratio, 1.0e-6f), expo)));
        // Uncorrelated or opposed inputs give a mid of 0, so the scale then acts on the whole of
        // each channel instead of on the difference between them.
        const float mid = std::max (corr, 0.0f) * 0.5f * (wet[0] + wet[1]);
        wet[0] = mid + (wet[0] - mid) * scale;
        wet[1] = mid + (wet[1] - mid) * scale;
    }
}
