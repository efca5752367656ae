#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

// Vertex records of the presenter's geometry (device pixels, origin top left, straight alpha).
namespace gfx
{
struct FillVtx
{
    float x, y, r, g, b, a;
};
static_assert (sizeof (FillVtx) == 24);

struct StrokeSeg
{
    float x0, y0, x1, y1, halfW, r, g, b, a, pad;
};
static_assert (sizeof (StrokeSeg) == 40);

struct PlotRect
{
    float x = 0, y = 0, w = 0, h = 0;
};

struct TraceMeshes
{
    std::vector<StrokeSeg> strokes;
    std::vector<FillVtx> fillsUnder; // drawn before the strokes
    std::vector<FillVtx> fillsOver;  // drawn after them
    PlotRect plotRect;               // scissor of the geometry
};
} // namespace gfx

// The overlay that shows a renderer's frames exactly over its component. It never takes mouse
// events. A frame counts as completed once the overlay has painted it.
class KestalMetalHostView : public juce::Component
{
public:
    KestalMetalHostView();
    ~KestalMetalHostView() override;

    void paint (juce::Graphics&) override;
    bool hitTest (int, int) override { return false; }

    // Message thread: shows the frame and completes it at the next paint (or when held, at release).
    void deliverFrame (const juce::Image& frame, std::shared_ptr<std::atomic<int>> inFlight);
    void setHoldCompletion (bool hold);

    juce::Image shownFrame() const { return shown; }
    int paintedFrames() const { return painted; }

private:
    void completePending();

    juce::Image shown;
    std::vector<std::shared_ptr<std::atomic<int>>> pending;
    bool holdCompletion = false;
    int painted = 0;
};

// The presenter of GPU output, drawing in software: images are presented, or geometry with up to
// three picture layers is composed, into frames shown by a KestalMetalHostView over the component.
// Statuses: 0 presented, 1 busy (nothing done, try later), 2 error (lastError says why).
class MetalRenderer
{
public:
    MetalRenderer();
    virtual ~MetalRenderer();

    static bool isSupported();
    static juce::String deviceName();
    // The renderer device is off by default, so every view takes its CPU path; tests switch it on.
    static void setDeviceAvailable (bool available);

    juce::String lastError() const;
    bool isAttached() const;

    // The drawing operations are virtual so that an owner's tests can script their results.
    virtual bool attach (juce::Component&);
    virtual void detach();
    void updateFrame (juce::Component&);

    virtual int presentImage (const juce::Image&);
    // chromeStamp is the generation of the chrome picture: the chrome texture is uploaded again only
    // when it changes. A null chrome image draws no chrome.
    virtual int renderNative (const gfx::TraceMeshes&, const juce::Image& under, const juce::Image& over, int width,
                              int height, const juce::Image& chrome, int chromeStamp);
    // The same frame without chrome, rendered off-screen and read back into out.
    virtual bool renderOffscreen (const gfx::TraceMeshes&, const juce::Image& under, const juce::Image& over, int width,
                                  int height, juce::Image& out);

    // Frames presented but not yet painted by the overlay.
    int framesInFlight() const;
    // While held, the overlay paints frames without completing them (so the renderer stays busy).
    void setHoldFrameCompletion (bool hold);
    KestalMetalHostView* hostView() const;

protected:
    // The text lastError() returns (a scripted renderer sets it with its error results).
    void setLastError (const juce::String& text);

private:
    struct Block;
    std::unique_ptr<Block> block;

    JUCE_DECLARE_NON_COPYABLE (MetalRenderer)
};
