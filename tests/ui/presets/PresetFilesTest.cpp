/*
 * Exercises preset files from typed name to sound: cleaning a name into a file stem, resolving it
 * inside the presets folder, listing, loading, saving and deleting, then capture and recall of
 * snapshot slots. Loads go through a PresetStore tied to a processor, and the proof is usually
 * comp_thresh: files carry different thresholds, so the value read back tells which file was
 * applied or that nothing was. Tests that need prompts or slot labels use EditorFixture, whose
 * editor owns the store. The replaceable presetFileReader() outlives a single test, so a test that
 * sets it has to leave it null again. Slot and undo data are read under the processor's slotLock.
 */
#include "ui/editor/EditorTestSupport.h"
#include "ui/presets/PresetTestSupport.h"

#include "TestSupport.h"

#include "processor/SessionState.h"
#include "processor/SnapshotSlots.h"
#include "processor/UntrustedFile.h"
#include "ui/presets/KestalPromptOverlay.h"
#include "ui/presets/PresetFiles.h"

#include <sys/stat.h>

using editortest::EditorEnvironment;

namespace
{
// Member order matters here: the editor is built from the processor, so it is declared after it
// and destroyed before it, and the folders and environment outlive both.
struct EditorFixture
{
    CleanDocuments clean;
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::unique_ptr<MasteringChainEditor> editor = std::make_unique<MasteringChainEditor> (processor);
    // Hands out the editor's own store by reference, so a name set through it is the one the
    // editor's save and delete code works on.
    PresetStore& store() { return editor->presetContext; }
};
} // namespace

//==================================================================================================
// Names and folders.

TEST (PresetFiles, SanitiseFileNameTable)
{
    // Forbidden characters become one "-" each, so the three that end "x*y\"z<1>|" are kept apart
    // by the 1 and give "1--". Dots and spaces are trimmed from the end, and a name of nothing but
    // dots leaves an empty stem. Device names match in either case and gain "_", but only as the
    // whole stem: "aux.txt" and "Com10" pass unchanged.
    struct Case
    {
        const char* name;
        const char* stem;
    };
    const Case cases[] = {
        { "con", "con_" },          { "Mix: two?", "Mix- two-" }, { "Final...", "Final" },     { "  Final . . ", "Final" },
        { "A/B", "A-B" },           { "a\\b", "a-b" },            { "x*y\"z<1>|", "x-y-z-1--" }, { "tab\there", "tab-here" },
        { "COM1", "COM1_" },        { "lpt9", "lpt9_" },          { "Com10", "Com10" },        { "NUL", "NUL_" },
        { "aux.txt", "aux.txt" },   { "...", "" },                { "..", "" },                { "..x", "..x" },
        { " Bright ", "Bright" },   { "Night / Day", "Night - Day" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (sanitiseFileName (c.name), juce::String (c.stem));
    }
}

TEST (PresetFiles, NamesNeverLeaveTheirFolder)
{
    CleanDocuments clean;
    const auto folder = getPresetsFolder();
    folder.createDirectory();
    // A preset just outside the folder, where "../x" points.
    writeText (kestalFolder().getChildFile ("x.kestalpreset"), presetText (-10.0f));
    // The decoy exists under both extensions, because a load falls back from .kestalpreset to
    // .xml. If either lookup left the folder, a threshold of -10 would give it away.
    writeText (kestalFolder().getChildFile ("x.xml"), presetText (-10.0f));
    // Joined by hand: getChildFile reads a leading "~" as the home folder.
    writeText (juce::File (folder.getFullPathName() + "/~home.kestalpreset"), presetText (-11.0f));

    struct Case
    {
        const char* name;
        // True means the resolved path must have the presets folder as its direct parent; false
        // means the resolver must return an empty file rather than a corrected path.
        bool inFolder;
    };
    // With its extension even ".." names a file inside the folder ("...xml").
    const Case cases[] = { { "../x", false }, { "/etc/x", false }, { "a/b", false },  { "../../x", false },
                           { "..", true },    { ".", true },       { "~home", true }, { "..x", true },
                           { "plain", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The extension is joined on after the name, so "../x" would land exactly on the decoy
        // x.kestalpreset one level up if it were not refused.
        const auto f = resolveNamedFile (folder, c.name, ".kestalpreset");
        if (c.inFolder)
            EXPECT_EQ (f.getParentDirectory(), folder);
        else
            EXPECT_TRUE (f.getFullPathName().isEmpty()) << f.getFullPathName();
        // A second check on refused names, independent of the path comparison: whatever came back
        // must not be a file that exists.
        EXPECT_FALSE (f.existsAsFile() && ! c.inFolder);
    }

    MasteringChainProcessor processor;
    // The store keeps a pointer to the processor, so the processor has to be declared first. The
    // last value is the current preset name.
    PresetStore store { {}, &processor, "Default" };
    const float before = plain (processor, "comp_thresh");
    // One relative path to a file that does exist, one absolute path, and one long climb. They
    // report the same "not found" as a name with no file.
    for (const char* name : { "../x", "/etc/passwd", "../../../../../../etc/hostname" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (loadUserPreset (store, name));
        EXPECT_EQ (store.lastLoadError, "not found");
    }
    EXPECT_EQ (plain (processor, "comp_thresh"), before);
    // The tilde is an ordinary character in a preset name. This load has to succeed, since a
    // resolver that refused everything would pass the checks above.
    EXPECT_TRUE (loadUserPreset (store, "~home"));
    EXPECT_FLOAT_EQ (plain (processor, "comp_thresh"), -11.0f);
}

TEST (PresetFiles, ListingsAndWhichFileLoads)
{
    CleanDocuments clean;
    // These four checks must come before the first file is written, as they depend on neither
    // folder having been made yet.
    EXPECT_TRUE (listUserPresets().isEmpty());
    EXPECT_FALSE (getPresetsFolder().exists()) << "listing presets creates nothing";
    EXPECT_TRUE (listSnapGroups().isEmpty());
    EXPECT_TRUE (getSnapGroupsFolder().isDirectory()) << "listing groups creates their folder";

    const auto presets = getPresetsFolder();
    // Two files share the stem Bright but hold -12 and -30, so the threshold after loading shows
    // which extension wins.
    writeText (presets.getChildFile ("Bright.kestalpreset"), presetText (-12.0f));
    writeText (presets.getChildFile ("Bright.xml"), presetText (-30.0f));
    writeText (presets.getChildFile ("alpha.kestalpreset"), presetText (-13.0f));
    writeText (presets.getChildFile ("Zed.xml"), presetText (-14.0f));
    writeText (presets.getChildFile ("notes.txt"), "x");
    // A folder with the right extension and a text file with the wrong one must both stay out of
    // the listing.
    presets.getChildFile ("Folder.kestalpreset").createDirectory();
    // Sorting ignores case, otherwise "alpha" would come after "Zed". Bright is listed twice, once
    // for each file, because presets are not merged by stem.
    EXPECT_EQ (listUserPresets(), juce::StringArray ({ "alpha", "Bright", "Bright", "Zed" }));

    const auto groups = getSnapGroupsFolder();
    writeText (groups.getChildFile ("G1.kestalgroup"), "<KESTALSnapGroup/>");
    writeText (groups.getChildFile ("G1.xml"), "<KESTALSnapGroup/>");
    writeText (groups.getChildFile ("b.kestalgroup"), "<KESTALSnapGroup/>");
    writeText (groups.getChildFile ("readme.md"), "x");
    // Unlike presets, groups are merged by name: G1 has two files but one entry.
    EXPECT_EQ (listSnapGroups(), juce::StringArray ({ "b", "G1" }));
    EXPECT_EQ (resolveSnapGroupFile ("G1"), groups.getChildFile ("G1.kestalgroup"));
    // With no .kestalgroup file present the resolver answers with the .xml path, even though
    // "other.xml" does not exist either. Callers still have to check for the file.
    EXPECT_EQ (resolveSnapGroupFile ("other"), groups.getChildFile ("other.xml"));

    MasteringChainProcessor processor;
    PresetStore store { {}, &processor, "Default" };
    struct Case
    {
        const char* name;
        float thresh;
    };
    // Zed has only an .xml file and so covers the fallback. Bright must give -12 from the
    // .kestalpreset file, not -30 from the .xml one.
    for (const auto& c : { Case { "Bright", -12.0f }, Case { "Zed", -14.0f }, Case { "alpha", -13.0f } })
    {
        SCOPED_TRACE (c.name);
        // Seeded with text so that a successful load has to clear the error, not merely leave it
        // alone.
        store.lastLoadError = "old";
        EXPECT_TRUE (loadUserPreset (store, c.name));
        EXPECT_EQ (store.lastLoadError, "");
        EXPECT_EQ (store.currentPresetName, c.name);
        EXPECT_FLOAT_EQ (plain (processor, "comp_thresh"), c.thresh);
    }
}

//==================================================================================================
// Loading.

TEST (PresetFiles, LoadFailuresTable)
{
    CleanDocuments clean;
    const auto presets = getPresetsFolder();
    presets.createDirectory();
    writeText (presets.getChildFile ("Good.kestalpreset"), presetText (-9.0f));
    writeText (presets.getChildFile ("Garbage.kestalpreset"), "this is not XML <<<");
    // The second argument is the root tag. This file is sound XML with the right parameter in it,
    // and is refused for its root alone.
    writeText (presets.getChildFile ("Other.kestalpreset"), presetText (-9.0f, "KESTALSnapGroup"));
    writeText (presets.getChildFile ("Empty.kestalpreset"), "");
    // The expansion is tiny, five times ten characters, and the file sets the threshold to -9.
    // Refusal therefore has to come from the declarations and not from size.
    writeText (presets.getChildFile ("Entities.kestalpreset"),
               "<?xml version=\"1.0\"?>\n<!DOCTYPE State [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>\n"
               "<State><PARAM id=\"comp_thresh\" value=\"-9\"/><X v=\"&b;\"/></State>");
    {
        // One byte over 1 MiB of otherwise valid text.
        auto text = presetText (-9.0f);
        // A space is one byte in UTF-8, so the count of spaces equals the bytes still needed. A
        // text of 300 bytes would get 1048277 spaces and end at 1048577.
        text << juce::String::repeatedString (" ", 1024 * 1024 + 1 - text.getNumBytesAsUTF8());
        writeText (presets.getChildFile ("Huge.kestalpreset"), text);
    }
    // Opening a pipe for reading waits until something writes to it. A loader that opened it like
    // a normal file would hang the test here instead of returning an error.
    const auto fifo = presets.getChildFile ("Pipe.kestalpreset");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* name;
        // When true, the byte reader is replaced by one that reports the file as unreadable, which
        // stands for a file that is present but cannot be fetched.
        bool unreadableSeam;
        bool ok;
        const char* error;
    };
    // Good appears twice. The first row fails through the replaced reader; the last proves the
    // same file loads with the normal one, and also leaves the reader null for the tests that
    // follow. Keep a row without the seam at the end.
    const Case cases[] = {
        { "Missing", false, false, "not found" },
        { "Good", true, false, "unreadable (present but the bytes could not be fetched)" },
        { "Pipe", false, false, "unreadable (present but the bytes could not be fetched)" },
        { "Garbage", false, false, "not a preset" },
        { "Other", false, false, "not a preset" },
        { "Empty", false, false, "not a preset" },
        { "Entities", false, false, "not a preset" },
        { "Huge", false, false, "too large" },
        { "Good", false, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (c.unreadableSeam ? " (read fails)" : ""));
        MasteringChainProcessor processor;
        // The store starts with a name and an error that no row expects, so a failed load must
        // keep "Before" and still write its own error text.
        PresetStore store { "old", &processor, "Before" };
        if (c.unreadableSeam)
            presetFileReader() = [] (const juce::File&, juce::MemoryBlock&) { return UntrustedRead::unreadable; };
        else
            presetFileReader() = nullptr;
        // The processor is new for this row, so this is its starting threshold and a failed load
        // must return to exactly that.
        const float before = plain (processor, "comp_thresh");
        EXPECT_EQ (loadUserPreset (store, c.name), c.ok);
        EXPECT_EQ (store.lastLoadError, juce::String (c.error));
        EXPECT_EQ (store.currentPresetName, c.ok ? juce::String (c.name) : juce::String ("Before"));
        EXPECT_FLOAT_EQ (plain (processor, "comp_thresh"), c.ok ? -9.0f : before);
    }
}

TEST (PresetFiles, StateTextsDeclaringEntitiesAreRefused)
{
    const juce::String plainText = presetText (-7.0f);
    const juce::String withDoctype = "<!DOCTYPE State>" + plainText;
    // The keywords are in lower case here, so the text has to be refused in that spelling as well.
    const juce::String withEntity = "<?xml version=\"1.0\"?><!doctype State [<!entity e \"x\">]><State/>";
    // The control case: without it, a parser that returned null for everything would pass the two
    // checks below.
    EXPECT_NE (parseStateXmlText (plainText.toRawUTF8(), plainText.getNumBytesAsUTF8()), nullptr);
    EXPECT_EQ (parseStateXmlText (withDoctype.toRawUTF8(), withDoctype.getNumBytesAsUTF8()), nullptr);
    EXPECT_EQ (parseStateXmlText (withEntity.toRawUTF8(), withEntity.getNumBytesAsUTF8()), nullptr);

    MasteringChainProcessor processor;
    const float before = plain (processor, "comp_thresh");
    const auto doctypeText = "<!DOCTYPE State>" + presetText (-7.0f);
    EXPECT_FALSE (processor.loadPresetData (doctypeText.toRawUTF8(), (int) doctypeText.getNumBytesAsUTF8()));
    juce::MemoryBlock block;
    // The valid text in binary form, kept for the end. It goes through the same entry point as the
    // refused texts and must load.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (presetText (-7.0f)), block);
    // The same text inside the binary wrapper, with a declaration spliced in front.
    juce::MemoryOutputStream wrapped;
    wrapped.writeInt (0x21324356);
    // The length counts one byte more than the text, and the write below sends that many, so the
    // terminating zero of the string is part of the payload.
    wrapped.writeInt ((int) doctypeText.getNumBytesAsUTF8() + 1);
    wrapped.write (doctypeText.toRawUTF8(), doctypeText.getNumBytesAsUTF8() + 1);
    EXPECT_FALSE (processor.loadPresetData (wrapped.getData(), (int) wrapped.getDataSize()));
    // Compared exactly, since neither refused call may write the parameter at all.
    EXPECT_EQ (plain (processor, "comp_thresh"), before);
    EXPECT_TRUE (processor.loadPresetData (block.getData(), (int) block.getSize()));
    EXPECT_FLOAT_EQ (plain (processor, "comp_thresh"), -7.0f);
}

//==================================================================================================
// Saving.

TEST (PresetFiles, SavedFileFormatAndReload)
{
    EditorFixture f;
    auto& p = f.processor;
    setPlain (p, "comp_thresh", -21.5f);
    setPlain (p, "eq_gain2", 3.25f);
    // The zoom and the listen switch are set as well, to show further down that they do not reach
    // the file.
    setPlain (p, "gon_zoom", 2.0f);
    setPlain (p, "eq_listen", 1.0f);
    f.editor->onSavePresetNamed ("Master One");
    drainMessages();
    EXPECT_EQ (f.editor->promptOverlay, nullptr) << "a free name saves at once";

    const auto file = getPresetsFolder().getChildFile ("Master One.kestalpreset");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<State ")) << text.substring (0, 80);
    EXPECT_TRUE (text.endsWith ("</State>\r\n"));
    // With the CR LF pairs removed, a line feed left over means a line that ended without its
    // carriage return. For example "a\r\nb\n" becomes "ab\n" and fails; the next check catches a
    // lone carriage return.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends in CR LF";
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\r'), -1);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("chainOrder0"), "1");
    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (child->getStringAttribute ("id"));
    // The processor has 199 parameters and the six named below are left out, which gives 193. The
    // equal count of child elements shows that the root holds nothing but PARAM entries. Adding a
    // parameter changes both numbers.
    EXPECT_EQ (ids.size(), 193);
    EXPECT_EQ (xml->getNumChildElements(), 193);
    for (const char* id : { "eng_comp", "eng_sat", "eng_eq", "eng_de", "eng_wide", "eng_lim" })
        EXPECT_TRUE (ids.contains (id)) << id;
    for (const char* id : { "gon_persist", "gon_speed", "gon_type", "gon_zoom", "eq_listen", "de_listen" })
        EXPECT_FALSE (ids.contains (id)) << id;
    // Slots, undo history, view state and the active slot belong to a session, so a preset must
    // not carry them.
    for (const char* key : { "snapshot0", "undoHist", "uiViewState", "activeSnapshot" })
        EXPECT_FALSE (xml->hasAttribute (key)) << key;

    // It reloads the sound and never touches the image-view parameters.
    setPlain (p, "comp_thresh", 0.0f);
    setPlain (p, "eq_gain2", 0.0f);
    // The zoom was 2 when the file was saved. Had it been stored, the load would bring 2 back
    // instead of leaving this 4.
    setPlain (p, "gon_zoom", 4.0f);
    setPlain (p, "eng_comp", 5.0f);
    EXPECT_TRUE (loadUserPreset (f.store(), "Master One"));
    EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), -21.5f);
    EXPECT_FLOAT_EQ (plain (p, "eq_gain2"), 3.25f);
    EXPECT_FLOAT_EQ (plain (p, "gon_zoom"), 4.0f);
    EXPECT_FLOAT_EQ (plain (p, "eng_comp"), 1.0f) << "the saved engine selector comes back";
}

TEST (PresetFiles, SaveByNameLabelsTheSlotAndAsksBeforeReplacing)
{
    EditorFixture f;
    auto& p = f.processor;
    auto& e = *f.editor;
    e.activeSlot = 2;
    {
        const juce::ScopedLock sl (p.slotLock);
        // A current undo entry labelled "old" and not pristine. The save must relabel this entry
        // as well as the slot, so historyIndex has to point at it.
        p.undoHistory.push_back ({ p.captureSoundState(), 2, false, "old", {} });
        p.historyIndex = 0;
    }

    // "A/B": the stem is A-B; nothing named A-B.kestalpreset or A/B.xml exists.
    e.onSavePresetNamed ("A/B");
    drainMessages();
    EXPECT_EQ (e.promptOverlay, nullptr);
    EXPECT_TRUE (getPresetsFolder().getChildFile ("A-B.kestalpreset").existsAsFile());
    // The store, the slot and the undo entry keep the name as typed; only the file name uses the
    // cleaned stem.
    EXPECT_EQ (f.store().currentPresetName, "A/B");
    {
        const juce::ScopedLock sl (p.slotLock);
        EXPECT_EQ (p.slotPreset[2], "A/B");
        EXPECT_TRUE (p.slotPristine[2]);
        EXPECT_EQ (p.undoHistory[0].label, "A/B");
        EXPECT_TRUE (p.undoHistory[0].pristine);
        // Slot 0 stays unnamed, so the label went to the active slot 2 and not to the first one.
        EXPECT_EQ (p.slotPreset[0], "");
    }

    // Taken (as .kestalpreset through the stem, or as .xml under the raw name): a question first.
    writeText (getPresetsFolder().getChildFile ("Raw.xml"), presetText (-3.0f));
    struct Case
    {
        const char* name;
        // Where a confirmed save lands. Raw exists only as Raw.xml, yet replacing it writes
        // Raw.kestalpreset.
        const char* file;
        bool replace;
    };
    for (const auto& c : { Case { "A/B", "A-B.kestalpreset", false }, Case { "A/B", "A-B.kestalpreset", true },
                           Case { "Raw", "Raw.kestalpreset", true } })
    {
        SCOPED_TRACE (juce::String (c.name) + (c.replace ? " replaced" : " kept"));
        const auto target = getPresetsFolder().getChildFile (c.file);
        // The marker is not preset text, so the content afterwards tells a kept file from a
        // rewritten one. Raw.kestalpreset does not exist yet and gets no marker.
        if (target.existsAsFile())
            writeText (target, "marker");
        setPlain (p, "comp_thresh", -5.0f);
        e.onSavePresetNamed (c.name);
        ASSERT_NE (e.promptOverlay, nullptr);
        EXPECT_EQ (e.promptOverlay->title, "Replace preset?");
        EXPECT_EQ (e.promptOverlay->message,
                   "A preset called \"" + juce::String (c.name) + "\" already exists.\nReplacing it cannot be undone.");
        EXPECT_EQ (e.promptOverlay->okButton.getButtonText(), "Replace");
        EXPECT_EQ (e.promptOverlay->cancelButton.getButtonText(), "Cancel");
        (c.replace ? e.promptOverlay->okButton : e.promptOverlay->cancelButton).onClick();
        // The button's answer is delivered as a posted message, so the file is not written until
        // the queue has been drained.
        drainMessages();
        if (c.replace)
            EXPECT_TRUE (target.loadFileAsString().contains ("comp_thresh"));
        else
            EXPECT_EQ (target.loadFileAsString(), "marker");
    }
}

TEST (PresetFiles, FailedSavesChangeNothing)
{
    struct Case
    {
        const char* name;
        const char* blocker; // a folder where the file would go
    };
    // One failure comes from the disk and two from the name: "..." is cleaned to an empty stem,
    // and "" is empty from the start.
    const Case cases[] = { { "Blocked", "Blocked.kestalpreset" }, { "...", nullptr }, { "", nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorFixture f;
        auto& p = f.processor;
        getPresetsFolder().createDirectory();
        if (c.blocker != nullptr) // a folder that holds a file cannot be replaced
            writeText (getPresetsFolder().getChildFile (c.blocker).getChildFile ("inside.txt"), "x");
        p.setSlotPreset (0, "Kept", true);
        f.store().currentPresetName = "Current";
        lastErrorText = {};

        // Called directly, past the question about an existing name, so the one prompt that can
        // appear is the failure message.
        writePresetFile (*f.editor, c.name);
        ASSERT_NE (f.editor->promptOverlay, nullptr);
        EXPECT_EQ (f.editor->promptOverlay->title, "Could not save preset");
        EXPECT_EQ (f.editor->promptOverlay->message,
                   "The file could not be written. Check that the\nPresets folder exists and is not read-only.");
        EXPECT_FALSE (getPresetsFolder().getChildFile (".kestalpreset").exists()) << "no file named by the extension alone";
        EXPECT_EQ (f.store().currentPresetName, "Current");
        // Declared after the fixture, so the lock is released before the processor that owns it is
        // destroyed at the end of the round.
        const juce::ScopedLock sl (p.slotLock);
        EXPECT_EQ (p.slotPreset[0], "Kept");
        EXPECT_TRUE (p.slotPristine[0]);
    }
}

TEST (PresetFiles, EmptyFallbackBlockIsAFailedSaveNotADelete)
{
    CleanDocuments clean;
    const auto target = getPresetsFolder().getChildFile ("Kept.kestalpreset");
    writeText (target, "old");
    // There is no XML and the fallback block is empty. JUCE's replaceWithData deletes the target
    // when given zero bytes, so an empty block must be turned away before it gets that far.
    EXPECT_FALSE (writePresetBytes (target, nullptr, {}));
    EXPECT_EQ (target.loadFileAsString(), "old");

    // The explicit length leaves out the terminating zero. With no XML given, these eight bytes
    // must reach the file unchanged.
    juce::MemoryBlock block ("VC2!abcd", 8);
    EXPECT_TRUE (writePresetBytes (target, nullptr, block));
    juce::MemoryBlock back;
    target.loadFileAsData (back);
    EXPECT_EQ (back, block);
}

//==================================================================================================
// Deleting.

TEST (PresetFiles, DeletingByName)
{
    struct Case
    {
        const char* name;
        bool fileThere;
        bool current;
    };
    // The rows are: the current preset, a preset that is not current, and a current name whose
    // file has already gone.
    for (const auto& c : { Case { "Gone", true, true }, Case { "Gone", true, false }, Case { "Vanished", false, true } })
    {
        SCOPED_TRACE (juce::String (c.name) + (c.current ? " current" : ""));
        EditorFixture f;
        auto& p = f.processor;
        const auto file = getPresetsFolder().getChildFile (juce::String (c.name) + ".kestalpreset");
        if (c.fileThere)
            writeText (file, presetText (-4.0f));
        writeText (getPresetsFolder().getChildFile ("Other.kestalpreset"), presetText (-4.0f));
        f.store().currentPresetName = c.current ? c.name : "Other";
        p.setSlotPreset (0, c.name, true);
        p.setSlotPreset (1, "Other", true);
        // The same name in a second slot, not pristine this time, shows that labels are cleared in
        // every slot that carries the name, whatever its flag.
        p.setSlotPreset (3, c.name, false);

        deleteUserPreset (*f.editor, c.name);
        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (getPresetsFolder().getChildFile ("Other.kestalpreset").existsAsFile());
        // The current name falls back to Default only when a file was really deleted and was
        // current. For Vanished the name stays, although its slot labels are cleared all the same.
        EXPECT_EQ (f.store().currentPresetName, c.current && c.fileThere ? juce::String ("Default")
                                                                           : juce::String (c.current ? c.name : "Other"));
        const juce::ScopedLock sl (p.slotLock);
        EXPECT_EQ (p.slotPreset[0], "");
        EXPECT_FALSE (p.slotPristine[0]);
        EXPECT_EQ (p.slotPreset[1], "Other");
        EXPECT_TRUE (p.slotPristine[1]);
        EXPECT_EQ (p.slotPreset[3], "");
    }
}

//==================================================================================================
// Snapshot slots with the store.

TEST (PresetFiles, SlotCaptureAndRecallWithTheStore)
{
    MasteringChainProcessor p;
    PresetStore store { {}, &p, "Loaded" };

    // Capturing replaces the sound but keeps the slot's name and pristine flag.
    p.setSlotPreset (1, "Named", true);
    setPlain (p, "comp_thresh", -8.0f);
    captureSlot (p, 1);
    // Moved away from the captured -8, so the recall below has a visible change to make.
    setPlain (p, "comp_thresh", -2.0f);
    {
        const juce::ScopedLock sl (p.slotLock);
        EXPECT_EQ (p.slotPreset[1], "Named");
        EXPECT_TRUE (p.slotPristine[1]);
        EXPECT_TRUE (p.snapshotSlots[1].hasData);
    }
    recallSlot (p, store.currentPresetName, 1);
    EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), -8.0f);
    // A recall names the store after the slot's letter, index 1 being B, and not after the slot's
    // stored name "Named".
    EXPECT_EQ (store.currentPresetName, "Snap B");

    // An empty slot changes nothing, not even the name.
    store.currentPresetName = "Loaded";
    setPlain (p, "comp_thresh", -2.0f);
    recallSlot (p, store.currentPresetName, 3);
    EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), -2.0f);
    EXPECT_EQ (store.currentPresetName, "Loaded");

    // A slot holding a tree of another type: nothing applied, the name stays, the generation moves.
    {
        juce::MemoryBlock other;
        // The block decodes properly and differs only in its root tag, so the check on the tree
        // type is what has to stop it. Its -30 would show if it were applied.
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (presetText (-30.0f, "KESTALSnapGroup")), other);
        const juce::ScopedLock sl (p.slotLock);
        p.snapshotSlots[2].stateBlock = other;
        p.snapshotSlots[2].hasData = true;
    }
    const int generation = p.stateGeneration.load();
    recallSlot (p, store.currentPresetName, 2);
    EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), -2.0f);
    EXPECT_EQ (store.currentPresetName, "Loaded");
    // The counter moves even though no value was applied, so a higher generation does not prove
    // that the sound changed.
    EXPECT_GT (p.stateGeneration.load(), generation);
}
