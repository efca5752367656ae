// Files from other people through every reader of the plug-in: the preset menu's user presets,
// "Open Preset File...", the group items and "Open Group File...", the start-up defaults and the
// session's state block. Each hostile file ends in a clear failure that changes nothing and writes no
// file, or (names with control characters, a file from a newer version) in a load of what is known.
// The deep files are refused before any recursion, so these tests hold under AddressSanitizer too.
#include "ui/editor/EditorTestSupport.h"
#include "ui/presets/PresetTestSupport.h"

#include "TestSupport.h"

#include "processor/SessionState.h"
#include "processor/SettingsFiles.h"
#include "processor/SnapshotSlots.h"
#include "processor/UntrustedFile.h"
#include "ui/presets/PresetMenu.h"
#include "ui/presets/SnapGroupFiles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using editortest::EditorEnvironment;

namespace
{
// One case of the test matrix. A new row needs a name in rowName, an entry in allRows, content in
// contentOf or a branch in makeFile, and an expected outcome in loads, which answers false for a
// row it doesn't mention.
enum class Row
{
    nested30k,
    nested200k,
    fifo,
    devZero,
    sparse2GiB,
    entities,
    name1MiB,
    controlCharacters,
    invalidUtf8,
    truncated,
    newerVersion
};

const char* rowName (Row r)
{
    switch (r)
    {
        case Row::nested30k: return "nested 30000 deep";
        case Row::nested200k: return "nested 200000 deep";
        case Row::fifo: return "FIFO";
        case Row::devZero: return "/dev/zero";
        case Row::sparse2GiB: return "2 GiB sparse file";
        case Row::entities: return "DTD with entities";
        case Row::name1MiB: return "1 MiB name";
        case Row::controlCharacters: return "control characters";
        case Row::invalidUtf8: return "invalid UTF-8";
        case Row::truncated: return "truncated";
        case Row::newerVersion: return "newer version";
    }
    return "?";
}

// Kept by hand beside the enum: the tests loop over this array, so a Row left out of it is
// compiled and named but not tested.
const Row allRows[] = { Row::nested30k, Row::nested200k,       Row::fifo,        Row::devZero,   Row::sparse2GiB,  Row::entities,
                        Row::name1MiB,  Row::controlCharacters, Row::invalidUtf8, Row::truncated, Row::newerVersion };

bool isFileKind (Row r) { return r == Row::fifo || r == Row::devZero || r == Row::sparse2GiB; }

// The format a reader expects. It decides the root tag, the valid text that the damaged rows are
// made from, and whether a 1 MiB name is loaded or refused.
enum class Kind
{
    preset,
    group,
    startup,
    stateBlock
};

// Differs from the -30 that the tests set beforehand, so reading -23 afterwards proves that the
// value came from the file and not from the state before it.
constexpr float fileThreshold = -23.0f;
// Holds the characters 1, 0x1b and 7. They are joined in pieces because a hex escape takes every
// hex digit after it: "\x07End" would be read as 0x7E followed by "nd".
const juce::String controlName = juce::String ("Ctl") + juce::String::charToString (1) + "\x1b[2J" + juce::String::charToString (7) + "End";

juce::String header() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

// Both arguments are pasted in as they stand. rootAttributes must begin with a space, because it
// follows the last attribute's closing quote directly, and extraChildren must be whole elements.
// There is no XML header, so callers that write a file put header() in front.
juce::String presetBody (const juce::String& rootAttributes, const juce::String& extraChildren)
{
    return "<State chainOrder0=\"1\" chainOrder1=\"2\" chainOrder2=\"0\" chainOrder3=\"3\"" + rootAttributes
           + "><PARAM id=\"comp_thresh\" value=\"" + juce::String (fileThreshold) + "\"/>" + extraChildren + "</State>";
}

// A state block of the sound with the compressor threshold at the file's value.
juce::String soundBlockBase64()
{
    juce::MemoryBlock block;
    // The parse result is dereferenced unchecked, which holds because presetBody with empty
    // arguments is well formed. The block is then written in JUCE's own base64 form, with its byte
    // count in front, so it has to be read back with JUCE's matching decoder.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (presetBody ({}, {})), block);
    return block.toBase64Encoding();
}

// The name goes into the attribute unescaped, so control characters reach the reader raw, and a
// name holding a quote, "<" or "&" would break the XML. Slot 0 is also the active one, so a
// successful load changes both the live sound and the editor's current preset name.
juce::String groupText (const juce::String& slotName, const juce::String& rootExtra = {}, const juce::String& extraChildren = {})
{
    return header() + "<KESTALSnapGroup version=\"1\" active=\"0\"" + rootExtra + "><SLOT index=\"0\" preset=\"" + slotName
           + "\" pristine=\"1\" data=\"" + soundBlockBase64() + "\"/>" + extraChildren + "</KESTALSnapGroup>";
}

// The same sound as a preset, plus the name of slot 0 as an attribute of the root. The slot's name
// comes without a sound block, unlike in a group.
juce::String stateText (const juce::String& slotName, const juce::String& rootExtra = {}, const juce::String& extraChildren = {})
{
    return "<State chainOrder0=\"1\" chainOrder1=\"2\" chainOrder2=\"0\" chainOrder3=\"3\" slotPreset0=\"" + slotName + "\""
           + rootExtra + "><PARAM id=\"comp_thresh\" value=\"" + juce::String (fileThreshold) + "\"/>" + extraChildren + "</State>";
}

juce::String rootTag (Kind k)
{
    return k == Kind::group ? "KESTALSnapGroup" : k == Kind::startup ? "KESTALStartup" : "State";
}

// A preset has no use for the name and drops it, so contentOf builds its own preset text for the
// two rows that are about names.
juce::String validText (Kind k, const juce::String& name = "Night")
{
    switch (k)
    {
        case Kind::preset: return header() + presetBody ({}, {});
        case Kind::group: return groupText (name);
        // Theme 2 is the value the start-up test looks for after setting 4 beforehand. The name
        // goes into an extra attribute, which lets the name rows work for this kind as well.
        case Kind::startup: return header() + "<KESTALStartup uiThemeId=\"2\" note=\"" + name + "\"/>";
        case Kind::stateBlock: return stateText (name);
    }
    return {};
}

// Builds depth elements below the root, so the text is depth + 1 levels deep: 63 gives 64 levels.
// With closed false it stops after the last start tag, which makes it cut off as well as deep.
std::string nested (Kind k, int depth, bool closed)
{
    const auto root = rootTag (k).toStdString();
    std::string s = "<" + root + ">";
    // Seven bytes for each level, three for "<a>" and four for "</a>", and 64 for the root's tags.
    // At a depth of 30000 that is 210064 bytes, reserved at once instead of regrown in the loop.
    s.reserve ((size_t) depth * 7 + 64);
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    if (closed)
    {
        for (int i = 0; i < depth; ++i)
            s += "</a>";
        s += "</" + root + ">";
    }
    return s;
}

// The bytes of a content row for a reader kind.
std::string contentOf (Row r, Kind k)
{
    const auto root = rootTag (k);
    switch (r)
    {
        // This one is well formed, so depth alone is the reason to refuse it. The next row is
        // deeper and also unclosed, about 600 KB of start tags.
        case Row::nested30k: return nested (k, 30000, true);
        case Row::nested200k: return nested (k, 200000, false);
        case Row::entities:
        {
            // Each entity is sixteen references to the one before. "a" is 16 characters, "b" 256,
            // and "h", seven steps on, 16 to the power of 8, which is 4 GiB. The text itself stays
            // well below a kilobyte, so a limit on file size alone would not stop it.
            juce::String dtd = "<!DOCTYPE " + root + " [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
            juce::String previous = "a";
            for (const char* e : { "b", "c", "d", "e", "f", "g", "h" })
            {
                dtd << "<!ENTITY " << e << " \"" << juce::String::repeatedString ("&" + previous + ";", 16) << "\">";
                previous = e;
            }
            dtd << "]>";
            return (header() + dtd + "<" + root + " x=\"&h;\"/>").toStdString();
        }
        case Row::name1MiB:
        {
            const auto big = juce::String::repeatedString ("N", 1 << 20);
            // validText would ignore the name for a preset, so the big string goes into an
            // attribute of the root instead.
            if (k == Kind::preset)
                return (header() + presetBody (" name=\"" + big + "\"", {})).toStdString();
            return validText (k, big).toStdString();
        }
        case Row::controlCharacters:
            // The control characters sit in the id of a parameter the processor doesn't have. The
            // load is still expected to succeed and to set the threshold from the entry before it.
            if (k == Kind::preset)
                return (header() + presetBody ({}, "<PARAM id=\"" + controlName + "\" value=\"1\"/>")).toStdString();
            return validText (k, controlName).toStdString();
        case Row::invalidUtf8:
        {
            // Puts an attribute with broken bytes right after the root's name. This relies on each
            // valid text having an attribute there, so that "<root " with its space is found. 0xff
            // and 0xfe occur nowhere in UTF-8, and 0xc3 needs a continuation byte but is followed
            // by the quote.
            const auto s = validText (k).toStdString();
            const auto open = (juce::String ("<") + root + " ").toStdString();
            const auto at = s.find (open) + open.size();
            return s.substr (0, at) + "bad=\"\xff\xfe\xc3\" " + s.substr (at);
        }
        case Row::truncated:
        {
            const auto s = validText (k).toStdString();
            // For a preset, a start-up file and a state block, the middle falls inside the root's
            // start tag, where a lenient parser could report a whole but empty element instead of
            // an error.
            return s.substr (0, s.size() / 2);
        }
        case Row::newerVersion:
            switch (k)
            {
                case Kind::preset:
                    // Adds an attribute, a parameter and a nested element that the reader doesn't
                    // know. A newer file is expected to load with those passed over, so the
                    // threshold must still arrive.
                    return (header() + presetBody (" formatVersion=\"9\"", "<PARAM id=\"future_knob\" value=\"3\"/><FUTURE a=\"1\"><B/></FUTURE>"))
                        .toStdString();
                case Kind::group:
                    // The replacement leaves the XML header alone: there the text is
                    // version="1.0", so the closing quote in the search text doesn't match after
                    // the 1.
                    return groupText ("Night", " tags=\"x\"", "<TAGS><T name=\"y\"/></TAGS>").replace ("version=\"1\"", "version=\"2\"").toStdString();
                case Kind::startup:
                    return (header() + "<KESTALStartup uiThemeId=\"2\" futureKey=\"7\"><FUTURE/></KESTALStartup>").toStdString();
                case Kind::stateBlock:
                    return stateText ("Night", " futureKey=\"7\"", "<PARAM id=\"future_knob\" value=\"3\"/><FUTURE/>").toStdString();
            }
            break;
        case Row::fifo:
        case Row::devZero:
        case Row::sparse2GiB: break;
    }
    // Reached by the rows that are kinds of file. They have no text, and makeFile creates them
    // without calling this function.
    return {};
}

// Whether the reader loads the row (what it knows of it) rather than refusing it.
bool loads (Row r, Kind k)
{
    // These two rows load for every kind: control characters are cleaned out of names, and unknown
    // entries are passed over.
    if (r == Row::controlCharacters || r == Row::newerVersion)
        return true;
    // A 1 MiB name: a slot name in a group or a state block is loaded cut to length; a preset or
    // start-up file that large is over its reader's size limit.
    return r == Row::name1MiB && (k == Kind::group || k == Kind::stateBlock);
}

// Puts the row at `file`: its content, or a FIFO, a link to /dev/zero, a 2 GiB hole.
void makeFile (Row r, Kind k, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // Whatever is at the path has to go first, since mkfifo fails on an existing name. The ASSERT
    // macros below return from this function alone, so after a failure here the calling test
    // carries on.
    file.deleteFile();
    const auto path = file.getFullPathName();
    switch (r)
    {
        // A FIFO with no writer blocks whoever opens it for reading in the usual way, so a reader
        // that doesn't check the kind of file first would hang the test rather than fail it.
        case Row::fifo: ASSERT_EQ (::mkfifo (path.toRawUTF8(), 0600), 0); return;
        // The link looks like an ordinary entry in the folder, but reading through it yields zero
        // bytes without end, so a reader that reads until the end would not finish.
        case Row::devZero: ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (file, true)); return;
        case Row::sparse2GiB:
        {
            const int fd = ::open (path.toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            ASSERT_GE (fd, 0);
            // Sets the length without writing data, so the file takes almost no disk space. The
            // cast comes first because 2 * 1024 * 1024 * 1024 is 2147483648, one more than a
            // 32-bit int holds. EXPECT rather than ASSERT lets the close below run in either case.
            EXPECT_EQ (::ftruncate (fd, (off_t) 2 * 1024 * 1024 * 1024), 0);
            ::close (fd);
            return;
        }
        default:
        {
            const auto bytes = contentOf (r, k);
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        }
    }
}

// Looks at whole characters, not bytes, and covers three ranges: below 0x20, 0x7f, and 0x80 to
// 0x9f. Tab and line breaks count too, while a letter such as U+00E9 doesn't, although its UTF-8
// form has a byte above 0x7f.
bool hasControlCharacter (const juce::String& s)
{
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return true;
    }
    return false;
}

// Every file below the KESTAL folder with its size: what a load must not change.
juce::StringArray filesBelow (const juce::File& folder)
{
    // Folders are listed as well, so a newly created empty folder shows up. Sorting is needed
    // because the order of a directory listing isn't fixed. A file rewritten with the same length
    // would not show, since contents aren't compared.
    juce::StringArray out;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        out.add (entry.getFile().getFullPathName() + " " + juce::String (entry.getFileSize()));
    out.sort (false);
    return out;
}

// A processor and an editor in a known state: threshold -30, captured in slot 0 under the name
// "Mine". The order of members matters, because the editor refers to the processor and is declared
// after it, so it's destroyed first.
struct Fixture
{
    CleanDocuments clean;
    EditorEnvironment env;
    MasteringChainProcessor processor;
    std::vector<std::function<void (const juce::File&)>> choosers;
    std::unique_ptr<MasteringChainEditor> editor;

    Fixture()
    {
        // Replaces the file dialog: the callback is stored, and the test later calls it with a
        // file as if the user had picked one. The lambda holds this, so the hook must not outlive
        // the fixture.
        presetMenuHooks().chooseFile = [this] (const juce::String&, const juce::File&, const juce::String&,
                                               std::function<void (const juce::File&)> cb) { choosers.push_back (std::move (cb)); };
        processor.startupDefaults = {};
        editor = std::make_unique<MasteringChainEditor> (processor);
        setPlain (processor, "comp_thresh", -30.0f);
        captureSlot (processor, 0);
        // Held to the end of the constructor, because the slot names and pristine flags are shared
        // state that this lock guards.
        const juce::ScopedLock sl (processor.slotLock);
        processor.slotPreset[0] = "Mine";
        processor.slotPristine[0] = true;
        // Gives the history a first entry that matches the sound and name set above, with
        // historyIndex pointing at it, so a load starts from a consistent history.
        if (processor.undoHistory.empty())
        {
            processor.undoHistory.push_back ({ processor.captureSoundState(), 0, false, "Mine", {} });
            processor.historyIndex = 0;
        }
    }

    ~Fixture()
    {
        // The editor goes first, while the processor and the hooks still exist. Then the hooks are
        // cleared, and last the queued messages are run, so that none of them is left for the next
        // test.
        editor.reset();
        presetMenuHooks() = {};
        drainMessages();
    }

    // What a failed load must leave alone.
    struct Snapshot
    {
        juce::String sound;
        std::array<juce::String, 4> slotNames;
        std::array<juce::MemoryBlock, 4> slotBlocks;
        int activeSlot = 0;
        juce::String currentName;

        bool operator== (const Snapshot& o) const
        {
            // JUCE compares even empty blocks with memcmp: sizes first.
            for (size_t i = 0; i < 4; ++i)
                if (slotBlocks[i].getSize() != o.slotBlocks[i].getSize()
                    || (! slotBlocks[i].isEmpty() && slotBlocks[i] != o.slotBlocks[i]))
                    return false;
            return sound == o.sound && slotNames == o.slotNames && activeSlot == o.activeSlot && currentName == o.currentName;
        }
    };

    // The sound is taken as XML text, so a change to any value it contains makes two snapshots
    // differ. The slots are copied under the lock, and an empty slot keeps the empty block of a
    // new Snapshot.
    Snapshot snapshot()
    {
        Snapshot s;
        s.sound = processor.captureSoundState().toXmlString();
        const juce::ScopedLock sl (processor.slotLock);
        for (size_t i = 0; i < 4; ++i)
        {
            s.slotNames[i] = processor.slotPreset[i];
            if (! processor.snapshotSlots[i].stateBlock.isEmpty())
                s.slotBlocks[i] = processor.snapshotSlots[i].stateBlock;
        }
        s.activeSlot = editor->activeSlot;
        s.currentName = editor->presetContext.currentPresetName;
        return s;
    }

    juce::String slotName (int i)
    {
        const juce::ScopedLock sl (processor.slotLock);
        return processor.slotPreset[(size_t) i];
    }

    // Goes straight to the handler with an id, as if the item had been clicked. A user preset's id
    // is userPresetBase plus its index in users, so userPresetBase with { stem } loads the preset
    // called stem.
    void chooseFromMenu (int id, const juce::StringArray& users = {})
    {
        handlePresetMenuResult (*editor, id, users, presetMenuFactoryNames());
    }

    // Closes an error dialog when one is open; true when there was one.
    bool dismissDialog()
    {
        if (editor->promptOverlay == nullptr)
            return false;
        // The messages are run after the click so that anything it posted is done before the test
        // looks at the editor again.
        editor->promptOverlay->okButton.onClick();
        drainMessages();
        return true;
    }
};

// The four ways a file gets into the editor: a preset or a group, either listed in the menu or
// picked in a file dialog.
enum class Reader
{
    presetFromMenu,
    openPresetFile,
    groupFromMenu,
    openGroupFile
};

const char* readerName (Reader r)
{
    switch (r)
    {
        case Reader::presetFromMenu: return "preset from the menu";
        case Reader::openPresetFile: return "Open Preset File...";
        case Reader::groupFromMenu: return "group from the menu";
        case Reader::openGroupFile: return "Open Group File...";
    }
    return "?";
}
} // namespace

//==================================================================================================

TEST (HostileFiles, EditorReaders)
{
    for (const auto reader : { Reader::presetFromMenu, Reader::openPresetFile, Reader::groupFromMenu, Reader::openGroupFile })
    {
        const bool group = reader == Reader::groupFromMenu || reader == Reader::openGroupFile;
        const auto kind = group ? Kind::group : Kind::preset;
        for (const auto row : allRows)
        {
            SCOPED_TRACE (juce::String (readerName (reader)) + ", " + rowName (row));
            // A new fixture for each of the 44 combinations, so a load that succeeded for one row
            // can't hide or cause a difference in the next.
            Fixture f;
            const auto folder = group ? getSnapGroupsFolder() : getPresetsFolder();
            // "Open Preset File..." takes the name from the file's name: there the control characters go
            // into the name.
            const auto stem = row == Row::controlCharacters && reader == Reader::openPresetFile ? controlName : juce::String ("Hostile");
            const auto file = fileInFolder (folder, stem, group ? ".kestalgroup" : ".kestalpreset");
            ASSERT_NE (file, juce::File());
            makeFile (row, kind, file);
            // Both records are taken after the file is in place. The file is then part of
            // filesBefore, so a reader that deletes it, resizes it or writes another one is
            // noticed.
            const auto before = f.snapshot();
            const auto filesBefore = filesBelow (kestalFolder());

            switch (reader)
            {
                case Reader::presetFromMenu: f.chooseFromMenu (PresetMenuId::userPresetBase, { stem }); break;
                case Reader::openPresetFile:
                    f.chooseFromMenu (PresetMenuId::openPresetFile);
                    ASSERT_EQ (f.choosers.size(), 1u);
                    f.choosers[0] (file);
                    break;
                case Reader::groupFromMenu:
                    // Listing goes by the file's name, so even a FIFO or a broken file appears in
                    // the menu and is refused only when chosen. As the one group present it has
                    // index 0, hence the bare snapGroupBase below.
                    ASSERT_EQ (listSnapGroups(), juce::StringArray (stem)) << "the group is listed";
                    f.chooseFromMenu (PresetMenuId::snapGroupBase);
                    break;
                case Reader::openGroupFile:
                    f.chooseFromMenu (PresetMenuId::openGroupFile);
                    ASSERT_EQ (f.choosers.size(), 1u);
                    f.choosers[0] (file);
                    break;
            }

            EXPECT_EQ (filesBelow (kestalFolder()), filesBefore) << "no file written";
            if (loads (row, kind))
            {
                EXPECT_NEAR (plain (f.processor, "comp_thresh"), fileThreshold, 1e-4f) << "what is known is loaded";
                EXPECT_TRUE (f.editor->presetContext.lastLoadError.isEmpty()) << f.editor->presetContext.lastLoadError;
                // A group carries its name inside the file, for slot 0. A preset is named after
                // its file, which is why the control characters were put into the file name above.
                const auto name = group ? f.slotName (0) : f.editor->presetContext.currentPresetName;
                EXPECT_LE (name.length(), maxNameFromFileLength);
                EXPECT_FALSE (hasControlCharacter (name)) << name;
                EXPECT_FALSE (hasControlCharacter (f.editor->presetContext.currentPresetName));
                EXPECT_FALSE (f.dismissDialog());
            }
            else
            {
                // Compared while an error dialog may still be open, so the failure itself must
                // have left the state alone, not the closing of the dialog.
                EXPECT_TRUE (f.snapshot() == before) << "current state unchanged";
                EXPECT_FALSE (f.editor->presetContext.lastLoadError.isEmpty()) << "a clear failure";
                // Listed files and groups report their failure in a dialog; a chosen preset file only
                // in its detail.
                EXPECT_EQ (f.dismissDialog(), reader != Reader::openPresetFile);
            }
            file.deleteFile();
        }
    }
}

TEST (HostileFiles, GroupNamesAreCutAndCleaned)
{
    Fixture f;
    const auto file = getSnapGroupsFolder().getChildFile ("Names.kestalgroup");
    // 300 letters and then two control characters. The cut at 255 removes the controls as well, so
    // the expected name is 255 letters with no space at the end.
    const auto name = juce::String::repeatedString ("x", 300) + "\t" + juce::String::charToString (0x85);
    writeText (file, groupText ("Tab\tBell" + juce::String::charToString (7) + "End"));
    ASSERT_TRUE (loadSnapGroupFile (*f.editor, file));
    // The tab and the bell each become one space. Slot 0 is active in the file, so the editor's
    // current name must be the same cleaned text.
    EXPECT_EQ (f.slotName (0), "Tab Bell End");
    EXPECT_EQ (f.editor->presetContext.currentPresetName, "Tab Bell End");

    writeText (file, groupText (name));
    ASSERT_TRUE (loadSnapGroupFile (*f.editor, file));
    EXPECT_EQ (f.slotName (0), juce::String::repeatedString ("x", 255));
}

TEST (HostileFiles, StartupDefaults)
{
    for (const auto row : allRows)
    {
        SCOPED_TRACE (rowName (row));
        CleanDocuments clean;
        MasteringChainProcessor processor;
        processor.startupDefaults = {};
        processor.uiThemeId = 4;
        const auto file = getStartupDefaultsFile();
        makeFile (row, Kind::startup, file);
        const auto filesBefore = filesBelow (kestalFolder());

        // The targets refer to the processor's own fields, so the file's values land there
        // directly and can be checked on the processor below.
        StartupDefaultsTargets targets { processor.uiThemeId,    processor.kestalTint,    processor.uiZoomScale,
                                         processor.outputKMode,  processor.monPrintExport, processor.monSectionOff,
                                         processor.uiViewState,
                                         [&processor] (const juce::String& id) { return processor.apvts.getParameter (id); },
                                         processor.startupDefaults };
        const bool applied = applyStartupDefaultsFile (file, targets);
        // All or nothing: a loaded row gives theme 2 and a valid defaults tree, and a refused one
        // leaves theme 4 and no tree.
        EXPECT_EQ (applied, loads (row, Kind::startup));
        EXPECT_EQ (processor.uiThemeId.load(), applied ? 2 : 4);
        EXPECT_EQ (processor.startupDefaults.isValid(), applied);
        EXPECT_EQ (filesBelow (kestalFolder()), filesBefore);
        file.deleteFile();
    }
}

TEST (HostileFiles, SessionStateBlock)
{
    // The host hands the block over as bytes: the rows that are kinds of file (FIFO, device, hole)
    // cannot reach this reader.
    for (const auto row : allRows)
    {
        if (isFileKind (row))
            continue;
        SCOPED_TRACE (rowName (row));
        MasteringChainProcessor processor;
        setPlain (processor, "comp_thresh", -30.0f);
        {
            const juce::ScopedLock sl (processor.slotLock);
            // Slot 1, because the state text names slot 0 only: if a refused block cleared the
            // slots before failing, this name would be gone.
            processor.slotPreset[1] = "Mine";
        }
        const auto soundBefore = processor.captureSoundState().toXmlString();
        const int restoresBefore = processor.stateRestoreCount.load();

        // JUCE's binary wrapper around whatever the text is: "VC2!", the length, the text, a zero.
        const auto text = contentOf (row, Kind::stateBlock);
        // Built by hand because copyXmlToBinary needs a parsed element, and most of these texts
        // can't be parsed. The length written here includes the closing zero: a text of 100 bytes
        // gives 101 and a block of 109.
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt ((int) text.size() + 1);
        block.write (text.data(), text.size());
        block.writeByte (0);
        processor.setStateInformation (block.getData(), (int) block.getDataSize());

        const juce::ScopedLock sl (processor.slotLock);
        if (loads (row, Kind::stateBlock))
        {
            EXPECT_EQ (processor.stateRestoreCount.load(), restoresBefore + 1);
            EXPECT_NEAR (plain (processor, "comp_thresh"), fileThreshold, 1e-4f);
            EXPECT_LE (processor.slotPreset[0].length(), maxNameFromFileLength);
            EXPECT_FALSE (hasControlCharacter (processor.slotPreset[0])) << processor.slotPreset[0];
        }
        else
        {
            // The counter rises by one for a restore that went through, so an unchanged count
            // shows that the block was refused and not loaded with values that happen to be equal.
            EXPECT_EQ (processor.stateRestoreCount.load(), restoresBefore);
            EXPECT_EQ (processor.captureSoundState().toXmlString(), soundBefore);
            EXPECT_EQ (processor.slotPreset[1], "Mine");
        }
    }
}

// The limit counts the root: 63 nested elements make 64 levels and pass, 64 make 65 and are
// refused. Tags inside a comment, a CDATA section or an attribute value are text and add no level,
// so a plain count of "<" would refuse the fourth case wrongly.
TEST (HostileFiles, OneParserRefusesBeforeRecursing)
{
    // (text, refused)
    const std::pair<std::string, bool> cases[] = {
        { "<State><a><b/></a></State>", false },
        { nested (Kind::preset, 64, true), true }, // 65 levels with the root
        { nested (Kind::preset, 63, true), false },
        { "<State><!-- <a><a><a> --><![CDATA[<a><a>]]><a x=\"<b><b>\"/></State>", false },
        { "<!DOCTYPE State><State/>", true },
        { "<State>\xc3\x28</State>", true },
        { "<State/>", false },
        // Cut off: JUCE would take a root cut inside its start tag for a whole, empty element.
        { "<State chainOrder0=\"1\" chai", true },
        { "<State chainOrder0=\"1", true },
        { "<State><PARAM id=\"a\"/>", true },
        { "<State><!-- note", true },
        { "", true },
    };
    for (const auto& [text, refused] : cases)
    {
        SCOPED_TRACE (text.substr (0, 60));
        EXPECT_EQ (parseUntrustedXml (text.data(), text.size(), maxStateXmlDepth) == nullptr, refused);
    }
    // The last argument permits a document type, which property lists normally carry. It doesn't
    // permit entity declarations, as the next case shows.
    const std::string plist = "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\"><plist><dict/></plist>";
    EXPECT_NE (parseUntrustedXml (plist.data(), plist.size(), 64, true), nullptr) << "a property list's document type";
    const std::string entity = "<!DOCTYPE plist [<!ENTITY a \"b\">]><plist/>";
    EXPECT_EQ (parseUntrustedXml (entity.data(), entity.size(), 64, true), nullptr) << "entities never";
}

// Each control character becomes one space and runs aren't merged, so "\r\t" gives two spaces and
// a final 0x7f leaves one at the end. The length is counted in characters: 300 two-byte letters
// are cut to 255, which is 510 bytes, and no letter is split.
TEST (HostileFiles, NamesFromFilesAreCleaned)
{
    // (name, cleaned)
    const std::pair<juce::String, juce::String> cases[] = {
        { "Plain name", "Plain name" },
        { "Line\nBreak\r\tTab", "Line Break  Tab" },
        { juce::String ("Esc") + juce::String::charToString (0x1b) + "[31mRed" + juce::String::charToString (0x7f), "Esc [31mRed " },
        { juce::String ("C1") + juce::String::charToString (0x9b) + "x", "C1 x" },
        { juce::String::fromUTF8 ("J\xc3\xb6rg \xe2\x80\x94 \xe5\x90\x8d"), juce::String::fromUTF8 ("J\xc3\xb6rg \xe2\x80\x94 \xe5\x90\x8d") },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 300), juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 255) },
    };
    for (const auto& [name, cleaned] : cases)
        EXPECT_EQ (cleanNameFromFile (name), cleaned) << name;
}

//==================================================================================================

TEST (HostileFiles, PresetEntriesThatAreNoNumberTakeTheDefault)
{
    MasteringChainProcessor processor;
    auto* thresh = processor.apvts.getParameter ("comp_thresh");
    auto* ratio = processor.apvts.getParameter ("comp_ratio");
    ASSERT_NE (thresh, nullptr);
    ASSERT_NE (ratio, nullptr);
    // The parameter holds its default as 0 to 1, so it's converted to the plain units that the
    // file and the checks use.
    const float threshDefault = thresh->convertFrom0to1 (thresh->getDefaultValue());
    const auto& range = thresh->getNormalisableRange();

    // (value text, expected plain value; NAN for the default)
    const std::pair<const char*, float> cases[] = {
        { "nan", NAN },        { "NaN", NAN },          { "inf", NAN },        { "-inf", NAN }, { "abc", NAN },
        { "", NAN },           { "1e999", NAN },        { "-12x", NAN },       { "-12", -12.0f }, { " -12.5 ", -12.5f },
        { "1e30", range.end }, { "-1e30", range.start }, { "-1e300", range.start },
    };
    // Text that isn't wholly a finite number gives the default, and a finite number out of range
    // goes to the nearer end. "1e999" overflows even a double and so takes the default, while
    // "-1e300" is still finite as a double, though too large for a float, and gives range.start.
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        // Whatever was set before, the same file gives the same value.
        for (const float before : { range.start, range.end })
        {
            // Starting from both ends of the range shows up an entry that was merely skipped: the
            // old value would stay, and the two runs would give different results.
            setPlain (processor, "comp_thresh", before);
            const auto preset = "<State><PARAM id=\"comp_thresh\" value=\"" + juce::String (text)
                                + "\"/><PARAM id=\"comp_ratio\" value=\"2\"/></State>";
            ASSERT_TRUE (processor.loadPresetData (preset.toRawUTF8(), (int) preset.getNumBytesAsUTF8()));
            // NAN marks "expect the default" and has to be tested with isnan, because NAN compares
            // unequal even to itself. The ratio check that follows shows that a bad entry doesn't
            // stop the entries after it.
            EXPECT_NEAR (plain (processor, "comp_thresh"), std::isnan (expected) ? threshDefault : expected, 1e-4f);
            EXPECT_NEAR (plain (processor, "comp_ratio"), 2.0f, 1e-4f);
        }
    }

    // An entry without a value is no number either.
    setPlain (processor, "comp_thresh", range.start);
    const juce::String noValue = "<State><PARAM id=\"comp_thresh\"/></State>";
    ASSERT_TRUE (processor.loadPresetData (noValue.toRawUTF8(), (int) noValue.getNumBytesAsUTF8()));
    EXPECT_NEAR (plain (processor, "comp_thresh"), threshDefault, 1e-4f);
}

//==================================================================================================
// Saving under the name the menu keeps for its reset item.

namespace
{
// The id range matters as much as the text: the reset item can have the same text as a preset, and
// its id is the upper bound, so it isn't counted. The iterator goes through the top level of the
// menu without entering submenus.
bool menuListsUserPreset (MasteringChainEditor& editor, const juce::String& name)
{
    const auto model = buildPresetMenu (editor);
    for (juce::PopupMenu::MenuItemIterator it (model.menu); it.next();)
        if (it.getItem().itemID >= PresetMenuId::userPresetBase && it.getItem().itemID < PresetMenuId::resetToDefault
            && it.getItem().text == name)
            return true;
    return false;
}

// Entries count from 1 up to, but not including, pickerCancel. That leaves out id 0, which JUCE
// uses for items that can't be chosen, and the cancel item.
bool pickerLists (const juce::String& name)
{
    const auto picker = buildDeletePicker ("SELECT PRESET TO DELETE", listUserPresets(), true);
    for (juce::PopupMenu::MenuItemIterator it (picker); it.next();)
        if (it.getItem().itemID >= 1 && it.getItem().itemID < PresetMenuId::pickerCancel && it.getItem().text == name)
            return true;
    return false;
}

// A presets folder that doesn't exist counts as no files. Every file directly in the folder is
// counted, whatever its extension, so a leftover temporary file would show too.
int presetFileCount()
{
    return getPresetsFolder().isDirectory() ? getPresetsFolder().getNumberOfChildFiles (juce::File::findFiles) : 0;
}
} // namespace

TEST (HostileFiles, SavePromptNeverProposesAHiddenName)
{
    // (current name, prompt's initial text)
    const std::pair<const char*, const char*> cases[] = { { "Default", "" }, { "Night Master", "Night Master" }, { "Snap B", "Snap B" } };
    for (const auto& [current, initial] : cases)
    {
        SCOPED_TRACE (current);
        Fixture f;
        getPresetsFolder().createDirectory();
        f.editor->presetContext.currentPresetName = current;
        f.chooseFromMenu (PresetMenuId::savePreset);
        ASSERT_NE (f.editor->promptOverlay, nullptr);
        // "Default" belongs to the menu's reset item, so the prompt starts empty for it instead of
        // proposing a name that can't be saved. Other current names are proposed unchanged.
        EXPECT_EQ (f.editor->promptOverlay->textField.getText(), initial);

        // Save with the initial text as it stands.
        f.editor->promptOverlay->okButton.onClick();
        drainMessages();
        if (juce::String (initial).isEmpty())
            EXPECT_EQ (presetFileCount(), 0) << "an empty name saves nothing";
        else
        {
            EXPECT_TRUE (menuListsUserPreset (*f.editor, initial)) << "the menu lists it";
            EXPECT_TRUE (pickerLists (initial)) << "and can delete it";
            // Reaching zero after one deletion shows that the save wrote exactly one file and that
            // the name in the menu leads back to it.
            deleteUserPreset (*f.editor, initial);
            EXPECT_EQ (presetFileCount(), 0);
        }
    }
}

TEST (HostileFiles, SavingUnderDefaultIsRefusedWithTheReason)
{
    for (const char* typed : { "Default", "Default.", " Default " })
    {
        SCOPED_TRACE (typed);
        Fixture f;
        getPresetsFolder().createDirectory();
        // The error text is shared between the runs of this loop, so it's emptied first. Otherwise
        // the message from "Default" could satisfy the checks for "Default.".
        lastErrorText = {};
        f.editor->onSavePresetNamed (typed);
        EXPECT_EQ (presetFileCount(), 0) << "nothing written";
        EXPECT_TRUE (lastErrorText.contains ("Could not save preset")) << lastErrorText;
        EXPECT_TRUE (lastErrorText.contains ("reset item")) << lastErrorText;
        // The slot keeps its old name, so a refused save doesn't leave the sound labelled with a
        // name that has no file.
        EXPECT_EQ (f.slotName (0), "Mine");
        EXPECT_TRUE (f.dismissDialog());
    }

    // Names that merely resemble it are ordinary presets, listed and deletable.
    for (const char* typed : { "default", "Default 2" })
    {
        // The comparison with the reserved name is case-sensitive and covers the whole name, so
        // "default" and "Default 2" are both saved.
        Fixture f;
        f.editor->onSavePresetNamed (typed);
        EXPECT_TRUE (menuListsUserPreset (*f.editor, typed)) << typed;
        EXPECT_TRUE (pickerLists (typed)) << typed;
    }
}

//==================================================================================================
// "Open KESTAL Folder" through the shell-free opener.

TEST (HostileFiles, OpenKestalFolderHandsThePathToTheOpenerUnread)
{
    // Used for its unique path alone; a folder is then created there, and it's removed with its
    // contents at the end.
    juce::TemporaryFile tmp;
    const auto dir = tmp.getFile();
    ASSERT_TRUE (dir.createDirectory());

    // A documents folder whose name a shell would read as a variable, a command and a quote.
    const auto documents = dir.getChildFile ("Docs $USER `touch PWNED1` \"q\" $(touch PWNED2) end");
    ASSERT_TRUE (documents.createDirectory());
    const auto userDirs = juce::File ("~/.config/user-dirs.dirs");
    // JUCE finds the documents folder on Linux through this file. The test writes it and deletes
    // it afterwards, so it must stop here if one exists, or it would destroy the user's own
    // settings.
    ASSERT_FALSE (userDirs.exists());
    ASSERT_TRUE (userDirs.replaceWithText ("XDG_DOCUMENTS_DIR=" + documents.getFullPathName() + "\n"));
    // Deletes the settings file even when an ASSERT further down leaves the test early, so later
    // tests don't inherit the redirected documents folder.
    struct Restore
    {
        juce::File file;
        ~Restore() { file.deleteFile(); }
    } restore { userDirs };
    // Confirms that the redirection works before anything is created or deleted below it: the
    // presets folder lies three levels under documents.
    ASSERT_EQ (getPresetsFolder().getParentDirectory().getParentDirectory().getParentDirectory(), documents);

    // A stand-in for the desktop's opener: it records its argument count and first argument.
    const auto bin = dir.getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto record = dir.getChildFile ("record.txt");
    // The record is written under another name and then moved, so once it exists it's complete. mv
    // has its full path because PATH will hold nothing but bin. The "\n" at the end replaces
    // JUCE's default "\r\n", with which the system would look for an interpreter named
    // "/bin/sh\r".
    ASSERT_TRUE (bin.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" + record.getFullPathName()
                                                                + ".part\"\n/bin/mv \"" + record.getFullPathName() + ".part\" \""
                                                                + record.getFullPathName() + "\"\n",
                                                                false, false, "\n"));
    ASSERT_EQ (::chmod (bin.getChildFile ("xdg-open").getFullPathName().toRawUTF8(), 0755), 0);

    {
        Fixture f;
        // With the hook empty, the menu item starts the actual opener, which looks for xdg-open on
        // PATH.
        presetMenuHooks().revealFolder = nullptr; // the real thing
        const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
        ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        f.chooseFromMenu (PresetMenuId::openKestalFolder);
        ::setenv ("PATH", oldPath.c_str(), 1);

        // The opener runs detached: wait (bounded, for a hang only) for its record.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 20000;
        while (! record.exists() && juce::Time::getMillisecondCounterHiRes() < end)
            juce::Thread::yield();
        ASSERT_TRUE (record.exists());
        // One argument, with the path unchanged. A shell would have split it at the spaces, giving
        // a higher count, or replaced $USER in it.
        EXPECT_EQ (record.loadFileAsString(), "1\n" + getSnapGroupsFolder().getParentDirectory().getFullPathName());
        EXPECT_TRUE (getSnapGroupsFolder().isDirectory());
        f.editor.reset();
        getSnapGroupsFolder().getParentDirectory().deleteRecursively();
    }
    // Had a shell run one of the touch commands, its file would be in the working directory of
    // that shell, so the likely places are all searched.
    for (const auto& where : { documents, dir, juce::File::getCurrentWorkingDirectory() })
        for (const char* pwned : { "PWNED1", "PWNED2" })
            EXPECT_FALSE (where.getChildFile (pwned).exists()) << pwned;
    dir.deleteRecursively();
}
