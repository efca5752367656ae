// The view state an editor applies when it is built: the stored uiViewState entries and the start-up
// analyser view.
#include "ui/editor/EditorTestSupport.h"

#include "processor/SettingsFiles.h"

#include <cmath>
#include <functional>

using editortest::EditorEnvironment;

namespace
{
// Fills a processor with stored view settings, builds an editor on it and checks what the controls
// and panels show. The settings have to be in place before build(), because the editor takes them
// over in its constructor. They come either straight from the 27 uiViewState entries or from a
// start-up XML file applied to the processor. The tests also compare the entries before and after
// construction, so that a value limited for display is not written back to storage.
struct Restored
{
    EditorEnvironment env;
    MasteringChainProcessor processor;
    // Null until build() has run. It is declared last so that it is destroyed before the processor
    // it was built on.
    std::unique_ptr<MasteringChainEditor> editor;

    // Separate from construction of the struct so that a test can store its values first.
    void build() { editor = std::make_unique<MasteringChainEditor> (processor); }
};

// Copies the atomic entries into a plain array, which can be compared as a whole with == and kept
// as a snapshot. The entries are read one after another, not as one atomic step.
std::array<int, 27> entriesOf (MasteringChainProcessor& p)
{
    std::array<int, 27> v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = p.uiViewState[i].load();
    return v;
}
} // namespace

// Each row stores one value in one entry and states what the finished editor must show. Many rows
// use values outside the valid range to fix how the editor limits or ignores them.
TEST (ViewStateRestore, EntriesTable)
{
    using Check = std::function<void (MasteringChainEditor&)>;
    struct Case
    {
        const char* name;
        // The entry to overwrite and the raw value for it, which may be out of range on purpose.
        int index, value;
        Check check;
    };
    const std::vector<Case> cases {
        { "history 5 means both", 0, 5, [] (MasteringChainEditor& e) {
             // Too high a value is limited to the last of the three modes, so 5 becomes 2. The
             // saved mode must follow as well, and the button of mode 0 must be off.
             EXPECT_EQ (e.limiterPanel.historyMode, 2);
             EXPECT_EQ (e.limiterPanel.historyModeSaved, 2);
             EXPECT_TRUE (e.limiterPanel.historyModeButtons[2].getToggleState());
             EXPECT_FALSE (e.limiterPanel.historyModeButtons[0].getToggleState());
         } },
        { "history 1", 0, 1, [] (MasteringChainEditor& e) {
             EXPECT_EQ (e.limiterPanel.historyMode, 1);
             EXPECT_TRUE (e.limiterPanel.historyModeButtons[1].getToggleState());
             EXPECT_FALSE (e.limiterPanel.historyModeButtons[2].getToggleState());
         } },
        { "history -4 means GR", 0, -4, [] (MasteringChainEditor& e) {
             // The lower limit works the same way: -4 becomes 0.
             EXPECT_EQ (e.limiterPanel.historyMode, 0);
             EXPECT_TRUE (e.limiterPanel.historyModeButtons[0].getToggleState());
         } },
        { "first hold 5", 1, 5, [] (MasteringChainEditor& e) {
             // Limited to 1, the upper of two states.
             EXPECT_EQ (e.matchPanel.truePeakMode, 1);
             EXPECT_EQ (e.matchPanel.truePeakModeButton.getButtonText(), "HOLD");
         } },
        { "second hold 1", 2, 1, [] (MasteringChainEditor& e) {
             // The value 1 reads LIVE on this button but HOLD on the first one, so the two
             // captions cannot share a table.
             EXPECT_EQ (e.matchPanel.grMode, 1);
             EXPECT_EQ (e.matchPanel.grModeButton.getButtonText(), "LIVE");
         } },
        { "second hold -1", 2, -1, [] (MasteringChainEditor& e) { EXPECT_EQ (e.matchPanel.grModeButton.getButtonText(), "MAX"); } },
        { "target 9", 3, 9, [] (MasteringChainEditor& e) {
             // The list ends at index 4, so 9 selects that last target. Below zero, as in the next
             // row, it ends at OFF.
             EXPECT_EQ (e.matchPanel.targetButton.getButtonText(), "-23 LUFS");
             EXPECT_EQ (e.matchPanel.targetIndex, 4);
         } },
        { "target -2", 3, -2, [] (MasteringChainEditor& e) {
             EXPECT_EQ (e.matchPanel.targetButton.getButtonText(), "OFF");
             EXPECT_EQ (e.matchPanel.targetIndex, 0);
         } },
        { "target 3", 3, 3, [] (MasteringChainEditor& e) { EXPECT_EQ (e.matchPanel.targetButton.getButtonText(), "-16 LUFS"); } },
        { "run mode 7", 25, 7, [] (MasteringChainEditor& e) { EXPECT_EQ (e.matchPanel.measureMode, 2); } },
        { "loudness display off", 19, 0, [] (MasteringChainEditor& e) {
             // One entry drives two panels; if only one took it over they would disagree about the
             // display.
             EXPECT_FALSE (e.matchPanel.loudnessEnabled);
             EXPECT_FALSE (e.limiterPanel.loudnessEnabled);
         } },
        { "loudness display 3", 19, 3, [] (MasteringChainEditor& e) {
             // A stored 3 counts as on, just as 1 would.
             EXPECT_TRUE (e.matchPanel.loudnessEnabled);
             EXPECT_TRUE (e.limiterPanel.loudnessEnabled);
         } },
        { "trace 7 leaves the trace mode", 4, 7, [] (MasteringChainEditor& e) { EXPECT_EQ (e.analyser.traceMode.load(), 0); } },
        { "trace -1 leaves the trace mode", 4, -1, [] (MasteringChainEditor& e) { EXPECT_EQ (e.analyser.traceMode.load(), 0); } },
        { "trace 3", 4, 3, [] (MasteringChainEditor& e) {
             // A trace value in range is taken. Unlike the history mode, one out of range is not
             // limited but ignored: the 7 above leaves the mode at 0 instead of moving it to the
             // last button.
             EXPECT_EQ (e.analyser.traceMode.load(), 3);
             EXPECT_TRUE (e.analyser.traceButtons[3].getToggleState());
         } },
        { "analyser off", 5, 0, [] (MasteringChainEditor& e) {
             // The flag, the toggle state and the caption are checked separately because a view
             // restored in only one of them would look wrong or act wrong.
             EXPECT_FALSE (e.analyser.fftOn.load());
             EXPECT_FALSE (e.analyser.fftOnButton.getToggleState());
             EXPECT_EQ (e.analyser.fftOnButton.getButtonText(), "FFT OFF");
         } },
        { "analyser 2 means on", 5, 2, [] (MasteringChainEditor& e) {
             EXPECT_TRUE (e.analyser.fftOn.load());
             EXPECT_EQ (e.analyser.fftOnButton.getButtonText(), "FFT ON");
         } },
        { "resolution 0 never lowers", 12, 0, [] (MasteringChainEditor& e) {
             // Only a stored 1 asks for the other resolution. The value 2 further down is not
             // rounded to 1 but treated as no request, so the test here is for equality and not
             // for non-zero.
             EXPECT_EQ (e.analyser.requestedResolution.load(), 0);
             EXPECT_EQ (e.analyser.activeResolution.load(), 0);
         } },
        { "resolution 1", 12, 1, [] (MasteringChainEditor& e) {
             EXPECT_EQ (e.analyser.requestedResolution.load(), 1);
             EXPECT_EQ (e.analyser.activeResolution.load(), 1);
         } },
        { "resolution 2 is no request", 12, 2, [] (MasteringChainEditor& e) { EXPECT_EQ (e.analyser.requestedResolution.load(), 0); } },
        { "speed 8", 17, 8, [] (MasteringChainEditor& e) {
             // Limited to 3, the fastest setting.
             EXPECT_EQ (e.analyser.speed.load(), 3);
             EXPECT_EQ (e.analyser.speedButton.getButtonText(), "MAX");
         } },
        { "speed 0", 17, 0, [] (MasteringChainEditor& e) { EXPECT_EQ (e.analyser.speedButton.getButtonText(), "SLOW"); } },
        { "read-out 0", 23, 0, [] (MasteringChainEditor& e) {
             // The size is the stored value less one, so 0 gives -1, which stands for off, and 1
             // gives size 0. The row with 9 ends at size 3, as a stored 4 less one would.
             EXPECT_EQ (e.analyser.readoutButton.getButtonText(), "OFF");
             EXPECT_EQ (e.analyser.readoutSize.load(), -1);
         } },
        { "read-out 1", 23, 1, [] (MasteringChainEditor& e) {
             EXPECT_EQ (e.analyser.readoutButton.getButtonText(), "Medium");
             EXPECT_EQ (e.analyser.readoutSize.load(), 0);
         } },
        { "read-out 9", 23, 9, [] (MasteringChainEditor& e) {
             EXPECT_EQ (e.analyser.readoutButton.getButtonText(), "XX-Large");
             EXPECT_EQ (e.analyser.readoutSize.load(), 3);
         } },
        { "tilt 7", 24, 7, [] (MasteringChainEditor& e) { EXPECT_FLOAT_EQ (e.analyser.tiltDbPerOct.load(), 6.0f); } },
        { "tilt 0", 24, 0, [] (MasteringChainEditor& e) { EXPECT_FLOAT_EQ (e.analyser.tiltDbPerOct.load(), -4.5f); } },
        { "engine CPU", 14, 2, [] (MasteringChainEditor& e) { EXPECT_EQ (e.analyser.engineChoice.load(), 2); } },
        { "five-choice option 9", 11, 9, [] (MasteringChainEditor& e) { EXPECT_EQ (e.imageView.imageSource.load(), 4); } },
        { "first three-choice option -1", 7, -1, [] (MasteringChainEditor& e) { EXPECT_EQ (e.imageView.dlyMode.load(), 0); } },
        { "second three-choice option 5", 13, 5, [] (MasteringChainEditor& e) { EXPECT_EQ (e.imageView.trailMode.load(), 2); } },
        { "second switch off", 9, 0, [] (MasteringChainEditor& e) {
             // Entry 9 alone is off, and the first section must stay on. This would catch two
             // switches read in the wrong order.
             EXPECT_TRUE (e.imageView.sectionOn[0].load());
             EXPECT_FALSE (e.imageView.sectionOn[1].load());
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor and editor for each row, so that no value from an earlier row can reach
        // this one.
        Restored r;
        // Entries 5, 8, 9, 10 and 19 are forced to 1 and the others get their own value back. This
        // must come before the row's value is stored, or "analyser off", which puts 0 in entry 5,
        // would be switched on again.
        for (size_t i = 0; i < 27; ++i) // the processor's defaults, with the switches on
            r.processor.uiViewState[i] = (i == 5 || i == 8 || i == 9 || i == 10 || i == 19) ? 1 : r.processor.uiViewState[i].load();
        r.processor.uiViewState[(size_t) c.index] = c.value;
        // Taken after the row's value is in place, so the raw number is part of it: target 9 must
        // still be 9 afterwards, although the panel shows index 4.
        const auto before = entriesOf (r.processor);
        r.build();
        c.check (*r.editor);
        // Entry 6 is compared too. It keeps the processor's default here, so the value the
        // constructor writes back has to equal that default.
        EXPECT_EQ (entriesOf (r.processor), before) << "the constructor writes back no entry but 6";
    }
}

// A stored value other than zero shows the image view, negative ones included, and entry 6 is then
// brought to 0 or 1.
TEST (ViewStateRestore, ImageViewShownInPlaceOfTheAnalyser)
{
    for (const int stored : { 0, 1, 5, -3 })
    {
        SCOPED_TRACE (stored);
        Restored r;
        r.processor.uiViewState[6] = stored;
        auto expected = entriesOf (r.processor);
        // The one entry allowed to change: 5 and -3 both become 1, while 0 stays 0. The other 26
        // must match the snapshot.
        expected[6] = stored != 0 ? 1 : 0;
        r.build();
        auto& e = *r.editor;
        const bool shown = stored != 0;
        EXPECT_EQ (e.imageView.isVisible(), shown);
        // The analyser has to be told that it is covered whenever the image view takes its place,
        // and the two buttons below must show the same state.
        EXPECT_EQ (e.analyser.covered.load(), shown);
        EXPECT_EQ (e.corrButton.getToggleState(), shown);
        EXPECT_EQ (e.widePanel.viewButton.getToggleState(), shown);
        EXPECT_EQ (entriesOf (r.processor), expected) << "entry 6 written back as 1, nothing else written";
    }
}

namespace
{
// A start-up defaults file as a user's editor could leave it, read the way the processor reads it.
void useStartupFile (MasteringChainProcessor& p, const juce::String& attributes)
{
    // The file is deleted when this object goes out of scope, so it has to be read before the
    // function returns.
    juce::TemporaryFile file (".xml");
    // The attributes are pasted in unescaped, so callers must pass well-formed name="value" pairs.
    file.getFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KESTALStartup " + attributes + "/>\r\n");
    StartupDefaultsTargets targets { p.uiThemeId,     p.kestalTint,   p.uiZoomScale, p.outputKMode,
                                     p.monPrintExport, p.monSectionOff, p.uiViewState,
                                     [&p] (const juce::String& id) { return p.apvts.getParameter (id); },
                                     p.startupDefaults };
    // A failed ASSERT leaves only this function. The calling test goes on, with the failure
    // already recorded.
    ASSERT_TRUE (applyStartupDefaultsFile (file.getFile(), targets));
}
} // namespace

// Runs the stored view through the real file reader and then the editor's constructor, and
// compares the analyser's resulting limits, floor caption and range slider.
TEST (ViewStateRestore, StartupAnalyserViewIsLimited)
{
    struct Case
    {
        const char* name;
        const char* attributes;
        // The view expected after limiting, not the numbers in the file.
        float fMin, fMax, offset, span;
        const char* floor;
    };
    // The analyser's own view when nothing usable is stored.
    constexpr float dMin = 10.0f, dMax = 48000.0f, dOff = 0.0f, dSpan = 1.0f;
    // Finite values are limited one by one. With 50000 over 20 the lowest becomes 47999, leaving
    // room for 1 Hz below 48000, and the highest is then raised to 48000; 100 over 100 gives 100
    // to 101. Offsets stop at 40 and -140, spans at 0.05 and 1. A nan or infinite number rejects
    // the whole view instead, including the usable fftViewRange="3" beside it, so the floor stays
    // at -120.
    const Case cases[] = {
        { "within the limits", R"(fftViewSet="1" fftViewFMin="40" fftViewFMax="16000" fftViewDbOff="-6" fftViewDbSpan="0.5" fftViewRange="2")",
          40.0f, 16000.0f, -6.0f, 0.5f, "-36" },
        { "lowest 0.5, highest 60000, span 2, range 7", R"(fftViewSet="1" fftViewFMin="0.5" fftViewFMax="60000" fftViewDbOff="0" fftViewDbSpan="2" fftViewRange="7")",
          1.0f, 48000.0f, 0.0f, 1.0f, "N FLOOR" },
        { "lowest 50000 over highest 20", R"(fftViewSet="1" fftViewFMin="50000" fftViewFMax="20" fftViewDbOff="0" fftViewDbSpan="0.01" fftViewRange="-3")",
          47999.0f, 48000.0f, 0.0f, 0.05f, "-120" },
        { "highest at lowest", R"(fftViewSet="1" fftViewFMin="100" fftViewFMax="100" fftViewRange="1")", 100.0f, 101.0f, 0.0f, 1.0f, "-72" },
        { "offset 500", R"(fftViewSet="1" fftViewFMin="100" fftViewFMax="1000" fftViewDbOff="500")", 100.0f, 1000.0f, 40.0f, 1.0f, "-120" },
        { "offset -500", R"(fftViewSet="1" fftViewFMin="100" fftViewFMax="1000" fftViewDbOff="-500")", 100.0f, 1000.0f, -140.0f, 1.0f, "-120" },
        { "offset nan", R"(fftViewSet="1" fftViewFMin="100" fftViewFMax="1000" fftViewDbOff="nan" fftViewRange="3")", dMin, dMax, dOff, dSpan, "-120" },
        { "lowest inf", R"(fftViewSet="1" fftViewFMin="inf" fftViewFMax="1000" fftViewDbOff="3" fftViewRange="3")", dMin, dMax, dOff, dSpan, "-120" },
        { "highest -inf", R"(fftViewSet="1" fftViewFMin="100" fftViewFMax="-inf" fftViewRange="3")", dMin, dMax, dOff, dSpan, "-120" },
        { "span nan", R"(fftViewSet="1" fftViewFMin="100" fftViewDbSpan="NaN" fftViewRange="3")", dMin, dMax, dOff, dSpan, "-120" },
        { "no view stored", R"(fftViewSet="0" fftViewFMin="100" fftViewFMax="1000" fftViewRange="3")", dMin, dMax, dOff, dSpan, "-120" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Restored r;
        // Must come before the snapshot, since uiViewState is among the targets handed to the file
        // reader.
        useStartupFile (r.processor, c.attributes);
        const auto before = entriesOf (r.processor);
        r.build();
        auto& a = r.editor->analyser;
        EXPECT_FLOAT_EQ (a.fMin.load(), c.fMin);
        EXPECT_FLOAT_EQ (a.fMax.load(), c.fMax);
        EXPECT_FLOAT_EQ (a.dbOffset.load(), c.offset);
        EXPECT_FLOAT_EQ (a.dbSpan.load(), c.span);
        EXPECT_EQ (a.floorButton.getButtonText(), c.floor);
        EXPECT_EQ (entriesOf (r.processor), before);
        // Exact comparison is fine because these rows copy the same constants. The row from 1 to
        // 48000 differs in its lowest frequency and is still checked below.
        if (c.fMin == dMin && c.fMax == dMax)
            continue; // the analyser's own view, as built
        // The range slider's thumbs at ln(f) / ln(48000), its value in the middle (to the slider's step of 0.001).
        const double lo = std::log ((double) c.fMin) / std::log (48000.0), hi = std::log ((double) c.fMax) / std::log (48000.0);
        EXPECT_NEAR (a.zoomSlider.getMinValue(), lo, 1.0e-3);
        EXPECT_NEAR (a.zoomSlider.getMaxValue(), hi, 1.0e-3);
        EXPECT_NEAR (a.zoomSlider.getValue(), (lo + hi) / 2.0, 1.0e-3);
    }
}
