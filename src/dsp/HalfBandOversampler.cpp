/*
 * Raises a block's sample rate by 2x stages in a row and brings it back down, each stage leaving
 * its raised block in its own buffer. Up passes run first to last, or in one fused pass for
 * certain IIR layouts; down passes run last to first and start from whatever the last buffer
 * holds, so the caller edits the block returned by the up pass in place. Filter state carries over
 * between blocks, so blocks have to arrive in order. initProcessing sizes the buffers and must
 * precede processing; until then up returns an empty block and down leaves its output untouched.
 */
#include "dsp/HalfBandOversampler.h"
#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
// Values from -1e-8 to 1e-8 become +0, so a decaying filter state ends at exact zero instead of
// lingering among denormals.
inline void snapToZero (float& x) noexcept
{
    // The test is written as a negation so that NaN, which fails both comparisons, is also
    // replaced by zero. An infinity passes one of them and stays.
    if (! (x < -1.0e-8f || x > 1.0e-8f))
        x = 0.0f;
}

// Convolution of one half-band pass over a block: out[i] = 0 + sum over the taps, in tap order, of
// (e[i - da] + e[i - db]) * c. Written as one pass over the block per tap so that the loop over i
// vectorises; each output still adds its terms in the same order as a per-sample loop would.
struct PairTap
{
    // Both delays count input samples back from the current one, so a user of the tap needs at
    // least the larger of the two as history in front of the block.
    int da = 0, db = 0;
    float c = 0.0f;
};

// The wide vector helpers are always inlined, so no vector value crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
using Vec8 = float __attribute__ ((vector_size (32)));
using Vec8Unaligned = float __attribute__ ((vector_size (32), aligned (4)));

// The aligned (4) vector type lets these helpers work at any float address. That is needed because
// the delays shift the read position by single samples, so the pointers seldom fall on a 32-byte
// boundary.
__attribute__ ((always_inline)) inline Vec8 load8 (const float* p) noexcept { return *reinterpret_cast<const Vec8Unaligned*> (p); }
__attribute__ ((always_inline)) inline void store8 (float* p, Vec8 v) noexcept { *reinterpret_cast<Vec8Unaligned*> (p) = v; }

// Reads e at negative indices down to minus the largest tap delay, so e must point past that much
// history. The restrict qualifiers promise that acc and e do not overlap. The three loops split n
// by width: with n = 77, two runs of 32 cover 64 outputs, one run of 8 reaches 72 and the last 5
// go one by one.
__attribute__ ((always_inline)) inline void convolvePairsBody (float* __restrict acc, const float* __restrict e, int n,
                                                               const PairTap* taps, int numTaps) noexcept
{
    // Runs of 32 outputs stay in registers while the taps go by.
    int i0 = 0;
    for (; i0 + 32 <= n; i0 += 32)
    {
        // Starting from zero and adding the taps in list order is what the 8-wide and
        // single-sample loops do too, so an output's value does not depend on which loop computes
        // it, nor on how the block length splits.
        Vec8 r0 {}, r1 {}, r2 {}, r3 {};
        for (int k = 0; k < numTaps; ++k)
        {
            const auto& t = taps[k];
            const float* a = e + i0 - t.da;
            const float* b = e + i0 - t.db;
            const Vec8 c { t.c, t.c, t.c, t.c, t.c, t.c, t.c, t.c };
            r0 += (load8 (a) + load8 (b)) * c;
            r1 += (load8 (a + 8) + load8 (b + 8)) * c;
            r2 += (load8 (a + 16) + load8 (b + 16)) * c;
            r3 += (load8 (a + 24) + load8 (b + 24)) * c;
        }
        store8 (acc + i0, r0);
        store8 (acc + i0 + 8, r1);
        store8 (acc + i0 + 16, r2);
        store8 (acc + i0 + 24, r3);
    }
    for (; i0 + 8 <= n; i0 += 8)
    {
        Vec8 r {};
        for (int k = 0; k < numTaps; ++k)
        {
            const auto& t = taps[k];
            const Vec8 c { t.c, t.c, t.c, t.c, t.c, t.c, t.c, t.c };
            r += (load8 (e + i0 - t.da) + load8 (e + i0 - t.db)) * c;
        }
        store8 (acc + i0, r);
    }
    // The tail of fewer than 8 outputs runs singly because a full vector store here would write
    // past acc[n - 1].
    for (; i0 < n; ++i0)
    {
        float r = 0.0f;
        for (int k = 0; k < numTaps; ++k)
            r += (e[i0 - taps[k].da] + e[i0 - taps[k].db]) * taps[k].c;
        acc[i0] = r;
    }
}

// The shared body is forced inline, so it is compiled once here for the baseline instruction set
// and once below under the AVX2 target. A change to the arithmetic therefore belongs in the body,
// where both builds pick it up.
void convolvePairsPlain (float* acc, const float* e, int n, const PairTap* taps, int numTaps) noexcept
{
    convolvePairsBody (acc, e, n, taps, numTaps);
}

KESTAL_TARGET_AVX2 void convolvePairsAvx2 (float* acc, const float* e, int n, const PairTap* taps, int numTaps) noexcept
{
    convolvePairsBody (acc, e, n, taps, numTaps);
}

// The check happens per block, not per tap or sample, and its answer is cached after the first
// call, so the choice costs next to nothing in the audio path.
void convolvePairs (float* acc, const float* e, int n, const std::vector<PairTap>& taps) noexcept
{
    if (cpuHasAvx2())
        convolvePairsAvx2 (acc, e, n, taps.data(), (int) taps.size());
    else
        convolvePairsPlain (acc, e, n, taps.data(), (int) taps.size());
}
} // namespace

namespace
{
struct IirStage;

// Every element is +0 (no -0, no denormal left by a flush-free build).
bool allZeroBits (const std::vector<float>& v) noexcept
{
    // OR-ing the raw bit patterns leaves zero just when no element has a bit set. A float
    // comparison would not do: -0 equals 0 there although its sign bit is set, and a denormal can
    // count as zero in some processor modes. An empty vector gives true.
    uint32_t bits = 0;
    for (const float x : v)
    {
        uint32_t b;
        std::memcpy (&b, &x, sizeof (b));
        bits |= b;
    }
    return bits == 0;
}
}

//==================================================================================================
struct HalfBandOversampler::Stage
{
    Stage (size_t numChans, size_t newFactor) : numChannels (numChans), factor (newFactor) {}
    virtual ~Stage() = default;

    // Lets the fused pass recognise an IIR stage without a dynamic_cast; other stages keep the
    // null answer.
    virtual IirStage* asIirStage() noexcept { return nullptr; }

    // maximumBefore counts samples at the stage's lower-rate side, so the buffer gets factor times
    // as many. Existing contents are not kept, and memory already large enough is reused.
    virtual void initProcessing (size_t maximumBefore)
    {
        buffer.setSize ((int) numChannels, (int) (maximumBefore * factor), false, false, true);
    }

    virtual void reset() { buffer.clear(); }
    // The carried filter state (not the block buffer) is all +0; false where a stage cannot tell.
    virtual bool stateIsZero() const noexcept { return false; }

    // The result is a view into the stage's buffer, not a copy: writing to it changes what
    // processSamplesDown will read, and the next pass through the stage overwrites it. numSamples
    // counts at the raised rate.
    juce::dsp::AudioBlock<float> getProcessedSamples (size_t numSamples)
    {
        return juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, numSamples);
    }

    // The up pass reads the given block and fills buffer; the down pass reads buffer and fills the
    // given block, whose length sets how much is processed.
    virtual void processSamplesUp (const juce::dsp::AudioBlock<const float>&) = 0;
    virtual void processSamplesDown (juce::dsp::AudioBlock<float>&) = 0;

    juce::AudioBuffer<float> buffer;
    size_t numChannels, factor;
};

namespace
{
// Stands in when no oversampling is asked for, so the outer class can treat a factor of 1 like any
// other chain. It carries nothing from block to block, which is why its state always counts as
// zero.
struct CopyStage final : HalfBandOversampler::Stage
{
    explicit CopyStage (size_t numChans) : Stage (numChans, 1) {}

    bool stateIsZero() const noexcept override { return true; }

    void processSamplesUp (const juce::dsp::AudioBlock<const float>& in) override
    {
        const auto chans = std::min (in.getNumChannels(), numChannels);
        for (size_t ch = 0; ch < chans; ++ch)
            buffer.copyFrom ((int) ch, 0, in.getChannelPointer (ch), (int) in.getNumSamples());
    }

    void processSamplesDown (juce::dsp::AudioBlock<float>& out) override
    {
        out.copyFrom (getProcessedSamples (out.getNumSamples()));
    }
};

//--------------------------------------------------------------------------------------------------
// Linear-phase half-band FIR, 2x. The designs are JUCE's equiripple half-band designs; every other
// tap but the centre one is zero, so one output of each pair is a symmetric sum over the even taps
// and the other a single scaled (delayed) input.
struct FirStage final : HalfBandOversampler::Stage
{
    // The filter order is one less than the tap count, hence the + 1. setUp has to come before
    // setDown, since the check at the end of setDown goes through both tap lists.
    FirStage (size_t numChans, float twUp, float dbUp, float twDown, float dbDown)
        : Stage (numChans, 2)
    {
        const auto up = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (twUp, dbUp);
        const auto down = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (twDown, dbDown);
        setUp (up->getRawCoefficients(), (int) up->getFilterOrder() + 1);
        setDown (down->getRawCoefficients(), (int) down->getFilterOrder() + 1);
    }

    // In the per-sample form the state holds the newest input at index N-1 and moves by two places
    // per input, so index j holds the input (N-1-j)/2 samples back (or zero when N-1-j is odd).
    static int delayOf (int N, int j) noexcept { return ((N - 1 - j) % 2 == 0) ? (N - 1 - j) / 2 : -1; }

    // With N = 7, half is 3 and k takes 0 and 2. Tap 0 pairs with its mirror 6 at delays 3 and 0,
    // tap 2 with 4 at delays 2 and 1. The centre tap fir[3] serves the odd outputs at delay 1.
    // Sharing one coefficient per pair relies on the design being symmetric.
    void setUp (const float* fir, int N)
    {
        const int half = N / 2;
        upTaps.clear();
        for (int k = 0; k < half; k += 2)
            upTaps.push_back ({ delayOf (N, k), delayOf (N, N - k - 1), fir[k] });
        upOddDelay = delayOf (N, half + 1);
        upOddCoef = fir[half];
        upHistory = (N - 1) / 2;
        // A negative delay marks a position that holds a zero. Requiring the centre tap's delay to
        // exist restricts N to lengths such as 7 or 11; N = 5 gives half = 2 and an odd distance 4
        // - 3 = 1, which fails.
        valid = valid && (N % 2 == 1) && upOddDelay >= 0;
    }

    void setDown (const float* fir, int N)
    {
        const int half = N / 2;
        downTaps.clear();
        for (int k = 0; k < half; k += 2)
            downTaps.push_back ({ delayOf (N, k), delayOf (N, N - k - 1), fir[k] });
        downOddCoef = fir[half];
        // Puts the odd sample at the centre of the symmetric sum. With N = 7 the outer pair reads
        // raised-rate samples 2i and 2i - 6, whose middle is 2i - 3. That is the odd sample two
        // outputs back, and 3 / 2 + 1 = 2.
        downOddDelay = half / 2 + 1;
        downHistory = (N - 1) / 2;
        valid = valid && (N % 2 == 1);
        for (const auto& t : downTaps)
            valid = valid && t.da >= 0 && t.db >= 0;
        for (const auto& t : upTaps)
            valid = valid && t.da >= 0 && t.db >= 0;
        jassert (valid);
    }

    // Each channel's line is its history followed by room for one block, laid end to end with that
    // sum as the stride. The process methods compute the same stride, so a change here has to be
    // made there too. acc is scratch shared by the channels in turn. The assigns may allocate, so
    // this does not belong in the audio path.
    void initProcessing (size_t maximumBefore) override
    {
        Stage::initProcessing (maximumBefore);
        maxBefore = (int) maximumBefore;
        upLine.assign (numChannels * (size_t) (upHistory + maxBefore), 0.0f);
        downLineEven.assign (numChannels * (size_t) (downHistory + maxBefore), 0.0f);
        downLineOdd.assign (numChannels * (size_t) (downOddDelay + maxBefore), 0.0f);
        acc.assign ((size_t) maxBefore, 0.0f);
    }

    // acc is left alone because the convolution overwrites the part it uses before anything reads
    // it.
    void reset() override
    {
        Stage::reset();
        std::fill (upLine.begin(), upLine.end(), 0.0f);
        std::fill (downLineEven.begin(), downLineEven.end(), 0.0f);
        std::fill (downLineOdd.begin(), downLineOdd.end(), 0.0f);
    }

    // This looks at the whole lines, including the block area behind the history where the last
    // block's samples remain. A yes thus covers more than the history the next block will read,
    // and a no can come from samples that the next block would overwrite.
    bool stateIsZero() const noexcept override
    {
        return allZeroBits (upLine) && allZeroBits (downLineEven) && allZeroBits (downLineOdd);
    }

    // Doubling the input makes up for the level lost when zeros are interleaved to raise the rate.
    // Those zeros are not stored: the even outputs come from the tap pairs and the odd ones from
    // the centre tap alone. Sample and channel counts are clipped to what was prepared.
    void processSamplesUp (const juce::dsp::AudioBlock<const float>& in) override
    {
        const int n = std::min ((int) in.getNumSamples(), maxBefore);
        const auto chans = std::min (in.getNumChannels(), numChannels);
        const int H = upHistory;
        for (size_t ch = 0; ch < chans; ++ch)
        {
            float* line = upLine.data() + ch * (size_t) (H + maxBefore);
            float* e = line + H;
            const float* x = in.getChannelPointer (ch);
            for (int i = 0; i < n; ++i)
                e[i] = 2 * x[i];

            // The outermost pair has delay H, so for i = 0 the convolution reaches back exactly to
            // the start of the line.
            convolvePairs (acc.data(), e, n, upTaps);

            float* out = buffer.getWritePointer ((int) ch);
            const float* odd = e - upOddDelay;
            for (int i = 0; i < n; ++i)
            {
                out[2 * i] = acc[(size_t) i];
                out[2 * i + 1] = odd[i] * upOddCoef;
            }
            // Moves the last H samples to the front as history for the next block. With H = 3 and
            // n = 2, elements 2 to 4 go to 0 to 2, so one old sample survives and two new ones
            // join. Source and destination overlap whenever n < H, which is why this is memmove.
            // Blocks of varying length join without a gap.
            std::memmove (line, line + n, sizeof (float) * (size_t) H);
        }
    }

    // Reads this stage's own buffer, as left by the caller or by the next stage's down pass. Even
    // and odd samples get separate lines because they meet different taps, and one output is made
    // from each pair. No extra gain is applied, unlike on the way up.
    void processSamplesDown (juce::dsp::AudioBlock<float>& out) override
    {
        const int n = std::min ((int) out.getNumSamples(), maxBefore);
        const auto chans = std::min (out.getNumChannels(), numChannels);
        const int H = downHistory, D = downOddDelay;
        for (size_t ch = 0; ch < chans; ++ch)
        {
            float* evenLine = downLineEven.data() + ch * (size_t) (H + maxBefore);
            float* oddLine = downLineOdd.data() + ch * (size_t) (D + maxBefore);
            float* e = evenLine + H;
            float* o = oddLine + D;
            const float* src = buffer.getReadPointer ((int) ch);
            for (int i = 0; i < n; ++i)
            {
                e[i] = src[2 * i];
                o[i] = src[2 * i + 1];
            }

            convolvePairs (acc.data(), e, n, downTaps);

            float* y = out.getChannelPointer (ch);
            const float* oddDelayed = o - D;
            const float c = downOddCoef;
            for (int i = 0; i < n; ++i)
                y[i] = acc[(size_t) i] + oddDelayed[i] * c;

            // The two lines keep histories of different length, H for the paired taps and D for
            // the centre tap, so each is shifted by its own amount.
            std::memmove (evenLine, evenLine + n, sizeof (float) * (size_t) H);
            std::memmove (oddLine, oddLine + n, sizeof (float) * (size_t) D);
        }
    }

    std::vector<PairTap> upTaps, downTaps;
    int upOddDelay = 0, upHistory = 0, downOddDelay = 0, downHistory = 0, maxBefore = 0;
    float upOddCoef = 0.0f, downOddCoef = 0.0f;
    bool valid = true;
    std::vector<float> upLine, downLineEven, downLineOdd, acc;
};

//--------------------------------------------------------------------------------------------------
// Polyphase allpass IIR half band, 2x (minimum phase). Channels run in pairs for instruction-level
// parallelism; each channel's arithmetic is the per-sample cascade unchanged.
struct IirStage final : HalfBandOversampler::Stage
{
    // Coefficients are stored as one flat list, the direct path's first and the delayed path's
    // after it. Everything below finds the split from the list size alone, so the direct path must
    // have as many sections as the delayed one or one more.
    IirStage (size_t numChans, float twUp, float dbUp, float twDown, float dbDown)
        : Stage (numChans, 2)
    {
        using FD = juce::dsp::FilterDesign<float>;
        auto structureUp = FD::designIIRLowpassHalfBandPolyphaseAllpassMethod (twUp, dbUp);
        for (int i = 0; i < structureUp.directPath.size(); ++i)
            coefficientsUp.push_back (structureUp.directPath.getObjectPointer (i)->coefficients[0]);
        // Starts at 1 because element 0 of JUCE's delayed path is a plain one-sample delay, not an
        // allpass section. The up pass gets that delay by writing the delayed output to the odd
        // position, the down pass through delayDown.
        for (int i = 1; i < structureUp.delayedPath.size(); ++i)
            coefficientsUp.push_back (structureUp.delayedPath.getObjectPointer (i)->coefficients[0]);

        auto structureDown = FD::designIIRLowpassHalfBandPolyphaseAllpassMethod (twDown, dbDown);
        for (int i = 0; i < structureDown.directPath.size(); ++i)
            coefficientsDown.push_back (structureDown.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structureDown.delayedPath.size(); ++i)
            coefficientsDown.push_back (structureDown.delayedPath.getObjectPointer (i)->coefficients[0]);

        // One state per section, grouped by channel: section k of channel ch sits at ch * sections
        // + k. These are sized here rather than in initProcessing, since they depend on channels
        // and sections but not on block length.
        v1Up.assign (numChannels * coefficientsUp.size(), 0.0f);
        v1Down.assign (numChannels * coefficientsDown.size(), 0.0f);
        delayDown.assign (numChannels, 0.0f);
    }

    IirStage* asIirStage() noexcept override { return this; }

    void reset() override
    {
        Stage::reset();
        std::fill (v1Up.begin(), v1Up.end(), 0.0f);
        std::fill (v1Down.begin(), v1Down.end(), 0.0f);
        std::fill (delayDown.begin(), delayDown.end(), 0.0f);
    }

    bool stateIsZero() const noexcept override
    {
        return allZeroBits (v1Up) && allZeroBits (v1Down) && allZeroBits (delayDown);
    }

    // Runs sections from up to but not including to, each feeding the next; an empty range returns
    // the input unchanged. With alpha = 0.5, a zero state and input 1, the output is 0.5 and the
    // new state 1 - 0.5 * 0.5 = 0.75, which is then the output for a following 0.
    static inline float cascade (const float* coeffs, float* state, int from, int to, float input) noexcept
    {
        for (int k = from; k < to; ++k)
        {
            const float alpha = coeffs[k];
            const float output = alpha * input + state[k];
            state[k] = input - alpha * output;
            input = output;
        }
        return input;
    }

    // A channel pair as one four-lane cascade: lanes (first direct, second direct, first delayed,
    // second delayed). With an odd number of allpass sections the direct path has one more, run
    // on its own after the shared ones. Each lane does exactly the per-channel arithmetic.
    using Lanes = float __attribute__ ((vector_size (16)));
    static constexpr int maxVectorStages = 32;

    // A working copy for one channel pair and one block: load fills it from the stage's vectors,
    // run advances it per sample, and store writes the states back. Without the store the next
    // block would resume from old state.
    struct PairCascade
    {
        Lanes coeff[maxVectorStages / 2 + 1];
        Lanes state[maxVectorStages / 2 + 1];
        int shared = 0;
        bool extraDirect = false;
        float extraCoeff = 0.0f;
        float extraState[2] {};

        void load (const std::vector<float>& c, const float* s0, const float* s1) noexcept
        {
            const int numStages = (int) c.size();
            // Splits the flat list. Seven sections give direct = 4 and shared = 3: lane group k
            // takes sections k and 4 + k, and section 3 becomes the extra direct one. Eight
            // sections give 4 and 4 with no extra.
            const int direct = numStages - numStages / 2;
            shared = numStages / 2;
            for (int k = 0; k < shared; ++k)
            {
                coeff[k] = Lanes { c[(size_t) k], c[(size_t) k], c[(size_t) (direct + k)], c[(size_t) (direct + k)] };
                state[k] = Lanes { s0[k], s1[k], s0[direct + k], s1[direct + k] };
            }
            extraDirect = direct > shared;
            if (extraDirect)
            {
                extraCoeff = c[(size_t) shared];
                extraState[0] = s0[shared];
                extraState[1] = s1[shared];
            }
        }

        // The exact inverse of load's state layout, so it needs the same coefficient list and the
        // same two state pointers. Coefficients do not change and are not written.
        void store (const std::vector<float>& c, float* s0, float* s1) const noexcept
        {
            const int numStages = (int) c.size();
            const int direct = numStages - numStages / 2;
            for (int k = 0; k < shared; ++k)
            {
                s0[k] = state[k][0];
                s1[k] = state[k][1];
                s0[direct + k] = state[k][2];
                s1[direct + k] = state[k][3];
            }
            if (extraDirect)
            {
                s0[shared] = extraState[0];
                s1[shared] = extraState[1];
            }
        }

        // The direct outputs must be taken from the two references: lanes 0 and 1 of the returned
        // vector lack the extra section. Lanes 2 and 3 of the return value are the finished
        // delayed outputs.
        inline Lanes run (Lanes input, float& direct0, float& direct1) noexcept
        {
            for (int k = 0; k < shared; ++k)
            {
                const Lanes output = coeff[k] * input + state[k];
                state[k] = input - coeff[k] * output;
                input = output;
            }
            direct0 = input[0];
            direct1 = input[1];
            if (extraDirect)
            {
                for (int p = 0; p < 2; ++p)
                {
                    float& d = p == 0 ? direct0 : direct1;
                    const float output = extraCoeff * d + extraState[p];
                    extraState[p] = d - extraCoeff * output;
                    d = output;
                }
            }
            return input;
        }
    };

    // The same cascade with its section count fixed at compile time, so that the coefficients and
    // states stay in registers for the whole block. The arithmetic of every lane is unchanged.
    template <int Shared, bool ExtraDirect>
    struct FixedCascade
    {
        // At least one element, since C++ has no zero-length arrays; with Shared = 0 the loops
        // below do not touch it.
        Lanes coeff[Shared > 0 ? Shared : 1];
        Lanes state[Shared > 0 ? Shared : 1];
        float extraCoeff = 0.0f;
        float extraState[2] {};

        explicit FixedCascade (const PairCascade& c) noexcept
        {
            for (int k = 0; k < Shared; ++k)
            {
                coeff[k] = c.coeff[k];
                state[k] = c.state[k];
            }
            extraCoeff = c.extraCoeff;
            extraState[0] = c.extraState[0];
            extraState[1] = c.extraState[1];
        }

        // Hands the states back to the PairCascade, from which store then moves them to the
        // stage's vectors. Both steps are needed for the state to survive the block.
        void storeTo (PairCascade& c) const noexcept
        {
            for (int k = 0; k < Shared; ++k)
                c.state[k] = state[k];
            c.extraState[0] = extraState[0];
            c.extraState[1] = extraState[1];
        }

        __attribute__ ((always_inline)) inline Lanes run (Lanes input, float& direct0, float& direct1) noexcept
        {
#pragma GCC unroll 16
            for (int k = 0; k < Shared; ++k)
            {
                const Lanes output = coeff[k] * input + state[k];
                state[k] = input - coeff[k] * output;
                input = output;
            }
            direct0 = input[0];
            direct1 = input[1];
            if constexpr (ExtraDirect)
            {
                const float output0 = extraCoeff * direct0 + extraState[0];
                extraState[0] = direct0 - extraCoeff * output0;
                direct0 = output0;
                const float output1 = extraCoeff * direct1 + extraState[1];
                extraState[1] = direct1 - extraCoeff * output1;
                direct1 = output1;
            }
            return input;
        }
    };

    // Both paths take the same input sample; input 3 gives output 6 from the direct path and
    // output 7 from the delayed one. No factor of 2 is needed here, because the halving of the
    // allpass pair and the doubling for interpolation cancel.
    template <typename Cascade>
    static void upPairBlock (Cascade& cascadeLanes, const float* x0, const float* x1, float* out0, float* out1, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            float d0, d1;
            const Lanes y = cascadeLanes.run (Lanes { x0[i], x1[i], x0[i], x1[i] }, d0, d1);
            out0[i << 1] = d0;
            out1[i << 1] = d1;
            out0[(i << 1) + 1] = y[2];
            out1[(i << 1) + 1] = y[3];
        }
    }

    // The direct path takes the even samples and the delayed path the odd ones. A delayed output
    // is held for one step, so output 5 averages the results for raised-rate samples 10 and 9. The
    // held value crosses block edges through delay0 and delay1.
    template <typename Cascade>
    static void downPairBlock (Cascade& cascadeLanes, const float* src0, const float* src1, float* out0, float* out1,
                               float& delay0, float& delay1, int n) noexcept
    {
        // Local copies let the held values stay in registers; through the references, the compiler
        // would have to assume that a write to out0 or out1 might change them.
        float dl0 = delay0, dl1 = delay1;
        for (int i = 0; i < n; ++i)
        {
            float d0, d1;
            const Lanes y = cascadeLanes.run (Lanes { src0[i << 1], src1[i << 1], src0[(i << 1) + 1], src1[(i << 1) + 1] }, d0, d1);
            out0[i] = (dl0 + d0) * 0.5f;
            out1[i] = (dl1 + d1) * 0.5f;
            dl0 = y[2];
            dl1 = y[3];
        }
        delay0 = dl0;
        delay1 = dl1;
    }

    template <int Shared, bool ExtraDirect>
    static void upPairFixed (PairCascade& c, const float* x0, const float* x1, float* out0, float* out1, int n) noexcept
    {
        FixedCascade<Shared, ExtraDirect> fixed (c);
        upPairBlock (fixed, x0, x1, out0, out1, n);
        fixed.storeTo (c);
    }

    template <int Shared, bool ExtraDirect>
    static void downPairFixed (PairCascade& c, const float* src0, const float* src1, float* out0, float* out1,
                               float& delay0, float& delay1, int n) noexcept
    {
        FixedCascade<Shared, ExtraDirect> fixed (c);
        downPairBlock (fixed, src0, src1, out0, out1, delay0, delay1, n);
        fixed.storeTo (c);
    }

    // Fixed builds for up to this many shared sections; longer cascades take the general loop.
    static constexpr int maxFixedShared = 8;
    using UpPairFn = void (*) (PairCascade&, const float*, const float*, float*, float*, int) noexcept;
    using DownPairFn = void (*) (PairCascade&, const float*, const float*, float*, float*, float&, float&, int) noexcept;

    // Builds a table with one function per section count, 0 to 8 for the sequence passed in. The
    // index is not checked here, so callers test shared against maxFixedShared first.
    template <std::size_t... K>
    static UpPairFn upPairFor (int shared, bool extra, std::index_sequence<K...>) noexcept
    {
        static constexpr UpPairFn withExtra[] = { &upPairFixed<(int) K, true>... };
        static constexpr UpPairFn withoutExtra[] = { &upPairFixed<(int) K, false>... };
        return extra ? withExtra[shared] : withoutExtra[shared];
    }

    template <std::size_t... K>
    static DownPairFn downPairFor (int shared, bool extra, std::index_sequence<K...>) noexcept
    {
        static constexpr DownPairFn withExtra[] = { &downPairFixed<(int) K, true>... };
        static constexpr DownPairFn withoutExtra[] = { &downPairFixed<(int) K, false>... };
        return extra ? withExtra[shared] : withoutExtra[shared];
    }

    // Handles channels first and first + 1, which must both exist. The section count has to be
    // within maxVectorStages, as PairCascade's arrays are sized from it; processSamplesUp tests
    // both before coming here.
    void upPairVector (const juce::dsp::AudioBlock<const float>& in, size_t first, int n) noexcept
    {
        const size_t S = coefficientsUp.size();
        float* s0 = v1Up.data() + first * S;
        float* s1 = v1Up.data() + (first + 1) * S;
        PairCascade cascadeLanes;
        cascadeLanes.load (coefficientsUp, s0, s1);
        const float* x0 = in.getChannelPointer (first);
        const float* x1 = in.getChannelPointer (first + 1);
        float* out0 = buffer.getWritePointer ((int) first);
        float* out1 = buffer.getWritePointer ((int) first + 1);
        if (cascadeLanes.shared <= maxFixedShared)
            upPairFor (cascadeLanes.shared, cascadeLanes.extraDirect, std::make_index_sequence<maxFixedShared + 1> {}) (
                cascadeLanes, x0, x1, out0, out1, n);
        else
            upPairBlock (cascadeLanes, x0, x1, out0, out1, n);
        cascadeLanes.store (coefficientsUp, s0, s1);
    }

    // The mirror of upPairVector, with one more piece of state: the held delayed outputs go by
    // reference straight into delayDown, so store has nothing to do with them.
    void downPairVector (juce::dsp::AudioBlock<float>& outBlock, size_t first, int n) noexcept
    {
        const size_t S = coefficientsDown.size();
        float* s0 = v1Down.data() + first * S;
        float* s1 = v1Down.data() + (first + 1) * S;
        PairCascade cascadeLanes;
        cascadeLanes.load (coefficientsDown, s0, s1);
        const float* src0 = buffer.getReadPointer ((int) first);
        const float* src1 = buffer.getReadPointer ((int) first + 1);
        float* out0 = outBlock.getChannelPointer (first);
        float* out1 = outBlock.getChannelPointer (first + 1);
        if (cascadeLanes.shared <= maxFixedShared)
            downPairFor (cascadeLanes.shared, cascadeLanes.extraDirect, std::make_index_sequence<maxFixedShared + 1> {}) (
                cascadeLanes, src0, src1, out0, out1, delayDown[first], delayDown[first + 1], n);
        else
            downPairBlock (cascadeLanes, src0, src1, out0, out1, delayDown[first], delayDown[first + 1], n);
        cascadeLanes.store (coefficientsDown, s0, s1);
    }

    // The scalar route, for a last channel without a partner and for cascades too long for the
    // vector form. It works directly on the stage's state vectors, so there is no load or store.
    template <int Pair>
    void upChannels (const juce::dsp::AudioBlock<const float>& in, size_t first, int n) noexcept
    {
        const float* coeffs = coefficientsUp.data();
        const int numStages = (int) coefficientsUp.size();
        const int directStages = numStages - numStages / 2;
        const size_t S = coefficientsUp.size();
        const float* x[Pair];
        float* out[Pair];
        float* st[Pair];
        for (int p = 0; p < Pair; ++p)
        {
            x[p] = in.getChannelPointer (first + (size_t) p);
            out[p] = buffer.getWritePointer ((int) (first + (size_t) p));
            st[p] = v1Up.data() + (first + (size_t) p) * S;
        }
        for (int i = 0; i < n; ++i)
        {
            for (int p = 0; p < Pair; ++p)
            {
                out[p][i << 1] = cascade (coeffs, st[p], 0, directStages, x[p][i]);
                out[p][(i << 1) + 1] = cascade (coeffs, st[p], directStages, numStages, x[p][i]);
            }
        }
    }

    // Five channels run as pairs 0-1 and 2-3, then channel 4 alone. The block length is not
    // clipped here, unlike in the FIR stage, so it must not exceed the prepared maximum or the
    // writes would run past buffer.
    void processSamplesUp (const juce::dsp::AudioBlock<const float>& in) override
    {
        const int n = (int) in.getNumSamples();
        const size_t chans = std::min (in.getNumChannels(), numChannels);
        size_t ch = 0;
        for (; ch + 1 < chans; ch += 2)
        {
            if (coefficientsUp.size() <= (size_t) maxVectorStages)
                upPairVector (in, ch, n);
            else
                upChannels<2> (in, ch, n);
        }
        if (ch < chans)
            upChannels<1> (in, ch, n);
        // Done once per block rather than per sample, which keeps the inner loops free of it. It
        // also turns a -0 into +0, which stateIsZero needs before it can answer yes after silence.
        for (auto& v : v1Up)
            snapToZero (v);
    }

    template <int Pair>
    void downChannels (juce::dsp::AudioBlock<float>& outBlock, size_t first, int n) noexcept
    {
        const float* coeffs = coefficientsDown.data();
        const int numStages = (int) coefficientsDown.size();
        const int directStages = numStages - numStages / 2;
        const size_t S = coefficientsDown.size();
        const float* src[Pair];
        float* out[Pair];
        float* st[Pair];
        float delay[Pair];
        for (int p = 0; p < Pair; ++p)
        {
            src[p] = buffer.getReadPointer ((int) (first + (size_t) p));
            out[p] = outBlock.getChannelPointer (first + (size_t) p);
            st[p] = v1Down.data() + (first + (size_t) p) * S;
            delay[p] = delayDown[first + (size_t) p];
        }
        for (int i = 0; i < n; ++i)
        {
            for (int p = 0; p < Pair; ++p)
            {
                const float directOut = cascade (coeffs, st[p], 0, directStages, src[p][i << 1]);
                const float delayedOut = cascade (coeffs, st[p], directStages, numStages, src[p][(i << 1) + 1]);
                out[p][i] = (delay[p] + directOut) * 0.5f;
                delay[p] = delayedOut;
            }
        }
        // The held outputs lived in a local array during the loop and have to be written back, or
        // the next block's first output would average with an old value.
        for (int p = 0; p < Pair; ++p)
            delayDown[first + (size_t) p] = delay[p];
    }

    void processSamplesDown (juce::dsp::AudioBlock<float>& out) override
    {
        const int n = (int) out.getNumSamples();
        const size_t chans = std::min (out.getNumChannels(), numChannels);
        size_t ch = 0;
        for (; ch + 1 < chans; ch += 2)
        {
            if (coefficientsDown.size() <= (size_t) maxVectorStages)
                downPairVector (out, ch, n);
            else
                downChannels<2> (out, ch, n);
        }
        if (ch < chans)
            downChannels<1> (out, ch, n);
        // delayDown gets no snapping of its own: once the section states are zero, silent input
        // gives zero delayed outputs, and those replace the held values.
        for (auto& v : v1Down)
            snapToZero (v);
    }

    std::vector<float> coefficientsUp, coefficientsDown, v1Up, v1Down, delayDown;
};

//--------------------------------------------------------------------------------------------------
// Upsampling through several allpass IIR stages in one pass over the input: each input sample goes
// through the first stage, and each of its two outputs straight on through the next, down to the
// last stage's outputs. Every stage's sections recur only on their own previous sample, so the
// stages' dependency chains overlap instead of running one whole block after another; each
// stage's arithmetic, per lane and per sample, is that of its own pass. The intermediate stages'
// outputs are not written (only the last stage's block is handed on).

// One stage's allpass sections in the chained pass: the states stay in registers across the block,
// while the coefficients are read from the stage's cascade on every use (the pointer is passed on
// opaquely per sample, so that the register allocator spends its registers on the states, whose
// recurrences set the pace). The direct path's extra section runs in all four lanes, of which the
// first two are the two channels' direct outputs; the other two (whatever they hold) never reach
// an output or a stored state. Each used lane's arithmetic is that of FixedCascade::run.
template <int Shared, bool ExtraDirect>
struct ChainCascade
{
    using Lanes = IirStage::Lanes;
    // A reference, not a copy, so the PairCascade has to outlive this object. In upChainBody that
    // same object later receives the states.
    const IirStage::PairCascade& coefficients;
    Lanes state[Shared > 0 ? Shared : 1];
    Lanes extraState {};

    explicit ChainCascade (const IirStage::PairCascade& c) noexcept : coefficients (c)
    {
        for (int k = 0; k < Shared; ++k)
            state[k] = c.state[k];
        extraState = Lanes { c.extraState[0], c.extraState[1], 0.0f, 0.0f };
    }

    void storeTo (IirStage::PairCascade& c) const noexcept
    {
        for (int k = 0; k < Shared; ++k)
            c.state[k] = state[k];
        if constexpr (ExtraDirect)
        {
            c.extraState[0] = extraState[0];
            c.extraState[1] = extraState[1];
        }
    }

    // Returns the delayed path's outputs in lanes 2 and 3; the direct path's go to direct, in
    // lanes 0 and 1.
    __attribute__ ((always_inline)) inline Lanes run (Lanes input, Lanes& direct) noexcept
    {
        const IirStage::PairCascade* c = &coefficients;
        // Emits no instruction and leaves the pointer's value as it is, but the compiler must
        // assume it changed and so reloads the coefficients through it. Removing it would affect
        // register use, not results.
        asm volatile ("" : "+r"(c));
#pragma GCC unroll 16
        for (int k = 0; k < Shared; ++k)
        {
            const Lanes coeff = c->coeff[k];
            const Lanes output = coeff * input + state[k];
            state[k] = input - coeff * output;
            input = output;
        }
        // The extra section's output goes to direct alone, while the return value keeps the lanes
        // from before it. That leaves the delayed outputs in lanes 2 and 3 as the shared sections
        // made them.
        if constexpr (ExtraDirect)
        {
            const float e = c->extraCoeff;
            const Lanes extraCoeff { e, e, e, e };
            const Lanes output = extraCoeff * input + extraState;
            extraState = input - extraCoeff * output;
            direct = output;
        }
        else
        {
            direct = input;
        }
        return input;
    }
};

template <typename... Cascades>
struct UpChain;

// Takes (first channel, second channel, the same again) per output sample.
template <>
struct UpChain<>
{
    // The end of the chain. One push is one sample at the final rate, so both arrays need the
    // input length times the product of the stages' factors.
    float* out0;
    float* out1;
    int pos = 0;

    __attribute__ ((always_inline)) inline void push (IirStage::Lanes v) noexcept
    {
        out0[pos] = v[0];
        out1[pos] = v[1];
        ++pos;
    }

    void flush() noexcept {}
};

// Each stage hands its two outputs for one input on to the next stage one input later, so that the
// instructions in flight at a time belong to different samples of the different stages.
template <typename First, typename... Rest>
struct UpChain<First, Rest...>
{
    using Lanes = IirStage::Lanes;
    First& first;
    UpChain<Rest...>& rest;
    bool pending = false;
    Lanes pendingDirect {}, pendingDelayed {};

    // Runs this stage on the new sample first, then passes on the results of the previous one. The
    // direct result goes before the delayed one because they are the even and odd samples of the
    // raised rate, and the next stage's recurrences depend on getting them in that order.
    __attribute__ ((always_inline)) inline void push (Lanes v) noexcept
    {
        Lanes direct;
        const Lanes delayed = first.run (v, direct);
        if (pending)
        {
            rest.push (pendingDirect);
            rest.push (pendingDelayed);
        }
        pending = true;
        // Direct outputs sit in lanes 0 and 1 and delayed ones in 2 and 3. Both are spread to
        // (first, second, first, second), the input layout in which a stage's two paths see the
        // same sample.
        pendingDirect = __builtin_shufflevector (direct, direct, 0, 1, 0, 1);
        pendingDelayed = __builtin_shufflevector (delayed, delayed, 2, 3, 2, 3);
    }

    // Must follow the last push of a block, or the outputs still held would be lost. Going from
    // front to back matters, since releasing this stage's pair makes the next one hold a new pair.
    // A single input through two stages thus still yields its 4 outputs, and no delay is carried
    // into the next block.
    __attribute__ ((always_inline)) inline void flush() noexcept
    {
        if (pending)
        {
            rest.push (pendingDirect);
            rest.push (pendingDelayed);
            pending = false;
        }
        rest.flush();
    }
};

// S3 and E3 have no effect when numStages is 2. The links are built from the sink backwards
// because each holds a reference to the one after it.
template <int S1, bool E1, int S2, bool E2, int S3, bool E3, int numStages>
__attribute__ ((always_inline)) inline void upChainBody (IirStage::PairCascade* const* c, const float* x0, const float* x1,
                                                         float* out0, float* out1, int n) noexcept
{
    using A = ChainCascade<S1, E1>;
    using B = ChainCascade<S2, E2>;
    using D = ChainCascade<S3, E3>;
    A a (*c[0]);
    B b (*c[1]);
    UpChain<> sink { out0, out1 };
    if constexpr (numStages == 2)
    {
        UpChain<B> second { b, sink };
        UpChain<A, B> chain { a, second };
        for (int i = 0; i < n; ++i)
            chain.push (IirStage::Lanes { x0[i], x1[i], x0[i], x1[i] });
        chain.flush();
    }
    else
    {
        D d (*c[2]);
        UpChain<D> third { d, sink };
        UpChain<B, D> second { b, third };
        UpChain<A, B, D> chain { a, second };
        for (int i = 0; i < n; ++i)
            chain.push (IirStage::Lanes { x0[i], x1[i], x0[i], x1[i] });
        chain.flush();
        d.storeTo (*c[2]);
    }
    // The states are saved after the flush, because flushing still runs the later stages' sections
    // and advances their states.
    a.storeTo (*c[0]);
    b.storeTo (*c[1]);
}

template <int S1, bool E1, int S2, bool E2, int S3, bool E3, int numStages>
void upChainPlain (IirStage::PairCascade* const* c, const float* x0, const float* x1, float* out0, float* out1, int n) noexcept
{
    upChainBody<S1, E1, S2, E2, S3, E3, numStages> (c, x0, x1, out0, out1, n);
}

template <int S1, bool E1, int S2, bool E2, int S3, bool E3, int numStages>
KESTAL_TARGET_AVX2 void upChainAvx2 (IirStage::PairCascade* const* c, const float* x0, const float* x1, float* out0,
                                     float* out1, int n) noexcept
{
    upChainBody<S1, E1, S2, E2, S3, E3, numStages> (c, x0, x1, out0, out1, n);
}

using UpChainFn = void (*) (IirStage::PairCascade* const*, const float*, const float*, float*, float*, int) noexcept;

template <int S1, bool E1, int S2, bool E2, int S3, bool E3, int numStages>
UpChainFn upChainFor() noexcept
{
    // Taken once per block, and both functions take the same arguments, so the caller holds one
    // pointer whichever build it gets.
    return cpuHasAvx2() ? &upChainAvx2<S1, E1, S2, E2, S3, E3, numStages> : &upChainPlain<S1, E1, S2, E2, S3, E3, numStages>;
}

// The fused pass for the stage layouts of the maximum-quality 4x and 8x designs; any other layout
// (and an odd channel count) takes the stage-by-stage passes. Returns whether it ran.
bool upThroughIirChain (std::vector<std::unique_ptr<HalfBandOversampler::Stage>>& stages, size_t numChannels,
                        const juce::dsp::AudioBlock<const float>& in) noexcept
{
    // Every refusal below comes before any state or buffer is touched, so after a false the caller
    // can run the ordinary passes on the same block.
    const size_t count = stages.size();
    if (count < 2 || count > 3)
        return false;
    // Later stages run over every channel of the stage before, so the input has to fill them all.
    const size_t chans = numChannels;
    // For example, a two-channel setup fed a one-channel block is refused here and goes through
    // the stage-by-stage passes, which clip the first stage to the channels given.
    if (in.getNumChannels() < chans || chans % 2 != 0)
        return false;

    IirStage* iir[3] {};
    int layout[3] {};
    for (size_t k = 0; k < count; ++k)
    {
        iir[k] = stages[k]->asIirStage();
        if (iir[k] == nullptr)
            return false;
        // Allpass sections: twice the shared ones, plus one when the direct path has an extra one.
        layout[k] = (int) iir[k]->coefficientsUp.size();
    }

    UpChainFn fn = nullptr;
    // The template arguments spell out the section counts: 7 is 3 shared plus an extra, 5 is 2
    // plus an extra, 4 is 2 with none. In the two-stage case 0, false merely fills the unused
    // third place. A new layout needs its own line here, with the counts split in the same way.
    if (count == 2 && layout[0] == 7 && layout[1] == 5)
        fn = upChainFor<3, true, 2, true, 0, false, 2>();
    else if (count == 3 && layout[0] == 7 && layout[1] == 5 && layout[2] == 4)
        fn = upChainFor<3, true, 2, true, 2, false, 3>();
    if (fn == nullptr)
        return false;

    const int n = (int) in.getNumSamples();
    auto& last = *iir[count - 1];
    for (size_t ch = 0; ch < chans; ch += 2)
    {
        IirStage::PairCascade cascades[3];
        IirStage::PairCascade* pointers[3] { &cascades[0], &cascades[1], &cascades[2] };
        // States come from the same vectors that the stage-by-stage passes use and go back there
        // afterwards, so consecutive blocks may take different routes without a break in the
        // filters.
        for (size_t k = 0; k < count; ++k)
        {
            const size_t S = iir[k]->coefficientsUp.size();
            cascades[k].load (iir[k]->coefficientsUp, iir[k]->v1Up.data() + ch * S, iir[k]->v1Up.data() + (ch + 1) * S);
        }
        fn (pointers, in.getChannelPointer (ch), in.getChannelPointer (ch + 1), last.buffer.getWritePointer ((int) ch),
            last.buffer.getWritePointer ((int) ch + 1), n);
        for (size_t k = 0; k < count; ++k)
        {
            const size_t S = iir[k]->coefficientsUp.size();
            cascades[k].store (iir[k]->coefficientsUp, iir[k]->v1Up.data() + ch * S, iir[k]->v1Up.data() + (ch + 1) * S);
        }
    }
    // The same end-of-block snapping as in IirStage::processSamplesUp. Leaving it out would let
    // this route's states drift away from those of the ordinary passes.
    for (size_t k = 0; k < count; ++k)
        for (auto& v : iir[k]->v1Up)
            snapToZero (v);
    return true;
}
} // namespace

//==================================================================================================
HalfBandOversampler::HalfBandOversampler (size_t newNumChannels, size_t factorExp, FilterType type,
                                          bool isMaximumQuality, bool useIntegerLatency)
    : numChannels (std::max<size_t> (newNumChannels, 1)), shouldUseIntegerLatency (useIntegerLatency)
{
    // At most four doublings are built, so a larger exponent is treated as 4, a factor of 16.
    const size_t exp = std::min<size_t> (factorExp, 4);
    if (exp == 0)
    {
        stages.push_back (std::make_unique<CopyStage> (numChannels));
    }
    else
    {
        for (size_t n = 0; n < exp; ++n)
        {
            // The first stage works closest to the audio band and gets half the transition width;
            // later ones may be wider and attenuate less. At maximum quality the up filters are
            // 0.05 at -90 dB, then 0.10 at -80 dB, then 0.10 at -70 dB.
            const float twUp = (isMaximumQuality ? 0.10f : 0.12f) * (n == 0 ? 0.5f : 1.0f);
            const float twDown = (isMaximumQuality ? 0.12f : 0.15f) * (n == 0 ? 0.5f : 1.0f);
            const float dbStartUp = isMaximumQuality ? -90.0f : -70.0f;
            const float dbStartDown = isMaximumQuality ? -75.0f : -60.0f;
            const float dbFactor = isMaximumQuality ? 10.0f : 8.0f;
            const float dbUp = dbStartUp + dbFactor * (float) n;
            const float dbDown = dbStartDown + dbFactor * (float) n;
            if (type == FilterType::filterHalfBandPolyphaseIIR)
                stages.push_back (std::make_unique<IirStage> (numChannels, twUp, dbUp, twDown, dbDown));
            else
                stages.push_back (std::make_unique<FirStage> (numChannels, twUp, dbUp, twDown, dbDown));
            factorOversampling *= 2;
        }
    }

    // The latency is taken from the library's own oversampler of the same design, so that both
    // report exactly the same figure.
    juce::dsp::Oversampling<float> reference (1, exp, type, isMaximumQuality, false);
    // The reference is built with the same capped exponent and without integer latency, so this is
    // the bare filter delay, which may have a fraction. The reference is then discarded and
    // processes no audio.
    uncompensatedLatency = reference.getLatencyInSamples();
}

// Defined here because destroying the stages needs the complete Stage type, which this point in
// the code has.
HalfBandOversampler::~HalfBandOversampler() = default;

// Each stage is sized for the output of the one before. With a maximum of 64 and three 2x stages,
// the inputs are 64, 128 and 256 and the buffers hold 128, 256 and 512 samples per channel.
void HalfBandOversampler::initProcessing (size_t maximumBefore)
{
    auto current = maximumBefore;
    for (auto& stage : stages)
    {
        stage->initProcessing (current);
        current *= stage->factor;
    }

    const juce::dsp::ProcessSpec spec { 0.0, (juce::uint32) maximumBefore, (juce::uint32) numChannels };
    delay.prepare (spec);

    // Finds the delay that brings the total to a whole number of samples. A latency of 3.3 gives
    // 0.7, total 4. A latency of 3.6 gives 0.4, which is below 0.618 and becomes 1.4, total 5. A
    // whole latency gives 1, which is turned into 0 so that no delay is applied.
    fractionalDelay = 1.0f - (uncompensatedLatency - std::floor (uncompensatedLatency));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    delay.setDelay (fractionalDelay);

    // Set before the reset, which skips the stages while this is false.
    isReady = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    if (isReady)
        for (auto& stage : stages)
            stage->reset();
    delay.reset();
}

bool HalfBandOversampler::stateIsZero() const noexcept
{
    // The fractional delay line's state is not looked into: with it in use the answer is no.
    if (! isReady || (shouldUseIntegerLatency && fractionalDelay > 0.0f))
        return false;
    // One stage that is not at zero, or that cannot tell, settles the answer for the whole chain.
    for (const auto& stage : stages)
        if (! stage->stateIsZero())
            return false;
    return true;
}

// Counted in samples at the original rate. The added part is the delay that processSamplesDown
// applies under the same setting, so the two have to stay in step.
float HalfBandOversampler::getLatencyInSamples() const noexcept
{
    return shouldUseIntegerLatency ? uncompensatedLatency + fractionalDelay : uncompensatedLatency;
}

// The returned block is a view of the last stage's buffer and holds good until the next pass.
// Input must not be longer than the maximum given to initProcessing.
juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    if (! isReady)
        return {};

    if (upThroughIirChain (stages, numChannels, inputBlock))
        return stages.back()->getProcessedSamples (inputBlock.getNumSamples() * factorOversampling);

    auto* first = stages.front().get();
    first->processSamplesUp (inputBlock);
    auto block = first->getProcessedSamples (inputBlock.getNumSamples() * first->factor);
    // Each stage reads the view of the buffer before it, and the block length grows by the stage's
    // factor on the way.
    for (size_t i = 1; i < stages.size(); ++i)
    {
        stages[i]->processSamplesUp (block);
        block = stages[i]->getProcessedSamples (block.getNumSamples() * stages[i]->factor);
    }
    return block;
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    if (! isReady)
        return;

    // Works out the length that the last stage has to write. For 64 output samples and three 2x
    // stages, current starts at 64 * 2 * 2 = 256.
    auto current = outputBlock.getNumSamples();
    for (size_t n = 0; n + 1 < stages.size(); ++n)
        current *= stages[n]->factor;

    // Each stage writes into the buffer of the one before, replacing what the up pass left there.
    // In the three-stage example 256 samples go to the middle buffer, then 128 to the first, and
    // the front stage finally writes 64 to the caller's block.
    for (size_t n = stages.size() - 1; n > 0; --n)
    {
        auto& stage = *stages[n];
        auto block = stages[n - 1]->getProcessedSamples (current);
        stage.processSamplesDown (block);
        current /= stage.factor;
    }

    stages.front()->processSamplesDown (outputBlock);

    // Runs in place at the original rate, after the last filter, and is skipped when the latency
    // is already whole, since fractionalDelay is then 0.
    if (shouldUseIntegerLatency && fractionalDelay > 0.0f)
    {
        auto context = juce::dsp::ProcessContextReplacing<float> (outputBlock);
        delay.process (context);
    }
}
