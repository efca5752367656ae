/*
 * Turns stereo snapshots taken before and after the wide stage into maps of energy by frequency
 * row and left-right column, plus goniometer frames and read-outs, and handles the mouse on the
 * view's chips and handles. A pull copies a new snapshot, transforms it, spreads each bin over the
 * raw map, summarises rows and columns, then lets the display copies follow the raw data. Pulls
 * run from the timer or v-blank on the message thread, or on the worker while workerActive is set.
 * The mouse code therefore copies or tests layout areas under layoutLock, and changes frames and
 * trails under renderLock.
 */
#include "ui/meters/CorrelationView.h"

#include "processor/MasteringChainProcessor.h"
#include "ui/foundation/Fonts.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
constexpr float lnOf9600Inverse = 0.10905698f; // 1 / ln 9600
// Bin spacing used while the processor reports no sample rate.
constexpr float unknownBinHz = 5.38330078125f;

// The right and bottom edges are excluded, so of two touching chips only one is hit, and an empty
// rectangle is never hit.
bool containsPoint (juce::Rectangle<float> r, juce::Point<float> p)
{
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}

// The caption area above a chip group, from its first chip.
juce::Rectangle<float> groupLabelArea (juce::Rectangle<float> first)
{
    // The area reaches down over the chip itself: a chip at (100, 50) of 30 x 17 gives (96, 36) of
    // 38 x 31.
    return { first.getX() - 4.0f, first.getY() - 14.0f, std::max (first.getWidth() + 8.0f, 0.0f), std::max (first.getHeight() + 14.0f, 0.0f) };
}

template <size_t N>
int chipAt (const std::array<juce::Rectangle<float>, N>& areas, juce::Point<float> p)
{
    // The first match wins when areas overlap; -1 means no chip was hit.
    for (size_t k = 0; k < N; ++k)
        if (containsPoint (areas[k], p))
            return (int) k;
    return -1;
}

// Row of a frequency: 5 Hz is row 0, 48 kHz row 287.
int rowOfFrequency (float f)
{
    // Logarithmic scale, rounded to the nearest row: 500 Hz gives ln 100 / ln 9600 = 0.502, times
    // 287 = 144.1, so row 144. Anything below 5 Hz lands on row 0.
    const int u = (int) (std::log (std::max (f, 5.0f) / 5.0f) * lnOf9600Inverse * 287.0f + 0.5f);
    return std::clamp (u, 0, CorrelationView::mapRows - 1);
}
} // namespace

//==================================================================================================
// Tables.

const CorrelationView::ColumnKernels& CorrelationView::columnKernels()
{
    // Both the message thread and the worker can ask for the table, so call_once lets one of them
    // fill it while the other waits.
    static ColumnKernels kernels;
    static std::once_flag built;
    std::call_once (built, [] {
        for (int t = 0; t < 8; ++t)
        {
            // Eight Gaussians from narrow to wide: sigma runs from 2.6 columns at t = 0 to 40 at t
            // = 7. The half width is three sigma, at most 120, so t = 0 reaches 8 columns to each
            // side.
            const double sigma = (double) t / 7.0 * 37.4 + 2.6;
            const int h = std::min ((int) std::ceil (3.0 * sigma), 120);
            kernels.halfWidth[(size_t) t] = h;
            double sum = 0.0;
            for (int k = -h; k <= h; ++k)
                sum += std::exp (-(double) (k * k) / (2.0 * sigma * sigma));
            // The centre sits at index h, not at a fixed index, so readers must add halfWidth to
            // the column offset. Dividing by the sum makes each kernel add up to 1 and keeps a
            // bin's energy the same however wide it is spread.
            auto& v = kernels.values[(size_t) t];
            v.fill (0.0f);
            for (int k = -h; k <= h; ++k)
                v[(size_t) (k + h)] = (float) (std::exp (-(double) (k * k) / (2.0 * sigma * sigma)) / sum);
        }
    });
    return kernels;
}

// Unlike the column kernels this one peaks at 1 and is not normalised: a bin counts fully in its
// own row and fades to about 0.004 eight rows away.
const std::array<float, 17>& CorrelationView::rowKernel()
{
    static const std::array<float, 17> kernel = [] {
        std::array<float, 17> k {};
        for (int i = -8; i <= 8; ++i)
            k[(size_t) (i + 8)] = (float) std::exp (-(double) (i * i) / (2.0 * 2.4 * 2.4));
        return k;
    }();
    return kernel;
}

juce::String CorrelationView::zoomText (float zoom)
{
    // Whole zooms lose the decimal: 2 gives "x2", 0.5 gives "x0.5".
    const bool whole = zoom == std::floor (zoom);
    return "x" + (whole ? juce::String ((int) zoom) : juce::String (zoom, 1));
}

// Chip positions are not stored but measured from the label texts on each call, so drawing and hit
// tests agree as long as they pass the same origin. The mouse code passes {} for component
// coordinates.
juce::Rectangle<float> CorrelationView::sourceChipArea (int index, juce::Point<float> origin)
{
    const auto font = uiFont (false, 9.5f);
    const auto labelWidth = [&font] (int k) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, sourceChipLabels[(size_t) std::clamp (k, 0, 4)], 0.0f, 0.0f);
        return std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth());
    };
    // Each earlier chip takes its text width plus 12 of padding and a gap of 3: after a first
    // label 20 wide, the second chip starts at origin.x + 53.
    float x = origin.x + 18.0f;
    for (int j = 0; j < index; ++j)
        x += labelWidth (j) + 12.0f + 3.0f;
    return { x, origin.y + 4.0f, labelWidth (index) + 12.0f, 17.0f };
}

//==================================================================================================
// Construction.

CorrelationView::CorrelationView (MasteringChainProcessor& p, juce::AudioProcessorValueTreeState& state)
    : processor (p), apvts (state)
{
    // Symmetric Hann window, scaled to a mean of 1.
    fftWindow.resize (fftSize);
    // Only the first half is computed and then mirrored, which makes the window exactly symmetric;
    // sum counts every value twice for that reason.
    std::vector<double> w ((size_t) fftSize);
    double sum = 0.0;
    for (int i = 0; i < fftSize / 2; ++i)
    {
        // Dividing by fftSize - 1 puts an exact zero on both the first and the last sample.
        const double v = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) (fftSize - 1));
        w[(size_t) i] = w[(size_t) (fftSize - 1 - i)] = v;
        sum += 2.0 * v;
    }
    for (int i = 0; i < fftSize; ++i)
        fftWindow.set (i, (float) (w[(size_t) i] * (double) fftSize / sum));

    // The software image type keeps the pixels in ordinary memory rather than in a native graphics
    // object.
    heatImage = juce::Image (juce::Image::ARGB, mapColumns, mapRows, true, juce::SoftwareImageType());
    ridgePosition.fill (-1.0f);
    trailLastColumn.fill (-1.0f);
    // Builds the table now, so that the first pull does not have to.
    columnKernels();

    setOpaque (true);
    // The timer and the v-blank both end in timerCallback, where the pacer decides which of the
    // ticks run. The view passes itself as the fill-in timer, so the pacer may change the timer's
    // interval.
    startTimer (16);
    vsyncPacer.attach (this, [this] { timerCallback(); }, this);
}

CorrelationView::~CorrelationView()
{
    // Sources of new work stop first, then the worker, then the renderer. The timer must already
    // be stopped when the pacer detaches at the end, because detach restarts a slowed timer that
    // is still running.
    stopTimer();
    cancelPendingUpdate();
    imgWatcher.reset();
    workerActive = false;
    if (worker != nullptr)
    {
        // The worker uses this object's members, so its thread has to end before any of them goes.
        worker->stopAndWait();
        worker.reset();
    }
    {
        // The renderer is detached and destroyed under the lock, together with the flag that says
        // it is attached.
        const juce::ScopedLock sl (presenterLock);
        if (renderer != nullptr)
        {
            renderer->detach();
            renderer.reset();
        }
        gpuAttached = false;
    }
    vsyncPacer.detach();
}

// Tells whether the thread itself is alive; workerActive is a separate flag that decides who
// pulls, and is cleared before the thread is stopped.
bool CorrelationView::isWorkerRunning() const { return worker != nullptr && worker->isThreadRunning(); }

//==================================================================================================
// Requests, painting and ticking.

void CorrelationView::requestFullRender()
{
    // The flags are set before the repaint that acts on them. With the worker active they carry
    // the request alone, and no repaint is asked for.
    needsRender = true;
    needsFullRender = true;
    if (! workerActive.load())
        repaint();
}

void CorrelationView::visibilityChanged()
{
    // Copied into a flag because the worker must not query the component. A view that is shown
    // again also asks for empty maps, so that it does not start from the picture it had when it
    // was hidden.
    shownForWorker = isVisible();
    if (isVisible())
        resetMapsRequested = true;
}

bool CorrelationView::visibleForPull() const
{
    // The component is asked only on its own thread; elsewhere the copy made by visibilityChanged
    // answers.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return isVisible();
    return shownForWorker.load();
}

juce::Point<int> CorrelationView::pictureSize() const
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return { getWidth(), getHeight() };
    // The worker draws at the size its render size was decided for.
    const juce::SpinLock::ScopedLockType sl (renderSizeLock);
    return lastCheckedSize;
}

void CorrelationView::timerCallback()
{
    // Runs on every tick, before the worker and pacer checks, so the render target is kept up to
    // date even on ticks that pull nothing.
    updateRenderTarget();
    if (workerActive.load())
        return; // the worker pulls and renders

    // The time must come from the pacer's own clock, because admitTick compares it with the
    // v-blank times measured there.
    const double now = vsyncPacer.clock();
    if (! vsyncPacer.admitTick (now))
        return;
    pullSnapshots();
}

//==================================================================================================
// Parameters and input.

bool CorrelationView::masterPowerIsOff() const
{
    // The parameter itself: the audio thread's own flag is not for other threads.
    if (auto* raw = apvts.getRawParameterValue ("master_power"))
        return raw->load() < 0.5f;
    // Without the parameter the power counts as on.
    return false;
}

void CorrelationView::writeParameter (const char* id, float plainValue)
{
    // Takes the plain value, such as a zoom of 2, and converts it to the 0..1 range that the host
    // expects. An unknown id is ignored. No gesture is opened here; drags open and close their
    // own.
    if (auto* p = apvts.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

void CorrelationView::setGonType (int type) { writeParameter ("gon_type", (float) type); }

bool CorrelationView::insideGonioCircle (juce::Point<float> p) const
{
    juce::Point<float> centre;
    float radius = 0.0f;
    {
        // Centre and radius are read under one lock so that they belong to the same layout. A
        // radius of 0 contains no point.
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        centre = gonioCentre;
        radius = gonioRadius;
    }
    return radius > 0.0f && p.getDistanceSquaredFrom (centre) <= radius * radius;
}

const CorrelationView::BandHandle* CorrelationView::findHandle (juce::Point<float> p, BandHandle& copy) const
{
    std::vector<BandHandle> handles;
    {
        // The list is copied so that the lock is not held during the search. The result points at
        // the caller's copy, not into the list, and stays valid when bandHandles is replaced.
        const juce::SpinLock::ScopedLockType sl (handlesLock);
        handles = bandHandles;
    }
    for (const auto& h : handles)
    {
        if (containsPoint (h.hitArea, p))
        {
            copy = h;
            return &copy;
        }
    }
    return nullptr;
}

void CorrelationView::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    juce::Rectangle<float> pill;
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        pill = tipsPillArea.toFloat();
    }
    // The tests run from cheap to costly and stop at the first hit. Source chips are measured
    // rather than stored, so they need no lock.
    bool pointing = containsPoint (pill, p);
    for (int k = 0; k < 5 && ! pointing; ++k)
        pointing = containsPoint (sourceChipArea (k, {}), p);
    if (! pointing)
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        pointing = chipAt (persistChipAreas, p) >= 0 || chipAt (speedChipAreas, p) >= 0 || chipAt (typeChipAreas, p) >= 0
                || containsPoint (dlyChipArea, p) || chipAt (zoomChipAreas, p) >= 0;
    }
    if (pointing)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return;
    }
    BandHandle handle;
    // Both the circle and the handles are dragged vertically, hence the up-down cursor.
    if (insideGonioCircle (p) || findHandle (p, handle) != nullptr)
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void CorrelationView::mouseDown (const juce::MouseEvent& e)
{
    // Areas are tested in a fixed order and the first hit ends the handler, so where areas overlap
    // the earlier test wins.
    const auto p = e.position;

    juce::Rectangle<float> pill;
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        pill = tipsPillArea.toFloat();
    }
    if (containsPoint (pill, p))
    {
        if (onTipsPillClicked)
            onTipsPillClicked();
        return;
    }

    for (int k = 0; k < 5; ++k)
    {
        if (! containsPoint (sourceChipArea (k, {}), p))
            continue;
        // The goniometer shows one source at a time, so frames of the old source are dropped on a
        // change. Clicking the chip already chosen keeps them.
        if (k != imageSource.load())
            clearGonioFrames();
        imageSource = k;
        requestFullRender();
        if (onViewOptionsChanged)
            onViewOptionsChanged();
        return;
    }

    // All areas are copied under one short lock, because the branches below run callbacks, write
    // parameters and may take renderLock, none of which should happen while layoutLock is held.
    juce::Rectangle<float> trail, dly;
    std::array<juce::Rectangle<float>, 3> persist, speed, onChips;
    std::array<juce::Rectangle<float>, 2> type;
    std::array<juce::Rectangle<float>, 4> zoomChips;
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        trail = trailChipArea;
        dly = dlyChipArea;
        persist = persistChipAreas;
        speed = speedChipAreas;
        onChips = onChipAreas;
        type = typeChipAreas;
        zoomChips = zoomChipAreas;
    }

    if (containsPoint (trail, p))
    {
        // Cycles 0, 1, 2 and back to 0. Arriving at 0 also wipes the stored trail, so that old
        // traces do not return when trails are switched on again.
        const int mode = (trailMode.load() + 1) % 3;
        trailMode = mode;
        if (mode == 0)
        {
            const juce::ScopedLock sl (renderLock);
            std::fill (trailBuffer.begin(), trailBuffer.end(), 0.0f);
        }
        if (onViewOptionsChanged)
            onViewOptionsChanged();
        requestFullRender();
        return;
    }
    if (const int k = chipAt (persist, p); k >= 0)
    {
        // The member changes at once for the next picture. The parameter must be written as well,
        // since each pull of a visible, powered view reads it back and would otherwise undo the
        // click. The speed, type and zoom branches work the same way.
        gonPersist = k;
        writeParameter ("gon_persist", (float) k);
        // Persistence 0 keeps a single frame, so the older ones go now rather than at the next
        // snapshot.
        if (k == 0)
            clearGonioFrames();
        requestFullRender();
        return;
    }
    if (const int k = chipAt (speed, p); k >= 0)
    {
        gonSpeed = k;
        writeParameter ("gon_speed", (float) k);
        requestFullRender();
        return;
    }
    if (const int k = chipAt (type, p); k >= 0)
    {
        gonType = k;
        setGonType (k);
        clearGonioFrames();
        requestFullRender();
        return;
    }
    if (const int k = chipAt (zoomChips, p); k >= 0)
    {
        static constexpr float zooms[4] = { 0.5f, 1.0f, 2.0f, 4.0f };
        const float z = std::min (8.0f, zooms[k]);
        gonZoom = z;
        writeParameter ("gon_zoom", z);
        requestFullRender();
        return;
    }
    // Tested after the persist, speed, type and zoom chips, so a chip lying over the circle still
    // gets its click.
    if (insideGonioCircle (p))
    {
        // The start position and start zoom are kept because mouseDrag computes each zoom from
        // them. The gesture opened here is closed in mouseUp, so the host sees the drag as one
        // change.
        zoomDragActive = true;
        zoomDragStartY = p.y;
        zoomDragStartZoom = gonZoom.load();
        if (auto* param = apvts.getParameter ("gon_zoom"))
            param->beginChangeGesture();
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
        return;
    }
    if (const int k = chipAt (onChips, p); k >= 0)
    {
        sectionOn[(size_t) k] = ! sectionOn[(size_t) k].load();
        if (onViewOptionsChanged)
            onViewOptionsChanged();
        requestFullRender();
        return;
    }
    if (containsPoint (dly, p))
    {
        dlyMode = (dlyMode.load() + 1) % 3;
        requestFullRender();
        if (onViewOptionsChanged)
            onViewOptionsChanged();
        return;
    }

    BandHandle handle;
    if (findHandle (p, handle) != nullptr)
    {
        // The strip is copied with the parameter, so the drag keeps its scale even if the layout
        // changes meanwhile.
        dragParameter = apvts.getParameter (handle.parameterId);
        dragStrip = handle.stripArea;
        if (dragParameter != nullptr)
        {
            dragParameter->beginChangeGesture();
            // The value jumps to the pointer on the press itself, before any movement.
            setHandleFromY (p.y);
        }
        // Kept in a member so that mouseUp reports the same kind of handle as the start did,
        // including when no parameter was found.
        handleDragIsWing = ! handle.parameterId.startsWith ("wide_mono");
        handleDragActive = true;
        if (onBandHandleDrag)
            onBandHandleDrag (true, handleDragIsWing);
    }
}

void CorrelationView::mouseDrag (const juce::MouseEvent& e)
{
    if (zoomDragActive)
    {
        // Exponential, so equal distances multiply the zoom equally: 100 pixels up gives exp
        // (0.8), about 2.23 times the start zoom. Working from the start zoom lets the zoom return
        // when the pointer does.
        const float z = std::clamp (zoomDragStartZoom * std::exp ((e.position.y - zoomDragStartY) * -0.008f), 0.25f, 8.0f);
        gonZoom = z;
        writeParameter ("gon_zoom", z);
        requestFullRender();
        return;
    }
    setHandleFromY (e.position.y);
}

void CorrelationView::setHandleFromY (float y)
{
    // Does nothing when no handle is being dragged, so mouseDrag can call it for any drag. The
    // negated comparisons also turn away NaN sizes.
    if (dragParameter == nullptr || ! (dragStrip.getWidth() > 0.0f) || ! (dragStrip.getHeight() > 0.0f))
        return;
    // The bottom of the strip is 0 and the top is 1, and a pointer beyond either end stays at that
    // end. Halfway up gives 5 * sqrt (9600), about 490 Hz, on the same logarithmic scale as the
    // map rows.
    const float t = std::clamp ((dragStrip.getY() + dragStrip.getHeight() - y) / dragStrip.getHeight(), 0.0f, 1.0f);
    const float hz = 5.0f * std::pow (9600.0f, t);
    dragParameter->setValueNotifyingHost (dragParameter->convertTo0to1 (hz));
}

void CorrelationView::mouseUp (const juce::MouseEvent&)
{
    // The zoom drag and the handle drag are closed separately, each only if it was opened, so
    // every begun gesture gets its end.
    if (zoomDragActive)
    {
        if (auto* param = apvts.getParameter ("gon_zoom"))
            param->endChangeGesture();
        zoomDragActive = false;
    }
    if (dragParameter != nullptr)
    {
        dragParameter->endChangeGesture();
        dragParameter = nullptr;
    }
    if (handleDragActive)
    {
        handleDragActive = false;
        if (onBandHandleDrag)
            onBandHandleDrag (false, handleDragIsWing);
    }
}

void CorrelationView::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! insideGonioCircle (e.position))
        return;
    gonZoom = 1.0f;
    writeParameter ("gon_zoom", 1.0f);
    requestFullRender();
}

// Small areas are tested before the large sections, which come last, so a chip inside a section
// gives its own key.
juce::String CorrelationView::getTipKeyAt (juce::Point<int> position)
{
    const auto p = position.toFloat();
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        if (containsPoint (tipsPillArea.toFloat(), p))
            return "FFT.TIPS";
    }
    // Same order as the source chips, since the chip index picks the key.
    static const char* const sourceKeys[5] = { "IMAGE.ALL", "IMAGE.CURRENT", "IMAGE.ORIGINAL", "IMAGE.WING", "IMAGE.MONOFADE" };
    for (int k = 0; k < 5; ++k)
        if (containsPoint (sourceChipArea (k, {}), p))
            return sourceKeys[k];

    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        if (containsPoint (trailChipArea, p))
            return "IMAGE.TRAIL";
        if (containsPoint (dlyChipArea, p))
            return "IMAGE.DLY";
        if (chipAt (onChipAreas, p) >= 0)
            return "IMAGE.ON";
        // The caption above a chip group answers like the chips themselves.
        if (chipAt (typeChipAreas, p) >= 0 || containsPoint (groupLabelArea (typeChipAreas[0]), p))
            return "IMAGE.TYPE";
        if (chipAt (speedChipAreas, p) >= 0 || containsPoint (groupLabelArea (speedChipAreas[0]), p))
            return "IMAGE.SPEED";
        if (chipAt (persistChipAreas, p) >= 0 || containsPoint (groupLabelArea (persistChipAreas[0]), p))
            return "IMAGE.PERSIST";
        if (chipAt (zoomChipAreas, p) >= 0 || containsPoint (groupLabelArea (zoomChipAreas[0]), p))
            return "IMAGE.ZOOM";
    }

    // layoutLock is free here, because findHandle takes handlesLock and the two are never held
    // together; the lock is taken again for the sections.
    BandHandle handle;
    if (findHandle (p, handle) != nullptr)
        return "IMAGE.HANDLE";

    const juce::SpinLock::ScopedLockType sl (layoutLock);
    if (containsPoint (corrMeterArea, p))
        return "IMAGE.CORR";
    if (containsPoint (positionSectionArea, p))
        return "IMAGE.POSITION";
    if (containsPoint (widthSectionArea, p))
        return "IMAGE.WIDTH";
    if (containsPoint (gonioSectionArea, p))
        return "IMAGE.GONIO";
    return {};
}

//==================================================================================================
// Analysis.

void CorrelationView::clearGonioFrames()
{
    // The mouse handlers call this while the worker may be drawing, so the frames are emptied
    // under renderLock.
    const juce::ScopedLock sl (renderLock);
    gonioFrames.clear();
}

// Resets raw data, display copies, trails and frames together; clearing only the raw data would
// leave the display copies to fade out. Ridge and trail positions go to -1, their starting value,
// since 0 is a real position.
void CorrelationView::clearMaps()
{
    for (auto* m : { &mapCurrent, &mapOriginal, &displayMapCurrent, &displayMapOriginal })
        std::fill (m->begin(), m->end(), 0.0f);
    for (auto* rows : { &rowPos, &rowWidth, &rowAlpha, &rowPosDisplay, &rowWidthDisplay, &rowAlphaDisplay, &rowMax, &rowMaxDisplay, &rowEnergy })
        for (auto& r : *rows)
            r.fill (0.0f);
    widthChange.fill (0.0f);
    maxRowEnergy.fill (0.0f);
    std::fill (trailBuffer.begin(), trailBuffer.end(), 0.0f);
    ridgePosition.fill (-1.0f);
    trailLastColumn.fill (-1.0f);
    gonioFrames.clear();
    correlation = 0.0f;
}

float CorrelationView::transformSnapshot (const float* left, const float* right)
{
    // The level comes from the plain samples, before the window changes them.
    double sum = 0.0;
    for (int i = 0; i < fftSize; ++i)
        sum += (double) left[i] * left[i] + (double) right[i] * right[i];
    // The small constants keep the logarithm finite on silence. The level then runs from 0 at -60
    // dB to 1 at -15 dB: -37.5 dB gives 0.5.
    const double db = 20.0 * std::log10 (std::sqrt (sum / 16384.0 + 1.0e-20) + 1.0e-9);
    const float level = std::clamp ((float) ((db + 60.0) / 45.0), 0.0f, 1.0f);

    // The transform works in place and needs room for twice fftSize values, so the second half is
    // cleared and the samples are copied. The caller's snapshot stays unwindowed for the
    // goniometer.
    std::copy (left, left + fftSize, fftBufferL.begin());
    std::fill (fftBufferL.begin() + fftSize, fftBufferL.end(), 0.0f);
    std::copy (right, right + fftSize, fftBufferR.begin());
    std::fill (fftBufferR.begin() + fftSize, fftBufferR.end(), 0.0f);
    const int n = std::min (fftSize, fftWindow.size());
    juce::FloatVectorOperations::multiply (fftBufferL.data(), fftWindow.getRawDataPointer(), n);
    juce::FloatVectorOperations::multiply (fftBufferR.data(), fftWindow.getRawDataPointer(), n);

    // Afterwards each buffer holds real and imaginary parts in turn, bin k at 2k and 2k + 1.
    // accumulatePositionMap reads them from here, so it must run before the next snapshot is
    // transformed.
    fft.performRealOnlyForwardTransform (fftBufferL.data(), true);
    fft.performRealOnlyForwardTransform (fftBufferR.data(), true);
    return level;
}

// Rebuilds one raw map from the transformed buffers. Each bin is placed by its left-right balance,
// blurred more the more side energy it has, and partly moved to both edges when its channels are
// out of phase. Only binCorr carries over from one call to the next, so each source needs its own.
void CorrelationView::accumulatePositionMap (float* map, float* rowWidthOut, float* rowMaxOut, float* rowEnergyOut,
                                             float& maxRowEnergyOut, std::vector<float>& binCorr)
{
    const auto& kernels = columnKernels();
    const auto& rk = rowKernel();
    std::fill (map, map + mapRows * mapColumns, 0.0f);
    std::array<float, mapRows> energy {}, side {};

    const double rate = processor.getSampleRate();
    const float binHz = rate > 0.0 ? (float) (rate / fftSize) : unknownBinHz;
    const int h1 = kernels.halfWidth[1];
    const auto& k1 = kernels.values[1];
    // At an edge only half of the kernel lies inside the map. These sums of the inner halves are
    // divided out below, so that the energy moved to an edge arrives there in full.
    float leftSum = 0.0f, rightSum = 0.0f;
    for (int col = 0; col <= std::min (h1, mapColumns - 1); ++col)
        leftSum += k1[(size_t) (h1 + col)];
    for (int col = std::max (mapColumns - 1 - h1, 0); col <= mapColumns - 1; ++col)
        rightSum += k1[(size_t) (h1 + col - (mapColumns - 1))];
    leftSum = std::max (leftSum, 1.0e-6f);
    rightSum = std::max (rightSum, 1.0e-6f);

    // Bin 0, the constant offset, is skipped, and bins above 48 kHz lie beyond the last row.
    for (int k = 1; k < numBins; ++k)
    {
        const float f = (float) k * binHz;
        if (f > 48000.0f)
            break;
        const float lr = fftBufferL[(size_t) (2 * k)], li = fftBufferL[(size_t) (2 * k + 1)];
        const float rr = fftBufferR[(size_t) (2 * k)], ri = fftBufferR[(size_t) (2 * k + 1)];
        const float pL = lr * lr + li * li, pR = rr * rr + ri * ri, total = pL + pR;
        // A silent bin has no balance, and the divisions by total need a value above zero.
        if (total <= 1.0e-12f)
            continue;

        // Mid and side parts of the bin. The side fraction is 0 for equal channels, 0.5 for a
        // single channel and 1 for opposite ones.
        const float mr = (lr + rr) * 0.5f, mi = (li + ri) * 0.5f, sr = (lr - rr) * 0.5f, si = (li - ri) * 0.5f;
        const float sideEnergy = sr * sr + si * si;
        const float sideFraction = sideEnergy / (mr * mr + mi * mi + sideEnergy + 1.0e-20f);

        // The side fraction picks one of the eight kernels: 0.5 gives 0.5 * 7 + 0.5 = 4.
        const int t = std::clamp ((int) (sideFraction * 7.0f + 0.5f), 0, 7);
        const int h = kernels.halfWidth[(size_t) t];
        const auto& kt = kernels.values[(size_t) t];
        // Left only gives column 0, equal power column 320 and right only column 639.
        const int c0 = std::clamp ((int) (((pL - pR) / total * -0.5f + 0.5f) * 639.0f + 0.5f), 0, mapColumns - 1);
        const int colLo = std::max (c0 - h, 0), colHi = std::min (c0 + h, mapColumns - 1);
        const int u = rowOfFrequency (f);
        const int rowLo = std::max (u - 8, 0), rowHi = std::min (u + 8, mapRows - 1);

        // The bin's phase correlation, from 1 for in phase to -1 for opposite. It is smoothed over
        // snapshots, 12 % of the way each time, so that one stray snapshot does not throw a bin to
        // the edges.
        const float c = (lr * rr + li * ri) / (std::sqrt (pL * pR) + 1.0e-20f);
        auto& bc = binCorr[(size_t) k];
        bc += (c - bc) * 0.12f;
        // Share of the energy that goes to the edges. It needs both a side fraction above 0.6 and
        // a smoothed correlation below -0.45: 0.8 and -0.725 give 0.5 * 0.5 = 0.25.
        const float x = std::clamp ((sideFraction - 0.6f) / 0.4f, 0.0f, 1.0f) * std::clamp ((-0.45f - bc) / 0.55f, 0.0f, 1.0f);

        // Sum of the kernel part inside the map. Dividing by it keeps the whole energy of a bin
        // that sits near an edge.
        float kSum = 0.0f;
        for (int col = colLo; col <= colHi; ++col)
            kSum += kt[(size_t) (col - c0 + h)];
        kSum = std::max (kSum, 1.0e-6f);

        for (int row = rowLo; row <= rowHi; ++row)
        {
            const float e = rk[(size_t) (row - u + 8)] * total;
            energy[(size_t) row] += e;
            side[(size_t) row] += e * sideFraction;
            float* line = map + row * mapColumns;
            // With x = 0.25, three quarters of the energy stay around the bin's own column and one
            // eighth goes to each edge.
            const float spread = (1.0f - x) * e / kSum;
            for (int col = colLo; col <= colHi; ++col)
                line[col] += kt[(size_t) (col - c0 + h)] * spread;
            // Very small shares are skipped, which saves two loops per row for ordinary bins.
            if (x > 0.002f)
            {
                const float share = e * x * 0.5f;
                for (int col = 0; col <= std::min (h1, mapColumns - 1); ++col)
                    line[col] += share / leftSum * k1[(size_t) (h1 + col)];
                for (int col = std::max (mapColumns - 1 - h1, 0); col <= mapColumns - 1; ++col)
                    line[col] += share / rightSum * k1[(size_t) (h1 + col - (mapColumns - 1))];
            }
        }
    }

    float largest = 1.0e-18f;
    for (int r = 0; r < mapRows; ++r)
    {
        // The row's width is the mean side fraction of its bins, weighted by their energy; the
        // small constant makes an empty row 0.
        rowWidthOut[r] = side[(size_t) r] / (energy[(size_t) r] + 1.0e-20f);
        rowEnergyOut[r] = energy[(size_t) r];
        largest = std::max (largest, energy[(size_t) r]);
        const float* line = map + r * mapColumns;
        rowMaxOut[r] = std::max (1.0e-9f, *std::max_element (line, line + mapColumns));
    }
    maxRowEnergyOut = largest;
}

// Reduces a map to one position and opacity per row and one strength per column. Strengths are
// relative to the loudest row or column, then scaled by level so that quiet input looks faint.
void CorrelationView::summariseMap (const float* map, float* rowPosOut, float* rowAlphaOut, float* columnProfileOut, float level)
{
    std::array<double, mapRows> rowSums {};
    double top = 1.0e-12;
    for (int r = 0; r < mapRows; ++r)
    {
        double s = 0.0;
        const float* line = map + r * mapColumns;
        for (int c = 0; c < mapColumns; ++c)
            s += line[c];
        rowSums[(size_t) r] = s;
        top = std::max (top, s);
    }

    for (int r = 0; r < mapRows; ++r)
    {
        const double s = rowSums[(size_t) r];
        if (s <= 1.0e-9)
        {
            // A row without energy has no centre of gravity, so it rests in the middle and is
            // invisible.
            rowPosOut[r] = 0.5f;
            rowAlphaOut[r] = 0.0f;
            continue;
        }
        const float* line = map + r * mapColumns;
        double weighted = 0.0;
        for (int c = 0; c < mapColumns; ++c)
            weighted += (double) c * line[c];
        // Centre of gravity of the row; the factor is 1 / 639, so column 0 gives 0 and column 639
        // gives 1.
        rowPosOut[r] = (float) (weighted / s * 0.0015649452);
        // The inverse of rowOfFrequency.
        const double f = 5.0 * std::pow (9600.0, (double) r / 287.0);
        // Opacity falls to 0 at 54 dB below the loudest row, after a tilt of 3.3 dB per octave
        // around 1 kHz that lifts the highs. At 2 kHz, a row with a tenth of the top sum gets (3.3
        // - 10 + 54) / 54 = 0.88.
        const double a = std::clamp ((3.3 * std::log2 (std::max (20.0, f) / 1000.0) + 10.0 * std::log10 (s / top) + 54.0) / 54.0, 0.0, 1.0);
        rowAlphaOut[r] = (float) a * level;
    }

    std::array<double, mapColumns> columns {};
    for (int r = 0; r < mapRows; ++r)
    {
        const float* line = map + r * mapColumns;
        for (int c = 0; c < mapColumns; ++c)
            columns[(size_t) c] += line[c];
    }
    double b = 1.0e-12;
    for (double v : columns)
        b = std::max (b, v);
    for (int c = 0; c < mapColumns; ++c)
        columnProfileOut[c] = (float) std::clamp (columns[(size_t) c] / b, 0.0, 1.0) * level;
}

void CorrelationView::pushGonioFrame (const float* left, const float* right)
{
    const int speed = gonSpeed.load();
    // A higher speed setting takes fewer points from each snapshot.
    const int step = speed == 0 ? 3 : (speed == 1 ? 5 : 8);
    std::vector<GonioPoint> frame;
    frame.reserve ((size_t) (fftSize / step + 1));
    double lrSum = 0.0, llSum = 0.0, rrSum = 0.0;
    for (int i = 0; i < fftSize; i += step)
    {
        // x is half of right minus left and y half of their sum, so equal channels draw a vertical
        // line.
        frame.push_back ({ (right[i] - left[i]) * 0.5f, (left[i] + right[i]) * 0.5f });
        lrSum += (double) left[i] * right[i];
        llSum += (double) left[i] * left[i];
        rrSum += (double) right[i] * right[i];
    }
    gonioFrames.push_back (std::move (frame));
    const int persist = gonPersist.load();
    const size_t keep = persist == 0 ? 1u : (persist == 1 ? 8u : 16u);
    // A loop rather than one removal, because a lower persistence can leave several frames too
    // many, as from 16 to 8.
    while (gonioFrames.size() > keep)
        gonioFrames.pop_front();

    // The correlation uses the same thinned samples as the frame. Silence counts as 0, since the
    // quotient would have no meaning, and the read-out moves a quarter of the way per frame.
    const double d = std::sqrt (llSum * rrSum);
    const float v = d > 1.0e-9 ? (float) std::clamp (lrSum / d, -1.0, 1.0) : 0.0f;
    correlation += (v - correlation) * 0.25f;
}

bool CorrelationView::smoothDisplay()
{
    const int dly = dlyMode.load();
    // Fraction of the gap closed per pull when a cell falls; rises always use 0.7. With the
    // slowest setting a cell at 1 over silence goes to 0.93, then 0.865.
    const float release = dly == 0 ? 0.48f : (dly == 1 ? 0.16f : 0.07f);
    double sampledSum = 0.0, sampledChange = 0.0;
    const auto follow = [&] (const std::vector<float>& raw, std::vector<float>& display) {
        const size_t n = display.size();
        for (size_t i = 0; i < n; ++i)
        {
            const float diff = raw[i] - display[i];
            display[i] += diff * (diff > 0.0f ? 0.7f : release);
            // Looking at every 64th cell is enough to tell whether the maps still show or change
            // something.
            if ((i & 63) == 0)
            {
                sampledSum += display[i];
                sampledChange += std::abs (diff);
            }
        }
    };
    follow (mapCurrent, displayMapCurrent);
    follow (mapOriginal, displayMapOriginal);

    for (size_t s = 0; s < 2; ++s)
        for (int r = 0; r < mapRows; ++r)
        {
            rowPosDisplay[s][(size_t) r] += (rowPos[s][(size_t) r] - rowPosDisplay[s][(size_t) r]) * 0.75f;
            rowWidthDisplay[s][(size_t) r] += (rowWidth[s][(size_t) r] - rowWidthDisplay[s][(size_t) r]) * 0.65f;
            rowAlphaDisplay[s][(size_t) r] += (rowAlpha[s][(size_t) r] - rowAlphaDisplay[s][(size_t) r]) * 0.65f;
        }

    // Read-outs of the goniometer source.
    const size_t g = imageSource.load() == sourceOriginal ? 1 : 0;
    // Starts just above zero so that the divisions below hold when no row has energy.
    double w = 1.0e-9, balance = 0.0, width = 0.0;
    for (int r = 0; r < mapRows; ++r)
    {
        const double e = rowEnergy[g][(size_t) r];
        w += e;
        balance += e * (rowPosDisplay[g][(size_t) r] - 0.5);
        width += e * rowWidthDisplay[g][(size_t) r];
    }
    // Row positions run from 0 to 1, so doubling the offset from 0.5 gives a balance from -1 at
    // the left to 1 at the right.
    balanceReadout += ((float) (2.0 * balance / w) - balanceReadout) * 0.3f;
    widthReadout += ((float) (width / w) - widthReadout) * 0.3f;

    const float m = std::max (maxRowEnergy[0], maxRowEnergy[1]);
    for (int r = 0; r < mapRows; ++r)
    {
        float q = 0.0f;
        if (m > 1.0e-18f)
        {
            const float a = rowEnergy[0][(size_t) r], b = rowEnergy[1][(size_t) r];
            const float lo = std::min (a, b), hi = std::max (a, b);
            // Trust in the width difference of a row, the smaller of two ramps. The weaker source
            // must reach 0.25 % of the stronger one for full trust, and 0.00002 of the loudest
            // row. If either source is silent in a row, q is 0 and the change glides back to 0.
            q = std::min (std::clamp ((lo / (hi + 1.0e-20f) - 1.0e-4f) * 416.66666f, 0.0f, 1.0f),
                          std::clamp (lo / (m * 1.0e-5f) - 1.0f, 0.0f, 1.0f));
        }
        auto& wc = widthChange[(size_t) r];
        wc += ((rowWidthDisplay[0][(size_t) r] - rowWidthDisplay[1][(size_t) r]) * q - wc) * 0.07f;
    }

    for (size_t s = 0; s < 2; ++s)
        for (int r = 0; r < mapRows; ++r)
        {
            auto& shown = rowMaxDisplay[s][(size_t) r];
            const float target = rowMax[s][(size_t) r];
            // Rises quickly and falls slowly, so that the row's reference does not jump with each
            // snapshot.
            shown += (target - shown) * (target > shown ? 0.65f : 0.12f);
        }

    // True while the sampled cells hold or change anything, so the caller keeps redrawing until
    // the picture has faded out.
    return sampledSum > 1.0e-4 || sampledChange > 1.0e-4;
}

void CorrelationView::pullSnapshots()
{
    // Taking and clearing the request in one step means that a request made meanwhile is kept for
    // the next pull.
    if (resetMapsRequested.exchange (false))
    {
        for (auto* map : { &mapCurrent, &mapOriginal, &displayMapCurrent, &displayMapOriginal })
            std::fill (map->begin(), map->end(), 0.0f);
        for (auto* rows : { &rowMax, &rowMaxDisplay })
            for (auto& r : *rows)
                r.fill (0.0f);
        idleRepaintDone = false;
        needsRender = true;
        needsFullRender = true;
    }

    const bool powerOff = masterPowerIsOff();
    // A hidden view takes no snapshots. With the power off it clears its maps once, and
    // powerFadeActive marks that as done so that later pulls skip it.
    if (! visibleForPull())
    {
        if (! powerOff)
        {
            powerFadeActive = false;
        }
        else if (! powerFadeActive)
        {
            clearMaps();
            powerFadeActive = true;
        }
        return;
    }

    // The timer belongs to the message thread; the worker leaves it alone. While the v-blank drives,
    // the pacer keeps it watching at its slow rate.
    if (juce::MessageManager::existsAndIsCurrentThread() && getTimerInterval() != 16
        && getTimerInterval() != VSyncPacer::watchIntervalMs)
        startTimer (16);
    // Read back on every pull, so changes made by the host or a preset reach the picture too.
    if (auto* v = apvts.getRawParameterValue ("gon_zoom"))
        gonZoom = v->load();
    if (auto* v = apvts.getRawParameterValue ("gon_persist"))
        gonPersist = (int) v->load();
    if (auto* v = apvts.getRawParameterValue ("gon_type"))
        gonType = (int) v->load();
    if (auto* v = apvts.getRawParameterValue ("gon_speed"))
        gonSpeed = (int) v->load();

    // Repaints are for a view that paints on the message thread; a pull on the worker, even one that
    // outlives the worker's switch-off, renders instead (a component is repainted on its own thread).
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const auto paintsItself = [this, onMessageThread] { return onMessageThread && ! workerActive.load(); };

    // The idle mark is cleared as well, so that at least one more repaint follows once the picture
    // has settled.
    const auto requestFull = [this, paintsItself] {
        idleRepaintDone = false;
        needsRender = true;
        needsFullRender = true;
        if (paintsItself())
            repaint();
    };

    if (powerOff)
    {
        if (! powerFadeActive)
        {
            // The first pull after power-off empties the raw data and starts a fade of 45 pulls.
            // The display copies shrink to 0.84 each time, which leaves about 0.0004 of them at
            // the end.
            powerFadeActive = true;
            powerFadeTicks = 45;
            std::fill (mapCurrent.begin(), mapCurrent.end(), 0.0f);
            std::fill (mapOriginal.begin(), mapOriginal.end(), 0.0f);
            for (auto* rows : { &rowPos, &rowWidth, &rowAlpha, &rowMax })
                for (auto& r : *rows)
                    r.fill (0.0f);
        }
        else if (powerFadeTicks <= 0)
        {
            // The fade is over and the maps are cleared, so there is nothing left to draw until
            // the power returns.
            return;
        }

        for (auto* map : { &displayMapCurrent, &displayMapOriginal })
            juce::FloatVectorOperations::multiply (map->data(), 0.84f, (int) map->size());
        for (auto* rows : { &rowPosDisplay, &rowWidthDisplay, &rowAlphaDisplay, &rowMaxDisplay })
            for (auto& r : *rows)
                for (auto& v : r)
                    v *= 0.84f;
        levelCurrent *= 0.84f;
        levelOriginal *= 0.84f;
        correlation *= 0.84f;
        // One frame goes per pull, so even 16 kept frames are gone well before the fade ends.
        if (! gonioFrames.empty())
            gonioFrames.pop_front();
        // Removes the small remainder that the repeated multiplication leaves.
        if (--powerFadeTicks == 0)
            clearMaps();
        requestFull();
        return;
    }

    powerFadeActive = false;
    bool taken = false;
    const bool gonioFromOriginal = imageSource.load() == sourceOriginal;
    // Read once, because the loop changes originalNext. The source that was not taken last goes
    // first, so neither is always served second.
    const bool originalFirst = originalNext;
    for (int step = 0; step < 2; ++step)
    {
        const bool original = (step == 0) == originalFirst;
        const auto& source = original ? processor.snapshotBeforeWide : processor.snapshotAfterWide;
        auto& lastSeq = original ? lastSeqOriginal : lastSeqCurrent;

        const juce::int32 s = source.sequence.load (std::memory_order_acquire);
        // An odd number means that a write is in progress, an unchanged one that this snapshot was
        // already taken.
        if ((s & 1) != 0 || s == lastSeq)
            continue;
        // If the number moved during the copy, the data may mix two snapshots and is dropped.
        // lastSeq stays as it was, so the next pull tries again.
        if (! source.copyPublished (snapshotL.data(), snapshotR.data()) || source.sequence.load (std::memory_order_acquire) != s)
            continue;
        lastSeq = s;
        originalNext = ! original;
        taken = true;

        const size_t index = original ? 1 : 0;
        // The order matters: the transform fills the buffers that the map is built from, and the
        // summary reads the finished map.
        const float level = transformSnapshot (snapshotL.data(), snapshotR.data());
        (original ? levelOriginal : levelCurrent) = level;
        auto& map = original ? mapOriginal : mapCurrent;
        accumulatePositionMap (map.data(), rowWidth[index].data(), rowMax[index].data(), rowEnergy[index].data(), maxRowEnergy[index],
                               binCorrelation[index]);
        summariseMap (map.data(), rowPos[index].data(), rowAlpha[index].data(), columnProfile[index].data(), level);
        // Only the chosen source feeds the goniometer and the correlation; every other choice than
        // the original uses the snapshot after the wide stage.
        if (original == gonioFromOriginal)
            pushGonioFrame (snapshotL.data(), snapshotR.data());
    }

    // Runs without a new snapshot too, so the display keeps gliding towards the last raw data
    // between snapshots.
    const bool changed = smoothDisplay();

    if (taken)
    {
        requestFull();
        return;
    }
    juce::Rectangle<int> live;
    {
        const juce::SpinLock::ScopedLockType sl (layoutLock);
        live = liveArea;
    }
    // Without a live area there is no part to limit the repaint to, so the whole view is redrawn.
    if (live.getWidth() <= 0 || live.getHeight() <= 0)
    {
        needsRender = true;
        needsFullRender = true;
        if (paintsItself())
            repaint();
        idleRepaintDone = ! changed;
        return;
    }
    // Once nothing changes, one last repaint shows the settled picture and sets idleRepaintDone;
    // after that, pulls leave the view alone until something moves again.
    if (changed || ! idleRepaintDone)
    {
        needsRender = true;
        if (paintsItself())
            repaint (live);
        idleRepaintDone = ! changed;
    }
}
