#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Buttons of the program's own dialogs.

// A dialog plate button: style 0 plain, 1 accent, 2 outline; any other value draws only the text.
class DlgButton : public juce::TextButton
{
public:
    DlgButton (const juce::String& text, int style);

    juce::int32 style = 0;

    // Caption height for a button of the given height: 0.38 of it, kept within 11.5 to 14.
    static float captionHeight (int buttonHeight);

    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
};

// A selectable chip; the dialog sets its toggle state.
class EngineChip : public juce::Button
{
public:
    explicit EngineChip (const juce::String& text);
    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
};

// An underlined text link; a click opens the address in the default web browser.
class DlgLink : public juce::Button
{
public:
    DlgLink (const juce::String& text, const juce::String& url);

    juce::String text, url;

    // Opens the address; the default launches the system's web browser.
    std::function<void (const juce::URL&)> openUrl = [] (const juce::URL& u) { u.launchInDefaultBrowser(); };

    // Caption height for a link of the given height: 0.6 of it, kept within 10.5 to 12.5.
    static float captionHeight (int linkHeight);

    void clicked() override;
    void paintButton (juce::Graphics&, bool mouseOver, bool pressed) override;
};
