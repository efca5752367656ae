#include "diagnostics/SealedDiagnosticBlock.h"

#include "diagnostics/SealReader.h"
#include "diagnostics/SealTestKey.h"

#include <juce_cryptography/juce_cryptography.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

using kestal::test::openSealBlob;
using kestal::test::openSealLines;
using kestal::test::OpenedSeal;
using kestal::test::sealTestKeyPair;

namespace
{
// Byte equality that also holds for two empty blocks (JUCE's own comparison passes their null data to memcmp).
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

const juce::String noKey ("(seal unavailable: no key)\n");

// A randomness source from a fixed seed that remembers every byte it handed out, in order.
struct SeededSource
{
    explicit SeededSource (juce::int64 seed) : state (std::make_shared<State> (seed)) {}

    SealRandomSource source() const
    {
        return [s = state] (uint8_t* buffer, size_t length)
        {
            for (size_t i = 0; i < length; ++i)
                buffer[i] = (uint8_t) s->random.nextInt (256);
            s->drawn.append (buffer, length);
        };
    }

    const juce::MemoryBlock& drawn() const { return state->drawn; }

    struct State
    {
        explicit State (juce::int64 seed) : random (seed) {}
        juce::Random random;
        juce::MemoryBlock drawn;
    };
    std::shared_ptr<State> state;
};

juce::MemoryBlock utf8Of (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::MemoryBlock slice (const juce::MemoryBlock& m, size_t start, size_t size)
{
    return juce::MemoryBlock (static_cast<const char*> (m.getData()) + start, size);
}

bool allZero (const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*> (data);
    return std::all_of (p, p + size, [] (uint8_t b) { return b == 0; });
}

template <size_t n>
bool allZero (const std::array<uint8_t, n>& a) { return allZero (a.data(), n); }

// A text of several kilobytes, partly repetitive like real diagnostic data, with non-ASCII letters.
juce::String longDiagnosticText()
{
    juce::Random random (9402);
    static const char* const words[] = { "analyser", "frame", "gpu", "present", "stall", "ms", "worst", "last",
                                         "slot", "undo", "Müller", "Ærø", "片", "θ", "limiter", "valley" };
    juce::String text;
    for (int line = 0; line < 160; ++line)
    {
        text << juce::String (line).paddedLeft ('0', 4) << ":";
        for (int w = 0; w < 6; ++w)
            text << " " << words[random.nextInt ((int) std::size (words))] << "=" << random.nextInt (100000);
        text << "\n";
    }
    return text;
}

std::vector<juce::String> splitLines (const juce::String& lines)
{
    std::vector<juce::String> out;
    int start = 0;
    while (start < lines.length())
    {
        const auto end = lines.indexOfChar (start, '\n');
        if (end < 0)
        {
            out.push_back (lines.substring (start) + "<no line feed>");
            break;
        }
        out.push_back (lines.substring (start, end));
        start = end + 1;
    }
    return out;
}

// Every line ends in "\n"; all but the last hold 76 characters, the last 1 to 76.
void expectLineLayout (const juce::String& lines)
{
    ASSERT_TRUE (lines.isEmpty() || lines.endsWithChar ('\n'));
    const auto split = splitLines (lines);
    for (size_t i = 0; i < split.size(); ++i)
    {
        if (i + 1 < split.size())
            EXPECT_EQ (split[i].length(), 76) << "line " << i;
        else
            EXPECT_TRUE (split[i].length() >= 1 && split[i].length() <= 76) << "last line " << split[i];
    }
}

// The joined lines decoded by coreutils' base64, outside JUCE.
juce::MemoryBlock coreutilsDecode (const juce::String& lines)
{
    auto file = juce::File::createTempFile (".b64");
    file.replaceWithText (lines.removeCharacters ("\n"), false, false, "\n");

    juce::ChildProcess process;
    juce::MemoryBlock out;
    if (process.start (juce::StringArray { "base64", "-d", file.getFullPathName() }, juce::ChildProcess::wantStdOut))
    {
        char buffer[4096];
        for (int n; (n = process.readProcessOutput (buffer, (int) sizeof (buffer))) > 0;)
            out.append (buffer, (size_t) n);
        process.waitForProcessToFinish (10000);
        EXPECT_EQ (process.getExitCode(), 0u) << "base64 -d failed";
    }
    else
    {
        ADD_FAILURE() << "could not start base64";
    }
    file.deleteFile();
    return out;
}

juce::String hexOfPowerOfTwoPlusOne (int power)
{
    juce::BigInteger n;
    n.setBit (power);
    n.setBit (0);
    return n.toString (16);
}
} // namespace

// Seals of an empty, a short and a long text open with the private key; the RSA block carries exactly
// K, N and the tail of the random block that the source handed out, in that order.
TEST (SealedDiagnosticBlock, SealsOfEmptyShortAndLongTextsOpen)
{
    const auto& keys = sealTestKeyPair();

    struct Case
    {
        const char* name;
        juce::String text;
        juce::int64 seed;
    };
    const Case cases[] = { { "empty", {}, 101 },
                           { "short", juce::String::fromUTF8 ("KESTAL 1.0.7 AU, Gr\xc3\xb6\xc3\x9f" "e 48000 Hz"), 102 },
                           { "long", longDiagnosticText(), 103 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::printf ("[seal] case %s: randomness seed %lld\n", c.name, (long long) c.seed);
        SeededSource source (c.seed);
        const auto lines = sealDiagnosticText (c.text, keys.publicKey, source.source());
        expectLineLayout (lines);

        const auto o = openSealLines (lines, keys.privateKey);
        ASSERT_TRUE (o.ok) << o.error;

        const auto& blob = o.blob;
        const auto* b = static_cast<const uint8_t*> (blob.getData());
        EXPECT_EQ (std::memcmp (b, "KSL1", 4), 0);
        EXPECT_EQ ((int64_t) blob.getSize(), 42 + o.rsaLength + o.cipherLength);
        EXPECT_LE (o.rsaLength, 256);
        EXPECT_EQ (o.ciphertext.getSize(), (size_t) o.cipherLength);
        // r counts the result's bytes up to its highest non-zero one.
        ASSERT_GT (o.rsaLength, 0);
        EXPECT_NE (b[6 + o.rsaLength - 1], 0);

        ASSERT_EQ (source.drawn().getSize(), 32u + 16u + 240u);
        juce::MemoryBlock expectedInput (slice (source.drawn(), 0, 48));
        expectedInput.append (static_cast<const char*> (source.drawn().getData()) + 48 + 48, 192);
        EXPECT_TRUE (sameBytes (o.rsaInput, expectedInput));

        EXPECT_TRUE (o.tagMatches);
        EXPECT_TRUE (sameBytes (o.text, utf8Of (c.text)));

        if (c.text.isEmpty())
        {
            // The zlib stream of no input at level 9: header 78 DA, an empty final block, Adler-32 of nothing.
            const uint8_t zlibOfNothing[] = { 0x78, 0xda, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01 };
            EXPECT_TRUE (sameBytes (o.compressed, juce::MemoryBlock (zlibOfNothing, sizeof (zlibOfNothing))));
        }
        if (c.text.length() > 4000)
        {
            std::printf ("[seal] long text: %d bytes of UTF-8, c = %lld\n", (int) c.text.getNumBytesAsUTF8(),
                         (long long) o.cipherLength);
            EXPECT_NE (o.cipherLength % 32, 0) << "the long case must end inside a keystream block";
            EXPECT_GT (o.cipherLength, 32 * 8);
        }
    }
}

// An RSA result whose top byte is zero is stored in fewer than 256 bytes with the true length, and opens.
TEST (SealedDiagnosticBlock, RsaResultWithZeroTopByteIsStoredShorter)
{
    const auto& keys = sealTestKeyPair();
    const juce::RSAKey publicKey (keys.publicKey);

    for (juce::int64 seed = 1; seed <= 4000; ++seed)
    {
        SeededSource source (seed);
        const auto lines = sealDiagnosticText ({}, keys.publicKey, source.source());
        const auto blob = kestal::test::decodeSealLines (lines);
        ASSERT_GE (blob.getSize(), 6u);
        const auto r = (static_cast<const uint8_t*> (blob.getData())[4] << 8) | static_cast<const uint8_t*> (blob.getData())[5];
        if (r >= 256)
            continue;

        std::printf ("[seal] randomness seed %lld gives r = %d\n", (long long) seed, r);
        const auto o = openSealBlob (blob, keys.privateKey);
        ASSERT_TRUE (o.ok) << o.error;
        EXPECT_EQ (o.rsaLength, r);
        EXPECT_EQ ((int64_t) blob.getSize(), 42 + r + o.cipherLength);
        EXPECT_TRUE (sameBytes (o.text, juce::MemoryBlock()));

        // The same power taken here gives the stored bytes.
        juce::MemoryBlock input (slice (source.drawn(), 0, 48));
        input.append (static_cast<const char*> (source.drawn().getData()) + 96, 192);
        juce::BigInteger value;
        value.loadFromMemoryBlock (input);
        publicKey.applyToValue (value);
        EXPECT_TRUE (sameBytes (value.toMemoryBlock(), o.rsaResult));
        EXPECT_LT (value.getHighestBit(), 255 * 8);
        return;
    }
    FAIL() << "no seed among 4000 gave an RSA result with a zero top byte";
}

// Two seals of one text with the system randomness differ in everything drawn from it.
TEST (SealedDiagnosticBlock, TwoSealsOfOneTextDiffer)
{
    const auto& keys = sealTestKeyPair();
    const auto text = longDiagnosticText();
    const SealRandomSource system = [] (uint8_t* b, size_t n) { fillSealRandom (b, n); };

    const auto first = openSealLines (sealDiagnosticText (text, keys.publicKey, system), keys.privateKey);
    const auto second = openSealLines (sealDiagnosticText (text, keys.publicKey, system), keys.privateKey);
    ASSERT_TRUE (first.ok) << first.error;
    ASSERT_TRUE (second.ok) << second.error;

    EXPECT_FALSE (first.contentKey == second.contentKey);
    EXPECT_FALSE (first.nonce == second.nonce);
    EXPECT_FALSE (first.rsaResult == second.rsaResult);
    EXPECT_FALSE (first.ciphertext == second.ciphertext);
    EXPECT_FALSE (first.tag == second.tag);
    // Same text, same compressed bytes: only the keystream made the difference.
    EXPECT_TRUE (sameBytes (first.compressed, second.compressed));
    EXPECT_TRUE (sameBytes (first.text, utf8Of (text)));
    EXPECT_TRUE (sameBytes (second.text, utf8Of (text)));
}

// Lines of 76 characters, each with its line feed; coreutils decodes the joined lines to the bytes.
TEST (SealedDiagnosticBlock, Base64LinesOf76Characters)
{
    struct Case
    {
        size_t bytes;
        std::vector<int> lineLengths;
    };
    const Case cases[] = { { 0, {} },          { 1, { 4 } },      { 56, { 76 } },
                           { 57, { 76 } },     { 60, { 76, 4 } }, { 114, { 76, 76 } },
                           { 115, { 76, 76, 4 } } };

    juce::Random random (7676);
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bytes " + std::to_string (c.bytes));
        juce::MemoryBlock data (c.bytes);
        random.fillBitsRandomly (data.getData(), data.getSize());

        const auto lines = sealBase64Lines (data.getData(), data.getSize());
        std::vector<int> lengths;
        for (const auto& l : splitLines (lines))
            lengths.push_back (l.length());
        EXPECT_EQ (lengths, c.lineLengths);
        EXPECT_EQ (lines.length(), (int) std::accumulate (c.lineLengths.begin(), c.lineLengths.end(), 0) + (int) c.lineLengths.size());
        if (c.bytes > 0)
        {
            EXPECT_TRUE (lines.endsWithChar ('\n'));
            EXPECT_TRUE (sameBytes (coreutilsDecode (lines), data));
        }
    }

    EXPECT_EQ (sealBase64Lines ("Man", 3), "TWFu\n");
    EXPECT_EQ (sealBase64Lines ("Ma", 2), "TWE=\n");
    EXPECT_EQ (sealBase64Lines ("\xfb\xff", 2), "+/8=\n");

    // A whole seal: coreutils' bytes are the blob, and they open.
    const auto& keys = sealTestKeyPair();
    SeededSource source (104);
    const auto sealed = sealDiagnosticText (longDiagnosticText(), keys.publicKey, source.source());
    const auto blob = coreutilsDecode (sealed);
    EXPECT_TRUE (sameBytes (blob, kestal::test::decodeSealLines (sealed)));
    const auto o = openSealBlob (blob, keys.privateKey);
    EXPECT_TRUE (o.ok) << o.error;
}

// Unusable key texts give the no-key line and nothing else; a modulus of 1920 bits or fewer counts as
// no key, since the 240-byte block could reach it.
TEST (SealedDiagnosticBlock, KeyTable)
{
    const auto& keys = sealTestKeyPair();
    const auto modulus = keys.publicKey.fromFirstOccurrenceOf (",", false, false);
    const auto exponent = keys.publicKey.upToFirstOccurrenceOf (",", false, false);

    struct Case
    {
        const char* name;
        juce::String key;
        bool usable;
    };
    const Case cases[] = {
        { "empty", {}, false },
        { "no comma", modulus, false },
        { "zero exponent", "0," + modulus, false },
        { "zero modulus", exponent + ",0", false },
        { "empty modulus", exponent + ",", false },
        { "empty exponent", "," + modulus, false },
        { "negative modulus", exponent + ",-" + modulus, false },
        { "1920-bit modulus", "3," + hexOfPowerOfTwoPlusOne (1919), false },
        { "1921-bit modulus", "3," + hexOfPowerOfTwoPlusOne (1920), true },
        { "test pair", keys.publicKey, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SeededSource source (105);
        const auto out = sealDiagnosticText ("diagnostic data", c.key, source.source());
        if (! c.usable)
        {
            EXPECT_EQ (out, noKey);
            continue;
        }
        expectLineLayout (out);
        const auto blob = kestal::test::decodeSealLines (out);
        ASSERT_GT (blob.getSize(), 42u);
        EXPECT_EQ (std::memcmp (blob.getData(), "KSL1", 4), 0);
    }

    EXPECT_TRUE (openSealLines (sealDiagnosticText ("diagnostic data", keys.publicKey, SeededSource (106).source()),
                                keys.privateKey).ok);
}

// The one-argument form seals with the key the build was configured with; a default build has none.
TEST (SealedDiagnosticBlock, OneArgumentFormUsesTheBuildKey)
{
    const juce::String buildKey (supportPublicKey);
    const auto out = sealDiagnosticText ("diagnostic data");
    if (buildKey.isEmpty())
    {
        EXPECT_EQ (out, noKey);
        return;
    }

    std::printf ("[seal] this build carries a support key\n");
    const auto blob = kestal::test::decodeSealLines (out);
    ASSERT_GT (blob.getSize(), 42u);
    EXPECT_EQ (std::memcmp (blob.getData(), "KSL1", 4), 0);
    const auto& keys = sealTestKeyPair();
    if (buildKey == keys.publicKey)
    {
        const auto o = openSealLines (out, keys.privateKey);
        ASSERT_TRUE (o.ok) << o.error;
        EXPECT_TRUE (o.text == utf8Of ("diagnostic data"));
    }
}

// Everything that held K, N, the random block, the RSA input, keystream or hash input is zero after
// the call, on the sealing path and on the no-key path.
TEST (SealedDiagnosticBlock, ScratchIsClearedAfterTheCall)
{
    const auto& keys = sealTestKeyPair();

    for (const auto& key : { keys.publicKey, juce::String ("3,0") })
    {
        SCOPED_TRACE (key.substring (0, 8));
        SealScratch scratch;
        SeededSource source (107);
        const auto text = longDiagnosticText();
        const auto out = sealDiagnosticText (text, key, source.source(), &scratch);

        EXPECT_TRUE (allZero (scratch.contentKey));
        EXPECT_TRUE (allZero (scratch.nonce));
        EXPECT_TRUE (allZero (scratch.randomBlock));
        EXPECT_EQ (scratch.rsaInput.getSize(), 240u);
        EXPECT_TRUE (allZero (scratch.rsaInput.getData(), scratch.rsaInput.getSize()));
        EXPECT_TRUE (scratch.rsaValue.isZero());
        EXPECT_EQ (scratch.rsaValue.getHighestBit(), -1);
        EXPECT_TRUE (allZero (scratch.keystreamInput));
        EXPECT_TRUE (allZero (scratch.keystreamBlock));
        EXPECT_TRUE (allZero (scratch.tagInput.getData(), scratch.tagInput.getSize()));

        if (key == keys.publicKey)
        {
            const auto o = openSealLines (out, keys.privateKey);
            ASSERT_TRUE (o.ok) << o.error;
            // The tag input was used in full: K, the label, N and the ciphertext.
            EXPECT_EQ ((int64_t) scratch.tagInput.getSize(), 63 + o.cipherLength);
            EXPECT_TRUE (o.text == utf8Of (text));
        }
        else
        {
            EXPECT_EQ (out, noKey);
        }
    }

    SealRandomScratch randomScratch;
    uint8_t buffer[100] = {};
    fillSealRandom (buffer, sizeof (buffer), randomScratch);
    EXPECT_FALSE (allZero (buffer, sizeof (buffer)));
    EXPECT_TRUE (allZero (randomScratch.seed));
    EXPECT_TRUE (allZero (randomScratch.hashInput));
    EXPECT_TRUE (allZero (randomScratch.digest));
}

// fillSealRandom writes exactly the bytes asked for, and no two fills agree.
TEST (SealedDiagnosticBlock, FillSealRandomFillsExactlyTheBuffer)
{
    for (size_t length : { (size_t) 0, (size_t) 1, (size_t) 31, (size_t) 32, (size_t) 33, (size_t) 240, (size_t) 1000 })
    {
        SCOPED_TRACE ("length " + std::to_string (length));
        std::vector<uint8_t> a (length + 16, 0xa5), b (length + 16, 0xa5);
        fillSealRandom (a.data() + 8, length);
        fillSealRandom (b.data() + 8, length);

        for (size_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ (a[i], 0xa5);
            EXPECT_EQ (a[a.size() - 1 - i], 0xa5);
        }
        if (length >= 16)
        {
            EXPECT_FALSE (std::equal (a.begin() + 8, a.end() - 8, b.begin() + 8));
            // Neither constant nor repeating with the 32-byte period of the digests.
            EXPECT_GT (std::set<uint8_t> (a.begin() + 8, a.end() - 8).size(), std::min (length / 4, (size_t) 64));
            if (length >= 64)
            {
                EXPECT_FALSE (std::equal (a.begin() + 8, a.begin() + 8 + (std::ptrdiff_t) (length - 32), a.begin() + 40));
            }
        }
    }
    fillSealRandom (nullptr, 16);
}
