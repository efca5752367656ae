#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "ui/foundation/Fonts.h"
#include "ui/foundation/StyleProperties.h"
#include "ui/foundation/ThemePalette.h"

// The editor's look-and-feel: theme palettes written into the colour table, embedded fonts for
// every default font, and the control variants selected by the components' style properties.
class MasteringLookAndFeel : public juce::LookAndFeel_V4
{
public:
    MasteringLookAndFeel();
    ~MasteringLookAndFeel() override = default;

    // Writes the palette selected by themeIndex into the colour table.
    void applyThemePalette();

    // The theme whose palette applyThemePalette writes.
    ThemeIndex themeIndex = 0;

    // Palette slot n of this instance's own theme.
    juce::Colour ownSlot (int n) const;

    // Fonts
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;

    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    // The folded bottom-right corner of a dog-eared plate of the given size.
    static void dogEarFold (juce::Graphics&, int width, int height);
    // The two short tick marks of a cycle button.
    static void drawCycleTicks (juce::Button&, juce::Graphics&, MasteringLookAndFeel&);

    // Menus, combo boxes, alert windows and their text editors
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override { return 32; }
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& name) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void preparePopupMenuWindow (juce::Component& menuWindow) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    // Where a top-level menu window goes: left alone when its centre lies in the user area of the
    // display that holds most of the editor, else shrunk and moved into that area.
    static juce::Rectangle<int> placeMenuWindow (juce::Rectangle<int> window, juce::Rectangle<int> editorScreenBounds,
                                                 const juce::Array<juce::Displays::Display>& displays);

    // A combo box whose menu ends with the bottom pad.
    class PaddedComboBox : public juce::ComboBox
    {
    public:
        using juce::ComboBox::ComboBox;
        void showPopup() override;
        // The menu's result: 0 keeps the selection.
        void handleMenuResult (int result);
    };

    // Two thin rules across a menu (not triggered by clicks).
    class MenuDoubleRule : public juce::PopupMenu::CustomComponent
    {
    public:
        MenuDoubleRule() : juce::PopupMenu::CustomComponent (false) {}
        void getIdealSize (int& idealWidth, int& idealHeight) override;
        void paint (juce::Graphics&) override;
    };

    // Space at the bottom of every menu.
    class MenuBottomPad : public juce::PopupMenu::CustomComponent
    {
    public:
        MenuBottomPad() : juce::PopupMenu::CustomComponent (false) {}
        void getIdealSize (int& idealWidth, int& idealHeight) override
        {
            idealWidth = 10;
            idealHeight = 5;
        }
        void paint (juce::Graphics&) override {}
    };

    // Sliders, knobs, labels and the corner resizer
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float proportion, float startAngle,
                           float endAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    // Logarithmic range: value = start * (end / start)^p.
    static juce::NormalisableRange<double> logFreqRange (double start, double end);

    // The slider text box: edits frequency sliders ("hzEdit") as whole hertz.
    class HzEditLabel : public juce::Label
    {
    public:
        HzEditLabel() : juce::Label ({}, {}) {}
        void editorShown (juce::TextEditor*) override;
    };

    // "12,000Hz" for 12000.
    static juce::String hzEditText (double value);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasteringLookAndFeel)
};

// Lets a lit button paint its halo outside its bounds: the first call unclips the button; a change
// of the halo state is queued in pendingHaloBuffering and the area around the button repainted.
void unclipForHalo (juce::Button&, bool on);

struct HaloBufferingEntry
{
    juce::Component::SafePointer<juce::Button> button;
    bool buffered = false;
};

// Halo changes waiting for the editor timer. Message thread only.
extern std::vector<HaloBufferingEntry> pendingHaloBuffering;

// Applies the queued halo changes in order (buffering to an image while the halo is off) and
// empties the list; called by the editor timer.
void drainPendingHaloBuffering();

// The live editor (null when none) and the content shown in the full-screen window (null when none);
// set by the editor, read by the menu placement.
extern juce::Component* currentEditor;
extern juce::Component* fullScreenContent;

// Menu items every menu uses: the double rule (ids 9001, 9101) and the bottom pad (id 9002).
void addDoubleRule (juce::PopupMenu&, int id);
void addBottomPad (juce::PopupMenu&);
