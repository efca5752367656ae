// CPU cost of the editor while audio flows, as a host shows it: the processor and the real editor
// in a desktop window, 512-sample blocks fed at real-time pace from their own thread, the pointer
// parked away from the window. Prints the process's CPU time in % of one core over the measured
// span, with the feeding thread's share (the chain's own processing) and the rest (the editor).
//
// Run under a virtual display:
//   xvfb-run -a -s "-screen 0 3840x2160x24" ./build/kestal-editor-bench [seconds] [case ...]
// Cases: silence, programme, fft-off, image-view, zoom-200 (all when none is named).
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double warmUpMs = 3000.0;

// A programme that is not a JUCE application leaves X errors to Xlib's default handler, which ends
// the process on the first one (a bare virtual display lacks some of the atoms JUCE asks for).
int ignoreXError (void*, void*) { return 0; }

void installQuietXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    if (auto* lib = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        if (auto* set = reinterpret_cast<Handler (*) (Handler)> (::dlsym (lib, "XSetErrorHandler")))
            set (&ignoreXError);
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Four seconds of stereo programme (pink-ish noise over a low sine, about -14 dBFS RMS), looped.
juce::AudioBuffer<float> makeProgramme()
{
    const int length = (int) rate * 4;
    juce::AudioBuffer<float> b (2, length);
    std::mt19937 rng (1234u);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        float b0 = 0, b1 = 0, b2 = 0;
        auto* out = b.getWritePointer (ch);
        for (int i = 0; i < length; ++i)
        {
            const float w = noise (rng);
            b0 = 0.99765f * b0 + w * 0.0990460f;
            b1 = 0.96300f * b1 + w * 0.2965164f;
            b2 = 0.57000f * b2 + w * 1.0526913f;
            const float pink = (b0 + b1 + b2 + w * 0.1848f) * 0.05f;
            const float sine = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate);
            out[i] = pink + sine;
        }
    }
    return b;
}

// Feeds the processor one block every 512 samples of wall-clock time.
class Feeder
{
public:
    Feeder (MasteringChainProcessor& p, const juce::AudioBuffer<float>* source) : processor (p), programme (source)
    {
        thread = std::thread ([this] { run(); });
    }

    ~Feeder()
    {
        stop = true;
        thread.join();
    }

    // CPU seconds the feeding thread has used so far.
    double cpuSeconds() const { return cpu.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double> (blockSize / rate);
        int position = 0;
        for (long n = 0; ! stop.load(); ++n)
        {
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (double) n));
            if (programme != nullptr)
            {
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, *programme, ch, position, blockSize);
                position = (position + blockSize) % (programme->getNumSamples() - blockSize);
            }
            else
                block.clear();
            processor.processBlock (block, midi);
            cpu.store (threadCpuSeconds());
        }
    }

    MasteringChainProcessor& processor;
    const juce::AudioBuffer<float>* programme;
    std::atomic<bool> stop { false };
    std::atomic<double> cpu { 0.0 };
    std::thread thread;
};

struct Case
{
    const char* name;
    bool programme;
    double zoom;
    bool fftOff;
    bool imageView;
};

// Runs the cases one after another on the message loop: set up, warm up, measure, report.
class Driver : private juce::Timer
{
public:
    Driver (std::vector<Case> list, double measuredSeconds, const juce::AudioBuffer<float>& source)
        : cases (std::move (list)), seconds (measuredSeconds), programme (source)
    {
        startTimer (50);
    }

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (editor == nullptr)
        {
            if (next >= cases.size())
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
                return;
            }
            begin (cases[next]);
            phaseStartMs = now;
            measuring = false;
            return;
        }
        if (! measuring && now - phaseStartMs >= warmUpMs)
        {
            cpu0 = processCpuSeconds();
            feed0 = feeder->cpuSeconds();
            phaseStartMs = now;
            measuring = true;
            return;
        }
        if (measuring && now - phaseStartMs >= seconds * 1000.0)
        {
            const double wallSeconds = (now - phaseStartMs) / 1000.0;
            const double cpu = processCpuSeconds() - cpu0;
            const double feed = feeder->cpuSeconds() - feed0;
            std::printf ("%-11s %6.1f %%   (audio thread %5.1f %%, editor and the rest %5.1f %%)  editor %dx%d, %.1f s\n",
                         cases[next].name, 100.0 * cpu / wallSeconds, 100.0 * feed / wallSeconds,
                         100.0 * (cpu - feed) / wallSeconds, editor->getWidth(), editor->getHeight(), wallSeconds);
            std::fflush (stdout);
            feeder.reset();
            editor->removeFromDesktop();
            editor.reset();
            processor.reset();
            ++next;
        }
    }

    void begin (const Case& c)
    {
        processor = std::make_unique<MasteringChainProcessor>();
        processor->setPlayConfigDetails (2, 2, rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        processor->uiZoomScale.store (c.zoom);

        editor = std::make_unique<MasteringChainEditor> (*processor);
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        if (c.fftOff)
        {
            editor->analyser.fftOnButton.setToggleState (false, juce::dontSendNotification);
            editor->analyser.fftOnButton.onClick();
        }
        if (c.imageView)
            editor->setImageViewShown (true);

        // The pointer rests in the screen's far corner, away from the window.
        const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
        juce::Desktop::setMousePosition (screen.getBottomRight() - juce::Point<int> (2, 2));

        feeder = std::make_unique<Feeder> (*processor, c.programme ? &programme : nullptr);
    }

    std::vector<Case> cases;
    double seconds;
    const juce::AudioBuffer<float>& programme;
    size_t next = 0;
    std::unique_ptr<MasteringChainProcessor> processor;
    std::unique_ptr<MasteringChainEditor> editor;
    std::unique_ptr<Feeder> feeder;
    double phaseStartMs = 0.0, cpu0 = 0.0, feed0 = 0.0;
    bool measuring = false;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    double seconds = 20.0;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (! arg.empty() && std::isdigit ((unsigned char) arg[0]))
            seconds = std::max (1.0, std::atof (arg.c_str()));
        else
            wanted.push_back (arg);
    }

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf (stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    installQuietXErrorHandler();

    const Case cases[] = {
        { "silence", false, 1.0, false, false },  { "programme", true, 1.0, false, false },
        { "fft-off", true, 1.0, true, false },    { "image-view", true, 1.0, false, true },
        { "zoom-200", true, 2.0, false, false },
    };
    const auto programme = makeProgramme();
    std::vector<Case> chosen;
    for (const auto& c : cases)
    {
        bool run = wanted.empty();
        for (const auto& w : wanted)
            run = run || w == c.name;
        if (run)
            chosen.push_back (c);
    }
    std::printf ("process CPU in %% of one core over %.0f s, 48 kHz, %d-sample blocks at real-time pace\n", seconds, blockSize);
    {
        Driver driver (chosen, seconds, programme);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
