#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/foundation/Fonts.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"

// The editor's look-and-feel: theme palettes written into the colour table, embedded fonts for
// every default font, and the control variants selected by the components' style properties.
class MasteringLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MasteringLookAndFeel();
    ~MasteringLookAndFeel() override = default;

    // Writes the palette selected by themeIndex into the colour table.
    void applyThemePalette();

    // The theme whose palette applyThemePalette writes.
    ThemeIndex themeIndex = 0;

    // Palette slot n of this instance's own theme.
    juce::Colour ownSlot (int n) const;

    // Fonts
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringLookAndFeel)
};
