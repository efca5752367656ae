#pragma once

// What the editor's own painting and layout files share: palette access and halves rounded to even
// (tracked word widths come with it).

#include "ui/foundation/ThemePalette.h"
#include "ui/foundation/TrackedText.h"

#include <cmath>

namespace editorpaint
{
inline juce::Colour paletteSlot (int slot) { return currentPalette().slot (slot); }

// Rounds halves to even.
inline int roundEven (double v) { return (int) std::nearbyint (v); }
} // namespace editorpaint
