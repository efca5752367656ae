/*
 * Finds, reads, applies and writes two small per-user files: an EQ thread mode word and an XML
 * element of start-up settings. Start-up settings go from the documents folder through a
 * size-capped read and a checked parse into a flat ValueTree, and from there into clamped atomics
 * and host parameters. The tree itself is kept as well, and the later lookups by key or view index
 * answer from the processor's copy, so they give built-in or fallback values until a file has been
 * applied.
 */
#include "processor/SettingsFiles.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/UntrustedFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace
{
constexpr juce::int64 maxEqThreadsBytes = 64;
constexpr juce::int64 maxStartupDefaultsBytes = 64 * 1024;
constexpr int maxStartupDefaultsDepth = 64;

// The whole file as text, or nothing when it is not a regular file of at most maxBytes bytes. Read
// without blocking: a FIFO or device at the path is refused, never opened (an instance being created
// would otherwise wait for a writer).
std::optional<juce::String> readSmallTextFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock data;
    if (readUntrustedFile (file, data, maxBytes) != UntrustedRead::ok)
        return std::nullopt;

    return juce::String::createStringFromData (data.getData(), (int) data.getSize());
}

// C-library integer value of a token: leading blanks, an optional sign, digits; 0 without digits.
int cIntegerValue (const juce::String& token)
{
    const auto utf8 = token.toStdString();
    // strtol saturates at the limits of long, and the clamp then brings a 64-bit long into int
    // range, so "99999999999" gives 2147483647 instead of a wrapped value.
    const long value = std::strtol (utf8.c_str(), nullptr, 10);
    return (int) std::clamp<long> (value, INT_MIN, INT_MAX);
}

void setParameterFromPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    // The host setter expects a normalised 0..1 value, so the plain value goes through the
    // parameter's own range first.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}
} // namespace

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "KESTAL";
    options.filenameSuffix = "settings";
    options.folderName = "ZEVO Audio/KESTAL";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::File getEqThreadsFile()
{
    // The default file is the settings file itself; taking its parent keeps only the platform's
    // folder choice from the options.
    return settingsFileOptions().getDefaultFile().getParentDirectory().getChildFile ("eqthreads.txt");
}

juce::File getStartupDefaultsFile()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("ZEVO Audio")
        .getChildFile ("KESTAL")
        .getChildFile ("startup-defaults.xml");
}

std::optional<int> readEqThreadsModeFile (const juce::File& file)
{
    const auto text = readSmallTextFile (file, maxEqThreadsBytes);
    if (! text)
        return std::nullopt;

    const auto word = text->trim().toLowerCase();
    if (word == "on")
        return eqThreadsOn;
    if (word == "off")
        return eqThreadsOff;
    // An empty or unknown word still counts as a file that was read, so it gives auto, and
    // readEqThreadsMode then overwrites the mode with 0. Only nullopt leaves the mode alone.
    return eqThreadsAuto;
}

void readEqThreadsMode (std::atomic<int>& mode)
{
    if (const auto fileMode = readEqThreadsModeFile (getEqThreadsFile()))
        mode.store (*fileMode);
}

void applyUiViewStateText (const juce::String& text,
                           std::array<std::atomic<int>, StartupDefaultsTargets::uiViewStateSize>& entries)
{
    // Without this return the loop would see one empty token and overwrite entry 0 with 0.
    if (text.isEmpty())
        return;

    size_t index = 0;
    int tokenStart = 0;
    // With "5 0 12" the tokens start at 0, 2 and 4 and fill entries 0 to 2. Two spaces in a row
    // enclose an empty token, which stores 0, so "3  7" gives 3, 0, 7.
    for (;;)
    {
        const int space = text.indexOfChar (tokenStart, ' ');
        const auto token = space < 0 ? text.substring (tokenStart) : text.substring (tokenStart, space);
        entries[index].store (cIntegerValue (token));

        // The index moves on only when another token follows, and reaching the array's size ends
        // the loop, so surplus tokens are ignored and no store goes past the end.
        if (space < 0 || ++index >= entries.size())
            break;
        tokenStart = space + 1;
    }
}

bool applyStartupDefaultsFile (const juce::File& file, StartupDefaultsTargets& targets)
{
    // Read without blocking, capped, and parsed only when it is valid UTF-8, shallow and declares no
    // document type or entities (one element with attributes is all our writer makes).
    juce::MemoryBlock data;
    if (readUntrustedFile (file, data, maxStartupDefaultsBytes) != UntrustedRead::ok)
        return false;

    const auto xml = parseUntrustedXml (static_cast<const char*> (data.getData()), data.getSize(), maxStartupDefaultsDepth);
    if (xml == nullptr || xml->getTagName() != "KESTALStartup")
        return false;

    juce::ValueTree tree (xml->getTagName());
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        tree.setProperty (xml->getAttributeName (i), xml->getAttributeValue (i), nullptr);

    // The tree keeps the file's text as read, while the clamps below shape only the atomics: a
    // uiThemeId of "9" is stored as 5 but stays "9" in the tree.
    targets.startupDefaults = tree;

    if (tree.hasProperty ("uiThemeId"))
        targets.uiThemeId.store (std::clamp ((int) tree["uiThemeId"], 0, 5), std::memory_order_relaxed);
    if (tree.hasProperty ("kestalTint"))
        targets.kestalTint.store (std::clamp ((int) tree["kestalTint"], 0, 2), std::memory_order_relaxed);
    if (tree.hasProperty ("uiZoomScale"))
        targets.uiZoomScale.store (std::clamp ((double) tree["uiZoomScale"], 0.5, 3.0), std::memory_order_relaxed);
    if (tree.hasProperty ("outputKMode"))
        targets.outputKMode.store (std::clamp ((int) tree["outputKMode"], 0, 5), std::memory_order_relaxed);
    // Attributes arrive as text, so JUCE's conversion decides the flag: a non-zero integer, "true"
    // or "yes" counts as true.
    if (tree.hasProperty ("monPrintExport"))
        targets.monPrintExport.store ((bool) tree["monPrintExport"]);
    if (tree.hasProperty ("monSectionOff"))
        targets.monSectionOff.store ((bool) tree["monSectionOff"]);
    if (tree.hasProperty ("uiViewState"))
        applyUiViewStateText (tree["uiViewState"].toString(), targets.uiViewState);

    for (const char* id : { "gon_persist", "gon_speed", "gon_type", "gon_zoom" })
    {
        // Calling an empty std::function throws, so without a lookup these settings are skipped
        // and the rest of the file still applies.
        if (! tree.hasProperty (id) || ! targets.findParameter)
            continue;
        // A value that is no finite number is no setting: the parameter keeps its default.
        if (auto* parameter = targets.findParameter (id); parameter != nullptr && std::isfinite ((float) (double) tree[id]))
            setParameterFromPlainValue (*parameter, (float) (double) tree[id]);
    }

    return true;
}

void applyStartupDefaults (StartupDefaultsTargets& targets)
{
    applyStartupDefaultsFile (getStartupDefaultsFile(), targets);
}

juce::var readStartupDefault (const MasteringChainProcessor& processor, const juce::String& key)
{
    const auto& tree = processor.startupDefaults;
    // juce::Identifier asserts on an empty name, so an empty key is looked up as "-" instead.
    const juce::Identifier id (key.isEmpty() ? juce::String ("-") : key);
    // A value loaded from the file comes back as a string var, whereas the built-in values below
    // are int or double, so callers need to convert the result rather than test its type.
    if (tree.isValid() && tree.hasProperty (id))
        return tree.getProperty (id);

    if (key == "uiThemeId")
        return 5;
    if (key == "outputKMode")
        return 1;
    if (key == "uiZoomScale")
        return 1.0;
    if (key == "kestalTint")
        return 0;
    return {};
}

int readStartupViewState (const MasteringChainProcessor& processor, int index, int fallback)
{
    const auto& tree = processor.startupDefaults;
    if (! tree.isValid() || ! tree.hasProperty ("uiViewState") || index < 0)
        return fallback;

    const auto text = tree.getProperty ("uiViewState").toString();
    int start = 0;
    // Walks the tokens by their separating spaces. For index 1 of "4 17 9", token 0 is passed
    // over, start becomes 2, and the digits up to the next space give 17.
    for (int token = 0;; ++token)
    {
        const int space = text.indexOfChar (start, ' ');
        const int end = space < 0 ? text.length() : space;
        if (token == index)
        {
            int value = 0;
            for (int i = start; i < end; ++i)
            {
                const auto c = text[i];
                // Stops at the first character that is no digit, a sign included: "-7" reads as 0
                // here, while applyUiViewStateText stores -7 for the same token.
                if (c < '0' || c > '9')
                    break;
                // Tested before multiplying so that the int cannot overflow. Once the value is
                // INT_MAX it stays above the limit, so further digits leave it there.
                value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (int) (c - '0');
            }
            return value;
        }
        if (space < 0)
            return fallback;
        start = space + 1;
    }
}

bool writeStartupDefaultsFile (const juce::ValueTree& tree, const juce::File& file)
{
    // An invalid tree yields no XML, and the file is then left untouched.
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return xml->writeTo (file, format);
}
