// The editor's view state: what the user set up in the views, kept in the processor's uiViewState while
// no editor exists, applied when an editor is built.
#include "ui/editor/MasteringChainEditor.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SettingsFiles.h"

#include <algorithm>
#include <initializer_list>

namespace
{
void setCaption (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}

const char* const speedTexts[] = { "SLOW", "NORMAL", "FAST", "MAX" };
const char* const readoutTexts[] = { "Medium", "Large", "X-Large", "XX-Large" };
} // namespace

void MasteringChainEditor::applyStoredViewState()
{
    const auto entry = [this] (int index) { return processor.uiViewState[(size_t) index].load(); };

    // LIMITER history view.
    const int historyMode = std::clamp (entry (0), 0, 2);
    limiterPanel.historyMode = historyMode;
    limiterPanel.historyModeSaved = historyMode;
    for (int i = 0; i < 3; ++i)
        limiterPanel.historyModeButtons[(size_t) i].setToggleState (historyMode == i, juce::dontSendNotification);
    limiterPanel.repaint();

    // Loudness panel.
    matchPanel.truePeakMode = entry (1) >= 1 ? 1 : 0;
    matchPanel.grMode = entry (2) >= 1 ? 1 : 0;
    matchPanel.targetIndex = std::clamp (entry (3), 0, 4);
    matchPanel.measureMode = std::clamp (entry (25), 0, 2);
    setCaption (matchPanel.truePeakModeButton, matchPanel.truePeakMode == 1 ? "HOLD" : "MAX");
    setCaption (matchPanel.grModeButton, matchPanel.grMode == 1 ? "LIVE" : "MAX");
    setCaption (matchPanel.targetButton, MatchPanel::targetButtonTexts[(size_t) matchPanel.targetIndex]);
    matchPanel.repaint();
    const bool loudnessOn = entry (19) != 0;
    matchPanel.setLoudnessEnabled (loudnessOn);
    if (limiterPanel.loudnessEnabled != loudnessOn)
    {
        limiterPanel.loudnessEnabled = loudnessOn;
        limiterPanel.syncHistoryModeButtons();
        limiterPanel.repaint();
    }

    // Analyser resolution: only ever raised here.
    if (entry (12) == 1 && analyser.activeResolution.load() != 1)
    {
        analyser.requestedResolution.store (1);
        if (analyser.workerMode.load())
            analyser.pendingTraceCommands.fetch_or (FFTMeterComponent::commandApplyResolution);
        else
            analyser.applyTraceCommands (FFTMeterComponent::commandApplyResolution);
        analyser.repaint();
    }

    // Trace mode: a stored value outside the five modes leaves the analyser's own.
    if (const int mode = entry (4); mode >= 0 && mode <= 4)
        analyser.setTraceMode (mode);

    // Running.
    const bool running = entry (5) != 0;
    analyser.fftOn.store (running);
    analyser.fftOnButton.setToggleState (running, juce::dontSendNotification);
    setCaption (analyser.fftOnButton, running ? "FFT ON" : "FFT OFF");
    analyser.repaint();

    // Engine, priority, speed, read-out and tilt.
    analyser.setEngineChoice (entry (14));
    analyser.setDisplayPriority (entry (16));
    const int speed = std::clamp (entry (17), 0, 3);
    analyser.speed.store (speed);
    setCaption (analyser.speedButton, speedTexts[speed]);
    if (entry (23) < 1)
    {
        analyser.readoutSize.store (-1);
        setCaption (analyser.readoutButton, "OFF");
    }
    else
    {
        const int size = std::min (entry (23) - 1, 3);
        analyser.readoutSize.store (size);
        setCaption (analyser.readoutButton, readoutTexts[size]);
    }
    analyser.repaint();
    analyser.setTiltIndex (entry (24));

    // Image view options.
    imageView.imageSource.store (std::clamp (entry (11), 0, 4));
    imageView.dlyMode.store (std::clamp (entry (7), 0, 2));
    imageView.sectionOn[0].store (entry (8) != 0);
    imageView.sectionOn[1].store (entry (9) != 0);
    imageView.sectionOn[2].store (entry (10) != 0);
    imageView.trailMode.store (std::clamp (entry (13), 0, 2));
    imageView.needsFullRender.store (true);
    imageView.needsRender.store (true);
    imageView.repaint();

    // The image view in place of the analyser.
    if (entry (6) != 0)
    {
        analyser.covered.store (true);
        imageView.setVisible (true);
        corrButton.setToggleState (true, juce::dontSendNotification);
        widePanel.viewButton.setToggleState (true, juce::dontSendNotification);
        processor.uiViewState[6].store (1);
    }
    limiterPanel.resized();
    for (auto* panel : std::initializer_list<juce::Component*> { &limiterPanel, &compPanel, &satPanel, &deEsserPanel })
        panel->repaint();
}

void MasteringChainEditor::applyStartupAnalyserView()
{
    // The analyser limits the stored view as its own RESET does; a view that holds a value that is not
    // a finite number counts as no stored view, and the analyser keeps the view it was built with.
    FFTMeterComponent::ViewState stored;
    if (loadStoredAnalyserView (stored) && limitFftView (stored))
        analyser.restoreViewState();
    else
        analyser.syncZoomSlider(); // the zoom slider shows the view the analyser was built with
}
