// Every text the editor draws: each character has a glyph in the font that draws it, and no
// read-out is cut short. The whole editor is painted through a graphics context that notes every
// glyph, in each theme, at 100 % and 200 %, with every parameter at its minimum, default and
// maximum; the fixed texts that are not on screen at rest (tips, tooltips, menu items, dialog
// texts) are walked through their fonts as well.
#include "ui/editor/EditorTestSupport.h"

#include "TestSupport.h"

#include "ui/editor/TipKeyTable.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/ThemePalette.h"
#include "ui/panels/EqBandColours.h"

#include <functional>
#include <map>
#include <set>

using editortest::EditorEnvironment;

namespace
{
// True when the typeface draws `c` with a glyph of its own rather than its missing-glyph box: the
// box is what it draws for a private-use character no font here maps.
bool typefaceHasGlyph (juce::Typeface& typeface, juce::juce_wchar c)
{
    static std::map<std::pair<juce::String, juce::juce_wchar>, bool> cache;
    const auto key = std::make_pair (typeface.getName() + "/" + typeface.getStyle(), c);
    if (auto found = cache.find (key); found != cache.end())
        return found->second;
    juce::Path glyph, box;
    typeface.getOutlineForGlyph ((int) c, glyph);
    typeface.getOutlineForGlyph (0xE0FF, box);
    const bool missing = ! box.isEmpty() && glyph.toString() == box.toString();
    cache[key] = ! missing;
    return ! missing;
}

// The characters of `text` the font cannot draw.
juce::String missingGlyphs (const juce::Font& font, const juce::String& text)
{
    juce::String missing;
    auto typeface = font.getTypefacePtr();
    if (typeface == nullptr)
        return "(no typeface)";
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 32 && ! typefaceHasGlyph (*typeface, c) && ! missing.containsChar (c))
            missing += juce::String::charToString (c);
    }
    return missing;
}

// A graphics context that paints through the software renderer and notes every glyph drawn: a
// glyph the current font has no shape for, and every run of three dots, JUCE's mark of a text cut
// short to fit its box.
class GlyphSpy : public juce::LowLevelGraphicsContext
{
public:
    explicit GlyphSpy (const juce::Image& image) : inner (image) {}

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { inner.setOrigin (o); }
    void addTransform (const juce::AffineTransform& t) override { inner.addTransform (t); }
    float getPhysicalPixelScaleFactor() override { return inner.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return inner.clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return inner.clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { inner.excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { inner.clipToPath (p, t); }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override { inner.clipToImageAlpha (i, t); }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return inner.clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return inner.getClipBounds(); }
    bool isClipEmpty() const override { return inner.isClipEmpty(); }
    void saveState() override { inner.saveState(); }
    void restoreState() override { inner.restoreState(); }
    void beginTransparencyLayer (float opacity) override { inner.beginTransparencyLayer (opacity); }
    void endTransparencyLayer() override { inner.endTransparencyLayer(); }
    void setFill (const juce::FillType& f) override { inner.setFill (f); }
    void setOpacity (float o) override { inner.setOpacity (o); }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { inner.setInterpolationQuality (q); }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override { inner.fillRect (r, replace); }
    void fillRect (const juce::Rectangle<float>& r) override { inner.fillRect (r); }
    void fillRectList (const juce::RectangleList<float>& r) override { inner.fillRectList (r); }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override { inner.fillPath (p, t); }
    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override { inner.drawImage (i, t); }
    void drawLine (const juce::Line<float>& l) override { inner.drawLine (l); }
    void setFont (const juce::Font& f) override { inner.setFont (f); }
    const juce::Font& getFont() override { return inner.getFont(); }

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        const auto c = (juce::juce_wchar) glyph;
        const auto& font = inner.getFont();
        if (c > 32)
        {
            if (auto typeface = font.getTypefacePtr(); typeface != nullptr && ! typefaceHasGlyph (*typeface, c))
                missing.insert (font.getTypefaceName() + " has no U+" + juce::String::toHexString ((int) c).toUpperCase() + " after \""
                                + recent + "\"");
        }
        // Glyphs of one text run share a baseline and advance to the right.
        const auto origin = juce::Point<float> (t.getTranslationX(), t.getTranslationY());
        const bool sameRun = std::abs (origin.y - lastOrigin.y) < 0.01f && origin.x >= lastOrigin.x
                             && origin.x - lastOrigin.x < 1.5f * font.getHeight() * std::abs (t.getScaleFactor()) + 1.0f;
        if (! sameRun)
        {
            if (current.isNotEmpty())
                texts.add (current);
            current.clear();
            recent.clear();
        }
        lastOrigin = origin;
        current += juce::String::charToString (c);
        recent += juce::String::charToString (c);
        if (recent.length() > 24)
            recent = recent.substring (recent.length() - 24);
        if (recent.endsWith ("..."))
            cut.insert ("\"" + recent + "\"");
        inner.drawGlyph (glyph, t);
    }

    // Every text run drawn so far, in drawing order.
    juce::StringArray drawnTexts()
    {
        auto all = texts;
        if (current.isNotEmpty())
            all.add (current);
        return all;
    }

    std::set<juce::String> missing; // one line per missing glyph and text
    std::set<juce::String> cut;     // texts that end in the dots of a cut

private:
    juce::LowLevelGraphicsSoftwareRenderer inner;
    juce::String recent, current;
    juce::StringArray texts;
    juce::Point<float> lastOrigin;
};

// Every text the label draws, in the font the look-and-feel draws it with, within the label's
// text area: the width JUCE squeezes it to may not fall below the label's own limit.
void checkLabelFits (juce::Component& root, std::set<juce::String>& tooWide)
{
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        if (! c.isVisible() || c.getWidth() <= 0 || c.getHeight() <= 0)
            return;
        if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && ! label->isBeingEdited())
        {
            const auto text = label->getText().trim();
            if (text.isNotEmpty())
            {
                const auto font = label->getLookAndFeel().getLabelFont (*label);
                const auto area = label->getBorderSize().subtractedFrom (label->getLocalBounds());
                const int lines = std::max (1, (int) ((float) area.getHeight() / font.getHeight()));
                float scale = label->getMinimumHorizontalScale();
                if (scale <= 0.0f)
                    scale = juce::Font::getDefaultMinimumHorizontalScaleFactor();
                const float width = font.getStringWidthFloat (text);
                if (lines == 1 && width * scale >= (float) area.getWidth())
                {
                    juce::String path;
                    for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
                        path = juce::String (typeid (*p).name()).fromLastOccurrenceOf ("N", false, false) + "/" + path;
                    tooWide.insert ("\"" + text + "\" " + juce::String (width, 1) + " px in " + juce::String (area.getWidth())
                                    + " px (" + path + ")");
                }
            }
        }
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (root);
}

struct TextFixture
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor = [this] {
        env.useDisplay (3000, 2000); // room for 200 %
        return std::make_unique<MasteringChainEditor> (processor);
    }();

    // The editor laid out at `zoom` as the zoom menu sets it.
    void setZoom (double zoom)
    {
        processor.uiZoomScale.store (zoom);
        editor->applyZoom();
    }

    void setAllParameters (const std::function<float (juce::RangedAudioParameter&)>& value)
    {
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ranged->setValueNotifyingHost (value (*ranged));
        editor->timerCallback();
    }

    // The whole editor painted through the spy. Controls draw straight into it, not into the
    // pictures they keep of themselves, so that every glyph passes the spy.
    void paintThrough (GlyphSpy& spy)
    {
        const std::function<void (juce::Component&)> unbuffer = [&unbuffer] (juce::Component& c) {
            for (auto* child : c.getChildren())
            {
                if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr
                    || dynamic_cast<juce::Label*> (child) != nullptr)
                    child->setBufferedToImage (false);
                unbuffer (*child);
            }
        };
        unbuffer (*editor);
        juce::Graphics g (spy);
        editor->paintEntireComponent (g, false);
    }
};

const char* const stateNames[] = { "minimum", "default", "maximum" };
} // namespace

// The editor as painted, in every theme and state: no missing glyph and no text cut to dots.
TEST (EditorText, EveryDrawnGlyphExistsAndNoReadoutIsCut)
{
    // The spy itself: a character the font lacks and a text cut to fit are both seen.
    {
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        GlyphSpy spy (image);
        {
            juce::Graphics g (spy);
            g.setFont (monoFont (false, 11.0f));
            g.drawText (juce::String::fromUTF8 ("A\xe4\xb8\x80"), 0, 0, 100, 14, juce::Justification::left, false);
            g.drawFittedText ("7.00 kHz", 0, 20, 20, 14, juce::Justification::centred, 1, 0.55f);
        }
        EXPECT_EQ (spy.missing.size(), 1u);
        EXPECT_EQ (spy.cut.size(), 1u);
    }

    TextFixture f;
    auto& e = *f.editor;
    for (int theme = 0; theme < numThemes; ++theme)
    {
        e.applyTheme (theme, false);
        for (int state = 0; state < 3; ++state)
        {
            f.setAllParameters ([state] (juce::RangedAudioParameter& p) {
                return state == 0 ? 0.0f : state == 1 ? p.getDefaultValue() : 1.0f;
            });
            for (const double zoom : { 1.0, 2.0 })
            {
                SCOPED_TRACE (juce::String (themeNames[(size_t) theme]) + ", every parameter at its " + stateNames[state] + ", zoom "
                              + juce::String (zoom, 1));
                f.setZoom (zoom);
                ASSERT_EQ (e.getWidth(), juce::roundToInt (MasteringChainEditor::designWidth * zoom));
                juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
                GlyphSpy spy (image);
                f.paintThrough (spy);
                const auto drawn = spy.drawnTexts();
                for (const auto* caption : { "THRESH", "FREQ", "UNITY", "SETTINGS", "RATIO" })
                    EXPECT_TRUE (drawn.contains (caption)) << caption << " is drawn";
                for (const auto& m : spy.missing)
                    ADD_FAILURE() << m;
                for (const auto& c : spy.cut)
                    ADD_FAILURE() << "cut to fit: " << c;
                if (theme == 0 && state == 1)
                    kestal::test::writeSnapshot (image, "editor_text_zoom" + juce::String (juce::roundToInt (zoom * 100)));
            }
            std::set<juce::String> tooWide;
            checkLabelFits (e, tooWide);
            for (const auto& t : tooWide)
                ADD_FAILURE() << themeNames[(size_t) theme] << ", " << stateNames[state] << ": " << t;
        }
    }
}

// The fixed texts shown only on hover, in menus or dialogs, through the fonts that draw them.
TEST (EditorText, FixedTextsHaveTheirGlyphs)
{
    TextFixture f;
    auto& e = *f.editor;
    struct Text
    {
        juce::String where, text;
        juce::Font font;
    };
    std::vector<Text> texts;
    const auto ui = uiFont (false, 12.0f), uiBold = uiFont (true, 12.0f), mono = monoFont (false, 12.0f),
               monoMedium = monoFont (true, 12.0f);

    // The tips line and every tooltip.
    for (const auto& entry : tipKeyTable)
        texts.push_back ({ entry.key, juce::String::fromUTF8 (entry.text), ui });
    std::function<void (juce::Component&)> tooltips = [&] (juce::Component& c) {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
            if (const auto tip = client->getTooltip(); tip.isNotEmpty())
                texts.push_back ({ "tooltip", tip, ui });
        for (auto* child : c.getChildren())
            tooltips (*child);
    };
    tooltips (e);

    // Menu items, as the look-and-feel draws them.
    const auto addMenu = [&] (const juce::String& where, const juce::PopupMenu& menu) {
        std::function<void (const juce::PopupMenu&)> walk = [&] (const juce::PopupMenu& m) {
            for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
            {
                const auto& item = it.getItem();
                texts.push_back ({ where, item.text, e.lookAndFeel.getPopupMenuFont() });
                texts.push_back ({ where, item.shortcutKeyDescription, e.lookAndFeel.getPopupMenuFont() });
                if (item.subMenu != nullptr)
                    walk (*item.subMenu);
            }
        };
        walk (menu);
    };
    addMenu ("analyser speed menu", e.analyser.buildFftSpeedMenu());
    addMenu ("analyser tilt menu", e.analyser.buildTiltMenu());
    addMenu ("analyser read-out menu", e.analyser.buildReadoutMenu());
    addMenu ("zoom menu", e.buildZoomMenu());
    addMenu ("meter scale menu", e.buildKModeMenu());
    addMenu ("WIDE partial menu", e.widePanel.buildSsModeMenu());
    addMenu ("WIDE mono menu", e.widePanel.buildMfModeMenu());

    // Value texts of every parameter at its minimum, default and maximum, in both read-out faces.
    for (auto* p : f.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            for (const float v : { 0.0f, ranged->getDefaultValue(), 1.0f })
            {
                const auto text = ranged->getText (v, 64);
                texts.push_back ({ ranged->getParameterID(), text, mono });
                texts.push_back ({ ranged->getParameterID(), text, ui });
                texts.push_back ({ ranged->getParameterID() + " label", ranged->getLabel(), mono });
            }

    // Read-outs and status lines the views draw when they have nothing to show.
    const juce::String infinity = juce::String::fromUTF8 ("\xe2\x80\x93\xe2\x88\x9e");
    for (const auto& font : { mono, monoMedium })
        texts.push_back ({ "loudness, no reading", infinity, font });
    texts.push_back ({ "analyser status", e.analyser.getEngineStatusText(), ui });
    texts.push_back ({ "LIMITER monitor row", juce::String::fromUTF8 ("\xc3\x98\xe2\x80\x89\xe2\x80\x89LR"), ui });
    for (const auto* help : { "\xe2\x86\x95 volume", "\xe2\x86\x94 freq" })
        texts.push_back ({ "analyser help line", juce::String::fromUTF8 (help), ui });

    for (const auto& t : texts)
    {
        const auto missing = missingGlyphs (t.font, t.text);
        EXPECT_TRUE (missing.isEmpty()) << t.where << ": \"" << t.text << "\" lacks \"" << missing << "\" in " << t.font.getTypefaceName();
    }
    EXPECT_GT (texts.size(), 1000u);
    juce::ignoreUnused (uiBold);
}

// Pictures of the real editor, at 100 % and 200 %: the lit UNITY pill with its glow, DE-DYN's FREQ
// read-outs and the loudness panel with no reading yet. The glow reaches past the button's edges.
TEST (EditorText, PicturesOfUnityDeDynFrequencyAndEmptyLoudness)
{
    TextFixture f;
    auto& e = *f.editor;
    e.applyTheme (0, false);
    for (const double zoom : { 1.0, 2.0 })
    {
        SCOPED_TRACE ("zoom " + juce::String (zoom, 1));
        f.setZoom (zoom);
        const auto shot = [&] { return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f); };
        // Where a component lies in the picture.
        const auto areaOf = [&] (juce::Component& c, int margin) {
            return e.getLocalArea (c.getParentComponent(), c.getBounds().expanded (margin)).getIntersection (e.getLocalBounds());
        };
        const auto name = [zoom] (const char* what) { return juce::String ("editor_") + what + "_zoom" + juce::String (juce::roundToInt (zoom * 100)); };

        f.processor.apvts.getParameter ("match_en")->setValueNotifyingHost (0.0f);
        e.timerCallback();
        const auto unlit = shot();
        f.processor.apvts.getParameter ("match_en")->setValueNotifyingHost (1.0f);
        e.timerCallback();
        const auto lit = shot();

        const auto unity = areaOf (e.matchButton, 20);
        kestal::test::writeSnapshot (lit.getClippedImage (unity), name ("unity"));
        // Pixels outside the button that the glow changes.
        const auto button = areaOf (e.matchButton, 0);
        int glow = 0;
        for (int y = unity.getY(); y < unity.getBottom(); ++y)
            for (int x = unity.getX(); x < unity.getRight(); ++x)
                if (! button.contains (x, y) && lit.getPixelAt (x, y) != unlit.getPixelAt (x, y))
                    ++glow;
        EXPECT_GT (glow, juce::roundToInt (20 * zoom)) << "the lit pill's glow reaches past the button";

        kestal::test::writeSnapshot (lit.getClippedImage (areaOf (e.deEsserPanel, 0)), name ("dedyn"));
        kestal::test::writeSnapshot (lit.getClippedImage (areaOf (e.matchPanel, 0)), name ("loudness_empty"));
        f.processor.apvts.getParameter ("match_en")->setValueNotifyingHost (0.0f);
    }
}

namespace
{
// Pixels of the picture within `tolerance` of the colour (per channel sum).
int pixelsNear (const juce::Image& image, juce::Colour c, int tolerance)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() > 200
                && std::abs (p.getRed() - c.getRed()) + std::abs (p.getGreen() - c.getGreen()) + std::abs (p.getBlue() - c.getBlue()) < tolerance)
                ++n;
        }
    return n;
}

// The texts a component draws, painted through the spy.
juce::StringArray textsDrawnBy (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, std::max (1, c.getWidth()), std::max (1, c.getHeight()), true);
    GlyphSpy spy (image);
    {
        juce::Graphics g (spy);
        c.paintEntireComponent (g, false);
    }
    return spy.drawnTexts();
}
} // namespace

// What the editor draws, one row per fault mended: each row fails on the fault it names.
TEST (EditorText, DrawingFaultsTable)
{
    TextFixture f;
    auto& e = *f.editor;
    e.applyTheme (0, false);

    // The header settings button carries a caption, drawn in the logo caption's size.
    {
        const auto texts = textsDrawnBy (e.settingsButton);
        EXPECT_TRUE (texts.contains ("SETTINGS")) << texts.joinIntoString ("|");
        EXPECT_GT (e.settingsCaptionHeight, 0.0f);
        EXPECT_NEAR (e.lookAndFeel.getTextButtonFont (e.settingsButton, 24).getHeight(), e.settingsCaptionHeight, 0.01f);
    }

    // The WIDE slope buttons read their slopes before the first refresh.
    {
        WidePanel panel (f.processor.apvts);
        EXPECT_EQ (panel.wingSlopeButton.getButtonText(), "12dB");
        EXPECT_EQ (panel.monoSlopeButton.getButtonText(), "12dB");
    }

    // A lit EQ band switch is drawn in its band's colour, not the cream of other lit plates.
    for (int band = 0; band < 5; ++band)
    {
        auto& button = e.eqPanel.bands[(size_t) band].enableButton;
        button.setToggleState (true, juce::dontSendNotification);
        const auto picture = button.createComponentSnapshot (button.getLocalBounds(), true, 2.0f);
        const auto bandColour = themedColour (juce::Colour (EqBandColours[(size_t) band]));
        EXPECT_GT (pixelsNear (picture, bandColour, 60), picture.getWidth() * picture.getHeight() / 4) << "band " << band;
        EXPECT_LT (pixelsNear (picture, juce::Colour (0xFFC9C4A9), 30), 10) << "band " << band;
    }

    // After a theme change the texts coloured from the palette match an editor built in that theme.
    {
        e.applyTheme (themeInk, false);
        f.processor.uiThemeId.store (themeInk);
        MasteringChainEditor fresh (f.processor);
        f.processor.uiThemeId.store (0);
        struct Row
        {
            const char* name;
            juce::Component *changed, *built;
            int colourId;
        };
        const Row rows[] = {
            { "INPUT caption", &e.inputCaption, &fresh.inputCaption, juce::Label::textColourId },
            { "OUTPUT caption", &e.outputCaption, &fresh.outputCaption, juce::Label::textColourId },
            { "input zoom read-out", &e.inputZoomReadout, &fresh.inputZoomReadout, juce::Label::textColourId },
            { "output zoom read-out", &e.outputZoomReadout, &fresh.outputZoomReadout, juce::Label::textColourId },
            { "input +", &e.inputZoomIn, &fresh.inputZoomIn, juce::TextButton::textColourOffId },
            { "output -", &e.outputZoomOut, &fresh.outputZoomOut, juce::TextButton::textColourOffId },
            { "EXIT", &e.exitButton, &fresh.exitButton, juce::TextButton::textColourOffId },
        };
        for (const auto& r : rows)
            EXPECT_EQ (r.changed->findColour (r.colourId).toString(), r.built->findColour (r.colourId).toString()) << r.name;
        e.applyTheme (0, false);
    }

    // The N FLOOR window (-60 to -150) has its level lines all the way down.
    {
        e.analyser.showRangeCycle();
        e.analyser.showRangeCycle();
        e.analyser.showRangeCycle();
        ASSERT_EQ (e.analyser.rangeIndex.load(), 3);
        auto& a = e.analyser;
        juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
        GlyphSpy spy (image);
        {
            juce::Graphics g (spy);
            a.renderBackdrop (g, a.plotArea.toFloat(), a.levelWindow());
        }
        const auto texts = spy.drawnTexts();
        for (const auto* level : { "-60", "-84", "-96", "-120", "-144" })
            EXPECT_TRUE (texts.contains (level)) << level << " in " << texts.joinIntoString ("|");
        e.analyser.showRangeCycle();
    }

    // A DE-DYN shelf whose slope end lies outside a zoomed view draws no dashed line on the plot's
    // edge; in the full view the dashes stand at the slope end.
    {
        auto& a = e.analyser;
        const auto plot = a.plotArea.toFloat();
        const auto set = [&] (const char* id, float v) {
            auto* p = f.processor.apvts.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        // Pixels with ink in the one-pixel column at x, down the plot.
        const auto inkInColumn = [&] (const juce::Image& image, float x) {
            int n = 0;
            const int column = (int) std::floor (x);
            for (int y = (int) plot.getY(); y < (int) plot.getBottom(); ++y)
                n += image.getPixelAt (column, y).getAlpha() > 0 ? 1 : 0;
            return n;
        };
        struct Row
        {
            const char* name;
            int mode;
            float hz;
            float sign; // the slope end lies above (+) or below (-) the shelf frequency
            float viewLo, viewHi;
            bool edgeRight;
        };
        const Row rows[] = {
            { "LO SHELF, slope end above the view", 8, 1000.0f, 0.5f, 300.0f, 1200.0f, true },
            { "HI SHELF, slope end below the view", 4, 400.0f, -0.5f, 300.0f, 1200.0f, false },
        };
        set ("de_en", 1.0f);
        set ("de_bw", 2.0f);
        for (const auto& r : rows)
        {
            SCOPED_TRACE (r.name);
            set ("de_mode", (float) r.mode);
            set ("de_freq", r.hz);
            const float slopeEnd = r.hz * std::exp (r.sign * 0.31191623f * 2.0f);
            const auto draw = [&] {
                juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
                juce::Graphics g (image);
                a.drawDynBand (g, plot, "de_freq", "de_bw", "de_mode", "de_en", 0xffffffffu, 0.0f);
                return image;
            };
            a.fMin = 10.0f;
            a.fMax = 48000.0f;
            const auto full = draw();
            const float x = plot.getX() + a.frequencyToX (slopeEnd, plot.getWidth());
            EXPECT_GT (inkInColumn (full, x - 0.5f), (int) plot.getHeight() / 3) << "the dashes at the slope end";

            a.fMin = r.viewLo;
            a.fMax = r.viewHi;
            ASSERT_FALSE (a.cutInView (slopeEnd));
            const auto zoomed = draw();
            const float edge = r.edgeRight ? plot.getRight() - 1.0f : plot.getX();
            EXPECT_EQ (inkInColumn (zoomed, edge), 0) << "nothing on the plot's edge";
        }
        a.restoreViewState();
        set ("de_mode", 0.0f);
    }
}

// DE-DYN's FREQ read-outs sit in 36 px columns: every frequency reads in full, squeezed by at
// most a fifth, and typing the text back gives the frequency.
TEST (EditorText, DeDynFrequencyReadoutsFitTheirColumns)
{
    TextFixture f;
    auto& e = *f.editor;
    struct Case
    {
        double hz;
        const char* text;
    };
    const Case cases[] = { { 5.0, "5Hz" },       { 250.0, "250Hz" },   { 999.4, "999Hz" },  { 999.6, "1.0k" },
                           { 4000.0, "4.0k" },   { 7000.0, "7.0k" },   { 12500.0, "12.5k" }, { 48000.0, "48.0k" } };
    for (auto& knob : e.deEsserPanel.freqKnob)
    {
        juce::Label* box = nullptr;
        for (auto* child : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        ASSERT_NE (box, nullptr);
        const auto area = box->getBorderSize().subtractedFrom (box->getLocalBounds());
        const auto font = box->getLookAndFeel().getLabelFont (*box);
        for (const auto& c : cases)
        {
            knob.setValue (c.hz, juce::sendNotificationSync);
            EXPECT_EQ (box->getText(), c.text) << c.hz;
            EXPECT_LE (0.8f * font.getStringWidthFloat (box->getText()), (float) area.getWidth()) << c.text << " in " << area.getWidth() << " px";
            EXPECT_NEAR (knob.getValueFromText (c.text), std::round (c.hz < 999.5 ? c.hz : std::round (c.hz / 100.0) * 100.0), 0.5) << c.text;
        }
    }
}

// The floor button explains itself on the analyser's tips line, as every control does: the pointer
// resting on it puts its whole text there, drawn in full, in every theme. No floating tooltip window
// exists to show its tooltip instead.
TEST (EditorText, FloorButtonTipReadsInFullOnTheTipsLine)
{
    EditorEnvironment env;
    env.useDisplay (3000, 2000);
    MasteringChainEditor::MouseHover hover;
    MasteringChainEditor::environmentForNewEditors().mouseHover = [&hover] { return hover; };
    MasteringChainProcessor processor;
    MasteringChainEditor e (processor);
    auto& a = e.analyser;
    a.setTipsVisible (true);
    const auto expected = juce::String::fromUTF8 ("Floor \xc2\xb7 lowest level shown \xc2\xb7 N FLOOR magnifies the noise floor");
    ASSERT_TRUE (a.floorButton.getTooltip().isNotEmpty());

    std::function<bool (juce::Component&)> hasTooltipWindow = [&] (juce::Component& c) {
        if (dynamic_cast<juce::TooltipWindow*> (&c) != nullptr)
            return true;
        for (auto* child : c.getChildren())
            if (hasTooltipWindow (*child))
                return true;
        return false;
    };
    EXPECT_FALSE (hasTooltipWindow (e)) << "tips go to the tips line";

    for (const auto floor : { 0, 3 })
    {
        while (a.rangeIndex.load() != floor)
            a.showRangeCycle();
        for (const double zoom : { 1.0, 2.0 })
        {
            processor.uiZoomScale.store (zoom);
            e.applyZoom();
            hover = { &a.floorButton, a.floorButton.localPointToGlobal (a.floorButton.getLocalBounds().getCentre()).toFloat() };
            env.now += 20.0;
            e.timerCallback();
            EXPECT_EQ (a.tipText, expected);

            for (int theme = 0; theme < numThemes; ++theme)
            {
                SCOPED_TRACE (juce::String (themeNames[(size_t) theme]) + ", floor " + a.floorButton.getButtonText() + ", zoom "
                              + juce::String (zoom, 1));
                e.applyTheme (theme, false);
                juce::Image image (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
                GlyphSpy spy (image);
                {
                    juce::Graphics g (spy);
                    a.renderBackdrop (g, a.plotArea.toFloat(), a.levelWindow());
                }
                EXPECT_TRUE (spy.drawnTexts().contains (expected.removeCharacters (" ")))
                    << spy.drawnTexts().joinIntoString ("|");
                for (const auto& c : spy.cut)
                    ADD_FAILURE() << "cut to fit: " << c;
                for (const auto& m : spy.missing)
                    ADD_FAILURE() << m;
                if (theme == 0 && floor == 0 && zoom == 1.0)
                    kestal::test::writeSnapshot (image.getClippedImage (a.tipsLineArea.expanded (4)), "analyser_floor_tip");
            }
        }
    }

    // Off the button the tips line goes back to the help line.
    hover = {};
    env.now += 20.0;
    e.timerCallback();
    EXPECT_TRUE (a.tipText.isEmpty());
    MasteringChainEditor::environmentForNewEditors().mouseHover = {};
}
