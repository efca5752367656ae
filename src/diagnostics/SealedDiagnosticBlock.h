#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// The sealed diagnostic block of the support report.
//
// The diagnostic text is compressed (zlib, level 9), encrypted with a SHA-256 counter keystream under a
// fresh 32-byte content key K and 16-byte nonce N, and K and N travel in the same blob, raised to the
// support key's exponent (RSA without padding, the rest of the 240-byte block random). Blob layout, all
// lengths unsigned big-endian:
//
//     "KSL1" | r (2) | RSA result, least significant byte first (r) | c (4) | ciphertext (c) | tag (32)
//
// The tag is SHA-256 (K | sealTagLabel | N | ciphertext). It lets the support reader detect a damaged
// or truncated block; it is no signature: anyone holding the public key can make a blob that verifies.
// The blob goes out as base64 in lines of 76 characters, each ending in "\n".

// The maker's RSA public key in the text form of juce::RSAKey ("exponent,modulus", hexadecimal), fixed
// when the build is configured (KESTAL_SUPPORT_PUBLIC_KEY). Empty unless the build was given a key.
extern const char* const supportPublicKey;

// The 15 bytes hashed into the tag between K and N; the support reader holds the same value.
extern const std::array<uint8_t, 15> sealTagLabel;

// The text that stands in place of the sealed block when no usable key is configured.
extern const char* const sealUnavailableText;

// Fills a buffer with random bytes for a seal.
using SealRandomSource = std::function<void (uint8_t* buffer, size_t length)>;

// Scratch storage of one seal: every buffer that holds the content key, the nonce, the random block,
// the RSA input, keystream or hash input. The seal clears all of it before it returns (also when no key
// is usable); tests pass their own to check that.
struct SealScratch
{
    std::array<uint8_t, 32> contentKey {};
    std::array<uint8_t, 16> nonce {};
    std::array<uint8_t, 240> randomBlock {};
    juce::MemoryBlock rsaInput;
    juce::BigInteger rsaValue;
    std::array<uint8_t, 52> keystreamInput {};
    std::array<uint8_t, 32> keystreamBlock {};
    juce::MemoryBlock tagInput;
};

// Scratch storage of fillSealRandom: the seed block, the hash input and the digest; cleared on return.
struct SealRandomScratch
{
    std::array<uint8_t, 113> seed {};
    std::array<uint8_t, 117> hashInput {};
    std::array<uint8_t, 32> digest {};
};

// Seals the diagnostic text with supportPublicKey and system randomness: base64 lines, or
// "(seal unavailable: no key)\n" when the build carries no usable key. Message thread.
juce::String sealDiagnosticText (const juce::String& text);

// The same with a given key text and randomness source (K, then N, then the 240-byte random block
// are drawn from it, in this order). A key is usable when the text has a comma, both numbers are
// positive and the modulus has more than 1920 bits (so that the 240-byte input is below it).
juce::String sealDiagnosticText (const juce::String& text, const juce::String& publicKeyText,
                                 const SealRandomSource& random, SealScratch* scratch = nullptr);

// RFC 4648 base64 of the bytes, cut into lines of 76 characters from the start, every line (the last,
// shorter one included) followed by "\n". No bytes give no lines.
juce::String sealBase64Lines (const void* data, size_t size);

// Operating-system random bytes, each XORed with SHA-256 digests of a seed block made of the process
// generator, both clocks and a fresh UUID.
void fillSealRandom (uint8_t* buffer, size_t length);
void fillSealRandom (uint8_t* buffer, size_t length, SealRandomScratch& scratch);
