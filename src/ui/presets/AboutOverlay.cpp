/*
 * Builds and draws an About card on a dimmed layer, and opens or closes it for the editor. The
 * editor's toggle turns the embedded picture into ink, hands it to the card, attaches the layer to
 * the editor or its full-screen window, and keeps the owning pointer. A click beside the card
 * posts the close callback to the message queue, and that callback destroys the layer through the
 * editor. The lockup is measured first, then drawn letter by letter with the same tracking values.
 */
#include "ui/presets/AboutOverlay.h"

#include "BinaryData.h"
#include "ui/foundation/Fonts.h"
#include "ui/foundation/TrackedText.h"

#include <algorithm>
#include <cmath>

#ifndef KESTAL_VERSION_STRING
    #define KESTAL_VERSION_STRING "1.0.7"
#endif

AboutComponent::AboutComponent() = default;
AboutComponent::~AboutComponent() = default;

juce::uint8 AboutComponent::inkAlpha (int v)
{
    // Darkness below 0.2 maps to nothing, and the gain of 1.35 makes strokes solid before pure
    // black. For v = 204 the darkness is 0.2 and alpha 0; v = 128 gives about 0.503, so 128; v = 0
    // gives 1.35, which the outer limit cuts to 255.
    const double a = juce::jlimit (0.0, 1.0, ((1.0 - juce::jlimit (0, 255, v) / 255.0) - 0.2) / 0.8 * 1.35);
    return (juce::uint8) juce::roundToInt (a * 255.0);
}

juce::Image AboutComponent::makeInkImage (const juce::Image& picture)
{
    if (! picture.isValid())
        return {};

    const auto scaled = picture.rescaled (inkWidth, inkHeight, juce::Graphics::highResamplingQuality);
    juce::Image ink (juce::Image::ARGB, inkWidth, inkHeight, true);
    const juce::Image::BitmapData src (scaled, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (ink, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < inkHeight; ++y)
        for (int x = 0; x < inkWidth; ++x)
        {
            const auto c = src.getPixelColour (x, y);
            // Taking the brightest channel makes saturated colours vanish like white: pure red has
            // v = 255 and alpha 0. The source pixel's own alpha is not read.
            const int v = std::max ({ (int) c.getRed(), (int) c.getGreen(), (int) c.getBlue() });
            dst.setPixelColour (x, y, juce::Colour ((juce::uint8) 18, (juce::uint8) 18, (juce::uint8) 20, inkAlpha (v)));
        }
    return ink;
}

juce::Image AboutComponent::loadCalligraphy()
{
    return juce::ImageCache::getFromMemory (BinaryData::kestal_calligraphy_png, BinaryData::kestal_calligraphy_pngSize);
}

void AboutComponent::paint (juce::Graphics& g)
{
    const float width = (float) getWidth();

    g.fillAll (juce::Colour (0xfff5f4f1));
    g.setColour (juce::Colour (0x8cea6a1c));
    g.drawRect (getLocalBounds().toFloat(), 1.2f);

    // The lockup: maker name over "AUDIO", a thin divider, the product word.
    const auto fontA = logoFont (27.9f);
    const auto fontB = logoFont (12.555f);
    const auto fontC = logoFont (55.8f);
    const float trackingA = 6.138f, trackingB = 4.2687f, trackingC = 0.17f * fontC.getHeight();
    const float wA = trackedWidth (fontA, "ZEVO", trackingA);
    const float wB = trackedWidth (fontB, "AUDIO", trackingB);
    const float wC = trackedWidth (fontC, "KESTAL", trackingC);
    // The wider of the two stacked lines sets the left column, and the other is centred within it.
    // The 21.7 gaps on both sides of the 1.0 divider add up to the 44.4 offset used for the
    // product word below, so these numbers must change together.
    const float L = std::max (wA, wB);
    const float total = L + 21.7f + 1.0f + 21.7f + wC;
    const float x0 = width / 2.0f - total / 2.0f;

    drawTrackedText (g, fontA, "ZEVO", juce::Colour (0xff1a1a1c), juce::Justification::horizontallyCentred,
                     { x0, 25.81125f, L, 27.9f }, trackingA);
    drawTrackedText (g, fontB, "AUDIO", juce::Colour (0xff6b6b6e), juce::Justification::horizontallyCentred,
                     { x0, 53.63375f, L, 12.555f }, trackingB);
    g.setColour (juce::Colour (0x4c1a1a1c));
    g.fillRect (juce::Rectangle<float> (x0 + L + 21.7f, 24.331f, 1.0f, 46.438f));
    drawTrackedText (g, fontC, "KESTAL", juce::Colour (0xffb71d16), juce::Justification::centredLeft,
                     { x0 + L + 44.4f, 19.65f, wC + 4.0f, 52.7f }, trackingC);

    // The product line and the version line.
    g.setColour (juce::Colour (0xff6b6b6e));
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 10.5f, juce::Font::bold));
    g.drawText ("MASTER PROCESSOR", juce::Rectangle<int> (0, 90, getWidth(), 14), juce::Justification::centred, true);
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 10.5f, juce::Font::plain));
    g.drawText (KESTAL_VERSION_STRING, juce::Rectangle<int> (0, 106, getWidth(), 14), juce::Justification::centred, true);

    // The picture, fitted into its box; nothing there when it could not be decoded.
    if (inkImage.isValid())
        g.drawImageWithin (inkImage, getWidth() / 2 - 84, 150, 168, 189, juce::RectanglePlacement::centred);
}

void AboutComponent::resized() {}

AboutOverlay::AboutOverlay()
{
    addAndMakeVisible (content);
    content.setSize (AboutComponent::cardWidth, AboutComponent::cardHeight);
}

AboutOverlay::~AboutOverlay() = default;

void AboutOverlay::mouseDown (const juce::MouseEvent& e)
{
    if (content.getBounds().contains (e.getEventRelativeTo (this).getPosition()))
        return;
    // The callback may delete this overlay, so it is posted to run after mouseDown has returned.
    // The message holds its own copy of the function, which therefore outlives the member.
    if (onClose)
        juce::MessageManager::callAsync (onClose);
}

void AboutOverlay::paint (juce::Graphics& g)
{
    const auto card = content.getBounds().toFloat();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x80));

    const auto centre = card.getCentre();
    // The radius follows the longer card side: 0.95 * 470 = 446.5. The shade falls from alpha 140
    // at the card's centre through 97 halfway to zero at that distance, on top of the flat
    // dimming.
    const float radius = 0.95f * std::max (card.getWidth(), card.getHeight());
    juce::ColourGradient shade (juce::Colours::black.withAlpha ((juce::uint8) 140), centre.x, centre.y,
                                juce::Colours::transparentBlack, centre.x + radius, centre.y, true);
    shade.addColour (0.5, juce::Colours::black.withAlpha ((juce::uint8) 97));
    g.setGradientFill (shade);
    g.fillAll();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    // The shadow shows 4 pixels at the left and right and 8 below, with none above. The card is a
    // child, so it paints over the rest.
    g.fillRoundedRectangle ({ card.getX() - 4.0f, card.getY(), card.getWidth() + 8.0f, card.getHeight() + 8.0f }, 6.0f);
}

void AboutOverlay::resized()
{
    // Each half is an integer division, so the card stays on whole pixels: a width of 1001 gives x
    // = 500 - 220 = 280.
    content.setBounds (getWidth() / 2 - AboutComponent::cardWidth / 2, getHeight() / 2 - AboutComponent::cardHeight / 2,
                       AboutComponent::cardWidth, AboutComponent::cardHeight);
}

void drawTrackedText (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Colour colour,
                      int justificationFlags, juce::Rectangle<float> area, float tracking)
{
    // Each letter is measured alone; the tracking goes between letters, not after the last.
    float total = 0.0f;
    int letters = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        total += font.getStringWidthFloat (juce::String::charToString (p.getAndAdvance()));
        ++letters;
    }
    // Three letters 10 wide with tracking 2 give 30 + 4 = 34. The lower bound of zero keeps empty
    // text from getting a negative gap.
    total += tracking * (float) std::max (0, letters - 1);

    float x = area.getX();
    if ((justificationFlags & juce::Justification::horizontallyCentred) != 0)
        x = area.getX() + (area.getWidth() - total) / 2.0f;
    else if ((justificationFlags & juce::Justification::right) != 0)
        x = area.getRight() - total;

    // Only horizontal flags are read; vertically the font height is always centred in the area,
    // then raised by 0.4. Glyphs are placed by baseline, hence the added ascent.
    const float baseline = area.getY() + (area.getHeight() - font.getHeight()) / 2.0f - 0.4f + font.getAscent();

    juce::GlyphArrangement glyphs;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto letter = juce::String::charToString (p.getAndAdvance());
        glyphs.addLineOfText (font, letter, x, baseline);
        x += font.getStringWidthFloat (letter) + tracking;
    }
    g.setColour (colour);
    glyphs.draw (g);
}

//==================================================================================================
// The editor's About operation.

#include "ui/editor/MasteringChainEditor.h"

void MasteringChainEditor::showAboutBox()
{
    // A second call while the overlay is open closes it, so at most one exists.
    if (aboutOverlay != nullptr)
    {
        aboutOverlay.reset();
        return;
    }

    auto overlay = std::make_unique<AboutOverlay>();
    overlay->content.inkImage = AboutComponent::makeInkImage (AboutComponent::loadCalligraphy());
    overlay->content.setSize (AboutComponent::cardWidth, AboutComponent::cardHeight);
    overlay->addAndMakeVisible (overlay->content);

    // The posted close acts only while its own overlay is the editor's open one.
    juce::Component::SafePointer<MasteringChainEditor> editorRef (this);
    // Two quick clicks outside can queue two closes. The first deletes the overlay and clears this
    // pointer, so the second does nothing, even if a new overlay has been opened in between.
    juce::Component::SafePointer<AboutOverlay> overlayRef (overlay.get());
    overlay->onClose = [editorRef, overlayRef] {
        auto* editor = editorRef.getComponent();
        auto* own = overlayRef.getComponent();
        if (editor != nullptr && own != nullptr && editor->aboutOverlay.get() == own)
            editor->aboutOverlay.reset();
    };

    // In full-screen mode the overlay has to be a child of that window to cover it. Being a child
    // gives the parent no ownership.
    juce::Component* parent = this;
    if (fullScreenActive && fullScreenWindow != nullptr)
        parent = fullScreenWindow.get();

    overlay->setVisible (true);
    parent->addChildComponent (*overlay);
    // Setting the size triggers resized(), which centres the card.
    overlay->setBounds (0, 0, parent->getWidth(), parent->getHeight());
    overlay->toFront (false);
    aboutOverlay = std::move (overlay);
}
