#pragma once

#include "dsp/HalfBandOversampler.h"
#include "dsp/eq/EqBandDesign.h"
#include "dsp/eq/PartialLive.h"
#include "dsp/eq/EqTypes.h"
#include "processor/ParHelper.h"
#include "dsp/SampleDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

// One IIR section whose per-channel filters share a single coefficient object, so a redesign that
// copies new values into `state` reaches every channel at once.
template <typename Sample>
struct EqSharedSection
{
    using Coefficients = juce::dsp::IIR::Coefficients<Sample>;
    using Filter = juce::dsp::IIR::Filter<Sample>;

    typename Coefficients::Ptr state { new Coefficients() };
    std::vector<std::unique_ptr<Filter>> filters;

    void prepare (int numChannels)
    {
        filters.clear();
        for (int c = 0; c < numChannels; ++c)
            filters.push_back (std::make_unique<Filter> (state));
    }

    void reset() noexcept
    {
        for (auto& f : filters)
            f->reset();
    }

    // Runs one channel's samples in place, then sets state values of magnitude 1e-8 or less to 0.
    void process (int channel, Sample* samples, int numSamples) noexcept
    {
        if (channel < 0 || channel >= (int) filters.size() || numSamples <= 0)
            return;
        Sample* channels[] = { samples };
        juce::dsp::AudioBlock<Sample> block (channels, 1, (size_t) numSamples);
        filters[(size_t) channel]->process (juce::dsp::ProcessContextReplacing<Sample> (block));
        filters[(size_t) channel]->snapToZero();
    }
};

// The EQ unit's engine: five parametric bands with twelve shapes, a low cut and a high cut, thirteen
// filter models, an audition band-pass and optional 4x oversampling. The processor owns one as a value
// member, writes its setting fields and calls its setters before every block, and runs its block
// process on the audio thread.
class EqEngine
{
public:
    static constexpr int numBands = 5;
    static constexpr int kernelSize = 2048;           // LINEAR kernel taps
    static constexpr int kernelBins = kernelSize / 2 + 1;
    // Convolution history per channel: a full kernel length, so the kernel centre (tap 1024) lands
    // exactly 1024 samples late, the latency the path reports.
    static constexpr int linearTail = kernelSize;
    static constexpr int fusionTapCount = 511;
    static constexpr int fusionHistoryLength = fusionTapCount - 1;
    static constexpr int fusionGroupDelay = 255;
    static constexpr int maxCascadeSections = 12;
    static constexpr int maxCutSections = 11;
    static constexpr int maxDryDelay = 4096;

    static constexpr int oversamplingChunk = 64;      // base-rate samples per 4x chunk
    static constexpr std::array<int, 3> partialSizes { 4096, 2048, 1024 };

    using FloatSection = EqSharedSection<float>;
    using DoubleSection = EqSharedSection<double>;

    EqEngine();
    ~EqEngine();
    EqEngine (const EqEngine&) = delete;
    EqEngine& operator= (const EqEngine&) = delete;

    //==============================================================================================
    // Preparation and setters. The setters only store values and raise flags: every design, retune
    // and filter reset they call for happens in prepare or at the start of the next block
    // (applySetterChanges), on the thread that runs the filters.

    void prepare (const juce::dsp::ProcessSpec& newSpec);

    void setBand (int band, bool enabled, int shape, float frequency, float gain, float q);
    void setCut (bool isLow, int slope, bool enabled, float frequency);
    void setListenTarget (bool wide, bool onCut, float frequency);

    // Runs the EQ unit on one block in place: parameter adoption, cut filters, the model path, dry
    // alignment, audition, transition fade, model ramp and the power / bypass crossfade.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // While the unit is out of the chain (powered off, its run-on over): keeps the dry delay fed with the
    // input and the states cleared, so the unit comes back without replaying old audio.
    void followInputWhileOff (const juce::AudioBuffer<float>& buffer) noexcept;

    // Applies what the setters asked for: the first design of newly set bands, cut designs (with the
    // state reset of a cut that was just turned on) and the audition retune. Audio thread, block start.
    void applySetterChanges();

    // The EQ latency in samples for the current state.
    int getLatencySamples() const noexcept;

    //==============================================================================================
    // Filter stages.

    // Lo/hi cut filters on channels of the block (every model).
    void processCuts (juce::AudioBuffer<float>& buffer) noexcept;

    // Single-section band stage on a double-precision copy of the block.
    void processBandsDouble (juce::AudioBuffer<double>& buffer) noexcept;

    // 4x section stage (cascaded shapes; analog drive inside it when HQ is active). Returns whether it
    // ran, i.e. whether the oversampler's latency applies.
    bool processSectionStage (juce::AudioBuffer<float>& buffer) noexcept;

    // Band filtering of the minimum-phase models: single-section stage, section stage and the drive.
    // Returns the block latency.
    int processMinimumPhase (juce::AudioBuffer<float>& buffer) noexcept;

    // AN SOFT / AN EDGE saturation (channels 0 and 1; other models leave the buffer untouched).
    void applyAnalogDrive (juce::AudioBuffer<float>& buffer) noexcept;
    void applyAnalogDrive (float* const* channels, int numChannels, int numSamples) noexcept;

    // Keeps the LINEAR path's input history current (minimum-phase models).
    void updateLinearHistory (const juce::AudioBuffer<float>& buffer) noexcept;

    // LINEAR path (kernel rebuild at most every 15 ms, kernel glide, 2048-tap correlation; the 2x2
    // channel matrix while bands are weighted). Returns the block latency (1024).
    int processLinear (juce::AudioBuffer<float>& buffer) noexcept;

    // PARTIAL and FUSION paths (models 5-12); channel 1 on the helper thread when it takes the job.
    // Returns the block latency.
    int processPartial (juce::AudioBuffer<float>& buffer) noexcept;

    // Audition: the source copy at the block start, and the band-pass audition after the model path.
    void captureListenSource (const juce::AudioBuffer<float>& buffer) noexcept;
    void processListen (const juce::AudioBuffer<float>& modelOutput) noexcept;

    // Helper-thread job bodies (user data: the engine).
    static void helperJobPartial (void* engine);
    static void helperJobCrossover (void* engine);

    // Millisecond counter for the kernel rebuild interval (replaceable for tests).
    using MillisecondClock = uint32_t (*)();
    MillisecondClock millisecondClock = &juce::Time::getMillisecondCounter;

    // Level gain of a TL band in the single-section stage (10^(G/20) with G = -gain/2 x max(1, span/10)).
    static double tiltLevelGain (double gainDb, double q) noexcept;

    //==============================================================================================
    // Designs.

    // Redesigns all five bands from the live `bands` and `weights`: main single sections, weighted
    // variants and the cascaded shapes. Does nothing when the rate is not above 0.
    void designBands (double sampleRate);

    // Clears the 48 single-channel weighted-cascade sections of one band (both variants, both cascades).
    void resetBandFilters (int band);

    // Every filter, history and analysis state back to where prepare leaves it, without allocating
    // (settings, designs and buffer sizes are kept).
    void resetState();

    // Builds `newKernel` (and the four channel-cross kernels when bands are weighted) from a snapshot
    // of the current settings; clears `kernelDirty`.
    void rebuildLinearKernel();

    // FUSION crossover of one channel: low gets the 511-tap linear-phase low-pass, high the input
    // delayed by 255 samples minus the low band.
    void fusionCrossover (int channel, const float* input, float* low, float* high, int numSamples,
                          std::vector<float>& scratch) noexcept;

    // 64-bit digest of every setting the response depends on (read from any thread).
    uint64_t responseHash() const noexcept;

    //==============================================================================================
    // Settings and state, in declaration order. Names follow the EQ's own documentation; the five
    // atomics at the end of this block are also written by the processor's parameter listener, which
    // may run on any thread.

    EqCutSettings loCut {};
    EqCutSettings hiCut {};

    HalfBandOversampler oversampler { 2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false };
    bool oversamplerReady = false;
    bool oversamplerPrefill = false; // the 4x stage starts next block: feed it this block's input
    bool hqActive = false;
    bool hqRequested = false;
    bool hqChanged = false;
    int32_t transitionPhase = 0;
    int32_t requestedModel = EqModel::natural;
    bool modelChanged = false;
    bool structureChangePending = false;
    bool structureApplyNow = false;
    int32_t modelRampLength = 0;
    int32_t modelRampPos = 0;
    int32_t modelRampMute = 0;
    bool modelRampArmed = false;

    // Normalised single sections per band: b0, b1, b2, a1, a2.
    using SectionCoeffs = std::array<double, 5>;
    static constexpr SectionCoeffs identitySection { 1.0, 0.0, 0.0, 0.0, 0.0 };
    std::array<SectionCoeffs, numBands> bandCoeffs;
    std::array<SectionCoeffs, numBands> bandCoeffsA; // weighted variant, channel L or M
    std::array<SectionCoeffs, numBands> bandCoeffsB; // weighted variant, channel R or S
    std::array<std::array<double, 16>, numBands> bandState {};

    std::array<float, 2> driveLastInput {};
    std::array<float, 2> driveLastAnti {};

    juce::dsp::FFT kernelFft { 11 };
    std::vector<std::complex<float>> kernelSpectrum;
    std::vector<std::complex<float>> kernelTime;
    std::vector<float> kernelWork;
    std::vector<float> linearKernel;
    std::vector<float> previousKernel; // the kernel of the last block, faded out over a block it moved in
    std::vector<float> newKernel;
    std::array<std::vector<float>, 4> crossKernel;    // ch0<-ch0, ch0<-ch1, ch1<-ch0, ch1<-ch1
    std::array<std::vector<float>, 4> newCrossKernel; // LL, LR, RL, RR
    bool crossKernelLive = false;
    std::vector<float> linearScratch2;
    bool kernelLive = false;
    std::array<std::vector<float>, 2> linearHistory;
    std::vector<float> linearScratch;
    std::array<std::vector<float>, 2> linearOut;
    bool kernelDirty = true;
    uint32_t kernelRebuildMs = 0;

    int32_t model = EqModel::natural;

    // Per-band channel weight -1..1 as requested by the parameters (eq_wgtN / 100).
    std::array<std::atomic<float>, numBands> bandWeight {};
    // The M/S coding in force per band (true = mid/side); written by the engine when it adopts msMask.
    std::array<std::atomic<bool>, numBands> bandMsApplied {};
    std::array<float, numBands> weights {}; // weights in force; glide toward bandWeight
    // Raised when a band's coding or weight changed (the engine redesigns at its next block).
    std::atomic<bool> bandRedesignPending { false };
    // Bit n set: band n works on mid/side instead of left/right. Written with atomic OR / AND.
    std::atomic<uint32_t> bandMsMask { 0 };

    // The engine's own names for the five fields above.
    std::array<std::atomic<float>, numBands>& requestedWeights = bandWeight;
    std::array<std::atomic<bool>, numBands>& bandMidSide = bandMsApplied;
    std::atomic<bool>& weightsChanged = bandRedesignPending;
    std::atomic<uint32_t>& msMask = bandMsMask;

    bool firstBlock = true;
    bool listenEnabled = false;
    bool listenValid = false;
    juce::AudioBuffer<float> listenSource;
    juce::AudioBuffer<float> dryCopy;
    juce::AudioBuffer<float> listenOutput;
    SampleDelay<juce::dsp::DelayLineInterpolationTypes::Linear> dryDelay { maxDryDelay };
    int32_t dryDelaySamples = -1;
    float wetGain = 1.0f;
    bool idleResetDone = false;
    // After the idle path the wet crossfade waits until the paths have refilled (refillRemaining samples
    // of new input, any transition and model ramp over).
    bool refilling = false;
    int32_t refillRemaining = 0;

    std::array<EqBandSettings, numBands> pendingBands {};
    std::array<EqBandSettings, numBands> bands {};
    std::array<bool, numBands> bandLive {};
    int32_t blockLength = 512;

    // Cascaded-shape sections: [0] first cascade, [1] second cascade; one row per band.
    std::array<std::array<std::array<FloatSection, maxCascadeSections>, numBands>, 2> cascadeBank;
    std::array<int32_t, numBands> cascadeCount {};
    std::array<int32_t, numBands> cascadeCount2 {};
    // Single-channel sections of weighted cascades: [variant A/B][cascade][band][section].
    std::array<std::array<std::array<std::array<juce::dsp::IIR::Filter<float>, maxCascadeSections>, numBands>, 2>, 2> cascadeVariant;
    std::array<bool, numBands> variantDesigned {}; // the band's variant sections hold a design
    std::array<bool, numBands> variantPrimed {};

    std::array<std::array<DoubleSection, maxCutSections>, 2> cutSections; // [0] low cut, [1] high cut
    std::array<int32_t, 2> cutSectionCount {};
    std::array<DoubleSection, 2> cutFirstOrder;
    std::array<bool, 2> cutFirstOrderUsed {};
    bool cutsPrepared = false;
    std::array<bool, 2> cutWasEnabled {};

    std::array<juce::dsp::StateVariableTPTFilter<float>, 2> listenFilter;
    int32_t listenSections = 2;
    float listenGain = 1.0f;
    juce::AudioBuffer<float> listenBuffer;
    float listenFrequency = 1000.0f;
    bool listenReady = false;
    float listenTargetFrequency = 1000.0f;
    float lastCutFrequency = 0.0f;
    bool listenWide = false;
    bool listenOnCut = false;
    int32_t listenFocus = -1;

    std::vector<float> fusionTaps;
    std::array<std::vector<float>, 2> fusionHistory;
    std::array<std::vector<float>, 2> fusionDelay;
    std::array<int32_t, 2> fusionDelayPos {};
    std::array<std::vector<float>, 2> fusionAlign;
    std::array<int32_t, 2> fusionAlignPos {};
    juce::AudioBuffer<float> fusionLow;
    juce::AudioBuffer<float> fusionHigh;
    std::array<std::vector<float>, 2> fusionScratch;
    std::array<std::vector<double>, 2> fusionAccumulator; // per-channel double sums of the low band
    std::array<PartialLive, 3> partialLive; // N = 4096, 2048, 1024

    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    bool active = true;
    // Band settings are waiting to be applied.
    std::atomic<bool> bandUpdatePending { false };
    std::atomic<bool>& bandsPending = bandUpdatePending;

    // Arguments of the channel-1 job on the helper thread.
    struct HelperJob
    {
        std::array<PartialLive*, 2> live {};
        std::array<float*, 2> samples {};
        int count = 0;
        const float* crossInput = nullptr;
        float* crossLow = nullptr;
        float* crossHigh = nullptr;
        int crossCount = 0;
    };

    ParHelperClient helperClient { "eq" };
    HelperJob helperJob;
    // The helper settings: prepare (on the host's thread) and the settings dialog (on the message thread)
    // write them while the audio thread and the diagnostics read them.
    std::atomic<int32_t> eqThreadsMode { 0 }; // 0 AUTO, 1 ON, 2 OFF
    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<int32_t> preparedBlockSize { 0 };
    std::atomic<const char*> helperDecision { "-" }; // one of the fixed decision texts
    kestal::ParHelper helper;

    // Setter requests waiting for the next block start (see applySetterChanges).
    std::atomic<bool> bandDesignRequested { false };
    std::array<std::atomic<bool>, 2> cutChangePending {};
    std::atomic<bool> listenRetunePending { false };

    // M/S coding of the last PARTIAL block (a change is applied behind a reset and the model mute).
    bool partialMidSide = false;

    //==============================================================================================
    // Helpers shared with the response snapshot.

    // The FUSION low-pass taps for a sample rate (unit gain at 0 Hz).
    static std::vector<float> designFusionTaps (double sampleRate);

private:
    // Work memory of the kernel build, sized at construction so a rebuild on the audio thread does
    // not allocate.
    struct KernelScratch;
    std::unique_ptr<KernelScratch> kernelScratch;

    void copyCascadeInto (FloatSection& slot, const EqSection<float>& section);
    static void copyCascadeInto (juce::dsp::IIR::Filter<float>& filter, const EqSection<float>& section);
    void applyCut (int index);
    void adoptParameters (int numSamples);
    void runIdlePath (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
    void clearIdleState() noexcept;
    int refillLength() const noexcept;
    void alignDry (int latency, int numChannels, int numSamples) noexcept;
    void armModelRamp (int latency) noexcept;
    void linearConvolve (const float* history, const float* kernel, float* out, int numSamples) noexcept;
    void tuneListenSections (float frequency, bool wide);
    void runCascade (int variant, int cascade, int band, int count, float* samples, int numSamples) noexcept;

    // Work buffers sized in prepare.
    juce::AudioBuffer<double> doubleBuffer;
    std::array<std::vector<float>, 2> variantScratch;
};
