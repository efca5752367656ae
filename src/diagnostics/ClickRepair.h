#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Process-wide click hooks of the editors.
//
// Left-mouse events can reach a plug-in window at (-1, -1), so that a click on the plug-in reaches the
// process but no view. Two hooks look after that: a replacement of the application's event dispatch
// (`trackedSendEvent`, which also tracks the event being dispatched for the main-queue stall probe) and
// a local event monitor (`repairClickEvent`, which rebuilds such events at the pointer and logs which
// view received each left-mouse-down). Both are written against the small model below, which a window
// system fills in; this platform offers no application event dispatch to replace and no local event
// monitor, so the editors' installation only keeps the bookkeeping and the counters stay 0.
// Message thread only, except the four counters (atomic).

//==================================================================================================
// The window-system model the hooks work on.

// Event types in the application framework's numbering.
namespace ClickEventType
{
constexpr int64_t leftMouseDown = 1;
constexpr int64_t leftMouseUp = 2;
constexpr int64_t leftMouseDragged = 6;
} // namespace ClickEventType

// The monitor's event mask: left mouse down, up and dragged.
constexpr uint64_t clickMonitorEventMask = (1u << ClickEventType::leftMouseDown) | (1u << ClickEventType::leftMouseUp)
                                         | (1u << ClickEventType::leftMouseDragged);

struct ClickPoint
{
    double x = 0.0, y = 0.0;
};

struct ClickRect
{
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;

    // Half-open on the far edges, as the framework's point-in-rectangle test.
    bool contains (ClickPoint p) const noexcept { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

// The view a hit test found.
struct ClickViewHit
{
    std::string className;
    ClickRect frame;                // in its superview's coordinates
    std::string superviewClassName; // empty without a superview
};

// A window as the hooks see it.
class ClickWindow
{
public:
    virtual ~ClickWindow() = default;

    virtual ClickPoint screenToWindow (ClickPoint screen) const = 0;
    virtual bool hasContentView() const = 0;
    // The content view's bounds in window coordinates.
    virtual ClickRect contentBoundsInWindow() const = 0;
    // A window point in the coordinates of the content view's superview (the content view's own
    // without one), where the content view's hit test takes it.
    virtual ClickPoint windowToHitTestSpace (ClickPoint window) const = 0;
    // The deepest view of the content view at that point, if any.
    virtual std::optional<ClickViewHit> hitTest (ClickPoint point) const = 0;
};

struct ClickEvent
{
    int64_t type = 0;                 // ClickEventType
    ClickWindow* window = nullptr;    // none for an event outside every window
    ClickPoint location;              // in window coordinates
    uint64_t modifierFlags = 0;
    double timestamp = 0.0;
    int64_t windowNumber = 0;
    int64_t eventNumber = 0;
    int64_t clickCount = 0;
    float pressure = 0.0f;
};

// What the monitor asks of the window system beyond the event itself.
class ClickEventSource
{
public:
    virtual ~ClickEventSource() = default;

    // The mouse position on screen now.
    virtual ClickPoint mouseLocation() const = 0;
    // A new mouse event like `like` at another location (every other field taken over); may fail.
    virtual std::optional<ClickEvent> makeMouseEvent (const ClickEvent& like, ClickPoint location) = 0;
};

// An implementation of the application's event dispatch: receiver, selector, event.
using SendEventImplementation = void (*) (void* receiver, const void* selector, const ClickEvent& event);

//==================================================================================================
// Process-wide state.

// The handler the click repair calls after a left-mouse-down at (-1, -1) over a plug-in view; empty
// while no editor that installed the hooks exists.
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

    static constexpr size_t receiverLogLines = 12;

    std::atomic<uint64_t> repaired { 0 };    // events rebuilt at the mouse position
    std::atomic<uint64_t> ghosts { 0 };      // left-mouse-downs at (-1, -1) over a plug-in view
    std::atomic<uint64_t> processDown { 0 }; // left-mouse-downs that passed the monitor
    std::atomic<uint64_t> processUp { 0 };   // left-mouse-ups that passed the monitor

    // The newest left-mouse-down receiver lines, oldest first.
    std::deque<std::string> windowReceiverLog;

    // The event-dispatch replacement was attempted in this process (never cleared), how often the
    // attempt ran (once per process), and the dispatch it forwards to (none here).
    bool sendEventSwapped = false;
    int sendEventSwapAttempts = 0;
    SendEventImplementation previousSendEvent = nullptr;

    // The editors that installed the hooks and still exist, oldest first; the size is the user count.
    std::vector<HookUser> monitorUsers;
    std::unique_ptr<MonitorToken> monitorHandle;

    int userCount() const { return (int) monitorUsers.size(); }
};

ClickDiagnostics& clickDiagnostics();

//==================================================================================================
// The hooks.

// The replacement event dispatch: records the event's type, counts the dispatch in progress and
// forwards to the previous implementation, when there is one.
void trackedSendEvent (void* receiver, const void* selector, const ClickEvent& event);

// The monitor: rebuilds a left-mouse event at (-1, -1) over a plug-in view at the pointer, counts left
// clicks, calls `repairedClickHook` for a repaired mouse-down and logs each mouse-down's receiver.
// Returns the event to dispatch.
ClickEvent repairClickEvent (const ClickEvent& event, ClickEventSource& source);

// One receiver line: "repaired " or nothing, the point, the hit view's class name (or "(nil)"), its
// frame (zero without a view) and its superview's class name (or "-").
std::string formatReceiverLine (bool repaired, ClickPoint point, const std::optional<ClickViewHit>& hit);

// An editor's first layout: the dispatch replacement once per process, the monitor when there is none,
// and the hook becomes this editor's click substitute. A second call for a listed editor only moves it
// to the newest place.
void installClickHooks (const void* editor, std::function<void()> clickSubstitute);

// An editor that installed the hooks goes: it leaves the list; when it held the hook, the hook passes
// to the newest editor left. The last one's removal drops the monitor and empties the hook. An editor
// that is not listed changes nothing.
void removeClickHooks (const void* editor);
