// The chain strip (four reorderable unit tabs), the tab units' bypass and power toggles, bypass solo
// over the six units and the click substitute.

#include "ui/editor/MasteringChainEditor.h"

#include "processor/DebugLog.h"
#include "processor/MasteringChainProcessor.h"

#include <typeinfo>

namespace
{
// Solo units 0-5: the four tab units (index = ChainUnit), WIDE and LIMITER.
constexpr int numSoloUnits = 6;
constexpr const char* bypassIds[numSoloUnits] = { "eq_bypass", "comp_bypass", "sat_bypass", "de_bypass", "wide_bypass", "lim_bypass" };
constexpr const char* powerIds[4] = { "eq_power", "comp_power", "sat_power", "de_power" };
constexpr const char* unitNames[numSoloUnits] = { "EQ", "COMP", "SAT", "DE-DYN", "WIDE", "LIMITER" };

bool parameterOn (juce::AudioProcessorValueTreeState& state, const char* id)
{
    const auto* value = state.getRawParameterValue (id);
    return value != nullptr && value->load() > 0.5f;
}

// A bool parameter set without a change gesture: the value, then its listeners and the host.
void setBoolParameter (juce::AudioProcessorValueTreeState& state, const char* id, bool on)
{
    if (auto* param = state.getParameter (id))
        param->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void toggleBoolParameter (juce::AudioProcessorValueTreeState& state, const char* id)
{
    setBoolParameter (state, id, ! parameterOn (state, id));
}

std::array<bool, numSoloUnits> readBypasses (juce::AudioProcessorValueTreeState& state)
{
    std::array<bool, numSoloUnits> bypassed {};
    for (int k = 0; k < numSoloUnits; ++k)
        bypassed[(size_t) k] = parameterOn (state, bypassIds[k]);
    return bypassed;
}

// Unit u is soloed when exactly its bypass is off.
bool formsSoloPattern (const std::array<bool, numSoloUnits>& bypassed, int unit)
{
    for (int k = 0; k < numSoloUnits; ++k)
        if (bypassed[(size_t) k] != (k != unit))
            return false;
    return true;
}

void setSoloHighlight (BypassButton& button, bool on)
{
    if (button.soloHighlight != on)
    {
        button.soloHighlight = on;
        button.repaint();
    }
}
} // namespace

//==================================================================================================
// Strip.

void MasteringChainEditor::buildChainSections()
{
    const auto order = processor.effectiveChainOrder();
    for (int p = 0; p < 4; ++p)
    {
        const int u = order[(size_t) p];
        auto* panel = u >= 0 && u < 4 ? unitPanels[(size_t) u] : nullptr;
        chainSections[(size_t) p] = std::make_unique<ChainSection> (p, u, panel);
        auto& tab = *chainSections[(size_t) p];

        // The drop handler that calls onReorder belongs to a tab the reorder deletes: the reorder runs
        // later, from the message queue, once the drop has been handled.
        tab.onReorder = [safe = juce::Component::SafePointer<MasteringChainEditor> (this)] (int from, int to) {
            juce::MessageManager::callAsync ([safe, from, to] {
                if (auto* editor = safe.getComponent())
                    editor->reorderChain (from, to);
            });
        };
        tab.onBypassClick = [this] (int unit) {
            if (unit >= 0 && unit < 4)
                toggleBoolParameter (processor.apvts, bypassIds[unit]);
        };
        tab.onBypassShiftClick = [this] (int unit) { toggleBypassSolo (unit); };
        tab.onPowerClick = [this] (int unit) {
            if (unit >= 0 && unit < 4)
                toggleBoolParameter (processor.apvts, powerIds[unit]);
        };

        tab.setVisible (true);
        content.addAndMakeVisible (tab);
    }
}

void MasteringChainEditor::rebuildChainStrip()
{
    for (auto& tab : chainSections)
    {
        if (tab != nullptr)
            content.removeChildComponent (tab.get());
        tab.reset();
    }

    buildChainSections();

    if (chainArea.getWidth() > 0)
    {
        const int q = chainArea.getWidth() / 4;
        for (int p = 0; p < 4; ++p)
            if (chainSections[(size_t) p] != nullptr)
                chainSections[(size_t) p]->setBounds (chainArea.getX() + p * q, chainArea.getY(), q, chainArea.getHeight());
    }
    repaint();
}

void MasteringChainEditor::reorderChain (int from, int to)
{
    if (from < 0 || from > 3 || to < 0 || to > 3 || from == to)
        return;

    auto order = processor.effectiveChainOrder();
    std::swap (order[(size_t) from], order[(size_t) to]);

    processor.historyDirty.store (true);

    // While another order is still pending the new one is written even when it equals the order in
    // force: keeping the pending one would undo this drop at the next refresh.
    auto& handoff = processor.chainOrderHandoff;
    bool written = false;
    {
        const juce::ScopedLock sl (processor.chainOrderLock);
        if (order != processor.chainOrder || handoff.orderChanged.load())
        {
            handoff.pendingOrder = order;
            written = true;
        }
    }
    if (written)
        handoff.orderChanged.store (true);

    for (size_t i = 0; i < 4; ++i)
        shownChainOrder[i] = order[i];
    rebuildChainStrip();
}

//==================================================================================================
// Bypass solo.

void MasteringChainEditor::toggleBypassSolo (int unit)
{
    if (unit > 5 || unit < 0)
        return;

    auto& state = processor.apvts;
    bool startNew = true;

    if (bypassSoloActive)
    {
        const auto bypassed = readBypasses (state);
        if (processor.stateGeneration.load() != soloStateGeneration || ! formsSoloPattern (bypassed, soloUnit))
        {
            // Changed meanwhile: the saved values no longer apply.
            bypassSoloActive = false;
            soloUnit = -1;
        }
        else if (unit != soloUnit)
        {
            startNew = false; // the solo moves; the values saved at its start stay in force
        }
        else
        {
            for (int k = 0; k < numSoloUnits; ++k)
                if (bypassed[(size_t) k] != soloSavedBypass[k])
                    setBoolParameter (state, bypassIds[k], soloSavedBypass[k]);
            bypassSoloActive = false;
            soloUnit = -1;
            checkBypassSolo();
            appendDebugLog ("Bypass solo off (" + juce::String (unitNames[unit]) + ", restored)");
            return;
        }
    }

    if (startNew)
    {
        const auto bypassed = readBypasses (state);
        for (int k = 0; k < numSoloUnits; ++k)
            soloSavedBypass[k] = bypassed[(size_t) k];
        soloStateGeneration = processor.stateGeneration.load();
    }

    const auto bypassed = readBypasses (state);
    for (int k = 0; k < numSoloUnits; ++k)
        if (bypassed[(size_t) k] != (k != unit))
            setBoolParameter (state, bypassIds[k], k != unit);

    bypassSoloActive = true;
    soloUnit = unit;
    checkBypassSolo();
    appendDebugLog ("Bypass solo on: " + juce::String (unitNames[unit]));
}

void MasteringChainEditor::checkBypassSolo()
{
    if (bypassSoloActive
        && (processor.stateGeneration.load() != soloStateGeneration || ! formsSoloPattern (readBypasses (processor.apvts), soloUnit)))
    {
        bypassSoloActive = false;
        soloUnit = -1;
        appendDebugLog ("Bypass solo ended (changed by hand or state loaded)");
    }

    const int s = bypassSoloActive ? soloUnit : -1;
    for (auto& tab : chainSections)
        if (tab != nullptr)
            setSoloHighlight (tab->bypassButton, tab->unit == s);
    setSoloHighlight (widePanel.bypassButton, s == 4);
    setSoloHighlight (limiterPanel.bypassButton, s == 5);
}

void MasteringChainEditor::endBypassSolo (const juce::String& reason)
{
    if (! bypassSoloActive)
        return;

    auto& state = processor.apvts;
    for (int k = 0; k < numSoloUnits; ++k)
    {
        auto* param = state.getParameter (bypassIds[k]);
        if (param != nullptr && (param->getValue() > 0.5f) != soloSavedBypass[k])
            setBoolParameter (state, bypassIds[k], soloSavedBypass[k]);
    }

    bypassSoloActive = false;
    soloUnit = -1;
    checkBypassSolo();
    appendDebugLog ("Bypass solo ended: " + reason + " (restored)");
}

//==================================================================================================
// Click substitute: a left mouse-down rebuilt by the click repair reaches the button under the mouse
// once, unless the button saw the real one.

void MasteringChainEditor::clickSubstitute()
{
    const auto screen = mouseScreenPosition().roundToInt();
    const auto local = getLocalPoint (nullptr, screen);
    if (local.x < 0 || local.y < 0 || local.x >= getWidth() || local.y >= getHeight())
        return;

    auto* found = getComponentAt (local);
    juce::Button* button = nullptr;
    for (auto* c = found; c != nullptr && button == nullptr; c = c->getParentComponent())
        button = dynamic_cast<juce::Button*> (c);

    if (button != nullptr && button->isEnabled() && button->isShowing())
    {
        const double clickMs = clock();
        juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<MasteringChainEditor> (this),
                                          target = juce::Component::SafePointer<juce::Button> (button), clickMs] {
            if (editor != nullptr && target != nullptr)
                editor->checkSubstituteClick (*target, clickMs);
        });
        return;
    }

    ++unmatchedClickCount;
    if (unmatchedClickLog.size() < 12)
        unmatchedClickLog.add ("(" + juce::String (local.x) + "," + juce::String (local.y) + ") "
                               + (found != nullptr ? juce::String (typeid (*found).name()) : juce::String ("(none)")));
}

void MasteringChainEditor::checkSubstituteClick (juce::Button& button, double clickMs)
{
    // The click spy saw a real press on this button: the click went through.
    if (lastClickTarget == &button && lastClickMs > clickMs - 250.0)
        return;

    ++substituteClickCount;

    if (bypassSoloActive && dynamic_cast<BypassButton*> (&button) != nullptr)
    {
        endBypassSolo ("BYPASS clicked (substitute)");
        return;
    }

    button.triggerClick();
}
