#pragma once

// The RSA key pair the seal tests share. Making a 2048-bit pair takes seconds (far more under the
// sanitizers), so a test run makes one: ctest's fixture entry writes it to the file named by
// KESTAL_TEST_SEAL_KEY_FILE and every later user reads it from there; a process run without that file
// makes the same pair itself, once. The primes come from fixed seeds, so the pair is the same in every
// run and a failure can be repeated. It is a test key and seals nothing outside the tests.

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cstdio>
#include <cstdlib>

namespace kestal::test
{
struct SealKeyPair
{
    juce::String publicKey;   // "exponent,modulus", hexadecimal
    juce::String privateKey;  // "private exponent,modulus", hexadecimal
};

inline constexpr int sealKeyBits = 2048;
inline constexpr int sealKeySeeds[] = { 0x4b53, 0x4c31, 0x2048, 0x7e57, 0x5eed, 0x1d02, 0x0bad, 0xcafe };

inline SealKeyPair makeSealKeyPair()
{
    std::printf ("[seal key] making a %d-bit RSA pair from the seeds", sealKeyBits);
    for (auto seed : sealKeySeeds)
        std::printf (" %d", seed);
    std::printf ("\n");
    std::fflush (stdout);

    juce::RSAKey publicKey, privateKey;
    juce::RSAKey::createKeyPair (publicKey, privateKey, sealKeyBits, sealKeySeeds,
                                 (int) std::size (sealKeySeeds));
    return { publicKey.toString(), privateKey.toString() };
}

// Two lines: the public key, then the private key.
inline bool writeSealKeyPair (const SealKeyPair& pair, const juce::File& file)
{
    return file.replaceWithText (pair.publicKey + "\n" + pair.privateKey + "\n", false, false, "\n");
}

inline bool readSealKeyPair (const juce::File& file, SealKeyPair& pair)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    if (lines.size() != 2 || ! lines[0].containsChar (',') || ! lines[1].containsChar (','))
        return false;
    pair = { lines[0].trim(), lines[1].trim() };
    return true;
}

inline juce::File sealKeyFileFromEnvironment()
{
    const char* path = std::getenv ("KESTAL_TEST_SEAL_KEY_FILE");
    return path != nullptr && *path != 0 ? juce::File (juce::String::fromUTF8 (path)) : juce::File();
}

// The shared pair: read from the fixture's file when there is one, else made once in this process.
inline const SealKeyPair& sealTestKeyPair()
{
    static const SealKeyPair pair = []
    {
        SealKeyPair p;
        const auto file = sealKeyFileFromEnvironment();
        if (file != juce::File() && file.existsAsFile() && readSealKeyPair (file, p))
        {
            std::printf ("[seal key] read from %s\n", file.getFullPathName().toRawUTF8());
            return p;
        }
        return makeSealKeyPair();
    }();
    return pair;
}
} // namespace kestal::test
