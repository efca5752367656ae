// eqthreads.txt and startup-defaults.xml: locations, reading rules, clamps and the saved analyser view.
#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"
#include "support/StubProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace
{
// Writes a file at one of the real locations for the length of a test, then removes it.
class ScopedFile
{
public:
    // Only stores the path; the disk is untouched until one of the three methods below runs. They
    // replace whatever already stood there, and the destructor deletes it, so an existing settings
    // file at that location would be lost.
    explicit ScopedFile (juce::File where) : file (std::move (where)) {}
    ScopedFile& withText (const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        // Writes 8-bit text without a byte-order mark and with single line feeds, so for plain
        // ASCII text the file size is the text length. The 64-byte and 64 KiB limits tested below
        // depend on that.
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return *this;
    }
    ScopedFile& asFifo()
    {
        // mkfifo fails when the path already exists, so anything there goes first.
        file.deleteRecursively();
        file.getParentDirectory().createDirectory();
        EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        return *this;
    }
    ScopedFile& asFolder()
    {
        file.deleteRecursively();
        EXPECT_TRUE (file.createDirectory());
        return *this;
    }
    // Works for a file, a pipe or a folder, and does no harm if the test has already deleted it.
    ~ScopedFile() { file.deleteRecursively(); }

    const juce::File file;
};

// A bare processor holding the product's parameter tree.
class ParameterHost : public kestal::test::StubProcessor
{
public:
    // The tree adds its parameters to the processor it is given, so the base class must be
    // complete first, which the order of construction ensures. The real layout gives the tests the
    // real ranges, steps and defaults.
    ParameterHost() : StubProcessor ("host"), apvts (*this, nullptr, "PARAMETERS", MasteringChainProcessor::createParameterLayout()) {}

    juce::AudioProcessorValueTreeState apvts;
};

// Records every parameter change the tree reports.
struct ChangeRecorder : juce::AudioProcessorValueTreeState::Listener
{
    void parameterChanged (const juce::String& id, float value) override { changes.push_back ({ id.toStdString(), value }); }
    std::vector<std::pair<std::string, float>> changes;
};

// The processor's members that the start-up defaults may change, at their construction defaults.
struct Mirrors
{
    // The same 27 numbers as the fresh uiViewState text in the session state test; a changed
    // default has to be changed in both.
    static constexpr int defaultsOfViewState[27] = { 2, 0, 0, 2, -1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 100, 0, 1, 0, 1, 1, 0, 0, 2, 3, 0, 1 };

    Mirrors()
    {
        // Atomics cannot be copied, so the array is filled by assignment and not initialised from
        // the table.
        for (size_t i = 0; i < uiViewState.size(); ++i)
            uiViewState[i] = defaultsOfViewState[i];
    }

    // The targets refer to this object's members, which is how the tests see what was applied, and
    // the lookup captures this. The mirrors must therefore outlive the targets.
    StartupDefaultsTargets targets()
    {
        return { uiThemeId, kestalTint, uiZoomScale, outputKMode, monPrintExport, monSectionOff, uiViewState,
                 [this] (const juce::String& id) { return host.apvts.getParameter (id); }, startupDefaults };
    }

    std::vector<int> viewState() const
    {
        std::vector<int> v;
        for (auto& e : uiViewState)
            v.push_back (e.load());
        return v;
    }

    std::atomic<int> uiThemeId { 5 }, kestalTint { 0 };
    std::atomic<double> uiZoomScale { 1.0 };
    std::atomic<int> outputKMode { 1 };
    std::atomic<bool> monPrintExport { false }, monSectionOff { false };
    std::array<std::atomic<int>, 27> uiViewState {};
    juce::ValueTree startupDefaults;
    ParameterHost host;
};

// The attributes go in as they stand, without escaping, so callers write character references
// themselves. The root can be replaced to test a wrong one.
juce::String startupXml (const juce::String& attributes, const juce::String& root = "KESTALStartup")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " " + attributes + "/>\n";
}

// Start-up defaults holding the attributes, in the defaults file for the helper's life and applied to
// mirrors made after the file was written.
struct AppliedStartup
{
    // Members are initialised in the order they are declared below, not in the order listed here:
    // the path, then the write inside the comma expression, then the mirrors. Moving a member
    // would change when the file is written.
    explicit AppliedStartup (const juce::String& attributes)
        : file (getStartupDefaultsFile()), written ((file.withText (startupXml (attributes)), true))
    {
        auto targets = mirrors.targets();
        applyStartupDefaults (targets);
    }

    ScopedFile file;
    bool written; // the text is in the file before the mirrors are made
    Mirrors mirrors;
};

// -1 marks a field as not filled in, so a load that finds no view can be shown to have left the
// record alone.
struct ViewRecord
{
    float fMin = -1, fMax = -1, dbOffset = -1, dbSpan = -1;
    int rangeIndex = -1;
};

juce::String home() { return juce::String (std::getenv ("HOME")); }
} // namespace

// The expected paths are built from HOME, and the last check needs a home that holds no
// eqthreads.txt yet.
TEST (SettingsFiles, LocationsFollowTheUserFolders)
{
    // Linux: JUCE's default settings file for these options is ~/ZEVO Audio/KESTAL/KESTAL.settings.
    EXPECT_EQ (settingsFileOptions().getDefaultFile().getFullPathName(), home() + "/ZEVO Audio/KESTAL/KESTAL.settings");
    EXPECT_EQ (getEqThreadsFile().getFullPathName(), home() + "/ZEVO Audio/KESTAL/eqthreads.txt");
    EXPECT_EQ (getStartupDefaultsFile().getFullPathName(),
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                   .getChildFile ("ZEVO Audio/KESTAL/startup-defaults.xml").getFullPathName());
    // The documents folder can be configured separately on Linux; this holds it under the same
    // HOME as the other files.
    EXPECT_TRUE (getStartupDefaultsFile().isAChildOf (juce::File (home())));
    EXPECT_FALSE (getEqThreadsFile().exists()); // building the path creates nothing
}

TEST (SettingsFiles, EqThreadsModeFromTheFile)
{
    struct Case { const char* text; int mode; };
    // 1 is on, 2 is off and 0 is what any other text gives. Case and surrounding white space do
    // not matter, but all the remaining text must match, so "on\noff" is neither.
    const std::vector<Case> cases {
        { "on", 1 }, { "ON\n", 1 }, { "  on \t", 1 }, { "On\r\n", 1 },
        { "off", 2 }, { "Off\n", 2 }, { "\n OFF \n", 2 },
        { "auto\n", 0 }, { "1", 0 }, { "", 0 }, { "onn", 0 }, { "o n", 0 }, { "on\noff", 0 }, { "true", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text).replace ("\n", "\\n").toStdString());
        ScopedFile file (getEqThreadsFile());
        file.withText (c.text);
        // 7 is none of the three results, so a read that stored nothing would also fail the rows
        // that expect 0.
        std::atomic<int> mode { 7 };
        readEqThreadsMode (mode);
        EXPECT_EQ (mode.load(), c.mode);
    }
}

TEST (SettingsFiles, EqThreadsModeKeptWithoutAReadableFile)
{
    // Starts at 2 because unrecognised text stores 0: without a readable file nothing may be
    // stored at all.
    std::atomic<int> mode { 2 };
    readEqThreadsMode (mode); // no file
    EXPECT_EQ (mode.load(), 2);

    {
        ScopedFile folder (getEqThreadsFile());
        folder.asFolder();
        readEqThreadsMode (mode);
        EXPECT_EQ (mode.load(), 2);
    }
    {
        // A pipe with no writer: refused at once instead of waiting for one.
        ScopedFile pipe (getEqThreadsFile());
        pipe.asFifo();
        readEqThreadsMode (mode);
        EXPECT_EQ (mode.load(), 2);
    }

    // 64 bytes are read; one more and the file is not a setting at all.
    const juce::String on64 = "on" + juce::String::repeatedString (" ", 62);
    {
        ScopedFile file (getEqThreadsFile());
        file.withText (on64);
        std::atomic<int> m { 0 };
        readEqThreadsMode (m);
        EXPECT_EQ (m.load(), 1);
    }
    {
        ScopedFile file (getEqThreadsFile());
        file.withText (on64 + " ");
        // Starting at 2 exposes both wrong outcomes: reading just the first 64 bytes would give 1,
        // and treating the text as unknown would give 0.
        std::atomic<int> m { 2 };
        readEqThreadsMode (m);
        EXPECT_EQ (m.load(), 2);
    }
}

// The limits are theme 0 to 5, tint 0 to 2, zoom 0.5 to 3.0 and K mode 0 to 5; the zoom range is
// wider than the 0.8 to 2.0 of a restored session. Numbers are read from the front of the text, so
// "3abc" is 3, "2.5x" is 2.5 and "abc" is 0. The flags take 1, 2, yes and true as on, whatever the
// case and with a trailing space, and 0 and no as off.
TEST (SettingsFiles, StartupDefaultsApplyWithClamps)
{
    struct Case
    {
        const char* attributes;
        int theme, tint;
        double zoom;
        int kMode;
        bool print, sectionOff;
    };
    // Defaults: theme 5, tint 0, zoom 1.0, K mode 1, both flags off.
    const std::vector<Case> cases {
        { "uiThemeId=\"9\" kestalTint=\"7\" uiZoomScale=\"0.2\" outputKMode=\"9\" monPrintExport=\"1\" monSectionOff=\"yes\"", 5, 2, 0.5, 5, true, true },
        { "uiThemeId=\"-3\" kestalTint=\"-1\" uiZoomScale=\"4\" outputKMode=\"-2\" monPrintExport=\"true\" monSectionOff=\"0\"", 0, 0, 3.0, 0, true, false },
        { "uiThemeId=\"2\" kestalTint=\"1\" uiZoomScale=\"1.75\" outputKMode=\"3\" monPrintExport=\"no\" monSectionOff=\"TRUE \"", 2, 1, 1.75, 3, false, true },
        { "uiThemeId=\"3abc\" uiZoomScale=\"2.5x\" outputKMode=\"abc\" monPrintExport=\"2\"", 3, 0, 2.5, 0, true, false },
        { "uiZoomScale=\"0.9\"", 5, 0, 0.9, 1, false, false }, // absent attributes leave members alone
        { "somethingElse=\"4\"", 5, 0, 1.0, 1, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        AppliedStartup startup (c.attributes);
        auto& m = startup.mirrors;

        EXPECT_EQ (m.uiThemeId.load(), c.theme);
        EXPECT_EQ (m.kestalTint.load(), c.tint);
        EXPECT_DOUBLE_EQ (m.uiZoomScale.load(), c.zoom);
        EXPECT_EQ (m.outputKMode.load(), c.kMode);
        EXPECT_EQ (m.monPrintExport.load(), c.print);
        EXPECT_EQ (m.monSectionOff.load(), c.sectionOff);
        // The tree is kept even when no member knows its attributes, as in the last row.
        EXPECT_TRUE (m.startupDefaults.isValid());
        EXPECT_EQ (m.startupDefaults.getType().toString(), "KESTALStartup");
    }
}

TEST (SettingsFiles, UiViewStateTokens)
{
    const std::vector<int> defaults (std::begin (Mirrors::defaultsOfViewState), std::end (Mirrors::defaultsOfViewState));
    // Builds an expected list from the defaults and a few index and value pairs, so each row shows
    // only what its text changes.
    auto with = [&] (std::vector<std::pair<int, int>> changes) {
        auto v = defaults;
        for (auto [index, value] : changes)
            v[(size_t) index] = value;
        return v;
    };

    struct Case { const char* text; std::vector<int> expected; };
    // Text is split at single spaces, so the two spaces in "7  9" make an empty token that sets
    // entry 1 to 0 and puts the 9 in entry 2. A tab does not split: it stays in front of the 4 and
    // is skipped when the number is read. Of 29 tokens the last two are dropped, and numbers too
    // large for an int stop at its limits. The lowest int is written as a subtraction because
    // 2147483648 does not fit in an int literal.
    const std::vector<Case> cases {
        { "7 8 9", with ({ { 0, 7 }, { 1, 8 }, { 2, 9 } }) },
        { "7  9", with ({ { 0, 7 }, { 1, 0 }, { 2, 9 } }) },                            // empty token: 0, then shifted
        { "-5 +7 12abc x \t4", with ({ { 0, -5 }, { 1, 7 }, { 2, 12 }, { 3, 0 }, { 4, 4 } }) },
        { "3 ", with ({ { 0, 3 }, { 1, 0 } }) },                                          // trailing space: one empty token
        { "", defaults },
        { "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29",
          { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27 } },
        { "99999999999 -99999999999", with ({ { 0, 2147483647 }, { 1, -2147483647 - 1 } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // An XML parser may turn a literal tab inside an attribute value into a space, so the tab
        // is passed as a character reference.
        AppliedStartup startup ("uiViewState=\"" + juce::String (c.text).replace ("\t", "&#9;") + "\"");
        auto& m = startup.mirrors;
        EXPECT_EQ (m.viewState(), c.expected);
    }
}

TEST (SettingsFiles, GonioValuesReachTheParameterListeners)
{
    ScopedFile file (getStartupDefaultsFile());
    // A speed of 7 lies past the last choice and ends as 2, and a type of 0.6 snaps to 1; zoom and
    // persist are in range. The attributes are written in a different order from the one checked
    // below, so the sequence the listener sees is not the file's.
    file.withText (startupXml ("gon_zoom=\"2.0\" gon_persist=\"2\" gon_speed=\"7\" gon_type=\"0.6\""));
    Mirrors m;
    ChangeRecorder recorder;
    // Attached before the defaults are applied, so the recorder sees those four changes and
    // nothing else.
    for (const char* id : { "gon_zoom", "gon_persist", "gon_speed", "gon_type" })
        m.host.apvts.addParameterListener (id, &recorder);

    auto targets = m.targets();
    applyStartupDefaults (targets);

    // Applied in the order persist, speed, type, zoom; choices snap and clamp to their range.
    ASSERT_EQ (recorder.changes.size(), 4u);
    EXPECT_EQ (recorder.changes[0].first, "gon_persist");
    EXPECT_FLOAT_EQ (recorder.changes[0].second, 2.0f);
    EXPECT_EQ (recorder.changes[1].first, "gon_speed");
    EXPECT_FLOAT_EQ (recorder.changes[1].second, 2.0f);
    EXPECT_EQ (recorder.changes[2].first, "gon_type");
    EXPECT_FLOAT_EQ (recorder.changes[2].second, 1.0f);
    EXPECT_EQ (recorder.changes[3].first, "gon_zoom");
    EXPECT_NEAR (recorder.changes[3].second, 2.0f, 1e-4f);
    EXPECT_NEAR (m.host.apvts.getRawParameterValue ("gon_zoom")->load(), 2.0f, 1e-4f);

    // The recorder is destroyed before the mirrors, so the tree has to let go of its pointer
    // first.
    for (const char* id : { "gon_zoom", "gon_persist", "gon_speed", "gon_type" })
        m.host.apvts.removeParameterListener (id, &recorder);
}

TEST (SettingsFiles, GonioZoomClampedToItsRangeAndMissingParametersSkipped)
{
    ScopedFile file (getStartupDefaultsFile());
    file.withText (startupXml ("gon_zoom=\"100\" gon_persist=\"0\""));
    Mirrors m;
    auto targets = m.targets();
    // Makes gon_persist look as if it did not exist. The null must be skipped, and the zoom, which
    // is applied after it, must still get through: 100 is held to 8, while the persist parameter
    // keeps its default of 1.
    targets.findParameter = [&] (const juce::String& id) -> juce::RangedAudioParameter* {
        return id == "gon_persist" ? nullptr : m.host.apvts.getParameter (id);
    };
    applyStartupDefaults (targets);
    EXPECT_FLOAT_EQ (m.host.apvts.getRawParameterValue ("gon_zoom")->load(), 8.0f);
    EXPECT_FLOAT_EQ (m.host.apvts.getRawParameterValue ("gon_persist")->load(), 1.0f); // untouched default
}

TEST (SettingsFiles, UnacceptableFilesChangeNothing)
{
    const juce::String wellFormed = startupXml ("uiThemeId=\"1\" fftViewSet=\"1\"");
    struct Case { const char* what; juce::String text; bool folder; bool fifo = false; };
    // Both declaration rows are well-formed XML and are refused all the same; such a declaration
    // is where entities are defined. In the last row the padding alone is 65536 bytes, so the
    // markup around it takes the file over the limit.
    const std::vector<Case> cases {
        { "wrong root", startupXml ("uiThemeId=\"1\" fftViewSet=\"1\"", "KESTALStartupX"), false },
        { "unterminated comment", "<KESTALStartup uiThemeId=\"1\" fftViewSet=\"1\"><!-- </KESTALStartup>", false },
        { "unmatched quotes", "<KESTALStartup fftViewSet=\"1\" uiThemeId=\"1/>", false },
        { "missing '='", "<KESTALStartup fftViewSet=\"1\" uiThemeId \"1\"/>", false },
        { "not XML", "uiThemeId=1", false },
        { "empty", "", false },
        { "a folder in its place", {}, true },
        { "a pipe with no writer in its place", {}, false, true },
        { "document type declaration",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE KESTALStartup>\n<KESTALStartup uiThemeId=\"1\" fftViewSet=\"1\"/>", false },
        { "entity declaration",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE KESTALStartup [<!ENTITY t \"1\">]>\n<KESTALStartup uiThemeId=\"&t;\"/>", false },
        { "larger than 64 KiB", startupXml ("uiThemeId=\"1\" fftViewSet=\"1\" pad=\"" + juce::String::repeatedString ("x", 65536) + "\""), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedFile file (getStartupDefaultsFile());
        if (c.folder)
            file.asFolder();
        else if (c.fifo)
            file.asFifo();
        else
            file.withText (c.text);

        Mirrors m;
        auto targets = m.targets();
        // Called directly, and not through applyStartupDefaults, because this one reports whether
        // the file was accepted.
        EXPECT_FALSE (applyStartupDefaultsFile (file.file, targets));
        EXPECT_FALSE (m.startupDefaults.isValid());
        EXPECT_EQ (m.uiThemeId.load(), 5);
        ViewRecord view;
        // The tree is still invalid after a refused file, so no view may be found and the record
        // keeps its -1.
        EXPECT_FALSE (loadFftViewDefaults (m.startupDefaults, view));
        EXPECT_EQ (view.rangeIndex, -1);
    }

    // Just under the size limit it is read.
    const auto padding = 65536 - startupXml ("uiThemeId=\"1\" pad=\"\"").getNumBytesAsUTF8();
    ScopedFile file (getStartupDefaultsFile());
    file.withText (startupXml ("uiThemeId=\"1\" pad=\"" + juce::String::repeatedString ("x", (int) padding) + "\""));
    // The padding is what remains after the rest of the text is counted, so the file is exactly
    // 65536 bytes, markup included, and is still accepted.
    ASSERT_EQ (file.file.getSize(), 65536);
    Mirrors m;
    auto targets = m.targets();
    EXPECT_TRUE (applyStartupDefaultsFile (file.file, targets));
    EXPECT_EQ (m.uiThemeId.load(), 1);

    Mirrors none;
    auto noneTargets = none.targets();
    // Deleted by hand to reach the missing-file case; the helper's destructor then finds nothing
    // left to remove.
    file.file.deleteFile();
    applyStartupDefaults (noneTargets); // missing file
    EXPECT_FALSE (none.startupDefaults.isValid());
}

// The child element shares its name with an attribute but neither overrides the attribute's 2 nor
// appears in the kept tree. The unknown attribute custom is kept as text beside uiThemeId, which
// makes two properties.
TEST (SettingsFiles, StartupDefaultsKeepEveryAttributeAndNoChildren)
{
    ScopedFile file (getStartupDefaultsFile());
    file.withText ("<KESTALStartup custom=\"abc\" uiThemeId=\"2\"><uiThemeId value=\"4\"/></KESTALStartup>");
    Mirrors m;
    auto targets = m.targets();
    applyStartupDefaults (targets);
    EXPECT_EQ (m.uiThemeId.load(), 2);
    EXPECT_EQ (m.startupDefaults.getNumProperties(), 2);
    EXPECT_EQ (m.startupDefaults["custom"].toString(), "abc");
    EXPECT_EQ (m.startupDefaults.getNumChildren(), 0);

    ViewRecord view;
    EXPECT_FALSE (loadFftViewDefaults (m.startupDefaults, view)); // no fftViewSet
    EXPECT_EQ (view.fMin, -1.0f);
}

TEST (SettingsFiles, AnalyserViewDefaults)
{
    struct Case { const char* attributes; bool found; ViewRecord expected; };
    // fftViewSet is read as a number: 1 and 2 mean a view was saved, 0 and "abc" mean none, and
    // then fftViewFMin is ignored too. Once a view is found, absent attributes become 10, 48000,
    // 0, 1 and 0, in the order of the record's fields.
    const std::vector<Case> cases {
        { "fftViewSet=\"1\"", true, { 10.0f, 48000.0f, 0.0f, 1.0f, 0 } },
        { "fftViewSet=\"0\" fftViewFMin=\"30\"", false, { -1, -1, -1, -1, -1 } },
        { "fftViewSet=\"abc\"", false, { -1, -1, -1, -1, -1 } },
        { "fftViewSet=\"2\" fftViewFMin=\"25.5\" fftViewFMax=\"20000\" fftViewDbOff=\"-6\" fftViewDbSpan=\"0.5\" fftViewRange=\"3\"",
          true, { 25.5f, 20000.0f, -6.0f, 0.5f, 3 } },
        { "fftViewSet=\"1\" fftViewFMin=\"-50\" fftViewFMax=\"1e6\" fftViewRange=\"42\"", true, { -50.0f, 1.0e6f, 0.0f, 1.0f, 42 } }, // not limited here
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        AppliedStartup startup (c.attributes);
        auto& m = startup.mirrors;

        ViewRecord view;
        EXPECT_EQ (loadFftViewDefaults (m.startupDefaults, view), c.found);
        EXPECT_FLOAT_EQ (view.fMin, c.expected.fMin);
        EXPECT_FLOAT_EQ (view.fMax, c.expected.fMax);
        EXPECT_FLOAT_EQ (view.dbOffset, c.expected.dbOffset);
        EXPECT_FLOAT_EQ (view.dbSpan, c.expected.dbSpan);
        EXPECT_EQ (view.rangeIndex, c.expected.rangeIndex);
    }

    // A default-made tree is invalid, just like the one left behind by a missing or refused file,
    // and counts as no saved view.
    ViewRecord view;
    EXPECT_FALSE (loadFftViewDefaults (juce::ValueTree(), view));
}
