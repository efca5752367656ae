#include "ui/meters/CorrelationView.h"

// The contents of the position and width sections and the WIDE band overlay.

void CorrelationView::drawPositionSection (juce::Graphics&, juce::Rectangle<float> section) { positionPlotArea = sectionPlotArea (section); }

void CorrelationView::drawWidthSection (juce::Graphics& g, juce::Rectangle<float> section)
{
    widthPlotArea = sectionPlotArea (section);
    const int mode = std::clamp ((int) dlyMode.load(), 0, 2);
    static const char* const texts[3] = { "DLY OFF", "DLY MED", "DLY MAX" };
    const auto chip = drawCyclingChip (g, section.getX(), section.getWidth(), section.getY(), texts[mode], mode != 0);
    const juce::SpinLock::ScopedLockType sl (layoutLock);
    dlyChipArea = chip;
}

void CorrelationView::drawBandOverlay (juce::Graphics&) {}
