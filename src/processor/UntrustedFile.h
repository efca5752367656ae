#pragma once

#include <juce_core/juce_core.h>

// Files that come from outside (presets, snap groups): read without blocking, with a size cap, and
// refused when they declare a document type or entities (JUCE's parser expands entities without a
// bound).

constexpr juce::int64 untrustedFileDefaultMaxBytes = 1024 * 1024;

enum class UntrustedRead
{
    ok,
    missing,      // no entry, or a folder
    notRegular,   // a FIFO, socket or device: never opened for reading
    unreadable,   // present but the bytes could not be fetched
    tooLarge,     // more than the cap
    declaresDtd   // holds "<!DOCTYPE" or "<!ENTITY"
};

// Reads the whole file into `out` (emptied first) when it is a regular file of at most maxBytes bytes
// whose text declares no document type or entity.
UntrustedRead readUntrustedFile (const juce::File& file, juce::MemoryBlock& out,
                                 juce::int64 maxBytes = untrustedFileDefaultMaxBytes);

// The same read without the look at the text: a regular file of at most maxBytes bytes, opened without
// blocking; never declaresDtd.
UntrustedRead readCappedRegularFile (const juce::File& file, juce::MemoryBlock& out,
                                     juce::int64 maxBytes = untrustedFileDefaultMaxBytes);

// Whether the bytes hold "<!DOCTYPE" or "<!ENTITY", in any letter case.
bool holdsXmlDeclarations (const char* text, size_t length) noexcept;

// Deepest element nesting of an XML text; comments, CDATA, processing instructions and quoted
// attribute values are skipped the way the parser skips them. Linear in the length, no recursion.
int xmlNestingDepth (const char* text, size_t length) noexcept;

// The one parser for XML that came from outside: the text is refused (null) before JUCE's recursive
// parser sees it when it is not valid UTF-8, nests deeper than maxDepth, ends before its elements,
// tags or comments do (cut off), or declares entities (JUCE expands them without a bound) or, unless
// allowed, a document type.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* text, size_t length, int maxDepth,
                                                     bool allowDocumentType = false);

// The longest name taken from a file (slot and preset names) that reaches the editor, the state or a
// file name.
constexpr int maxNameFromFileLength = 255;

// A name read from a file as it may be shown and stored: every control character (C0, DEL, C1)
// becomes a blank, and the text is cut after maxNameFromFileLength characters.
juce::String cleanNameFromFile (const juce::String& name);
