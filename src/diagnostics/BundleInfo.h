#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// Version texts of application and service bundles for the support report.
//
// A bundle is a folder whose name ends in ".app" or ".xpc"; its information dictionary is the XML
// property list <bundle>/Contents/Info.plist.

// The information dictionary of one bundle, as read from its Info.plist.
struct BundleInfoDictionary
{
    std::unique_ptr<juce::XmlElement> plist; // the <plist> root
};

// Reads <bundle>/Contents/Info.plist: a regular file of at most 1 MiB, parsed as text, refused when it
// declares entities. Null when there is no usable property list.
std::unique_ptr<BundleInfoDictionary> openBundleInfo (const juce::File& bundle);

// The value of a key of the top-level dictionary when it is a <string> of at most 255 UTF-8 bytes;
// empty otherwise (missing key, another type, too long).
std::string getBundleInfoString (const BundleInfoDictionary& bundle, const juce::String& key);

// The version of the bundle that holds the path: walks up to the nearest ".app" or ".xpc" folder
// (letter case ignored; the walk ends at the file-system root) and gives "short (build)", the short
// version alone, " (build)" or "" as the bundle's texts allow. A missing or empty path gives "".
juce::String bundleVersionForPath (const juce::String& path);
