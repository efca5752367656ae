// Menu, combo box, alert window and text editor drawing of the look-and-feel.
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/DisplayChoice.h"
#include "ui/foundation/TextHelpers.h"

#include <cmath>

// Draws popup menus, combo boxes, alert windows and their text editors, and decides where menu
// windows open. Menu text holding a tab is laid out as two columns plus a suffix, and
// columnMetrics supplies the widths both when such a row is measured and when it is painted, so
// the two must change together. The two pointers below are shared state read as a menu opens: one
// pulls a free-standing menu window onto the editor's display, the other hosts menus inside the
// full-screen content. They are only tested for null, so whoever sets them must reset them before
// the component goes away.
juce::Component* currentEditor = nullptr;
juce::Component* fullScreenContent = nullptr;

namespace
{
// Design colours written as literals pass through themedColour here, so the hex values in the
// drawing code are inputs to the theme rather than final screen colours.
juce::Colour T (juce::uint32 design) { return themedColour (juce::Colour (design)); }

const juce::String& bulletMark()
{
    // Built on the first call and kept for the life of the program, which is what makes returning
    // a reference valid. drawPopupMenuItem compares shortcut texts with it, using it as a flag and
    // not as text to print.
    static const juce::String mark = juce::String::fromUTF8 ("\xe2\x80\xa2");
    return mark;
}

bool insideAlertWindow (const juce::Component& c)
{
    // The search climbs through all ancestors, so an editor nested several levels deep still
    // counts. A component without a parent gives false and gets the stock drawing.
    return c.findParentComponentOfClass<juce::AlertWindow>() != nullptr;
}

// Rounds up so that an integer box is never narrower than the measured text: 20.1 becomes 21.
int textWidth (const juce::Font& f, const juce::String& s) { return (int) std::ceil (f.getStringWidthFloat (s)); }

struct ColumnMetrics
{
    int column, bar, suffix;
};

// The column width comes from three fixed words, not from the item's own text, so the separator
// bar sits at the same offset inside each row's block. The two fonts have to match the ones
// drawPopupMenuItem sets, or the text stops fitting its boxes.
ColumnMetrics columnMetrics (const juce::String& suffix)
{
    const auto f1 = uiFont (true, 12.0f), f2 = uiFont (false, 9.0f);
    const int column = std::max ({ textWidth (f1, "NORM"), textWidth (f1, "HQ"), textWidth (f1, "MAX") });
    return { column, textWidth (f1, "|"), textWidth (f2, suffix) };
}
} // namespace

void MasteringLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& window, const juce::Rectangle<int>& textArea,
                                         juce::TextLayout& layout)
{
    // One pixel is left free on each side: a window 400 wide is filled from 1 to 399. The clamp
    // stops a tiny window from giving a negative size.
    const float sw = (float) std::max (window.getWidth() - 2, 0), sh = (float) std::max (window.getHeight() - 2, 0);
    g.setColour (T (0xFF1A1D24));
    g.fillRoundedRectangle (1.0f, 1.0f, sw, sh, 9.0f);
    g.setColour (T (0xFFF3F3F2).withAlpha ((juce::uint8) 0x38));
    // The outline's centre line runs half a pixel inside the edge of the fill, hence the further
    // 1.0 taken off both sizes.
    g.drawRoundedRectangle (1.5f, 1.5f, std::max (sw - 1.0f, 0.0f), std::max (sh - 1.0f, 0.0f), 9.0f, 1.2f);
    g.setColour (T (0xFFF3F3F2));
    layout.draw (g, textArea.toFloat());
}

void MasteringLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Only editors within an alert window get the custom look; the outline method below makes the
    // same test, so fill and border stay a matching pair.
    if (! insideAlertWindow (editor))
    {
        juce::LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
        return;
    }
    g.setColour (T (0xFF0B0D11));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 3.0f);
}

void MasteringLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! insideAlertWindow (editor))
    {
        juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
        return;
    }
    // Passing true counts focus held by a child component as well, so the brighter border stays on
    // while focus is inside the editor.
    g.setColour (T (0xFFF3F3F2).withAlpha ((juce::uint8) (editor.hasKeyboardFocus (true) ? 0x8C : 0x4C)));
    // Inset by 0.6 with a stroke 1.0 wide, the line covers 0.1 to 1.1 pixels from the edge and is
    // not clipped by the component bounds.
    g.drawRoundedRectangle (0.6f, 0.6f, std::max ((float) width - 1.2f, 0.0f), std::max ((float) height - 1.2f, 0.0f),
                            3.0f, 1.0f);
}

void MasteringLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                              bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                              const juce::String& text, const juce::String& shortcutKeyText,
                                              const juce::Drawable* icon, const juce::Colour* textColour)
{
    // A shortcut text equal to the mark asks for a dot. It is blanked before the stock drawing
    // sees it, otherwise the mark would also be printed in the shortcut column.
    const bool bulleted = shortcutKeyText == bulletMark();
    const juce::String shortcut = bulleted ? juce::String() : shortcutKeyText;

    if (! text.containsChar ('\t'))
    {
        juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                                 text, shortcut, icon, textColour);
    }
    else
    {
        // The stock method is not called for column rows, so the background, tick, text and arrow
        // all have to be painted in this branch.
        g.setColour (findColour (isHighlighted ? juce::PopupMenu::highlightedBackgroundColourId
                                               : juce::PopupMenu::backgroundColourId));
        g.fillRect (area);
        // Leaves the whole method, so a separator in this branch never reaches the dot drawing at
        // the end.
        if (isSeparator)
            return;
        if (isTicked)
        {
            g.setColour (findColour (juce::PopupMenu::highlightedTextColourId).withAlpha ((juce::uint8) 0xD9));
            g.fillRect (area.getX() + 4, area.getY() + 4, 3, area.getHeight() - 8);
        }

        // "NORM|HQ\t2x" splits into left "NORM", right "HQ" and suffix "2x". Without a bar the
        // whole column text goes to the left and the right stays empty.
        const auto columns = text.upToFirstOccurrenceOf ("\t", false, false);
        const auto suffix = text.fromFirstOccurrenceOf ("\t", false, false);
        const auto left = columns.upToFirstOccurrenceOf ("|", false, false);
        const auto right = columns.fromFirstOccurrenceOf ("|", false, false);
        const auto m = columnMetrics (suffix);
        const int block = m.bar + 2 * m.column;
        const int available = std::max (area.getWidth() - (hasSubMenu ? 38 : 28), 0);
        // Centres block, 18 pixel gap and suffix in the free width. With columns of 34, a bar of 4
        // and a suffix of 20, a row 152 wide has 124 available, so lead is (124 - 20 - 72 - 18) /
        // 2 = 7 and the text starts 23 pixels in. A row that is too narrow gets a lead of 0.
        const int lead = std::max (0, (available - m.suffix - block - 18) / 2);
        const int x0 = area.getX() + lead + 16;
        const int y = area.getY(), h = area.getHeight();

        auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
        // withAlpha replaces the alpha instead of scaling it, so an inactive row ends at this
        // opacity even when the caller's colour was fainter.
        if (! isActive)
            colour = colour.withAlpha ((juce::uint8) 0xD9);
        g.setColour (colour);
        g.setFont (uiFont (true, 12.0f));
        g.drawText (left, x0, y, m.column, h, juce::Justification::centredRight, false);
        g.drawText ("|", x0 + m.column, y, m.bar, h, juce::Justification::centred, false);
        g.drawText (right, x0 + m.column + m.bar, y, m.column, h, juce::Justification::centredLeft, false);
        if (suffix.isNotEmpty())
        {
            g.setFont (uiFont (false, 9.0f));
            g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0xC2));
            g.drawText (suffix, x0 + block + 18, y, m.suffix + 4, h, juce::Justification::centredLeft, false);
        }
        if (hasSubMenu)
        {
            // The arrow's tip lies 10 pixels from the right edge; the extra 10 pixels reserved in
            // available for submenu rows keep the centred text away from it.
            const float X = (float) (area.getRight() - 10), M = (float) (area.getY() + area.getHeight() / 2);
            g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x8C));
            g.drawLine (X - 3.0f, M - 3.0f, X, M, 1.0f);
            g.drawLine (X - 3.0f, M + 3.0f, X, M, 1.0f);
        }
    }

    // Runs after either branch so that the dot lands on top of the finished row.
    if (bulleted)
    {
        // Caps the font by row height: a row 28 high gives 26 / 1.3 = 20. The same figure serves
        // below as the width of the column in front of the text.
        const float usable = (float) std::max (area.getHeight() - 2, 0) / 1.3f;
        auto font = getPopupMenuFont();
        if (font.getHeight() > usable)
            font = font.withHeight (usable);
        const auto measured = text.upToFirstOccurrenceOf ("\t", false, false);
        // Estimates where the text ends. In a row 200 wide and 28 high starting at 0, a text 60
        // wide gives 5 + 1 + 20 + 60 + 8 = 94 for the dot's centre.
        const float afterText = (float) area.getX() + (float) std::min (area.getWidth() / 20, 5) + 1.0f
                              + (float) juce::roundToInt (usable) + std::ceil (font.getStringWidthFloat (measured)) + 8.0f;
        // Keeps the dot inside the row when the text is long; 2.6 is its radius, and submenu rows
        // keep more room for the arrow.
        const float limit = (float) area.getRight() - (hasSubMenu ? 22.0f : 8.0f) - 2.6f;
        const float cx = std::min (afterText, limit);
        const float cy = (float) (area.getY() + area.getHeight() / 2);
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) (isActive ? 0x9E : 0x4C)));
        g.fillEllipse (cx - 2.6f, cy - 2.6f, 5.2f, 5.2f);
    }
}

void MasteringLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                       const juce::String& name)
{
    auto font = getPopupMenuFont();
    // Headers are 82% of the item height but not below 7.5: 15 becomes 12.3, while 8 would give
    // 6.56 and is raised to 7.5.
    font = font.withHeight (std::max (0.82f * font.getHeight(), 7.5f));
    font.setBold (true);
    g.setFont (font);
    g.setColour (findColour (juce::PopupMenu::headerTextColourId)
                     .interpolatedWith (findColour (juce::PopupMenu::backgroundColourId), 0.42f));
    // A minimum scale of 1.0 on a single line means a long name is shortened rather than squeezed.
    g.drawFittedText (name, area.getX() + 12, area.getY(), area.getWidth() - 16, area.getHeight() - 2,
                      juce::Justification::bottomLeft, 1, 1.0f);
}

void MasteringLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardHeight,
                                                      int& idealWidth, int& idealHeight)
{
    // A height of -1 on a normal item asks for a fixed 10 pixel row; only the width is taken from
    // the stock calculation. Separators pass on to the tests below, which MenuDoubleRule relies
    // on.
    if (standardHeight == -1 && ! isSeparator)
    {
        juce::LookAndFeel_V4::getIdealPopupMenuItemSize (text, false, 0, idealWidth, idealHeight);
        idealHeight = 10;
        return;
    }
    if (! text.containsChar ('\t'))
    {
        juce::LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardHeight, idealWidth, idealHeight);
        return;
    }
    const auto m = columnMetrics (text.fromFirstOccurrenceOf ("\t", false, false));
    // The 64 has to cover the bar, the gap before the suffix and the side margins that
    // drawPopupMenuItem uses. Columns of 34 and a suffix of 20 give 152.
    idealWidth = 2 * m.column + m.suffix + 64;
    idealHeight = standardHeight + 6;
}

juce::Rectangle<int> MasteringLookAndFeel::placeMenuWindow (juce::Rectangle<int> window, juce::Rectangle<int> editor,
                                                            const juce::Array<juce::Displays::Display>& displays)
{
    const auto* best = displayHoldingMost (displays, editor);
    if (best == nullptr)
        return window;
    const auto user = best->userArea;
    const juce::Point<int> centre (window.getX() + window.getWidth() / 2, window.getY() + window.getHeight() / 2);
    // Only the centre is tested, so a menu that merely overhangs an edge stays where it is.
    if (user.contains (centre))
        return window;
    // Shrinking to the display first keeps the limits below in order. On a user area 1920 wide
    // starting at 0, a menu 200 wide at x 2000 moves to 1720.
    const int w = std::min (window.getWidth(), user.getWidth()), h = std::min (window.getHeight(), user.getHeight());
    const int x = juce::jlimit (user.getX(), user.getX() + std::max (user.getWidth() - w, 0), window.getX());
    const int y = juce::jlimit (user.getY(), user.getY() + std::max (user.getHeight() - h, 0), window.getY());
    return { x, y, w, h };
}

void MasteringLookAndFeel::preparePopupMenuWindow (juce::Component& menuWindow)
{
    // A menu with a parent has bounds relative to that parent, so comparing them with screen
    // coordinates would be meaningless.
    if (currentEditor == nullptr || menuWindow.getParentComponent() != nullptr)
        return;
    const auto placed = placeMenuWindow (menuWindow.getBounds(), currentEditor->getScreenBounds(),
                                         juce::Desktop::getInstance().getDisplays().displays);
    if (placed != menuWindow.getBounds())
        menuWindow.setBounds (placed);
}

juce::Component* MasteringLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    if (auto* content = fullScreenContent)
    {
        auto* target = options.getTargetComponent();
        // Menus opened from a component outside the full-screen content keep the parent named in
        // their options.
        if (target == nullptr || target == content || content->isParentOf (target))
        {
            // Climbs to the ancestor that owns the native window and gives that window focus if it
            // lacks it, since a menu hosted inside it gets its key presses through it. This getter
            // therefore has a side effect.
            for (auto* c = content; c != nullptr; c = c->getParentComponent())
            {
                if (c->isOnDesktop())
                {
                    if (auto* peer = c->getPeer(); peer != nullptr && ! peer->isFocused())
                        peer->grabFocus();
                    break;
                }
            }
            return content;
        }
    }
    return options.getParentComponent();
}

void MasteringLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                         juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    juce::Colour c;
    if (enabled)
    {
        c = T (0xFF24272D);
        if (isButtonDown)
            c = c.brighter (0.18f);
        // Alpha is set after brightening, so a pressed box is both lighter and more opaque than an
        // idle one.
        c = c.withAlpha ((juce::uint8) (isButtonDown ? 0xEB : 0xD9));
    }
    else
    {
        c = currentPalette().slot (1).withAlpha ((juce::uint8) 0x73);
    }
    g.setColour (c);
    g.fillRect (0, 0, width, height);
    if (enabled)
        dogEarFold (g, width, height);
}

void MasteringLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Starts 6 pixels in and leaves 11 free on the right: in a box 80 wide the label spans 6 to
    // 69.
    label.setBounds (6, 2, box.getWidth() - 17, box.getHeight() - 2);
    label.setMinimumHorizontalScale (1.0f);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centred);
}

juce::PopupMenu::Options MasteringLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    return juce::PopupMenu::Options().withTargetComponent (&box).withMinimumWidth (box.getWidth());
}

//==============================================================================
void MasteringLookAndFeel::PaddedComboBox::showPopup()
{
    // Works on a copy; padding the root menu itself would add one more pad each time the popup
    // opens.
    auto menu = *getRootMenu();
    addBottomPad (menu);
    const int selected = getSelectedId();
    auto options = juce::PopupMenu::Options()
                       .withTargetComponent (this)
                       .withItemThatMustBeVisible (selected)
                       .withInitiallySelectedItem (selected)
                       .withMinimumWidth (getWidth());
    // The menu returns at once and answers later, by which time the box may have been deleted; the
    // safe pointer then yields null and the result is dropped.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<PaddedComboBox> (this)] (int result) {
        if (auto* box = safe.getComponent())
            box->handleMenuResult (result);
    });
}

void MasteringLookAndFeel::PaddedComboBox::handleMenuResult (int result)
{
    if (isPopupActive())
    {
        hidePopup();
        repaint();
    }
    // Zero means the menu was dismissed. Passing it on would clear the current selection.
    if (result != 0)
        setSelectedId (result, juce::sendNotificationAsync);
}

void MasteringLookAndFeel::MenuDoubleRule::getIdealSize (int& idealWidth, int& idealHeight)
{
    int separatorWidth = 0, separatorHeight = 0;
    getLookAndFeel().getIdealPopupMenuItemSize ({}, true, -1, separatorWidth, separatorHeight);
    idealWidth = 10;
    // The extra 3 matches the offset between the two lines in paint, so the second one fits. A
    // separator height of 10 gives 13.
    idealHeight = std::max (6, separatorHeight) + 3;
}

void MasteringLookAndFeel::MenuDoubleRule::paint (juce::Graphics& g)
{
    int separatorWidth = 0, separatorHeight = 0;
    getLookAndFeel().getIdealPopupMenuItemSize ({}, true, -1, separatorWidth, separatorHeight);
    // Must use the same height as getIdealSize. For 10 the sum is 4.5, which rounds to 4, placing
    // the lines at 4 and 7; rounding halves up would give 5.
    const float y0 = (float) std::nearbyint ((float) std::max (6, separatorHeight) * 0.5f - 0.5f); // half to even
    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4C));
    g.fillRect (5.0f, y0, (float) std::max (0, getWidth() - 10), 1.0f);
    g.fillRect (5.0f, y0 + 3.0f, (float) std::max (0, getWidth() - 10), 1.0f);
}

void addDoubleRule (juce::PopupMenu& menu, int id)
{
    juce::PopupMenu::Item item;
    item.itemID = id;
    // The item holds the component through a reference-counted pointer, which frees it along with
    // the last copy of the menu.
    item.customComponent = new MasteringLookAndFeel::MenuDoubleRule();
    menu.addItem (std::move (item));
}

void addBottomPad (juce::PopupMenu& menu)
{
    juce::PopupMenu::Item item;
    // The id must not be 0, which a popup menu reserves for "nothing chosen", and should not be
    // reused by a real entry of a menu that gets this pad.
    item.itemID = 9002;
    item.customComponent = new MasteringLookAndFeel::MenuBottomPad();
    menu.addItem (std::move (item));
}
