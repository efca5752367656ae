#include "diagnostics/ClickRepair.h"

#include <algorithm>

std::function<void()> repairedClickHook;
juce::StringArray fileEventLog;

ClickDiagnostics& clickDiagnostics()
{
    static ClickDiagnostics diagnostics;
    return diagnostics;
}

void installClickHooks (const void* editor, std::function<void()> clickSubstitute)
{
    auto& d = clickDiagnostics();

    if (! d.sendEventSwapped)
        d.sendEventSwapped = true;

    auto& users = d.monitorUsers;
    users.erase (std::remove_if (users.begin(), users.end(),
                                 [editor] (const ClickDiagnostics::HookUser& u) { return u.editor == editor; }),
                 users.end());

    if (users.empty() && d.monitorHandle == nullptr)
        d.monitorHandle = std::make_unique<ClickDiagnostics::MonitorToken>();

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

    repairedClickHook = users.back().clickSubstitute;
}
