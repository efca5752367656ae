#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

// Process-wide click hooks of the editors. This platform offers no application event dispatch to
// replace and no local event monitor, so nothing is hooked: the dispatch flag only records that the
// replacement was attempted, and the monitor is a token that exists while an editor uses it.
// Message thread only.

// The handler the click repair calls after a left mouse-down it rebuilt; empty while no editor that
// installed the hooks exists.
extern std::function<void()> repairedClickHook;

// Failed user-preset and snap-group loads, oldest first.
extern juce::StringArray fileEventLog;

struct ClickDiagnostics
{
    // Stands in for the local event monitor.
    struct MonitorToken
    {
    };

    struct HookUser
    {
        const void* editor = nullptr;
        std::function<void()> clickSubstitute;
    };

    // The event-dispatch replacement was attempted in this process (never cleared).
    bool sendEventSwapped = false;
    // The editors that installed the hooks and still exist, oldest first; the size is the user count.
    std::vector<HookUser> monitorUsers;
    std::unique_ptr<MonitorToken> monitorHandle;

    int userCount() const { return (int) monitorUsers.size(); }
};

ClickDiagnostics& clickDiagnostics();

// An editor's first layout: the dispatch flag once per process, the monitor when there is none, and
// the hook becomes this editor's click substitute. A second call for a listed editor only moves it to
// the newest place.
void installClickHooks (const void* editor, std::function<void()> clickSubstitute);

// An editor that installed the hooks goes: it leaves the list; when it held the hook, the hook passes
// to the newest editor left. The last one's removal drops the monitor and empties the hook. An editor
// that is not listed changes nothing.
void removeClickHooks (const void* editor);
