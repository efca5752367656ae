#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kestal::test
{
// Sends the process's standard output and error into a file until restore() or the end of the scope;
// `sink` is negative (and nothing is redirected) when the file could not be opened.
struct StdOutputCapture
{
    explicit StdOutputCapture (const juce::File& file)
    {
        std::fflush (stdout);
        std::fflush (stderr);
        savedOut = ::dup (1);
        savedErr = ::dup (2);
        sink = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (sink >= 0)
        {
            ::dup2 (sink, 1);
            ::dup2 (sink, 2);
        }
    }

    ~StdOutputCapture() { restore(); }

    void restore()
    {
        if (savedOut < 0)
            return;
        std::fflush (stdout);
        std::fflush (stderr);
        if (sink >= 0)
        {
            ::dup2 (savedOut, 1);
            ::dup2 (savedErr, 2);
            ::close (sink);
        }
        ::close (savedOut);
        ::close (savedErr);
        savedOut = savedErr = -1;
    }

    int savedOut = -1, savedErr = -1, sink = -1;
};
} // namespace kestal::test
