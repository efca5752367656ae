/*
 * Draws and edits a two-part "A-B" value, and converts frequencies between numbers and short text.
 * The label splits its text at hyphens: exactly two parts get the centred layout and the half
 * editor, anything else keeps the plain label behaviour. A double-click records the clicked half
 * and then opens the editor, whose hook reads that record.
 */
#include "ui/foundation/ValueHelpers.h"

#include "ui/foundation/StyleProperties.h"

#include <cmath>

namespace
{
// A leading hyphen splits too: "-3-5" gives three parts, the first one empty, and so does not
// count as a two-part value.
juce::StringArray splitOnHyphen (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, "-", {});
    return parts;
}
} // namespace

void FixedHyphenValueLabel::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Recorded before showEditor, because editorShown picks the part and the bounds from it. With
    // a width of 81 the right half starts at x = 40.
    clickedRightHalf = e.x >= getWidth() / 2 ? 1 : 0;
    if (isEditableOnDoubleClick() && isEnabled() && ! e.mods.isCtrlDown() && ! e.mods.isRightButtonDown())
        showEditor();
}

void FixedHyphenValueLabel::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const auto text = getText();
    const auto parts = splitOnHyphen (text);
    auto colour = findColour (juce::Label::textColourId);
    // A disabled label keeps 42 % of its opacity: alpha 255 becomes 107.
    if (! isEnabled())
        colour = colour.withAlpha ((juce::uint8) std::min (255L, std::lround (colour.getAlpha() * 0.42)));
    g.setColour (colour);
    g.setFont (getFont());

    if (parts.size() == 2)
    {
        // With W = 80 the left part ends at 35, the hyphen takes 36 to 44 and the right part
        // starts at 45, whatever the lengths of the parts.
        const int m = W / 2;
        g.drawFittedText (parts[0], { std::min (0, m - 5), 0, std::max (0, m - 5), H },
                          juce::Justification::centredRight, 1, 0.75f);
        g.drawFittedText ("-", { m - 4, 0, 8, H }, juce::Justification::centred, 1, 0.75f);
        g.drawFittedText (parts[1], { m + 5, 0, std::max (W - m - 5, 0), H }, juce::Justification::centredLeft, 1,
                          0.75f);
        return;
    }
    g.drawFittedText (text, { 0, 0, W, H }, getJustificationType(), 1, 0.75f);
}

void FixedHyphenValueLabel::editorShown (juce::TextEditor* editor)
{
    if (editor == nullptr)
        return;
    const auto parts = splitOnHyphen (getText());
    if (parts.size() != 2)
        return;
    const int W = getWidth(), H = getHeight();
    // Only the clicked half goes in, without a change notification, so an accepted edit gives the
    // label that half alone.
    editor->setText ((clickedRightHalf == 0 || clickedRightHalf == 1) ? parts[clickedRightHalf] : juce::String(),
                     false);
    editor->applyFontToAllText (getFont());
    editor->setJustification (juce::Justification::centred);
    editor->setBorder ({});
    editor->setIndents (1, 0);
    if (clickedRightHalf == 1)
        editor->setBounds (W / 2 + 2, 0, W - W / 2 - 2, H);
    else
        editor->setBounds (0, 0, W / 2 - 2, H);
    editor->selectAll();
}

void setPassBandProperties (juce::Slider& lowCut, juce::Slider& highCut)
{
    const double ends[2] { lowCut.getValue(), highCut.getValue() };
    const juce::Identifier* keys[2] { &SliderStyleProperties::passLo, &SliderStyleProperties::passHi };
    for (auto* s : { &lowCut, &highCut })
    {
        for (int i = 0; i < 2; ++i)
        {
            // Clamped to this slider's own range before the conversion, since the other slider's
            // value may lie outside it.
            const double v = juce::jlimit (s->getMinimum(), s->getMaximum(), ends[i]);
            const double p = juce::jlimit (0.0, 1.0, s->valueToProportionOfLength (v));
            s->getProperties().set (*keys[i], p);
        }
    }
    // Setting a property does not repaint a slider by itself.
    lowCut.repaint();
    highCut.repaint();
}

juce::String formatFrequencyShort (double hz)
{
    if (hz >= 10000.0)
        return juce::String ((long long) std::llround (hz / 1000.0)) + "k";
    if (hz >= 1000.0)
    {
        const double k = hz / 1000.0;
        // Within 0.05 of a whole number the decimal is dropped: 1960 gives "2k", 1940 gives
        // "1.9k".
        if (std::abs (k - (double) std::llround (k)) < 0.05)
            return juce::String ((long long) std::llround (k)) + "k";
        return juce::String (k, 1) + "k";
    }
    return juce::String ((long long) (hz + 0.5));
}

double parseFrequencyText (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    const bool kilo = lower.containsChar ('k');
    // Everything but digits and points is dropped, so "1,500 Hz" reads as 1500.
    const double value = lower.retainCharacters ("0123456789.").getDoubleValue();
    return kilo ? value * 1000.0 : value;
}

void addBulletMenuItem (juce::PopupMenu::Item& out, int id, juce::String text, bool enabled, bool ticked, bool bullet)
{
    static const juce::String bulletMark = juce::String::fromUTF8 ("\xe2\x80\xa2");
    // Assigning a fresh item resets whatever out held before.
    out = juce::PopupMenu::Item (std::move (text));
    out.itemID = id;
    out.isEnabled = enabled;
    out.isTicked = ticked;
    if (bullet)
        out.shortcutKeyDescription = bulletMark;
}
