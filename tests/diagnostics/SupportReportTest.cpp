// The support report: its readable header, the anonymiser and the sealed diagnostic block.
#include "diagnostics/SupportReport.h"

#include "diagnostics/SealReader.h"
#include "diagnostics/SealTestKey.h"
#include "diagnostics/SealedDiagnosticBlock.h"
#include "processor/DebugLog.h"
#include "support/OutputCapture.h"
#include "ui/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using editortest::EditorEnvironment;

namespace
{
// 2026-03-04 05:06:07 UTC.
constexpr juce::int64 reportWallMs = 1772600767000;

// Builds the processor as the given plug-in wrapper would.
struct WrapperTypeScope
{
    // The type is a static setting that the next AudioProcessor constructor picks up, so this
    // scope must be alive before the processor is made; setting it later would leave that
    // processor's type unchanged.
    explicit WrapperTypeScope (juce::AudioProcessor::WrapperType type) { juce::AudioProcessor::setTypeOfNextNewPlugin (type); }
    // Puts the type back to Undefined, so a processor made after the test does not inherit the
    // type of this one.
    ~WrapperTypeScope() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
};

// The order of the members matters. The wrapper type and the environment come first, because the
// processor and the editor are made under them; the editor comes after the processor it refers to,
// so it is destroyed before it. The callbacks in sources capture this, so a fixture must stay
// where it was built and must not be copied.
struct SupportFixture
{
    explicit SupportFixture (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Standalone)
        : wrapper (type)
    {
        // The main display stands second in the list, so a header that simply took the first one
        // would print 1920x1104 and fail against the expected 2560x1440.
        juce::Displays::Display side, main;
        side.totalArea = { 0, 0, 1920, 1104 };
        side.isMain = false;
        main.totalArea = { 1920, 0, 2560, 1440 };
        main.isMain = true;
        env.displays = { side, main };
        processor = std::make_unique<MasteringChainProcessor>();
        editor = std::make_unique<MasteringChainEditor> (*processor);
        binary.getFile().replaceWithText ("binary stand-in\n");
        // With the clock, the zone offset and the analyser text fixed, a second build from the
        // same editor can be compared with the first as text.
        sources.wallClockMs = [] { return reportWallMs; };
        sources.zoneOffsetSeconds = [] (juce::int64) { return 0; };
        sources.analyserText = [] { return juce::String ("analyser figures\n"); };
        sources.executableFile = [this] { return binary.getFile(); };
        // Keeps the plain text and counts the call before sealing. The tests can then compare what
        // went into the seal with what the finished report shows.
        sources.seal = [this] (const juce::String& text) {
            sealedText = text;
            ++seals;
            return sealDiagnosticText (text, {}, [] (uint8_t* b, size_t n) { fillSealRandom (b, n); }); // no key
        };
    }

    // Each call builds the report anew, so the seal count goes up and sealedText holds the data of
    // the latest call only.
    juce::String build() { return buildSupportReport (*editor, sources); }

    WrapperTypeScope wrapper;
    EditorEnvironment env;
    std::unique_ptr<MasteringChainProcessor> processor;
    std::unique_ptr<MasteringChainEditor> editor;
    juce::TemporaryFile binary;
    ReportSources sources;
    juce::String sealedText;
    int seals = 0;
};

// Converts with localtime_r, so the expected text follows the time zone of the machine that runs
// the test. The milliseconds are cut to whole seconds first: 1772600767000 becomes 1772600767. The
// result has 19 characters, which the buffer of 32 holds with its terminator.
juce::String localTimeText (juce::int64 wallMs)
{
    const std::time_t t = (std::time_t) (wallMs / 1000);
    std::tm local {};
    localtime_r (&t, &local);
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// The lines of the text, each without its "\n" (the text ends with one).
juce::StringArray linesOf (const juce::String& text)
{
    // Cutting at the last newline keeps the split from adding an empty entry at the end, while
    // blank lines inside the text stay as entries: "a\n\nb\n" gives "a", "" and "b". The line
    // indices used in the tests rely on this.
    juce::StringArray lines;
    lines.addTokens (text.upToLastOccurrenceOf ("\n", false, false), "\n", "");
    return lines;
}
} // namespace

//==================================================================================================
// Header.

TEST (SupportReport, HeaderLines)
{
    SupportFixture f;
    const auto text = f.build();
    EXPECT_FALSE (text.containsChar ('\r'));
    ASSERT_TRUE (text.endsWith ("\n"));
    const auto lines = linesOf (text);
    // Stops the test here when the report is too short; the comparison below covers 14 lines,
    // blank one included.
    ASSERT_GE (lines.size(), 14);

    // Does the rounding separately from the code under test. 15872 MB is 15.5 and gives 16, and
    // 16896 MB is 16.5 and also gives 16, under the default rounding mode.
    const double gb = std::nearbyint ((double) juce::SystemStats::getMemorySizeInMegabytes() / 1024.0); // halves to even
    const juce::StringArray expected {
        "=== KESTAL SUPPORT REPORT ===",
        "Generated  : " + localTimeText (reportWallMs) + " (local time)",
        "Product    : KESTAL 1.0.7 (Standalone)",
        "Host       : kestal_tests",
        "System     : Linux, " + processorBrandText() + " (" + juce::String (juce::SystemStats::getNumCpus()) + " cores), "
            + juce::String ((int) gb) + " GB RAM",
        "Display    : 2560x1440, window " + juce::String (f.editor->getWidth()) + "x" + juce::String (f.editor->getHeight()) + " at 100 %",
        "Audio      : 0 Hz, 0 samples per block",
        "This report contains no personal information: no names, e-mail addresses",
        "or file paths. The diagnostic data below is encrypted and can",
        "be read only by ZEVO Audio support.",
        "",
        "--- Diagnostic data (encrypted; readable only by ZEVO Audio support) ---",
        "(seal unavailable: no key)",
        "=== END ===",
    };
    EXPECT_EQ (lines, expected) << text;
    EXPECT_TRUE (text.endsWith ("(seal unavailable: no key)\n=== END ===\n")) << "no blank line before the end";
    EXPECT_EQ (f.seals, 1) << "the diagnostic data is built and handed to the seal even without a key";

    // Prepared (as a host does it), zoomed and without a main display.
    f.processor->setRateAndBufferSizeDetails (44100.0, 512);
    f.processor->prepareToPlay (44100.0, 512);
    // A tie chosen on purpose: 1.125 is 112.5 %, which rounds to the even 112. Rounding halves up
    // would print 113 and fail the check below.
    f.processor->uiZoomScale = 1.125;
    // Replaces the display list for this second build. Its one display is not marked main, so no
    // size can be named and the header prints "?".
    f.sources.displays = [] {
        juce::Displays::Display d {};
        d.totalArea = { 0, 0, 800, 600 };
        d.isMain = false;
        return juce::Array<juce::Displays::Display> { d };
    };
    const auto prepared = linesOf (f.build());
    // Index 5 is the display line and index 6 the audio line, in the order of the list above. The
    // window size is read from the editor after the zoom was set, not remembered from the first
    // build.
    EXPECT_EQ (prepared[5], "Display    : ?, window " + juce::String (f.editor->getWidth()) + "x" + juce::String (f.editor->getHeight())
                                + " at 112 %");
    EXPECT_EQ (prepared[6], "Audio      : 44100 Hz, 512 samples per block");
    // Pairs with prepareToPlay above, before the fixture destroys the processor.
    f.processor->releaseResources();
}

TEST (SupportReport, ProductLineNamesTheWrapper)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType type;
        const char* name;
    };
    for (const auto& c : { Case { juce::AudioProcessor::wrapperType_VST3, "VST3" }, Case { juce::AudioProcessor::wrapperType_LV2, "LV2" },
                           Case { juce::AudioProcessor::wrapperType_Undefined, "Undefined" } })
    {
        // The wrapper type takes effect only while a processor is constructed, so every case needs
        // its own fixture. The previous one is gone by then and has put the type back to
        // Undefined.
        SupportFixture f (c.type);
        EXPECT_EQ (linesOf (f.build())[2], juce::String ("Product    : KESTAL 1.0.7 (") + c.name + ")");
    }
}

TEST (SupportReport, HeaderPieces)
{
    const juce::File host ("/opt/hosts/Some Host.app");
    struct HostCase
    {
        const char* description;
        const char* name;
    };
    // An empty description, or one with "unknown" anywhere in it in upper or lower case, falls
    // back to the file name without its extension: "/opt/hosts/Some Host.app" gives "Some Host".
    // Other descriptions pass through unchanged.
    for (const auto& c : { HostCase { "Unknown", "Some Host" }, HostCase { "", "Some Host" }, HostCase { "an UNKNOWN host", "Some Host" },
                           HostCase { "Reaper", "Reaper" }, HostCase { "Ardour", "Ardour" } })
        EXPECT_EQ (supportHostName (c.description, host), c.name) << c.description;

    struct SystemCase
    {
        const char* name;
        const char* shown;
    };
    // Only the exact spelling "Mac OSX" is replaced, and the version after it is kept. "mac OSX
    // 14" differs in case and stays as it is.
    for (const auto& c : { SystemCase { "Mac OSX 14.5", "macOS 14.5" }, SystemCase { "Mac OSX", "macOS" }, SystemCase { "Linux", "Linux" },
                           SystemCase { "mac OSX 14", "mac OSX 14" } })
        EXPECT_EQ (supportSystemName (c.name), c.shown) << c.name;

    struct RoundCase
    {
        double value;
        juce::int64 rounded;
    };
    // Ties go to the even neighbour, also below zero: 112.5 gives 112, 113.5 gives 114 and -1.5
    // gives -2. The values 2.4999 and 2.5001 show that the rule applies to exact ties only and
    // that anything beside them goes to the nearest integer.
    for (const auto& c : { RoundCase { 112.5, 112 }, RoundCase { 113.5, 114 }, RoundCase { 0.5, 0 }, RoundCase { 1.5, 2 },
                           RoundCase { 2.4999, 2 }, RoundCase { 2.5001, 3 }, RoundCase { 15.5, 16 }, RoundCase { 16.5, 16 },
                           RoundCase { 100.0, 100 }, RoundCase { -0.5, 0 }, RoundCase { -1.5, -2 } })
        EXPECT_EQ (roundHalfToEven (c.value), c.rounded) << c.value;

    juce::Displays::Display a, b, c;
    a.totalArea = { 0, 0, 1280, 800 };
    b.totalArea = { 0, 0, 1920, 1080 };
    c.totalArea = { 0, 0, 3840, 2160 };
    a.isMain = b.isMain = c.isMain = false;
    // An empty list and a list without a main display give the same "?"; no display is picked as a
    // substitute.
    EXPECT_EQ (mainDisplaySizeText ({}), "?");
    EXPECT_EQ (mainDisplaySizeText ({ a, b }), "?");
    b.isMain = true;
    // The marked display stands in the middle, so taking the first, the last or the largest one
    // would fail.
    EXPECT_EQ (mainDisplaySizeText ({ a, b, c }), "1920x1080");
    c.isMain = true;
    EXPECT_EQ (mainDisplaySizeText ({ a, b, c }), "3840x2160") << "several marked main: the last one";
}

//==================================================================================================
// Anonymiser.

TEST (SupportReport, AnonymiserTable)
{
    struct Case
    {
        const char* text;
        const char* anonymised;
    };
    // A folder name runs up to a slash, a backslash, a space or a newline, and an empty name
    // leaves the text alone. The character that ends a name is not used up: in "/Users/a/Users/b"
    // the slash after "a" also begins the next match, so both names are masked. The match is
    // case-sensitive, as "/users/" shows.
    const Case cases[] {
        { "/Users/someone/Music", "/Users/***/Music" },
        { "C:\\Users\\someone\\x", "C:\\Users\\***\\x" },
        { "at /home/someone\nnext", "at /home/***\nnext" },
        { "/home/someone", "/home/***" },
        { "/Users/ x", "/Users/ x" },
        { "/Users//x", "/Users//x" },
        { "/Users/\nx", "/Users/\nx" },
        { "ends /Users/", "ends /Users/" },
        { "/Users/someone x", "/Users/*** x" },
        { "/Users/a/Users/b", "/Users/***/Users/***" },
        { "/Users/ab", "/Users/***" },
        { "/Users//Users/someone/x", "/Users//Users/***/x" }, // the pattern right after an empty segment
        { "/users/someone/x", "/users/someone/x" },
        { "/Users/J\xc3\xbcrgen/x \xc3\xa9 /home/\xc3\xa9l\xc3\xa8ve", "/Users/***/x \xc3\xa9 /home/***" },
        { "write to a.b@example.com or c+d_e-f@mail.example.org.", "write to [email] or [email]" },
        { "x@localhost stays", "x@localhost stays" },
        { "@example.com", "@example.com" },
        { "name@", "name@" },
        { "a @b.c", "a @b.c" },
        { "a@ b.c", "a@ b.c" },
        { "a@b@c.d", "a@[email]" },
        { "CPU @ 2.60GHz", "CPU @ 2.60GHz" },
        { "one@two.three, four@five.six", "[email], [email]" },
        { "/home/x@y.z", "/home/***" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (anonymiseSupportText (juce::String::fromUTF8 (c.text)), juce::String::fromUTF8 (c.anonymised)) << c.text;
}

// The anonymiser runs over the header only: the host line and a user's folder in it are masked.
TEST (SupportReport, AnonymiserCoversTheHeader)
{
    SupportFixture f;
    const auto text = f.build();
    // The cut keeps the start of the diagnostic heading but nothing of the block, which must not
    // be altered by masking.
    const auto header = text.upToFirstOccurrenceOf ("\n--- Diagnostic data", true, false);
    // The masks map to themselves, so the second pass can only change a header in which a folder
    // name or an address was left.
    EXPECT_EQ (anonymiseSupportText (header), header) << "a second pass changes nothing";
    EXPECT_TRUE (header.contains ("Host       : kestal_tests\n"));
}

//==================================================================================================
// The sealed block.

TEST (SupportReport, SealedBlockOpensToTheDiagnosticData)
{
    const auto& key = kestal::test::sealTestKeyPair();
    SupportFixture f;
    // Replaces the fixture's seal with one that has a real public key, and keeps the same
    // recording, so the opened text can be compared with what was handed over.
    f.sources.seal = [&] (const juce::String& text) {
        f.sealedText = text;
        ++f.seals;
        return sealDiagnosticText (text, key.publicKey, [] (uint8_t* b, size_t n) { fillSealRandom (b, n); });
    };
    const auto text = f.build();
    ASSERT_EQ (f.seals, 1);

    const auto heading = juce::String ("--- Diagnostic data (encrypted; readable only by ZEVO Audio support) ---\n");
    // Takes what lies between the heading and the end marker, without either. The block keeps its
    // last newline, which linesOf expects.
    const auto block = text.fromFirstOccurrenceOf (heading, false, false).upToLastOccurrenceOf ("=== END ===\n", false, false);
    ASSERT_TRUE (text.endsWith ("\n=== END ===\n"));
    for (const auto& line : linesOf (block))
    {
        EXPECT_LE (line.length(), 76);
        EXPECT_TRUE (line.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")) << line;
    }
    const auto opened = kestal::test::openSealLines (block, key.privateKey);
    ASSERT_TRUE (opened.ok) << opened.error;
    // The length is passed explicitly, as the opened bytes need not end in a zero.
    const auto openedText = juce::String::fromUTF8 ((const char*) opened.text.getData(), (int) opened.text.getSize());
    EXPECT_EQ (openedText, f.sealedText);

    // What was sealed is the diagnostic data of the same editor and sources.
    EXPECT_EQ (f.sealedText, buildDiagnosticData (*f.editor, f.sources));
    EXPECT_TRUE (f.sealedText.startsWith ("=== KESTAL DIAGNOSTIC DATA ===\n"));
    EXPECT_TRUE (f.sealedText.contains ("\n--- Analyser ---\nanalyser figures\n"));

    // None of its lines is in the report in the clear.
    const auto reportLines = linesOf (text);
    for (const auto& line : linesOf (f.sealedText))
    {
        // Blank lines are skipped because the header has one of its own, which would count as a
        // match.
        if (line.isNotEmpty())
        {
            EXPECT_FALSE (reportLines.contains (line)) << line;
        }
    }
}

TEST (SupportReport, WithoutAKeyNothingOfTheDataShows)
{
    SupportFixture f;
    const auto text = f.build();
    EXPECT_TRUE (text.contains ("\n(seal unavailable: no key)\n=== END ===\n"));
    // Must hold before the loop: with no recorded text there would be no lines to look for, and
    // the loop would pass without checking anything.
    ASSERT_TRUE (f.sealedText.startsWith ("=== KESTAL DIAGNOSTIC DATA ===\n"));
    const auto reportLines = linesOf (text);
    for (const auto& line : linesOf (f.sealedText))
    {
        if (line.isNotEmpty())
        {
            EXPECT_FALSE (reportLines.contains (line)) << line;
        }
    }

    // The build's own key: this build is configured without one.
    if (juce::String (supportPublicKey).isEmpty())
    {
        EXPECT_TRUE (buildSupportReport (*f.editor).endsWith ("\n(seal unavailable: no key)\n=== END ===\n"));
    }
}

// Building the report logs nothing and prints nothing, with every source the system's own.
TEST (SupportReport, WritesNothing)
{
    SupportFixture f;
    // The ring is shared by the whole process. Clearing it and adding one known entry gives a
    // snapshot that would change if the report either added to the ring or emptied it.
    DebugLogRing::instance().clear();
    appendDebugLog ("before the report");
    const auto ringBefore = DebugLogRing::instance().snapshot();

    const auto capture = juce::File::createTempFile ("reportout");
    kestal::test::StdOutputCapture output (capture);
    // If the capture file could not be opened, its size would be 0 in any case and the check below
    // would prove nothing.
    ASSERT_GE (output.sink, 0);
    const auto text = buildSupportReport (*f.editor);
    // Comes before the expectations, so that their failure messages reach the real output and do
    // not end up in the file whose size is checked.
    output.restore();

    EXPECT_TRUE (text.startsWith ("=== KESTAL SUPPORT REPORT ===\n"));
    EXPECT_TRUE (text.endsWith ("=== END ===\n"));
    EXPECT_EQ (capture.getSize(), 0) << capture.loadFileAsString();
    EXPECT_EQ (DebugLogRing::instance().snapshot(), ringBefore);
    capture.deleteFile();
    // Leaves the shared ring empty for the tests that follow.
    DebugLogRing::instance().clear();
}
