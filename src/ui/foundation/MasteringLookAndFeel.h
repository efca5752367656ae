#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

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

    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    // The folded bottom-right corner of a dog-eared plate of the given size.
    static void dogEarFold (juce::Graphics&, int width, int height);
    // The two short tick marks of a cycle button.
    static void drawCycleTicks (juce::Button&, juce::Graphics&, MasteringLookAndFeel&);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringLookAndFeel)
};

// Lets a lit button paint its halo outside its bounds: the first call unclips the button; a change
// of the halo state is queued in pendingHaloBuffering and the area around the button repainted.
void unclipForHalo (juce::Button&, bool on);

struct HaloBufferingEntry
{
    juce::Component::SafePointer<juce::Button> button;
    bool buffered = false;
};

// Halo changes waiting for the editor timer. Message thread only.
extern std::vector<HaloBufferingEntry> pendingHaloBuffering;

// Applies the queued halo changes in order (buffering to an image while the halo is off) and
// empties the list; called by the editor timer.
void drainPendingHaloBuffering();
