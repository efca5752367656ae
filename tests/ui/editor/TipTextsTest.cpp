/*
 * Checks the tip texts in four independent tests that read the same constant table and leave it
 * unchanged, so they can run in any order. The first walks the table itself and applies form rules
 * to each entry, so a newly added entry is covered without touching the test. The next two go
 * through the lookup by key and compare against lists kept here, one for whole texts and one for
 * opening captions; a key absent from those lists is not covered by them. The last draws the whole
 * table into one picture for the eye and asserts just the line width it computed.
 */
#include "ui/editor/TipKeyTable.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/foundation/ThemePalette.h"

#include "ui/foundation/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Unpacks the string to one element per Unicode character, so that indices and size count
// characters and not UTF-8 bytes. The middle dot takes two bytes in UTF-8 and an en dash three,
// but each is one element here.
std::u32string codePoints (const juce::String& s)
{
    std::u32string out;
    // The loop header has no step because getAndAdvance both reads the character and moves the
    // pointer on.
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        out.push_back ((char32_t) p.getAndAdvance());
    return out;
}

// Compares ranges directly because std::isdigit is undefined for values outside unsigned char, and
// the code points passed in can be far larger, such as U+2212.
bool isDigit (char32_t c) { return c >= '0' && c <= '9'; }
// ASCII letters only: an accented or Greek letter before a hyphen does not count as a letter in
// the minus check.
bool isLetter (char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
} // namespace

// What every tip text must look like: one line, caption " · " explanation, tidy spacing, short enough
// for the tips line, typographic minus and range dashes.
TEST (TipTexts, EveryEntryFollowsThePattern)
{
    // The two escaped bytes are U+00B7 in UTF-8. They need fromUTF8, since a juce::String built
    // straight from a char literal expects plain ASCII.
    const juce::String separator = juce::String::fromUTF8 (" \xc2\xb7 ");
    for (const auto& entry : tipKeyTable)
    {
        // Adds the key to the message of each failure in this pass, as the checks below do not
        // print it themselves.
        SCOPED_TRACE (entry.key);
        const std::string raw (entry.text);
        // The ASSERT checks leave the whole test, so entries after the first one that fails here
        // are not examined. The EXPECT checks further down let the loop go on.
        ASSERT_FALSE (raw.empty());
        // Must come before the conversion below, which relies on well-formed UTF-8.
        ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (raw.c_str(), (int) raw.size()));
        const auto text = juce::String::fromUTF8 (raw.c_str(), (int) raw.size());
        EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));

        // Finds the first separator, so later ones belong to the explanation. For "UNITY ·
        // loudness-matched A/B · not printed" the result is 5 and the explanation starts at 5 + 3
        // = 8. A missing separator gives -1 and an empty caption gives 0; both fail the check for
        // a value above 0.
        const int sep = text.indexOf (separator);
        ASSERT_GT (sep, 0) << "caption, then \" \xc2\xb7 \"";
        EXPECT_TRUE (text.substring (sep + separator.length()).trim().isNotEmpty());
        EXPECT_TRUE (text.substring (0, sep).trim().isNotEmpty());

        EXPECT_EQ (text, text.trim());
        EXPECT_FALSE (text.contains ("  "));
        EXPECT_FALSE (text.endsWithChar ('.'));

        const auto cps = codePoints (text);
        // The limit of 80 is in characters; counted in bytes, each middle dot or dash would use up
        // more of it.
        EXPECT_LE (cps.size(), 80u);
        for (size_t i = 0; i < cps.size(); ++i)
        {
            // Typographic minus signs and en dashes are other code points, so they pass without
            // further checks.
            if (cps[i] != '-')
                continue;
            // The bounds tests come first in both conditions, so a hyphen at either end of the
            // text reads nothing outside the vector.
            const bool beforeDigit = i + 1 < cps.size() && isDigit (cps[i + 1]);
            const bool afterLetter = i > 0 && isLetter (cps[i - 1]);
            // A hyphen right before a digit counts as a minus unless a letter precedes it. "K-20"
            // passes because of the K, "-4.5" fails, and "- zooms" passes because a blank follows.
            EXPECT_FALSE (beforeDigit && ! afterLetter) << "ASCII minus at " << i;
            // A range: a number, optional blanks, the hyphen, optional blanks, a number.
            size_t l = i, r = i + 1;
            // Afterwards l - 1 is the nearest non-blank before the hyphen and r the nearest after
            // it. Testing l > 0 first matters, as l is unsigned and l - 1 would wrap at 0.
            while (l > 0 && cps[l - 1] == ' ')
                --l;
            while (r < cps.size() && cps[r] == ' ')
                ++r;
            // Catches ranges with blanks, which the minus check misses. In "80 - 200" the hyphen
            // is at 3, l drops to 2 and r rises to 5, so '0' and '2' are compared and the text
            // fails. "80-200" fails both checks.
            EXPECT_FALSE (l > 0 && isDigit (cps[l - 1]) && r < cps.size() && isDigit (cps[r])) << "ASCII range dash at " << i;
        }
    }
}

// A reworded table text has to be changed here as well, or this test fails. When editing the list,
// keep a literal split where a hex digit follows an escape, as in the "18 dB" entry: a hex escape
// swallows every hex digit after it, so "\xb118" would be read as one oversized value.
TEST (TipTexts, QuotedTextsAreKeptWordForWord)
{
    // The texts the product's documents quote, byte for byte.
    const std::pair<const char*, const char*> quoted[] = {
        { "HEADER.POWER", "Master power \xc2\xb7 switches all of KESTAL on or off" },
        { "HEADER.UNITY", "UNITY \xc2\xb7 loudness-matched A/B \xc2\xb7 not printed unless UNITY PRINT is on" },
        { "HEADER.PRESET", "Presets \xc2\xb7 click to load, save, or set start-up defaults" },
        { "HEADER.SNAP", "A / B / C / D \xc2\xb7 four complete snapshots to compare" },
        { "HEADER.COPY", "COPY \xc2\xb7 copy this snapshot to another slot" },
        { "HEADER.IMAGEVIEW", "IMAGE VIEW \xc2\xb7 show the stereo picture instead of the analyzer" },
        { "HEADER.FFTVIEW", "FFT VIEW \xc2\xb7 back to the analyzer" },
        { "HEADER.ALLRESET", "ALL D RESET \xc2\xb7 reset all display zoom and scales \xc2\xb7 audio unaffected" },
        { "HEADER.UNDO", "Undo / redo \xc2\xb7 up to 999 steps, saved with the session" },
        { "HEADER.SKIN", "Skin \xc2\xb7 choose the color theme" },
        { "HEADER.ZOOM", "Display size \xc2\xb7 80 \xe2\x80\x93 200 % or full screen" },
        { "HEADER.ABOUT", "About \xc2\xb7 version and credits" },
        { "HEADER.LOGO", "KESTAL logo \xc2\xb7 click to change its tint" },
        { "HEADER.ZOOM_FS", "Display size \xc2\xb7 GUI size within full screen, 50 \xe2\x80\x93 100 %" },
        { "FULLSCREEN.EXIT", "EXIT \xc2\xb7 leave full screen \xc2\xb7 or double-click the black margin" },
        { "FFT.TIPS", "TIPS \xc2\xb7 show what each control does in this line" },
        { "VIEW.RESET", "RESET \xc2\xb7 return this display's zoom to its default" },
        { "METER.GAUGE", "Meter \xc2\xb7 drag = range \xc2\xb7 right-drag = box zoom \xc2\xb7 double-click = reset" },
        { "METER.INFADER", "Input gain \xc2\xb7 level into KESTAL, \xc2\xb1" "18 dB" },
        { "METER.ZOOM", "Meter range \xc2\xb7 - zooms the scale out, + zooms in" },
        { "METER.RESET", "RESET \xc2\xb7 return the meter range to its default" },
        { "METER.KMODE", "Meter scale \xc2\xb7 PEAK, RMS, K-20 / 14 / 12 or LUFS" },
        { "UNIT.INTRIM", "Input trim \xc2\xb7 level into this unit" },
        { "UNIT.POWER", "Power LED \xc2\xb7 turns this unit on or off" },
        { "UNIT.BYPASS", "BYPASS \xc2\xb7 audio untouched \xc2\xb7 Shift-click: bypass all others / back" },
        { "UNIT.SOLO", "SOLO \xc2\xb7 while you hold a control, hear only what it changes" },
        { "UNIT.HQ", "HQ \xc2\xb7 higher-quality processing at greater CPU cost" },
        { "UNIT.TAB", "Unit tab \xc2\xb7 drag to change the processing order" },
        { "LIMITER.IMPACT", "IMPACT \xc2\xb7 center = the mode as voiced \xc2\xb7 + more character, \xe2\x88\x92 less" },
        { "LIMITER.IMPACT_1", "IMPACT \xc2\xb7 \xe2\x88\x92 open and breathing \xc2\xb7 + denser and brighter" },
        { "LIMITER.IMPACT_2", "IMPACT \xc2\xb7 \xe2\x88\x92 tight and close to plain \xc2\xb7 + more weight and color" },
        { "LIMITER.IMPACT_3", "IMPACT \xc2\xb7 \xe2\x88\x92 lightest touch \xc2\xb7 + settles deeper, highs held most" },
        { "LIMITER.IMPACT_NA", "IMPACT \xc2\xb7 not used in this mode" },
        { "LUFS.LATENCY", "LATENCY \xc2\xb7 delay KESTAL reports to your DAW" },
        // The analyser's header.
        { "FFT.ON", "FFT ON \xc2\xb7 analyzer display on/off \xc2\xb7 processing keeps running" },
        { "FFT.SOURCE", "ALL / DRY / WET \xc2\xb7 both, input only, or output only" },
        { "FFT.HOLD", "HOLD \xc2\xb7 freeze the current spectrum to compare against" },
        { "FFT.MAXH", "MAX H \xc2\xb7 peak-hold trace \xc2\xb7 right-click the graph to clear" },
        { "FFT.SPEED", "FOCUS \xc2\xb7 how fast the trace decays (SLOW to MAX)" },
        { "FFT.READOUT", "READOUT \xc2\xb7 size of the on-graph readout, or OFF" },
        { "FFT.TILT", "TILT \xc2\xb7 tilt the display so a balanced mix reads flat" },
        { "FFT.FLOOR", "Floor \xc2\xb7 lowest level shown \xc2\xb7 N FLOOR magnifies the noise floor" },
        { "FFT.RESET", "RESET \xc2\xb7 analyzer zoom and position back to the start-up view" },
        // The loudness panel.
        { "LUFS.LDNS", "LDNS \xc2\xb7 loudness display on/off \xc2\xb7 measurement keeps running" },
        { "LUFS.TARGET", "Loudness target \xc2\xb7 used by the read-out color and APPLY TARGET" },
        { "LUFS.APPLY", "APPLY TARGET \xc2\xb7 applies the measured difference to IN TRIM" },
        { "LUFS.TRUEPEAK", "TRUE PEAK \xc2\xb7 highest true (inter-sample) peak" },
        { "LUFS.LOUDNESS", "Loudness \xc2\xb7 integrated, short-term and momentary" },
        { "LUFS.TOTALGR", "TOTAL GR \xc2\xb7 gain reduction of the whole chain" },
        { "LUFS.HOLDMODE", "MAX / HOLD / LIVE \xc2\xb7 MAX = highest since reset \xc2\xb7 HOLD / LIVE = recent" },
        // Examples the panels' documents give.
        { "COMP.DETECT", "DETECT \xc2\xb7 PEAK catches transients \xc2\xb7 RMS follows the average level" },
        { "COMP.KNEE", "KNEE \xc2\xb7 how softly compression begins" },
        { "COMP.GR", "Gain reduction \xc2\xb7 the number holds the deepest value for 1 s" },
        { "COMP.CURVE", "Transfer curve \xc2\xb7 dot = signal \xc2\xb7 drag or right-drag to zoom" },
        { "IMAGE.CORR", "CORR \xc2\xb7 +1 = mono-like, 0 = wide, below 0 = out of phase" },
        { "IMAGE.HANDLE", "Band handles \xc2\xb7 drag to set the band WIDE works on" },
    };
    // Both sides are compared as UTF-8 bytes in std::string, so even a different kind of dash or
    // blank is a mismatch. EXPECT lets one run report each differing key.
    for (const auto& [key, text] : quoted)
        EXPECT_EQ (lookupTipText (key).toStdString(), std::string (text)) << key;
}

// Ties each tip to the wording on its control, so renaming a control's caption means changing its
// tip and this list together.
TEST (TipTexts, TextsStartWithTheControlsCaption)
{
    // (key, the caption the control shows)
    const std::pair<const char*, const char*> captions[] = {
        { "MONITOR.STEREO", "STEREO" }, { "MONITOR.SWAP", "SWAP" }, { "MONITOR.MONO", "MONO" },
        { "MONITOR.SIDE", "SIDE" }, { "MONITOR.SIDEPM", "SIDE\xc2\xb1" }, { "MONITOR.L", "L" },
        { "MONITOR.LPM", "L\xc2\xb1" }, { "MONITOR.R", "R" }, { "MONITOR.RPM", "R\xc2\xb1" },
        { "MONITOR.MONOSAFE", "MONO SAFE" }, { "MONITOR.DIM", "DIM" },
        { "FFT.DCCUT", "DC CUT" }, { "FFT.ON", "FFT ON" }, { "FFT.HOLD", "HOLD" }, { "FFT.MAXH", "MAX H" },
        { "FFT.SPEED", "FOCUS" }, { "FFT.READOUT", "READOUT" }, { "FFT.TILT", "TILT" }, { "FFT.TIPS", "TIPS" },
        { "LUFS.APPLY", "APPLY TARGET" }, { "LUFS.LDNS", "LDNS" }, { "LUFS.TRUEPEAK", "TRUE PEAK" }, { "LUFS.TOTALGR", "TOTAL GR" },
        { "EQ.MODEL", "MODE" }, { "EQ.WEIGHT", "WEIGHT" },
        { "COMP.MODE", "MODE" }, { "COMP.LRLINK", "LR" }, { "COMP.THRESH", "THRESH" }, { "COMP.RATIO", "RATIO" },
        { "COMP.RANGE", "RANGE" }, { "COMP.CHARA", "CHARA" }, { "COMP.MIX", "MIX" }, { "COMP.ATTACK", "ATTACK" },
        { "COMP.DEVEL", "DEVEL" }, { "COMP.MAKEUP", "MAKEUP" }, { "COMP.KNEE", "KNEE" }, { "COMP.FLEX", "Flex-Flow" },
        { "COMP.BAND", "BAND" }, { "COMP.KEY", "KEY" },
        { "SAT.DRIVE", "DRIVE" }, { "SAT.DRIVE_CLIP", "CLIP" }, { "SAT.ADD", "ADD" }, { "SAT.SOFTNESS", "SOFTNESS" },
        { "SAT.EMPHAS", "EMPHAS" }, { "SAT.PUNCH", "PUNCH" }, { "SAT.SAG", "SAG" }, { "SAT.DRYWET", "DRY/WET" },
        { "SAT.MAKEUP", "MAKEUP" }, { "SAT.EVOD", "EV/OD" }, { "SAT.BAND", "BAND" }, { "SAT.POST", "POST" }, { "SAT.OS", "HQ" },
        { "DEDYN.UNIT", "D1 / D2" }, { "DEDYN.MODE", "MODE" }, { "DEDYN.THRESH", "THRESH" }, { "DEDYN.FREQ", "FREQ" },
        { "DEDYN.RATIO", "RATIO" }, { "DEDYN.BW", "BW" }, { "DEDYN.MAXGR", "MAX GR" }, { "DEDYN.SPEED", "SPEED" },
        { "DEDYN.WEIGHT", "WEIGHT" }, { "DEDYN.CHLINK", "CH LINK" },
        { "WIDE.WING", "WING-SHARE" }, { "WIDE.MONOFADE", "MONO FADE" }, { "WIDE.SOLO", "SOLO" },
        { "LIMITER.MODE", "MODE" }, { "LIMITER.INTRIM", "IN TRIM" }, { "LIMITER.CEILING", "CEILING" },
        { "LIMITER.RELEASE", "RELEASE" }, { "LIMITER.STLINK", "ST LINK" }, { "LIMITER.STREL", "ST REL" },
        { "LIMITER.QUALITY", "QUALITY" }, { "LIMITER.HISTMODE", "GR / LUFS / BOTH" },
        { "IMAGE.ALL", "ALL" }, { "IMAGE.CURRENT", "CURRENT" }, { "IMAGE.ORIGINAL", "ORIGINAL" },
        { "IMAGE.WING", "WING-SHARE" }, { "IMAGE.MONOFADE", "MONO FADE" }, { "IMAGE.POSITION", "POSITION / FREQ" },
        { "IMAGE.TRAIL", "TRAIL" }, { "IMAGE.DLY", "DLY" }, { "IMAGE.GONIO", "GONIOMETER" }, { "IMAGE.TYPE", "TYPE" },
        { "IMAGE.SPEED", "SPEED" }, { "IMAGE.ZOOM", "ZOOM" }, { "IMAGE.PERSIST", "PERSIST" }, { "IMAGE.CORR", "CORR" },
    };
    const juce::String separator = juce::String::fromUTF8 (" \xc2\xb7 ");
    for (const auto& [key, caption] : captions)
    {
        const auto text = lookupTipText (key);
        // Requiring a delimiter right after the caption keeps short captions honest: for "L", a
        // text starting "LR · " is refused. The " / " form admits a tip that names several
        // captions, with the listed one first.
        EXPECT_TRUE (text.startsWith (juce::String::fromUTF8 (caption) + separator)
                     || text.startsWith (juce::String::fromUTF8 (caption) + " / "))
            << key << ": " << text;
    }
}

// Every text as the tips line draws it (bold 11, the theme's text colour at alpha 0xd1, shortened with
// an ellipsis) at the tips line's width in the design-size analyser, one row per key.
TEST (TipTexts, SheetPicture)
{
    // The analyser's header row at design size (1172 px wide): plot right edge R = 1144; the tips line
    // starts after the FOCUS button and ends before the READOUT label.
    const char* tiltLabels[] = { "FLAT", "-4.5", "+6.0" };
    const char* readoutLabels[] = { "XX-Large" };
    const char* speedLabels[] = { "NORMAL" };
    // Gives 28 + 1116 = 1144, the right edge named above; the positions below are measured
    // leftwards from it.
    const int R = 28 + (1172 - 28 - 28);
    const int a = R - measurePillWidth (tiltLabels, 3);
    const int d = a - measurePillWidth (readoutLabels, 1) - 98;
    const int e = measurePillWidth (speedLabels, 1);
    // With pill widths of, say, 50, 60 and 60, a is 1094, d is 936 and the line gets 936 - 60 -
    // 511 = 365 px. The lower bound of 40 still fails the assertion below, so a squeezed row is
    // reported before anything is drawn.
    const int lineWidth = std::max (d - e - 511, 40);
    std::printf ("tips line width at design size: %d px\n", lineWidth);
    ASSERT_GT (lineWidth, 200);

    const int keyColumn = 150, rowHeight = 17;
    // The 8 extra pixels in height leave 4 above the first row and 4 below the last. The size
    // follows numTipKeys, so the sheet grows with the table.
    juce::Image sheet (juce::Image::ARGB, keyColumn + lineWidth + 8, rowHeight * numTipKeys + 8, true);
    juce::Graphics g (sheet);
    const auto& palette = themePalettes[themePatina];
    g.fillAll (palette.slot (slotWindowBackground));
    // Shared by the drawing and the measuring below; with two different fonts the count of
    // shortened texts would not match the picture.
    const auto font = uiFont (true, 11.0f);
    int shortened = 0;
    for (int i = 0; i < numTipKeys; ++i)
    {
        const auto& entry = tipKeyTable[(size_t) i];
        // Row i starts at 4 + 17 * i, so row 2 is at y 38.
        const juce::Rectangle<int> line (keyColumn, 4 + i * rowHeight, lineWidth, rowHeight);
        g.setColour (palette.slot (slotDimText));
        g.setFont (juce::Font (9.0f));
        // The key ends at x 146, 4 px before the box of the tips line.
        g.drawText (entry.key, 4, line.getY(), keyColumn - 8, rowHeight, juce::Justification::centredLeft, true);
        g.setColour (palette.slot (slotControlPlate));
        g.drawRect (line);
        // The cast selects the overload taking 0 to 255, where 0xd1 is about 82 % opaque; the
        // float overload expects 0 to 1.
        g.setColour (palette.slot (slotText).withAlpha ((juce::uint8) 0xd1));
        g.setFont (font);
        const auto text = juce::String::fromUTF8 (entry.text);
        g.drawText (text, line, juce::Justification::centred, true);
        // drawText shortens without reporting it, so the full width is measured separately. A text
        // exactly as wide as the line is not counted.
        shortened += font.getStringWidthFloat (text) > (float) lineWidth ? 1 : 0;
    }
    // The count is for information and no check depends on it: a shortened text does not fail the
    // test.
    std::printf ("%d of %d texts shortened with an ellipsis\n", shortened, numTipKeys);
    kestal::test::writeSnapshot (sheet, "tip_texts");
}
