/*
 * Checks frequency text in both directions, the pass-band properties stored on a pair of sliders,
 * the bullet menu item and the label that keeps its hyphen centred. The first four tests compare
 * plain results. The label test paints into an off-screen image and probes pixel columns, then
 * calls the editing hooks itself: the double-click must come before the editor is shown, because
 * it decides which half the editor receives.
 */
#include "FoundationTestSupport.h"
#include "ui/foundation/ValueHelpers.h"

using namespace kestal::test;

TEST (ValueHelpers, FormatFrequencyShort)
{
    // The expected texts pin the order of steps: the unit is chosen before rounding, so 999.6
    // gives "1000" and not "1k", while 9960 becomes 9.96, rounds to 10.0 and drops its zero to
    // give "10k".
    const struct
    {
        double hz;
        const char* text;
    } cases[] { { 12000, "12k" }, { 10000, "10k" }, { 9960, "10k" }, { 2000, "2k" }, { 1500, "1.5k" },
                { 1040, "1k" },   { 1060, "1.1k" }, { 1000, "1k" },  { 999.6, "1000" }, { 249.5, "250" },
                { 250, "250" },   { 0, "0" },       { 20, "20" } };
    for (const auto& c : cases)
        EXPECT_EQ (formatFrequencyShort (c.hz), c.text) << c.hz;
}

TEST (ValueHelpers, ParseFrequencyText)
{
    // A k in either case multiplies by 1000, a trailing Hz changes nothing, and text without a
    // number gives 0.
    const struct
    {
        const char* text;
        double hz;
    } cases[] { { "1.5k", 1500 }, { "1.5 kHz", 1500 }, { "1500", 1500 }, { "k", 0 }, { "2K", 2000 },
                { "", 0 },        { "abc", 0 },        { "440 Hz", 440 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (parseFrequencyText (c.text), c.hz) << c.text;
}

TEST (ValueHelpers, PassBandPropertiesInEachSlidersScale)
{
    juce::Slider low, high;
    low.setRange (10.0, 110.0);
    high.setRange (0.0, 1000.0);
    low.setValue (60.0, juce::dontSendNotification);
    high.setValue (500.0, juce::dontSendNotification);
    // Both sliders get the band 60 to 500 as proportions of their own range: 60 is (60 - 10) / 100
    // = 0.5 on the first and 60 / 1000 = 0.06 on the second.
    setPassBandProperties (low, high);
    EXPECT_DOUBLE_EQ ((double) low.getProperties()["passLo"], 0.5);
    EXPECT_DOUBLE_EQ ((double) low.getProperties()["passHi"], 1.0); // 500 clamped to 110
    EXPECT_DOUBLE_EQ ((double) high.getProperties()["passLo"], 0.06);
    EXPECT_DOUBLE_EQ ((double) high.getProperties()["passHi"], 0.5);
}

TEST (ValueHelpers, BulletMenuItem)
{
    juce::PopupMenu::Item item;
    addBulletMenuItem (item, 7, "Vivid", true, true, true);
    EXPECT_EQ (item.itemID, 7);
    EXPECT_EQ (item.text, "Vivid");
    EXPECT_TRUE (item.isTicked);
    EXPECT_TRUE (item.isEnabled);
    EXPECT_EQ (item.shortcutKeyDescription, juce::String::fromUTF8 ("\xe2\x80\xa2"));
    // The item is reused on purpose, so this call must also remove the bullet that the first one
    // left.
    addBulletMenuItem (item, 8, "Mono", false, false, false);
    EXPECT_EQ (item.itemID, 8);
    EXPECT_FALSE (item.isEnabled);
    EXPECT_TRUE (item.shortcutKeyDescription.isEmpty());
}

TEST (FixedHyphenValueLabel, HyphenStaysAtTheCentre)
{
    MasteringLookAndFeel lf;
    // Declared after the look-and-feel, so it is destroyed first, while that object still exists.
    ScopedDefaultLookAndFeel installed (lf);
    const auto render = [] (const juce::String& text) {
        FixedHyphenValueLabel label;
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setFont (monoFont (false, 11.0f));
        label.setSize (80, 16);
        label.setText (text, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 80, 16, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        label.paintEntireComponent (g, false);
        return image;
    };
    // The 0.15 threshold ignores faint antialiasing at glyph edges.
    const auto columnLit = [] (const juce::Image& im, int x) {
        for (int y = 0; y < im.getHeight(); ++y)
            if (im.getPixelAt (x, y).getBrightness() > 0.15f)
                return true;
        return false;
    };
    for (const auto* text : { "20-8k", "5-20000" })
    {
        const auto image = render (text);
        // First part ends by x = 35, the hyphen sits around x = 40, the second part starts at 45.
        for (int x = 35; x < 37; ++x)
            EXPECT_FALSE (columnLit (image, x)) << text << " x " << x;
        EXPECT_TRUE (columnLit (image, 40)) << text;
        for (int x = 43; x < 45; ++x)
            EXPECT_FALSE (columnLit (image, x)) << text << " x " << x;
        // Two columns are accepted because a digit's first stroke may begin on either.
        EXPECT_TRUE (columnLit (image, 46) || columnLit (image, 47)) << text;
        writeSnapshot (image, juce::String ("value_label_") + text);
    }

    // The double-click half picks the edited part. (The editor is handed in directly: showing one
    // would grab the keyboard focus off screen.)
    FixedHyphenValueLabel label;
    label.setSize (80, 16);
    label.setText ("20-8k", juce::dontSendNotification);
    const auto now = juce::Time::getCurrentTime();
    const auto click = [&] (float x) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 8.0f }, juce::ModifierKeys(),
                                 1.0f, 0, 0, 0, 0, &label, &label, now, { x, 8.0f }, now, 2, false);
    };
    juce::TextEditor editor;
    label.mouseDoubleClick (click (60.0f));
    EXPECT_EQ (label.clickedRightHalf, 1);
    label.editorShown (&editor);
    EXPECT_EQ (editor.getText(), "8k");
    // The 80-pixel label gives each half 38 pixels, leaving 38 to 42 for the hyphen.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (42, 0, 38, 16));
    label.mouseDoubleClick (click (10.0f));
    EXPECT_EQ (label.clickedRightHalf, 0);
    label.editorShown (&editor);
    EXPECT_EQ (editor.getText(), "20");
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 38, 16));

    // Three parts: juce::Label's own behaviour.
    label.setText ("a-b-c", juce::dontSendNotification);
    // The text acts as a marker: if it survives, the split did not touch the editor.
    editor.setText ("unchanged", false);
    label.editorShown (&editor);
    EXPECT_EQ (editor.getText(), "unchanged");
}
