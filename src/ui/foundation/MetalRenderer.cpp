/*
 * Composes frames in memory and hands them to an overlay component, which paints them on the
 * message thread. A native frame is built bottom up: under picture, fills, strokes, second fills,
 * over picture, then chrome. Presenting a frame raises a shared counter that the overlay lowers
 * after painting, and presentImage and renderNative report busy while two frames are outstanding.
 * Both need a successful attach first, whereas renderOffscreen needs only the device flag.
 * Per-renderer state sits in Block, whose picture layers serve the native and the off-screen path
 * alike.
 */
#include "ui/foundation/MetalRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Shared by all renderers in the process. attach and renderOffscreen test it, but presentImage and
// renderNative do not, so clearing it leaves an attached renderer presenting.
std::atomic<bool> deviceAvailable { false };

// A third present before the first frame completes returns 1. Raising this limit also needs more
// drawables in Block, or a frame still in use would be overwritten.
constexpr int inFlightLimit = 2;

//==============================================================================
// Software rasterisation of the scene, pixel centres sampled, premultiplied "over" blending.
struct ClipBox
{
    int x0, y0, x1, y1; // half-open
};

// The colours must already be multiplied by pa. White at half alpha (all four 0.5) over opaque
// black gives 127.5, rounded to 128, per colour channel, while alpha stays 127.5 + 127.5 = 255.
inline void blendOver (juce::PixelARGB* p, float pr, float pg, float pb, float pa)
{
    const float keep = 1.0f - pa;
    const auto ch = [keep] (juce::uint8 d, float s) {
        return (juce::uint8) juce::jlimit (0, 255, (int) std::lround (s * 255.0f + (float) d * keep));
    };
    p->setARGB (ch (p->getAlpha(), pa), ch (p->getRed(), pr), ch (p->getGreen(), pg), ch (p->getBlue(), pb));
}

// Takes three vertices per triangle and ignores one or two left over at the end. Dividing by the
// signed area makes the weights come out positive inside for either winding.
void rasteriseTriangles (juce::Image::BitmapData& bits, const gfx::FillVtx* v, size_t count, ClipBox clip)
{
    for (size_t t = 0; t + 2 < count; t += 3)
    {
        const auto& a = v[t];
        const auto& b = v[t + 1];
        const auto& c = v[t + 2];
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        // A triangle with no area covers nothing and would divide by zero below.
        if (std::abs (area) < 1e-12f)
            continue;
        const int x0 = std::max (clip.x0, (int) std::floor (std::min ({ a.x, b.x, c.x })));
        const int x1 = std::min (clip.x1, (int) std::ceil (std::max ({ a.x, b.x, c.x })) + 1);
        const int y0 = std::max (clip.y0, (int) std::floor (std::min ({ a.y, b.y, c.y })));
        const int y1 = std::min (clip.y1, (int) std::ceil (std::max ({ a.y, b.y, c.y })) + 1);
        for (int y = y0; y < y1; ++y)
        {
            const float py = (float) y + 0.5f;
            for (int x = x0; x < x1; ++x)
            {
                const float px = (float) x + 0.5f;
                // Barycentric weights of the pixel centre. For (0,0), (4,0), (0,4) the area is 16,
                // and pixel (0,0) with centre (0.5,0.5) gets w0 = (12.25 - 0.25) / 16 = 0.75, then
                // w1 = w2 = 0.125. A negative weight means the centre lies outside.
                const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
                const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
                const float w2 = 1.0f - w0 - w1;
                if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f)
                    continue;
                // Multiplies each vertex colour by that vertex's own alpha before interpolating,
                // so a fully transparent vertex adds no tint of its own.
                const auto pm = [&] (float ca, float cb, float cc) {
                    return w0 * ca * a.a + w1 * cb * b.a + w2 * cc * c.a;
                };
                blendOver ((juce::PixelARGB*) bits.getPixelPointer (x, y), pm (a.r, b.r, c.r), pm (a.g, b.g, c.g),
                           pm (a.b, b.b, c.b), w0 * a.a + w1 * b.a + w2 * c.a);
            }
        }
    }
}

// Draws each segment as a capsule with soft edges: the distance from the pixel centre to the
// nearest point of the segment decides the coverage. Segments blend one after another, so
// translucent ones build up where they overlap.
void rasteriseStrokes (juce::Image::BitmapData& bits, const std::vector<gfx::StrokeSeg>& strokes, ClipBox clip)
{
    for (const auto& s : strokes)
    {
        const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        const float len = std::sqrt (dx * dx + dy * dy);
        // The floor on the length avoids a division by zero. A zero-length segment gets a zero
        // direction, passes the quad test for its whole box and comes out as a round dot.
        const float ux = dx / std::max (len, 0.0001f), uy = dy / std::max (len, 0.0001f);
        const float nx = -uy, ny = ux;
        const float ext = s.halfW + 1.5f;
        // The corners of a slanted quad lie up to ext * 1.414 from an end point, so a margin of
        // ext * 1.5 holds them at any angle.
        const float minX = std::min (s.x0, s.x1) - ext * 1.5f, maxX = std::max (s.x0, s.x1) + ext * 1.5f;
        const float minY = std::min (s.y0, s.y1) - ext * 1.5f, maxY = std::max (s.y0, s.y1) + ext * 1.5f;
        const int x0 = std::max (clip.x0, (int) std::floor (minX)), x1 = std::min (clip.x1, (int) std::ceil (maxX) + 1);
        const int y0 = std::max (clip.y0, (int) std::floor (minY)), y1 = std::min (clip.y1, (int) std::ceil (maxY) + 1);
        const float lenSq = std::max (dx * dx + dy * dy, 0.000001f);

        for (int y = y0; y < y1; ++y)
        {
            for (int x = x0; x < x1; ++x)
            {
                const float px = (float) x + 0.5f - s.x0, py = (float) y + 0.5f - s.y0;
                // Inside the quad the vertex stage spans.
                const float along = px * ux + py * uy, across = px * nx + py * ny;
                if (along < -ext || along > len + ext || std::abs (across) > ext)
                    continue;
                const float t = juce::jlimit (0.0f, 1.0f, (px * dx + py * dy) / lenSq);
                const float ex = px - dx * t, ey = py - dy * t;
                const float dist = std::sqrt (ex * ex + ey * ey);
                // Smoothstep over a 1.5 px band centred on the stroke's edge. With halfW 1 the
                // band runs from 0.25 to 1.75: a distance of 0.25 gives full coverage, 1 gives k =
                // 0.5 and coverage 0.5, and 1.75 gives none.
                const float e0 = s.halfW - 0.75f, e1 = s.halfW + 0.75f;
                const float k = juce::jlimit (0.0f, 1.0f, (dist - e0) / (e1 - e0));
                const float coverage = 1.0f - k * k * (3.0f - 2.0f * k);
                const float alpha = s.a * coverage;
                if (alpha <= 0.0f)
                    continue;
                blendOver ((juce::PixelARGB*) bits.getPixelPointer (x, y), s.r * alpha, s.g * alpha, s.b * alpha, alpha);
            }
        }
    }
}

// Replaces pixels, alpha included, without blending or scaling; when the sizes differ only the
// common top left area is copied. The row copy assumes that the target is ARGB too, as the images
// made in this file are. Other source formats are converted pixel by pixel.
void copyPixels (const juce::Image& from, juce::Image& to)
{
    const int w = std::min (from.getWidth(), to.getWidth()), h = std::min (from.getHeight(), to.getHeight());
    const juce::Image::BitmapData src (const_cast<juce::Image&> (from), 0, 0, w, h, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (to, 0, 0, w, h, juce::Image::BitmapData::writeOnly);
    if (from.getFormat() == juce::Image::ARGB)
    {
        for (int y = 0; y < h; ++y)
            std::memcpy (dst.getLinePointer (y), src.getLinePointer (y), (size_t) w * 4);
        return;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dst.setPixelColour (x, y, src.getPixelColour (x, y));
}

// A picture kept between frames in a ring of three textures, so an upload does not write into the
// one used last. upload does not set valid: prepare does that for under and over, while chrome
// relies on chromeUploaded instead.
struct Layer
{
    std::array<juce::Image, 3> textures;
    int index = 0;
    bool valid = false;

    void release()
    {
        for (auto& t : textures)
            t = {};
        valid = false;
    }

    void upload (const juce::Image& image, int width, int height)
    {
        // The three textures are always created together, so checking the first one's size is
        // enough.
        if (! textures[0].isValid() || textures[0].getWidth() != width || textures[0].getHeight() != height)
            for (auto& t : textures)
                t = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        index = (index + 1) % 3;
        copyPixels (image, textures[(size_t) index]);
    }

    const juce::Image& current() const { return textures[(size_t) index]; }
};
} // namespace

//==============================================================================
KestalMetalHostView::KestalMetalHostView()
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
}

KestalMetalHostView::~KestalMetalHostView()
{
    // Frames are completed here even while held. The counter belongs to the renderer and outlives
    // this view, so leftovers would keep the next attachment busy.
    holdCompletion = false;
    completePending();
}

void KestalMetalHostView::paint (juce::Graphics& g)
{
    if (shown.isValid())
        g.drawImage (shown, getLocalBounds().toFloat());
    ++painted;
    if (! holdCompletion)
        completePending();
}

void KestalMetalHostView::deliverFrame (const juce::Image& frame, std::shared_ptr<std::atomic<int>> inFlight)
{
    // Two frames delivered before one paint leave only the later one visible, but both counters
    // stay in pending and that single paint completes both.
    shown = frame;
    pending.push_back (std::move (inFlight));
    repaint();
}

void KestalMetalHostView::setHoldCompletion (bool hold)
{
    holdCompletion = hold;
    if (! hold)
        completePending();
}

void KestalMetalHostView::completePending()
{
    for (auto& counter : pending)
        counter->fetch_sub (1);
    pending.clear();
}

//==============================================================================
struct MetalRenderer::Block
{
    std::unique_ptr<KestalMetalHostView> hostView;
    juce::Component::SafePointer<KestalMetalHostView> safeView;
    bool commandQueue = false;
    float contentsScale = 1.0f;

    std::array<juce::Image, 3> staging;
    int stagedWidth = 0, stagedHeight = 0, stagingIndex = 0;

    // Drawables: two in flight, one shown, one being written.
    std::array<juce::Image, 4> drawables;
    int drawableIndex = 0;

    // Shared with queued deliveries and the view, so a late completion still has a valid counter
    // after the renderer is gone.
    std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>> (0);
    juce::String lastError;

    Layer under, over, chrome;
    bool chromeUploaded = false;
    // -1 stands for no chrome uploaded, so callers must use other values as stamps: after a
    // release, a stamp of -1 would look unchanged and nothing would be uploaded.
    int chromeStamp = -1;
    int nativeWidth = 0, nativeHeight = 0;
    bool holdCompletion = false;

    void releaseLayers()
    {
        under.release();
        over.release();
        chrome.release();
        chromeUploaded = false;
        chromeStamp = -1;
    }

    // Returns the next image of the ring, reallocating just that slot if its size is wrong. The
    // pixels are undefined or left from an older frame, so the caller must overwrite all of them.
    juce::Image& nextDrawable (int width, int height)
    {
        drawableIndex = (drawableIndex + 1) % (int) drawables.size();
        auto& d = drawables[(size_t) drawableIndex];
        if (! d.isValid() || d.getWidth() != width || d.getHeight() != height)
            d = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        return d;
    }

    void present (const juce::Image& frame)
    {
        // Counted before queueing, so that the busy check sees the frame at once. The lambda
        // shares the drawable's pixels rather than copying them, which is why drawables rotate. If
        // the view has gone by delivery time, the lambda lowers the counter itself.
        inFlight->fetch_add (1);
        juce::MessageManager::callAsync ([view = safeView, frame, counter = inFlight] {
            if (auto* v = view.getComponent())
                v->deliverFrame (frame, counter);
            else
                counter->fetch_sub (1);
        });
    }

    // Layers and geometry for a (width, height) frame; chromeImage null: no chrome.
    bool prepare (const juce::Image& underImage, const juce::Image& overImage, int width, int height,
                  const juce::Image* chromeImage, int stamp, bool& drawChrome)
    {
        if (width != nativeWidth || height != nativeHeight)
        {
            releaseLayers();
            nativeWidth = width;
            nativeHeight = height;
        }
        // An invalid picture does not clear its layer: the one uploaded earlier at this size stays
        // valid and is drawn again.
        if (underImage.isValid())
        {
            under.upload (underImage, width, height);
            under.valid = true;
        }
        if (overImage.isValid())
        {
            over.upload (overImage, width, height);
            over.valid = true;
        }
        drawChrome = false;
        // Chrome of another size is left out of the frame, not scaled.
        if (chromeImage != nullptr && chromeImage->isValid() && chromeImage->getWidth() == width
            && chromeImage->getHeight() == height)
        {
            if (stamp != chromeStamp)
            {
                chrome.upload (*chromeImage, width, height);
                chromeUploaded = true;
                chromeStamp = stamp;
            }
            drawChrome = chromeUploaded;
        }
        return true;
    }

    void encode (juce::Image& target, const gfx::TraceMeshes& meshes, bool drawChrome)
    {
        const int W = target.getWidth(), H = target.getHeight();
        // Drawables are reused, so the previous frame must be wiped first. The under picture then
        // overwrites this black where it is copied.
        target.clear (target.getBounds(), juce::Colours::black);
        if (under.valid)
            copyPixels (under.current(), target);

        ClipBox clip { 0, 0, W, H };
        const auto& pr = meshes.plotRect;
        const bool anyGeometry = ! meshes.strokes.empty() || ! meshes.fillsUnder.empty() || ! meshes.fillsOver.empty();
        // A plot rectangle of half a pixel or less in either direction does not clip: the geometry
        // may then cover the whole target.
        if (pr.w > 0.5f && pr.h > 0.5f && anyGeometry)
        {
            const int sx = (int) std::max (pr.x, 0.0f), sy = (int) std::max (pr.y, 0.0f);
            // The extra pixel makes up for truncating the origin. With x = 10.6 and w = 100 in a
            // wide target, sx is 10 and sw 101, so columns 10 to 110 are open and the right edge
            // at 110.6 is kept.
            const int sw = std::max (0, (int) std::min (pr.w + 1.0f, (float) (W - sx)));
            const int sh = std::max (0, (int) std::min (pr.h + 1.0f, (float) (H - sy)));
            clip = { sx, sy, std::min (W, sx + sw), std::min (H, sy + sh) };
        }
        if (anyGeometry)
        {
            juce::Image::BitmapData bits (target, juce::Image::BitmapData::readWrite);
            if (! meshes.fillsUnder.empty())
                rasteriseTriangles (bits, meshes.fillsUnder.data(), meshes.fillsUnder.size(), clip);
            if (! meshes.strokes.empty())
                rasteriseStrokes (bits, meshes.strokes, clip);
            if (! meshes.fillsOver.empty())
                rasteriseTriangles (bits, meshes.fillsOver.data(), meshes.fillsOver.size(), clip);
        }

        juce::Graphics g (target);
        g.setOpacity (1.0f);
        if (over.valid)
            g.drawImageAt (over.current(), 0, 0);
        if (drawChrome)
            g.drawImageAt (chrome.current(), 0, 0);
    }
};

MetalRenderer::MetalRenderer() : block (std::make_unique<Block>()) {}

// A virtual call from a destructor does not reach overrides, so this runs MetalRenderer's own
// detach.
MetalRenderer::~MetalRenderer() { detach(); }

bool MetalRenderer::isSupported() { return deviceAvailable.load(); }

juce::String MetalRenderer::deviceName() { return isSupported() ? "KESTAL software renderer" : juce::String(); }

void MetalRenderer::setDeviceAvailable (bool available) { deviceAvailable.store (available); }

juce::String MetalRenderer::lastError() const { return block->lastError; }

void MetalRenderer::setLastError (const juce::String& text) { block->lastError = text; }

bool MetalRenderer::isAttached() const { return block->hostView != nullptr; }

int MetalRenderer::framesInFlight() const { return block->inFlight->load(); }

KestalMetalHostView* MetalRenderer::hostView() const { return block->hostView.get(); }

void MetalRenderer::setHoldFrameCompletion (bool hold)
{
    block->holdCompletion = hold;
    if (block->hostView != nullptr)
        block->hostView->setHoldCompletion (hold);
}

// Drops any earlier attachment first, so a failed call leaves the renderer detached with the
// reason in lastError.
bool MetalRenderer::attach (juce::Component& component)
{
    detach();
    auto* peer = component.getPeer();
    if (peer == nullptr)
    {
        block->lastError = "no peer";
        return false;
    }
    if (peer->getNativeHandle() == nullptr)
    {
        block->lastError = "no NSView";
        return false;
    }
    if (! isSupported())
    {
        block->lastError = "no Metal device";
        return false;
    }
    block->commandQueue = true;

    block->hostView = std::make_unique<KestalMetalHostView>();
    block->safeView = block->hostView.get();
    // The hold flag lives in Block and survives detach, so each new view has to be given it again.
    block->hostView->setHoldCompletion (block->holdCompletion);
    block->hostView->setBounds (0, 0, 8, 8);
    auto& top = peer->getComponent();
    // The view becomes a child of the window's top component, not of the given one, so updateFrame
    // must translate the bounds and be called again whenever the component moves or resizes.
    top.addAndMakeVisible (*block->hostView);
    block->hostView->toFront (false);
    updateFrame (component);
    return true;
}

// Also works when nothing is attached. Destroying the view completes the frames it received, and
// those still queued find it gone and lower the counter themselves.
void MetalRenderer::detach()
{
    if (auto* view = block->hostView.get())
        if (auto* parent = view->getParentComponent())
            parent->removeChildComponent (view);
    block->hostView.reset();
    block->commandQueue = false;
    for (auto& s : block->staging)
        s = {};
    for (auto& d : block->drawables)
        d = {};
    block->stagedWidth = block->stagedHeight = block->stagingIndex = block->drawableIndex = 0;
    block->releaseLayers();
    block->nativeWidth = block->nativeHeight = 0;
}

void MetalRenderer::updateFrame (juce::Component& component)
{
    auto* view = block->hostView.get();
    auto* peer = component.getPeer();
    if (view == nullptr || peer == nullptr)
        return;
    auto& top = peer->getComponent();
    const auto frame = top.getLocalArea (&component, component.getLocalBounds());
    const auto scale = (float) peer->getPlatformScaleFactor();
    if (frame == view->getBounds() && scale == block->contentsScale)
        return;
    view->setBounds (frame);
    block->contentsScale = scale;
}

int MetalRenderer::presentImage (const juce::Image& image)
{
    auto& b = *block;
    if (b.hostView == nullptr)
    {
        b.lastError = "not attached";
        return 2;
    }
    if (! image.isValid())
    {
        b.lastError = "invalid frame";
        return 2;
    }
    // Busy is tested before any copying and leaves lastError untouched.
    if (b.inFlight->load() >= inFlightLimit)
        return 1;

    if (b.stagedWidth != image.getWidth() || b.stagedHeight != image.getHeight())
    {
        for (auto& s : b.staging)
            s = juce::Image (juce::Image::ARGB, image.getWidth(), image.getHeight(), false, juce::SoftwareImageType());
        b.stagedWidth = image.getWidth();
        b.stagedHeight = image.getHeight();
    }
    b.stagingIndex = (b.stagingIndex + 1) % 3;
    auto& staged = b.staging[(size_t) b.stagingIndex];
    // This copy converts the image to ARGB, so the one into the drawable can go row by row.
    copyPixels (image, staged);

    auto& drawable = b.nextDrawable (image.getWidth(), image.getHeight());
    copyPixels (staged, drawable);
    b.present (drawable);
    b.lastError = {};
    return 0;
}

int MetalRenderer::renderNative (const gfx::TraceMeshes& meshes, const juce::Image& under, const juce::Image& over,
                                 int width, int height, const juce::Image& chromeImage, int stamp)
{
    auto& b = *block;
    if (b.hostView == nullptr)
    {
        b.lastError = "not attached";
        return 2;
    }
    if (width < 8 || height < 8)
    {
        b.lastError = "degenerate size";
        return 2;
    }
    // Returning before prepare keeps the chrome stamp unchanged, so a retry with the same stamp
    // still uploads the new chrome.
    if (b.inFlight->load() >= inFlightLimit)
        return 1;

    bool drawChrome = false;
    if (! b.prepare (under, over, width, height, &chromeImage, stamp, drawChrome))
        return 2;
    auto& drawable = b.nextDrawable (width, height);
    b.encode (drawable, meshes, drawChrome);
    b.present (drawable);
    b.lastError = {};
    return 0;
}

// Needs no attachment and does not count as a frame in flight. It does go through the shared
// layers: valid pictures replace the stored ones, and a size other than the last native one drops
// them all, so the next native frame uploads its chrome again.
bool MetalRenderer::renderOffscreen (const gfx::TraceMeshes& meshes, const juce::Image& under, const juce::Image& over,
                                     int width, int height, juce::Image& out)
{
    auto& b = *block;
    if (! isSupported())
    {
        b.lastError = "no Metal device";
        return false;
    }
    if (width < 1 || height < 1)
    {
        b.lastError = "offscreen target alloc failed";
        return false;
    }
    b.commandQueue = true;
    bool drawChrome = false;
    b.prepare (under, over, width, height, nullptr, 0, drawChrome);
    // A fresh image outside the drawable ring, so later frames never write into what the caller
    // receives.
    juce::Image target (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    b.encode (target, meshes, false);
    out = target;
    b.lastError = {};
    return true;
}
