// The editor's content: paint statistics, logo, section rule, analyser glow, click spy, meter
// captions and the construction passes over the component tree.
#include "ui/editor/EditorTestSupport.h"

#include "TestSupport.h"

#include "processor/DebugLog.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/presets/AboutOverlay.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <typeinfo>

using editortest::EditorEnvironment;

namespace
{
// Runs a real editor over a real processor and lets a test paint the editor's content by hand. The
// two paint methods are called directly, not through JUCE's component tree, so the children are
// not painted and one paintContent() is exactly one content paint. Members are destroyed in
// reverse order: the editor goes before the processor it refers to, and the environment goes last.
struct ContentFixture
{
    // Must stay the first member, so that it exists before the processor and the editor are
    // constructed. Its now is the clock that the timing tests move by hand.
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor = std::make_unique<MasteringChainEditor> (processor);
    // Keeps what earlier paints of the same fixture drew, so a test that reads its pixels needs a
    // fresh fixture for every picture.
    juce::Image image { juce::Image::ARGB, MasteringChainEditor::designWidth, MasteringChainEditor::designHeight, true };

    // One content paint restricted to `clip`, with `paintMs` between the paint and its over-paint.
    void paintContent (juce::Rectangle<int> clip, double paintMs = 0.0)
    {
        juce::Graphics g (image);
        // The content's statistics depend on the clip of the Graphics, so reducing it here stands
        // for a partial repaint by the window.
        g.reduceClipRegion (clip);
        editor->content.paint (g);
        // The paint time is measured from paint() to paintOverChildren(), so the clock has to move
        // between the two calls. Moving it after the second one would leave the measured time at
        // 0.
        env.now += paintMs;
        editor->content.paintOverChildren (g);
    }

    // Only what the content paints over its children, on a transparent picture.
    juce::Image overPaint()
    {
        juce::Image over (juce::Image::ARGB, MasteringChainEditor::designWidth, MasteringChainEditor::designHeight, true);
        juce::Graphics g (over);
        editor->content.paintOverChildren (g);
        return over;
    }

    // Takes direct children of the content. For another component JUCE returns -1, which the cast
    // turns into a huge index, and the array access that follows would run out of bounds.
    size_t childIndex (juce::Component& c) { return (size_t) editor->content.getIndexOfChildComponent (&c); }
};

// Counts the pixels with any alpha above 0, faint ones included, in area but outside except. The
// right and bottom edges are exclusive. An empty except, the default, contains no point and so
// excludes nothing. Parts of area beyond the image read as transparent and add nothing.
int countOpaqueIn (const juce::Image& image, juce::Rectangle<int> area, juce::Rectangle<int> except = {})
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! except.contains (x, y) && image.getPixelAt (x, y).getAlpha() != 0)
                ++n;
    return n;
}

// Makes a single click without a drag, with c as both the receiving and the originating component
// and pos in c's own coordinates. The event can be handed straight to a listener, so the tests
// need neither a window nor a real mouse.
juce::MouseEvent pressOn (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0, 0, 0, 0, &c, &c, now, pos, now, 1, false);
}

// The centre may be covered by a child of c. The event still names c as the receiver, while a hit
// test at that point can find the child.
juce::MouseEvent pressAtCentre (juce::Component& c, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
{
    return pressOn (c, c.getLocalBounds().getCentre().toFloat(), mods);
}

// Returns the bypass solo lines of the log, oldest first as the snapshot lists them. Each line is
// cut up to and including its first space, so that the leading word does not take part in the
// comparison.
juce::StringArray soloLogLines()
{
    juce::StringArray found;
    for (const auto& line : DebugLogRing::instance().snapshot())
        if (line.contains ("Bypass solo"))
            found.add (line.fromFirstOccurrenceOf (" ", false, false));
    return found;
}

// Finds the tab by its unit number, not by its index, and skips empty slots.
ChainSection& sectionOf (MasteringChainEditor& e, int unit)
{
    for (auto& s : e.chainSections)
        if (s != nullptr && s->unit == unit)
            return *s;
    // A reference has to be returned in any case, so an unknown unit records a failure and falls
    // back to the first tab, which must therefore exist.
    ADD_FAILURE() << "no tab for unit " << unit;
    return *e.chainSections[0];
}

// Visits the whole tree below root, a parent before its children. The root itself is not passed to
// f.
void forEachChild (juce::Component& root, const std::function<void (juce::Component&)>& f)
{
    for (auto* child : root.getChildren())
    {
        f (*child);
        forEachChild (*child, f);
    }
}
} // namespace

// Checks which areas one paint counts as touched. Every case gets a new fixture, so the counters
// start at 0 and the expected numbers are those of a single paint.
TEST (EditorContent, PaintStatisticsCountWhatTheClipMeets)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<int> clip;
        int analyser, matchPanel, panels;
    };
    // The analyser covers x 74 to 1246 and y 42 to 377, ends exclusive. The header clip stops at y
    // 40, and the chain strip starts at y 377, exactly where the analyser ends, so neither of them
    // meets it. Sharing an edge is not an intersection.
    const Case cases[] = {
        { "analyser only", { 74, 42, 1172, 335 }, 1, 0, 0 },
        { "one pixel of the analyser", { 600, 200, 1, 1 }, 1, 0, 0 },
        { "header left of the analyser", { 0, 0, 74, 40 }, 0, 0, 0 },
        { "the chain strip (four panels, counted once)", { 74, 377, 1172, 290 }, 0, 0, 1 },
        { "the LIMITER panel", { 400, 700, 20, 20 }, 0, 0, 1 },
        { "the loudness panel", { 1150, 700, 20, 20 }, 0, 1, 0 },
        { "everything", { 0, 0, 1320, 832 }, 1, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ContentFixture f;
        auto& e = *f.editor;
        f.paintContent (c.clip);
        EXPECT_EQ (e.contentPaintCount, 1);
        EXPECT_EQ (e.touchedAnalyser, c.analyser);
        EXPECT_EQ (e.touchedImageView, 0) << "the image view is hidden";
        EXPECT_EQ (e.touchedMatchPanel, c.matchPanel);
        EXPECT_EQ (e.touchedPanels, c.panels);
        // The checks below index this array by child, so a wrong size has to end the test here.
        ASSERT_EQ (e.childPaintCounts.size(), (size_t) e.content.getNumChildComponents());
        EXPECT_EQ (e.childPaintCounts[f.childIndex (e.analyser)], (juce::uint32) c.analyser);
        EXPECT_EQ (e.childPaintCounts[f.childIndex (e.imageView)], 0u);
        for (int i = 0; i < e.content.getNumChildComponents(); ++i)
        {
            auto* child = e.content.getChildComponent (i);
            // Works out the expectation from the component tree itself, so children added later
            // are covered without a new row: a visible child that meets the clip counts 1, a
            // hidden or distant one 0.
            const bool met = child->isVisible() && child->getBounds().intersects (c.clip);
            EXPECT_EQ (e.childPaintCounts[(size_t) i], met ? 1u : 0u) << typeid (*child).name();
        }
    }
}

// Both figures are moving averages in which a new sample weighs 0.1. Coverage starts at 0 and
// counts the touched 32 px tiles; the area share starts at -1 and uses the clip's exact area. The
// expected values repeat that arithmetic sample by sample.
TEST (EditorContent, EverySixteenthPaintIsSampledStartingWithTheFirst)
{
    ContentFixture f;
    auto& e = *f.editor;
    const juce::Rectangle<int> first { 0, 0, 32, 32 }, others { 0, 0, 1320, 832 }, seventeenth { 100, 100, 64, 40 };
    // Partial tiles at the right and bottom edges count as whole ones: 41.25 columns become 42 and
    // 26 rows stay 26, which makes 1092 tiles.
    const int tiles = (int) std::ceil (1320.0 / 32.0) * (int) std::ceil (832.0 / 32.0);

    f.paintContent (first);
    EXPECT_EQ (e.lastPaintClip, first);
    double coverage = 0.0 + (100.0 / tiles - 0.0) * 0.1;
    // The start value -1 enters the average like a sample. The first clip is about 0.093 % of the
    // area, so the result is -1 + 1.093 * 0.1, about -0.891, and still negative.
    double share = -1.0 + (32.0 * 32.0 * 100.0 / (1320.0 * 832.0) - -1.0) * 0.1;
    EXPECT_NEAR (e.repaintCoverage, coverage, 1e-9);
    EXPECT_NEAR (e.clipAreaShare, share, 1e-9);

    // These paints cover the full area, so sampling even one of them would pull the coverage
    // visibly towards 100.
    for (int i = 2; i <= 16; ++i)
        f.paintContent (others);
    EXPECT_EQ (e.lastPaintClip, first) << "paints 2 to 16 are not sampled";
    EXPECT_NEAR (e.repaintCoverage, coverage, 1e-9);

    f.paintContent (seventeenth);
    EXPECT_EQ (e.lastPaintClip, seventeenth);
    // 100..164 x 100..140 meets tile columns 3..5 and rows 3..4.
    coverage += (6 * 100.0 / tiles - coverage) * 0.1;
    share += (64.0 * 40.0 * 100.0 / (1320.0 * 832.0) - share) * 0.1;
    EXPECT_NEAR (e.repaintCoverage, coverage, 1e-9);
    EXPECT_NEAR (e.clipAreaShare, share, 1e-9);
    EXPECT_EQ (e.contentPaintCount, 17);
}

// The average starts at 0 and takes a tenth of each difference: 5 ms gives 0.5, and 2 ms after
// that gives 0.5 + 1.5 * 0.1 = 0.65. The worst time keeps the 5 ms.
TEST (EditorContent, PaintTimesAndRateFromTheEditorClock)
{
    ContentFixture f;
    auto& e = *f.editor;
    const juce::Rectangle<int> clip { 0, 0, 10, 10 };
    f.paintContent (clip, 5.0);
    EXPECT_DOUBLE_EQ (e.paintMsAverage, 0.5);
    EXPECT_DOUBLE_EQ (e.paintMsWorst, 5.0);
    // The start mark reads 0 once the over-paint has ended the measurement.
    EXPECT_EQ (e.paintStartMs, 0.0);
    EXPECT_EQ (e.rateWindowStartMs, (juce::uint32) f.env.now) << "the first paint opens the rate window";

    f.paintContent (clip, 2.0);
    EXPECT_DOUBLE_EQ (e.paintMsAverage, 0.5 + (2.0 - 0.5) * 0.1);
    EXPECT_DOUBLE_EQ (e.paintMsWorst, 5.0);

    // Paints over 1250 ms: the window closes once it is at least 1000 ms long.
    const auto start = e.rateWindowStartMs;
    // The second paint already lies 2 ms into the window. After seven more steps it is 877 ms long
    // and stays open; the eighth makes it 1002 ms and closes it. The ten paints counted include
    // the one that opened the window.
    for (int i = 0; i < 8; ++i)
    {
        f.env.now += 125.0;
        f.paintContent (clip);
    }
    EXPECT_EQ (e.rateWindowStartMs, start + 1002u);
    EXPECT_NEAR (e.paintsPerSecond, 10 * 1000.0 / 1002.0, 1e-9);
    // Closing the window also resets its counter, so the closing paint is not counted again in the
    // next window.
    EXPECT_EQ (e.paintsInWindow, 0);
}

// Checks the rule twice: as pixels in a real layout, and as plain geometry through the static
// sectionRuleArea(), which needs no editor.
TEST (EditorContent, SectionRuleFromTheWideHeaderToTheLimiterHistory)
{
    ContentFixture f;
    auto& e = *f.editor;
    e.analyser.fftOn = false; // no glow in the picture
    e.createComponentSnapshot (e.getLocalBounds()); // the WIDE panel finds its header when it paints
    // The WIDE panel starts at x 74. The rule ends at 74 + 769 = 843, which is 449 px into the
    // LIMITER panel that starts at x 394.
    const juce::Rectangle<int> expected { 74, 668, 769, 1 };
    EXPECT_EQ (MasteringChainEditor::sectionRuleArea (e.widePanel.getBounds(), e.widePanel.headerArea.getY(), true,
                                                      e.limiterPanel.getBounds(), e.limiterPanel.historyArea,
                                                      e.limiterPanel.sectionRuleY, true),
               expected);

    const auto over = f.overPaint();
    const auto colour = currentPalette().slot (slotOutline);
    for (int x = expected.getX(); x < expected.getRight(); x += 16)
    {
        const auto px = over.getPixelAt (x, 668);
        // The picture was transparent before, so the alpha of the rule can be read directly. The
        // colour channels get a tolerance of 1 because ARGB images store premultiplied values, and
        // converting them back rounds.
        EXPECT_EQ (px.getAlpha(), 0xb2) << x;
        EXPECT_NEAR (px.getRed(), colour.getRed(), 1) << x;
        EXPECT_NEAR (px.getBlue(), colour.getBlue(), 1) << x;
    }
    EXPECT_EQ (countOpaqueIn (over, over.getBounds(), expected), 0) << "nothing else is drawn";

    // The rule's end from other layouts (panel coordinates for the history and the rule y).
    struct Case
    {
        const char* name;
        juce::Rectangle<int> wide;
        int headerTop;
        bool wideVisible;
        juce::Rectangle<int> limiter;
        juce::Rectangle<float> history;
        int ruleY;
        bool limiterVisible;
        juce::Rectangle<int> rule;
    };
    // In the first row the rule starts at 10, its y is 100 + 3, and it ends at the history's left
    // edge, 60 + 30 = 90, so it is 80 wide. With rule y 26 it lies below the history, which spans
    // 5 to 25, and runs to the panel's right edge at 260, so it is 250 wide. The edge value 25
    // still counts as inside.
    const Case cases[] = {
        { "history holds the rule", { 10, 100, 50, 40 }, 3, true, { 60, 100, 200, 40 }, { 30, 5, 100, 20 }, 10, true, { 10, 103, 80, 1 } },
        { "rule y on the history's edge", { 10, 100, 50, 40 }, 3, true, { 60, 100, 200, 40 }, { 30, 5, 100, 20 }, 25, true, { 10, 103, 80, 1 } },
        { "rule y below the history", { 10, 100, 50, 40 }, 3, true, { 60, 100, 200, 40 }, { 30, 5, 100, 20 }, 26, true, { 10, 103, 250, 1 } },
        { "history not laid out", { 10, 100, 50, 40 }, 0, true, { 60, 100, 200, 40 }, {}, 10, true, { 10, 100, 250, 1 } },
        { "WIDE hidden", { 10, 100, 50, 40 }, 3, false, { 60, 100, 200, 40 }, {}, 10, true, {} },
        { "LIMITER hidden", { 10, 100, 50, 40 }, 3, true, { 60, 100, 200, 40 }, {}, 10, false, {} },
        { "WIDE without height", { 10, 100, 50, 0 }, 3, true, { 60, 100, 200, 40 }, {}, 10, true, {} },
        { "end left of the start", { 300, 100, 50, 40 }, 3, true, { 60, 100, 200, 40 }, {}, 10, true, {} },
    };
    // Rectangles compare by position and size. The rows without a rule therefore need the default
    // rectangle, not one of zero width at the rule's position.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (MasteringChainEditor::sectionRuleArea (c.wide, c.headerTop, c.wideVisible, c.limiter, c.history, c.ruleY,
                                                          c.limiterVisible),
                   c.rule);
    }
}

// The glow is drawn by paintOverChildren(), so it would lie on top of anything that covers the
// analyser. Each row changes one condition of a fresh editor.
TEST (EditorContent, AnalyserGlowOnlyWhileNothingCoversIt)
{
    struct Case
    {
        const char* name;
        std::function<void (MasteringChainEditor&)> set;
        bool glow;
    };
    // The last three rows create the overlay but do not add it to the component tree. Owning the
    // object is enough to turn the glow off.
    const std::vector<Case> cases {
        { "visible and running", [] (MasteringChainEditor&) {}, true },
        { "FFT OFF", [] (MasteringChainEditor& e) { e.analyser.fftOn = false; }, false },
        { "image view shown", [] (MasteringChainEditor& e) { e.imageView.setVisible (true); }, false },
        { "analyser hidden", [] (MasteringChainEditor& e) { e.analyser.setVisible (false); }, false },
        { "About open", [] (MasteringChainEditor& e) { e.aboutOverlay = std::make_unique<AboutOverlay>(); }, false },
        { "settings dialog open", [] (MasteringChainEditor& e) { e.settingsDialog = std::make_unique<SettingsDialog> (SettingsDialog::Hooks {}); }, false },
        { "prompt open", [] (MasteringChainEditor& e) { e.promptOverlay = std::make_unique<KestalPromptOverlay> ("T", "M", false, "", "OK", ""); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ContentFixture f;
        auto& e = *f.editor;
        c.set (e);
        // plotBounds() is relative to the analyser, while the picture is in content coordinates,
        // so the analyser's position has to be added.
        const auto plot = e.analyser.plotBounds().translated ((float) e.analyser.getX(), (float) e.analyser.getY()).toNearestInt();
        const auto over = f.overPaint();
        const int ring = countOpaqueIn (over, plot.expanded (6), plot.reduced (1));
        // Asking for more pixels than the plot is wide means that one line of that length, along a
        // single edge, would not pass as a ring.
        if (c.glow)
            EXPECT_GT (ring, plot.getWidth()) << "a ring around the plot";
        else
            EXPECT_EQ (ring, 0);
        // The plot is reduced by 1 px so that rounding its edge to whole pixels cannot put part of
        // the ring inside the tested area.
        EXPECT_EQ (countOpaqueIn (over, plot.reduced (1)), 0) << "the plot itself is never touched";
    }
}

// Each tint must show its own colour in the product word and no pixel of another tint's colour.
// Colours are compared exactly, so blended pixels on the letter edges count for neither.
TEST (EditorContent, LogoTintColoursTheProductWord)
{
    struct Case
    {
        int tint;
        juce::uint32 product;
        juce::uint32 absent;
    };
    const Case cases[] = { { 2, 0xffb71d16, 0xfff3f3f2 }, { 0, 0xfff3f3f2, 0xffb71d16 }, { 1, 0xff6e727a, 0xffb71d16 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tint);
        ContentFixture f;
        auto& e = *f.editor;
        e.logoTint = c.tint;
        f.paintContent ({ 0, 0, 1320, 48 });
        // The same measurement places the test area, so it follows the width of the fonts in use.
        const auto m = MasteringChainEditor::measureHeader();
        // The product word lies right of the divider: x0 + blockW + 29 onwards.
        const int xP = (int) std::ceil (e.logoArea.getX() + 14.0f + m.blockW + 29.0f);
        const juce::Rectangle<int> productArea { xP, 2, (int) m.productW, 36 };
        // Both colours go through the theme mapping after the editor has been built, so the
        // comparison uses the theme that the paint used.
        const auto product = themedColour (juce::Colour (c.product)).getARGB();
        const auto absent = themedColour (juce::Colour (c.absent)).getARGB();
        int productPixels = 0, absentPixels = 0;
        for (int y = productArea.getY(); y < productArea.getBottom(); ++y)
            for (int x = productArea.getX(); x < productArea.getRight(); ++x)
            {
                productPixels += f.image.getPixelAt (x, y).getARGB() == product ? 1 : 0;
                absentPixels += f.image.getPixelAt (x, y).getARGB() == absent ? 1 : 0;
            }
        EXPECT_GT (productPixels, 100);
        EXPECT_EQ (absentPixels, 0);
    }
}

TEST (EditorContent, TrackedTextIsCentredWithoutTrackingAfterTheLastLetter)
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    MasteringChainEditor editor (processor); // installs the program's fonts

    const auto font = logoFont (30.0f);
    struct Case
    {
        const char* text;
        float tracking;
    };
    for (const auto& c : { Case { "HH", 40.0f }, Case { "HHH", 12.0f }, Case { "H", 50.0f } })
    {
        SCOPED_TRACE (c.text);
        juce::Image image (juce::Image::ARGB, 400, 60, true);
        {
            // The inner scope ends the Graphics before the pixels are read, because a drawing
            // context may finish its work only when it is destroyed.
            juce::Graphics g (image);
            drawTrackedText (g, font, c.text, juce::Colours::white, juce::Justification::centred, { 50.0f, 0.0f, 300.0f, 60.0f }, c.tracking);
        }
        // -1 means that no ink has been found yet. The minima have to test for it, or they would
        // stay at -1; the maxima grow past it by themselves.
        int left = -1, right = -1, top = -1, bottom = -1;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 400; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 127)
                {
                    left = left < 0 ? x : std::min (left, x);
                    right = std::max (right, x);
                    top = top < 0 ? y : std::min (top, y);
                    bottom = std::max (bottom, y);
                }
        ASSERT_GE (left, 0);
        // Adding 1 turns the last pixel into an exclusive edge: ink in columns 180 to 219 has its
        // centre at (180 + 219 + 1) / 2 = 200, the middle of the area from 50 to 350.
        EXPECT_NEAR ((left + right + 1) / 2.0, 200.0, 1.5) << "ink centred in the area";
        EXPECT_NEAR ((top + bottom + 1) / 2.0, 30.0, 3.0);
    }
}

TEST (EditorContent, MeterCaptions)
{
    // The captions are made in theme 0; applying the stored theme recolours them.
    ContentFixture f;
    auto& e = *f.editor;
    // Read from the editor instead of assumed, so the colour check holds for whichever theme is
    // applied.
    const int appliedTheme = e.lookAndFeel.themeIndex;
    for (auto* label : { &e.inputCaption, &e.outputCaption })
    {
        EXPECT_EQ (label->getParentComponent(), &e.content);
        EXPECT_TRUE (label->isVisible());
        EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_EQ (label->getFont().getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        EXPECT_TRUE (label->getFont().isBold());
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 10.0f);
        EXPECT_EQ (label->findColour (juce::Label::textColourId), themePalettes[(size_t) appliedTheme].slot (slotDimText));
    }
    EXPECT_EQ (e.inputCaption.getText(), "INPUT");
    EXPECT_EQ (e.outputCaption.getText(), "OUTPUT");
}

// The log is a ring of ten entries written at count % 10. The eleventh press therefore lands in
// slot 0, and the two presses after it in slots 1 and 2.
TEST (EditorContent, ClickSpyKeepsTheLastTenMouseDowns)
{
    ContentFixture f;
    auto& e = *f.editor;
    std::vector<juce::Point<int>> points;
    for (int i = 0; i < 11; ++i)
    {
        f.env.now = 5000.0 + i;
        // Every press has its own x, from 2 to 12, so a slot that holds the wrong press shows up.
        const juce::Point<float> at ((float) (2 + i), 3.0f);
        e.clickSpy.mouseDown (pressOn (e.copyButton, at));
        points.push_back (e.copyButton.getBounds().getPosition() + at.toInt());
    }
    // A release has its own counter and takes no slot in the log, so clickLogCount stays at 11.
    e.clickSpy.mouseUp (pressOn (e.copyButton, { 2.0f, 3.0f }));

    EXPECT_EQ (e.mouseDownCount, 11);
    EXPECT_EQ (e.mouseUpCount, 1);
    EXPECT_EQ (e.clickLogCount, 11);
    EXPECT_EQ (juce::Point<int> (e.clickLog[0].x, e.clickLog[0].y), points[10]) << "the eleventh overwrote the oldest";
    for (size_t i = 1; i < 10; ++i)
        EXPECT_EQ (juce::Point<int> (e.clickLog[i].x, e.clickLog[i].y), points[i]);
    // Type names from typeid differ between compilers, so the expected text is built the same way
    // instead of being spelled out.
    const juce::String buttonType (typeid (juce::TextButton).name());
    EXPECT_EQ (e.clickLog[0].receiverType, buttonType);
    EXPECT_EQ (e.clickLog[0].hitType, buttonType + " \"COPY\"");
    EXPECT_EQ (e.lastClickTarget, &e.copyButton);
    EXPECT_DOUBLE_EQ (e.lastClickMs, 5010.0);

    // A component found without a text, and a press that hits nothing in the content.
    e.clickSpy.mouseDown (pressAtCentre (e.analyser));
    EXPECT_EQ (e.clickLog[1].receiverType, juce::String (typeid (FFTMeterComponent).name()));
    EXPECT_EQ (e.clickLog[1].hitType, juce::String (typeid (FFTMeterComponent).name())) << "the plot's middle holds no child";
    e.clickSpy.mouseDown (pressOn (e, { 5000.0f, 5000.0f }));
    EXPECT_EQ (e.clickLog[2].hitType, "(none)");
    // The empty press clears the target instead of leaving the previous component in it.
    EXPECT_EQ (e.lastClickTarget, nullptr);
}

// With SAT soloed, a plain press on a BYPASS button ends the solo, even on SAT's own tab, and so
// does a press on another unit's panel or tab. SAT's own panel and tab, the header and the
// analyser leave it running. Shift spares a BYPASS button but not another control: the WIDE knob
// row ends the solo with Shift held.
TEST (EditorContent, ClickSpyDuringBypassSolo)
{
    enum Unit { EQ, COMP, SAT, DEDYN, WIDE, LIMITER };
    struct Case
    {
        const char* name;
        // A function and not a reference, because every row builds a new editor and the component
        // has to be looked up in that one.
        std::function<juce::Component&(MasteringChainEditor&)> target;
        bool shift;
        bool ends;
        const char* reason;
        bool swallowed;
    };
    const std::vector<Case> cases {
        { "BYPASS of another unit", [] (MasteringChainEditor& e) -> juce::Component& { return e.limiterPanel.bypassButton; }, false, true,
          "BYPASS clicked", true },
        { "BYPASS of the soloed unit's tab", [] (MasteringChainEditor& e) -> juce::Component& { return sectionOf (e, SAT).bypassButton; },
          false, true, "BYPASS clicked", true },
        { "Shift on BYPASS", [] (MasteringChainEditor& e) -> juce::Component& { return e.widePanel.bypassButton; }, true, false, "", false },
        { "Shift on the tab's BYPASS", [] (MasteringChainEditor& e) -> juce::Component& { return sectionOf (e, SAT).bypassButton; }, true,
          false, "", false },
        { "inside the soloed panel", [] (MasteringChainEditor& e) -> juce::Component& { return e.satPanel.driveKnob; }, false, false, "", false },
        { "the soloed unit's tab", [] (MasteringChainEditor& e) -> juce::Component& { return sectionOf (e, SAT); }, false, false, "", false },
        { "another unit's knob", [] (MasteringChainEditor& e) -> juce::Component& { return e.compPanel.threshKnob; }, false, true,
          "COMP touched", false },
        { "another tab", [] (MasteringChainEditor& e) -> juce::Component& { return sectionOf (e, DEDYN); }, false, true, "DE-DYN touched", false },
        { "EQ panel", [] (MasteringChainEditor& e) -> juce::Component& { return e.eqPanel.soloButton; }, false, true, "EQ touched", false },
        { "WIDE panel", [] (MasteringChainEditor& e) -> juce::Component& { return e.widePanel.partialKnob; }, true, true, "WIDE touched", false },
        { "LIMITER panel", [] (MasteringChainEditor& e) -> juce::Component& { return e.limiterPanel.ceilingKnob; }, false, true,
          "LIMITER touched", false },
        { "the header", [] (MasteringChainEditor& e) -> juce::Component& { return e.copyButton; }, false, false, "", false },
        { "the analyser", [] (MasteringChainEditor& e) -> juce::Component& { return e.analyser; }, false, false, "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ContentFixture f;
        auto& e = *f.editor;
        e.toggleBypassSolo (SAT);
        ASSERT_TRUE (e.bypassSoloActive);
        // Cleared after the solo has started, so that the check below sees the lines written by
        // the press alone.
        DebugLogRing::instance().clear();

        auto& target = c.target (e);
        auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | (c.shift ? juce::ModifierKeys::shiftModifier : 0));
        // The press goes to the spy alone. The button's own click handling does not run, so
        // swallowNextClick is read as the spy left it.
        e.clickSpy.mouseDown (pressAtCentre (target, mods));

        EXPECT_EQ (e.bypassSoloActive, ! c.ends);
        const auto expectedLog = c.ends ? juce::StringArray ("Bypass solo ended: " + juce::String (c.reason) + " (restored)")
                                        : juce::StringArray();
        EXPECT_EQ (soloLogLines(), expectedLog);
        // The flag exists on bypass buttons; for other targets the swallowed column is not
        // checked.
        if (auto* bypass = dynamic_cast<BypassButton*> (&target))
        {
            EXPECT_EQ (bypass->swallowNextClick, c.swallowed);
        }
        EXPECT_EQ (e.mouseDownCount, 1);
    }
}

// Walks the finished tree, so controls nested in panels are checked as well as those placed
// directly on the content.
TEST (EditorContent, ConstructionPasses)
{
    ContentFixture f;
    auto& e = *f.editor;
    int sliders = 0, buffered = 0;
    forEachChild (e, [&] (juce::Component& c) {
        if (auto* s = dynamic_cast<juce::Slider*> (&c))
        {
            ++sliders;
            SCOPED_TRACE (typeid (c).name());
            EXPECT_DOUBLE_EQ (s->getVelocitySensitivity(), 0.28);
            EXPECT_EQ (s->getVelocityThreshold(), 1);
            EXPECT_DOUBLE_EQ (s->getVelocityOffset(), 0.0);
            EXPECT_TRUE (s->getVelocityModeIsSwappable());
        }
        const bool control = dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr
                             || dynamic_cast<juce::Label*> (&c) != nullptr;
        // Controls that paint unclipped are left out; the others must have a cached image.
        if (control && ! c.isPaintingUnclipped())
        {
            EXPECT_NE (c.getCachedComponentImage(), nullptr) << typeid (c).name();
            ++buffered;
        }
    });
    // Lower bounds guard against a walk that finds almost nothing and would pass without testing,
    // while leaving room for added controls.
    EXPECT_GT (sliders, 60);
    EXPECT_GT (buffered, 200);
    // Arming again after construction returns the full count, which must match the walk above.
    EXPECT_EQ (e.armSliderFineDrag(), sliders);

    // The LIMITER panel asks the editor whether a state tree is being applied.
    ASSERT_TRUE (e.limiterPanel.isStateBeingApplied);
    EXPECT_FALSE (e.limiterPanel.isStateBeingApplied());
    // A depth and not a flag, so applications may nest. It is taken back below because the fixture
    // still has to close the editor.
    ++f.processor.applyingStateDepth;
    EXPECT_TRUE (e.limiterPanel.isStateBeingApplied());
    --f.processor.applyingStateDepth;
}

// Run with KESTAL_FINEDRAG set (its own ctest entry): the construction writes the slider count.
TEST (EditorFineDragLine, WrittenWhenTheSwitchIsSet)
{
    if (std::getenv ("KESTAL_FINEDRAG") == nullptr)
        GTEST_SKIP() << "KESTAL_FINEDRAG is not set";
    EditorEnvironment env;
    MasteringChainProcessor processor;
    // Capturing has to start before the editor is constructed, since the constructor writes the
    // line.
    testing::internal::CaptureStderr();
    auto editor = std::make_unique<MasteringChainEditor> (processor);
    const auto err = juce::String::fromUTF8 (testing::internal::GetCapturedStderr().c_str());
    int sliders = 0;
    forEachChild (*editor, [&] (juce::Component& c) { sliders += dynamic_cast<juce::Slider*> (&c) != nullptr ? 1 : 0; });
    const auto line = juce::String::fromUTF8 ("FINEDRAG  SHIFT\xe5\xbe\xae\xe8\xaa\xbf\xe6\x95\xb4\xe3\x82\x92 armed "
                                              "\xe3\x81\x97\xe3\x81\x9f\xe3\x82\xb9\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x80\xe3\x83\xbc\xe6\x95\xb0: ")
                      + juce::String (sliders) + "\n";
    // Looks for the line within the output, because construction may write other text to stderr
    // too.
    EXPECT_TRUE (err.contains (line)) << err;
}

// The editor on a (virtual) display at zoom 1.0 (ui_window_tests).
TEST (EditorContentWindow, EditorPictureAtZoom100)
{
    // The environment variable is tested first, so JUCE's display list is not consulted when there
    // is no display server.
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    kestal::test::installQuietXErrorHandler();
    ContentFixture f;
    auto& e = *f.editor;
    // The pixel positions below are design coordinates and hold only at zoom 1.0. A display too
    // small for the editor would shrink it, and the test ends here.
    ASSERT_EQ (e.getWidth(), 1320);
    e.addToDesktop (0);
    e.setVisible (true);
    const auto picture = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    kestal::test::writeSnapshot (picture, "editor_content_zoom100");

    // Black meter strips beside the meters, the section rule over the bottom row, the header band.
    EXPECT_EQ (picture.getPixelAt (2, 400).getARGB(), 0xff000000u);
    EXPECT_EQ (picture.getPixelAt (1317, 400).getARGB(), 0xff000000u);
    EXPECT_NE (picture.getPixelAt (300, 668).getARGB(), picture.getPixelAt (300, 669).getARGB());
    e.removeFromDesktop();
}
