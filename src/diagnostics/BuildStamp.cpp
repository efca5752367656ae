// The compile date and time of this build, in a file of their own: a compiler cache does not serve a
// file that reads the clock, so the rest of the diagnostics code stays cached.
#include "diagnostics/BuildStamp.h"

const char* buildDateText() { return __DATE__; }
const char* buildTimeText() { return __TIME__; }
