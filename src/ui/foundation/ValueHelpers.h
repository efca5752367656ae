#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Value read-outs and helpers shared by the panels and menus.

// A read-out of a two-part value "A-B" whose hyphen stays at the centre; each half is edited on its own.
class FixedHyphenValueLabel : public juce::Label
{
public:
    using juce::Label::Label;

    // 1 when the last double-click was in the right half.
    juce::int32 clickedRightHalf = 0;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void editorShown (juce::TextEditor*) override;
};

// Stores both ends of the pass band, in each slider's own proportional scale, as "passLo" / "passHi".
void setPassBandProperties (juce::Slider& lowCut, juce::Slider& highCut);

// Short frequency text: "12k", "1.5k", "2k", "250".
juce::String formatFrequencyShort (double hz);

// Frequency from typed text: "1.5k", "1.5 kHz" and "1500" give 1500; no digits give 0.
double parseFrequencyText (const juce::String& text);

// A menu item; with bullet set, its shortcut text is the bullet that marks the start-up default.
void addBulletMenuItem (juce::PopupMenu::Item& out, int id, juce::String text, bool enabled, bool ticked, bool bullet);
