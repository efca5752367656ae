#pragma once

// The compiler's date of this build ("Oct 30 2026") and its time ("00:20:13").
const char* buildDateText();
const char* buildTimeText();
