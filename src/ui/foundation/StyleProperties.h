#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Named style properties that a control's owner sets in the control's own property set and the
// look-and-feel reads when drawing. An absent key reads as false, 0 or the empty text.

namespace ButtonStyleProperties
{
inline const juce::Identifier noBg { "noBg" };
inline const juce::Identifier tipsPill { "tipsPill" };
inline const juce::Identifier radio { "radio" };
inline const juce::Identifier yellowPlate { "yellowPlate" };
inline const juce::Identifier yellowInvert { "yellowInvert" };
inline const juce::Identifier printArm { "printArm" };
inline const juce::Identifier monitorNeutral { "monitorNeutral" };
inline const juce::Identifier monitorDead { "monitorDead" };
inline const juce::Identifier cycleButton { "cycleButton" };
inline const juce::Identifier monitorCycle { "monitorCycle" };
inline const juce::Identifier monitorGold { "monitorGold" };
inline const juce::Identifier dogEar { "dogEar" };
inline const juce::Identifier forceLit { "forceLit" };
inline const juce::Identifier noUline { "noUline" };
inline const juce::Identifier noHalo { "noHalo" };
inline const juce::Identifier meterGlass { "meterGlass" };
inline const juce::Identifier brightGlyph { "brightGlyph" };
inline const juce::Identifier dimCaption { "dimCaption" };
inline const juce::Identifier tightText { "tightText" };
inline const juce::Identifier bigCaption { "bigCaption" };
// A lit plate, its halo and its caption's halo in the button's own text-on colour (a band colour)
// instead of the cream accent.
inline const juce::Identifier bandLit { "bandLit" };
// A caption height in px (float) that replaces the standard caption size; absent or 0: standard.
inline const juce::Identifier captionHeight { "captionHeight" };
// Written by some panels, ignored when drawing.
inline const juce::Identifier autoLit { "autoLit" };
inline const juce::Identifier autoLitBlink { "autoLitBlink" };
inline const juce::Identifier whitePlate { "whitePlate" };
inline const juce::Identifier forceDisplayFont { "forceDisplayFont" };
// Bookkeeping of the halo unclipping.
inline const juce::Identifier unclipSet { "unclipSet" };
inline const juce::Identifier haloOn { "haloOn" };
} // namespace ButtonStyleProperties

namespace SliderStyleProperties
{
inline const juce::Identifier cutSide { "cutSide" };
inline const juce::Identifier passLo { "passLo" };
inline const juce::Identifier passHi { "passHi" };
inline const juce::Identifier hzEdit { "hzEdit" };
inline const juce::Identifier gaugeScale { "gaugeScale" };
inline const juce::Identifier bipolarArc { "bipolarArc" };
inline const juce::Identifier weightArcGrad { "weightArcGrad" };
inline const juce::Identifier centerLabel { "centerLabel" };
inline const juce::Identifier smallCenterLabel { "smallCenterLabel" };
inline const juce::Identifier bigCenterLabel { "bigCenterLabel" };
// Written by some panels, ignored when drawing.
inline const juce::Identifier gradTip { "gradTip" };
} // namespace SliderStyleProperties

// Readers with the defaults of absent keys.
inline bool styleFlag (const juce::Component& c, const juce::Identifier& key)
{
    if (const auto* v = c.getProperties().getVarPointer (key))
        return v->isString() ? v->toString().isNotEmpty() : (bool) *v;
    return false;
}

inline double styleNumber (const juce::Component& c, const juce::Identifier& key, double absent = 0.0)
{
    if (const auto* v = c.getProperties().getVarPointer (key))
        return (double) *v;
    return absent;
}

inline juce::String styleText (const juce::Component& c, const juce::Identifier& key)
{
    if (const auto* v = c.getProperties().getVarPointer (key))
        return v->toString();
    return {};
}
