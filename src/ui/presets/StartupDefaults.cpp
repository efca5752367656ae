/*
 * Gathers interface settings from the processor into one tree, writes it to disk and keeps the
 * same tree in processor.startupDefaults. Saving reads the previous tree before replacing it,
 * because the analyser view keys are carried over from there. Both commands call markStartupTheme
 * last, once the tree in memory has changed.
 */
#include "ui/presets/StartupDefaults.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SessionState.h"
#include "processor/SettingsFiles.h"
#include "ui/editor/MasteringChainEditor.h"

void saveStartupDefaults (MasteringChainEditor& editor)
{
    auto& processor = editor.processor;

    juce::ValueTree tree (startupDefaultsType);
    tree.setProperty ("uiThemeId", processor.uiThemeId.load(), nullptr);
    tree.setProperty ("kestalTint", processor.kestalTint.load(), nullptr);
    tree.setProperty ("uiZoomScale", processor.uiZoomScale.load(), nullptr);
    tree.setProperty ("outputKMode", processor.outputKMode.load(), nullptr);
    tree.setProperty ("monPrintExport", processor.monPrintExport.load(), nullptr);
    tree.setProperty ("monSectionOff", processor.monSectionOff.load(), nullptr);
    tree.setProperty ("uiViewState", viewStateText (processor.uiViewState), nullptr);

    // Values are stored in each parameter's own range instead of 0 to 1; an id without a parameter
    // is skipped.
    for (const char* id : { "gon_persist", "gon_speed", "gon_type", "gon_zoom" })
        if (auto* parameter = processor.apvts.getParameter (id))
            tree.setProperty (id, (double) parameter->convertFrom0to1 (parameter->getValue()), nullptr);

    // A saved analyser view stays; every other old key goes.
    const auto& old = processor.startupDefaults;
    // After a clear the tree is invalid, so there is nothing to carry over.
    if (old.isValid())
        for (const char* key : startupAnalyserViewKeys)
            if (old.hasProperty (key))
                tree.setProperty (key, old[key], nullptr);

    const auto file = getStartupDefaultsFile();
    file.getParentDirectory().createDirectory();
    writeStartupDefaultsFile (tree, file);
    processor.startupDefaults = tree;
    editor.markStartupTheme();
}

void clearStartupDefaults (MasteringChainEditor& editor)
{
    getStartupDefaultsFile().deleteFile();
    editor.processor.startupDefaults = {};
    editor.markStartupTheme();
}
