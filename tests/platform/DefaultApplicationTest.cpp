/*
 * Launches real child processes and judges each launch by what it leaves on disk. The children run
 * on their own, so the tests poll with a time limit for an expected file and then inspect names,
 * contents and strays. One list of awkward file names serves both the direct launch and the opener
 * test. The opener test also swaps the process-wide PATH for one scope, so that a recording script
 * stands in for the desktop's opener.
 */
#include "platform/DefaultApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace
{
// Waits (bounded, for a hang only) until the file exists.
bool appears (const juce::File& f, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! f.exists())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct ScopedPath
{
    explicit ScopedPath (const juce::String& value)
    {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* p = std::getenv ("PATH"))
            old = p, hadOld = true;
        ::setenv ("PATH", value.toRawUTF8(), 1);
    }
    ~ScopedPath()
    {
        // An unset PATH is restored as unset, not as an empty string, which would be a different
        // search path.
        if (hadOld)
            ::setenv ("PATH", old.c_str(), 1);
        else
            ::unsetenv ("PATH");
    }
    std::string old;
    bool hadOld = false;
};

// File names that a shell would read as commands, substitutions, variables or word breaks.
const char* const hostileNames[] = {
    "$(touch PWNED1) manual.html",
    "`touch PWNED2`.html",
    "a\"; touch PWNED3; echo \".html",
    "b'; touch PWNED4; '.html",
    "c $HOME & touch PWNED5 | x.html",
};
} // namespace

TEST (DefaultApplication, ArgumentsReachTheProgramUnread)
{
    // TemporaryFile supplies just an unused name here; the test makes a directory there and must
    // delete it recursively itself.
    juce::TemporaryFile tmp;
    const auto dir = tmp.getFile();
    ASSERT_TRUE (dir.createDirectory());

    for (const char* name : hostileNames)
    {
        const auto target = dir.getChildFile (name);
        ASSERT_TRUE (kestal::platform::startDetached ("touch", { target.getFullPathName() })) << name;
        EXPECT_TRUE (appears (target)) << "the file of exactly that name: " << name;
    }
    for (int i = 1; i <= 5; ++i)
    {
        // A shell would run touch relative to its working directory, so both likely places are
        // searched for PWNED1 to PWNED5.
        EXPECT_FALSE (dir.getChildFile ("PWNED" + juce::String (i)).exists()) << i;
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("PWNED" + juce::String (i)).exists()) << i;
    }
    // Catches word splitting as well: the name starting with "c $HOME" would leave an extra file
    // named "c" here.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), (int) std::size (hostileNames));
    dir.deleteRecursively();
}

TEST (DefaultApplication, MissingProgramIsAFailure)
{
    // Three ways to fail: a bare name searched on PATH, an absolute path that does not exist, and
    // an empty name.
    EXPECT_FALSE (kestal::platform::startDetached ("kestal-no-such-program-here", { "x" }));
    EXPECT_FALSE (kestal::platform::startDetached ("/nonexistent/bin/tool", { "x" }));
    EXPECT_FALSE (kestal::platform::startDetached ("", {}));
}

TEST (DefaultApplication, OpenerGetsThePathAsItsOnlyArgumentAndTheDocumentIsNotRun)
{
    juce::TemporaryFile tmp;
    const auto dir = tmp.getFile();
    ASSERT_TRUE (dir.createDirectory());

    // A stand-in for the desktop's opener (so nothing really opens): it records its argument count
    // and its first argument, byte for byte.
    const auto bin = dir.getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto record = dir.getChildFile ("record.txt");
    const auto opener = bin.getChildFile ("xdg-open");
    // The script writes a .part file and renames it, so the record appears complete or not at all.
    // It calls /bin/mv by full path because PATH then holds the bin folder alone.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" + record.getFullPathName() + ".part\"\n/bin/mv \""
                                         + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
                                         false, false, "\n"));
    ASSERT_EQ (::chmod (opener.getFullPathName().toRawUTF8(), 0755), 0);

    for (const char* name : hostileNames)
    {
        // The document is itself an executable script: opening must not run it.
        const auto docs = dir.getChildFile ("docs");
        ASSERT_TRUE (docs.createDirectory());
        const auto doc = docs.getChildFile (name);
        const auto ran = dir.getChildFile ("DOCUMENT_RAN");
        ASSERT_TRUE (doc.replaceWithText ("#!/bin/sh\ntouch \"" + ran.getFullPathName() + "\"\n", false, false, "\n"));
        ASSERT_EQ (::chmod (doc.getFullPathName().toRawUTF8(), 0755), 0);
        // Without this, the wait below would accept the previous round's record.
        record.deleteFile();

        {
            ScopedPath path (bin.getFullPathName());
            ASSERT_TRUE (kestal::platform::openWithDefaultApplication (doc)) << name;
        }
        ASSERT_TRUE (appears (record)) << name;
        // The leading 1 is the argument count; a path split at its spaces would give a higher
        // number.
        EXPECT_EQ (record.loadFileAsString(), "1\n" + doc.getFullPathName()) << name;
        EXPECT_FALSE (ran.exists()) << name;
        for (int i = 1; i <= 5; ++i)
            EXPECT_FALSE (docs.getChildFile ("PWNED" + juce::String (i)).exists()) << name;
        docs.deleteRecursively();
    }
    dir.deleteRecursively();
}
