#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <initializer_list>
#include <memory>

// Set-up steps the unit panels share, and the steps of the controls they have in common.

class FixedHyphenValueLabel;
class PanelBarGauge;

// A rotary knob with its value box below it and its centred caption; both are added to the panel.
void setupCaptionedKnob (juce::Component& panel, juce::Slider& knob, juce::Label& label, const juce::String& caption, juce::Colour fill,
                         int boxWidth, int boxHeight, const juce::Font& captionFont);

// A two-value frequency range over 5 Hz .. 48 kHz on the log scale, without a text box, spanning the
// whole range until its parameters say otherwise; added to the panel.
void setupFrequencyRangeSlider (juce::Component& panel, juce::Slider& slider, juce::Slider::SliderStyle style, juce::Colour fill);

// A band's switch: its controls are enabled while it is on, from now on and at once.
void enableWhileOn (juce::Button& toggle, std::initializer_list<juce::Component*> controls);

// A parameter attachment made only when the tree holds the parameter, so a panel also builds on a
// tree without it.
template <typename Attachment, typename Control>
void attachIfPresent (juce::AudioProcessorValueTreeState& state, std::unique_ptr<Attachment>& attachment, const juce::String& id, Control& control)
{
    if (state.getParameter (id) != nullptr)
        attachment = std::make_unique<Attachment> (state, id, control);
}

// A menu's answer for a choice parameter: item `itemId` (counted from 1) picks choice itemId - 1 in
// one gesture. Nothing happens for 0 (the menu was dismissed), for an id past the choices, or for a
// parameter that is not a choice.
void chooseFromMenu (juce::RangedAudioParameter* param, int itemId);

// One titled group of a menu: its header and its item ids in menu order.
struct MenuSection
{
    const char* header;
    std::initializer_list<int> ids;
};

// A menu of titled groups parted by separators, closed by the bottom pad. Item `id` reads
// textFor (id) and is ticked when it is `currentId`.
juce::PopupMenu buildSectionedMenu (std::initializer_list<MenuSection> sections, int currentId, const std::function<juce::String (int id)>& textFor);

// A choice parameter's menu, closed by the bottom pad: item i + 1 reads choice i followed by
// suffixFor (i) and the current choice is ticked. Empty when the parameter is not a choice.
juce::PopupMenu buildChoiceMenu (juce::RangedAudioParameter* param, const std::function<juce::String (int index)>& suffixFor);

// A slope button's caption for a parameter value: its choice followed by "dB", or the whole number
// followed by "dB" when the parameter has no choices.
juce::String slopeCaption (juce::RangedAudioParameter* param, float value);

// Sets a button's text and repaints it, only when the text changed.
void setTextIfChanged (juce::Button& button, const juce::String& text);

// Drops the callbacks and backdrop a panel gave its bar gauge, before the panel goes away.
void clearGaugeHooks (PanelBarGauge& gauge);

// A frequency range shown from its two edge sliders: the range slider takes the edges and the
// read-out shows them as "low - high". Does nothing and returns false while `guard` is set (the range
// is writing the edges); `guard` is held for the time of the update.
bool showRangeOfEdges (juce::Slider& low, juce::Slider& high, juce::Slider& range, juce::Label& readout, bool& guard);

// A frequency typed into a range's read-out moves the edge of the half that was clicked, never past
// the other edge.
void editEdgeFromReadout (FixedHyphenValueLabel& readout, juce::Slider& low, juce::Slider& high);

// The unit panels' face: its design colour for a theme, and its colour in the current theme.
juce::uint32 unitPanelFaceDesign (int theme);
juce::Colour unitPanelFaceColour();
