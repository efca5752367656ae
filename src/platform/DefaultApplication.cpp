#include "platform/DefaultApplication.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestal::platform
{
namespace
{
// The executable file that `program` names: itself when it holds a slash, else the first executable
// of that name along PATH. Empty when there is none.
std::string resolveProgram (const juce::String& program)
{
    const auto name = program.toStdString();
    if (name.empty())
        return {};
    if (name.find ('/') != std::string::npos)
        return ::access (name.c_str(), X_OK) == 0 ? name : std::string();

    const char* path = std::getenv ("PATH");
    const std::string dirs = path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        const size_t end = std::min (dirs.find (':', start), dirs.size());
        std::string dir = dirs.substr (start, end - start);
        if (dir.empty())
            dir = ".";
        const auto candidate = dir + "/" + name;
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}
} // namespace

bool startDetached (const juce::String& program, const juce::StringArray& arguments)
{
    const auto executable = resolveProgram (program);
    if (executable.empty())
        return false;

    // Everything the child needs is made before the fork: after it only async-signal-safe calls run.
    std::vector<std::string> args;
    args.push_back (program.toStdString());
    for (const auto& a : arguments)
        args.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // The exec reports its failure through a pipe that closes itself on success.
    int report[2];
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close (report[0]);
        ::close (report[1]);
        return false;
    }

    if (child == 0)
    {
        // The intermediate child: a new session, then the program in a grandchild, so that the
        // program is not this process's child and is reaped by the system.
        ::close (report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::execv (executable.c_str(), argv.data());
            const int error = errno;
            [[maybe_unused]] auto written = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }
        if (grandchild < 0)
        {
            const int error = errno;
            [[maybe_unused]] auto written = ::write (report[1], &error, sizeof (error));
        }
        ::_exit (0);
    }

    ::close (report[1]);
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    // End of file without a report: the program has been started.
    int error = 0;
    ssize_t got = 0;
    do
        got = ::read (report[0], &error, sizeof (error));
    while (got < 0 && errno == EINTR);
    ::close (report[0]);
    return got == 0;
}

bool openWithDefaultApplication (const juce::File& document)
{
    return startDetached ("xdg-open", { document.getFullPathName() });
}
} // namespace kestal::platform
