/*
 * Gives the two dispatch atomics their storage and starting values.
 */
#include "diagnostics/EventDispatch.h"

std::atomic<int> eventDispatchDepth { 0 };
std::atomic<int64_t> lastDispatchedEventType { -1 };
