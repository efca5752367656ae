/*
 * Cuts a mono stream into overlapping frames and turns each one into a list of sinusoids with
 * identities that persist between frames. A full frame is windowed and transformed, its spectral
 * peaks are sorted by strength, thinned, measured again from the time signal, freed of mutual
 * leakage and matched to the previous frame's tracks. The stages hand their result on through the
 * same peak vector, swapped with a scratch vector of equal capacity, so their order is fixed.
 * Buffers get their sizes in prepare, which has to run before process; the later stages rely on
 * those capacities instead of growing anything.
 */
#include "dsp/eq/PartialAnalyzer.h"

#include "dsp/CpuFeatures.h"
#include "dsp/VectorTrig.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float twoPiF = 6.2831855f;

// KESTAL_PA_OLD: masking compares every accepted peak instead of the 64-bin grid.
bool useOldMasking() noexcept
{
    // Read once, on the first call, and kept for the life of the process: changing the variable
    // afterwards has no effect.
    static const bool set = std::getenv ("KESTAL_PA_OLD") != nullptr;
    return set;
}

// KESTAL_PA_FULLKERN: the leakage matrices are always filled entry by entry.
bool useFullKernelFill() noexcept
{
    static const bool set = std::getenv ("KESTAL_PA_FULLKERN") != nullptr;
    return set;
}

// sin (pi y) / (pi y), with the limit value 1 where the quotient would be 0 / 0. It uses the same
// sine as the leakage kernel, so the symmetry check in verifySymmetricKernel tests the function
// that the kernel depends on.
inline double sincPi (double y) noexcept
{
    if (std::abs (y) < 1e-9)
        return 1.0;
    return vtrig::sin (pi * y) / (pi * y);
}

// S(x), S(x - 1) and S(x + 1) from one sine: sin (pi (x +- 1)) = -sin (pi x).
inline void sincTriple (double x, double& s0, double& sm, double& sp) noexcept
{
    const double s = vtrig::sin (pi * x);
    // Each of the three quotients has its own zero denominator, at x = 0, 1 and -1, so each needs
    // its own guard. Without them an integer distance such as x = 1 would divide by zero.
    s0 = std::abs (x) < 1e-9 ? 1.0 : s / (pi * x);
    sm = std::abs (x - 1.0) < 1e-9 ? 1.0 : -s / (pi * (x - 1.0));
    sp = std::abs (x + 1.0) < 1e-9 ? 1.0 : -s / (pi * (x + 1.0));
}

// Masking threshold factor of a peak at d bins (of the 2N transform) from a stronger one.
inline float maskAt (float d) noexcept
{
    // Full masking inside 6 bins, then a step down to -31.5 dB and 18 dB less per octave. At 6
    // bins the factor is about 0.0266, at 12 bins (-49.5 dB) about 0.00335.
    if (d < 6.0f)
        return 1.0f;
    return std::pow (10.0f, (-18.0f * std::log2 (d / 6.0f) - 31.5f) / 20.0f);
}

// Runs `lanes` rotation recurrences side by side over the windowed frame: sum += x[t] * rotor, then the rotor
// turns by its step. Each lane computes exactly what it would alone (no fused multiply-add, no reordering).
constexpr int reestimateLanes = 16;

// State of the parallel recurrences, one array per quantity so that four neighbouring lanes load
// as one vector. The caller fills rotor and step; the sums are output.
struct RotorLanes
{
    double rotorRe[reestimateLanes], rotorIm[reestimateLanes];
    double stepRe[reestimateLanes], stepIm[reestimateLanes];
    double sumRe[reestimateLanes], sumIm[reestimateLanes];
};

typedef double DoubleQuad __attribute__ ((vector_size (32)));

// Forced inline so that the body is built again inside each wrapper below, under that wrapper's
// instruction set. The state is copied to locals for the loop, and just the sums are written back,
// so the rotors in r keep their starting values.
__attribute__ ((always_inline)) inline void runRotorLanes (RotorLanes& r, const float* wf, int n) noexcept
{
    constexpr int quads = reestimateLanes / 4;
    DoubleQuad rotorRe[quads], rotorIm[quads], stepRe[quads], stepIm[quads], sumRe[quads], sumIm[quads];
    for (int q = 0; q < quads; ++q)
    {
        std::memcpy (&rotorRe[q], r.rotorRe + 4 * q, sizeof (DoubleQuad));
        std::memcpy (&rotorIm[q], r.rotorIm + 4 * q, sizeof (DoubleQuad));
        std::memcpy (&stepRe[q], r.stepRe + 4 * q, sizeof (DoubleQuad));
        std::memcpy (&stepIm[q], r.stepIm + 4 * q, sizeof (DoubleQuad));
        // The sums start from zero here because the caller passes them uninitialised.
        sumRe[q] = DoubleQuad {};
        sumIm[q] = DoubleQuad {};
    }

    for (int t = 0; t < n; ++t)
    {
        const double xs = (double) wf[t];
        const DoubleQuad x = { xs, xs, xs, xs };
        for (int q = 0; q < quads; ++q)
        {
            // The sample is added before the rotor turns, so the rotor handed in must be the one
            // for sample 0.
            sumRe[q] += x * rotorRe[q];
            sumIm[q] += x * rotorIm[q];
            // Both new parts come from the old rotor. Storing the real part before computing the
            // imaginary part would corrupt the rotation.
            const DoubleQuad re = rotorRe[q] * stepRe[q] - rotorIm[q] * stepIm[q];
            const DoubleQuad im = rotorRe[q] * stepIm[q] + rotorIm[q] * stepRe[q];
            rotorRe[q] = re;
            rotorIm[q] = im;
        }
    }

    for (int q = 0; q < quads; ++q)
    {
        std::memcpy (r.sumRe + 4 * q, &sumRe[q], sizeof (DoubleQuad));
        std::memcpy (r.sumIm + 4 * q, &sumIm[q], sizeof (DoubleQuad));
    }
}

void runRotorLanesPlain (RotorLanes& r, const float* wf, int n) noexcept { runRotorLanes (r, wf, n); }

#if KESTAL_AVX2_DISPATCH
KESTAL_TARGET_AVX2 void runRotorLanesAvx2 (RotorLanes& r, const float* wf, int n) noexcept { runRotorLanes (r, wf, n); }
#endif

// Whether a peak of amplitude `candidate` at d bins from one of amplitude `accepted` falls under its mask. The
// masking factor falls by 18 dB per octave beyond 6 bins; a bound of it per octave settles most pairs without
// the power (the bound carries a margin far above the rounding of the exact factor, so the answer is the same).
inline bool maskedBy (float d, float accepted, float candidate) noexcept
{
    if (d >= 6.0f)
    {
        // Upper bounds of maskAt on [6 * 2^e, 6 * 2^(e + 1)), 1 % above the exact values.
        static constexpr float bound[] = { 2.6873e-2f, 3.3832e-3f, 4.2592e-4f, 5.3621e-5f, 6.7505e-6f, 8.4984e-7f,
                                           1.0699e-7f, 1.3469e-8f };
        // Example: d = 12 gives ratio 2 and e = 1. With an accepted amplitude of 1, a candidate of
        // 0.01 exceeds 2 * 0.0033832 and is kept without calling pow; one of 0.005 falls through
        // to the exact test.
        const float ratio = d / 6.0f;
        // The exponent field of a positive normal float, less its bias of 127, is floor (log2
        // (ratio)): a ratio of 3 gives 1. Distances past the table have e of 8 or more and take
        // the exact path.
        const auto e = (int) ((std::bit_cast<uint32_t> (ratio) >> 23) & 0xffu) - 127;
        if (e >= 0 && e < 8 && candidate >= 2.0f * bound[e] * accepted)
            return false;
    }
    // The factor of 2 lets a neighbour mask up to twice its nominal threshold. Within 6 bins
    // maskAt is 1, so a candidate no stronger than the accepted peak is masked there as long as
    // the accepted amplitude is above zero.
    return 2.0f * maskAt (d) * accepted > candidate;
}

// The magnitude's bits of a double: for non-NaN values they order as the magnitudes do, so a comparison of
// them is the comparison of |v| without a floating-point compare (which keeps loops from vectorising).
inline uint64_t magnitudeBits (double v) noexcept { return std::bit_cast<uint64_t> (v) & 0x7fffffffffffffffull; }

// |v| < 1e-9, false for NaN as the floating-point compare.
inline bool nearZero (double v) noexcept { return magnitudeBits (v) < std::bit_cast<uint64_t> (1e-9); }

// c ? a : b by bit masks.
inline double pick (bool c, double a, double b) noexcept
{
    // Subtracting 1 from unsigned zero wraps to all ones and subtracting 0 leaves all zeros, so
    // the mask keeps exactly one operand, bit for bit.
    const uint64_t m = 0 - (uint64_t) c;
    return std::bit_cast<double> ((std::bit_cast<uint64_t> (a) & m) | (std::bit_cast<uint64_t> (b) & ~m));
}

// One row of the leakage kernels, branch-free so that it vectorises: for each j, the kernel at xSame[j] (and
// the same sum in the order an entry-by-entry fill gives at -xSame[j]) and at xImage[j]. Same arithmetic as
// sincTriple and windowKernel; the quotients are computed whether or not they are picked.
__attribute__ ((always_inline)) inline void kernelRowValues (const double* __restrict xSame, const double* __restrict xImage,
                                                             double* __restrict same, double* __restrict mirrored,
                                                             double* __restrict image, int count) noexcept
{
    constexpr uint64_t limitBits = std::bit_cast<uint64_t> (400.0), infinityBits = 0x7ff0000000000000ull;
    for (int j = 0; j < count; ++j)
    {
        const double x = xSame[j];
        const double s = vtrig::sin (pi * x);
        const double s0 = pick (nearZero (x), 1.0, s / (pi * x));
        const double sm = pick (nearZero (x - 1.0), 1.0, -s / (pi * (x - 1.0)));
        const double sp = pick (nearZero (x + 1.0), 1.0, -s / (pi * (x + 1.0)));
        const bool inside = magnitudeBits (x) <= limitBits; // |x| <= 400, false for NaN
        same[j] = pick (inside, 2.0 * (0.5 * s0 + 0.25 * sm + 0.25 * sp), 0.0);
        // At -x the terms for x - 1 and x + 1 change places, so a direct evaluation there would
        // add the sp term first and the sm term last. The parentheses reproduce that order;
        // regrouping them could change the last bit.
        mirrored[j] = pick (inside, 2.0 * (0.25 * sm + (0.5 * s0 + 0.25 * sp)), 0.0);

        const double y = xImage[j];
        const double t = vtrig::sin (pi * y);
        const double t0 = pick (nearZero (y), 1.0, t / (pi * y));
        const double tm = pick (nearZero (y - 1.0), 1.0, -t / (pi * (y - 1.0)));
        const double tp = pick (nearZero (y + 1.0), 1.0, -t / (pi * (y + 1.0)));
        const uint64_t ym = magnitudeBits (y);
        const bool beyond = ym > limitBits && ym <= infinityBits; // |y| > 400, false for NaN
        image[j] = pick (beyond, 0.0, 2.0 * (0.5 * t0 + 0.25 * tm + 0.25 * tp));
    }
}

void kernelRowValuesPlain (const double* xSame, const double* xImage, double* same, double* mirrored, double* image,
                           int count) noexcept
{
    kernelRowValues (xSame, xImage, same, mirrored, image, count);
}

#if KESTAL_AVX2_DISPATCH
KESTAL_TARGET_AVX2 void kernelRowValuesAvx2 (const double* xSame, const double* xImage, double* same, double* mirrored,
                                             double* image, int count) noexcept
{
    kernelRowValues (xSame, xImage, same, mirrored, image, count);
}
#endif

// Octave index counted upwards from 20 Hz: 440 Hz gives log2 (22) = 4.46, hence 4. Lower
// frequencies count as 20 Hz, and the clamp keeps the result a legal index into the 16 counters of
// applyOctaveQuota.
inline int octaveOf (float f) noexcept
{
    const auto o = (int) std::floor (std::log2 (std::max (f, 20.0f) / 20.0f));
    return std::clamp (o, 0, 15);
}
} // namespace

// Transform of a Hann window scaled to 1 at its centre: half of a sinc plus a quarter of each
// neighbour one bin away, doubled. x = 0 gives 1, x = 1 gives 0.5 and x = 2 gives practically 0.
// Distances over 400 bins are treated as having no leakage.
double PartialAnalyzer::windowKernel (double x) noexcept
{
    if (std::abs (x) > 400.0)
        return 0.0;
    double s0, sm, sp;
    sincTriple (x, s0, sm, sp);
    return 2.0 * (0.5 * s0 + 0.25 * sm + 0.25 * sp);
}

// Samples the sinc at 4096 pseudo-random distances and their neighbours, and compares the bits at
// y and -y. The answer decides whether correctLeakage may compute half of a matrix and mirror it;
// a single mismatch selects the entry-by-entry fill.
bool PartialAnalyzer::verifySymmetricKernel() noexcept
{
    // The seed must not be zero, since the shift and xor steps below would then stay at zero. It
    // is fixed, so each run checks the same distances.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int n = 0; n < 4096; ++n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The upper 53 bits become a fraction in [0, 1), which is stretched to [-400, 400), the
        // range in which windowKernel is not cut to zero.
        const double o = (double) (state >> 11) * 0x1.0p-53 * 800.0 - 400.0;
        for (const double y : { o, o - 1.0, o + 1.0 })
        {
            const double plus = sincPi (y);
            const double minus = sincPi (-y);
            // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal.
            if (std::memcmp (&plus, &minus, sizeof (double)) != 0)
                return false;
        }
    }
    return true;
}

// Allocates everything the frame steps use and restarts the stream, so it must not overlap with
// process. A frame size of 2048, for example, gives a hop of 512, a transform of 4096 points and
// order 12.
void PartialAnalyzer::prepare (int newFrameSize, int newMaxPartials, double newSampleRate)
{
    // The environment switches are looked up here, on the preparing thread, not by the first frame.
    (void) useOldMasking();
    (void) useFullKernelFill();
    // A hop of at least one sample keeps the framing loop finite.
    frameSize = std::max (newFrameSize, 4);
    maxPartials = std::max (newMaxPartials, 1);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    hopSize = frameSize / 4;
    fftSize = 2 * frameSize;
    fftOrder = (int) std::lround (std::log2 ((double) fftSize));

    fft = std::make_unique<RealFft> (fftOrder);

    window.assign ((size_t) frameSize, 0.0f);
    windowSum = 0.0f;
    for (int i = 0; i < frameSize; ++i)
    {
        // Dividing by frameSize and not by frameSize - 1 gives the periodic Hann window, the form
        // whose spectrum has the three terms used in windowKernel.
        window[(size_t) i] = 0.5f - 0.5f * std::cos (twoPiF * (float) i / (float) frameSize);
        windowSum += window[(size_t) i];
    }

    symmetricKernelVerified = verifySymmetricKernel();

    inputFifo.assign ((size_t) (hopSize + frameSize), 0.0f);
    // Sized for the larger of fftSize and 2^fftOrder, because the order is rounded, with two
    // floats for each transform point.
    fftBuffer.assign ((size_t) (2 * std::max (fftSize, 1 << fftOrder)), 0.0f);
    windowedFrame.assign ((size_t) frameSize, 0.0f);
    magnitude.assign ((size_t) (fftSize / 2 + 1), 0.0f);

    // No frame can hold more peaks than there are local maxima in half the transform.
    const auto peakCapacity = (size_t) std::max (256, fftSize / 4 + 4);
    // At most maxPartials peaks end up as matched or new tracks. Tracks surviving a miss were
    // matched or new one frame earlier, which adds at most maxPartials more.
    const auto trackCapacity = (size_t) (2 * maxPartials + 8);
    peaks.clear();
    peaks.reserve (peakCapacity);
    peakScratch.clear();
    peakScratch.reserve (peakCapacity);
    peakFlags.assign (peakCapacity, 0);
    trackFlags.assign (trackCapacity, 0);
    tracks.clear();
    tracks.reserve (trackCapacity);
    nextTracks.clear();
    nextTracks.reserve (trackCapacity);
    currentFrame.partials.clear();
    currentFrame.partials.reserve (trackCapacity);
    candidates.clear();
    // Room for each track paired with each peak that the quota lets through.
    candidates.reserve (trackCapacity * (size_t) maxPartials);

    // One masking cell spans 64 bins, so half the transform takes fftSize / 128 cells, with two
    // spare. For 4096 points that is 34 cells, the last one having index 33.
    const auto numCells = (size_t) (fftSize / 128 + 2);
    cellHead.assign (numCells, -1);
    cellNext.assign (peakCapacity, -1);

    const auto p = (size_t) maxPartials;
    kernelSame.assign (p * p, 0.0);
    kernelImage.assign (p * p, 0.0);
    kernelRow.assign (5 * p, 0.0);
    measured.assign (p, {});
    corrected.assign (p, {});

    std::fill (inputFifo.begin(), inputFifo.end(), 0.0f);
    fifoFill = 0;
    samplesPushed = 0;
    nextTrackId = 0;
    currentFrame.time = 0;
}

// Fills the frame buffer and runs a step whenever it is full, so one call may trigger no step, one
// or several. With a frame of 2048 the first step comes after 2048 samples and the next ones at
// intervals of 512.
void PartialAnalyzer::process (const float* samples, int numSamples)
{
    if (numSamples <= 0 || samples == nullptr || frameSize <= 0)
        return;

    int position = 0;
    while (position < numSamples)
    {
        const int take = std::min (frameSize - fifoFill, numSamples - position);
        std::memcpy (inputFifo.data() + fifoFill, samples + position, sizeof (float) * (size_t) take);
        fifoFill += take;
        samplesPushed += take;
        position += take;

        if (fifoFill >= frameSize)
        {
            // samplesPushed counts exactly up to the end of the frame at this point, so going back
            // half a frame yields its centre. For a frame of 2048 the first time is 1024 and the
            // second 1536.
            runStep (samplesPushed - frameSize + frameSize / 2);
            // Keeps the newest three quarters as the start of the next frame. Source and
            // destination overlap, hence memmove.
            std::memmove (inputFifo.data(), inputFifo.data() + hopSize, sizeof (float) * (size_t) (frameSize - hopSize));
            fifoFill = frameSize - hopSize;
        }
    }
}

// Produces one frame, either measured or extrapolated, and hands it out. The callback receives a
// reference to currentFrame, which the next step overwrites, so a receiver that needs the data
// later has to copy it.
void PartialAnalyzer::runStep (int64_t frameTime)
{
    if (holdAnalysis)
        holdStep();
    else
        analysisStep();

    currentFrame.time = frameTime;
    currentFrame.partials = tracks; // capacity reserved in prepare: no allocation

    if (frameCallback)
        frameCallback (currentFrame);
}

void PartialAnalyzer::holdStep()
{
    for (auto& t : tracks)
        t.phase = std::fmod (t.phase + twoPiF * t.frequency * (float) hopSize / (float) sampleRate, twoPiF);
}

void PartialAnalyzer::analysisStep()
{
    findPeaks();
    // Strongest first: masking compares a peak with the ones accepted before it, and the quota
    // gives its places to the first peaks it meets. The quota also has to come before the leakage
    // step, whose matrices have room for maxPartials peaks.
    std::sort (peaks.begin(), peaks.end(),
               [] (const SpectralPeak& a, const SpectralPeak& b) { return a.amplitude > b.amplitude; });
    maskPeaks();
    applyOctaveQuota();
    reestimatePeaks();
    if (! peaks.empty())
        correctLeakage();
    trackPeaks();
}

// Finds local maxima of the magnitude spectrum and refines each with a parabola through three
// levels in dB. These frequencies are final; the amplitudes serve for ranking and masking until
// reestimatePeaks replaces them.
void PartialAnalyzer::findPeaks()
{
    const int n = frameSize;
    const int half = n / 2;
    const float* in = inputFifo.data();
    float* wf = windowedFrame.data();
    for (int i = 0; i < n; ++i)
        wf[i] = in[i] * window[(size_t) i];

    // Zero-phase layout: the window centre goes to index 0 of the transform input.
    // The transform reads its first fftSize values: the frame's halves at both ends, zeros in between.
    std::fill (fftBuffer.begin() + (n - half), fftBuffer.begin() + (fftSize - half), 0.0f);
    // With a frame of 8 and 16 transform points, samples 4 to 7 go to 0 to 3, samples 0 to 3 go to
    // 12 to 15, and 4 to 11 are zero. The zeros are rewritten for each frame because the transform
    // leaves its output in this buffer.
    std::memcpy (fftBuffer.data(), wf + half, sizeof (float) * (size_t) (n - half));
    std::memcpy (fftBuffer.data() + fftSize - half, wf, sizeof (float) * (size_t) half);
    fft->forward (fftBuffer.data());

    const int magEnd = std::max (fftSize / 2, 2);
    float maxMagnitude = 1e-12f;
    const float* bins = fftBuffer.data();
    for (int k = 1; k < magEnd; ++k)
    {
        const float re = bins[2 * k];
        const float im = bins[2 * k + 1];
        magnitude[(size_t) k] = std::sqrt (re * re + im * im);
        maxMagnitude = std::max (maxMagnitude, magnitude[(size_t) k]);
    }

    // A sinusoid of amplitude A peaks near A * windowSum / 2, so the first floor corresponds to an
    // amplitude of 3.1623e-5, or -90 dB. The second is 60 dB below the strongest bin of this
    // frame; the higher of the two applies.
    const float threshold = std::max (windowSum * 3.1623e-5f * 0.5f, 0.001f * maxMagnitude);
    const float binWidth = (float) (sampleRate / fftSize);

    peaks.clear();
    if (fftSize < 10)
        return;

    const int last = std::max (fftSize / 2, 5) - 3;
    const auto* m = magnitude.data();
    for (int k = 2; k <= last; ++k)
    {
        const float mk = m[k];
        // Both comparisons are strict, so two equal neighbouring maxima give no peak. The negated
        // form also skips bins that are NaN.
        if (! (m[k - 1] < mk && m[k + 1] < mk && mk >= threshold))
            continue;

        const float a = 20.0f * std::log10 (std::max (1e-12f, m[k - 1]));
        const float b = 20.0f * std::log10 (std::max (1e-12f, mk));
        const float c = 20.0f * std::log10 (std::max (1e-12f, m[k + 1]));
        const float den = a - 2.0f * b + c;
        // Vertex of the parabola, as an offset from bin k. Levels of -3, 0 and -9 dB give den =
        // -12, p = -0.25 and a peak level of 0.375 dB. A nearly flat triple has no usable vertex
        // and stays at the bin centre.
        const float p = std::abs (den) > 1e-9f ? std::clamp (0.5f * (a - c) / den, -0.5f, 0.5f) : 0.0f;
        const float level = b - 0.25f * (a - c) * p;

        // Stops at the reserved capacity, so push_back does not allocate during processing.
        if (peaks.size() == peaks.capacity())
            break;
        peaks.push_back ({ ((float) k + p) * binWidth, 2.0f * std::pow (10.0f, level / 20.0f) / windowSum, 0.0f });
    }
}

// Drops peaks that lie under the mask of a stronger accepted one. It walks the peaks in descending
// amplitude, and a dropped peak masks nothing itself. The survivors keep their order.
void PartialAnalyzer::maskPeaks()
{
    const float binWidth = (float) (sampleRate / fftSize);
    auto& accepted = peakScratch;
    accepted.clear();

    auto masked = [&] (const SpectralPeak& c, const SpectralPeak& a)
    {
        const float d = std::abs (c.frequency - a.frequency) / binWidth;
        return maskedBy (d, a.amplitude, c.amplitude);
    };

    if (useOldMasking())
    {
        for (const auto& c : peaks)
        {
            bool drop = false;
            for (const auto& a : accepted)
                if (masked (c, a)) { drop = true; break; }
            if (! drop)
                accepted.push_back (c);
        }
    }
    else
    {
        // The grid limits the comparisons to a peak's own cell and its two neighbours. Peaks at
        // least two cells apart are more than 64 bins apart, where twice the mask factor is below
        // about 4.5e-5, far under the 0.001 floor that findPeaks applies relative to the strongest
        // bin.
        const int lastCell = fftSize / 128 + 1;
        std::fill (cellHead.begin(), cellHead.end(), -1);
        auto cellOf = [&] (float f) { return std::min ((int) (f / binWidth) / 64, lastCell); };

        for (const auto& c : peaks)
        {
            const int cell = cellOf (c.frequency);
            bool drop = false;
            for (int g = std::max (cell, 1) - 1; g <= std::min (cell + 1, lastCell) && ! drop; ++g)
            {
                for (int idx = cellHead[(size_t) g]; idx >= 0; idx = cellNext[(size_t) idx])
                {
                    const auto& a = accepted[(size_t) idx];
                    if (std::abs (c.frequency - a.frequency) / binWidth > 128.0f)
                        continue;
                    if (masked (c, a)) { drop = true; break; }
                }
            }
            if (drop)
                continue;

            const auto idx = (int) accepted.size();
            accepted.push_back (c);
            // Inserts the peak at the head of its cell's list. The old head must be saved as the
            // successor before it is overwritten, or the rest of the list is lost.
            cellNext[(size_t) idx] = cellHead[(size_t) cell];
            cellHead[(size_t) cell] = idx;
        }
    }

    peaks.swap (accepted);
}

// Limits the list to maxPartials peaks while keeping one loud octave from taking all places. With
// 64 partials each octave first gets up to 16; the second pass fills places still free with the
// strongest peaks left over. The result is therefore no longer strictly sorted by amplitude.
void PartialAnalyzer::applyOctaveQuota()
{
    const int quota = std::max (4, maxPartials / 4);
    int perOctave[16] = {};
    auto& selected = peakScratch;
    selected.clear();
    std::fill (peakFlags.begin(), peakFlags.begin() + (std::ptrdiff_t) peaks.size(), 0);

    for (size_t i = 0; i < peaks.size() && (int) selected.size() < maxPartials; ++i)
    {
        const int o = octaveOf (peaks[i].frequency);
        if (perOctave[o] >= quota)
            continue;
        ++perOctave[o];
        peakFlags[i] = 1;
        selected.push_back (peaks[i]);
    }
    for (size_t i = 0; i < peaks.size() && (int) selected.size() < maxPartials; ++i)
        if (peakFlags[i] == 0)
            selected.push_back (peaks[i]);

    peaks.swap (selected);
}

// Evaluates the windowed frame's transform at each peak's interpolated frequency instead of at a
// bin, which yields the final uncorrected amplitude and the first phase value. It needs
// windowedFrame as findPeaks left it.
void PartialAnalyzer::reestimatePeaks()
{
    // Each peak's transform is a rotation recurrence over the windowed frame; several peaks run side by side so
    // that their independent recurrences overlap (each one computes exactly what it would alone).
    constexpr int lanes = reestimateLanes;
    const int n = frameSize;
    const float* wf = windowedFrame.data();
    const size_t count = peaks.size();
#if KESTAL_AVX2_DISPATCH
    const auto run = cpuHasAvx2() ? runRotorLanesAvx2 : runRotorLanesPlain;
#else
    const auto run = runRotorLanesPlain;
#endif

    for (size_t first = 0; first < count; first += lanes)
    {
        RotorLanes r;
        for (int l = 0; l < lanes; ++l)
        {
            // Lanes without a peak stay at zero and add nothing. With 40 peaks there are three
            // runs, the last with 8 idle lanes.
            r.rotorRe[l] = r.rotorIm[l] = r.stepRe[l] = r.stepIm[l] = 0.0;
            if (first + (size_t) l >= count)
                continue;
            const double omega = 2.0 * pi * (double) peaks[first + (size_t) l].frequency / sampleRate;
            const auto step = std::polar (1.0, -omega);
            // Starting half a frame ahead brings the rotor to angle zero at sample n / 2. The
            // phase is thereby measured at the frame centre, the instant that runStep reports as
            // the frame time.
            const auto rotor = std::polar (1.0, omega * (double) (n / 2));
            r.rotorRe[l] = rotor.real();
            r.rotorIm[l] = rotor.imag();
            r.stepRe[l] = step.real();
            r.stepIm[l] = step.imag();
        }

        run (r, wf, n);

        for (int l = 0; l < lanes && first + (size_t) l < count; ++l)
        {
            auto& peak = peaks[first + (size_t) l];
            peak.amplitude = (float) (2.0 * std::hypot (r.sumRe[l], r.sumIm[l]) / (double) windowSum);
            peak.phase = (float) std::atan2 (r.sumIm[l], r.sumRe[l]);
        }
    }
}

// Each measured value is modelled as the true one plus leakage from the other peaks and from the
// negative-frequency images of all peaks. The system is solved iteratively for the true complex
// amplitudes. Frequencies are left alone.
void PartialAnalyzer::correctLeakage()
{
    const auto p = peaks.size();
    // The kernel counts bins of the unpadded frame, not of the transform of double length. With
    // 2048 samples at 44100 Hz, peaks 100 Hz apart are 4.64 bins apart.
    const double binsPerHz = (double) frameSize / sampleRate;
    double* ks = kernelSame.data();
    double* ki = kernelImage.data();

    for (size_t i = 0; i < p; ++i)
        measured[i] = std::polar ((double) peaks[i].amplitude, (double) peaks[i].phase);

    if (symmetricKernelVerified && ! useFullKernelFill())
    {
        double* xSame = kernelRow.data();
        double* xImage = xSame + p;
        double* rowSame = xImage + p;
        double* rowMirrored = rowSame + p;
        double* rowImage = rowMirrored + p;
#if KESTAL_AVX2_DISPATCH
        const auto rowValues = cpuHasAvx2() ? kernelRowValuesAvx2 : kernelRowValuesPlain;
#else
        const auto rowValues = kernelRowValuesPlain;
#endif
        // Row i covers just j >= i, and the remaining entries are filled by mirroring. The rows
        // get shorter, from p values down to one, and k = 0 is the diagonal.
        for (size_t i = 0; i < p; ++i)
        {
            const float fi = peaks[i].frequency;
            const auto count = (int) (p - i);
            for (int k = 0; k < count; ++k)
            {
                const float fj = peaks[i + (size_t) k].frequency;
                xSame[k] = (double) (fi - fj) * binsPerHz;
                xImage[k] = (double) (fi + fj) * binsPerHz;
            }
            rowValues (xSame, xImage, rowSame, rowMirrored, rowImage, count);
            // The mirrored entries are the same sums at -x: identical bits, since S is even.
            for (int k = 0; k < count; ++k)
            {
                const size_t j = i + (size_t) k;
                ks[i * p + j] = rowSame[k];
                ks[j * p + i] = rowMirrored[k];
                // The image distance fi + fj is the same for both orders, so one value serves both
                // entries.
                ki[i * p + j] = rowImage[k];
                ki[j * p + i] = rowImage[k];
            }
        }
    }
    else
    {
        for (size_t i = 0; i < p; ++i)
            for (size_t j = 0; j < p; ++j)
            {
                ks[i * p + j] = windowKernel ((double) (peaks[i].frequency - peaks[j].frequency) * binsPerHz);
                ki[i * p + j] = windowKernel ((double) (peaks[i].frequency + peaks[j].frequency) * binsPerHz);
            }
    }

    for (size_t i = 0; i < p; ++i)
        corrected[i] = measured[i];

    // Gauss-Seidel sweeps: for j < i the values in corrected already belong to this sweep, for j >
    // i they are from the one before. The number of sweeps is fixed, with no test for convergence.
    for (int sweep = 0; sweep < 3; ++sweep)
    {
        for (size_t i = 0; i < p; ++i)
        {
            std::complex<double> c = measured[i];
            for (size_t j = 0; j < p; ++j)
            {
                // A peak's kernel with itself is 1 and represents the unknown being solved for, so
                // it is left out. Its own image is still subtracted, which matters at low
                // frequencies: at 20 Hz, with 2048 samples at 44100 Hz, the image is just 1.86
                // bins away.
                if (j != i)
                    c -= ks[i * p + j] * corrected[j];
                c -= ki[i * p + j] * std::conj (corrected[j]);
            }
            corrected[i] = c;
        }
    }

    for (size_t i = 0; i < p; ++i)
    {
        peaks[i].amplitude = (float) std::hypot (corrected[i].real(), corrected[i].imag());
        peaks[i].phase = (float) std::atan2 (corrected[i].imag(), corrected[i].real());
    }
}

// Carries identities from one frame to the next by greedy matching. Matched tracks come first in
// the new list, then tracks held through a miss, then new ones, so an index means nothing across
// frames and followers must go by id.
void PartialAnalyzer::trackPeaks()
{
    candidates.clear();
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        const auto& track = tracks[t];
        // Peaks beyond these products are beyond the ratios below without the division: a peak above
        // 1.03 times the track (after the product's rounding) has a quotient above 1.02999, one below
        // 0.971 times it a quotient below 0.97101.
        const float trackFrequency = std::max (track.frequency, 1.0f);
        const float above = trackFrequency * 1.03f, below = trackFrequency * 0.971f;
        for (size_t q = 0; q < peaks.size(); ++q)
        {
            const auto& peak = peaks[q];
            const float peakFrequency = std::max (peak.frequency, 1.0f);
            if (peakFrequency > above || peakFrequency < below)
                continue;
            // Ratios clearly outside a twenty-fourth of an octave need no logarithm (2^(1/24) = 1.02930).
            const float ratio = std::max (peak.frequency, 1.0f) / std::max (track.frequency, 1.0f);
            if (ratio > 1.0294f || ratio < 0.97145f)
                continue;
            const float r = std::abs (std::log2 (std::max (peak.frequency, 1.0f) / std::max (track.frequency, 1.0f)));
            if (r > 1.0f / 24.0f)
                continue;
            // Both parts range from 0 to 1. An amplitude going from 0.1 to 0.2 costs 0.25 and a
            // shift of 1/48 octave costs 0.5, 0.75 together.
            const float cost = 0.25f * std::min (std::abs (peak.amplitude - track.amplitude) / std::max (track.amplitude, 1e-9f), 4.0f)
                             + 24.0f * r;
            if (candidates.size() < candidates.capacity())
                candidates.push_back ({ cost, (int32_t) t, (int32_t) q });
        }
    }
    std::sort (candidates.begin(), candidates.end(), [] (const Candidate& a, const Candidate& b) { return a.cost < b.cost; });

    std::fill (trackFlags.begin(), trackFlags.begin() + (std::ptrdiff_t) tracks.size(), 0);
    std::fill (peakFlags.begin(), peakFlags.begin() + (std::ptrdiff_t) peaks.size(), 0);

    nextTracks.clear();
    for (const auto& c : candidates)
    {
        // Pairs arrive cheapest first, so a track or peak that is already taken has been given to
        // a pair of no higher cost.
        if (trackFlags[(size_t) c.track] != 0 || peakFlags[(size_t) c.peak] != 0)
            continue;
        trackFlags[(size_t) c.track] = 1;
        peakFlags[(size_t) c.peak] = 1;
        const auto& t = tracks[(size_t) c.track];
        const auto& p = peaks[(size_t) c.peak];
        nextTracks.push_back ({ t.id, p.frequency, p.amplitude, p.phase, t.age + 1, 0 });
    }

    for (size_t t = 0; t < tracks.size(); ++t)
    {
        const auto& track = tracks[t];
        // A track without a peak is carried on for one frame at half amplitude with its phase
        // extrapolated. If that frame brings no match either, it is dropped here; a match in
        // between resets its miss count.
        if (trackFlags[t] != 0 || track.missedFrames != 0)
            continue;
        nextTracks.push_back ({ track.id, track.frequency, track.amplitude * 0.5f,
                                track.phase + twoPiF * track.frequency * (float) hopSize / (float) sampleRate, track.age, 1 });
    }

    for (size_t q = 0; q < peaks.size(); ++q)
    {
        if (peakFlags[q] != 0)
            continue;
        const auto& p = peaks[q];
        nextTracks.push_back ({ (int32_t) nextTrackId, p.frequency, p.amplitude, p.phase, 0, 0 });
        ++nextTrackId; // unsigned: wraps
    }

    tracks.swap (nextTracks);
}
