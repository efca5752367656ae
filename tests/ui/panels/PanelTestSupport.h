#pragma once

#include "processor/MasteringChainProcessor.h"
#include "support/StubProcessor.h"
#include "ui/foundation/FoundationTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <vector>

// What the unit panels' tests share: parameter access, menu rows, mouse events, parameter logs and
// a fixture on a manual clock.
namespace kestal::test
{
// Sets a parameter from its plain value, as the host would.
inline void setParam (juce::AudioProcessorValueTreeState& s, const juce::String& id, float value)
{
    auto* param = s.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
inline void setParam (MasteringChainProcessor& p, const juce::String& id, float value) { setParam (p.apvts, id, value); }

// A parameter's plain value as the audio thread reads it.
inline float raw (juce::AudioProcessorValueTreeState& s, const juce::String& id) { return s.getRawParameterValue (id)->load(); }
inline float raw (MasteringChainProcessor& p, const juce::String& id) { return raw (p.apvts, id); }

// One item of a popup menu, as a test reads it.
struct MenuRow
{
    int id;
    juce::String text;
    bool header, separator, ticked, enabled, custom;
};

inline std::vector<MenuRow> menuRows (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.itemID, item.text, item.isSectionHeader, item.isSeparator, item.isTicked, item.isEnabled,
                         item.customComponent != nullptr });
    }
    return out;
}

// A panel child and the bounds its layout must give it (empty: hidden away).
struct ChildBounds
{
    juce::Component* c;
    juce::Rectangle<int> r;
};

inline void expectChildBounds (std::initializer_list<ChildBounds> cases)
{
    for (const auto& c : cases)
        EXPECT_EQ (c.c->getBounds(), c.r) << c.c->getName() << " " << c.c->getBounds().toString();
}

// A knob's text for a value and its value for a typed text, as its text box shows and reads them.
struct KnobText
{
    juce::Slider* knob;
    double value;
    const char* text;
};
struct KnobValue
{
    juce::Slider* knob;
    const char* text;
    double value;
};

inline void expectKnobTexts (std::initializer_list<KnobText> toText, std::initializer_list<KnobValue> toValue)
{
    for (const auto& c : toText)
        EXPECT_EQ (c.knob->getTextFromValue (c.value), juce::String (c.text)) << c.value;
    for (const auto& c : toValue)
        EXPECT_NEAR (c.knob->getValueFromText (c.text), c.value, 1.0e-9) << c.text;
}

// A mouse event on a component at a position in its own coordinates.
inline juce::MouseEvent mouseOn (juce::Component& c, juce::Point<float> pos,
                                 juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0, 0, 0, 0, &c, &c, now, pos, now, clicks,
                             false);
}

// The same with the left button held (down) or no button.
inline juce::MouseEvent mouseOn (juce::Component& c, juce::Point<float> pos, bool down)
{
    return mouseOn (c, pos, down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys());
}

// Records value changes and gestures of the parameters it listens to, by id.
struct ParamLog : juce::AudioProcessorParameter::Listener
{
    ParamLog (juce::AudioProcessorValueTreeState& s, std::initializer_list<const char*> ids)
    {
        for (auto* id : ids)
        {
            auto* param = s.getParameter (id);
            param->addListener (this);
            params.push_back (param);
        }
    }
    ~ParamLog() override
    {
        for (auto* param : params)
            param->removeListener (this);
    }
    void parameterValueChanged (int index, float) override { events.push_back ("value " + idOf (index)); }
    void parameterGestureChanged (int index, bool starting) override { events.push_back ((starting ? "begin " : "end ") + idOf (index)); }
    juce::String idOf (int index) const
    {
        for (auto* param : params)
            if (param->getParameterIndex() == index)
                return param->paramID;
        return "?";
    }
    std::vector<juce::RangedAudioParameter*> params;
    std::vector<juce::String> events;
};

// A panel at a given size with a manual clock, a mouse query the test answers, and its own timer
// stopped: ticks are run by the test.
template <typename Panel, int width, int height>
struct ClockedPanelFixture
{
    ClockedPanelFixture()
    {
        panel.stopTimer();
        panel.clock = [this] { return nowMs; };
        panel.anyMouseButtonHeld = [this] { return mouseHeld; };
        panel.setSize (width, height);
    }
    // One tick that passes the pacing (16 ms after the last).
    void tick()
    {
        nowMs += 16.0;
        panel.timerCallback();
    }
    MasteringChainProcessor processor;
    Panel panel { processor.apvts };
    double nowMs = 1000.0;
    bool mouseHeld = false;
};

} // namespace kestal::test
