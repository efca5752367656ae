// The support report's anonymiser with letters outside ASCII and with the user's own home folder and
// name, wherever that folder lies.
#include "diagnostics/SupportReport.h"

#include <gtest/gtest.h>

#include <clocale>

TEST (Anonymiser, LettersAsUnicodeClassifiesThemAndTheUsersOwnFolderAndName)
{
    struct Case
    {
        const char* text;
        const char* anonymised;
    };
    const juce::StringArray homes { "/mnt/data/users/dave", "/root" };
    const juce::StringArray names { "dave" };
    const Case cases[] {
        // E-mail addresses with letters outside ASCII, in every script.
        { "mail j\xc3\xb6rg@example.com now", "mail [email] now" },
        { "\xc3\xa9lodie.m\xc3\xbcller@b\xc3\xbcro.example.de", "[email]" },
        { "\xe5\x90\x8d\xe5\x89\x8d@\xe4\xbe\x8b\xe3\x81\x88.jp", "[email]" },
        { "\xce\xb4\xce\xb7\xce\xbc\xce\xae\xcf\x84\xcf\x81\xce\xb7\xcf\x82@\xce\xb5\xce\xbb.gr", "[email]" },
        { "\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd@\xd0\xbf\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0.\xd1\x80\xd1\x84", "[email]" },
        // Characters that are no letters still end a run.
        { "\xc2\xabj\xc3\xb6rg@example.com\xc2\xbb", "\xc2\xab[email]\xc2\xbb" },
        { "x\xe2\x80\x94j\xc3\xb6rg@example.com", "x\xe2\x80\x94[email]" },
        // The user's own home folder, wherever it lies, and the name on its own.
        { "Host       : /mnt/data/users/dave/bin/host", "Host       : ~/bin/host" },
        { "/mnt/data/users/dave", "~" },
        { "/mnt/data/users/davey/x", "/mnt/data/users/davey/x" },
        { "in /root/apps and /rootfs", "in ~/apps and /rootfs" },
        { "Host       : dave-build 1.0 by dave", "Host       : ***-build 1.0 by ***" },
        { "davenport stays, so does dave_x", "davenport stays, so does dave_x" },
        { "dave@example.com", "[email]" },
        // What was masked before still is.
        { "/home/someone/x and /Users/other", "/home/***/x and /Users/***" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (anonymiseSupportText (juce::String::fromUTF8 (c.text), homes, names), juce::String::fromUTF8 (c.anonymised)) << c.text;

    // The root folder or an empty name mask nothing.
    EXPECT_EQ (anonymiseSupportText ("/usr/bin x", { "/", "" }, { "" }), "/usr/bin x");
}

TEST (Anonymiser, TheProcessLocaleDoesNotMatter)
{
    // The host's locale is often "C", where the C library knows no letter outside ASCII.
    const std::string previous = std::setlocale (LC_CTYPE, nullptr);
    std::setlocale (LC_CTYPE, "C");
    const auto masked = anonymiseSupportText (juce::String::fromUTF8 ("j\xc3\xb6rg@example.com"), {}, {});
    std::setlocale (LC_CTYPE, previous.c_str());
    EXPECT_EQ (masked, "[email]");
}

TEST (Anonymiser, ThisProcessHomeFolderIsMasked)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    ASSERT_TRUE (home.length() > 1);
    EXPECT_EQ (anonymiseSupportText ("at " + home + "/x"), "at ~/x");
}
