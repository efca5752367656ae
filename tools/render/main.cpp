// kestal-render: renders a WAV file through the KESTAL processor offline, the way a host would.
#include "RenderError.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace
{
// While the JSON summary is wanted, anything else written to stdout goes to stderr, so stdout
// carries exactly one JSON object.
class StdoutToStderr
{
public:
    StdoutToStderr()
    {
        std::fflush (stdout);
        savedStdout = ::dup (STDOUT_FILENO);
        if (savedStdout >= 0)
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
    }

    ~StdoutToStderr() { restore(); }

    void restore()
    {
        if (savedStdout < 0)
            return;
        std::cout.flush();
        std::fflush (stdout);
        ::dup2 (savedStdout, STDOUT_FILENO);
        ::close (savedStdout);
        savedStdout = -1;
    }

private:
    int savedStdout = -1;
};

int fail (int exitCode, const std::string& message)
{
    std::cerr << "kestal-render: error: " << message << std::endl;
    return exitCode;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const auto options = parseRenderOptions ({ argv + 1, argv + argc });
        if (options.showHelp)
        {
            std::cout << renderUsageText();
            return 0;
        }

        std::optional<StdoutToStderr> quietStdout;
        if (options.json)
            quietStdout.emplace();

        RenderSummary summary;
        {
            const juce::ScopedJuceInitialiser_GUI juce; // this thread becomes the message thread
            RenderSession session (options);
            summary = session.run();
        }

        if (quietStdout)
        {
            quietStdout->restore();
            std::cout << summary.toJson() << std::endl;
        }
        else
        {
            std::cout << summary.toText();
        }
        return std::cout.good() ? 0 : 1;
    }
    catch (const RenderError& e)
    {
        return fail (e.exitCode, e.what());
    }
    catch (const std::exception& e)
    {
        return fail (RenderError::runtimeFailure, e.what());
    }
    catch (...)
    {
        return fail (RenderError::runtimeFailure, "unexpected failure");
    }
}
