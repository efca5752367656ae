/*
 * Rebuilds left-mouse events that arrive at (-1, -1) and keeps track of which editors want to hear
 * about them. Editors register through installClickHooks, which fills a list and points
 * repairedClickHook at the newest entry; repairClickEvent calls that hook, and removeClickHooks
 * hands it back. Counters, receiver log and editor list share one object, reached through
 * clickDiagnostics(). Only the counters are atomic, so the rest belongs to the message thread.
 */
#include "diagnostics/ClickRepair.h"

#include "diagnostics/EventDispatch.h"

#include <algorithm>
#include <cstdio>

std::function<void()> repairedClickHook;
juce::StringArray fileEventLog;

ClickDiagnostics& clickDiagnostics()
{
    static ClickDiagnostics diagnostics;
    return diagnostics;
}

//==================================================================================================
void trackedSendEvent (void* receiver, const void* selector, const ClickEvent& event)
{
    lastDispatchedEventType.store (event.type, std::memory_order_relaxed);
    eventDispatchDepth.fetch_add (1);
    // The depth is raised before forwarding and lowered after it, so dispatches nested inside the
    // previous implementation add up instead of overwriting each other.
    if (const auto previous = clickDiagnostics().previousSendEvent)
        previous (receiver, selector, event);
    eventDispatchDepth.fetch_sub (1);
}

std::string formatReceiverLine (bool repaired, ClickPoint point, const std::optional<ClickViewHit>& hit)
{
    const ClickRect frame = hit ? hit->frame : ClickRect {};
    const char* superview = (hit && ! hit->superviewClassName.empty()) ? hit->superviewClassName.c_str() : "-";

    char line[512];
    // Coordinates lose their fraction toward zero, so 12.7 prints as 12. Text beyond 511
    // characters is cut off.
    std::snprintf (line, sizeof (line), "%s(%d,%d)win -> %s [%d,%d %dx%d] < %s", repaired ? "repaired " : "",
                   (int) point.x, (int) point.y, hit ? hit->className.c_str() : "(nil)", (int) frame.x, (int) frame.y,
                   (int) frame.width, (int) frame.height, superview);
    return line;
}

namespace
{
bool isPluginViewClass (const std::string& className)
{
    return className.find ("JUCE") != std::string::npos;
}

std::optional<ClickViewHit> hitAt (const ClickWindow& window, ClickPoint inWindow)
{
    return window.hitTest (window.windowToHitTestSpace (inWindow));
}
} // namespace

ClickEvent repairClickEvent (const ClickEvent& event, ClickEventSource& source)
{
    auto& d = clickDiagnostics();
    ClickWindow* const window = event.window;
    const bool down = event.type == ClickEventType::leftMouseDown;

    ClickEvent result = event;
    ClickPoint logged = event.location;
    bool rebuilt = false;

    if (window != nullptr && event.location.x == -1.0 && event.location.y == -1.0)
    {
        const ClickPoint pointer = window->screenToWindow (source.mouseLocation());
        if (window->hasContentView() && window->contentBoundsInWindow().contains (pointer))
        {
            // The hit test takes the converted point, while the rebuilt event and the log keep
            // window coordinates.
            const auto hit = hitAt (*window, pointer);
            if (hit && isPluginViewClass (hit->className))
            {
                if (auto made = source.makeMouseEvent (event, pointer))
                {
                    d.repaired.fetch_add (1);
                    result = *made;
                    logged = pointer;
                    rebuilt = true;
                }

                // Runs even when makeMouseEvent failed: the press still counts as a ghost and the
                // hook still fires, although the original event is returned.
                if (down)
                {
                    d.ghosts.fetch_add (1);
                    // A copy: the handler may install or remove hooks itself.
                    if (const auto hook = repairedClickHook)
                        hook();
                }
            }
        }
    }

    if (down)
    {
        d.processDown.fetch_add (1);
        if (window != nullptr && window->hasContentView())
        {
            // This second hit test runs after the hook, so the line names the view found once the
            // handler has finished.
            d.windowReceiverLog.push_back (formatReceiverLine (rebuilt, logged, hitAt (*window, logged)));
            while (d.windowReceiverLog.size() > ClickDiagnostics::receiverLogLines)
                d.windowReceiverLog.pop_front();
        }
    }
    else if (event.type == ClickEventType::leftMouseUp)
    {
        d.processUp.fetch_add (1);
    }

    return result;
}

//==================================================================================================
void installClickHooks (const void* editor, std::function<void()> clickSubstitute)
{
    auto& d = clickDiagnostics();

    // The dispatch replacement, once per process. There is no application event dispatch to replace
    // here: previousSendEvent stays empty and trackedSendEvent is never called by the window system.
    if (! d.sendEventSwapped)
    {
        d.sendEventSwapped = true;
        ++d.sendEventSwapAttempts;
    }

    auto& users = d.monitorUsers;
    // Dropping an earlier entry first keeps one entry per editor. removeClickHooks erases a single
    // match, so a duplicate would outlive its editor.
    users.erase (std::remove_if (users.begin(), users.end(),
                                 [editor] (const ClickDiagnostics::HookUser& u) { return u.editor == editor; }),
                 users.end());

    // The list is also empty here when the sole editor installs again; the handle test then keeps
    // the existing token.
    if (users.empty() && d.monitorHandle == nullptr)
        d.monitorHandle = std::make_unique<ClickDiagnostics::MonitorToken>();

    // The list takes a copy before the next line moves the function away; swapped, the entry would
    // hold a moved-from function.
    users.push_back ({ editor, clickSubstitute });
    repairedClickHook = std::move (clickSubstitute);
}

void removeClickHooks (const void* editor)
{
    auto& d = clickDiagnostics();
    auto& users = d.monitorUsers;

    const auto it = std::find_if (users.begin(), users.end(),
                                  [editor] (const ClickDiagnostics::HookUser& u) { return u.editor == editor; });
    if (it == users.end())
        return;

    users.erase (it);

    if (users.empty())
    {
        d.monitorHandle.reset();
        repairedClickHook = nullptr;
        return;
    }

    // With A and B installed in that order, removing B brings A's substitute back, while removing
    // A assigns B's again.
    repairedClickHook = users.back().clickSubstitute;
}
