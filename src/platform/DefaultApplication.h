#pragma once

#include <juce_core/juce_core.h>

namespace kestal::platform
{
// Starts `program` (looked up along PATH when it has no slash) with the given arguments, each handed
// over as one argument as it is: no shell reads them, so quotes, blanks, "$(...)" or back-quotes in a
// file name stay part of the name. The program runs detached (its own session, reaped by the system)
// and the call does not wait for it. True once the program has been started; false when it could not
// be found or started.
bool startDetached (const juce::String& program, const juce::StringArray& arguments);

// Asks the desktop to open the document in its default application ("xdg-open" with the document's
// full path as its single argument). The document is never run itself, even when it is executable.
// True when the opener was started.
bool openWithDefaultApplication (const juce::File& document);
} // namespace kestal::platform
