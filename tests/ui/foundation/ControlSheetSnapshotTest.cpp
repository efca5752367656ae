/*
 * Lays out one sheet of controls per theme, paints it into an image and writes that image out
 * under the theme's name. The only automatic check is that enough pixels differ from the
 * background, so the styling itself has to be judged by eye. The two small lambdas build the
 * sheet: one takes ownership of a component and places it, the other uses it to create sliders.
 */
#include "FoundationTestSupport.h"

using namespace kestal::test;
namespace S = SliderStyleProperties;

// Sliders, knobs, combo boxes, labels and the corner resizer in every theme, for a reader.
TEST (ControlSheetSnapshot, EveryControlInEveryTheme)
{
    MasteringLookAndFeel lf;
    // Makes lf the default look, so the controls pick it up without being given it one by one.
    // Declared after lf, it is undone before lf is destroyed.
    ScopedDefaultLookAndFeel installed (lf);
    for (int theme = 0; theme < numThemes; ++theme)
    {
        ScopedTheme scope (theme);
        lf.themeIndex = theme;
        lf.applyThemePalette();

        juce::Component sheet;
        sheet.setSize (560, 220);
        // Owns the controls, because a parent component does not own its children. Declared after
        // sheet, it deletes them while the sheet still exists.
        juce::OwnedArray<juce::Component> parts;
        // Returns the pointer it was given, which is why callers can cast the result back to the
        // type they created.
        const auto add = [&] (juce::Component* c, juce::Rectangle<int> r) {
            parts.add (c);
            c->setBounds (r);
            sheet.addAndMakeVisible (c);
            return c;
        };
        const auto slider = [&] (juce::Slider::SliderStyle style, juce::Rectangle<int> r, double value) {
            auto* s = static_cast<juce::Slider*> (add (new juce::Slider (style, juce::Slider::NoTextBox), r));
            // The range comes before the value: a new slider runs from 0 to 10 and would clamp the
            // negative values used here.
            s->setRange (-1.0, 1.0);
            if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical)
            {
                // Two-value styles have a minimum and a maximum thumb, so value is ignored for
                // them and the 0.0 they are passed has no effect.
                s->setMinAndMaxValues (-0.4, 0.5, juce::dontSendNotification);
            }
            else
            {
                s->setValue (value, juce::dontSendNotification);
            }
            return s;
        };
        slider (juce::Slider::LinearHorizontal, { 10, 10, 160, 20 }, 0.3);
        auto* cut = slider (juce::Slider::LinearHorizontal, { 10, 40, 160, 20 }, -0.6);
        cut->getProperties().set (S::cutSide, -1);
        cut->getProperties().set (S::passLo, 0.2);
        cut->getProperties().set (S::passHi, 0.7);
        slider (juce::Slider::TwoValueHorizontal, { 10, 70, 160, 20 }, 0.0);
        slider (juce::Slider::LinearVertical, { 190, 10, 30, 150 }, 0.4);
        auto* groove = slider (juce::Slider::LinearVertical, { 230, 10, 30, 150 }, -0.2);
        // Differs from the vertical slider beside it by an explicit background colour, so the two
        // can be compared on the sheet.
        groove->setColour (juce::Slider::backgroundColourId, juce::Colours::black);
        slider (juce::Slider::TwoValueVertical, { 270, 10, 30, 150 }, 0.0);

        auto* knob = slider (juce::Slider::RotaryHorizontalVerticalDrag, { 320, 10, 70, 70 }, 0.8);
        knob->getProperties().set (S::gaugeScale, 0.5);
        auto* bipolar = slider (juce::Slider::RotaryHorizontalVerticalDrag, { 400, 10, 70, 70 }, -0.5);
        bipolar->getProperties().set (S::bipolarArc, true);
        bipolar->getProperties().set (S::weightArcGrad, true);
        bipolar->getProperties().set (S::centerLabel, "M");
        auto* big = slider (juce::Slider::RotaryHorizontalVerticalDrag, { 480, 10, 70, 70 }, 0.1);
        big->getProperties().set (S::centerLabel, "LS");
        big->getProperties().set (S::bigCenterLabel, true);
        auto* off = slider (juce::Slider::RotaryHorizontalVerticalDrag, { 320, 90, 70, 70 }, 0.5);
        off->setEnabled (false);

        auto* combo = static_cast<juce::ComboBox*> (add (new MasteringLookAndFeel::PaddedComboBox(), { 10, 110, 120, 20 }));
        combo->addItem ("NATURAL", 1);
        // Item ids start at 1 because a combo box uses 0 for no selection.
        combo->setSelectedId (1, juce::dontSendNotification);
        auto* disabledCombo = static_cast<juce::ComboBox*> (add (new juce::ComboBox(), { 10, 140, 120, 20 }));
        disabledCombo->addItem ("DISABLED", 1);
        disabledCombo->setSelectedId (1, juce::dontSendNotification);
        disabledCombo->setEnabled (false);
        add (new juce::Label ({}, "-14.2 LUFS"), { 400, 100, 100, 20 });

        juce::Image image (juce::Image::ARGB, 560, 220, true);
        {
            juce::Graphics g (image);
            // Slot 0 is also the colour the pixel count below treats as background, so the two
            // must stay the same.
            g.fillAll (themePalettes[(size_t) theme].slot (0));
            sheet.paintEntireComponent (g, false);
            // The resizer is drawn directly, not as a component. The shifted origin puts its 30 by
            // 30 area at (520, 180), inside the 560 by 220 image; it comes last because the shift
            // affects all later drawing.
            g.setOrigin (520, 180);
            lf.drawCornerResizer (g, 30, 30, false, false);
        }
        // 3000 of 123200 pixels is about 2.4 percent, enough to catch a blank sheet but not a
        // single missing control.
        EXPECT_GT (countPixelsNot (image, themePalettes[(size_t) theme].slot (0)), 3000);
        writeSnapshot (image, juce::String ("controls_") + themeNames[(size_t) theme]);
        // Detaches the controls without deleting them; parts does that at the end of the
        // iteration.
        sheet.removeAllChildren();
    }
}
