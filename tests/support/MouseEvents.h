#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestal::test
{
// A left-button press on a component at a position in its own coordinates, with the mouse source's
// default pressure, orientation, rotation and tilt.
inline juce::MouseEvent mouseDownAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
}
} // namespace kestal::test
