// The analyser's environment switches are read once per process, so these tests run in their own processes
// (see tests/CMakeLists.txt): the frames made with a switch set are compared with those of a child process
// that runs without it.
#include "dsp/eq/PartialAnalyzer.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// FNV-1a over every field of every frame of a fixed rich signal: 40 sines (some close enough to mask each
// other, some far apart) and a little noise.
std::string frameHash()
{
    const double rate = 48000.0;
    PartialAnalyzer analyzer;
    analyzer.prepare (2048, 64, rate);
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash] (const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    int frames = 0;
    analyzer.frameCallback = [&] (const PartialAnalyzer::Frame& f)
    {
        ++frames;
        mix (&f.time, sizeof (f.time));
        for (const auto& p : f.partials)
        {
            mix (&p.id, sizeof (p.id));
            mix (&p.frequency, sizeof (p.frequency));
            mix (&p.amplitude, sizeof (p.amplitude));
            mix (&p.phase, sizeof (p.phase));
            mix (&p.age, sizeof (p.age));
            mix (&p.missedFrames, sizeof (p.missedFrames));
        }
    };

    std::mt19937 rng (4321);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    struct Sine { double f, a, ph; };
    std::vector<Sine> sines;
    for (int i = 0; i < 40; ++i)
        sines.push_back ({ 60.0 * std::pow (1.13, i) * (1.0 + 0.02 * uni (rng)), 0.3 * std::pow (0.9, i) * uni (rng), 6.28 * uni (rng) });
    std::vector<float> x (2048 + 20 * 512);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double v = 0.001 * (uni (rng) - 0.5);
        for (const auto& s : sines)
            v += s.a * std::cos (2.0 * 3.14159265358979323846 * s.f * (double) n / rate + s.ph);
        x[n] = (float) v;
    }
    analyzer.process (x.data(), (int) x.size());
    return std::to_string (frames) + ":" + std::to_string (hash);
}

bool switchSet() { return std::getenv ("KESTAL_PA_OLD") != nullptr || std::getenv ("KESTAL_PA_FULLKERN") != nullptr; }
} // namespace

TEST (PartialAnalyzerSwitch, PrintHash)
{
    if (std::getenv ("KESTAL_TEST_PRINT_HASH") == nullptr)
        GTEST_SKIP() << "helper of SameFramesAsDefault";
    std::cout << "FRAMEHASH " << frameHash() << " END" << std::endl;
}

// Both switches select another way to reach the same result: the full kernel fill gives bit-identical
// matrices, and masking against peaks more than 128 bins away never drops a peak above the -60 dB floor.
TEST (PartialAnalyzerSwitch, SameFramesAsDefault)
{
    if (! switchSet())
        GTEST_SKIP() << "runs with KESTAL_PA_OLD or KESTAL_PA_FULLKERN set";

    PartialAnalyzer probe;
    probe.prepare (1024, 8, 48000.0);
    EXPECT_TRUE (probe.symmetricKernelVerified) << "the sine of this platform is not odd-symmetric bit for bit";

    const auto withSwitch = frameHash(); // reads the switches into their statics

    ::unsetenv ("KESTAL_PA_OLD");
    ::unsetenv ("KESTAL_PA_FULLKERN");
    ::setenv ("KESTAL_TEST_PRINT_HASH", "1", 1);
    juce::ChildProcess child;
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { exe, "--gtest_filter=PartialAnalyzerSwitch.PrintHash" }));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    ::unsetenv ("KESTAL_TEST_PRINT_HASH");

    const auto withoutSwitch = output.fromFirstOccurrenceOf ("FRAMEHASH ", false, false).upToFirstOccurrenceOf (" END", false, false);
    ASSERT_TRUE (withoutSwitch.isNotEmpty()) << output;
    EXPECT_EQ (withSwitch, withoutSwitch.toStdString());
}
