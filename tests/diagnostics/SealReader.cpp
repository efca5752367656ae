/*
 * Opens a sealed block step by step and records the results in an OpenedSeal. Length checks come
 * before the slices they protect, and the tag is checked before the keystream is undone or
 * anything is inflated. A failed check returns at once with error set and ok false, keeping the
 * pieces read so far for the caller to inspect; ok turns true only after the last step.
 */
#include "diagnostics/SealReader.h"

#include "diagnostics/SealedDiagnosticBlock.h"

#include <juce_cryptography/juce_cryptography.h>

namespace kestal::test
{
namespace
{
uint32_t readBigEndian (const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

juce::MemoryBlock sha256 (const juce::MemoryBlock& data) { return juce::SHA256 (data).getRawData(); }
} // namespace

// Bad base64 gives an empty block, which openSealBlob then rejects as having no magic.
juce::MemoryBlock decodeSealLines (const juce::String& lines)
{
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, lines.removeCharacters ("\n")))
        return {};
    return out.getMemoryBlock();
}

OpenedSeal openSealBlob (const juce::MemoryBlock& blob, const juce::String& privateKeyText)
{
    OpenedSeal o;
    o.blob = blob;
    const auto* b = static_cast<const uint8_t*> (blob.getData());
    const auto size = (int64_t) blob.getSize();

    // 42 is the fixed part: 4 bytes of magic, 2 for r, 4 for c and 32 for the tag. Testing the
    // size first keeps memcmp off a shorter block.
    if (size < 42 || std::memcmp (b, "KSL1", 4) != 0)
    {
        o.error = "no KSL1 magic";
        return o;
    }
    o.rsaLength = (int) readBigEndian (b + 4, 2);
    if (size < 10 + o.rsaLength + 32)
    {
        o.error = "too short for r";
        return o;
    }
    o.cipherLength = readBigEndian (b + 6 + o.rsaLength, 4);
    // Exact, so trailing bytes are refused too: r = 256 and c = 8 need 306 bytes. The slices below
    // rely on it to stay in bounds.
    if (size != 42 + o.rsaLength + o.cipherLength)
    {
        o.error = "length is not 42 + r + c";
        return o;
    }

    o.rsaResult.append (b + 6, (size_t) o.rsaLength);
    o.ciphertext.append (b + 10 + o.rsaLength, (size_t) o.cipherLength);
    o.tag.append (b + 10 + o.rsaLength + o.cipherLength, 32);

    juce::BigInteger value;
    value.loadFromMemoryBlock (o.rsaResult);
    if (! value.isZero())
        juce::RSAKey (privateKeyText).applyToValue (value);
    o.rsaInput = value.toMemoryBlock();
    if (o.rsaInput.getSize() > 240)
    {
        o.error = "RSA input longer than 240 bytes";
        return o;
    }
    // toMemoryBlock leaves out zero bytes at the top, so a 238-byte value gets two zeros back
    // here. The size check has to come first, since setSize would cut a longer value silently.
    o.rsaInput.setSize (240, true);
    o.contentKey.append (o.rsaInput.getData(), 32);
    o.nonce.append (static_cast<const char*> (o.rsaInput.getData()) + 32, 16);

    juce::MemoryBlock tagInput;
    tagInput.append (o.contentKey.getData(), 32);
    tagInput.append (sealTagLabel.data(), sealTagLabel.size());
    tagInput.append (o.nonce.getData(), 16);
    tagInput.append (o.ciphertext.getData(), o.ciphertext.getSize());
    o.tagMatches = sha256 (tagInput) == o.tag;
    if (! o.tagMatches)
    {
        o.error = "tag mismatch";
        return o;
    }

    o.compressed = o.ciphertext;
    auto* d = static_cast<uint8_t*> (o.compressed.getData());
    // Each SHA-256 of key, nonce and block counter covers 32 bytes; 70 bytes take three, the last
    // using only 6 of its bytes.
    for (size_t block = 0; block * 32 < o.compressed.getSize(); ++block)
    {
        juce::MemoryBlock in;
        in.append (o.contentKey.getData(), 32);
        in.append (o.nonce.getData(), 16);
        const uint8_t counter[4] = { (uint8_t) (block >> 24), (uint8_t) (block >> 16), (uint8_t) (block >> 8),
                                     (uint8_t) block };
        in.append (counter, 4);
        const auto ks = sha256 (in);
        for (size_t j = 0; j < 32 && block * 32 + j < o.compressed.getSize(); ++j)
            d[block * 32 + j] ^= static_cast<const uint8_t*> (ks.getData())[j];
    }

    // Reads o.compressed in place without a copy, so that block must stay unchanged until
    // inflating is done.
    juce::MemoryInputStream source (o.compressed, false);
    juce::GZIPDecompressorInputStream inflater (&source, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryOutputStream text;
    text.writeFromInputStream (inflater, -1);
    if (inflater.isExhausted() == false)
    {
        o.error = "inflate did not reach the end";
        return o;
    }
    o.text = text.getMemoryBlock();
    o.ok = true;
    return o;
}

OpenedSeal openSealLines (const juce::String& lines, const juce::String& privateKeyText)
{
    return openSealBlob (decodeSealLines (lines), privateKeyText);
}
} // namespace kestal::test
