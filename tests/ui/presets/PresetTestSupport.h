// What the preset, snap-group and prompt tests share: the message drain, the documents folder
// emptied around each test, a text file writer.
#pragma once

#include "TestSupport.h"
#include "support/PlainParameters.h"

#include "diagnostics/ClickRepair.h"
#include "ui/presets/KestalPromptOverlay.h"
#include "ui/presets/PresetFiles.h"

#include <gtest/gtest.h>

// Runs every message already posted (menus, asynchronous dialogs, their completions).
inline void drainMessages()
{
    for (int i = 0; i < 10000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            return;
}

// A preset text holding one compressor threshold, written the way JUCE writes presets.
inline juce::String presetText (float compThresh, const char* root = "State")
{
    juce::XmlElement xml (root);
    for (int i = 0; i < 4; ++i)
        xml.setAttribute ("chainOrder" + juce::String (i), juce::String ((int[]) { 1, 2, 0, 3 }[i]));
    auto* p = xml.createNewChildElement ("PARAM");
    p->setAttribute ("id", "comp_thresh");
    p->setAttribute ("value", compThresh);
    return xml.toString();
}

inline juce::File kestalFolder() { return getPresetsFolder().getParentDirectory(); }

// Starts every test from an empty documents folder and leaves it empty, with the process-wide
// records (reader seam, last error, file event log) as other tests expect them.
struct CleanDocuments
{
    CleanDocuments() { kestalFolder().deleteRecursively(); }
    ~CleanDocuments()
    {
        kestalFolder().deleteRecursively();
        presetFileReader() = nullptr;
        lastErrorText = {};
        fileEventLog.clear();
    }
};

inline void writeText (const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithText (text));
}
