/*
 * Assembles the support report as one string: a readable header, the diagnostic text as returned
 * by the seal function, and an end line. The header is masked as a whole before the rest is added.
 * Masking turns the text into code points, lets a chain of passes edit that one buffer in place
 * and turns it back; the passes depend on their order, since each sees what the previous ones
 * left. Values that change from run to run come from ReportSources where a function is set,
 * otherwise from the system or the editor.
 */
#include "diagnostics/SupportReport.h"

#include "diagnostics/BundleInfo.h"
#include "diagnostics/SealedDiagnosticBlock.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <locale.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <wctype.h>

namespace
{
// One element per character, so the passes can index, look at neighbours and replace by position
// without cutting a multi-byte UTF-8 sequence.
std::u32string toCodePoints (const juce::String& text)
{
    std::u32string out;
    out.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        out.push_back ((char32_t) p.getAndAdvance());
    return out;
}

// The cast relies on both character types having the same size. Reading ends at the terminating
// zero that c_str() supplies.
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

// Letters and digits as Unicode classifies them, whatever locale the host runs in: the C library's
// test in a UTF-8 locale of its own (the process's locale, often "C", knows only ASCII letters). Without
// such a locale every character outside ASCII that is no blank counts as a letter.
bool isLetterOrDigit (char32_t c)
{
    if (c < 0x80)
        return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');

    // Created once, on the first non-ASCII character, and kept for the life of the process.
    // newlocale makes a separate object, so the host's current locale is not changed.
    static const locale_t unicode = [] {
        for (const char* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
            if (auto loc = ::newlocale (LC_CTYPE_MASK, name, (locale_t) 0))
                return loc;
        return (locale_t) 0;
    }();
    if (unicode != (locale_t) 0)
        return ::iswalnum_l ((wint_t) c, unicode) != 0;
    return ! juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) c);
}

bool isWordCharacter (char32_t c)
{
    return isLetterOrDigit (c) || c == U'+' || c == U'-' || c == U'.' || c == U'_';
}

// Characters that go on with a folder name, and characters that go on with a word.
bool isFolderNameCharacter (char32_t c) { return isLetterOrDigit (c) || c == U'_' || c == U'-' || c == U'.'; }
bool isInWordCharacter (char32_t c) { return isLetterOrDigit (c) || c == U'_'; }

// Replaces every occurrence of `word` that no letter, digit or "_" touches on either side.
void maskWholeWord (std::u32string& text, const std::u32string& word, const std::u32string& replacement)
{
    // An empty word would be found at every position, so an empty user name would scatter
    // replacements through the text.
    if (word.empty())
        return;
    size_t from = 0;
    for (;;)
    {
        const auto at = text.find (word, from);
        if (at == std::u32string::npos)
            return;
        const auto end = at + word.size();
        // For the word "ann", "ann-pc" and "ann.wav" match because "-" and "." do not go on with a
        // word here, while "joanna" is left alone.
        const bool alone = (at == 0 || ! isInWordCharacter (text[at - 1])) && (end == text.size() || ! isInWordCharacter (text[end]));
        if (alone)
        {
            text.replace (at, word.size(), replacement);
            from = at + replacement.size();
        }
        else
        {
            from = at + 1;
        }
    }
}

// Replaces the home folder by "~" wherever it stands as a path: followed by the end, a separator, a
// blank or any other character that cannot go on a folder name.
void maskHomeFolder (std::u32string& text, std::u32string home)
{
    // Without its trailing separators "/home/ann/" also matches a mention of "/home/ann". One
    // character is always left, so "/" survives to be rejected by the next test.
    while (home.size() > 1 && (home.back() == U'/' || home.back() == U'\\'))
        home.pop_back();
    if (home.size() < 2) // no home, or the root folder itself
        return;
    const std::u32string tilde (1, U'~');
    size_t from = 0;
    for (;;)
    {
        const auto at = text.find (home, from);
        if (at == std::u32string::npos)
            return;
        const auto end = at + home.size();
        // With the home "/home/ann", "/home/ann/x.wav" becomes "~/x.wav", but "/home/anna/x.wav"
        // stays as it is and is left to the "/home/" pass.
        if (end == text.size() || ! isFolderNameCharacter (text[end]))
            text.replace (at, home.size(), tilde);
        // Right in both cases: just behind the one-character "~" after a replacement, or one past
        // the start of a rejected match.
        from = at + 1;
    }
}

// Starts from each "@" and widens to both sides over word characters, then replaces the run only
// if it looks like an address.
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

// Collects homes and names from both JUCE and the account database, since the two can differ.
// getpwuid may return null, and its result lies in storage that later calls can overwrite, so the
// strings are copied at once.
juce::String anonymiseSupportText (const juce::String& text)
{
    juce::StringArray homes { juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() };
    juce::StringArray names { juce::SystemStats::getLogonName() };
    if (const auto* account = ::getpwuid (::getuid()))
    {
        if (account->pw_dir != nullptr)
            homes.addIfNotAlreadyThere (juce::String::fromUTF8 (account->pw_dir));
        if (account->pw_name != nullptr)
            names.addIfNotAlreadyThere (juce::String::fromUTF8 (account->pw_name));
    }
    return anonymiseSupportText (text, homes, names);
}

juce::String anonymiseSupportText (const juce::String& text, const juce::StringArray& homeFolders,
                                   const juce::StringArray& userNames)
{
    auto chars = toCodePoints (text);
    // The longest home first, so that a home inside another is not cut in two.
    auto homes = homeFolders;
    std::sort (homes.begin(), homes.end(), [] (const juce::String& a, const juce::String& b) { return a.length() > b.length(); });
    for (const auto& home : homes)
        maskHomeFolder (chars, toCodePoints (home));
    maskSegmentsAfter (chars, U"/Users/");
    maskSegmentsAfter (chars, U"\\Users\\");
    maskSegmentsAfter (chars, U"/home/");
    // Must run before the user names: "***@mail.org" has no word character left of the "@", so the
    // domain would no longer be masked.
    maskEmailRuns (chars);
    for (const auto& name : userNames)
        maskWholeWord (chars, toCodePoints (name.trim()), U"***");
    return fromCodePoints (chars);
}

// Falls back on the executable's file name when the description is empty or contains "unknown" in
// any case: "host.bin" gives "host".
juce::String supportHostName (const juce::String& hostDescription, const juce::File& hostExecutable)
{
    if (hostDescription.isEmpty() || hostDescription.containsIgnoreCase ("unknown"))
        return hostExecutable.getFileNameWithoutExtension();
    return hostDescription;
}

// Swaps only the seven-character prefix: "Mac OSX 10.15" gives "macOS 10.15". Other names pass
// through unchanged.
juce::String supportSystemName (const juce::String& operatingSystemName)
{
    if (operatingSystemName.startsWith ("Mac OSX"))
        return "macOS" + operatingSystemName.substring (7);
    return operatingSystemName;
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2 because floor yields
// -3, which is odd. The value must be finite and fit in 64 bits.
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

// The pointer refers into the caller's array. If several displays are marked main, the last one
// counts; with none, or an empty list, the result is "?".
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

    // Used twice: for the version lookup and as the fallback for the host's name.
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
    // Megabytes are divided by 1024 and rounded, so 16000 MB (15.625) is shown as 16 GB.
    header << "System     : " << supportSystemName (juce::SystemStats::getOperatingSystemName()) << ", " << processorBrandText()
           << " (" << juce::SystemStats::getNumCpus() << " cores), "
           << roundHalfToEven (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0) << " GB RAM\n";
    // A zoom scale of 1.25 is shown as 125 %. The relaxed load suffices because just this one
    // value is read.
    header << "Display    : " << mainDisplaySizeText (displays) << ", window " << editor.getWidth() << "x" << editor.getHeight()
           << " at " << roundHalfToEven (p.uiZoomScale.load (std::memory_order_relaxed) * 100.0) << " %\n";
    header << "Audio      : " << formatGeneralNumber (p.getSampleRate()) << " Hz, " << p.getBlockSize() << " samples per block\n";
    header << privacyParagraph;

    // Lines meant to be masked must be in the header by now. The sealed block is added afterwards
    // because its base64 text can contain "/" and chance words, and a replacement inside it would
    // make it unreadable.
    auto report = anonymiseSupportText (header);
    report << "\n--- Diagnostic data (encrypted; readable only by ZEVO Audio support) ---\n";
    report << (sources.seal ? sources.seal (buildDiagnosticData (editor, sources)) : sealDiagnosticText (buildDiagnosticData (editor, sources)));
    report << "=== END ===\n";
    return report;
}
