// The output limiter's contact stage: the clip curves, the 2x oversampled soft clip and saturation,
// and the plain knee.
#include "dsp/output/LimiterCoreInternals.h"

//==================================================================================================
float LimiterCore::clipCurveValue (const ClipCurve& c, float x) noexcept
{
    // The curve is odd: it is worked out on the magnitude and the sign is put back at the end.
    // With knee 0.9, ceiling 1.0 and width 0.1, an input of 1.0 gives u = 0.1, so 0.963 on the
    // exponential curve and 0.976 on the tanh curve.
    const float ax = std::abs (x);
    if (ax <= c.knee)
        return x;
    const float u = ax - c.knee;
    // When width equals ceiling minus knee, both forms leave the knee with slope 1 and approach
    // the ceiling without passing it. The width is a divisor, so it must be above 0; contactStage
    // floors it at 1e-6.
    const float y = c.expCurve ? c.ceiling - c.width * std::exp (-u / c.width)
                               : c.knee + c.width * std::tanh (u / c.width);
    return std::copysign (y, x);
}

// Integral of clipCurveValue from 0 to absX. An odd curve has an even integral, so the caller
// passes a magnitude and needs no case for negative input.
float LimiterCore::clipCurveAntiderivative (const ClipCurve& c, float absX) noexcept
{
    const double ax = absX;
    const double knee = c.knee, width = c.width;
    if (ax <= knee)
        return (float) (ax * ax * 0.5);
    const double u = ax - knee;
    // knee * knee / 2 is the area under the straight part; the rest integrates ceiling - width *
    // exp (-u / width) from 0 to u and is 0 at u = 0, so the two branches meet at the knee.
    if (c.expCurve)
        return (float) (knee * knee * 0.5 + (double) c.ceiling * u + width * width * (std::exp (-u / width) - 1.0));
    // The integral of tanh is log (cosh), written here as log1p (exp (-2t)) + t - ln 2 with t = u
    // / width. cosh itself would overflow for a large t, and at t = 0 the terms cancel to 0.
    return (float) (knee * knee * 0.5 + knee * u
                    + width * width * (std::log1p (std::exp (-2.0 * u / width)) + u / width - 0.69314718055994531));
}

// Returns the mean of the curve over the straight line from xPrev to x, which lowers the aliasing
// of the clip. That holds only if curve and antiCurve describe the same shape, as in contactStage.
// xPrev must be the previous input of the same channel, not its clipped output.
float LimiterCore::softClipAdaa (const ClipCurve& curve, const ClipCurve& antiCurve, float x, float xPrev) noexcept
{
    if (limiterSwitches().noAdaa5)
        return clipCurveValue (curve, x);
    const float dx = x - xPrev;
    // For nearly equal inputs the quotient is rounding noise, and 0 / 0 when they are the same.
    // The curve at the midpoint, returned instead, is what the mean tends to as the step shrinks.
    if (std::abs (dx) > 1.0e-4f)
    {
        // Evaluated in double: the difference of two antiderivatives cancels heavily.
        auto F = [&antiCurve] (double a) -> double
        {
            const double knee = antiCurve.knee, width = antiCurve.width;
            if (a <= knee)
                return a * a * 0.5;
            const double u = a - knee;
            if (antiCurve.expCurve)
                return knee * knee * 0.5 + (double) antiCurve.ceiling * u + width * width * (std::exp (-u / width) - 1.0);
            return knee * knee * 0.5 + knee * u + width * width * (std::log1p (std::exp (-2.0 * u / width)) + u / width - 0.69314718055994531);
        };
        // F takes magnitudes but the divisor keeps its sign, so a step across zero works too: from
        // -0.1 to 0.3 below the knee gives (0.045 - 0.005) / 0.4 = 0.1, the midpoint.
        return (float) ((F (std::abs ((double) x)) - F (std::abs ((double) xPrev))) / ((double) x - (double) xPrev));
    }
    return clipCurveValue (curve, (x + xPrev) * 0.5f);
}

//==================================================================================================
void LimiterCore::contactStage (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, const BlockShape& s)
{
    // A copy: the loop's stores to float rings could otherwise alias the switches and have them re-read.
    const LimiterSwitches sw = limiterSwitches();
    const float cg = ceilingGain;
    const float amount = impactAmount;
    const int modeIndex = s.modeIndex;

    // 1. Copy of the block.
    for (int ch = 0; ch < channelCount; ++ch)
        workBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);

    // 2.-3. Pressure amount and drive.
    pressureSat = modeIndex == 2 ? (amount < 0.5f ? 0.1f + 0.24f * amount : 0.22f + 0.92f * (amount - 0.5f)) : 1.0f;
    if (sw.driveGain != 1.0f)
        for (int ch = 0; ch < channelCount; ++ch)
            workBuffer.applyGain (ch, 0, blockSize, sw.driveGain);
    if (modeIndex == 2 && amount > 0.5f)
    {
        // v runs from 0 to 1 over the upper half of amount. The extra drive starts at 0 dB, so
        // nothing jumps at 0.5, and reaches 0.44 dB at amount 0.75 and 0.665 dB at 1.
        const float v = 2.0f * (amount - 0.5f);
        const float db = v * 0.95f * (1.0f - 0.3f * v * v);
        for (int ch = 0; ch < channelCount; ++ch)
            workBuffer.applyGain (ch, 0, blockSize, std::pow (10.0f, db / 20.0f));
    }

    // 4. Up to twice the rate.
    juce::dsp::AudioBlock<float> block (workBuffer);
    // The same view is given to processSamplesDown later, so the result lands in workBuffer. In
    // between, u0 and u1 point into the oversampler's own storage, and what the loop writes there
    // is what comes back down.
    auto sub = block.getSubsetChannelBlock (0, (size_t) channelCount).getSubBlock (0, (size_t) blockSize);
    auto up = os2x->processSamplesUp (sub);
    const int upLen = (int) up.getNumSamples();
    float* u0 = up.getChannelPointer (0);
    float* u1 = channelCount > 1 ? up.getChannelPointer (1) : nullptr;
    if (sw.nanDbg)
        for (int j = 0; j < upLen; ++j)
            if (! std::isfinite (u0[j]))
            {
                std::cout << "[NANDBG] after UP j=" << j << " mode=" << mode << std::endl;
                break;
            }

    // 5. Clip curve.
    ClipCurve curve;
    // The knee sits at 0.995 of the ceiling gain while riseSm is 0 and slides down to kneeV5 as
    // riseSm reaches 1, so a transient meets a wider, softer bend. One riseSm value serves the
    // whole block.
    curve.knee = (sw.kneeV5 + (0.995f - sw.kneeV5) * clamp01 (1.0f - riseSm)) * cg;
    curve.ceiling = sw.asym * cg;
    curve.width = std::max (curve.ceiling - curve.knee, 1.0e-6f);
    curve.expCurve = sw.expCurve;
    const float lk = clamp01 (link);

    const bool density = (! s.cleanMode || sw.cleanDens) && sw.dens5 > 1.0e-4f;
    // The two parts add up to cg, so the density curve bends from 0.62 cg towards cg. At cg = 1 a
    // sample of 1.0 becomes 0.62 + 0.38 * tanh (1) = 0.909, of which densAmount sets the share
    // applied.
    const float densA = 0.62f * cg, densB = 0.38f * cg;
    const float densAmount = (sw.densTr + (1.0f - sw.densTr) * riseSm) * sw.dens5;
    // On while any of the block is heard: the fade from fadeStart may end inside the block.
    const bool clipOn = std::max (engageGain, fadeStart) > 1.0e-4f;
    const float clipMix = (1.0f - 0.7f * riseSm) * lk;
    // Below this level the clip is skipped altogether. Run there, softClipAdaa would return the
    // mean of two neighbouring samples and so smear material that needs no clipping.
    const float clipThreshold = 0.995f * curve.knee;

    const bool pressure = modeIndex == 2 && pressureSat > 1.0e-4f;
    const bool residueVariant = sw.stdSat > 0.0f && (modeIndex == 1 || modeIndex == 4);
    const bool standardSat = residueVariant || (s.standardShape && s.satAmount > 1.0e-4f);
    // A negative switch value stands for "not set" and selects the built-in coefficient; wildKnee
    // follows the same convention below.
    const float residueLpc = sw.stdSatLpc >= 0.0f ? sw.stdSatLpc : coefLp300;
    float kPos = 0.0f, kNeg = 0.0f, satS = 0.0f;
    if (pressure)
    {
        // For modeIndex 2 this goes from 0.1 at amount 0 through 0.22 at 0.5 to 0.68 at 1; the two
        // line segments meet at 0.5.
        satS = pressureSat;
        const float kb = (sw.wildKnee >= 0.0f ? sw.wildKnee : 0.9f - 0.08f * std::max (0.0f, 2.0f * (amount - 0.5f))) * cg;
        // Up to satS 0.35 both polarities share one knee; beyond it the positive knee drops and
        // the negative one rises, which adds even harmonics. At amount 1, satS 0.68 gives u =
        // 0.51, hence knees of about 0.795 cg and 0.837 cg.
        const float u = std::max (0.0f, (satS - 0.35f) / 0.65f);
        kPos = (1.0f - 0.06f * u) * kb;
        kNeg = (1.0f + 0.04f * u) * kb;
    }
    else if (standardSat)
    {
        satS = residueVariant ? sw.stdSat : s.satAmount;
        const float kb = (sw.wildKnee >= 0.0f ? sw.wildKnee : 0.85f) * cg;
        const float u = std::max ({ (satS - 0.35f) / 0.65f, s.satAsymFloor, sw.stdSatAsym, 0.0f });
        kPos = (1.0f - 0.06f * u) * kb;
        kNeg = (1.0f + 0.04f * u) * kb;
    }
    auto kneeClip = [cg] (float x, float kp)
    {
        const float ax = std::abs (x);
        if (ax <= kp)
            return x;
        // The floor keeps the division valid when the knee reaches or passes cg, or when cg is 0.
        const float wd = std::max (cg - kp, 1.0e-6f);
        return std::copysign (kp + wd * std::tanh ((ax - kp) / wd), x);
    };

    // The saturation's settings and residue state in locals for the loop.
    const Lanes4 kPosLanes { kPos, kPos, kPos, kPos }, kNegLanes { kNeg, kNeg, kNeg, kNeg };
    const Lanes4 oneLanes { 1.0f, 1.0f, 1.0f, 1.0f };
    const float satQuintic = s.satQuintic, satCubic = s.satCubic, satLinear = s.satLinear;
    const bool evenShaped = sw.stdSatEvn >= 0.0f;
    const bool residueHighPass = sw.stdSatHpc > 0.0f;
    Lanes4 residueLp { satResidueLp[0], satResidueLp[1], 0.0f, 0.0f };
    Lanes4 hpcLanes { satHpcState[0], satHpcState[1], 0.0f, 0.0f };

    for (int j = 0; j < upLen && ! sw.noBand; ++j)
    {
        // Mono fills both slots with channel 0, so the linked peak and the lanes below need no
        // mono case; slot 1 is dropped at the end.
        float v[2] = { u0[j], u1 != nullptr ? u1[j] : u0[j] };

        if (density)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float a = std::abs (v[ch]);
                if (a > densA)
                    v[ch] += (std::copysign (densA + densB * std::tanh ((a - densA) / densB), v[ch]) - v[ch]) * densAmount;
            }
        }

        {
            const float inL = v[0], inR = v[1];
            // The previous inputs count as well: a fall from 1.0 to 0.3 still crosses the knee on
            // its way, and its mean must include the clipped part. One loud channel brings both
            // into the clip, as they may share a gain.
            if (clipOn && std::max ({ std::abs (inL), std::abs (inR), std::abs (clipPrev[0]), std::abs (clipPrev[1]) }) > clipThreshold)
            {
                const float p = std::max (std::abs (inL), std::abs (inR));
                const float ratio = p > 1.0e-9f ? clipCurveValue (curve, p) / p : 1.0f;
                const float yL = softClipAdaa (curve, curve, inL, clipPrev[0]);
                const float yR = softClipAdaa (curve, curve, inR, clipPrev[1]);
                // At clipMix 1 both channels get the louder one's gain, which keeps the stereo
                // balance; at 0 each is clipped alone. For left 1.0 and right 0.5 on a curve
                // giving 0.963 at 1.0, the right ends at 0.482 when fully linked.
                v[0] = yL + clipMix * (ratio * inL - yL);
                v[1] = yR + clipMix * (ratio * inR - yR);
            }
            // Stored even when the clip was skipped, and from the values before clipping, so that
            // the next segment starts where the input really was.
            clipPrev[0] = inL;
            clipPrev[1] = inR;
        }

        if (pressure)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float kp = v[ch] >= 0.0f ? kPos : kNeg;
                if (std::abs (v[ch]) > kp)
                    v[ch] += (kneeClip (v[ch], kp) - v[ch]) * satS;
            }
        }
        else if (standardSat)
        {
            // The two channels side by side in vector lanes (lanes 2 and 3 idle), each lane doing the
            // arithmetic of its channel alone; the knee's tanh only for a channel past its knee.
            const Lanes4 xv { v[0], v[1], 0.0f, 0.0f };
            const Lanes4 kp = xv >= 0.0f ? kPosLanes : kNegLanes;
            const LaneMask inside = laneAbs (xv) <= kp;
            Lanes4 clipped = xv;
            if (! (inside[0] && inside[1]))
                for (int ch = 0; ch < 2; ++ch)
                    if (! inside[ch])
                        clipped[ch] = kneeClip (xv[ch], kp[ch]);
            const Lanes4 e = clipped - xv;
            // e is what the knee would take away, 0 inside it. The low-pass runs for such samples
            // too, so that the residue decays instead of stopping.
            residueLp += (e - residueLp) * residueLpc;
            // Below about 6e-37 a step of the residue's low-pass is less than the smallest normal float, so
            // the residue would stop falling and hold the output a hair below or above +0 through silence
            // for ever; under 1e-30 (far below what any sample that is not 0 can show) it is 0.
            residueLp = laneAbs (residueLp) < 1.0e-30f ? Lanes4 {} : residueLp;
            Lanes4 shaped {};
            if (evenShaped)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float a = cg > 0.0f ? std::max (-1.0f, std::min (1.0f, xv[ch] / cg)) : 0.0f;
                    shaped[ch] = sw.stdSatEvn * e[ch] * std::pow (a, (float) sw.stdSatEvp);
                }
            }
            else if (! residueVariant)
            {
                // std::max (-1, std::min (1, x / cg)), NaN giving 1 as there.
                const Lanes4 r = xv / cg;
                const Lanes4 upper = r < 1.0f ? r : oneLanes;
                const Lanes4 a = cg > 0.0f ? (upper > -1.0f ? upper : -oneLanes) : Lanes4 {};
                const Lanes4 a2 = a * a;
                // The polynomial is odd in a and e has the opposite sign to x, so the product
                // keeps one sign for both polarities: an even-order term. It is 0 inside the knee,
                // where e is 0.
                shaped = e * (satQuintic * a2 * a2 * a + satCubic * a2 * a + satLinear * a);
            }
            Lanes4 y = xv + satS * residueLp + shaped;
            if (residueHighPass)
            {
                // Taking a slower low-pass of the residue away from it leaves a band, so a steady
                // offset in the residue does not build up in the output.
                hpcLanes += (residueLp - hpcLanes) * sw.stdSatHpc;
                y -= satS * hpcLanes;
            }
            v[0] = y[0];
            v[1] = y[1];
        }

        u0[j] = v[0];
        if (u1 != nullptr)
            u1[j] = v[1];
    }
    // A residue state the block did not run (another mode's saturation law) is cleared, not frozen:
    // kept, it would come back with the mode holding audio from before.
    for (int ch = 0; ch < 2; ++ch)
    {
        satResidueLp[ch] = standardSat ? residueLp[ch] : 0.0f;
        satHpcState[ch] = standardSat ? hpcLanes[ch] : 0.0f;
    }

    if (sw.nanDbg)
        for (int j = 0; j < upLen; ++j)
            if (! std::isfinite (u0[j]))
            {
                std::cout << "[NANDBG] after BANDLOOP j=" << j << " mode=" << mode << " ceil=" << ceilingGain
                          << " impact=" << impactAmount << " riseSm=" << riseSm << " mbg=" << lowGuard
                          << " bE=0/0/0 aB00=" << clipPrev[0] << std::endl;
                break;
            }

    // 7. Back to the base rate.
    os2x->processSamplesDown (sub);

    // 8. Final knee and the crossfade against the equally delayed unclipped signal.
    const float step = (engageGain - fadeStart) / (float) blockSize;
    // The last knee approaches 1.012 cg. At cg = 1 a peak of 1.012 becomes 1.0076, and the gain
    // comes from the louder channel, so both channels turn down alike.
    const float kneeW = 0.012f * cg;
    float* o[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channelCount > 1 ? 1 : 0) };
    const float* c[2] = { workBuffer.getReadPointer (0), workBuffer.getReadPointer (channelCount > 1 ? 1 : 0) };
    for (int j = 0; j < blockSize; ++j)
    {
        const int q = (contactDelayPos + j) & (contactRingSize - 1);
        // The mask does the wrap-around, also for a negative index, which needs a ring size that
        // is a power of two: with 1024 entries, 3 - 10 = -7 becomes 1017.
        const int rd = (q - os2xLatency) & (contactRingSize - 1);
        float cv[2] = { c[0][j], c[1][j] };
        const float P = channelCount > 1 ? std::max (std::abs (cv[0]), std::abs (cv[1])) : std::abs (cv[0]);
        if (P > cg)
        {
            const float gk = (cg + kneeW * (1.0f - std::exp (-(P - cg) / kneeW))) / P;
            cv[0] *= gk;
            cv[1] *= gk;
        }
        // The ramp stops one step short of engageGain, leaving that value to the next block: from
        // 0 to 1 over four samples it takes 0, 0.25, 0.5 and 0.75.
        const float fade = clamp01 (fadeStart + (float) j * step);
        for (int ch = 0; ch < channelCount; ++ch)
        {
            const float uv = contactDelayRing[ch][rd];
            // The unclipped input must enter the ring before the mix overwrites it in the buffer.
            contactDelayRing[ch][q] = o[ch][j];
            o[ch][j] = uv + (cv[ch] - uv) * fade;
        }
    }
    contactDelayPos = (contactDelayPos + blockSize) & (contactRingSize - 1);
}

// Stands in for contactStage without oversampling, with each channel on its own knee. It shares
// the delay ring and its position with that stage, so both must store and advance in the same way
// or a change between them would jump in time.
void LimiterCore::plainKnee (juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    const float cg = ceilingGain;
    const float w = 0.012f * cg;
    const bool knee = engageGain > 1.0e-4f;
    for (int ch = 0; ch < channelCount; ++ch)
    {
        float* o = buffer.getWritePointer (ch);
        for (int i = 0; i < blockSize; ++i)
        {
            const float a = std::abs (o[i]);
            if (knee && a > cg)
                o[i] = std::copysign (cg + w * (1.0f - std::exp (-(a - cg) / w)), o[i]);
            // The block still passes the contact stage's delay, so the latency stays as reported.
            const int q = (contactDelayPos + i) & (contactRingSize - 1);
            const float delayed = contactDelayRing[ch][(q - os2xLatency) & (contactRingSize - 1)];
            contactDelayRing[ch][q] = o[i];
            o[i] = delayed;
        }
    }
    // Moved once, after the channel loop, because each channel starts from the same position.
    contactDelayPos = (contactDelayPos + blockSize) & (contactRingSize - 1);
}
