// Hover tips: the text for a key, the hover resolution of the editor timer and the tips.txt switch.

#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"

#include "ui/editor/TipKeyTable.h"
#include "ui/editor/Tips.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestal::tips
{
bool fileHidesTips (const juce::File& file)
{
    // Only a small regular file counts; anything else (missing, a folder, a pipe or device, a large
    // file) is other content. Opened without blocking, so a pipe of that name cannot stall.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    char bytes[maxTipsFileBytes + 1];
    ssize_t got = -1;
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxTipsFileBytes)
        got = ::read (fd, bytes, sizeof (bytes));
    ::close (fd);
    if (got < 0 || got > maxTipsFileBytes)
        return false;

    return juce::String::fromUTF8 (bytes, (int) got).trim().equalsIgnoreCase ("off");
}
} // namespace kestal::tips

juce::String MasteringChainEditor::resolveTipText (const juce::String& key) const
{
    auto variant = key;
    if (key == "HEADER.ZOOM" && fullScreenActive)
    {
        variant = "HEADER.ZOOM_FS";
    }
    else if (key == "HEADER.IMAGEVIEW" && imageView.isVisible())
    {
        variant = "HEADER.FFTVIEW";
    }
    else if (key == "LIMITER.IMPACT")
    {
        if (const auto* mode = processor.apvts.getRawParameterValue ("lim_mode"))
        {
            switch ((int) mode->load())
            {
                case 1: variant = "LIMITER.IMPACT_1"; break;
                case 2: variant = "LIMITER.IMPACT_2"; break;
                case 3: variant = "LIMITER.IMPACT_3"; break;
                case 4: variant = "LIMITER.IMPACT_NA"; break;
                default: break;
            }
        }
    }

    auto text = lookupTipText (variant);
    if (text.isEmpty() && variant != key)
        text = lookupTipText (key);
    return text;
}

juce::String MasteringChainEditor::runHoverResolution()
{
    juce::String text;
    if (analyser.tipsVisible.load())
    {
        const auto hover = mouseHover();
        auto* under = hover.component;
        if (under != nullptr && under == &exitButton)
        {
            text = resolveTipText ("FULLSCREEN.EXIT");
        }
        else if (under != nullptr && (under == &content || content.isParentOf (under)))
        {
            // From the hovered component up to (not including) the content: the first key with a text,
            // else the first tooltip.
            for (auto* c = under; c != nullptr && c != &content; c = c->getParentComponent())
            {
                juce::String key;
                if (auto* provider = dynamic_cast<kestal::tips::TipProvider*> (c))
                    key = provider->getTipKeyAt (c->getLocalPoint (nullptr, hover.screenPosition).roundToInt());
                if (key.isEmpty())
                    key = c->getProperties()[kestal::tips::tipKeyProperty].toString();
                if (key.isNotEmpty())
                {
                    text = resolveTipForTimer (key);
                    if (text.isNotEmpty())
                        break;
                }
                if (auto* client = dynamic_cast<juce::TooltipClient*> (c))
                {
                    const auto tooltip = client->getTooltip();
                    if (tooltip.isNotEmpty())
                    {
                        text = tooltip;
                        break;
                    }
                }
            }
        }
    }

    // The hash is computed before the lock is taken; text and hash change together under it, as the
    // analyser's drawing reads them together.
    juce::uint64 hash = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101u + (juce::uint64) p.getAndAdvance();

    bool changed = false;
    {
        const juce::SpinLock::ScopedLockType sl (analyser.tipLock);
        if (text != analyser.tipText)
        {
            analyser.tipText = text;
            analyser.tipTextHash = hash;
            changed = true;
        }
    }
    if (changed)
    {
        ++tipRepaintCount;
        analyser.repaint (analyser.tipsLineArea.getIntersection (analyser.getLocalBounds()));
    }
    return text;
}
