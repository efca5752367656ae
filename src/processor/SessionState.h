#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>

// Sound trees are two levels deep; state and preset texts nested deeper than this are refused.
constexpr int maxStateXmlDepth = 64;

// JUCE's binary XML wrapper ("VC2!", text length, text) parsed like getXmlFromBinary, but refusing
// a null pointer and texts nested deep enough to exhaust the parser's stack.
std::unique_ptr<juce::XmlElement> parseStateBlockXml (const void* data, int sizeInBytes);

// XML text of the given length, with the same nesting check; a text that declares a document type
// or entities, or is not valid UTF-8, is refused (parseUntrustedXml).
std::unique_ptr<juce::XmlElement> parseStateXmlText (const char* text, size_t length);

// The 27 view-state integers as saved with a session and in the start-up defaults: in index order,
// joined by single spaces.
juce::String viewStateText (const std::array<std::atomic<int>, 27>& view);
