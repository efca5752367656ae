// CPU cost of the editor while audio flows, as a host shows it: the processor and the real editor
// in a desktop window, 512-sample blocks fed at real-time pace from their own thread, the pointer
// parked away from the window. Prints the process's CPU time in % of one core over the measured
// span, with the feeding thread's share (the chain's own processing) and the rest (the editor).
//
// Run under a virtual display:
//   xvfb-run -a -s "-screen 0 3840x2160x24" ./build/kestal-editor-bench [seconds] [case ...]
// Cases: silence, programme, fft-off, image-view, zoom-200 (all when none is named).
// --paints also lists, for each case, the components that asked for a repaint and those painted
// during the measured span (per second, with the time spent in their own paint).
#include "../BenchProgramme.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cxxabi.h>
#include <map>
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
    return makeBenchProgramme (rate, 4);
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

// Repaint and paint counts per component, taken by a pass-through cached image on every component
// that has none of its own (buffered controls are seen through their parents).
class PaintCensus
{
public:
    struct Tally
    {
        std::string name;
        long repaints = 0, paints = 0;
        double selfMs = 0.0;
    };

    void install (juce::Component& root)
    {
        for (auto* child : root.getChildren())
            install (*child);
        if (root.getCachedComponentImage() == nullptr)
            root.setCachedComponentImage (new Counter (*this, root));
    }

    void start()
    {
        tallies.clear();
        lastAsked = nullptr;
        counting = true;
    }

    void print (double seconds)
    {
        counting = false;
        std::vector<Tally> list;
        for (auto& entry : tallies)
            list.push_back (entry.second);
        std::sort (list.begin(), list.end(), [] (const Tally& a, const Tally& b) { return a.selfMs > b.selfMs; });
        std::printf ("    %-60s %10s %10s %10s\n", "component", "repaints/s", "paints/s", "ms/s");
        for (const auto& t : list)
            if (t.repaints > 0 || t.selfMs > 0.01 * seconds)
                std::printf ("    %-60s %10.1f %10.1f %10.2f\n", t.name.c_str(), (double) t.repaints / seconds,
                             (double) t.paints / seconds, t.selfMs / seconds);
    }

private:
    struct Counter : juce::CachedComponentImage
    {
        Counter (PaintCensus& c, juce::Component& o) : census (c), owner (o) {}

        void paint (juce::Graphics& g) override
        {
            const double start = juce::Time::getMillisecondCounterHiRes();
            const double childrenBefore = census.childMs;
            census.childMs = 0.0;
            owner.paintEntireComponent (g, false);
            const double spent = juce::Time::getMillisecondCounterHiRes() - start;
            if (census.counting)
            {
                auto& t = census.tally (owner);
                ++t.paints;
                t.selfMs += spent - census.childMs;
            }
            census.childMs = childrenBefore + spent;
        }

        bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }

        bool invalidate (const juce::Rectangle<int>& area) override
        {
            // A repaint travels up through the parents: only its first step names who asked.
            auto* previous = census.lastAsked.getComponent();
            const bool continued = previous != nullptr && previous->getParentComponent() == &owner;
            census.lastAsked = &owner;
            if (census.counting && ! continued)
                ++census.tally (owner).repaints;
            juce::ignoreUnused (area);
            return true;
        }

        void releaseResources() override {}

        PaintCensus& census;
        juce::Component& owner;
    };

    Tally& tally (juce::Component& c)
    {
        auto& t = tallies[&c];
        if (t.name.empty())
        {
            int status = 0;
            char* demangled = abi::__cxa_demangle (typeid (c).name(), nullptr, nullptr, &status);
            t.name = (status == 0 && demangled != nullptr ? std::string (demangled) : std::string (typeid (c).name()));
            std::free (demangled);
            if (c.getName().isNotEmpty())
                t.name += " \"" + c.getName().toStdString() + "\"";
            if (auto* parent = c.getParentComponent())
                if (parent->getName().isNotEmpty())
                    t.name += " in " + parent->getName().toStdString();
            t.name += " " + c.getBounds().toString().toStdString();
        }
        return t;
    }

    std::map<juce::Component*, Tally> tallies;
    juce::Component::SafePointer<juce::Component> lastAsked;
    double childMs = 0.0;
    bool counting = false;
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
    Driver (std::vector<Case> list, double measuredSeconds, const juce::AudioBuffer<float>& source, bool listPaints)
        : cases (std::move (list)), seconds (measuredSeconds), programme (source), paintList (listPaints)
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
            if (paintList)
            {
                census.install (*editor);
                census.start();
            }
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
            if (paintList)
                census.print (wallSeconds);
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
    bool paintList = false;
    PaintCensus census;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    double seconds = 20.0;
    std::vector<std::string> wanted;
    bool listPaints = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--paints")
            listPaints = true;
        else if (! arg.empty() && std::isdigit ((unsigned char) arg[0]))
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
        Driver driver (chosen, seconds, programme, listPaints);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
