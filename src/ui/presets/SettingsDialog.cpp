/*
 * Draws and runs the settings panel that covers the editor, and opens and closes it from the
 * editor's side. The dialog reaches the analyser, the EQ threads, the manual and the support
 * report through a set of hooks, and a control is added only when the hook it depends on is set. A
 * click writes through a setter hook, then the matching getter is read back to decide which chip
 * is lit. A timer watches the engine status text, while paint asks the hooks for both status
 * lines. The editor owns the dialog, so closing is posted rather than done inside the dialog's own
 * handlers.
 */
#include "ui/presets/SettingsDialog.h"

#include "ui/foundation/Fonts.h"
#include "ui/foundation/ThemePalette.h"

SettingsDialog::SettingsDialog (Hooks h) : hooks (std::move (h))
{
    setInterceptsMouseClicks (true, true);

    const auto addChip = [this] (EngineChip& chip, std::function<void()> handler) {
        chip.onClick = std::move (handler);
        addAndMakeVisible (chip);
    };

    // The priority chips are added together with the engine chips, so their handler has to test
    // setDisplayPriority for itself.
    if (hooks.setAnalyserEngine)
    {
        // Listed in on-screen order, which differs from the numeric order: GPU+CPU is 3 but stands
        // before CPU, which is 2. These numbers must match the ones tested in showEngineChoice().
        const std::pair<EngineChip*, int> engines[] = { { &engineAutoChip, 0 }, { &engineGpuChip, 1 },
                                                        { &engineGpuCpuChip, 3 }, { &engineCpuChip, 2 } };
        // The copy "value = value" is needed because C++17 does not let a lambda capture a
        // structured binding directly.
        for (auto [chip, value] : engines)
            addChip (*chip, [this, value = value] {
                if (hooks.setAnalyserEngine)
                    hooks.setAnalyserEngine (value);
                // Reads the choice back instead of lighting the clicked chip, so the row shows
                // what the getter reports even if the setter did not take the value.
                showEngineChoice();
            });

        for (auto [chip, value] : { std::pair<EngineChip*, int> { &resolutionChip, 0 }, { &frameRateChip, 1 } })
            addChip (*chip, [this, value = value] {
                if (hooks.setDisplayPriority)
                    hooks.setDisplayPriority (value);
                showDisplayPriority();
                repaint();
            });
    }

    if (hooks.buildSupportReport)
    {
        saveLogButton.onClick = [this] { saveLog(); };
        addAndMakeVisible (saveLogButton);
    }

    if (hooks.openUserManual)
    {
        // The hook returns false on failure and puts the reason in error, which takes over the
        // message line between the bottom buttons. On success an earlier message stays where it
        // is.
        manualButton.onClick = [this] {
            juce::String error;
            if (hooks.openUserManual && ! hooks.openUserManual (error))
            {
                statusMessage = error;
                repaint();
            }
        };
        addAndMakeVisible (manualButton);
    }

    if (hooks.setEqThreadsMode)
        for (auto [chip, value] : { std::pair<EngineChip*, int> { &eqAutoChip, 0 }, { &eqOnChip, 1 }, { &eqOffChip, 2 } })
            addChip (*chip, [this, value = value] {
                if (hooks.setEqThreadsMode)
                    hooks.setEqThreadsMode (value);
                showEqThreadsMode();
                repaint(); // the EQ status line is read at paint time
            });

    closeButton.onClick = [this] { requestClose(); };
    addAndMakeVisible (closeButton);

    // Light the chips from the current settings before the first paint; a missing getter counts as
    // 0, the first choice of its row.
    showEngineChoice();
    showDisplayPriority();
    showEqThreadsMode();

    startTimer (statusIntervalMs);
}

SettingsDialog::~SettingsDialog()
{
    // Ends the polling before the hooks are destroyed, since timerCallback() calls into them.
    stopTimer();
}

// Lights the one engine chip whose number the getter returns: 3 lights GPU+CPU, and a value
// outside 0 to 3 lights none. dontSendNotification matters because the chips' click handlers end
// up here; a notification could run the setter again just from showing the state.
void SettingsDialog::showEngineChoice()
{
    const int v = hooks.getAnalyserEngine ? hooks.getAnalyserEngine() : 0;
    engineAutoChip.setToggleState (v == 0, juce::dontSendNotification);
    engineGpuChip.setToggleState (v == 1, juce::dontSendNotification);
    engineGpuCpuChip.setToggleState (v == 3, juce::dontSendNotification);
    engineCpuChip.setToggleState (v == 2, juce::dontSendNotification);
}

void SettingsDialog::showDisplayPriority()
{
    const int v = hooks.getDisplayPriority ? hooks.getDisplayPriority() : 0;
    resolutionChip.setToggleState (v == 0, juce::dontSendNotification);
    frameRateChip.setToggleState (v == 1, juce::dontSendNotification);
}

void SettingsDialog::showEqThreadsMode()
{
    const int v = hooks.getEqThreadsMode ? hooks.getEqThreadsMode() : 0;
    eqAutoChip.setToggleState (v == 0, juce::dontSendNotification);
    eqOnChip.setToggleState (v == 1, juce::dontSendNotification);
    eqOffChip.setToggleState (v == 2, juce::dontSendNotification);
}

// Shared by the close button and by clicks beside the panel. Two quick clicks can post two closes;
// the onClose set by the editor copes, because the second finds its dialog pointer already null.
void SettingsDialog::requestClose()
{
    // Posted: the owner deletes the dialog after this handler has returned.
    if (onClose)
        juce::MessageManager::callAsync (onClose);
}

// Clicks on the buttons and chips go to those children, so this sees only the bare panel, where
// nothing happens, and the dimmed surroundings, where the dialog closes.
void SettingsDialog::mouseDown (const juce::MouseEvent& e)
{
    if (! panelBounds.contains (e.getPosition()))
        requestClose();
}

// Repaints only when the text differs from the last one seen, so a steady status costs one string
// comparison per tick. engineStatusText serves just this comparison; painting asks the hook
// afresh.
void SettingsDialog::timerCallback()
{
    if (! hooks.getAnalyserEngineStatus)
        return;
    auto text = hooks.getAnalyserEngineStatus();
    if (text != engineStatusText)
    {
        engineStatusText = std::move (text);
        repaint();
    }
}

juce::String SettingsDialog::eqStatusLine() const
{
    const auto status = hooks.getEqThreadsStatus ? hooks.getEqThreadsStatus() : juce::String();
    return "ACTIVE: " + status + " - if the audio drops out, try ON or OFF";
}

juce::String SettingsDialog::engineStatusLine() const
{
    return "ACTIVE: " + (hooks.getAnalyserEngineStatus ? hooks.getAnalyserEngineStatus() : juce::String());
}

// The fields are zero-padded and run from year to second, so names sort by time: 09:05:03 ends the
// name in "-090503.txt". No colons are used, as Windows does not allow them in file names.
juce::String SettingsDialog::defaultLogFileName (juce::Time localTime)
{
    return "KESTAL_log_" + localTime.formatted ("%Y%m%d-%H%M%S") + ".txt";
}

// Asks for the target first and builds the report only once a file has been chosen, so the report
// describes the moment of saving and a cancelled chooser builds nothing.
void SettingsDialog::saveLog()
{
    if (! hooks.buildSupportReport)
        return;

    SaveChooserRequest request;
    request.title = "Save KESTAL diagnostic log";
    request.initialFile = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                              .getChildFile (defaultLogFileName (currentTime()));
    request.pattern = "*.txt";
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    // The chooser answers later, when the dialog may already have been deleted; the safe pointer
    // is then null and the result is dropped.
    juce::Component::SafePointer<SettingsDialog> self (this);
    auto onResult = [self] (const juce::File& file) {
        auto* dialog = self.getComponent();
        // An empty path means the chooser was cancelled: nothing is written and the message line
        // keeps its text.
        if (dialog == nullptr || file.getFullPathName().isEmpty() || ! dialog->hooks.buildSupportReport)
            return;

        const auto report = dialog->hooks.buildSupportReport();
        // A hidden temporary file takes the target's place; UTF-8 without a byte-order mark, CR LF.
        const bool written = file.replaceWithText (report, false, false, "\r\n");
        dialog->statusMessage = written ? "Log saved: " + file.getFileName() : juce::String ("Log save FAILED (folder not writable?)");
        dialog->repaint();
    };

    // Drops a chooser left from an earlier click before another starts.
    fileChooser.reset();
    // When set, this function replaces the native chooser. It gets the same request and the same
    // callback, so writing the file and reporting the outcome work alike on both routes.
    if (launchSaveChooser)
    {
        launchSaveChooser (request, std::move (onResult));
        return;
    }

    // Kept in a member because a juce::FileChooser must outlive launchAsync(); a local one would
    // be destroyed as soon as this method returned.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.initialFile, request.pattern);
    fileChooser->launchAsync (request.flags, [onResult] (const juce::FileChooser& chooser) { onResult (chooser.getResult()); });
}

//==================================================================================================
// Layout and painting.

void SettingsDialog::resized()
{
    // Everything is placed from the panel, which is centred in the dialog, so a change of size
    // moves all rows together.
    const int cx = getWidth() / 2;
    const int cy = getHeight() / 2;
    panelBounds = { cx - panelWidth / 2, cy - panelHeight / 2, panelWidth, panelHeight };

    const int left = panelBounds.getX();
    const int top = panelBounds.getY();
    const int right = panelBounds.getRight();
    const int bottom = panelBounds.getBottom();
    const int innerWidth = panelWidth - 64;

    closeButton.setBounds (right - 80, top + 12, 64, 26);

    const int separatorY = top + separatorOffset;
    separatorArea = { left + 32, separatorY, innerWidth, 1 };

    // The chips stand 8 pixels apart: the first runs from cx - 122 to cx - 66 and the next starts
    // at cx - 58. The status line ends at engineY + 40, leaving 6 pixels before the priority row
    // at engineY + 46.
    const int engineY = separatorY + 18;
    engineAutoChip.setBounds (cx - 122, engineY, 56, 22);
    engineGpuChip.setBounds (cx - 58, engineY, 56, 22);
    engineGpuCpuChip.setBounds (cx + 6, engineY, 74, 22);
    engineCpuChip.setBounds (cx + 88, engineY, 56, 22);
    engineStatusArea = { left + 32, engineY + 26, innerWidth, 14 };

    const int priorityY = engineY + 22 + 24;
    resolutionChip.setBounds (cx - 122, priorityY, 96, 22);
    frameRateChip.setBounds (cx - 18, priorityY, 96, 22);

    const int eqY = priorityY + 22 + 8;
    eqAutoChip.setBounds (cx - 122, eqY, 56, 22);
    eqOnChip.setBounds (cx - 58, eqY, 56, 22);
    eqOffChip.setBounds (cx + 6, eqY, 56, 22);
    eqStatusArea = { left + 32, eqY + 22 + 4, innerWidth, 14 };

    saveLogButton.setBounds (left + 32, bottom - 42, 96, 24);
    manualButton.setBounds (right - 128, bottom - 42, 96, 24);

    engineLabelArea = { left + 32, engineY, 90, 22 };
    priorityLabelArea = { left + 32, priorityY, 90, 22 };
    eqLabelArea = { left + 32, eqY, 90, 22 };

    // Must follow the placing of both buttons, whose bounds it reads. The message starts at left +
    // 138 and ends at right - 138, or at right - 32 when there is no manual button; jmax keeps the
    // width from going negative.
    const int messageLeft = saveLogButton.getRight() + 10;
    const int messageRight = isShown (manualButton) ? manualButton.getX() - 10 : right - 32;
    messageArea = { messageLeft, saveLogButton.getY(), juce::jmax (0, messageRight - messageLeft), saveLogButton.getHeight() };
}

void SettingsDialog::paint (juce::Graphics& g)
{
    // Dims the whole area behind the panel to about 62 per cent black (0x9e of 255).
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));

    const auto panel = panelBounds.toFloat();
    g.setColour (juce::Colour (0xff1a1d24));
    g.fillRoundedRectangle (panel, 9.0f);
    g.setColour (juce::Colour (0x38f3f3f2));
    // The half-pixel inset centres the outline on the panel's edge pixels instead of straddling
    // its border.
    g.drawRoundedRectangle ({ panel.getX() + 0.5f, panel.getY() + 0.5f, juce::jmax (0.0f, panel.getWidth() - 1.0f),
                              juce::jmax (0.0f, panel.getHeight() - 1.0f) },
                            9.0f, 1.2f);

    // Title: the product word, letter-spaced, on the row panel top + 26 to + 56.
    {
        // Spacing and baseline scale with the font's height; at a height of 19 the letters get
        // 3.23 extra pixels each and the baseline lies 46.7 below the panel's top. The 41 is the
        // middle of the title row.
        const auto font = logoFont (19.0f);
        const float tracking = 0.17f * font.getHeight();
        const float baseline = (float) panelBounds.getY() + 41.0f + 0.3f * font.getHeight();
        float x = (float) panelBounds.getX() + 36.0f;
        const juce::String word ("KESTAL");
        juce::GlyphArrangement glyphs;
        for (auto p = word.getCharPointer(); ! p.isEmpty();)
        {
            // Each letter is laid out on its own, since the extra spacing has to be added to x
            // after every one.
            const auto letter = juce::String::charToString (p.getAndAdvance());
            glyphs.addLineOfText (font, letter, x, baseline);
            x += font.getStringWidthFloat (letter) + tracking;
        }
        g.setColour (themedColour (juce::Colour (0xffb71d16)));
        glyphs.draw (g);
    }

    g.setColour (juce::Colour (0x24f3f3f2));
    g.fillRect (separatorArea);

    // Row labels beside the rows that are shown.
    g.setColour (juce::Colour (0xccf3f3f2));
    g.setFont (uiFont (true, 11.0f));
    if (isShown (engineAutoChip))
        g.drawText ("FFT RENDER", engineLabelArea, juce::Justification::centredLeft, false);
    if (isShown (resolutionChip) && ! resolutionChip.getBounds().isEmpty())
        g.drawText ("PRIORITY", priorityLabelArea, juce::Justification::centredLeft, false);
    if (isShown (eqAutoChip) && ! eqAutoChip.getBounds().isEmpty())
        g.drawText ("EQ THREADS", eqLabelArea, juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (0x9ef3f3f2));
    g.setFont (monoFont (false, 10.5f));
    if (isShown (eqAutoChip))
        g.drawText (eqStatusLine(), eqStatusArea, juce::Justification::centredLeft, false);
    if (hooks.getAnalyserEngineStatus)
        g.drawText (engineStatusLine(), engineStatusArea, juce::Justification::centredLeft, false);

    // Shares one line between the log and manual results, the latest replacing the one before;
    // text too long for the gap is cut with an ellipsis.
    if (statusMessage.isNotEmpty())
    {
        g.setFont (monoFont (false, 10.0f));
        g.drawText (statusMessage, messageArea, juce::Justification::centredLeft, true);
    }
}

//==================================================================================================
// The editor's dialog operations.

#include "diagnostics/SupportReport.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/editor/MasteringChainEditor.h"

// Works as a toggle: a call while the dialog is open closes it. That deletes the dialog at once,
// without posting, so this must not be called from one of the dialog's own handlers.
void MasteringChainEditor::showSettingsDialog()
{
    if (settingsDialog != nullptr)
    {
        settingsDialog.reset();
        return;
    }

    // The hooks capture the editor by plain pointer, which holds only because the editor owns the
    // dialog and the hooks go with it.
    SettingsDialog::Hooks hooks;
    hooks.getAnalyserEngine = [this] { return (int) analyser.engineChoice.load(); };
    hooks.setAnalyserEngine = [this] (int v) { analyser.setEngineChoice (v); };
    hooks.getAnalyserEngineStatus = [this] { return analyser.getEngineStatusText(); };
    hooks.getDisplayPriority = [this] { return (int) analyser.displayPriority; };
    hooks.setDisplayPriority = [this] (int v) { analyser.setDisplayPriority (v); };
    hooks.getEqThreadsMode = [this] { return processor.eqThreadsMode.load(); };
    hooks.setEqThreadsMode = [this] (int v) { setEqThreadsMode (v); };
    hooks.getEqThreadsStatus = [this] { return getEqThreadsStatus(); };
    hooks.openUserManual = [this] (juce::String& error) { return openUserManual (error); };
    hooks.buildSupportReport = [this] { return ::buildSupportReport (*this); };

    auto dialog = std::make_unique<SettingsDialog> (std::move (hooks));

    // The posted close acts only while its own dialog is the editor's open one: after the editor has
    // gone, or once another dialog has taken its place, it does nothing.
    juce::Component::SafePointer<MasteringChainEditor> editorRef (this);
    juce::Component::SafePointer<SettingsDialog> dialogRef (dialog.get());
    dialog->onClose = [editorRef, dialogRef] {
        auto* editor = editorRef.getComponent();
        auto* own = dialogRef.getComponent();
        if (editor != nullptr && own != nullptr && editor->settingsDialog.get() == own)
            editor->closeSettingsDialog();
    };

    // addChildComponent() leaves the visible flag alone, so it is set beforehand. setBounds() then
    // triggers resized(), which lays out the panel over the full design area, and toFront (false)
    // raises it without taking keyboard focus.
    dialog->setVisible (true);
    content.addChildComponent (*dialog);
    dialog->setBounds (0, 0, designWidth, designHeight);
    dialog->toFront (false);
    settingsDialog = std::move (dialog);
}

// Deleting the dialog also takes it out of content, because a juce::Component leaves its parent
// when destroyed. With no dialog open this does nothing.
void MasteringChainEditor::closeSettingsDialog()
{
    settingsDialog.reset();
}
