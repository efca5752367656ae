// The output limiter's block process: the block entry and its rest on digital silence, a cross-faded
// input gain move, the steady block and its stages in order, the reduction records and the debug lines.
#include "dsp/output/LimiterCoreInternals.h"

namespace
{
// Rest on digital silence: the words of the carried state (see packRestState). Words 0 and 1 are the
// release hold counters; the next four are the slow followers that fall on through silence long after
// everything else has settled (the lift follower, the low-frequency guard and its two level followers,
// in that order); every later word stands still at rest.
constexpr int restFollowers = 4;
constexpr int restFixedWord = 2 + restFollowers;

// What the stages do to the slow followers over 'samples' samples of digital silence, the same
// arithmetic step for step: each falls by its own one-pole step (the lift follower 'openPerSample'
// times a sample), the low-level follower toward lowLevel, the others toward 0. Only the followers
// marked as falling move. Stops early once none of them changes any more.
void fallThroughSilence (float* x, const bool* falling, int samples, int openPerSample, float openStep, float guardStep,
                         float envPole, float lowLevel) noexcept
{
    float e = x[0], g = x[1], lo = x[2], full = x[3];
    const float silent = 0.0f;
    for (int i = 0; i < samples; ++i)
    {
        const float before[restFollowers] { e, g, lo, full };
        if (falling[0])
            for (int k = 0; k < openPerSample; ++k)
            {
                const float d = silent - e;
                e = e + d * openStep;
            }
        if (falling[1])
            g += (silent - g) * guardStep;
        if (falling[2])
            lo = lowLevel > lo ? lowLevel : lo * envPole + (1.0f - envPole) * lowLevel;
        if (falling[3])
            full = silent > full ? silent : full * envPole + (1.0f - envPole) * silent;
        const float after[restFollowers] { e, g, lo, full };
        if (std::memcmp (before, after, sizeof (before)) == 0)
            break;
    }
    x[0] = e;
    x[1] = g;
    x[2] = lo;
    x[3] = full;
}

// fallThroughSilence with a core's steps (x: the followers in the order of the rest words).
void fallThroughSilenceOf (const LimiterCore& core, float* x, const bool* falling, int samples, int numChannels) noexcept
{
    const auto& sw = limiterSwitches();
    const int openPerSample = sw.ledOpenOld && std::min (numChannels, 2) == 2 ? 2 : 1;
    fallThroughSilence (x, falling, samples, openPerSample, openFallStepFor (sw, core.sampleRate), core.k250ms[0],
                        core.coef60ms, std::abs (core.lowMonoLp[1]));
}

// A core's own slow followers over 'samples' samples of digital silence.
void fallSilentFollowers (LimiterCore& core, const bool* falling, int samples, int numChannels) noexcept
{
    float x[restFollowers] { core.openEnv, core.lowGuard, core.lowEnv, core.fullEnv };
    fallThroughSilenceOf (core, x, falling, samples, numChannels);
    core.openEnv = x[0];
    core.lowGuard = x[1];
    core.lowEnv = x[2];
    core.fullEnv = x[3];
}

// Process-wide state of the "[GATE]" debug line.
struct GateDump
{
    double accumulatedSamples = 0.0;
    double gateSum = 0.0;
    int blocks = 0;
    float gainFloor = 1.0f;
    double sinceEngage = 1.0e9;
    float lastEngage = 1.0f;
};

GateDump& gateDump()
{
    static GateDump g;
    return g;
}
} // namespace

//==================================================================================================
void LimiterCore::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    if (! prepared || numSamples <= 0 || buffer.getNumChannels() <= 0)
    {
        grDb = 0.0f;
        grTotalDb = 0.0f;
        return;
    }

    juce::ScopedNoDenormals noDenormals;
    // A move of the input gain by more than this ratio (1 dB) is cross-faded from a spare core.
    constexpr float crossFadedMove = 1.12201845f;
    const bool spareFits = spare != nullptr && buffer.getNumChannels() <= spareBuffer.getNumChannels();
    if (spareFits && inputMovePosition < 0 && inputGlide.primed)
    {
        const float from = inputGlide.target;
        if (from > 0.0f && inputGain > 0.0f && (inputGain > from * crossFadedMove || inputGain * crossFadedMove < from))
        {
            auto& s = *spare;
            s.mode = mode;
            s.ceilingDb = ceilingDb;
            s.releaseMs = releaseMs;
            s.ispFactorExp = ispFactorExp;
            s.prepareOversampling (s.preparedSpec);
            s.updateTimeConstants();
            s.engaged = engaged;
            s.clearState();
            s.inputGlide.snap (inputGain);
            s.ceilingGlide = ceilingGlide;
            inputMoveFrom = from;
            inputMovePosition = 0;
        }
    }
    if (spareFits && inputMovePosition >= 0)
    {
        const int preparedBlock = (int) std::max<juce::uint32> (preparedSpec.maximumBlockSize, 1);
        for (int start = 0; start < numSamples; start += preparedBlock)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           std::min (preparedBlock, numSamples - start));
            if (inputMovePosition >= 0)
                processInputMove (view);
            else
                processSteady (view);
        }
        return;
    }

    // Digital silence at rest (see noteSilentBlock): the stages would change nothing but the ring
    // positions, and the output is +0.
    const int numChannels = buffer.getNumChannels();
    bool silent = buffer.hasBeenCleared();
    if (! silent)
    {
        uint32_t bits = 0;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = buffer.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                uint32_t b;
                std::memcpy (&b, x + i, sizeof (b));
                bits |= b;
            }
        }
        silent = bits == 0;
    }
    if (silent && atRest && inputMovePosition < 0 && skipAtRest)
    {
        uint32_t now[restWords];
        packRestState (now);
        if (std::memcmp (now + restFixedWord, restSnapshot + restFixedWord, sizeof (now) - restFixedWord * sizeof (uint32_t)) == 0)
        {
            // A release hold that counted through the silent blocks before rest counts on, and the slow
            // followers that fell through them fall on.
            for (int ch = 0; ch < 2; ++ch)
                if (restSnapshot[ch] != 0)
                    releaseHold[ch] = (int) std::min<int64_t> ((int64_t) releaseHold[ch] + numSamples, maxReleaseHold);
            bool falling[restFollowers] {};
            bool anyFalling = false;
            for (int k = 0; k < restFollowers; ++k)
                anyFalling |= falling[k] = restSnapshot[2 + k] != 0;
            if (anyFalling)
                fallSilentFollowers (*this, falling, numSamples, numChannels);
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), numSamples);
            return;
        }
    }
    atRest = false;
    processSteady (buffer);
    if (silent && inputMovePosition < 0)
        noteSilentBlock (buffer);
    else
        restStableSamples = 0;
}

int LimiterCore::packRestState (uint32_t* out) const noexcept
{
    int n = 0;
    const auto put = [&] (const auto& value)
    {
        static_assert (sizeof (value) % sizeof (uint32_t) == 0);
        constexpr int words = (int) (sizeof (value) / sizeof (uint32_t));
        if (n + words <= restWords)
            std::memcpy (out + n, &value, sizeof (value));
        n += words;
    };
    // The release hold counters first (words 0 and 1): they count on through silence (see noteSilentBlock).
    static_assert (sizeof (releaseHold) == 2 * sizeof (uint32_t));
    put (releaseHold);
    // The slow followers next (words 2 to 5): they fall on through silence (see fallThroughSilence).
    put (openEnv); put (lowGuard); put (lowEnv); put (fullEnv);
    static_assert (restFixedWord == 6);
    // Parameters, time constants and glides.
    put (mode); put (inputGain); put (ceilingDb); put (ceilingGain); put (releaseMs); put (link);
    put (stereoRelease); put (impact); put (impactAmount); put (ispFactorExp); put ((int) ispRebuildPending);
    put ((int) engaged); put ((int) governorEnabled); put (sampleRate); put (lookaheadSamples); put (longDelaySamples);
    put (kRelease); put (cRelFull); put (cRelQuarter);
    for (const auto* g : { &inputGlide, &ceilingGlide })
    {
        put (g->current); put (g->target); put (g->step); put (g->left); put ((int) g->primed);
    }
    // Published values and the carried detector, gain and filter states.
    put (grDb); put (grTotalDb); put (effectiveLink); put (clipAllowance); put (engageGain); put (fadeStart);
    put (governorGain); put (lowMonoLp); put (peakFast); put (avg4);
    put (riseSm); put (bandRatio); put (gainA); put (gainB); put (boxFastGain);
    put (gainSmooth); put (satResidueLp); put (clipPrev); put (pressureSat); put (imageDepthState); put (outSmoothA);
    put (outSmoothB); put (phaseRotState); put (satHpcState); put (lcrState); put (spanSum);
    for (const auto& set : splitSection)
        for (const auto& section : set)
        {
            put (section.z1); put (section.z2);
        }
    // The sliding-minimum queues, relative to the sample count.
    for (int ch = 0; ch < 2; ++ch)
    {
        const int64_t longCount = longDequeTail[ch] - longDequeHead[ch];
        const int64_t gainCount = gainDequeTail[ch] - gainDequeHead[ch];
        put (longCount); put (gainCount);
        put (longCount > 0 ? sampleCount - longDeque[ch][longDequeHead[ch] & longRingMask] : (int64_t) 0);
        put (longCount > 0 ? sampleCount - longDeque[ch][(longDequeTail[ch] - 1) & longRingMask] : (int64_t) 0);
        put (gainCount > 0 ? sampleCount - gainDeque[ch][gainDequeHead[ch] & ringMask] : (int64_t) 0);
        put (gainCount > 0 ? sampleCount - gainDeque[ch][(gainDequeTail[ch] - 1) & ringMask] : (int64_t) 0);
    }
    jassert (n <= restWords);
    for (int i = n; i < restWords; ++i)
        out[i] = 0;
    return n;
}

bool LimiterCore::restRingsUniform() const noexcept
{
    const auto uniform = [] (const float* ring, int size)
    {
        uint32_t first, diff = 0;
        std::memcpy (&first, ring, sizeof (first));
        for (int i = 1; i < size; ++i)
        {
            uint32_t b;
            std::memcpy (&b, ring + i, sizeof (b));
            diff |= b ^ first;
        }
        return diff == 0;
    };
    bool ok = true;
    for (int ch = 0; ch < 4; ++ch)
        ok = ok && uniform (lookaheadRing[ch], ringSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        ok = ok && uniform (channelPeakRing[ch], ringSize) && uniform (channelIspRing[ch], ringSize)
             && uniform (gainRing[ch], ringSize) && uniform (longRing[ch], longRingSize)
             && uniform (releaseRing[ch], ringSize) && uniform (contactDelayRing[ch], contactRingSize)
             && uniform (governorRing[ch], governorRingSize);
        for (int st = 0; st < 3; ++st)
            ok = ok && uniform (spanRing[st][ch], std::max (1, spanLength)); // the slots in use
    }
    ok = ok && uniform (peakRing, ringSize) && uniform (rawPeakRing, ringSize)
         && uniform (governorPeakRing, governorRingSize) && uniform (engageRing, governorRingSize);
    if (! grInputLevel.empty())
        ok = ok && uniform (grInputLevel.data(), (int) grInputLevel.size());
    ok = ok && (os2x == nullptr || os2x->stateIsZero()) && (ispOversampler == nullptr || ispOversampler->stateIsZero());
    return ok;
}

// After a silent block that ran the stages: the block counts toward rest when it left every carried
// value as the silent block before it did. Rest begins once that has held for longer than any ring
// reaches back, the rings each hold one value, the oversamplers are empty and the output is +0.
void LimiterCore::noteSilentBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto& sw = limiterSwitches();
    uint32_t now[restWords];
    const int words = packRestState (now);
    if (words > restWords || sw.gateDump || sw.nanDbg)
    {
        restStableSamples = 0;
        return;
    }
    // Words 0 and 1 are the release hold counters: each stood still or counted once per sample (up to
    // its limit) through the block. The slow followers each stood still or fell as silence makes them
    // fall; everything else is unchanged.
    const int n = buffer.getNumSamples();
    bool same = std::memcmp (now + restFixedWord, restSnapshot + restFixedWord, sizeof (now) - restFixedWord * sizeof (uint32_t)) == 0;
    bool counting[2] {};
    for (int ch = 0; ch < 2; ++ch)
    {
        const int64_t before = (int32_t) restSnapshot[ch], after = (int32_t) now[ch];
        counting[ch] = after != before;
        same = same && (after == before || (before > 0 && after == std::min<int64_t> (before + n, maxReleaseHold)));
    }
    bool falling[restFollowers] {};
    if (same)
    {
        float expected[restFollowers];
        std::memcpy (expected, restSnapshot + 2, sizeof (expected));
        const bool all[restFollowers] { true, true, true, true };
        fallThroughSilenceOf (*this, expected, all, n, buffer.getNumChannels());
        for (int k = 0; k < restFollowers; ++k)
        {
            falling[k] = now[2 + k] != restSnapshot[2 + k];
            uint32_t e;
            std::memcpy (&e, expected + k, sizeof (e));
            same = same && (! falling[k] || now[2 + k] == e);
        }
    }
    std::memcpy (restSnapshot, now, sizeof (now));
    if (! same)
    {
        restStableSamples = 0;
        return;
    }
    restStableSamples += n;
    if (restStableSamples < restSettleSamples)
        return;
    uint32_t bits = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* y = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            uint32_t b;
            std::memcpy (&b, y + i, sizeof (b));
            bits |= b;
        }
    }
    atRest = bits == 0 && restRingsUniform();
    if (atRest)
    {
        for (int ch = 0; ch < 2; ++ch)
            restSnapshot[ch] = counting[ch] ? 1u : 0u; // whether the hold counts on at rest
        for (int k = 0; k < restFollowers; ++k)
            restSnapshot[2 + k] = falling[k] ? 1u : 0u; // whether the follower falls on at rest
    }
}

// One piece (at most the prepared block) of a cross-faded input gain move: this core at the gain it had
// before the move, the spare at the record's, mixed.
void LimiterCore::processInputMove (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    auto& s = *spare;
    juce::AudioBuffer<float> incoming (spareBuffer.getArrayOfWritePointers(), numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (buffer.hasBeenCleared())
            incoming.clear (ch, 0, numSamples);
        else
            incoming.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    }

    // The spare follows the record (a newer input gain glides in it, as in any core).
    if (s.releaseMs != releaseMs)
    {
        s.releaseMs = releaseMs;
        s.updateTimeConstants();
    }
    if (ispRebuildPending || s.ispFactorExp != ispFactorExp)
    {
        s.ispFactorExp = ispFactorExp;
        s.ispRebuildPending = true;
    }
    s.mode = mode;
    s.inputGain = inputGain;
    s.ceilingDb = ceilingDb;
    s.ceilingGain = ceilingGain;
    s.link = link;
    s.stereoRelease = stereoRelease;
    s.impact = impact;
    s.impactAmount = impactAmount;
    s.engaged = engaged;

    const float target = inputGain;
    inputGain = inputMoveFrom;
    processSteady (buffer);
    inputGain = target;
    s.processSteady (incoming);

    const int position = inputMovePosition;
    const auto weightAt = [this] (int p) {
        return std::min (1.0f, std::max (0.0f, (float) (p - inputMoveWait) / (float) inputMoveFade));
    };
    if (position + numSamples > inputMoveWait)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* out = buffer.getWritePointer (ch);
            const float* in = incoming.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
                out[i] += (in[i] - out[i]) * weightAt (position + i + 1);
        }
    const float w = weightAt (position + numSamples);
    grDb += (s.grDb - grDb) * w;
    grTotalDb += (s.grTotalDb - grTotalDb) * w;
    inputMovePosition = position + numSamples;
    if (inputMovePosition >= inputMoveWait + inputMoveFade)
    {
        // The spare now plays alone: its state becomes this core's.
        swapState (s);
        inputMovePosition = -1;
    }
}

void LimiterCore::processSteady (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const float ceilingTarget = ceilingGain;
    ceilingGlide.setTarget (ceilingTarget);
    const bool ceilingMoves = ceilingGlide.moving();
    const int preparedBlock = (int) std::max<juce::uint32> (preparedSpec.maximumBlockSize, 1);
    // A moving ceiling is limited in pieces of 4 samples: every stage reads the ceiling once per piece,
    // and the step from one piece to the next must stay far below a click (16-sample pieces left
    // about -45 dBFS on a 12 dB move).
    constexpr int movingCeilingPiece = 4;
    const int maxBlock = ceilingMoves ? std::min (movingCeilingPiece, preparedBlock) : preparedBlock;
    if (numSamples <= maxBlock && ! ceilingMoves)
    {
        processChunk (buffer);
        return;
    }

    // A block longer than prepared is limited in prepared-size pieces; grDb is their mean.
    double grSum = 0.0;
    float grDeepest = 0.0f;
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        const int n = std::min (maxBlock, numSamples - start);
        if (ceilingMoves)
        {
            for (int i = 0; i < n; ++i)
                ceilingGain = ceilingGlide.next();
        }
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processChunk (view);
        grSum += (double) grDb * n;
        grDeepest = std::min (grDeepest, grTotalDb);
    }
    ceilingGain = ceilingTarget;
    grDb = (float) (grSum / numSamples);
    grTotalDb = grDeepest;
}

void LimiterCore::computeBlockShape (BlockShape& s) const noexcept
{
    s.modeIndex = std::min (4, std::max (0, mode));
    const int m = s.modeIndex;
    const float amount = impactAmount;
    s.impactPos = std::max (0.0f, std::min (1.0f, impact));
    s.impactNeg = std::max (0.0f, std::min (1.0f, -impact));

    // 1. Attack.
    static constexpr float attackImpact[5] = { 0.06f, 0.14f, 0.04f, 0.14f, 0.10f };
    s.envAttackMs = 5.8f;
    if (s.impactPos > 1.0e-4f || s.impactNeg > 1.0e-4f)
        s.envAttackMs = std::min (9.5f, std::max (3.2f, 5.8f * (1.0f + attackImpact[m] * s.impactPos + 0.1f * s.impactNeg)));
    s.envAttackCoef = std::exp (-1.0f / (s.envAttackMs * 0.001f * sampleRate));

    // 2.
    s.shapeW0 = 1.0f + 0.01f * s.impactPos;
    s.stereoReleaseMix = 0.6f * stereoRelease;
    s.cleanMode = m == 4;
    s.standardShape = m == 1;

    // 4. Saturation shaping (STANDARD).
    s.satAmount = s.satLinear = s.satCubic = s.satQuintic = 0.0f;
    if (m == 1)
    {
        s.satAmount = amount < 0.5f ? 0.2f + 0.4f * (0.5f - amount) : 0.2f;
        s.satLinear = std::max (0.0f, 0.6f * (0.5f - amount));
        s.satCubic = amount <= 0.5f ? 0.5f * amount : 0.25f + 0.2f * (amount - 0.5f);
        s.satQuintic = 0.3f * std::max (0.0f, 2.0f * (amount - 0.5f));
    }
    s.satAsymFloor = 0.85f - 0.7f * amount;

    // 5. Peak window width and image depth.
    if (m == 4)
        s.peakWindowScale = 1.45f;
    else if (m == 1)
        s.peakWindowScale = 1.388f + 2.424f * std::max (0.0f, 0.5f - amount);
    else
        s.peakWindowScale = 1.35f;
    s.effectiveWindow = std::min (peakWindowLen, std::max (8, (int) ((float) peakWindowLen * s.peakWindowScale / 1.8f)));
    s.imageDepth = m == 0 ? amount : 0.0f;

    // 6. SMOOTH, and the band-extension reduction.
    const auto& sw = limiterSwitches();
    s.smoothLiftDb = 0.0f;
    s.smoothDuckGain = 1.0f;
    if (m == 3)
    {
        s.smoothLiftDb = sw.bextDb > 0.0f ? sw.bextDb : 5.0f * std::max (0.0f, 2.0f * (amount - 0.5f));
        if (amount < 0.5f)
            s.smoothDuckGain = std::pow (10.0f, -4.0f * 2.0f * (0.5f - amount) / 20.0f);
    }
    else if (sw.bextDb > 0.0f && sw.bgate == 0)
    {
        s.smoothLiftDb = sw.bextDb;
    }

    // 7. Long minimum window, kept within its ring.
    {
        const float t = m == 2 ? 20.0f * amount + 14.0f : sw.winEffMs;
        s.longWindowSamples = std::max (lookaheadSamples, (int) (t * 0.001f * sampleRate));
        if (sw.span5 > 0.0)
            s.longWindowSamples = std::max (8, 3 * spanLength);
        s.longWindowSamples = std::min (s.longWindowSamples, sw.limOldWin ? ringSize - 1 : longRingSize - 1);
    }
}

void LimiterCore::processChunk (juce::AudioBuffer<float>& buffer)
{
    // 1.
    const int channelCount = std::min (buffer.getNumChannels(), 2);
    const int blockSize = buffer.getNumSamples();
    const bool inputClear = buffer.hasBeenCleared();
    if (inputClear)
    {
        // A buffer flagged clear need not hold zeros: make it silence before any stage reads it.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), blockSize);
    }

    // 2. Link remap.
    if (link < 0.999f)
    {
        static constexpr float px[5] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
        static constexpr float py[5] = { 0.0f, 0.265f, 0.40f, 0.67f, 1.0f };
        const float l = std::max (0.0f, link);
        int seg = 1;
        while (seg < 4 && px[seg] < l)
            ++seg;
        effectiveLink = py[seg - 1] + (py[seg] - py[seg - 1]) * (l - px[seg - 1]) / (px[seg] - px[seg - 1]);
    }
    else
    {
        effectiveLink = link;
    }

    // 3. Dry copy.
    for (int ch = 0; ch < channelCount; ++ch)
    {
        if (inputClear)
            dryBuffer.clear (ch, 0, blockSize);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, blockSize);
    }

    BlockShape shape;
    computeBlockShape (shape);

    const auto& sw = limiterSwitches();

    // 4. Image width (mode 0, stereo).
    if (shape.modeIndex == 0 && channelCount == 2 && ! sw.imagLcr && ! sw.imagDepth)
    {
        const float u = impactAmount - 0.5f;
        if (u != 0.0f && ! inputClear)
        {
            const float s = std::pow (10.0f, u * (u >= 0.0f ? 4.0f : 3.0f) / 20.0f);
            float* l = buffer.getWritePointer (0);
            float* r = buffer.getWritePointer (1);
            for (int i = 0; i < blockSize; ++i)
            {
                const float mid = (l[i] + r[i]) * 0.5f;
                const float side = s * (l[i] - r[i]) * 0.5f;
                l[i] = mid + side;
                r[i] = mid - side;
            }
        }
    }

    // 5. Oversampler rebuild.
    if (ispRebuildPending && prepared)
        prepareOversampling (preparedSpec);

    // 6. Input gain (every channel).
    applyGainStage (inputGlide, inputGain, buffer, 1.0e-6f);

    // 7. Phase rotation and inflation.
    if (sw.phRot > 0 && ! buffer.hasBeenCleared())
    {
        const float a = phaseRotCoef;
        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            for (int sec = 0; sec < sw.phRot; ++sec)
            {
                float st = phaseRotState[sec][ch];
                for (int i = 0; i < blockSize; ++i)
                {
                    const float v = x[i] - a * st;
                    x[i] = a * v + st;
                    st = v;
                }
                phaseRotState[sec][ch] = st;
            }
        }
    }
    if (sw.infl > 1.0e-4f && ! buffer.hasBeenCleared())
    {
        const float a = sw.infl;
        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = std::max (-1.2f, std::min (1.2f, x[i]));
                x[i] = (1.0f + 0.5f * a) * v - 0.5f * a * v * v * v;
            }
        }
    }

    recordInputLevel (buffer, channelCount, blockSize);

    // 8. Inter-sample peaks of the block.
    detectIsp (buffer, channelCount, blockSize, shape);

    // 9. (block shape, computed above) and the block's engage start.
    {
        const float amount = impactAmount;
        float c = 0.26f;
        if (shape.modeIndex == 2)
            c = std::min (0.7f, std::max (0.0f, (amount - 0.5f) * 0.44f + 0.44f));
        else if (shape.modeIndex == 1)
            c = std::min (0.58f, std::max (0.0f, (amount - 0.5f) * 0.64f + 0.26f));
        clipAllowance = std::pow (std::pow (10.0f, (0.6f + 2.2f * c) / 20.0f), limiterSwitches().allowScale);
    }
    fadeStart = engageGain;

    // 10.
    sampleLoop (buffer, channelCount, blockSize, shape);

    // 11. Contact stage.
    if (sw.nanDbg)
        reportNonFinite (buffer, channelCount, blockSize, true);
    if (os2x != nullptr && ! sw.noClip)
        contactStage (buffer, channelCount, blockSize, shape);
    else
        plainKnee (buffer, channelCount, blockSize);
    if (sw.nanDbg)
        reportNonFinite (buffer, channelCount, blockSize, false);

    // 12. Gain reduction of the block.
    grDb = (engageGain > 1.0e-4f && blockSize > 0) ? (float) (shape.grSum / blockSize) : 0.0f;

    // 13. True-peak governor.
    if (governorEnabled)
        governorStage (buffer, channelCount, blockSize);
    grTotalDb = totalReductionDb (buffer, channelCount, blockSize);

    if (sw.gateDump)
        gateDumpBlock (blockSize);
}

void LimiterCore::recordInputLevel (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    const int size = (int) grInputLevel.size();
    if (size == 0)
        return;
    const int mask = size - 1;
    const float* l = buffer.getReadPointer (0);
    const float* r = buffer.getReadPointer (channelCount > 1 ? 1 : 0);
    // In at most two contiguous runs of the ring.
    for (int done = 0, pos = grInputPos & mask; done < blockSize; pos = 0)
    {
        const int len = std::min (blockSize - done, size - pos);
        float* dst = grInputLevel.data() + pos;
        for (int i = 0; i < len; ++i)
            dst[i] = std::max (std::abs (l[done + i]), std::abs (r[done + i]));
        done += len;
    }
}

float LimiterCore::totalReductionDb (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize) noexcept
{
    const int size = (int) grInputLevel.size();
    if (size == 0)
        return 0.0f;
    const int mask = size - 1;
    const int start = grInputPos - getLatencySamples();
    grInputPos = (grInputPos + blockSize) & mask;
    if (! (engageGain > 1.0e-4f) || blockSize <= 0)
        return 0.0f;

    // Peak of the output against the peak of the input it came from, over the block.
    float inPeak = 0.0f;
    for (int done = 0, pos = start & mask; done < blockSize; pos = 0)
    {
        const int len = std::min (blockSize - done, size - pos);
        inPeak = std::max (inPeak, juce::FloatVectorOperations::findMaximum (grInputLevel.data() + pos, len));
        done += len;
    }
    float outPeak = 0.0f;
    for (int ch = 0; ch < channelCount; ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), blockSize);
        outPeak = std::max ({ outPeak, -range.getStart(), range.getEnd() });
    }
    // Material well under the ceiling is never reduced. The 2x contact stage also delays the signal by
    // a fraction of a sample, which alone moves the sample peaks of bright material by up to about
    // half a dB: a smaller difference counts only while the envelope reduces.
    float reduction = 0.0f;
    if (inPeak > 0.5f * ceilingGain && std::isfinite (inPeak) && std::isfinite (outPeak))
    {
        const float ratioDb = outPeak > 0.0f ? std::max (-100.0f, std::min (0.0f, 20.0f * std::log10 (outPeak / inPeak))) : -100.0f;
        if (ratioDb < -0.5f || grDb < 0.0f)
            reduction = ratioDb;
    }
    // The envelope may hold reduction over a quiet stretch; that counts too.
    return std::min (reduction, grDb);
}

void LimiterCore::reportNonFinite (const juce::AudioBuffer<float>& buffer, int channelCount, int blockSize, bool beforeContact) const
{
    for (int ch = 0; ch < channelCount; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < blockSize; ++i)
        {
            if (! std::isfinite (x[i]))
            {
                if (beforeContact)
                {
                    std::cout << "[NANDBG] PRE-CONTACT nonfinite  mode=" << mode << " byp=" << engageGain
                              << " q=" << (os2x != nullptr ? 1 : 0) << std::endl;
                    return; // once per block
                }
                std::cout << "[NANDBG] POST-CONTACT nonfinite at i=" << i << " mode=" << mode << " byp=" << engageGain
                          << " fadeStart=" << fadeStart << std::endl;
                break;
            }
        }
    }
}

void LimiterCore::gateDumpBlock (int blockSize)
{
    auto& g = gateDump();
    const double dt = (double) blockSize / sampleRate;
    if (g.lastEngage <= 0.1f && engageGain > 0.1f)
        g.sinceEngage = 0.0;
    g.lastEngage = engageGain;
    const float target = std::min (gainB[0], gainB[1]);
    if (target > g.gainFloor)
        g.gainFloor = target;
    else
    {
        const double tau = g.sinceEngage < 0.6 ? 0.06 : 1.2;
        g.gainFloor += (target - g.gainFloor) * (float) (1.0 - std::exp (-dt / tau));
    }
    g.sinceEngage += dt;
    g.accumulatedSamples += blockSize;
    g.blocks += 1;
    if (g.accumulatedSamples >= 0.5 * sampleRate)
    {
        const double gate = g.blocks > 0 ? g.gateSum / g.blocks : 0.0;
        const juce::String line = "[GATE] t=" + juce::String ((double) sampleCount / sampleRate, 1)
                                  + " gate=" + juce::String (gate, 2) + " pc=" + juce::String (0.0, 2)
                                  + " hi=" + juce::String (0.0, 3) + " sd=" + juce::String (1.0 - g.gainFloor, 2)
                                  + " lo=" + juce::String (0.0, 2) + " md=" + juce::String (0.0, 2);
        std::cout << line.toStdString() << std::endl;
        g.accumulatedSamples = 0.0;
        g.gateSum = 0.0;
        g.blocks = 0;
    }
}
