#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The embedded typefaces: Oxanium (controls, captions, menus), Sometype Mono (numbers, read-outs)
// and Michroma (the logotype). Callable from any thread.

juce::Font uiFont (bool semiBold, float height);
juce::Font monoFont (bool medium, float height);
juce::Font logoFont (float height);

// One set of typefaces made from font data. The process-wide set (made from the embedded font
// files) backs the free functions above; a face that cannot be made from its data stays empty and
// its users fall back to the platform's default sans-serif face.
class EmbeddedFonts
{
public:
    enum Face
    {
        oxaniumMedium,
        oxaniumSemiBold,
        sometypeMonoRegular,
        sometypeMonoMedium,
        michromaRegular,
        numFaces
    };

    struct Blob
    {
        const void* data = nullptr;
        size_t size = 0;
    };

    explicit EmbeddedFonts (const std::array<Blob, numFaces>& blobs);

    // The face, or null when it could not be made.
    juce::Typeface::Ptr typeface (Face face) const { return faces[(size_t) face]; }

    juce::Font uiFont (bool semiBold, float height) const;
    juce::Font monoFont (bool medium, float height) const;
    juce::Font logoFont (float height) const;

    // The process-wide set made from the embedded font files; created on first use, deleted when
    // JUCE shuts down.
    static const EmbeddedFonts& get();

private:
    std::array<juce::Typeface::Ptr, numFaces> faces;
};
