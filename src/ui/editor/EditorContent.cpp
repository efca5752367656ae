// The editor's content: what it paints itself (grid, header band, logo, meter strips), what it paints
// over its children (section rule, analyser glow), its paint statistics, the click spy, the meter
// captions and the passes over the component tree that finish the construction.
#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/TextHelpers.h"
#include "ui/presets/AboutOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <typeinfo>

namespace
{
juce::Colour paletteSlot (int slot)
{
    return currentPalette().slot (slot);
}

// The width of a word measured one code point at a time, with `spacing` after every letter but the last.
float trackedWidth (const juce::Font& font, const juce::String& word, float spacing)
{
    // An empty word leaves both the sum and the letter count at 0.
    float w = 0.0f;
    int letters = 0;
    for (auto p = word.getCharPointer(); ! p.isEmpty();)
    {
        // Each code point is measured as a string of its own, so kerning between neighbours does
        // not enter the sum.
        w += font.getStringWidthFloat (juce::String::charToString (p.getAndAdvance()));
        ++letters;
    }
    // A four-letter word gets three gaps. The max keeps an empty word from subtracting one.
    return w + spacing * (float) std::max (0, letters - 1);
}

// Rounds halves to even.
int roundEven (double v)
{
    // nearbyint follows the current floating-point rounding mode, which by default takes 20.5 to
    // 20 and 21.5 to 22.
    return (int) std::nearbyint (v);
}

juce::Colour headerBandColour (int theme)
{
    // The default also catches any theme index without a case here.
    switch (theme)
    {
        case themeInk: return juce::Colour (0xff0a0908);
        case themeMinimal: return juce::Colour (0xff08080a);
        case themePatina: return juce::Colour (0xff0b0a08);
        default: return juce::Colour (0xff07080b);
    }
}

// The run-time type name of a component as the platform's type information spells it.
juce::String typeNameOf (const juce::Component* c)
{
    // Component is polymorphic, so typeid on the dereferenced pointer gives the derived type. Null
    // is tested first because typeid of a dereferenced null pointer throws.
    return c != nullptr ? juce::String (typeid (*c).name()) : juce::String ("(none)");
}

// Indexed by the unit number that ClickSpy::mouseDown works out, so WIDE has to stay at 4 and
// LIMITER at 5.
const char* const unitNames[] = { "EQ", "COMP", "SAT", "DE-DYN", "WIDE", "LIMITER" };
} // namespace

//==================================================================================================
// Painting.

void MasteringChainEditor::EditorContent::paint (juce::Graphics& g)
{
    auto& e = *editor;
    // Opens the measurement that paintOverChildren closes. JUCE paints the children between the
    // two calls, so their time is included.
    e.paintStartMs = e.clock();
    const auto clip = g.getClipBounds();

    // Statistics.
    const auto touched = [&g] (const juce::Component& c) { return c.isVisible() && g.clipRegionIntersects (c.getBounds()); };
    if (touched (e.analyser))
        ++e.touchedAnalyser;
    if (touched (e.imageView))
        ++e.touchedImageView;
    if (touched (e.matchPanel))
        ++e.touchedMatchPanel;
    // The panels need not be direct children: isParentOf confirms that they are in this tree and
    // getLocalArea maps their bounds into it. The loop stops at the first hit, so a paint adds at
    // most one to touchedPanels however many panels it reaches.
    for (juce::Component* panel : { (juce::Component*) &e.eqPanel, (juce::Component*) &e.compPanel,
                                    (juce::Component*) &e.satPanel, (juce::Component*) &e.deEsserPanel,
                                    (juce::Component*) &e.widePanel, (juce::Component*) &e.limiterPanel })
    {
        if (panel->isVisible() && isParentOf (panel) && g.clipRegionIntersects (getLocalArea (panel, panel->getLocalBounds())))
        {
            ++e.touchedPanels;
            break;
        }
    }
    const int numChildren = getNumChildComponents();
    // Counts belong to a child's index, not to the component, so a change of z-order or of the
    // number of children moves later counts to another slot. Slots added by the resize start at 0.
    e.childPaintCounts.resize ((size_t) numChildren, 0);
    for (int i = 0; i < numChildren; ++i)
        if (touched (*getChildComponent (i)))
            ++e.childPaintCounts[(size_t) i];

    const int W = getWidth(), H = getHeight();
    // The tile scan runs on one paint in 16 to keep its cost down. W and H have to be above zero
    // because both averages below divide by them.
    if (e.contentPaintCount % 16 == 0 && W > 0 && H > 0)
    {
        int tiles = 0, hits = 0;
        for (int y = 0; y < H; y += 32)
            for (int x = 0; x < W; x += 32)
            {
                ++tiles;
                // Tiles at the right and bottom edges are cut to the content. A size of 1320 by
                // 832 gives 42 columns, the last 8 px wide, and 26 rows, so 1092 tiles.
                if (g.clipRegionIntersects ({ x, y, std::min (32, W - x), std::min (32, H - y) }))
                    ++hits;
            }
        // A moving average with weight 0.1: at 50, a reading of 100 moves it to 55.
        e.repaintCoverage += (hits * 100.0 / tiles - e.repaintCoverage) * 0.1;
        e.lastPaintClip = clip;
        // This is the share of the clip's bounding box, whereas the coverage above tests the
        // region itself. Two small repaints in opposite corners give a low coverage but a share
        // near 100.
        e.clipAreaShare += ((double) clip.getWidth() * clip.getHeight() * 100.0 / ((double) W * H) - e.clipAreaShare) * 0.1;
    }
    // paintsInWindow goes back to 0 when paintOverChildren closes a rate window; contentPaintCount
    // runs on and picks the sampled paints.
    ++e.paintsInWindow;
    ++e.contentPaintCount;

    // Background and grid.
    g.fillAll (paletteSlot (slotWindowBackground));
    g.setColour (paletteSlot (slotOutline).withAlpha ((juce::uint8) 0x59));
    // Starting at 60 keeps the left edge free of a line.
    for (int x = 60; x <= 1260; x += 60)
        g.fillRect (x, 0, 1, designHeight);
    for (int y = 60; y <= 780; y += 60)
        g.fillRect (0, y, designWidth, 1);

    // Header band and rule.
    g.setColour (themedColour (headerBandColour (currentThemeIndex.load())));
    g.fillRect (0, 0, designWidth, 42);
    g.setColour (paletteSlot (slotOutline).withAlpha ((juce::uint8) 0xe6));
    // The rule takes row 41, the last one of the 42 px band, so what starts at y = 42 does not
    // cover it.
    g.fillRect (0, 41, designWidth, 1);

    // The logo measures three words letter by letter, so it is skipped when the repaint stays
    // below the top 48 px.
    if (g.clipRegionIntersects ({ 0, 0, designWidth, 48 }))
        e.paintLogo (g);

    // The strips behind the level meters.
    g.setColour (juce::Colour (0xff000000));
    // Both strips come after the grid and hide its lines at x = 60 and x = 1260.
    g.fillRect (0, 42, 74, 790);
    g.fillRect (1246, 42, 74, 790);
}

void MasteringChainEditor::paintLogo (juce::Graphics& g) const
{
    const float lx = logoArea.getX(), ly = logoArea.getY(), lw = logoArea.getWidth(), lh = logoArea.getHeight();
    // The base letter size follows the area's height within limits: a height of 30 gives 15.9, 20
    // gives 10.6 raised to 14, and 40 gives 21.2 lowered to 19. The other logo fonts and most gaps
    // derive from it.
    const float S = juce::jlimit (14.0f, 19.0f, 0.53f * lh);
    const auto fontA = logoFont (S);
    const auto fontB = logoFont (0.45f * S);
    const auto fontC = logoFont (2.0f * S);
    const float spacingA = 0.22f * S, spacingB = 0.34f * 0.45f * S, spacingC = 0.17f * fontC.getHeight();

    const float wA = trackedWidth (fontA, "ZEVO", spacingA);
    const float wB = trackedWidth (fontB, "AUDIO", spacingB);
    const float wC = trackedWidth (fontC, "KESTAL", spacingC);
    // The wider of the two stacked words sets the block's width, and the other is centred in it.
    const float blockW = std::max (wA, wB);

    // These near-white values stay for any logoTint other than 1 or 2.
    juce::uint32 maker = 0xfff3f3f2, audio = 0xfff3f3f2, product = 0xfff3f3f2;
    if (logoTint == 1)
    {
        maker = 0xff6e727a;
        audio = 0xff5a5e66;
        product = 0xff6e727a;
    }
    else if (logoTint == 2)
    {
        maker = 0xfff4f4f6;
        audio = 0xff9a9aa2;
        product = 0xffb71d16;
    }

    const float hB = 0.45f * S;
    const float x0 = lx + 14.0f;
    const float cy = ly + 0.5f * lh;
    // Centres the two stacked words on cy. AUDIO's box starts at yTop + S + 4 - hB / 2 and is hB
    // high, so the pair spans S + 4 + hB / 2. With S = 16, hB is 7.2, the span 23.6 and yTop = cy
    // - 11.8.
    const float yTop = cy - (S + 4.0f + hB / 2.0f) / 2.0f;
    const int centred = juce::Justification::centred;

    drawTrackedText (g, fontA, "ZEVO", themedColour (juce::Colour (maker)), centred, { x0, yTop, blockW, S }, spacingA);
    drawTrackedText (g, fontB, "AUDIO", themedColour (juce::Colour (audio)), centred,
                     { x0, yTop + S + 4.0f - hB / 2.0f, blockW, hB }, spacingB);

    // Divider, vertically centred on y = 20.5.
    const float t = cy + 0.47f * lh;
    g.setColour (themedColour (juce::Colour (0xfff3f3f2)).withAlpha ((juce::uint8) 0x29));
    // The line runs from 41 - t to t, which is symmetric about 20.5 wherever the logo area sits.
    // With cy = 20.5 and lh = 41, t is 39.77, so it starts at 1.23 and is 38.54 high. The max
    // prevents a negative height when t is below 20.5.
    g.fillRect (juce::Rectangle<float> (x0 + blockW + 14.0f, 41.0f - t, 1.0f, std::max (0.0f, 2.0f * t - 41.0f)));

    // 14 px before the divider, 1 px for it and 14 px after it make the 29.
    const float xP = x0 + blockW + 29.0f;
    drawTrackedText (g, fontC, "KESTAL", themedColour (juce::Colour (product)), juce::Justification::centredLeft,
                     { xP, ly, std::max (0.0f, lx + lw - xP), lh }, spacingC);

    // "MASTER" over "PROCESSOR".
    const float capH = 0.52f * fontC.getHeight();
    // The caption's size derives from capH, so both lines scale with the product name.
    const auto captionFont = uiFont (true, 1.02f * 0.5f * capH);
    // With a fontC height of 32, capH is 16.64 and top is cy - 6.56, which puts PROCESSOR's
    // baseline at cy + 10.08.
    const float top = 0.055f * fontC.getHeight() + cy - 0.5f * capH;
    // drawSingleLineText takes whole pixels, so x and both baselines are rounded. Its y is a
    // baseline, not the top of the text.
    const int x = roundEven (xP + wC + 12.0f);
    g.setFont (captionFont);
    g.setColour (paletteSlot (slotDimText).withAlpha ((juce::uint8) 0xe0));
    g.drawSingleLineText ("MASTER", x, roundEven (top + 0.52f * captionFont.getHeight() + 1.0f));
    g.drawSingleLineText ("PROCESSOR", x, roundEven (top + capH));
}

void MasteringChainEditor::EditorContent::paintOverChildren (juce::Graphics& g)
{
    auto& e = *editor;
    // Zero means that no measurement is open. It is set back to 0 below, so one start time is
    // never counted twice.
    if (e.paintStartMs > 0.0)
    {
        const double now = e.clock();
        const double dt = now - e.paintStartMs;
        e.paintMsAverage += (dt - e.paintMsAverage) * 0.1;
        e.paintMsWorst = std::max (e.paintMsWorst, dt);
        e.paintStartMs = 0.0;

        const auto n = (juce::uint32) now;
        // A start of 0 means that no window is open yet; this paint opens one.
        if (e.rateWindowStartMs == 0)
            e.rateWindowStartMs = n;
        else if (n - e.rateWindowStartMs >= 1000)
        {
            // The window closes on the first paint at least 1000 ms after its start, so the count
            // is divided by the real length: 45 paints in 1500 ms give 30 per second.
            e.paintsPerSecond = e.paintsInWindow * 1000.0 / (double) (n - e.rateWindowStartMs);
            e.paintsInWindow = 0;
            e.rateWindowStartMs = n;
        }
    }

    // The rule across the bottom row, from the WIDE header to the LIMITER history.
    const auto rule = sectionRuleArea (e.widePanel.getBounds(), e.widePanel.headerArea.getY(), e.widePanel.isVisible(),
                                       e.limiterPanel.getBounds(), e.limiterPanel.historyArea, e.limiterPanel.sectionRuleY,
                                       e.limiterPanel.isVisible());
    // The area is empty when either panel is hidden or no room is left. The rule is drawn here,
    // not in paint, so that the panels cannot cover it.
    if (! rule.isEmpty())
    {
        g.setColour (paletteSlot (slotOutline).withAlpha ((juce::uint8) 0xb2));
        g.fillRect (rule);
    }

    // The glow around the analyser's plot.
    if (e.analyser.isVisible() && e.analyser.fftOn.load() && ! e.imageView.isVisible() && e.settingsDialog == nullptr
        && e.aboutOverlay == nullptr && e.promptOverlay == nullptr)
    {
        // plotBounds is relative to the analyser, and adding the analyser's position brings it
        // into the content's coordinates. Because this pass draws above the children, the
        // condition leaves the glow out while the image view, the dialog or an overlay is showing.
        const auto plot = e.analyser.plotBounds().translated ((float) e.analyser.getX(), (float) e.analyser.getY());
        juce::Graphics::ScopedSaveState saved (g);
        // Cuts the plot's inside out of the clip so the glow does not tint the curves, leaving
        // about 1 px of its edge. The saved state restores the clip at the end of the block.
        g.excludeClipRegion (juce::Rectangle<float> (plot.getX() + 1.0f, plot.getY() + 1.0f, std::max (0.0f, plot.getWidth() - 2.0f),
                                                     std::max (0.0f, plot.getHeight() - 2.0f))
                                 .getSmallestIntegerContainer());
        // The glow's masks reach 16 px out: a repaint elsewhere (a meter, a panel, the plot's own
        // inside) draws nothing of it.
        if (g.reduceClipRegion (plot.expanded (17.0f).getSmallestIntegerContainer()))
            drawSoftShadow (g, themedColour (juce::Colour (0xffc9c4a9)), plot, 3.0f);
    }
}

// Pure geometry, with wide and limiter in the parent's coordinates but history and both rule
// heights relative to their own panels. Example: wide at (100, 600) with header top 20, limiter at
// x = 700 and 500 wide, history from x = 150 and y = 10 to 90, limiterRuleY = 20. The rule then
// starts at (100, 620) and ends at 850, 750 px long. Without a history it would run to 1200, the
// limiter's right edge.
juce::Rectangle<int> MasteringChainEditor::sectionRuleArea (juce::Rectangle<int> wide, int wideHeaderTop, bool wideVisible,
                                                            juce::Rectangle<int> limiter, juce::Rectangle<float> history,
                                                            int limiterRuleY, bool limiterVisible)
{
    if (! wideVisible || ! limiterVisible || wide.getHeight() <= 0)
        return {};
    const int x0 = wide.getX();
    const int y = wide.getY() + wideHeaderTop;
    // The rule stops at the history only when the limiter's own rule height falls within it, both
    // edges included.
    const bool historyHoldsRule = history.getWidth() > 0.0f && history.getHeight() > 0.0f
                                  && (float) limiterRuleY >= history.getY() && (float) limiterRuleY <= history.getBottom();
    const int end = limiter.getX() + (historyHoldsRule ? (int) history.getX() : limiter.getWidth());
    if (end <= x0)
        return {};
    return { x0, y, end - x0, 1 };
}

//==================================================================================================
// Click spy.

void MasteringChainEditor::ClickSpy::mouseDown (const juce::MouseEvent& ev)
{
    auto& e = *editor;
    ++e.mouseDownCount;
    // The component that received the press. The lookup further down can find another one, and the
    // log keeps both types.
    auto* c = ev.eventComponent;

    // While a bypass solo is on, a press on another unit ends it; one on the soloed unit, or
    // outside the units, leaves it on.
    if (e.bypassSoloActive && c != nullptr)
    {
        if (auto* bypass = dynamic_cast<BypassButton*> (c))
        {
            // A Shift press belongs to the button's own solo handling.
            if (! ev.mods.isShiftDown())
            {
                e.endBypassSolo ("BYPASS clicked");
                bypass->swallowNextClick = true;
            }
        }
        else
        {
            int unit = -1;
            // Climbs from the pressed component towards the editor, so a press on a knob or label
            // counts for the unit that encloses it. The innermost match wins.
            for (auto* p = c; p != nullptr && p != &e; p = p->getParentComponent())
            {
                if (auto* section = dynamic_cast<ChainSection*> (p))
                {
                    unit = section->unit;
                    break;
                }
                // The WIDE and LIMITER panels are recognised by address and given fixed unit
                // numbers, while a ChainSection carries its own.
                if (p == &e.widePanel)
                {
                    unit = 4;
                    break;
                }
                if (p == &e.limiterPanel)
                {
                    unit = 5;
                    break;
                }
            }
            // The range test rejects -1, a press outside the units, and guards the index into
            // unitNames.
            if (unit >= 0 && unit <= 5 && unit != e.soloUnit)
                e.endBypassSolo (juce::String (unitNames[unit]) + " touched");
        }
    }

    // The point is kept in the editor's coordinates. getLocalPoint then maps it into the content,
    // including the content's scaling transform.
    const auto point = ev.getEventRelativeTo (&e).position.roundToInt();
    auto* hit = e.content.getComponentAt (e.content.getLocalPoint (&e, point));
    auto hitType = typeNameOf (hit);
    if (auto* button = dynamic_cast<juce::Button*> (hit); button != nullptr && button->getButtonText().isNotEmpty())
        hitType << " \"" << button->getButtonText() << "\"";

    // The log is a ring: the running count modulo its size picks the slot, and the oldest entry is
    // overwritten once it is full. With 8 slots, the tenth press (count 9) goes into slot 1.
    auto& record = e.clickLog[(size_t) (e.clickLogCount % (int) e.clickLog.size())];
    record.x = point.x;
    record.y = point.y;
    record.receiverType = typeNameOf (c);
    record.hitType = hitType;
    ++e.clickLogCount;
    e.lastClickTarget = hit;
    e.lastClickMs = e.clock();
}

void MasteringChainEditor::ClickSpy::mouseUp (const juce::MouseEvent&)
{
    ++editor->mouseUpCount;
}

//==================================================================================================
// Meter captions and the passes that finish the construction.

void MasteringChainEditor::addMeterCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 10.0f, juce::Font::bold));
    // The palette is read once here, so after a theme change the label keeps this colour until it
    // is set again.
    label.setColour (juce::Label::textColourId, paletteSlot (slotDimText));
    // The caption is a child of the content, not of the editor, so it moves along when the content
    // changes windows.
    content.addAndMakeVisible (label);
}

// Covers only the controls that hang below the editor at the time of the call; one added later
// stays unbuffered.
void MasteringChainEditor::bufferControlsToImages()
{
    // The lambda reaches itself through a reference to the std::function, which has to outlive the
    // walk.
    const std::function<void (juce::Component&)> walk = [&walk] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            const bool control = dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr
                                 || dynamic_cast<juce::Label*> (child) != nullptr;
            // Unclipped painters are left out, and a control that already has a cached image keeps
            // it.
            if (control && ! child->isPaintingUnclipped() && child->getCachedComponentImage() == nullptr)
                child->setBufferedToImage (true);
            // The walk also goes into controls, so a slider's text box is reached too.
            walk (*child);
        }
    };
    walk (*this);
}

// Visits every slider below the editor and returns how many it set. Like the buffering pass, it
// misses sliders added afterwards.
int MasteringChainEditor::armSliderFineDrag()
{
    int count = 0;
    const std::function<void (juce::Component&)> walk = [&walk, &count] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
            {
                // A sensitivity of 0.28, a threshold of 1 px and no offset. The true lets the user
                // swap the drag mode by holding the key given last, Shift.
                slider->setVelocityModeParameters (0.28, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
                ++count;
            }
            walk (*child);
        }
    };
    walk (*this);

    // Only the variable's presence matters; its value is not read.
    if (std::getenv ("KESTAL_FINEDRAG") != nullptr)
    {
        const auto line = "FINEDRAG  SHIFT微調整を armed したスライダー数: " + std::to_string (count) + "\n";
        std::fputs (line.c_str(), stderr);
        std::fflush (stderr);
    }
    return count;
}
