/*
 * Finds the version text of the .app or .xpc bundle that contains a given path.
 * bundleVersionForPath climbs from the path to the bundle folder, openBundleInfo reads the
 * Info.plist there under size and depth limits, and getBundleInfoString looks up single values in
 * the result. The dictionary object owns the parsed XML and must outlive look-ups in it. Failure
 * shows as a null dictionary or an empty string, without a reason.
 */
#include "diagnostics/BundleInfo.h"

#include "processor/UntrustedFile.h"

#include <unistd.h>

namespace
{
constexpr juce::int64 maxInfoPlistBytes = 1024 * 1024;
constexpr size_t maxValueBytes = 255;
constexpr int maxInfoPlistDepth = 64;

bool pathExists (const juce::String& path)
{
    return ::access (path.toRawUTF8(), F_OK) == 0;
}

bool isBundleFolderName (const juce::String& name)
{
    return name.endsWithIgnoreCase (".app") || name.endsWithIgnoreCase (".xpc");
}
} // namespace

std::unique_ptr<BundleInfoDictionary> openBundleInfo (const juce::File& bundle)
{
    const auto infoFile = bundle.getChildFile ("Contents").getChildFile ("Info.plist");
    juce::MemoryBlock bytes;
    if (readCappedRegularFile (infoFile, bytes, maxInfoPlistBytes) != UntrustedRead::ok)
        return nullptr;

    // A property list carries a document type line; entity declarations have no place in one and
    // would be expanded without a bound, so a file that holds any is not read, nor one nested deeper
    // than a version look-up could need.
    auto xml = parseUntrustedXml (static_cast<const char*> (bytes.getData()), bytes.getSize(), maxInfoPlistDepth, true);
    if (xml == nullptr || ! xml->hasTagName ("plist"))
        return nullptr;

    auto dictionary = std::make_unique<BundleInfoDictionary>();
    dictionary->plist = std::move (xml);
    return dictionary;
}

std::string getBundleInfoString (const BundleInfoDictionary& bundle, const juce::String& key)
{
    if (bundle.plist == nullptr)
        return {};

    // Only entries directly in the top dictionary are searched; the same key inside a nested one
    // does not match.
    const auto* dict = bundle.plist->getChildByName ("dict");
    if (dict == nullptr)
        return {};

    // <key>K</key> followed by its value element; the first entry of the key counts.
    for (const auto* child = dict->getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (! child->hasTagName ("key") || child->getAllSubText() != key)
            continue;

        const auto* value = child->getNextElement();
        if (value == nullptr || ! value->hasTagName ("string"))
            return {};

        const auto text = value->getAllSubText();
        const auto bytes = text.getNumBytesAsUTF8();
        // A value of 255 bytes is returned whole, and one of 256 gives an empty string, not a
        // shortened one.
        if (bytes > maxValueBytes)
            return {};
        return std::string (text.toRawUTF8(), bytes);
    }
    return {};
}

juce::String bundleVersionForPath (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    juce::String current = path;
    // The innermost bundle wins: from /Applications/Example.app/Contents/MacOS/Example three steps
    // up reach Example.app, while a path inside an .xpc stops at that one.
    while (pathExists (current) && ! isBundleFolderName (juce::File (current).getFileName()))
    {
        const auto parent = juce::File (current).getParentDirectory().getFullPathName();
        // The root is its own parent, so this ends the climb when no bundle folder is found.
        if (parent == current)
            break;
        current = parent;
    }

    if (! pathExists (current))
        return {};

    const auto info = openBundleInfo (juce::File (current));
    if (info == nullptr)
        return {};

    const auto shortVersion = juce::String::fromUTF8 (getBundleInfoString (*info, "CFBundleShortVersionString").c_str());
    const auto build = juce::String::fromUTF8 (getBundleInfoString (*info, "CFBundleVersion").c_str());

    // Version 2.1 with build 345 gives "2.1 (345)"; without a build it is just "2.1".
    if (build.isEmpty())
        return shortVersion;
    return shortVersion + " (" + build + ")";
}
