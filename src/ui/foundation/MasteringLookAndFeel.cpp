/*
 * Fills JUCE's colour table from a theme palette and chooses the font for each kind of control.
 * The table holds copies of the palette colours, so after themeIndex changes applyThemePalette()
 * must run again, while ownSlot() follows the new index at once. Fonts come from the embedded set,
 * and typeface requests it cannot serve go on to LookAndFeel_V4.
 */
#include "ui/foundation/MasteringLookAndFeel.h"

MasteringLookAndFeel::MasteringLookAndFeel()
{
    themeIndex = 0;
    // This index is not a member, so constructing another instance sets it back to 0 as well.
    // Relaxed order is enough to publish the number itself, but it orders no other data.
    currentThemeIndex.store (0, std::memory_order_relaxed);
    applyThemePalette();
}

juce::Colour MasteringLookAndFeel::ownSlot (int n) const
{
    // An index outside the palette list falls back to theme 0, here and in applyThemePalette(), so
    // the array access stays in range. The slot number n is passed on unchecked.
    const auto t = (themeIndex >= 0 && themeIndex < numThemes) ? themeIndex : 0;
    return themePalettes[(size_t) t].slot (n);
}

void MasteringLookAndFeel::applyThemePalette()
{
    const auto t = (themeIndex >= 0 && themeIndex < numThemes) ? themeIndex : 0;
    const auto& p = themePalettes[(size_t) t];
    const auto slot = [&p] (int n) { return p.slot (n); };
    const auto transparent = juce::Colour (0x00000000);

    setColour (juce::ResizableWindow::backgroundColourId, slot (0));
    setColour (juce::Slider::thumbColourId, slot (9));
    setColour (juce::Slider::rotarySliderFillColourId, slot (9));
    setColour (juce::Slider::trackColourId, slot (3));
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxTextColourId, slot (13));
    // The cast picks the byte overload of withAlpha rather than the float one, which expects 0 to
    // 1. 0xE6 is 230 of 255, about 90 %; the 0x38 used below is about 22 %.
    setColour (juce::Label::textColourId, slot (13).withAlpha ((juce::uint8) 0xE6));
    setColour (juce::TextButton::buttonColourId, slot (2));
    setColour (juce::TextButton::buttonOnColourId, slot (9).withAlpha ((juce::uint8) 0x38));
    setColour (juce::TextButton::textColourOffId, slot (14));
    setColour (juce::TextButton::textColourOnId, slot (9));
    setColour (juce::ComboBox::backgroundColourId, slot (2));
    setColour (juce::ComboBox::textColourId, slot (13));
    setColour (juce::ComboBox::arrowColourId, slot (14).brighter (0.3f));
    setColour (juce::ComboBox::outlineColourId, slot (3));
    setColour (juce::PopupMenu::backgroundColourId, slot (1).brighter (p.subtlePopupLift ? 0.04f : 0.1f));
    setColour (juce::PopupMenu::textColourId, slot (13));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, slot (9).withAlpha ((juce::uint8) 0x38));
    setColour (juce::PopupMenu::highlightedTextColourId, slot (13));
    setColour (juce::PopupMenu::headerTextColourId, slot (13));
    setColour (juce::ToggleButton::tickColourId, slot (9));
    setColour (juce::ToggleButton::tickDisabledColourId, slot (14).withAlpha ((juce::uint8) 0x66));
}

//==============================================================================
juce::Typeface::Ptr MasteringLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    const auto& fonts = EmbeddedFonts::get();

    // JUCE's placeholder names, such as "<Sans-Serif>" and "<Monospaced>", start with '<', so they
    // all map to the same embedded face. If that face is missing, the request falls through to the
    // base class.
    if (name.isEmpty() || name.startsWithChar ('<'))
        if (auto face = fonts.typeface (EmbeddedFonts::oxaniumMedium))
            return face;

    if (name == "Michroma")
        if (auto face = fonts.typeface (EmbeddedFonts::michromaRegular))
            return face;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Font MasteringLookAndFeel::getTextButtonFont (juce::TextButton& b, int)
{
    // A positive captionHeight property wins and also selects semi-bold. When it is absent or 0,
    // the bigCaption flag decides between 15 and 9.5; the button's height plays no part.
    if (const float height = (float) b.getProperties().getWithDefault (ButtonStyleProperties::captionHeight, 0.0f); height > 0.0f)
        return uiFont (true, height);
    return uiFont (false, styleFlag (b, ButtonStyleProperties::bigCaption) ? 15.0f : 9.5f);
}

juce::Font MasteringLookAndFeel::getAlertWindowTitleFont() { return uiFont (true, 16.0f); }
juce::Font MasteringLookAndFeel::getAlertWindowMessageFont() { return monoFont (false, 11.5f); }
juce::Font MasteringLookAndFeel::getAlertWindowFont() { return monoFont (false, 11.5f); }
juce::Font MasteringLookAndFeel::getPopupMenuFont() { return uiFont (false, 12.0f); }
juce::Font MasteringLookAndFeel::getComboBoxFont (juce::ComboBox&) { return uiFont (false, 9.5f); }

juce::Font MasteringLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only the direct parent is tested, so a label nested deeper inside a combo box gets the mono
    // font.
    if (dynamic_cast<juce::ComboBox*> (label.getParentComponent()) != nullptr)
        return uiFont (false, 9.5f);
    return monoFont (false, 11.0f);
}
