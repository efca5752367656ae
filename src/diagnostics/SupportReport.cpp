#include "diagnostics/SupportReport.h"

#include "diagnostics/BundleInfo.h"
#include "diagnostics/SealedDiagnosticBlock.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"

#include <cmath>
#include <cwctype>
#include <string>

namespace
{
std::u32string toCodePoints (const juce::String& text)
{
    std::u32string out;
    out.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        out.push_back ((char32_t) p.getAndAdvance());
    return out;
}

juce::String fromCodePoints (const std::u32string& text)
{
    static_assert (sizeof (juce::CharPointer_UTF32::CharType) == sizeof (char32_t));
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.c_str())));
}

// Masks the segment after every occurrence of the pattern, up to a blank, "/", "\" or a line feed.
// After an empty segment the search goes on right there, so that a pattern that follows at once is
// still found.
void maskSegmentsAfter (std::u32string& text, const std::u32string& pattern)
{
    size_t from = 0;
    for (;;)
    {
        const auto at = text.find (pattern, from);
        if (at == std::u32string::npos)
            return;
        const size_t start = at + pattern.size();
        size_t end = start;
        while (end < text.size() && text[end] != U' ' && text[end] != U'/' && text[end] != U'\\' && text[end] != U'\n')
            ++end;
        if (end > start)
        {
            text.replace (start, end - start, U"***");
            from = start + 3;
        }
        else
        {
            from = start;
        }
    }
}

bool isWordCharacter (char32_t c)
{
    return std::iswalnum ((wint_t) c) != 0 || c == U'+' || c == U'-' || c == U'.' || c == U'_';
}

void maskEmailRuns (std::u32string& text)
{
    size_t from = 0;
    for (;;)
    {
        const auto at = text.find (U'@', from);
        if (at == std::u32string::npos)
            return;
        size_t start = at;
        while (start > 0 && isWordCharacter (text[start - 1]))
            --start;
        size_t end = at + 1;
        while (end < text.size() && isWordCharacter (text[end]))
            ++end;

        const bool leftPart = start < at;
        const bool rightPart = end > at + 1;
        const bool rightHasDot = rightPart && text.find (U'.', at + 1) < end;
        if (leftPart && rightPart && rightHasDot)
        {
            text.replace (start, end - start, U"[email]");
            from = start + 7;
        }
        else
        {
            from = at + 1;
        }
    }
}

const char* const privacyParagraph = "This report contains no personal information: no names, e-mail addresses\n"
                                     "or file paths. The diagnostic data below is encrypted and can\n"
                                     "be read only by ZEVO Audio support.\n";
} // namespace

juce::String anonymiseSupportText (const juce::String& text)
{
    auto chars = toCodePoints (text);
    maskSegmentsAfter (chars, U"/Users/");
    maskSegmentsAfter (chars, U"\\Users\\");
    maskSegmentsAfter (chars, U"/home/");
    maskEmailRuns (chars);
    return fromCodePoints (chars);
}

juce::String supportHostName (const juce::String& hostDescription, const juce::File& hostExecutable)
{
    if (hostDescription.isEmpty() || hostDescription.containsIgnoreCase ("unknown"))
        return hostExecutable.getFileNameWithoutExtension();
    return hostDescription;
}

juce::String supportSystemName (const juce::String& operatingSystemName)
{
    if (operatingSystemName.startsWith ("Mac OSX"))
        return "macOS" + operatingSystemName.substring (7);
    return operatingSystemName;
}

juce::int64 roundHalfToEven (double value)
{
    const double down = std::floor (value);
    const double rest = value - down;
    if (rest > 0.5)
        return (juce::int64) down + 1;
    if (rest < 0.5)
        return (juce::int64) down;
    return std::fmod (down, 2.0) == 0.0 ? (juce::int64) down : (juce::int64) down + 1;
}

juce::String mainDisplaySizeText (const juce::Array<juce::Displays::Display>& displays)
{
    const juce::Displays::Display* main = nullptr;
    for (const auto& d : displays)
        if (d.isMain)
            main = &d;
    if (main == nullptr)
        return "?";
    return juce::String (main->totalArea.getWidth()) + "x" + juce::String (main->totalArea.getHeight());
}

juce::String buildSupportReport (MasteringChainEditor& editor) { return buildSupportReport (editor, {}); }

juce::String buildSupportReport (MasteringChainEditor& editor, const ReportSources& sources)
{
    auto& p = editor.processor;
    const auto wallMs = sources.wallClockMs ? sources.wallClockMs() : juce::Time::currentTimeMillis();

    const auto hostExecutable = juce::File::getSpecialLocation (juce::File::hostApplicationPath);
    const auto hostVersion = bundleVersionForPath (hostExecutable.getFullPathName());
    const auto displays = sources.displays ? sources.displays() : editor.displayList();

    juce::String header;
    header << "=== KESTAL SUPPORT REPORT ===\n";
    header << "Generated  : " << juce::Time (wallMs).formatted ("%Y-%m-%d %H:%M:%S") << " (local time)\n";
    header << "Product    : KESTAL " << KESTAL_VERSION_STRING << " ("
           << juce::AudioProcessor::getWrapperTypeDescription (p.wrapperType) << ")\n";
    header << "Host       : " << supportHostName (juce::PluginHostType().getHostDescription(), hostExecutable)
           << (hostVersion.isNotEmpty() ? "  " + hostVersion : juce::String()) << "\n";
    header << "System     : " << supportSystemName (juce::SystemStats::getOperatingSystemName()) << ", " << processorBrandText()
           << " (" << juce::SystemStats::getNumCpus() << " cores), "
           << roundHalfToEven (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0) << " GB RAM\n";
    header << "Display    : " << mainDisplaySizeText (displays) << ", window " << editor.getWidth() << "x" << editor.getHeight()
           << " at " << roundHalfToEven (p.uiZoomScale.load (std::memory_order_relaxed) * 100.0) << " %\n";
    header << "Audio      : " << formatGeneralNumber (p.getSampleRate()) << " Hz, " << p.getBlockSize() << " samples per block\n";
    header << privacyParagraph;

    auto report = anonymiseSupportText (header);
    report << "\n--- Diagnostic data (encrypted; readable only by ZEVO Audio support) ---\n";
    report << (sources.seal ? sources.seal (buildDiagnosticData (editor, sources)) : sealDiagnosticText (buildDiagnosticData (editor, sources)));
    report << "=== END ===\n";
    return report;
}
