/*
 * Checks how a version text and single strings are read from a bundle's Info.plist. The fixture
 * builds small fake bundles in a scratch folder, with the static helpers nesting into each other:
 * versions makes entries, plist wraps them in a document and makeBundle writes it beside a dummy
 * executable. One test runs a table of paths through bundleVersionForPath, the other opens a
 * dictionary and asks for keys directly. In both, unusable input is expected to give an empty
 * string or a null dictionary.
 */
#include "diagnostics/BundleInfo.h"

#include <gtest/gtest.h>

namespace
{
// A scratch folder of fake bundles, removed afterwards.
struct FakeBundles : ::testing::Test
{
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder still has to be created.
        root = juce::File::createTempFile ("bundles");
        ASSERT_TRUE (root.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    // <root>/<bundlePath>/Contents/Info.plist with the text, and <root>/<bundlePath>/Contents/MacOS/Host.
    juce::File makeBundle (const juce::String& bundlePath, const juce::String& plistText)
    {
        const auto bundle = root.getChildFile (bundlePath);
        const auto contents = bundle.getChildFile ("Contents");
        // Creating MacOS also creates the bundle and Contents folders above it. These are EXPECT
        // checks because the ASSERT macros need a function that returns void.
        EXPECT_TRUE (contents.getChildFile ("MacOS").createDirectory());
        EXPECT_TRUE (contents.getChildFile ("MacOS").getChildFile ("Host").replaceWithText ("#!/bin/sh\n"));
        EXPECT_TRUE (contents.getChildFile ("Info.plist").replaceWithText (plistText));
        return bundle;
    }

    static juce::String plist (const juce::String& entries, const juce::String& doctypeExtra = {})
    {
        // doctypeExtra lands inside the DOCTYPE, before its closing bracket, which is where an
        // entity declaration has to stand.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\""
               + doctypeExtra + ">\n<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n";
    }

    static juce::String entry (const juce::String& key, const juce::String& valueElement)
    {
        // The value is a complete element, so a caller can pass a number, a flag or an empty
        // string element as easily as text.
        return "\t<key>" + key + "</key>\n\t" + valueElement + "\n";
    }

    static juce::String versions (const juce::String& shortVersion, const juce::String& build)
    {
        // The texts go in unescaped, so a case that wants an ampersand has to write it as &amp;
        // itself.
        return entry ("CFBundleShortVersionString", "<string>" + shortVersion + "</string>")
             + entry ("CFBundleVersion", "<string>" + build + "</string>");
    }

    juce::File root;
};
} // namespace

TEST_F (FakeBundles, VersionTable)
{
    // The pair straddles the length limit: 255 bytes are still returned, 256 are treated as if the
    // key were absent.
    const auto longText = juce::String::repeatedString ("9", 256);
    const auto exactText = juce::String::repeatedString ("9", 255);
    // 128 two-byte letters: 256 bytes in UTF-8, although 128 characters.
    const auto longUtf8 = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0xe9), 128);
    // The filler alone is 1,048,576 bytes, so the document exceeds 1 MiB. The version keys stand
    // before it, so the empty result expected below shows that the whole file is refused and not
    // just cut short.
    juce::String huge = versions ("1.0", "1");
    huge += "<!-- " + juce::String::repeatedString ("x", 1024 * 1024) + " -->";

    struct Case
    {
        const char* name;
        juce::String bundle;   // relative to the scratch root; empty: no bundle made
        juce::String plistText;
        juce::String lookUp;   // relative to the scratch root
        juce::String expected;
    };
    // The expected form is the short version, a space and the build in brackets. A missing part
    // leaves the rest unchanged, so a build alone keeps its leading space: " (345)". Values stored
    // as numbers count as missing. In the entity case even the plain build 345 is lost, since the
    // declaration rules out the whole file. The last case shows that the path looked up has to
    // exist, even inside a good bundle.
    const std::vector<Case> cases {
        { "executable inside an application", "Host.app", plist (versions ("1.2", "345")), "Host.app/Contents/MacOS/Host", "1.2 (345)" },
        { "the bundle folder itself", "Host.app", plist (versions ("1.2", "345")), "Host.app", "1.2 (345)" },
        { "capital extension", "Loud.APP", plist (versions ("2.0", "7")), "Loud.APP/Contents/MacOS/Host", "2.0 (7)" },
        { "service bundle", "Helper.xpc", plist (versions ("3.1", "88")), "Helper.xpc/Contents/MacOS/Host", "3.1 (88)" },
        { "nearest bundle wins", "Outer.app/Contents/XPCServices/Inner.xpc", plist (versions ("0.9", "1")),
          "Outer.app/Contents/XPCServices/Inner.xpc/Contents/MacOS/Host", "0.9 (1)" },
        { "short version alone", "Host.app", plist (entry ("CFBundleShortVersionString", "<string>4.5</string>")),
          "Host.app/Contents/MacOS/Host", "4.5" },
        { "build alone", "Host.app", plist (entry ("CFBundleVersion", "<string>345</string>")), "Host.app/Contents/MacOS/Host", " (345)" },
        { "version stored as a number", "Host.app",
          plist (entry ("CFBundleShortVersionString", "<real>1.2</real>") + entry ("CFBundleVersion", "<string>345</string>")),
          "Host.app/Contents/MacOS/Host", " (345)" },
        { "build stored as a number", "Host.app",
          plist (entry ("CFBundleShortVersionString", "<string>1.2</string>") + entry ("CFBundleVersion", "<integer>345</integer>")),
          "Host.app/Contents/MacOS/Host", "1.2" },
        { "value of 256 bytes", "Host.app", plist (versions (longText, "345")), "Host.app/Contents/MacOS/Host", " (345)" },
        { "value of 255 bytes", "Host.app", plist (versions (exactText, "345")), "Host.app/Contents/MacOS/Host", exactText + " (345)" },
        { "value of 256 UTF-8 bytes", "Host.app", plist (versions ("1.2", longUtf8)), "Host.app/Contents/MacOS/Host", "1.2" },
        { "escaped text", "Host.app", plist (versions ("1.2 &amp; up", "345")), "Host.app/Contents/MacOS/Host", "1.2 & up (345)" },
        { "no version keys", "Host.app", plist (entry ("CFBundleName", "<string>Host</string>")), "Host.app/Contents/MacOS/Host", "" },
        { "entity declaration", "Host.app",
          plist (versions ("&v;", "345"), " [<!ENTITY v \"1.2\">]"), "Host.app/Contents/MacOS/Host", "" },
        { "over 1 MiB", "Host.app", plist (huge), "Host.app/Contents/MacOS/Host", "" },
        { "not XML", "Host.app", "CFBundleVersion = 345;", "Host.app/Contents/MacOS/Host", "" },
        { "in no bundle", "Tools/Host.bundle", plist (versions ("1.2", "345")), "Tools/Host.bundle/Contents/MacOS/Host", "" },
        { "missing path inside a bundle", "Host.app", plist (versions ("1.2", "345")), "Host.app/Contents/MacOS/Gone", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Many cases reuse Host.app with other contents, so each starts from an empty folder and
        // sees nothing of the one before.
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory());
        if (c.bundle.isNotEmpty())
            makeBundle (c.bundle, c.plistText);
        EXPECT_EQ (bundleVersionForPath (root.getChildFile (c.lookUp).getFullPathName()), c.expected);
    }

    // Paths with no bundle to find: an empty one, one that does not exist, and the file system
    // root, where there is no parent left to search.
    EXPECT_EQ (bundleVersionForPath (""), "");
    EXPECT_EQ (bundleVersionForPath (root.getChildFile ("nothing/here").getFullPathName()), "");
    EXPECT_EQ (bundleVersionForPath ("/"), "");
}

TEST_F (FakeBundles, InfoStringsByKey)
{
    // CFBundleVersion appears twice with different values, to pin down which entry is used.
    const auto bundle = makeBundle ("Host.app", plist (entry ("CFBundleName", "<string>Host</string>")
                                                       + entry ("CFBundleVersion", "<string>345</string>")
                                                       + entry ("Flag", "<true/>") + entry ("Empty", "<string/>")
                                                       + entry ("CFBundleVersion", "<string>999</string>")));
    const auto info = openBundleInfo (bundle);
    // A fatal check, because the lines below dereference the pointer.
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (getBundleInfoString (*info, "CFBundleName"), "Host");
    EXPECT_EQ (getBundleInfoString (*info, "CFBundleVersion"), "345") << "the first entry of a key counts";
    // A value that is not a string reads the same as an empty string or a missing key, so a caller
    // cannot tell the three apart.
    EXPECT_EQ (getBundleInfoString (*info, "Flag"), "");
    EXPECT_EQ (getBundleInfoString (*info, "Empty"), "");
    EXPECT_EQ (getBundleInfoString (*info, "Missing"), "");
    EXPECT_EQ (getBundleInfoString (BundleInfoDictionary {}, "CFBundleVersion"), "");

    // A folder in the property list's place, or no Contents folder at all.
    const auto other = root.getChildFile ("Other.app");
    // Creates a folder that is itself named Info.plist, so the path exists but is no file.
    ASSERT_TRUE (other.getChildFile ("Contents").getChildFile ("Info.plist").createDirectory());
    EXPECT_EQ (openBundleInfo (other), nullptr);
    // Bare.app is not created at all, so this also covers a bundle path with nothing behind it.
    EXPECT_EQ (openBundleInfo (root.getChildFile ("Bare.app")), nullptr);
}
