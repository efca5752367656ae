// Input stage: dry history, master-power test, DC cut, input gain and input levels; the level
// record the editor's meters read.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"

#include <cmath>

namespace
{
// Stores incoming samples, filters and scales them in place, and turns blocks into peak and RMS
// readings in decibels. prepareInputStage sets the sample rate, filter coefficients, ramps and
// ring sizes that the per-block methods depend on; both ring writers skip their copy if the sizes
// do not match. Input and output metering share measureBlockLevels and followRmsBallistics but
// keep separate running mean squares, and both publish through the atomics in meterLevels.
constexpr float onThreshold = 0.5f;
constexpr double dcCutHz = 3.0;
// Ramp time between the unfiltered and the filtered signal when the DC cut is switched, so that
// the change does not click.
constexpr double dcBlendSeconds = 0.015;
// Time constants, not full travel times: after 0.15 s of a steady higher level the mean square has
// covered about 63 % of the step.
constexpr double rmsRiseSeconds = 0.15;
constexpr double rmsFallSeconds = 0.6;
// Slightly above 0 dB, so a peak at exactly full scale does not count as an over.
constexpr float overThresholdDb = 0.05f;
constexpr float unityTolerance = 0.0005f;
// Applied once per call, not per second, so the fall depends on the block size: after 14 silent
// blocks about a tenth of the peak is left.
constexpr float activityDecay = 0.85f;

// Largest magnitude of channels 0 and 1 (channel 0 twice for one channel).
float stereoMagnitude (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return 0.0f;
    const float left = buffer.getMagnitude (0, 0, n);
    return channels >= 2 ? juce::jmax (left, buffer.getMagnitude (1, 0, n)) : left;
}
using Vec2 = double __attribute__ ((vector_size (16)));

// The DC cut of a stereo block: one-pole high-pass y = c1 (x - x1) + c2 y1 per channel, output
// x + (y - x) mix with mix () taken once per sample.
template <typename Mix, size_t N>
void dcCutStereo (float* left, float* right, int n, double c1, double c2, std::array<double, N>& x1, std::array<double, N>& y1,
                  Mix&& mix) noexcept
{
    const Vec2 k1 { c1, c1 }, k2 { c2, c2 };
    Vec2 px { x1[0], x1[1] }, py { y1[0], y1[1] };
    for (int i = 0; i < n; ++i)
    {
        const double m = mix();
        const Vec2 x { (double) left[i], (double) right[i] };
        // py still holds the previous output here, so both states must be updated after this line.
        const Vec2 y = k1 * (x - px) + k2 * py;
        px = x;
        py = y;
        // m = 0 gives the input and m = 1 the filtered signal. The filter runs at any mix, so its
        // state is already settled when the blend moves towards it.
        const Vec2 out = x + (y - x) * Vec2 { m, m };
        left[i] = (float) out[0];
        right[i] = (float) out[1];
    }
    // The states go back to the caller so that the next block continues without a step.
    x1[0] = px[0];
    x1[1] = px[1];
    y1[0] = py[0];
    y1[1] = py[1];
}
} // namespace

//==================================================================================================
void MasteringChainProcessor::PublishedMeterLevels::raisePeak (std::atomic<float>& field, float value) noexcept
{
    float stored = field.load();
    // A failed exchange reloads stored, so the loop ends once the field holds at least value,
    // whoever wrote it. A lower value, or NaN, changes nothing.
    while (stored < value && ! field.compare_exchange_weak (stored, value))
    {
    }
}

// Resets the eight level fields only. The over count, the over maximum and the running mean
// squares stay, so the next RMS reading continues from those mean squares.
void MasteringChainProcessor::PublishedMeterLevels::holdAtSilence() noexcept
{
    for (auto* field : { &inPeakL, &inPeakR, &outPeakL, &outPeakR, &inRmsL, &inRmsR, &outRmsL, &outRmsR })
        field->exchange (-100.0f);
}

float MasteringChainProcessor::levelDb (double v) noexcept
{
    // Written as a negated test so that NaN gives the floor as well as zero and negative values.
    if (! (v > 0.0))
        return -100.0f;
    // 1.0 gives 0 dB and 0.5 about -6.02 dB; 0.000001 would be -120 dB and is held at -100.
    return (float) juce::jmax (-100.0, 20.0 * std::log10 (v));
}

MasteringChainProcessor::BlockLevels MasteringChainProcessor::measureBlockLevels (const juce::AudioBuffer<float>& buffer) noexcept
{
    BlockLevels levels;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (n <= 0 || channels <= 0)
        return levels;

    // With one channel both sides read channel 0, so left and right show the same level.
    const int right = channels >= 2 ? 1 : 0;
    levels.peakL = buffer.getMagnitude (0, 0, n);
    levels.peakR = buffer.getMagnitude (right, 0, n);
    if (buffer.hasBeenCleared())
        return levels;

    // AudioBuffer::getRMSLevel of both channels in one loop: float squares summed in double, each
    // channel in sample order.
    const float* l = buffer.getReadPointer (0);
    const float* r = buffer.getReadPointer (right);
    double sumL = 0.0, sumR = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float a = l[i], b = r[i];
        sumL += a * a;
        sumR += b * b;
    }
    // The root is rounded to float, as getRMSLevel returns it, before it is squared again in
    // double; the mean squares carry that rounding.
    const double rmsL = (float) std::sqrt (sumL / n);
    const double rmsR = (float) std::sqrt (sumR / n);
    levels.meanSquareL = rmsL * rmsL;
    levels.meanSquareR = rmsR * rmsR;
    return levels;
}

void MasteringChainProcessor::followRmsBallistics (const BlockLevels& levels, int numSamples, double& stateL, double& stateR,
                                                   std::atomic<float>& rmsL, std::atomic<float>& rmsR) noexcept
{
    const double sr = levelSampleRate;
    const double n = (double) juce::jmax (0, numSamples);
    // The share of the distance covered in n samples. 480 samples at 48 kHz give 1 - exp(-480 /
    // 7200), about 0.0645, for the rise and about 0.0165 for the fall. Deriving it from n makes
    // the speed independent of the block size. Without a valid rate the share is 1 and the state
    // jumps to the new value.
    const double rise = sr > 0.0 ? 1.0 - std::exp (-n / (rmsRiseSeconds * sr)) : 1.0;
    const double fall = sr > 0.0 ? 1.0 - std::exp (-n / (rmsFallSeconds * sr)) : 1.0;

    const auto follow = [&] (double& state, double ms, std::atomic<float>& field)
    {
        // Smoothing works on the mean square; only the published copy is converted to decibels. An
        // empty block has a share of 0 at a valid rate and leaves the state as it was.
        state += (ms - state) * (ms > state ? rise : fall);
        field.exchange (levelDb (std::sqrt (state)));
    };
    follow (stateL, levels.meanSquareL, rmsL);
    follow (stateR, levels.meanSquareR, rmsR);
}

void MasteringChainProcessor::publishOutputLevels (const juce::AudioBuffer<float>& buffer) noexcept
{
    // A buffer marked clear measures 0 (the buffer's own measurements see to that).
    const auto levels = measureBlockLevels (buffer);
    auto& m = meterLevels;
    PublishedMeterLevels::raisePeak (m.outPeakL, levelDb (levels.peakL));
    PublishedMeterLevels::raisePeak (m.outPeakR, levelDb (levels.peakR));

    // Taken from the held peak fields, which can still carry the level of an earlier block.
    const float highest = juce::jmax (m.outPeakL.load(), m.outPeakR.load());
    if (highest > overThresholdDb)
    {
        m.overCount.fetch_add (1);
        PublishedMeterLevels::raisePeak (m.overMax, highest);
    }

    followRmsBallistics (levels, buffer.getNumSamples(), outMeanSquareL, outMeanSquareR, m.outRmsL, m.outRmsR);
}

//==================================================================================================
void MasteringChainProcessor::prepareInputStage (double sampleRate, int)
{
    levelSampleRate = sampleRate;

    auto& dc = dcCut;
    // Bilinear form of the one-pole corner: at 48 kHz k is about 0.000196, so c1 is about 0.9998
    // and c2 about 0.9996. With no valid rate k is 0, both coefficients are 1, and from cleared
    // states the filter returns its input.
    const double k = sampleRate > 0.0 ? std::tan (dcCutHz * juce::MathConstants<double>::pi / sampleRate) : 0.0;
    dc.c1 = 1.0 / (1.0 + k);
    dc.c2 = (1.0 - k) / (1.0 + k);
    dc.x1.fill (0.0);
    dc.y1.fill (0.0);
    dc.mix.reset (juce::jmax (0.0, sampleRate), dcBlendSeconds);
    // Current and target value are set together so that playback starts in the chosen state
    // instead of ramping into it.
    dc.mix.setCurrentAndTargetValue (cachedRawValue ("dc_cut")->load() > onThreshold ? 1.0f : 0.0f);

    inputGainGlide.prepare (sampleRate);
    for (auto& glide : unitTrimGlides)
        glide.prepare (sampleRate);

    // Two channels whatever the buffer layout, because writeDryHistory also fills both from a mono
    // block.
    dryHistory.setSize (2, dryHistoryLength);
    dryHistory.clear();
    dryHistoryWritePos = 0;

    inputLevelRing.left.assign ((size_t) InputLevelRing::length, 0.0f);
    inputLevelRing.right.assign ((size_t) InputLevelRing::length, 0.0f);
    inputLevelRing.writeIndex = 0;
}

//==================================================================================================
void MasteringChainProcessor::writeDryHistory (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (dryHistory.getNumSamples() != dryHistoryLength || dryHistory.getNumChannels() < 2 || n <= 0 || channels <= 0)
        return;

    // Wrapping with a mask needs dryHistoryLength to be a power of two.
    constexpr int mask = dryHistoryLength - 1;
    const int start = dryHistoryWritePos;
    for (int ch = 0; ch < 2; ++ch)
    {
        // A mono block is written to both history channels.
        const float* src = buffer.getReadPointer (juce::jmin (ch, channels - 1));
        float* dst = dryHistory.getWritePointer (ch);
        // Up to two contiguous runs (the write wraps at most once for blocks up to the history length;
        // longer blocks leave the newest samples).
        int done = juce::jmax (0, n - dryHistoryLength);
        while (done < n)
        {
            // Starting two samples before the end, a block of five writes two samples there and
            // three from index 0, and the write position ends at 3.
            const int pos = (start + done) & mask;
            const int run = juce::jmin (n - done, dryHistoryLength - pos);
            std::copy (src + done, src + done + run, dst + pos);
            done += run;
        }
    }
    // Advances by the full n even if only the newest samples were copied; done starts at the
    // matching offset, so the positions agree.
    dryHistoryWritePos = (start + n) & mask;
}

void MasteringChainProcessor::testMasterPower (juce::AudioBuffer<float>&)
{
    // Exactly 0.5 counts as on here, whereas applyDcCut needs a value above 0.5.
    masterOff = blockValues[blockSlot ("master_power")]->load() < onThreshold;
}

void MasteringChainProcessor::applyDcCut (juce::AudioBuffer<float>& buffer)
{
    auto& dc = dcCut;
    // Set before the empty-block return, so a switch that arrives with an empty block is not lost.
    dc.mix.setTargetValue (blockValues[blockSlot ("dc_cut")]->load() > onThreshold ? 1.0f : 0.0f);

    const int n = buffer.getNumSamples();
    // Channels beyond maxChannels pass through unfiltered.
    const int channels = juce::jmin (buffer.getNumChannels(), DcCutState::maxChannels);
    if (n <= 0)
        return;

    const double c1 = dc.c1, c2 = dc.c2;
    if (channels == 2)
    {
        // Both channels side by side in the lanes of one vector, each lane the one-channel form.
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        // Read once for the block. If the ramp ends inside it, getNextValue keeps returning the
        // target, so the remaining samples are still right.
        const bool ramp = dc.mix.isSmoothing();
        const double steady = dc.mix.getTargetValue();
        dcCutStereo (left, right, n, c1, c2, dc.x1, dc.y1, [&dc, ramp, steady] { return ramp ? (double) dc.mix.getNextValue() : steady; });
        return;
    }

    std::array<float*, DcCutState::maxChannels> data {};
    for (int ch = 0; ch < channels; ++ch)
        data[(size_t) ch] = buffer.getWritePointer (ch);

    for (int i = 0; i < n; ++i)
    {
        // Drawn once per sample, outside the channel loop, so that all channels share one ramp and
        // it keeps its length.
        const double mix = dc.mix.getNextValue();
        for (int ch = 0; ch < channels; ++ch)
        {
            const double x = data[(size_t) ch][i];
            const double y = c1 * (x - dc.x1[(size_t) ch]) + c2 * dc.y1[(size_t) ch];
            dc.x1[(size_t) ch] = x;
            dc.y1[(size_t) ch] = y;
            data[(size_t) ch][i] = (float) (x + (y - x) * mix);
        }
    }
}

void MasteringChainProcessor::trackInputActivity (juce::AudioBuffer<float>& buffer)
{
    // Rises at once to a louder block and otherwise decays by the fixed factor.
    inputActivityPeak = juce::jmax (inputActivityPeak * activityDecay, stereoMagnitude (buffer));
}

void MasteringChainProcessor::applyInputGain (juce::AudioBuffer<float>& buffer)
{
    const float db = blockValues[blockSlot ("in_gain")]->load();
    // -100 dB and below mean true silence, not a gain of 0.00001. 0 dB gives 1 and -6 dB about
    // 0.501.
    const float g = db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    applyGainStage (inputGainGlide, g, buffer, unityTolerance);
}

void MasteringChainProcessor::meterInputLevels (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    auto& ring = inputLevelRing;
    if (n > 0 && channels > 0 && (int) ring.left.size() == InputLevelRing::length && (int) ring.right.size() == InputLevelRing::length)
    {
        const bool clear = buffer.hasBeenCleared();
        const float* srcL = buffer.getReadPointer (0);
        const float* srcR = buffer.getReadPointer (channels >= 2 ? 1 : 0);
        // A block longer than the ring skips its oldest samples, since later ones would overwrite
        // them anyway.
        int done = juce::jmax (0, n - InputLevelRing::length);
        int pos = (ring.writeIndex + done) % InputLevelRing::length;
        while (done < n)
        {
            const int run = juce::jmin (n - done, InputLevelRing::length - pos);
            if (clear)
            {
                std::fill_n (ring.left.data() + pos, run, 0.0f);
                std::fill_n (ring.right.data() + pos, run, 0.0f);
            }
            else
            {
                std::copy (srcL + done, srcL + done + run, ring.left.data() + pos);
                std::copy (srcR + done, srcR + done + run, ring.right.data() + pos);
            }
            done += run;
            pos = (pos + run) % InputLevelRing::length;
        }
        // The sum is widened to 64 bits so that a large n cannot overflow before the modulo.
        ring.writeIndex = (int) (((int64_t) ring.writeIndex + n) % InputLevelRing::length);
    }

    // The levels cover the whole block, including samples that were too old for the ring.
    const auto levels = measureBlockLevels (buffer);
    PublishedMeterLevels::raisePeak (meterLevels.inPeakL, levelDb (levels.peakL));
    PublishedMeterLevels::raisePeak (meterLevels.inPeakR, levelDb (levels.peakR));
    followRmsBallistics (levels, n, inMeanSquareL, inMeanSquareR, meterLevels.inRmsL, meterLevels.inRmsR);
}
