#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/HalfBandOversampler.h"
#include "dsp/SampleDelay.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// Shapes of a DE-DYN band (stored choice index of de_mode / de2_mode).
enum DynEqMode
{
    DynEqModePeak = 0,
    DynEqModePeak24 = 1,
    DynEqModePeak48 = 2,
    DynEqModePeak96 = 3,
    DynEqModeHiShelf = 4,
    DynEqModeSpAdapt = 5,
    DynEqModePeak12 = 6,
    DynEqModePeak128 = 7,
    DynEqModeLoShelf = 8
};

// Phase of a DE-DYN band (stored choice index of de_phase / de2_phase).
enum DynEqPhase
{
    DynEqPhaseMin = 0,
    DynEqPhaseNat = 1,
    DynEqPhaseLin = 2
};

// One band of the DE-DYN unit: a dynamic EQ / de-esser band. A plain engine: the processor writes
// the parameter record between blocks, calls prepare() from prepareToPlay and process() once per block
// on the audio thread.
class DynEqBand
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    using Filter = juce::dsp::IIR::Filter<float>;
    using Duplicator = juce::dsp::ProcessorDuplicator<Filter, Coefficients>;

    static constexpr int bankSize = 7;
    static constexpr int linTaps = 513;
    static constexpr int linCentre = 256;
    static constexpr int maxDryDelay = 8192;

    DynEqBand();
    DynEqBand (const DynEqBand&) = delete;
    DynEqBand& operator= (const DynEqBand&) = delete;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (juce::AudioBuffer<float>& buffer);
    void reset();
    // While the DE-DYN unit is out of the chain: the dry delay and the linear-phase history keep taking
    // the input and the state is cleared once, so the band comes back without replaying old audio.
    void followInputWhileOff (const juce::AudioBuffer<float>& buffer) noexcept;

    // Designs (run by prepare, by the block process when designPending is set and at a phase/HQ change).
    void designFilters();
    void designAdaptiveBank();
    void designLinearPhaseKernel();

    // The band's core on a block at processRate (normally called by process()).
    void processCore (juce::AudioBuffer<float>& block);

    // One sample through sections 0 .. bandPairs - 1 of cascade A, then cascade B, of one crossover set.
    float filterSample (int slot, int set, float x) noexcept;

    // Recomputes attackCoef / releaseCoef from transient, freqHz and processRate (no-op while
    // processRate is not positive). The parameter push calls it after writing freqHz and transient.
    void updateDetectorCoefficients() noexcept;

    // A phase, HQ or shape change made at the start of a block that reaches the output in the power
    // valley's silence: applied at once, with no fades of its own (the push then finds the same values).
    void applyChangeInSilence (int newPhase, bool newHq, int newMode) noexcept;

    // The band's latency in samples at the base rate, for the current applied phase and HQ state.
    int getLatencySamples() const noexcept;

    static bool isPeakType (int m) noexcept { return m == 0 || m == 1 || m == 2 || m == 3 || m == 6 || m == 7; }
    static bool isShelfType (int m) noexcept { return m == DynEqModeHiShelf || m == DynEqModeLoShelf; }

    // ---- parameter record (written by the parameter push) ----------------------------------------
    float freqHz = 7000.0f;
    // The frequency the filters were last designed for (0: none yet); a moved frequency gets there in
    // pieces of freqPiece samples, each designed for its own point of the way.
    float freqInUse = 0.0f;
    static constexpr int freqPiece = 32;
    float bandwidthOct = 1.0f;
    float thresholdDb = -12.0f;
    float ratio = 4.0f;
    bool stereoLink = true;
    float weight = 0.0f;
    float grFloor = 0.0f;
    float transient = 0.5f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    int mode = DynEqModePeak;           // the shape in force
    int requestedMode = -1;             // shape asked for by the parameter push (-1: none)
    bool enabled = true;
    bool listen = false;
    int phase = DynEqPhaseNat;
    bool hq = false;

    // ---- rates, sizes and pending flags -----------------------------------------------------------
    float baseSampleRate = 44100.0f;
    int maxBlockSize = 0;
    bool hqActive = false;
    float processRate = 44100.0f;
    int activePhase = DynEqPhaseNat;
    bool designPending = true;
    bool phaseChangePending = false;
    bool modeChangePending = false;     // a requested shape moves the band's delay: applied behind a fade
    int changeStage = 0;
    bool resetDone = false;
    float enableFade = 1.0f;

    // ---- detector and display state ---------------------------------------------------------------
    // grDb and the SP ADAPT display values are read by the editor while the audio thread writes them.
    std::atomic<float> grDb { 0.0f };
    float linkedEnv = 0.0f;
    float linkedGain = 1.0f;
    std::array<float, 2> channelEnv { 0.0f, 0.0f };
    std::array<float, 2> channelGain { 1.0f, 1.0f };
    std::array<std::atomic<float>, bankSize> bankFreqHz {};
    std::array<std::atomic<float>, bankSize> bankGainDb {};
    std::atomic<float> bankNorm { 1.0f };
    std::array<float, bankSize> bankEnvLinked {};
    std::array<std::array<float, 2>, bankSize> bankEnv {};
    std::array<std::array<float, 2>, bankSize> bankGainCh {};
    // After SP ADAPT is left its bank (detector and bells) follows the input for this long, so a switch
    // back carries on with the bank where it would be (base-rate samples left; 0 once it has stopped).
    static constexpr float bankRunOnSeconds = 5.0f;
    int bankRunOnLeft = 0;
    bool deltaReady = false;

    // ---- filters ----------------------------------------------------------------------------------
    std::array<Duplicator, 2> detLowpass;
    Duplicator detBandpass;
    // The states the block process keeps for the detector filters above (it runs their coefficients on
    // both channels at once): per section and channel, the two state values of the library filter.
    using SectionState = std::array<std::array<float, 2>, 2>;
    std::array<SectionState, 2> detLowpassState {};
    SectionState detBandpassState {};
    std::array<Duplicator, 8> shelfStages;
    int shelfStageCount = 1;
    std::array<Duplicator, 8> bandHighpass;
    std::array<Duplicator, 8> bandLowpass;
    int bandSectionCount = 0;
    Filter crossover[2][6][2][6];
    int bandPairs = 0;
    bool bandOdd = false;
    std::array<Duplicator, bankSize> bankDetect;
    std::array<Duplicator, bankSize> bankBell;
    Filter shelfFilters[2][8];
    std::array<int, 2> shelfFilterCount { 1, 1 };
    Filter bankBellFilters[bankSize][2];

    // ---- buffers and auxiliary objects ------------------------------------------------------------
    std::unique_ptr<HalfBandOversampler> oversampler;
    std::vector<float> linKernel;
    std::array<std::vector<float>, 2> linHistory;
    std::vector<float> linWork;
    juce::AudioBuffer<float> deltaBuffer;
    SampleDelay<juce::dsp::DelayLineInterpolationTypes::None> dryDelay { maxDryDelay };
    juce::AudioBuffer<float> dryCopy;

private:
    void resetDuplicators() noexcept;
    void resetCrossover() noexcept;
    void clearBandState() noexcept;
    void detectorStep (float p, float& env, float& g) const noexcept;
    // The detector's two low-pass sections from io into low and, with withBandpass, its band-pass from io
    // into band: both channels side by side, sample for sample what the library filters give.
    void runDetectorFilters (const float* const* io, float* const* low, float* const* band, int numChannels, int n,
                             bool withBandpass) noexcept;
    void resetDetectorStates() noexcept;
    // A shape that applies at once: designed now, its filters cleared of what an earlier use of them
    // left, then run over the last input samples the band holds (linHistory) so it enters with its real
    // output. The envelopes, the published reduction and the histories are kept.
    void enterShape (int newMode) noexcept;
    // Takes over the phase, HQ and any pending shape; `input` (n samples of numChannels, or nullptr:
    // the history) is what the new path continues from.
    void applyPhaseChange (const float* const* input, int numChannels, int n) noexcept;
    float levelSkipBelow = 0.0f; // envelope power below which the detector skips its level (set per block)
    void processAdaptive (juce::AudioBuffer<float>& block, int numChannels, int n);
    void processShelf (juce::AudioBuffer<float>& block, int numChannels, int n,
                       const float* blockMin, float displayMin);
    void runCore (juce::AudioBuffer<float>& block, int numChannels, int n);
    void processChunk (juce::AudioBuffer<float>& buffer, int numChannels, int n);
    // Keeps linHistory holding the last input samples while the linear-phase path does not run.
    void followLinHistory (const float* const* input, int numChannels, int n) noexcept;
    bool linearDelayFor (int shape) const noexcept { return activePhase == DynEqPhaseLin && isPeakType (shape); }

    // Working buffers of the core, allocated by prepare (channels x twice the maximum block).
    juce::AudioBuffer<float> coreWork;
    // Brings the listen signal of an oversampled block down to the base rate with the same filters
    // (and latency) as the band's own output.
    std::unique_ptr<HalfBandOversampler> listenOversampler;
    int preparedChannels = 2;
};
