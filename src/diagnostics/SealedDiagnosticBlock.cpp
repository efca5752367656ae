#include "diagnostics/SealedDiagnosticBlock.h"

#include "diagnostics/SupportKey.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdlib>
#include <cstring>
#include <string.h>

const char* const supportPublicKey = KESTAL_SUPPORT_PUBLIC_KEY_TEXT;

const std::array<uint8_t, 15> sealTagLabel { 'K', 'E', 'S', 'T', 'A', 'L', '-', 'S',
                                             'E', 'A', 'L', '-', 'T', 'A', 'G' };

const char* const sealUnavailableText = "(seal unavailable: no key)\n";

namespace
{
constexpr size_t contentKeySize = 32;
constexpr size_t nonceSize = 16;
constexpr size_t rsaInputSize = 240;
constexpr size_t digestSize = 32;
constexpr size_t lineLength = 76;

// The input is 240 bytes, so a modulus needs more than 1920 bits to be above every possible input.
constexpr int minimumModulusBits = (int) rsaInputSize * 8 + 1;

// explicit_bzero is never dropped as a dead store, unlike a plain overwrite before a buffer dies.
void wipe (void* data, size_t size) noexcept
{
    if (data != nullptr && size > 0)
        ::explicit_bzero (data, size);
}

void wipe (juce::MemoryBlock& block) noexcept { wipe (block.getData(), block.getSize()); }

// Clears every bit of the number's storage that can be set, then the number itself.
void wipe (juce::BigInteger& value)
{
    const auto bits = value.getHighestBit() + 1;
    if (bits > 0)
        value.setRange (0, bits, false);
}

template <size_t n>
void wipe (std::array<uint8_t, n>& a) noexcept { wipe (a.data(), a.size()); }

// SHA-256 of the bytes into 32 bytes at out; the digest objects it goes through are cleared.
void digestInto (const void* data, size_t size, uint8_t* out)
{
    juce::SHA256 sha (data, size);
    auto raw = sha.getRawData();
    jassert (raw.getSize() == digestSize);
    std::memcpy (out, raw.getData(), digestSize);
    wipe (raw);
    wipe (static_cast<void*> (&sha), sizeof (sha));
}

void putBigEndian (uint8_t* out, uint32_t value, int bytes) noexcept
{
    for (int i = bytes; --i >= 0;)
    {
        out[i] = (uint8_t) (value & 0xff);
        value >>= 8;
    }
}

void putLittleEndian64 (uint8_t* out, uint64_t value) noexcept
{
    for (int i = 0; i < 8; ++i)
        out[i] = (uint8_t) (value >> (8 * i));
}

// Reads "exponent,modulus" as two hexadecimal numbers and decides whether the seal can use them.
bool parseUsableKey (const juce::String& keyText, juce::BigInteger& exponent, juce::BigInteger& modulus)
{
    // juce::RSAKey asserts on a text without a comma, so that case never reaches it.
    if (! keyText.containsChar (','))
        return false;

    exponent.parseString (keyText.upToFirstOccurrenceOf (",", false, false), 16);
    modulus.parseString (keyText.fromFirstOccurrenceOf (",", false, false), 16);

    if (exponent.isZero() || modulus.isZero() || exponent.isNegative() || modulus.isNegative())
        return false;

    // A modulus at or below the largest input would make the RSA step split the input into digits of
    // the modulus, which the reader cannot open: such a key counts as no key.
    return modulus.getHighestBit() + 1 >= minimumModulusBits;
}

void encryptInPlace (uint8_t* data, size_t size, SealScratch& s)
{
    std::memcpy (s.keystreamInput.data(), s.contentKey.data(), contentKeySize);
    std::memcpy (s.keystreamInput.data() + contentKeySize, s.nonce.data(), nonceSize);

    uint32_t counter = 0;
    for (size_t pos = 0; pos < size; pos += digestSize, ++counter)
    {
        putBigEndian (s.keystreamInput.data() + contentKeySize + nonceSize, counter, 4);
        digestInto (s.keystreamInput.data(), s.keystreamInput.size(), s.keystreamBlock.data());

        const auto n = std::min (digestSize, size - pos);
        for (size_t j = 0; j < n; ++j)
            data[pos + j] ^= s.keystreamBlock[j];
    }
}

void wipeScratch (SealScratch& s)
{
    wipe (s.contentKey);
    wipe (s.nonce);
    wipe (s.randomBlock);
    wipe (s.rsaInput);
    wipe (s.rsaValue);
    wipe (s.keystreamInput);
    wipe (s.keystreamBlock);
    wipe (s.tagInput);
}

juce::String seal (const juce::String& text, const juce::String& keyText, const SealRandomSource& random,
                   SealScratch& s)
{
    random (s.contentKey.data(), s.contentKey.size());
    random (s.nonce.data(), s.nonce.size());
    random (s.randomBlock.data(), s.randomBlock.size());

    s.rsaInput.setSize (rsaInputSize, false);
    auto* input = static_cast<uint8_t*> (s.rsaInput.getData());
    std::memcpy (input, s.randomBlock.data(), rsaInputSize);
    std::memcpy (input, s.contentKey.data(), contentKeySize);
    std::memcpy (input + contentKeySize, s.nonce.data(), nonceSize);

    juce::BigInteger exponent, modulus;
    if (! parseUsableKey (keyText, exponent, modulus))
        return sealUnavailableText;

    // RSA without padding over the block read little-endian; it is below the modulus, so the key maps
    // it in one piece. A block of zeros (only a broken randomness source gives one) stays zero.
    s.rsaValue.loadFromMemoryBlock (s.rsaInput);
    if (! s.rsaValue.isZero())
        juce::RSAKey (keyText).applyToValue (s.rsaValue);
    const auto rsaResult = s.rsaValue.toMemoryBlock();

    // zlib stream of the text's UTF-8 bytes, level 9, finished.
    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zip (compressed, 9, 0);
        const auto utf8 = text.toUTF8();
        const auto numBytes = text.getNumBytesAsUTF8();
        if (numBytes > 0)
            zip.write (utf8.getAddress(), numBytes);
        zip.flush();
    }

    const auto c = compressed.getDataSize();
    const auto r = rsaResult.getSize();
    jassert (r <= 0xffff && c <= 0xffffffffu);

    juce::MemoryBlock blob (4 + 2 + r + 4 + c + digestSize, true);
    auto* out = static_cast<uint8_t*> (blob.getData());
    std::memcpy (out, "KSL1", 4);
    putBigEndian (out + 4, (uint32_t) r, 2);
    if (r > 0)
        std::memcpy (out + 6, rsaResult.getData(), r);
    putBigEndian (out + 6 + r, (uint32_t) c, 4);

    auto* cipher = out + 10 + r;
    if (c > 0)
        std::memcpy (cipher, compressed.getData(), c);
    encryptInPlace (cipher, c, s);

    s.tagInput.setSize (contentKeySize + sealTagLabel.size() + nonceSize + c, false);
    auto* tagIn = static_cast<uint8_t*> (s.tagInput.getData());
    std::memcpy (tagIn, s.contentKey.data(), contentKeySize);
    std::memcpy (tagIn + contentKeySize, sealTagLabel.data(), sealTagLabel.size());
    std::memcpy (tagIn + contentKeySize + sealTagLabel.size(), s.nonce.data(), nonceSize);
    if (c > 0)
        std::memcpy (tagIn + contentKeySize + sealTagLabel.size() + nonceSize, cipher, c);
    digestInto (tagIn, s.tagInput.getSize(), cipher + c);

    return sealBase64Lines (blob.getData(), blob.getSize());
}
} // namespace

juce::String sealDiagnosticText (const juce::String& text)
{
    return sealDiagnosticText (text, supportPublicKey,
                               [] (uint8_t* buffer, size_t length) { fillSealRandom (buffer, length); });
}

juce::String sealDiagnosticText (const juce::String& text, const juce::String& publicKeyText,
                                 const SealRandomSource& random, SealScratch* scratch)
{
    SealScratch local;
    auto& s = scratch != nullptr ? *scratch : local;
    auto result = seal (text, publicKeyText, random, s);
    wipeScratch (s);
    return result;
}

juce::String sealBase64Lines (const void* data, size_t size)
{
    const auto base64 = juce::Base64::toBase64 (data, size);
    const auto total = (size_t) base64.length();

    juce::String lines;
    lines.preallocateBytes (total + total / lineLength + 2);
    for (size_t start = 0; start < total; start += lineLength)
        lines << base64.substring ((int) start, (int) std::min (total, start + lineLength)) << "\n";
    return lines;
}

void fillSealRandom (uint8_t* buffer, size_t length)
{
    SealRandomScratch scratch;
    fillSealRandom (buffer, length, scratch);
}

void fillSealRandom (uint8_t* buffer, size_t length, SealRandomScratch& s)
{
    if (buffer == nullptr || length == 0)
        return;

    std::memset (buffer, 0, length);
    ::arc4random_buf (buffer, length);

    // Seed block: eight draws of the process generator, the high-resolution millisecond counter as a
    // little-endian double, the wall clock in milliseconds, the text of a fresh UUID and a zero byte.
    auto* seed = s.seed.data();
    auto& generator = juce::Random::getSystemRandom();
    for (int i = 0; i < 8; ++i)
        putLittleEndian64 (seed + 8 * i, (uint64_t) generator.nextInt64());

    const double counterMs = juce::Time::getMillisecondCounterHiRes();
    uint64_t counterBits = 0;
    std::memcpy (&counterBits, &counterMs, sizeof (counterBits));
    putLittleEndian64 (seed + 64, counterBits);
    putLittleEndian64 (seed + 72, (uint64_t) juce::Time::currentTimeMillis());

    {
        // The UUID's 32 lowercase hexadecimal digits, written here so that no string copy outlives the call.
        juce::Uuid uuid;
        static constexpr char hexDigits[] = "0123456789abcdef";
        const auto* raw = uuid.getRawData();
        for (int i = 0; i < 16; ++i)
        {
            seed[80 + 2 * i] = (uint8_t) hexDigits[raw[i] >> 4];
            seed[81 + 2 * i] = (uint8_t) hexDigits[raw[i] & 15];
        }
        seed[112] = 0;
        wipe (static_cast<void*> (&uuid), sizeof (uuid));
    }

    std::memcpy (s.hashInput.data(), seed, s.seed.size());
    size_t pos = 0;
    for (uint32_t i = 0; pos < length; ++i)
    {
        for (int b = 0; b < 4; ++b)
            s.hashInput[s.seed.size() + (size_t) b] = (uint8_t) (i >> (8 * b));

        digestInto (s.hashInput.data(), s.hashInput.size(), s.digest.data());

        const auto n = std::min (digestSize, length - pos);
        for (size_t j = 0; j < n; ++j)
            buffer[pos + j] ^= s.digest[j];
        pos += n;
    }

    wipe (s.seed);
    wipe (s.hashInput);
    wipe (s.digest);
}
