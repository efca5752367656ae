/*
 * Checks the editor's hover tips from the key table up to the text on screen. A key names a fixed
 * text, the editor may swap that key according to its own state, and the hover walk finds the key
 * or tooltip that applies to the component under the mouse. The result goes to the analyser as
 * text plus hash, and the timer callback also brings it to the image view. A small text file can
 * hide the tips line. The mouse hook and that file must be in place before an editor is
 * constructed, so the tests set them up first.
 */
#include "ui/editor/EditorTestSupport.h"

#include "processor/SettingsFiles.h"
#include "ui/editor/TipKeyTable.h"
#include "ui/editor/Tips.h"

#include <sys/stat.h>

#include <functional>

using editortest::EditorEnvironment;

namespace
{
// A juce::String built straight from a char pointer expects plain ASCII, so text with bytes above
// 127 has to go through fromUTF8.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Recomputes the hash expected beside the tip text. Each step multiplies by 101 and adds the next
// character, and overflow wraps as unsigned arithmetic does. "Tip" gives 84, then 84 x 101 + 105 =
// 8589, then 8589 x 101 + 112 = 867601. An empty text gives 0.
juce::uint64 textHash (const juce::String& text)
{
    juce::uint64 h = 0;
    // Steps through whole characters, not bytes: a middle dot adds one value, although it takes
    // two bytes in UTF-8.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = h * 101u + (juce::uint64) p.getAndAdvance();
    return h;
}

// A component whose tip key the test sets directly. It gives the same answer for every point, so a
// case depends only on the key it was given.
struct KeyedProvider : juce::Component, kestal::tips::TipProvider
{
    juce::String key;
    // The point of the latest request, kept so that the test can tell which coordinate system the
    // caller used.
    juce::Point<int> lastPoint;
    juce::String getTipKeyAt (juce::Point<int> p) override
    {
        lastPoint = p;
        return key;
    }
};
} // namespace

// Pins the table itself: which keys exist, their order, the size of each family, and the exact
// wording of a selected set of texts.
TEST (TipKeyTable, KeysInOrderFamiliesAndQuotedTexts)
{
    // Every key, in table order.
    const char* const keys[] = {
        "HEADER.POWER", "HEADER.UNITY", "HEADER.PRESET", "HEADER.SNAP", "HEADER.COPY",
        "HEADER.IMAGEVIEW", "HEADER.FFTVIEW", "HEADER.ALLRESET", "HEADER.UNDO", "HEADER.SKIN",
        "HEADER.ZOOM", "HEADER.ABOUT", "HEADER.LOGO", "HEADER.SETTINGS", "HEADER.ZOOM_FS",
        "FULLSCREEN.EXIT", "FFT.DCCUT", "FFT.ON", "FFT.SOURCE", "FFT.HOLD",
        "FFT.MAXH", "FFT.SPEED", "FFT.READOUT", "FFT.TILT", "FFT.FLOOR",
        "FFT.RESET", "FFT.TIPS", "VIEW.RESET", "METER.GAUGE", "METER.INFADER",
        "METER.ZOOM", "METER.RESET", "METER.KMODE", "UNIT.INTRIM", "UNIT.POWER",
        "UNIT.BYPASS", "UNIT.SOLO", "UNIT.HQ", "UNIT.TAB", "EQ.MODEL",
        "EQ.SCALE", "EQ.CUT", "EQ.BANDON", "EQ.SHAPE", "EQ.GAIN",
        "EQ.FREQ", "EQ.Q", "EQ.WEIGHT", "EQ.WMODE", "COMP.MODE",
        "COMP.LRLINK", "COMP.THRESH", "COMP.RATIO", "COMP.RANGE", "COMP.CHARA",
        "COMP.MIX", "COMP.ATTACK", "COMP.DETECT", "COMP.DEVEL", "COMP.MAKEUP",
        "COMP.KNEE", "COMP.FLEX", "COMP.BAND", "COMP.KEY", "COMP.SLOPE",
        "COMP.CURVE", "COMP.GR", "SAT.MODEL", "SAT.CURVE", "SAT.DRIVE",
        "SAT.MODELMENU", "SAT.GAUGE", "SAT.DRIVE_CLIP", "SAT.SOFTNESS", "SAT.ADD",
        "SAT.EVOD", "SAT.EMPHAS", "SAT.PUNCH", "SAT.SAG", "SAT.DRYWET",
        "SAT.MAKEUP", "SAT.BAND", "SAT.POST", "SAT.SLOPE", "SAT.OS",
        "DEDYN.UNIT", "DEDYN.MODE", "DEDYN.PHASE", "DEDYN.THRESH", "DEDYN.RATIO",
        "DEDYN.FREQ", "DEDYN.BW", "DEDYN.MAXGR", "DEDYN.SPEED", "DEDYN.WEIGHT",
        "DEDYN.WMODE", "DEDYN.CHLINK", "DEDYN.DISPLAY", "WIDE.WING", "WIDE.PARTIAL",
        "WIDE.MONOFADE", "WIDE.ROUTE", "WIDE.BAND", "WIDE.SSMODE", "WIDE.MFMODE",
        "WIDE.SOLO", "LIMITER.MODE", "LIMITER.INTRIM", "LIMITER.CEILING", "LIMITER.RELEASE",
        "LIMITER.IMPACT", "LIMITER.IMPACT_1", "LIMITER.IMPACT_2", "LIMITER.IMPACT_3", "LIMITER.IMPACT_NA",
        "LIMITER.STLINK", "LIMITER.STREL", "LIMITER.QUALITY", "LIMITER.DITHER", "LIMITER.HISTORY",
        "LIMITER.HISTMODE", "LIMITER.HISTZOOM", "LIMITER.GR", "LUFS.LDNS", "LUFS.TARGET",
        "LUFS.APPLY", "LUFS.TRUEPEAK", "LUFS.LOUDNESS", "LUFS.TOTALGR", "LUFS.LATENCY",
        "LUFS.HOLDMODE", "MONITOR.MONOSAFE", "MONITOR.DIM", "MONITOR.POL", "MONITOR.SELECT",
        "MONITOR.STEREO", "MONITOR.SWAP", "MONITOR.MONO", "MONITOR.SIDE", "MONITOR.SIDEPM",
        "MONITOR.L", "MONITOR.LPM", "MONITOR.R", "MONITOR.RPM", "IMAGE.ALL",
        "IMAGE.CURRENT", "IMAGE.ORIGINAL", "IMAGE.WING", "IMAGE.MONOFADE", "IMAGE.POSITION",
        "IMAGE.TRAIL", "IMAGE.WIDTH", "IMAGE.DLY", "IMAGE.ON", "IMAGE.GONIO",
        "IMAGE.TYPE", "IMAGE.SPEED", "IMAGE.ZOOM", "IMAGE.PERSIST", "IMAGE.CORR",
        "IMAGE.HANDLE",
    };
    // Has to stop the test on failure, because the loop below indexes this list up to numTipKeys.
    // The list holds 32 rows of five and one last key, 161 in all.
    ASSERT_EQ (std::size (keys), (size_t) numTipKeys);
    for (int i = 0; i < numTipKeys; ++i)
        EXPECT_STREQ (tipKeyTable[(size_t) i].key, keys[i]) << "entry " << i;

    // Family sizes.
    const std::pair<const char*, int> families[] = { { "HEADER", 15 }, { "FULLSCREEN", 1 }, { "FFT", 11 }, { "VIEW", 1 },
                                                     { "METER", 5 },   { "UNIT", 6 },       { "EQ", 10 },  { "COMP", 18 },
                                                     { "SAT", 18 },    { "DEDYN", 13 },     { "WIDE", 8 }, { "LIMITER", 17 },
                                                     { "LUFS", 8 },    { "MONITOR", 13 },   { "IMAGE", 17 } };
    // Collects the matches over all families. An entry whose prefix is not in the list is counted
    // nowhere, so the final comparison with numTipKeys exposes it.
    int total = 0;
    for (const auto& [family, size] : families)
    {
        int n = 0;
        // The family is the part before the first dot, compared whole. LIMITER.IMPACT_1 therefore
        // counts as LIMITER, and no family can match as the beginning of a longer one.
        for (const auto& entry : tipKeyTable)
            n += juce::String (entry.key).upToFirstOccurrenceOf (".", false, false) == family ? 1 : 0;
        EXPECT_EQ (n, size) << family;
        total += size;
    }
    EXPECT_EQ (total, numTipKeys);

    // The quoted texts, byte for byte (UTF-8).
    const std::pair<const char*, const char*> quoted[] = {
        { "HEADER.POWER", "Master power · switches all of KESTAL on or off" },
        { "HEADER.UNITY", "UNITY · loudness-matched A/B · not printed unless UNITY PRINT is on" },
        { "HEADER.PRESET", "Presets · click to load, save, or set start-up defaults" },
        { "HEADER.SNAP", "A / B / C / D · four complete snapshots to compare" },
        { "HEADER.COPY", "COPY · copy this snapshot to another slot" },
        { "HEADER.IMAGEVIEW", "IMAGE VIEW · show the stereo picture instead of the analyzer" },
        { "HEADER.FFTVIEW", "FFT VIEW · back to the analyzer" },
        { "HEADER.ALLRESET", "ALL D RESET · reset all display zoom and scales · audio unaffected" },
        { "HEADER.UNDO", "Undo / redo · up to 999 steps, saved with the session" },
        { "HEADER.SKIN", "Skin · choose the color theme" },
        { "HEADER.ZOOM", "Display size · 80 – 200 % or full screen" },
        { "HEADER.ABOUT", "About · version and credits" },
        { "HEADER.LOGO", "KESTAL logo · click to change its tint" },
        { "HEADER.ZOOM_FS", "Display size · GUI size within full screen, 50 – 100 %" },
        { "FULLSCREEN.EXIT", "EXIT · leave full screen · or double-click the black margin" },
        { "FFT.TIPS", "TIPS · show what each control does in this line" },
        { "VIEW.RESET", "RESET · return this display's zoom to its default" },
        { "METER.GAUGE", "Meter · drag = range · right-drag = box zoom · double-click = reset" },
        { "METER.INFADER", "Input gain · level into KESTAL, ±18 dB" },
        { "METER.ZOOM", "Meter range · - zooms the scale out, + zooms in" },
        { "METER.RESET", "RESET · return the meter range to its default" },
        { "METER.KMODE", "Meter scale · PEAK, RMS, K-20 / 14 / 12 or LUFS" },
        { "UNIT.INTRIM", "Input trim · level into this unit" },
        { "UNIT.POWER", "Power LED · turns this unit on or off" },
        { "UNIT.BYPASS", "BYPASS · audio untouched · Shift-click: bypass all others / back" },
        { "UNIT.SOLO", "SOLO · while you hold a control, hear only what it changes" },
        { "UNIT.HQ", "HQ · higher-quality processing at greater CPU cost" },
        { "UNIT.TAB", "Unit tab · drag to change the processing order" },
        { "LIMITER.IMPACT", "IMPACT · center = the mode as voiced · + more character, − less" },
        { "LIMITER.IMPACT_1", "IMPACT · − open and breathing · + denser and brighter" },
        { "LIMITER.IMPACT_2", "IMPACT · − tight and close to plain · + more weight and color" },
        { "LIMITER.IMPACT_3", "IMPACT · − lightest touch · + settles deeper, highs held most" },
        { "LIMITER.IMPACT_NA", "IMPACT · not used in this mode" },
        { "LUFS.LATENCY", "LATENCY · delay KESTAL reports to your DAW" },
    };
    // Keeps a row from being dropped from the list unnoticed. Keys that are not quoted, such as
    // HEADER.SETTINGS, have only their name and position checked.
    ASSERT_EQ (std::size (quoted), 34u);
    for (const auto& [key, text] : quoted)
    {
        // Both sides are compared as UTF-8 bytes, so a hyphen in place of an en dash or a minus
        // sign fails even where the two look alike.
        EXPECT_EQ (lookupTipText (key).toStdString(), std::string (text)) << key;
    }

    // Look-up: exact and case-sensitive; an unknown key gives nothing.
    EXPECT_TRUE (lookupTipText ("header.power").isEmpty());
    // A trailing space is not trimmed away.
    EXPECT_TRUE (lookupTipText ("HEADER.POWER ").isEmpty());
    // A family name alone is not taken as a prefix of its keys.
    EXPECT_TRUE (lookupTipText ("HEADER").isEmpty());
    EXPECT_TRUE (lookupTipText ("").isEmpty());
}

// The same key can stand for different texts: resolveTipText picks the variant from the
// full-screen flag, the image view's visibility and the limiter mode at the moment of the call.
TEST (EditorTips, ResolveTipTextVariants)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);
    auto* limMode = processor.apvts.getParameter ("lim_mode");
    // The pointer is dereferenced in the limiter loop below, so a missing parameter has to end the
    // test here.
    ASSERT_NE (limMode, nullptr);

    EXPECT_EQ (editor.resolveTipText ("HEADER.ZOOM"), lookupTipText ("HEADER.ZOOM"));
    // The flag alone switches the text. It is put back afterwards so that the later checks start
    // from the normal state.
    editor.fullScreenActive = true;
    EXPECT_EQ (editor.resolveTipText ("HEADER.ZOOM"), lookupTipText ("HEADER.ZOOM_FS"));
    editor.fullScreenActive = false;

    EXPECT_EQ (editor.resolveTipText ("HEADER.IMAGEVIEW"), lookupTipText ("HEADER.IMAGEVIEW"));
    // While the image view is showing, the same button leads back to the analyzer, so its tip has
    // to change with it.
    editor.imageView.setVisible (true);
    EXPECT_EQ (editor.resolveTipText ("HEADER.IMAGEVIEW"), lookupTipText ("HEADER.FFTVIEW"));
    editor.imageView.setVisible (false);

    // (lim_mode, text key)
    const std::pair<int, const char*> impact[] = { { 0, "LIMITER.IMPACT" }, { 1, "LIMITER.IMPACT_1" }, { 2, "LIMITER.IMPACT_2" },
                                                   { 3, "LIMITER.IMPACT_3" }, { 4, "LIMITER.IMPACT_NA" } };
    for (const auto& [mode, textKey] : impact)
    {
        SCOPED_TRACE (mode);
        // The setter takes a normalised value from 0 to 1, so the mode number is converted first.
        limMode->setValueNotifyingHost (limMode->convertTo0to1 ((float) mode));
        EXPECT_EQ (editor.resolveTipText ("LIMITER.IMPACT"), lookupTipText (textKey));
        // Two failed look-ups would both be empty and compare equal, so the text must also be
        // shown to exist.
        EXPECT_TRUE (editor.resolveTipText ("LIMITER.IMPACT").isNotEmpty());
    }
    // Asking for a variant key directly gives its own text. The escaped bytes are the UTF-8 form
    // of the middle dot, and the space after them ends the hex escape.
    EXPECT_EQ (editor.resolveTipText ("LIMITER.IMPACT_NA"), utf8 ("IMPACT \xc2\xb7 not used in this mode"));
    EXPECT_TRUE (editor.resolveTipText ("NO.SUCH").isEmpty());
}

// Places known components in a real editor and scripts the mouse, then checks which text wins on
// the way up from the hovered component and how often the tips line is repainted.
TEST (EditorTips, HoverWalkTable)
{
    EditorEnvironment env;
    MasteringChainEditor::MouseHover hover;
    // Installed before the editor below is constructed. The lambda reads hover afresh at each
    // call, so later changes to it take effect, and hover is declared before the editor so that it
    // outlives it.
    MasteringChainEditor::environmentForNewEditors().mouseHover = [&hover] { return hover; };
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor);

    // A small tree in the content: parent (keyed) > provider > child.
    juce::Component parent;
    KeyedProvider provider;
    juce::TextButton child;
    juce::TextButton tooltipOnly;
    // Deliberately never added to the content, so the walk has to treat it as foreign.
    juce::Component outside;
    // The offsets differ from level to level so that a missed conversion shows: point (3, 4) of
    // the child lies at (118, 119) in the content, from 100 + 10 + 5 + 3 and 100 + 10 + 5 + 4.
    parent.setBounds (100, 100, 200, 100);
    provider.setBounds (10, 10, 100, 50);
    child.setBounds (5, 5, 20, 20);
    tooltipOnly.setBounds (0, 0, 10, 10);
    editor.content.addAndMakeVisible (parent);
    parent.addAndMakeVisible (provider);
    provider.addAndMakeVisible (child);
    parent.addAndMakeVisible (tooltipOnly);
    // The hook reports screen positions, so local points are converted here and the editor has to
    // convert them back.
    const auto screenOf = [] (juce::Component& c, juce::Point<int> local) { return c.localPointToGlobal (local).toFloat(); };

    struct Case
    {
        const char* name;
        // What the scripted mouse reports as hovered; null means that nothing is there.
        juce::Component* under;
        const char* providerKey;  // what the provider answers
        const char* providerProp; // the provider's own "tipKey"
        const char* childProp;
        const char* parentProp;
        const char* childTooltip;
        // Goes to tooltipOnly, which has no tip key of its own.
        const char* lonelyTooltip;
        juce::String expected;
    };
    // Each component is tried before its parent: first a provider's answer, then the tipKey
    // property, then the tooltip. A key without a text does not end the search. In the third row
    // the child's HEADER.NOPE finds nothing and the provider between has nothing to offer, so the
    // parent's HEADER.LOGO supplies the text.
    const Case cases[] = {
        { "provider key", &provider, "HEADER.UNDO", "HEADER.SKIN", "", "HEADER.LOGO", "", "", lookupTipText ("HEADER.UNDO") },
        { "empty provider key, then its tipKey", &provider, "", "HEADER.SKIN", "", "HEADER.LOGO", "", "", lookupTipText ("HEADER.SKIN") },
        { "unknown key, then the parent", &child, "", "", "HEADER.NOPE", "HEADER.LOGO", "", "", lookupTipText ("HEADER.LOGO") },
        { "tooltip", &tooltipOnly, "", "", "", "", "", "Just a tooltip", "Just a tooltip" },
        { "own tooltip before the parent's key", &child, "", "", "", "HEADER.LOGO", "Child tip", "", "Child tip" },
        { "the key wins over the tooltip", &child, "", "", "HEADER.COPY", "", "Tooltip", "", lookupTipText ("HEADER.COPY") },
        { "exit button", &editor.exitButton, "", "", "", "", "", "", lookupTipText ("FULLSCREEN.EXIT") },
        { "outside the content", &outside, "", "", "", "HEADER.LOGO", "", "", "" },
        { "nothing under the mouse", nullptr, "", "", "", "", "", "", "" },
        { "the content itself", &editor.content, "", "", "", "", "", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every row writes all six settings, because the components are shared and a value left by
        // the row before could decide the result.
        provider.key = c.providerKey;
        setTipKey (provider, c.providerProp);
        setTipKey (child, c.childProp);
        setTipKey (parent, c.parentProp);
        child.setTooltip (c.childTooltip);
        tooltipOnly.setTooltip (c.lonelyTooltip);
        hover.component = c.under;
        // Without a component there is no local point to convert, so the position falls back to
        // the origin.
        hover.screenPosition = c.under != nullptr ? screenOf (*c.under, { 3, 4 }) : juce::Point<float>();
        // Returns the text and also stores it with its hash in the analyser, so the three checks
        // below must agree.
        const auto text = editor.runHoverResolution();
        EXPECT_EQ (text, c.expected);
        EXPECT_EQ (editor.analyser.tipText, c.expected);
        EXPECT_EQ (editor.analyser.tipTextHash, textHash (c.expected));
        // Limited to the row that hovers the provider itself. Under the child the same local point
        // would be (8, 9) for the provider.
        if (c.under == &provider)
        {
            EXPECT_EQ (provider.lastPoint, juce::Point<int> (3, 4)) << "asked in its own coordinates";
        }
    }

    // Only a changed text repaints the tips line; leaving the content or switching the tips line off
    // empties it once.
    hover.component = &tooltipOnly;
    tooltipOnly.setTooltip ("Tip");
    // Runs once before the count is read, so that showing "Tip" for the first time is not charged
    // to the first step.
    editor.runHoverResolution();
    // (what happens, text, repaints so far)
    struct Step
    {
        const char* name;
        std::function<void()> act;
        const char* text;
        // A running total since the baseline, not the number for this step alone.
        int repaints;
    };
    const int before = editor.tipRepaintCount;
    // The steps depend on their order, as each starts from the state the one before left. Coming
    // back inside counts as a repaint although "Other" was shown earlier, because the line was
    // emptied in between.
    const Step steps[] = {
        { "same control again", [] {}, "Tip", 0 },
        { "another tooltip", [&] { tooltipOnly.setTooltip ("Other"); }, "Other", 1 },
        { "unchanged", [] {}, "Other", 1 },
        { "outside the content", [&] { hover.component = &outside; }, "", 2 },
        { "still outside", [] {}, "", 2 },
        { "back inside", [&] { hover.component = &tooltipOnly; }, "Other", 3 },
        { "tips line off", [&] { editor.analyser.tipsVisible = false; }, "", 4 },
        { "still off", [] {}, "", 4 },
        { "on again", [&] { editor.analyser.tipsVisible = true; }, "Other", 5 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.act();
        EXPECT_EQ (editor.runHoverResolution(), step.text);
        EXPECT_EQ (editor.analyser.tipText, step.text);
        EXPECT_EQ (editor.analyser.tipTextHash, textHash (step.text));
        EXPECT_EQ (editor.tipRepaintCount - before, step.repaints);
    }
    // The analyser still holds "Other" at this point, so finding "Tip" there later proves that the
    // timer callback fetched it.
    tooltipOnly.setTooltip ("Tip");

    // The timer runs it: the tip reaches the analyser and the image view's mirror.
    editor.imageView.setVisible (true);
    env.now += 16.0;
    editor.timerCallback();
    EXPECT_EQ (editor.analyser.tipText, "Tip");
    EXPECT_EQ (editor.imageView.tipText, "Tip");
    editor.imageView.setVisible (false);
    // The local components are declared after the editor and so are destroyed before it; they are
    // detached here, while everything is still alive.
    parent.removeChildComponent (&tooltipOnly);
    editor.content.removeChildComponent (&parent);
}

// Covers the rule for the file that hides the tips, first through fileHidesTips alone on a scratch
// path, then through newly constructed editors.
TEST (EditorTips, TipsFileTable)
{
    // createTempFile only picks an unused name, so the folder still has to be created.
    const auto folder = juce::File::createTempFile ("tips-folder");
    folder.createDirectory();
    const auto file = folder.getChildFile ("tips.txt");

    // What is placed at the path before the call.
    enum Kind
    {
        text,
        missing,
        directory,
        // Opening a pipe for reading normally waits for a writer, so this row would hang if the
        // function simply opened whatever it found.
        fifo
    };
    struct Case
    {
        const char* name;
        Kind kind;
        std::string content;
        bool hidden;
    };
    // Only the word "off" hides the tips, in any letter case and with blanks or line ends around
    // it. The size limit is 64 bytes: 3 + 61 is accepted, while 3 + 62 is refused although it
    // would trim to the same word.
    const Case cases[] = {
        { "off with blanks", text, " OFF \n", true },
        { "off CR LF", text, "off\r\n", true },
        { "Off", text, "Off", true },
        { "on", text, "on\r\n", false },
        { "of", text, "of", false },
        { "0", text, "0", false },
        { "empty", text, "", false },
        { "64 bytes", text, "off" + std::string (61, ' '), true },
        { "65 bytes", text, "off" + std::string (62, ' '), false },
        { "no file", missing, "", false },
        { "a folder", directory, "", false },
        { "a pipe", fifo, "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The row before may have left a file, a folder or a pipe here, so whatever exists is
        // removed first.
        file.deleteRecursively();
        if (c.kind == text)
        {
            ASSERT_TRUE (file.replaceWithData (c.content.data(), c.content.size()));
        }
        if (c.kind == directory)
        {
            ASSERT_TRUE (file.createDirectory());
        }
        if (c.kind == fifo)
        {
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        }
        EXPECT_EQ (kestal::tips::fileHidesTips (file), c.hidden);
    }
    file.deleteRecursively();
    folder.deleteRecursively();

    // The editor reads the file beside the settings at construction.
    const auto tipsFile = getEqThreadsFile().getSiblingFile ("tips.txt");
    tipsFile.getParentDirectory().createDirectory();
    const bool hadFile = tipsFile.existsAsFile();
    juce::MemoryBlock previous;
    if (hadFile)
        tipsFile.loadFileAsData (previous);
    for (const auto& [content, shown] : { std::pair<const char*, bool> { " OFF \n", false }, { "on", true } })
    {
        // Must come before the editor is constructed, since the file is read at that time. For the
        // same reason each pass builds a new editor.
        ASSERT_TRUE (tipsFile.replaceWithText (content));
        EditorEnvironment env;
        MasteringChainProcessor processor;
        MasteringChainEditor editor (processor);
        EXPECT_EQ (editor.analyser.tipsVisible.load(), shown) << content;
    }
    tipsFile.deleteFile();
    if (hadFile)
        tipsFile.replaceWithData (previous.getData(), previous.getSize());
}
