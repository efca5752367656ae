/*
 * Checks which typeface and height each font function and look-and-feel getter delivers. Faces are
 * mostly compared by pointer, which works because the embedded ones are shared between fonts of
 * all sizes. The first three tests use the shared EmbeddedFonts instance, while the last builds
 * its own from broken data to reach the fallback fonts.
 */
#include "FoundationTestSupport.h"

using namespace kestal::test;

TEST (Fonts, FunctionsReturnTheRequestedFaces)
{
    struct Case
    {
        juce::Font font;
        const char* family;
        const char* style;
        float height;
    };
    const Case cases[] {
        { uiFont (true, 16.0f), "Oxanium", "SemiBold", 16.0f },
        { uiFont (false, 16.0f), "Oxanium", "Medium", 16.0f },
        { monoFont (false, 11.5f), "Sometype Mono", "Regular", 11.5f },
        { monoFont (true, 9.0f), "Sometype Mono", "Medium", 9.0f },
        { logoFont (30.0f), "Michroma", "Regular", 30.0f },
    };
    for (const auto& c : cases)
    {
        auto face = c.font.getTypefacePtr();
        // Fatal, because the following lines dereference the face.
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), c.family);
        EXPECT_EQ (face->getStyle(), c.style);
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
    }
    // One shared face per style: building a font only copies a reference.
    EXPECT_EQ (uiFont (false, 8.0f).getTypefacePtr(), uiFont (false, 20.0f).getTypefacePtr());
}

TEST (Fonts, DefaultFontsResolveThroughTheLookAndFeel)
{
    MasteringLookAndFeel lf;
    // Needed for the bare juce::Font objects below, which find their typeface through the default
    // look and feel.
    ScopedDefaultLookAndFeel installed (lf);

    const auto oxanium = EmbeddedFonts::get().typeface (EmbeddedFonts::oxaniumMedium);
    // Neither font names a family, so both must end up at the embedded medium face, whatever their
    // height. The Michroma font after them shows that an embedded family can also be reached by
    // its name.
    EXPECT_EQ (juce::Font().getTypefacePtr(), oxanium);
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr(), oxanium);
    EXPECT_EQ (juce::Font ("Michroma", 12.0f, juce::Font::plain).getTypefacePtr(),
               EmbeddedFonts::get().typeface (EmbeddedFonts::michromaRegular));

    // Any other named face is looked up on the system.
    auto system = lf.getTypefaceForFont (juce::Font ("DejaVu Sans", 12.0f, juce::Font::plain));
    // Only a face other than Oxanium is required, so the test does not depend on which one the
    // system picks.
    ASSERT_NE (system, nullptr);
    EXPECT_NE (system, oxanium);

    // Text drawn with a default font renders (the machine has no font configuration to rely on).
    juce::Image image (juce::Image::ARGB, 120, 30, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (20.0f));
        g.drawText ("KESTAL", image.getBounds(), juce::Justification::centred);
        g.setFont (logoFont (12.0f));
    }
    // Text that failed to render would leave the image entirely black and the count at 0.
    EXPECT_GT (countPixelsNot (image, juce::Colours::black), 50);
    writeSnapshot (image, "fonts_default_font");
}

TEST (Fonts, FontGettersOfTheLookAndFeel)
{
    MasteringLookAndFeel lf;
    juce::TextButton button ("B");
    // The height argument is 20 in both calls, so the change from 9.5 to 15 comes from the
    // bigCaption property alone.
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 20).getHeight(), 9.5f);
    button.getProperties().set (ButtonStyleProperties::bigCaption, true);
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 20).getHeight(), 15.0f);
    // The 1.0f is arbitrary: only the faces are compared here, and the height is checked
    // separately.
    EXPECT_EQ (lf.getAlertWindowTitleFont().getTypefacePtr(), uiFont (true, 1.0f).getTypefacePtr());
    EXPECT_FLOAT_EQ (lf.getAlertWindowTitleFont().getHeight(), 16.0f);
    EXPECT_EQ (lf.getAlertWindowMessageFont().getTypefacePtr(), monoFont (false, 1.0f).getTypefacePtr());
    EXPECT_FLOAT_EQ (lf.getAlertWindowFont().getHeight(), 11.5f);
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 12.0f);

    juce::ComboBox combo;
    juce::Label inCombo, alone;
    // The parent decides the label's font: inside a combo box it gets the interface face at 9.5,
    // on its own the mono face at 11.
    combo.addAndMakeVisible (inCombo);
    EXPECT_EQ (lf.getLabelFont (inCombo).getTypefacePtr(), uiFont (false, 1.0f).getTypefacePtr());
    EXPECT_FLOAT_EQ (lf.getLabelFont (inCombo).getHeight(), 9.5f);
    EXPECT_EQ (lf.getLabelFont (alone).getTypefacePtr(), monoFont (false, 1.0f).getTypefacePtr());
    EXPECT_FLOAT_EQ (lf.getLabelFont (alone).getHeight(), 11.0f);
    combo.removeChildComponent (&inCombo);
}

TEST (Fonts, UnreadableFontDataFallsBack)
{
    const char garbage[] = "this is not a font file at all, just some bytes";
    // The size includes the string's terminating zero, which makes no difference to data that is
    // invalid anyway.
    EmbeddedFonts::Blob bad { garbage, sizeof (garbage) };
    // A real font file cut short: its table directory points past the end.
    juce::MemoryBlock file;
    ASSERT_TRUE (juce::File (KESTAL_TEST_SOURCE_DIR "/resources/fonts/Oxanium-Medium.ttf").loadFileAsData (file));
    // The blob is only a pointer and a length into file, so file is declared first and outlives
    // the fonts built from it.
    EmbeddedFonts::Blob truncated { file.getData(), 300 };
    // Covers three kinds of bad input at once: garbage bytes, a truncated font and an empty blob.
    // Each must yield a null typeface without upsetting the others.
    const EmbeddedFonts fonts ({ bad, truncated, bad, EmbeddedFonts::Blob {}, bad });

    for (int f = 0; f < EmbeddedFonts::numFaces; ++f)
        EXPECT_EQ (fonts.typeface ((EmbeddedFonts::Face) f), nullptr);

    // Without a face the requested height is still kept. The bold request survives only in uiFont,
    // as a bold flag; monoFont stays plain even when asked for its heavier style.
    const auto semi = fonts.uiFont (true, 13.0f);
    EXPECT_TRUE (semi.isBold());
    EXPECT_FLOAT_EQ (semi.getHeight(), 13.0f);
    EXPECT_FALSE (fonts.uiFont (false, 13.0f).isBold());
    EXPECT_FALSE (fonts.monoFont (true, 11.0f).isBold());
    const auto logo = fonts.logoFont (22.0f);
    // The logo font still asks for its family by name, although no embedded face was loaded for
    // it.
    EXPECT_EQ (logo.getTypefaceName(), "Michroma");
    EXPECT_FLOAT_EQ (logo.getHeight(), 22.0f);
}
