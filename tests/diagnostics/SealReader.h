#pragma once

// The support side's reader of sealed diagnostic blocks, written for the tests from the description of
// the blob: decode the base64 of the joined lines, check the magic, decrypt the RSA part with the
// private key into the 240-byte block (least significant byte first, zeros added at the top), take the
// content key and nonce from its first 48 bytes, check the tag, undo the keystream and inflate.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace kestal::test
{
struct OpenedSeal
{
    bool ok = false;
    std::string error;          // what failed, when ok is false
    juce::MemoryBlock blob;     // the decoded bytes
    int rsaLength = -1;         // r
    int64_t cipherLength = -1;  // c
    juce::MemoryBlock rsaResult, rsaInput, contentKey, nonce, ciphertext, compressed, tag;
    bool tagMatches = false;
    juce::MemoryBlock text;     // the inflated bytes
};

// Base64 of the joined lines (line feeds dropped).
juce::MemoryBlock decodeSealLines (const juce::String& lines);

OpenedSeal openSealBlob (const juce::MemoryBlock& blob, const juce::String& privateKeyText);
OpenedSeal openSealLines (const juce::String& lines, const juce::String& privateKeyText);
} // namespace kestal::test
