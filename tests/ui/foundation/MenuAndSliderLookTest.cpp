/*
 * Checks a look-and-feel's menu, slider, label and alert drawing by calling its methods directly
 * and reading back what they return or paint. Drawing tests start from an opaque black off-screen
 * image, paint into it, then compare single pixels with thresholds or exact colours, so a change
 * in geometry or palette shows up as a failed probe. Slider variants are chosen through component
 * properties keyed by the S names, which must be set before the draw call that reads them. Tests
 * that depend on the palette fix the theme for their scope. Some pictures are also written out for
 * a reader, and those files are not compared with anything.
 */
#include "FoundationTestSupport.h"

#include "TestSupport.h"

#include <cmath>

using namespace kestal::test;
namespace S = SliderStyleProperties;

namespace
{
// Builds a display record by hand so that placement can be tested without real monitors. Value
// initialisation gives the fields not set here defined contents.
juce::Displays::Display display (juce::Rectangle<int> total, juce::Rectangle<int> user)
{
    juce::Displays::Display d {};
    d.totalArea = total;
    d.userArea = user;
    return d;
}

// The black fill makes the picture opaque, so a pixel nobody painted reads back as 0xFF000000 and
// not as transparent. The checks for undrawn areas and for the corner outside the alert plate rely
// on that.
juce::Image blank (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    return image;
}

// Takes the strongest red in the 3 by 3 block around the rounded point, so that rounding or a soft
// arc edge one pixel off does not fail a probe. It follows that an upper limit on the result holds
// for all nine pixels.
int maxRedNear (const juce::Image& im, juce::Point<float> p)
{
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::max (best, (int) im.getPixelAt (juce::roundToInt (p.x) + dx, juce::roundToInt (p.y) + dy).getRed());
    return best;
}
} // namespace

TEST (MenuLook, MenuWindowStaysOnTheEditorsDisplay)
{
    juce::Array<juce::Displays::Display> displays;
    // The user areas differ from the total areas on different sides: the first display loses 25
    // pixels at the top, the second 40 at the bottom. An expected value thus shows which area was
    // used.
    displays.add (display ({ 0, 0, 1920, 1080 }, { 0, 25, 1920, 1055 }));
    displays.add (display ({ 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 984 }));
    const juce::Rectangle<int> editorOnSecond (2000, 100, 800, 600);

    struct Case
    {
        juce::Rectangle<int> window, editor, expected;
    };
    // The window's centre decides whether it moves. In the first case it lies at x 3150, left of
    // the display's end at 3200, so the window stays though it reaches 3250. In the second it lies
    // at 1800, before 1920, so x becomes 1920. In the third it lies at y 1050, below 984, so y
    // becomes 984 - 300 = 684. In the fifth the editor has 420 of its 500 pixels of width on the
    // first display, so the window goes to 1920 - 100 = 1820.
    const Case cases[] {
        // Centre on the editor's display: left alone even though it extends past the edge.
        { { 3050, 200, 200, 300 }, editorOnSecond, { 3050, 200, 200, 300 } },
        // Centre on the other display: moved inside the editor's user area.
        { { 1700, 200, 200, 300 }, editorOnSecond, { 1920, 200, 200, 300 } },
        // Centre below the user area: pushed up.
        { { 2100, 900, 200, 300 }, editorOnSecond, { 2100, 684, 200, 300 } },
        // Taller than the user area: shrunk to it.
        { { 2100, -1500, 200, 2000 }, editorOnSecond, { 2100, 0, 200, 984 } },
        // Editor mostly on the first display.
        { { 3000, 50, 100, 100 }, { 1500, 100, 500, 400 }, { 1820, 50, 100, 100 } },
        // Editor on no display: every display ties at 0 and the later one wins.
        { { 100, 100, 100, 100 }, { 9000, 9000, 100, 100 }, { 1920, 100, 100, 100 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MasteringLookAndFeel::placeMenuWindow (c.window, c.editor, displays), c.expected) << c.window.toString();

    // Without an open editor nothing is moved.
    MasteringLookAndFeel lf;
    juce::Component window;
    // Far outside any likely display, so that a placement done by mistake would change the bounds.
    window.setBounds (-5000, -5000, 100, 100);
    // A precondition of the next call: with an editor open the window could rightly be moved, and
    // the check after it would mean nothing.
    ASSERT_EQ (currentEditor, nullptr);
    lf.preparePopupMenuWindow (window);
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (-5000, -5000, 100, 100));
}

TEST (MenuLook, PaddedComboBoxKeepsItsSelectionOnNoChoice)
{
    MasteringLookAndFeel::PaddedComboBox box;
    box.addItem ("A", 1);
    box.addItem ("B", 2);
    box.addItem ("C", 3);
    // Set silently, so that the counter below sees only changes caused by menu results.
    box.setSelectedId (2, juce::dontSendNotification);
    int changes = 0;
    box.onChange = [&changes] { ++changes; };
    // JUCE menus report 0 when they close without a choice.
    box.handleMenuResult (0);
    // The combo box delivers its change callback through the message loop, so the loop has to run
    // before a count of zero proves anything.
    pumpMessages (10);
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (changes, 0);
    box.handleMenuResult (3);
    EXPECT_TRUE (pumpMessagesUntil ([&changes] { return changes == 1; }, 1000));
    EXPECT_EQ (box.getSelectedId(), 3);
}

TEST (MenuLook, ItemSizesRulesAndBullets)
{
    MasteringLookAndFeel lf;
    int w = 0, h = 0;
    // A standard height of -1 means that none is given, and the item then picks its own height.
    lf.getIdealPopupMenuItemSize ("Plain", false, -1, w, h);
    EXPECT_EQ (h, 10);
    lf.getIdealPopupMenuItemSize ("NORM|HQ\tnote", false, 20, w, h);
    const auto f1 = uiFont (true, 12.0f);
    // The column is as wide as the widest of three labels, including MAX, which this item does not
    // contain. Column width therefore does not depend on which labels a row shows.
    const int column = (int) std::ceil (std::max ({ f1.getStringWidthFloat ("NORM"), f1.getStringWidthFloat ("HQ"),
                                                    f1.getStringWidthFloat ("MAX") }));
    // Each text width is rounded up on its own before the sum, so rounding the total instead could
    // differ by a pixel.
    EXPECT_EQ (w, 2 * column + (int) std::ceil (uiFont (false, 9.0f).getStringWidthFloat ("note")) + 64);
    EXPECT_EQ (h, 26);

    // Custom items: the bottom pad and the double rule.
    juce::PopupMenu menu;
    addDoubleRule (menu, 9001);
    addBottomPad (menu);
    int count = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // The iterator yields items in the order they were added: the rule with the ID passed in,
        // then the pad with 9002.
        EXPECT_EQ (item.itemID, count == 0 ? 9001 : 9002);
        EXPECT_NE (item.customComponent, nullptr);
        // With automatic triggering off, a click on the rule or pad does not choose it as a menu
        // item.
        EXPECT_FALSE (item.customComponent->isTriggeredAutomatically());
        EXPECT_TRUE (item.text.isEmpty());
        ++count;
    }
    // Without this count, an iterator that yielded nothing would let the checks in the loop pass
    // unseen.
    EXPECT_EQ (count, 2);
    MasteringLookAndFeel::MenuBottomPad pad;
    pad.getIdealSize (w, h);
    EXPECT_EQ (w, 10);
    EXPECT_EQ (h, 5);

    // A bulleted item: no shortcut text, a dot after the text that stops short of the right edge.
    const juce::String bullet = juce::String::fromUTF8 ("\xe2\x80\xa2");
    auto image = blank (200, 22);
    {
        juce::Graphics g (image);
        lf.drawPopupMenuItem (g, { 0, 0, 200, 22 }, false, true, false, false, false,
                              "A VERY LONG ITEM TEXT THAT FILLS THE ROW", bullet, nullptr, nullptr);
    }
    // The dot is expected around x 189.4, so pixel 189 in the middle row must be lit. The text is
    // long enough to fill the row, so a dark pixel at 197 shows that it is cut off before the
    // edge.
    const float dotX = 200.0f - 8.0f - 2.6f;
    EXPECT_GT (image.getPixelAt ((int) dotX, 11).getBrightness(), 0.3f);
    EXPECT_LT (image.getPixelAt (197, 11).getBrightness(), 0.2f);
    writeSnapshot (image, "menu_item_bullet");

    auto column2 = blank (220, 24);
    {
        juce::Graphics g (column2);
        lf.drawPopupMenuItem (g, { 0, 0, 220, 24 }, false, true, false, true, true, "NORM|MAX\t(render)", {}, nullptr,
                              nullptr);
    }
    writeSnapshot (column2, "menu_item_columns");
}

TEST (SliderLook, KnobArcs)
{
    MasteringLookAndFeel lf;
    ScopedTheme vivid (themeVivid);
    // JUCE measures rotary angles clockwise from twelve o'clock. The sweep covers 1.5 pi, and its
    // middle, 2 pi, points straight up.
    const float start = juce::MathConstants<float>::pi * 1.25f, end = juce::MathConstants<float>::pi * 2.75f;
    const float mid = (start + end) * 0.5f;
    const juce::Point<float> c (50.0f, 50.0f);
    const float r = 47.5f;
    // Turns an angle into a point on the arc. Y grows downwards, hence the minus: the middle angle
    // gives (50, 2.5), the top of the knob.
    const auto at = [&] (float angle) { return juce::Point<float> (c.x + r * std::sin (angle), c.y - r * std::cos (angle)); };

    struct Case
    {
        const char* name;
        double gaugeScale;
        bool bipolar, enabled;
        float proportion;
        std::vector<std::pair<float, char>> probes; // angle, 'B' bright, 'D' dim, 'T' track only, 'G' disabled grey
    };
    // Three quarters of the sweep. In the cases with a gauge scale of 0.5 and the knob at full,
    // the bright arc is expected to give way to the dim one here; probes keep 0.2 to 0.3 radians
    // away from the boundary.
    const float v75 = mid + 0.5f * (end - mid);
    const std::vector<Case> cases {
        { "scaled end", 0.5, false, true, 1.0f, { { start + 0.3f, 'B' }, { v75 - 0.2f, 'B' }, { v75 + 0.3f, 'D' }, { end - 0.05f, 'D' } } },
        { "scaled bipolar end", 0.5, true, true, 1.0f, { { mid - 0.3f, 'T' }, { mid + 0.3f, 'B' }, { v75 + 0.3f, 'D' }, { end, 'B' } } },
        { "bipolar middle", 1.0, true, true, 0.5f, { { mid - 0.4f, 'T' }, { mid + 0.4f, 'T' }, { mid, 'B' } } },
        { "plain half", 1.0, false, true, 0.5f, { { start + 0.5f, 'B' }, { mid + 0.5f, 'T' } } },
        { "disabled scaled", 0.5, false, false, 1.0f, { { end - 0.1f, 'G' }, { v75 + 0.3f, 'G' } } },
        { "weight gradient", 1.0, true, true, 0.0f, { { start + 0.15f, 'B' }, { mid + 0.3f, 'T' } } },
    };
    for (const auto& k : cases)
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // Strong in red (0xF8) and without blue, so the red channel alone tells the arc states
        // apart, and red against blue tells colour from grey.
        knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xFFF8B500));
        knob.getProperties().set (S::gaugeScale, k.gaugeScale);
        knob.getProperties().set (S::bipolarArc, k.bipolar);
        // The case name acts as the switch here: renaming that case would turn the property off
        // without any error.
        knob.getProperties().set (S::weightArcGrad, std::string (k.name) == "weight gradient");
        knob.setEnabled (k.enabled);
        auto image = blank (100, 100);
        {
            juce::Graphics g (image);
            lf.drawRotarySlider (g, 0, 0, 100, 100, k.proportion, start, end, knob);
        }
        for (const auto& [angle, kind] : k.probes)
        {
            const auto p = at (angle);
            const int red = maxRedNear (image, p);
            const auto pixel = image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
            SCOPED_TRACE (std::string (k.name) + " angle " + std::to_string (angle) + " kind " + kind);
            // The bands leave gaps between them (track below 70, dim 81 to 149, bright above 200),
            // so a value in between fails instead of passing as its neighbour.
            switch (kind)
            {
                case 'B': EXPECT_GT (red, 200); break;
                case 'D': EXPECT_GT (red, 80); EXPECT_LT (red, 150); break;
                case 'T': EXPECT_LT (red, 70); break;
                // Grey means that red and blue are close at the exact pixel, whereas the fill
                // colour would put them far apart. The lower limit on red keeps bare black, which
                // is also neutral, from passing.
                default: EXPECT_LT (std::abs ((int) pixel.getRed() - (int) pixel.getBlue()), 30); EXPECT_GT (red, 40); break;
            }
        }
        writeSnapshot (image, juce::String ("knob_") + juce::String (k.name).replaceCharacter (' ', '_'));
    }
}

TEST (SliderLook, LinearFillsAndCutSliders)
{
    MasteringLookAndFeel lf;
    ScopedTheme vivid (themeVivid);
    juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    s.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xFFF8B500));
    // Positions are pixels along a 200 pixel track. The slider is shared by the calls, so
    // properties set between them stay in force and the order of the checks matters.
    const auto draw = [&] (float pos, juce::Slider::SliderStyle style = juce::Slider::LinearHorizontal) {
        auto image = blank (200, 20);
        juce::Graphics g (image);
        lf.drawLinearSlider (g, 0, 0, 200, 20, pos, 0, 200, style, s);
        return image;
    };
    EXPECT_GT (draw (150.0f).getPixelAt (60, 10).getRed(), 150);  // fill from the left
    EXPECT_LT (draw (0.0f).getPixelAt (60, 10).getRed(), 100);    // at the minimum: no fill
    s.getProperties().set (S::passLo, 0.5);                        // ignored without cutSide
    EXPECT_GT (draw (150.0f).getPixelAt (60, 10).getRed(), 150);
    // With passLo still 0.5 from above and passHi 0.8, the limits fall at pixels 100 and 160.
    // Pixel 140 lies between them and is filled; pixel 60 lies outside and stays dark.
    s.getProperties().set (S::cutSide, -1);
    s.getProperties().set (S::passHi, 0.8);
    const auto cut = draw (100.0f);
    EXPECT_LT (cut.getPixelAt (60, 10).getRed(), 100);
    EXPECT_GT (cut.getPixelAt (140, 10).getRed(), 150);
    // Equal limits leave an empty band at pixel 40, so pixel 30 must stay unfilled.
    s.getProperties().set (S::passLo, 0.2);
    s.getProperties().set (S::passHi, 0.2);
    EXPECT_LT (draw (100.0f).getPixelAt (30, 10).getRed(), 100);
    // Styles without a drawing draw nothing.
    EXPECT_EQ (countPixelsNot (draw (100.0f, juce::Slider::LinearBar), juce::Colours::black), 0);
}

TEST (SliderLook, HertzEditorTextLabelsAndRanges)
{
    // Values are rounded to whole hertz before grouping, so 999.6 gains a separator. The minus
    // sign does not count as a digit: -123 gets no comma, -1234 gets one.
    const struct
    {
        double value;
        const char* text;
    } cases[] { { 999.6, "1,000Hz" }, { 0.0, "0Hz" }, { -123.0, "-123Hz" }, { 12000.0, "12,000Hz" }, { 440.0, "440Hz" },
                { -1234.0, "-1,234Hz" }, { 1234567.0, "1,234,567Hz" } };
    for (const auto& c : cases)
        EXPECT_EQ (MasteringLookAndFeel::hzEditText (c.value), c.text) << c.value;

    // The slider's text box is the hertz-editing label and opens with the whole-hertz text.
    MasteringLookAndFeel lf;
    juce::Slider freq (juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    freq.setLookAndFeel (&lf);
    freq.getProperties().set (S::hzEdit, true);
    freq.setRange (20.0, 20000.0);
    freq.setValue (999.6, juce::dontSendNotification);
    freq.setSize (120, 40);
    freq.setTextBoxIsEditable (true);
    // Makes the slider build its text box again through the look-and-feel, now that the hertz
    // property is set and the box is editable.
    freq.lookAndFeelChanged();
    MasteringLookAndFeel::HzEditLabel* box = nullptr;
    for (auto* child : freq.getChildren())
        if (auto* l = dynamic_cast<MasteringLookAndFeel::HzEditLabel*> (child))
            box = l;
    ASSERT_NE (box, nullptr);
    // (The editor is handed in directly: showing one would grab the keyboard focus off screen.)
    juce::TextEditor editor;
    box->editorShown (&editor);
    EXPECT_EQ (editor.getText(), "1,000Hz");
    // Seven characters are the whole of "1,000Hz", so typing replaces the old text.
    EXPECT_EQ (editor.getHighlightedRegion().getLength(), 7);
    freq.setLookAndFeel (nullptr);

    const auto range = MasteringLookAndFeel::logFreqRange (20.0, 20000.0);
    // On a logarithmic scale the halfway point is the geometric mean, about 632.5 Hz. The range
    // spans three decades and 200 Hz is one decade up, hence a third.
    EXPECT_NEAR (range.convertFrom0to1 (0.5), std::sqrt (20.0 * 20000.0), 1e-6);
    EXPECT_NEAR (range.convertTo0to1 (200.0), 1.0 / 3.0, 1e-9);
    EXPECT_DOUBLE_EQ (range.convertFrom0to1 (0.0), 20.0);
    EXPECT_NEAR (range.convertFrom0to1 (1.0), 20000.0, 1e-6);

    // A disabled label halves its text alpha; a label being edited draws nothing.
    juce::Label label ({}, "-12.0 dB");
    label.setSize (80, 20);
    label.setColour (juce::Label::textColourId, juce::Colour (0xFF00FF00));
    // The text is pure green on black, so the highest green value found measures the text's
    // opacity wherever the glyphs fall.
    const auto brightest = [&lf, &label] {
        auto image = blank (80, 20);
        juce::Graphics g (image);
        lf.drawLabel (g, label);
        int best = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 80; ++x)
                best = std::max (best, (int) image.getPixelAt (x, y).getGreen());
        return best;
    };
    const int full = brightest();
    label.setEnabled (false);
    const int half = brightest();
    EXPECT_GT (full, 200);
    EXPECT_NEAR (half, full / 2, 8);
}

// An alert window lays itself out on a display, so this runs under the virtual display.
TEST (AlertLookWindow, PlateAndTextEditorsInsideAlertWindows)
{
    // The environment is tested first, so that JUCE's desktop is not asked for displays when no X
    // display is named.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    // Has to come before the alert window is created, since an X error raised from then on would
    // otherwise end the process.
    installQuietXErrorHandler();
    MasteringLookAndFeel lf;
    ScopedTheme vivid (themeVivid);
    juce::AlertWindow alert ("Title", "Message", juce::MessageBoxIconType::NoIcon);
    alert.setSize (300, 160);
    juce::TextLayout layout;
    auto image = blank (300, 160);
    {
        juce::Graphics g (image);
        lf.drawAlertBox (g, alert, { 20, 20, 260, 60 }, layout);
    }
    // This point lies below the text area, which ends at y 80, and the layout is empty, so only
    // the plate's own colour can be there.
    EXPECT_EQ (image.getPixelAt (150, 120).getARGB(), themedColour (juce::Colour (0xFF1A1D24)).getARGB());
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xFF000000u); // rounded corner outside the plate
    EXPECT_EQ (lf.getAlertWindowButtonHeight(), 32);

    // Both editors go through the same call and differ only in their parent: the one inside the
    // alert gets the themed field colour, the other the look-and-feel's ordinary background.
    juce::TextEditor inside, outside;
    alert.addAndMakeVisible (inside);
    auto field = blank (60, 20);
    {
        juce::Graphics g (field);
        lf.fillTextEditorBackground (g, 60, 20, inside);
    }
    EXPECT_EQ (field.getPixelAt (30, 10).getARGB(), themedColour (juce::Colour (0xFF0B0D11)).getARGB());
    auto plain = blank (60, 20);
    {
        juce::Graphics g (plain);
        lf.fillTextEditorBackground (g, 60, 20, outside);
    }
    EXPECT_EQ (plain.getPixelAt (30, 10).getARGB(), lf.findColour (juce::TextEditor::backgroundColourId).getARGB());
    alert.removeChildComponent (&inside);
}
