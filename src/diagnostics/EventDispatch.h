#pragma once

#include <atomic>
#include <cstdint>

// Event dispatches in progress on the message thread and the type of the last one dispatched.
// This platform offers no hook into the application's event dispatch, so they keep their idle
// values: depth 0 and type -1.
extern std::atomic<int> eventDispatchDepth;
extern std::atomic<int64_t> lastDispatchedEventType;
