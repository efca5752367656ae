#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Hover tips: a control names its explanation by a tip key, either as the component property
// "tipKey" or, for components with several zones, through TipProvider.
namespace kestal::tips
{
// A component whose tip key depends on the point under the mouse.
class TipProvider
{
public:
    virtual ~TipProvider() = default;

    // The key for a point in the component's own coordinates, or an empty string.
    virtual juce::String getTipKeyAt (juce::Point<int> position) = 0;
};

inline const juce::Identifier tipKeyProperty { "tipKey" };

// tips.txt beside the settings: true when it is a regular file of at most maxTipsFileBytes bytes whose
// trimmed text is "off" in any letter case. Never blocks (a pipe or device of that name reads as other
// content).
constexpr int maxTipsFileBytes = 64;
bool fileHidesTips (const juce::File& file);
} // namespace kestal::tips

// Sets the component's tip key.
inline void setTipKey (juce::Component& component, const char* key)
{
    component.getProperties().set (kestal::tips::tipKeyProperty, juce::String (key));
}
