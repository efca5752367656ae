#pragma once

#include "TestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <typeinfo>

namespace kestal::test
{
// Sets the active theme for one scope.
struct ScopedTheme
{
    explicit ScopedTheme (int theme) : previous (currentThemeIndex.load()) { currentThemeIndex.store (theme); }
    ~ScopedTheme() { currentThemeIndex.store (previous); }
    int previous;
};

// Installs a look-and-feel as JUCE's default for one scope, dropping typefaces resolved before.
struct ScopedDefaultLookAndFeel
{
    explicit ScopedDefaultLookAndFeel (juce::LookAndFeel& lf)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lf);
        juce::Typeface::clearTypefaceCache();
    }
    ~ScopedDefaultLookAndFeel()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
};

// Writes a picture into the build folder for a reader to look at.
inline void writeSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::File (KESTAL_TEST_BINARY_DIR).getChildFile ("snapshots").getChildFile ("ui");
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::uint32 argbAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

// Number of pixels that differ from the given colour.
inline int countPixelsNot (const juce::Image& image, juce::Colour c, juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getARGB() != c.getARGB())
                ++n;
    return n;
}
// True when two pictures agree on every pixel of an area.
inline bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// True when two pictures have the same size and the same pixels.
inline bool sameImage (const juce::Image& a, const juce::Image& b) { return a.getBounds() == b.getBounds() && sameArea (a, b, a.getBounds()); }

// The picture of the first popup-menu window other than the owner's to show, taken as soon as it
// exists (a menu closes itself when the process is not in front); invalid when none shows in time.
inline juce::Image snapshotOpenMenu (const juce::Component& owner, int timeoutMs = 3000)
{
    const auto findMenuWindow = [&owner]() -> juce::Component* {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i);
                c != &owner && c->isShowing() && juce::String (typeid (*c).name()).contains ("MenuWindow"))
                return c;
        return nullptr;
    };
    juce::Image shot;
    pumpMessagesUntil ([&] {
        if (auto* menuWindow = findMenuWindow())
            shot = menuWindow->createComponentSnapshot (menuWindow->getLocalBounds());
        return shot.isValid();
    }, timeoutMs);
    return shot;
}

// A test programme is not a JUCE application, so JUCE leaves X errors to Xlib's default handler,
// which ends the process on the first one (a bare virtual display without a window manager lacks
// some of the atoms JUCE asks for). Ignore them, as JUCE's own application handler does.
inline int ignoreXError (void*, void*) { return 0; }
inline void installQuietXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    if (auto* lib = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        if (auto* set = reinterpret_cast<Handler (*) (Handler)> (::dlsym (lib, "XSetErrorHandler")))
            set (&ignoreXError);
}

// Stands in for a component's cached image to record the areas it asks to repaint (a whole repaint as
// one area larger than any component), painting nothing.
struct RepaintAreas : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add ({ 0, 0, 1 << 20, 1 << 20 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& r) override
    {
        areas.add (r);
        return true;
    }
    void releaseResources() override {}
    bool touches (juce::Rectangle<float> a) const { return areas.intersects (a.getSmallestIntegerContainer()); }
    juce::RectangleList<int> areas;
};

} // namespace kestal::test
