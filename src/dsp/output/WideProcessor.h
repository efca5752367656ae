#pragma once

#include "dsp/output/PartialWiden.h"
#include "dsp/output/SyncConvolver.h"
#include "dsp/GainGlide.h"
#include "dsp/SampleDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

// The WIDE unit's engine: side-adding width (WING-SHARE) from a linear-phase band kernel, MONO FADE of a
// second band in four laws, PARTIAL WIDER and MONO SAFE. All band filtering runs through 2048-tap kernels
// centred on tap 1024, so the unit is linear-phase with a fixed latency (1152 samples through the
// SyncConvolvers, 1024 through JUCE's convolution).
class WideProcessor
{
public:
    static constexpr int syncConvolverLatency = 1152;
    static constexpr int convolutionLatency = 1024;
    static constexpr int maxDelay = 2304;
    static constexpr int kernelLength = 2048;
    static constexpr int kernelCentre = 1024;

    WideProcessor();
    WideProcessor (const WideProcessor&) = delete;
    WideProcessor& operator= (const WideProcessor&) = delete;

    // Sizes buffers, delay lines and convolvers for the spec and designs the band kernels. The caller sets
    // useSyncConvolver and the band edges and slopes first.
    void prepare (const juce::dsp::ProcessSpec& spec);
    // The same, the convolution path chosen with the kernel designer kept out (a host may prepare while
    // the designer runs on the message thread).
    void prepare (const juce::dsp::ProcessSpec& spec, bool syncConvolver);

    // One block in place on channels 0 (left) and 1 (right); 1 <= numSamples <= maxBlockSize.
    void process (juce::AudioBuffer<float>& buffer);

    // The partial widener's pass over left and right (in place).
    void processPartialWiden (float* left, float* right, int numSamples);

    // MONO SAFE in place: scales the side down whenever its energy exceeds the mid energy.
    void applyMonoSafe (float* left, float* right, int numSamples);

    // The idle reset: clears every convolver and partial-analysis state, restarts the fade-in ramp and the
    // loudness compensation, clears the fold states and publishes zero activity.
    void resetProcessingState();

    // The FIR path's latency while the band FIR runs, else 0.
    int firLatency() const noexcept;

    // Redesigns the three band kernels and loads them at once; clears firDirty. For prepare, on the
    // preparing thread.
    void rebuildFIR();

    // Block process: hands the band settings to the kernel designer instead of designing in the block;
    // clears firDirty.
    void postKernelDesign() noexcept;

    // The kernel designer, on the message thread (the processor's event timer) and never on the audio
    // thread: designs the three band kernels for the settings the block process last posted and stages
    // them in the SyncConvolvers, which cross-fade to them at their next partition boundary (the JUCE
    // convolutions load them through their own queue). Returns true when it designed; false when nothing
    // was posted since the last design, or while an earlier staged set waits to be taken over (the posted
    // settings stay pending for the next call).
    bool designPostedKernels();

    // The band kernels are the unit's only band filters: this clears the band-filter flag.
    void rebuildBandFilters();

    // Butterworth order of a slope in dB/octave: lround(slope / 6) clamped to 1..22.
    static int orderForSlope (int slopeDbPerOct) noexcept;

    // Magnitude of a band at f: Butterworth high-pass at lo (active above 20.5 Hz) times Butterworth
    // low-pass at hi (active below 47990 Hz).
    static double bandMagnitude (double f, double lo, double hi, int order) noexcept;
    static bool lowEdgeActive (double lo) noexcept { return lo > 20.5; }
    static bool highEdgeActive (double hi) noexcept { return hi < 47990.0; }

    // --- settings and state -----------------------------------------------------------------------------
    double sampleRate = 0.0;
    uint32_t maxBlockSize = 0;
    uint32_t numChannels = 2;

    // Render-path records of the WIDE stage.
    bool engaged = true;
    float wetMix = 1.0f;
    bool idle = false;
    juce::AudioBuffer<float> dryCopy;

    float amount = 0.0f;
    float monoAmount = 0.0f;
    PartialWiden partialWiden;
    int32_t partialModeRaw = 1;
    int32_t monoFadeMode = 0;

    bool monoSafeEnabled = false;
    float monoSafeSideGain = 1.0f;
    float monoSafeFallCoef = 0.004f;
    float monoSafeRiseCoef = 0.0004f;

    float dynamicFold = 0.0f;
    float dynamicFadeValue = 0.0f;
    float ellipticLowpass = 0.0f;
    float ellipticListenLowpass = 0.0f;
    float dynamicEnvelope[2] {}; // side, mid
    float transientEnvelope[2] {}; // fast, slow

    float wingLoCutHz = 20.0f;
    float wingHiCutHz = 40000.0f;
    int32_t wingSlopeDbPerOct = 12;
    int32_t monoSlopeDbPerOct = 12;
    bool routeReverse = false;
    float fadeInRamp = 1.0f;
    float loudnessCompGain = 1.0f;
    // The amount and mono fade in use, gliding to the settings.
    GainGlide amountGlide, monoGlide;
    juce::AudioBuffer<float> glideValues; // per-sample amount, mono fade gain and amount above 1
    bool firDirty = true;
    uint32_t firRebuildCount = 0; // kernel designs so far (each rebuild designs all three)

    // The band settings posted by the block process for the kernel designer: each value written whole,
    // then the post count raised (release); the designer reads the count (acquire), the values, and the
    // count again, and designs again later when it moved meanwhile.
    struct PostedBand
    {
        std::atomic<float> wingLo { 20.0f }, wingHi { 40000.0f }, monoLo { 20.0f }, monoHi { 40000.0f };
        std::atomic<int32_t> wingSlope { 12 }, monoSlope { 12 };
        std::atomic<uint32_t> posts { 0 };
    };
    PostedBand postedBand;
    uint32_t designedPosts = 0; // the post count the designer last designed for (designer thread)
    bool bandFiltersDirty = true;
    int wideFirMode = 0;
    bool useSyncConvolver = true;
    std::atomic<float> activityLevel { 0.0f };

    // What the stereo image view shows of this stage, published once per block for other threads.
    struct PublishedDisplayValues
    {
        std::atomic<int32_t> partialMode { 1 };
        std::atomic<bool> routeReverse { false };
        std::atomic<float> monoFadeAmount { 0.0f };
        std::atomic<int32_t> monoFadeMode { 0 };
        std::atomic<float> dynamicFadeValue { 0.0f };
        std::atomic<float> monoLoCutHz { 20.0f };
        std::atomic<float> monoHiCutHz { 40000.0f };
        std::atomic<int32_t> monoSlopeDbPerOct { 12 };
    };
    PublishedDisplayValues published;
    void publishDisplayValues() noexcept;
    float monoLoCutHz = 20.0f;
    float monoHiCutHz = 40000.0f;

    // Band listen (copied from the editor's request by the engine push): auditionOn while a band edge is
    // dragged with SOLO armed; auditionBand1 for the WING-SHARE band, auditionBand2 for the MONO FADE band.
    bool auditionOn = false;
    bool auditionBand1 = false;
    bool auditionBand2 = false;
    juce::AudioBuffer<float> listenBuffer;
    // The processed output while a band listen replaces it.
    juce::AudioBuffer<float> auditionBuffer;

    std::unique_ptr<juce::dsp::FFT> designFft;
    std::vector<std::complex<float>> designSpectrum;
    std::vector<std::complex<float>> designImpulse;
    std::vector<double> designWindow;
    std::vector<float> designKernel; // the last designed kernel (kernelLength taps)

    // The three convolutions load their responses through one background queue: each queue is a thread
    // that wakes every 10 ms, whether or not anything is loaded.
    juce::dsp::ConvolutionMessageQueue convolutionQueue;
    juce::dsp::Convolution wingConvolution { juce::dsp::Convolution::Latency { 0 }, convolutionQueue };
    juce::dsp::Convolution monoConvolution { juce::dsp::Convolution::Latency { 0 }, convolutionQueue };
    juce::dsp::Convolution wingMonoConvolution { juce::dsp::Convolution::Latency { 0 }, convolutionQueue };
    SyncConvolver wingSync;
    SyncConvolver monoSync;
    SyncConvolver wingMonoSync;

    juce::AudioBuffer<float> monoBandBuffer;
    juce::AudioBuffer<float> wingMonoBuffer;
    juce::AudioBuffer<float> sideMidBuffer;

    // dryDelay: the render path's dry copy and idle path; firDelay: the engine's own dry path, aligned with
    // the kernels.
    using Delay = SampleDelay<juce::dsp::DelayLineInterpolationTypes::Linear>;
    std::array<Delay, 2> dryDelay { Delay (maxDelay), Delay (maxDelay) };
    std::array<Delay, 2> firDelay { Delay (maxDelay), Delay (maxDelay) };

    // KESTAL_WIDE_CONVDIFF, read once: with the SyncConvolvers on, the wing band also runs through the JUCE
    // convolution and the block process reports the largest difference between the two paths.
    static bool convDiffSwitch();

    // Comparison aid state: the JUCE path's copy of the block, a 128-sample ring that lines its side up
    // with the SyncConvolver's latency, the maxima since the last report and the block counter.
    static constexpr int convDiffReportBlocks = 200;
    static constexpr int convDiffDelay = 128; // the SyncConvolver's latency over the JUCE convolution's
    juce::AudioBuffer<float> convDiffBuffer;
    std::array<float, convDiffDelay> convDiffRing {};
    int convDiffRingPos = 0;
    double convDiffMax = 0.0;
    double convDiffJuceMax = 0.0;
    uint32_t convDiffBlocks = 0;

private:
    void prepareDesignerHeldOff (const juce::dsp::ProcessSpec& spec);

    void convDiffBefore (int numSamples);
    void convDiffAfter (int numSamples);

    template <typename Response>
    void designFIR (Response&& response, juce::dsp::Convolution& convolution, SyncConvolver& convolver, bool staged);

    void designKernels (double wLo, double wHi, int wSlope, double mLo, double mHi, int mSlope, bool staged);

    void warmUpConvolutions();
};
