/*
 * Turns embedded font bytes into typefaces and hands out sized fonts made from them. Each blob
 * passes a structural check, then JUCE's loader, and the result is stored at the blob's own index,
 * null if either step refuses it. One FontHolder keeps the process-wide set, and the free
 * functions at the end reach it through EmbeddedFonts::get(). Faces are found by position alone,
 * so the blobs listed in FontHolder must stay in the order of the Face enum.
 */
#include "ui/foundation/Fonts.h"

#include "FontData.h"

#include <juce_events/juce_events.h>

namespace
{
// Font files store numbers high byte first; building the value byte by byte works on any host and
// at any alignment. The caller must make sure four bytes are readable.
juce::uint32 readBigEndian32 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

// A structural check of a TrueType / OpenType file: JUCE's font loader dereferences a face that
// FreeType refused, so unreadable data must never reach it.
bool looksLikeFontFile (const void* data, size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (data == nullptr || size < 12)
        return false;
    const auto version = readBigEndian32 (bytes);
    if (version != 0x00010000u && version != 0x74727565u /* true */ && version != 0x4F54544Fu /* OTTO */)
        return false;

    // The table count sits in bytes 4 and 5, and the 16-byte records follow the 12-byte header.
    // With 10 tables the file needs at least 172 bytes, so the loop below cannot read past the
    // end.
    const size_t numTables = ((size_t) bytes[4] << 8) | bytes[5];
    if (numTables == 0 || 12 + numTables * 16 > size)
        return false;

    bool hasCmap = false, hasHead = false, hasOutlines = false;
    for (size_t i = 0; i < numTables; ++i)
    {
        const auto* record = bytes + 12 + i * 16;
        const auto tag = readBigEndian32 (record);
        const auto offset = (size_t) readBigEndian32 (record + 8);
        const auto length = (size_t) readBigEndian32 (record + 12);
        // Compared by subtraction because offset + length can wrap where size_t has 32 bits:
        // 0xFFFFFFF0 + 0x20 gives 0x10. Testing the offset first keeps size - offset from going
        // below zero.
        if (offset > size || length > size - offset)
            return false;
        hasCmap = hasCmap || tag == 0x636D6170u;                               // cmap
        hasHead = hasHead || tag == 0x68656164u;                               // head
        hasOutlines = hasOutlines || tag == 0x676C7966u || tag == 0x43464620u; // glyf, CFF
    }
    return hasCmap && hasHead && hasOutlines;
}

juce::Typeface::Ptr makeFace (const EmbeddedFonts::Blob& blob)
{
    if (! looksLikeFontFile (blob.data, blob.size))
        return nullptr;
    auto face = juce::Typeface::createSystemTypefaceFor (blob.data, blob.size);
    // A face made from unreadable data comes back without a name.
    if (face == nullptr || face->getName().isEmpty())
        return nullptr;
    return face;
}

// Owner of the process-wide set. JUCE deletes it at shutdown, so no typeface outlives JUCE's own
// font machinery.
class FontHolder : public juce::DeletedAtShutdown
{
public:
    FontHolder()
        : fonts ({ EmbeddedFonts::Blob { FontData::OxaniumMedium_ttf, (size_t) FontData::OxaniumMedium_ttfSize },
                   EmbeddedFonts::Blob { FontData::OxaniumSemiBold_ttf, (size_t) FontData::OxaniumSemiBold_ttfSize },
                   EmbeddedFonts::Blob { FontData::SometypeMonoRegular_ttf, (size_t) FontData::SometypeMonoRegular_ttfSize },
                   EmbeddedFonts::Blob { FontData::SometypeMonoMedium_ttf, (size_t) FontData::SometypeMonoMedium_ttfSize },
                   EmbeddedFonts::Blob { FontData::MichromaRegular_ttf, (size_t) FontData::MichromaRegular_ttfSize } })
    {
    }

    // Clears the singleton pointer, which would otherwise still point at the deleted holder.
    ~FontHolder() override { clearSingletonInstance(); }

    EmbeddedFonts fonts;

    // With false, a call to getInstance() after deletion builds a new holder instead of returning
    // null.
    JUCE_DECLARE_SINGLETON (FontHolder, false)
};

JUCE_IMPLEMENT_SINGLETON (FontHolder)
} // namespace

EmbeddedFonts::EmbeddedFonts (const std::array<Blob, numFaces>& blobs)
{
    for (size_t i = 0; i < faces.size(); ++i)
        faces[i] = makeFace (blobs[i]);
}

const EmbeddedFonts& EmbeddedFonts::get()
{
    return FontHolder::getInstance()->fonts;
}

juce::Font EmbeddedFonts::uiFont (bool semiBold, float height) const
{
    if (auto face = typeface (semiBold ? oxaniumSemiBold : oxaniumMedium))
        return juce::Font (face).withHeight (height);
    return juce::Font (height, semiBold ? juce::Font::bold : juce::Font::plain);
}

juce::Font EmbeddedFonts::monoFont (bool medium, float height) const
{
    // The fallback has no medium weight, so both variants look the same there.
    if (auto face = typeface (medium ? sometypeMonoMedium : sometypeMonoRegular))
        return juce::Font (face).withHeight (height);
    return juce::Font (height, juce::Font::plain);
}

juce::Font EmbeddedFonts::logoFont (float height) const
{
    if (auto face = typeface (michromaRegular))
        return juce::Font (face).withHeight (height);
    return juce::Font ("Michroma", height, juce::Font::plain);
}

juce::Font uiFont (bool semiBold, float height) { return EmbeddedFonts::get().uiFont (semiBold, height); }
juce::Font monoFont (bool medium, float height) { return EmbeddedFonts::get().monoFont (medium, height); }
juce::Font logoFont (float height) { return EmbeddedFonts::get().logoFont (height); }
