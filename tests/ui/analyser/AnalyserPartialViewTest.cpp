#include "dsp/eq/EqEngine.h"
#include "dsp/eq/PartialLive.h"
#include "processor/MasteringChainProcessor.h"
#include "ui/analyser/AnalyserRig.h"
#include "ui/analyser/FFTMeterComponent.h"
#include "ui/foundation/FoundationTestSupport.h"
#include "ui/foundation/MasteringLookAndFeel.h"
#include "ui/foundation/ThemePalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr float plotX = 28.0f, plotY = 26.0f, plotW = 1116.0f, plotH = 287.0f;

// A prepared processor at 48 kHz with its analyser at the editor's size (plot 1116 x 287 at (28, 26)),
// every EQ band off until a test turns one on. The engine takes parameters up at the next block.
struct PartialRig : kestal::test::AnalyserRig
{
    PartialRig()
    {
        analyser->millisecondCounter = [this] { return clock; };
        analyser->fMin = 20.0f;
        analyser->fMax = 20000.0f;
        for (int b = 0; b < 5; ++b)
            set ("eq_en" + juce::String (b), 0.0f);
    }

    void band (int b, float hz, float amount, float width)
    {
        const juce::String n (b);
        set ("eq_en" + n, 1.0f);
        set ("eq_freq" + n, hz);
        set ("eq_pamt" + n, amount);
        set ("eq_pwid" + n, width);
    }

    // Chooses a model and runs blocks of silence until the engine has it.
    void model (int m)
    {
        set ("eq_model", (float) m);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 60 && processor.eqEngine.model != m; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
        ASSERT_EQ (processor.eqEngine.model, m);
    }

    // Publishes a new list on channel 0 of one instance (channel 1 empty), as the engine would.
    void publish (int instance, const std::vector<PartialListEntry>& entries)
    {
        auto& live = processor.eqEngine.partialLive[(size_t) instance];
        PartialList list;
        for (const auto& e : entries)
            if (list.count < PartialList::capacity)
                list.entries[list.count++] = e;
        live.partialList[0] = list;
        live.partialList[1] = PartialList {};
        live.listSequence[0].store (live.listSequence[0].load() + 2);
    }

    juce::Image view (float fade = 1.0f, float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, (int) (analyser->getWidth() * scale), (int) (analyser->getHeight() * scale), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        if (scale != 1.0f)
            g.addTransform (juce::AffineTransform::scale (scale));
        analyser->drawPartialEqView (g, analyser->plotBounds(), fade);
        return image;
    }

    juce::uint32 clock = 50000;
};

int alphaAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }

int inkCount (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += alphaAt (image, x, y) > 0 ? 1 : 0;
    return n;
}

// Pixels that differ between two pictures, and their bounding box.
juce::Rectangle<int> differenceBox (const juce::Image& a, const juce::Image& b, int& count)
{
    count = 0;
    int minX = 1 << 20, minY = 1 << 20, maxX = -1, maxY = -1;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                ++count;
                minX = std::min (minX, x);
                maxX = std::max (maxX, x);
                minY = std::min (minY, y);
                maxY = std::max (maxY, y);
            }
    return count == 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (minX, minY, maxX - minX + 1, maxY - minY + 1);
}

float columnX (FFTMeterComponent& a, float hz) { return plotX + a.frequencyToX (hz, plotW); }
} // namespace

TEST (AnalyserPartialView, HazePerBand)
{
    PartialRig rig;
    auto& a = *rig.analyser;
    rig.model (EqModel::partialS1);
    const int row = 150;

    // Haze alpha by amount and fade, at the band's own column (the gradient's peak).
    struct Case
    {
        float amount, fade, alpha;
    };
    const Case cases[] = { { 0.0f, 1.0f, 0.08f }, { 100.0f, 1.0f, 0.34f }, { 50.0f, 0.5f, 0.105f }, { -50.0f, 1.0f, 0.32f }, { -100.0f, 0.25f, 0.13f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount << " fade " << c.fade);
        rig.band (2, 1000.0f, c.amount, 2.0f);
        const auto image = rig.view (c.fade);
        const int cx = (int) columnX (a, 1000.0f);
        EXPECT_NEAR (alphaAt (image, cx, row), c.alpha * 255.0f, 3.5f);
        // Nothing beyond the band's span (2 semitones each way).
        EXPECT_EQ (alphaAt (image, (int) columnX (a, 1000.0f * std::exp2 (2.0f / 12.0f)) + 2, row), 0);
        EXPECT_EQ (alphaAt (image, (int) columnX (a, 1000.0f * std::exp2 (-2.0f / 12.0f)) - 2, row), 0);
        // A boost keeps the band colour; a cut is darker and draws edge lines at the span's ends.
        const auto colour = image.getPixelAt (cx, row);
        const auto band = FFTMeterComponent::partialViewColour (2);
        if (c.amount >= 0.0f)
        {
            EXPECT_NEAR (colour.getBrightness(), band.getBrightness(), 0.1f);
        }
        else
        {
            EXPECT_LT (colour.getBrightness(), band.getBrightness() * 0.6f);
            const int edge = (int) std::trunc (columnX (a, 1000.0f * std::exp2 (-2.0f / 12.0f)));
            EXPECT_GT (alphaAt (image, edge, row), alphaAt (image, edge + 2, row));
        }
    }

    // The colour of this view: brightness at least 0.8, times 0.9 in Patina.
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_GE (FFTMeterComponent::partialViewColour (b).getBrightness(), 0.79f) << b;
        kestal::test::ScopedTheme patina (5);
        EXPECT_LE (FFTMeterComponent::partialViewColour (b).getBrightness(), 0.905f) << b;
    }

    // A band wholly out of view draws no haze; a band partly inside is drawn inside the plot only.
    rig.band (2, 1000.0f, 50.0f, 2.0f);
    a.fMin = 2000.0f;
    EXPECT_EQ (inkCount (rig.view(), { 0, 0, 1172, 335 }), 0);
    a.fMin = 1050.0f;
    const auto partly = rig.view();
    EXPECT_GT (inkCount (partly, { 28, 26, 20, 287 }), 20 * 287 / 2);
    EXPECT_EQ (inkCount (partly, { 0, 0, 28, 335 }), 0);
    EXPECT_EQ (inkCount (partly, { 0, 0, 1172, 26 }), 0);
    EXPECT_EQ (inkCount (partly, { 0, 313, 1172, 22 }), 0);
    // Disabled: nothing.
    rig.set ("eq_en2", 0.0f);
    EXPECT_EQ (inkCount (rig.view(), { 0, 0, 1172, 335 }), 0);
}

TEST (AnalyserPartialView, CutResponsePictureReuseAndPans)
{
    PartialRig rig;
    auto& a = *rig.analyser;
    rig.set ("locut_slope", 1.0f); // 12 dB per octave
    rig.model (EqModel::partialS1);

    // Neither cut on: no picture.
    auto image = rig.view();
    EXPECT_EQ (a.cutCurveRebuilds, 0);
    EXPECT_EQ (inkCount (image, { 0, 0, 1172, 335 }), 0);

    // A lo-cut acting only below the view: a picture is built, nothing shows.
    rig.set ("locut_en", 1.0f);
    rig.set ("locut_freq", 30.0f);
    rig.model (EqModel::partialS1);
    a.fMin = 1000.0f;
    a.fMax = 10000.0f;
    image = rig.view();
    EXPECT_EQ (a.cutCurveRebuilds, 1);
    EXPECT_EQ (inkCount (image, { 0, 0, 1172, 335 }), 0);

    // A lo-cut at 200 Hz in a 20 Hz - 20 kHz view: the curve shows below 200 Hz (as a cut: in the lower
    // half), and not where the cut removes less than a hundredth of 3 dB.
    rig.set ("locut_freq", 200.0f);
    rig.model (EqModel::partialS1);
    a.fMin = 20.0f;
    a.fMax = 20000.0f;
    image = rig.view();
    EXPECT_EQ (a.cutCurveRebuilds, 2);
    const int x100 = (int) columnX (a, 100.0f);
    EXPECT_GT (inkCount (image, { x100, 170, 1, 143 }), 0);
    EXPECT_EQ (inkCount (image, { x100, 26, 1, 140 }), 0);
    EXPECT_EQ (inkCount (image, { (int) columnX (a, 3000.0f), 26, 400, 287 }), 0);
    // Fade scales the picture's opacity.
    {
        const auto faded = rig.view (0.5f);
        int strongest = 0, strongestFaded = 0;
        for (int y = 26; y < 313; ++y)
        {
            strongest = std::max (strongest, alphaAt (image, x100, y));
            strongestFaded = std::max (strongestFaded, alphaAt (faded, x100, y));
        }
        EXPECT_NEAR (strongestFaded, strongest / 2, 3);
    }

    // Unchanged: reused. A pan under 12 px shifts the picture, without a rebuild; a larger pan or a zoom
    // rebuilds.
    rig.view();
    EXPECT_EQ (a.cutCurveRebuilds, 2);
    const float pxPerLog = plotW / std::log (1000.0f);
    struct Pan
    {
        const char* what;
        float px;       // the view moves down in frequency by this many pixels
        float zoom;     // extra factor on fMax
        int rebuilds;
        float shift;
    };
    const Pan pans[] = {
        { "5 px pan", 5.0f, 1.0f, 2, 5.0f },
        { "11 px pan", 11.0f, 1.0f, 2, 11.0f },
        { "back to the built view", 0.0f, 1.0f, 2, 0.0f },
        { "-7 px pan", -7.0f, 1.0f, 2, -7.0f },
        { "13 px pan", 13.0f, 1.0f, 3, 0.0f },
        { "zoom", 0.0f, 0.8f, 4, 0.0f },
    };
    for (const auto& p : pans)
    {
        SCOPED_TRACE (p.what);
        const float ratio = std::exp (-p.px / pxPerLog);
        a.fMin = 20.0f * ratio;
        a.fMax = 20000.0f * ratio * p.zoom;
        const auto shifted = rig.view();
        EXPECT_EQ (a.cutCurveRebuilds, p.rebuilds);
        EXPECT_NEAR (a.cutCurveShift, p.shift, 0.05f);
        if (p.rebuilds == 2 && p.px != 0.0f)
        {
            // The drawn curve moved right by the pan.
            int moved = 0;
            const int shiftPx = (int) std::round (p.shift);
            for (int y = 170; y < 313; ++y)
            {
                moved += std::abs (alphaAt (shifted, x100 + shiftPx, y) - alphaAt (image, x100, y)) <= 2 ? 1 : 0;
            }
            EXPECT_EQ (moved, 143);
        }
    }

    // The display's pixel scale is part of the picture: a 2x context rebuilds at twice the size.
    a.fMin = 20.0f;
    a.fMax = 20000.0f;
    const int before = a.cutCurveRebuilds;
    rig.view (1.0f, 2.0f);
    EXPECT_EQ (a.cutCurveRebuilds, before + 1);
    EXPECT_EQ (a.cutCurveImage.getWidth(), 2232);
    EXPECT_EQ (a.cutCurveImage.getHeight(), 574);
}

TEST (AnalyserPartialView, StringsFadeWithTheListsAndMasterPower)
{
    PartialRig rig;
    auto& a = *rig.analyser;
    rig.band (2, 1000.0f, 60.0f, 3.0f);
    rig.model (EqModel::partialS1);
    const auto step = [&] (bool newList)
    {
        if (newList)
            rig.publish (0, { { 1000.0f, 0.1f, 0.5f } });
        rig.clock += 16;
        return rig.view();
    };

    // Rising over 16 calls while the lists change.
    for (int call = 1; call <= 16; ++call)
    {
        step (true);
        EXPECT_NEAR (a.partialStringsFade, std::min (1.0f, 0.0625f * (float) call), 1.0e-5f) << call;
    }
    EXPECT_EQ (a.partialStringCount, 1);
    EXPECT_EQ (a.partialStrings[0].owner, 2);
    EXPECT_FLOAT_EQ (a.partialStrings[0].frequency, 1000.0f);
    // The string at the partial's level (-20 dBFS on the -120 range): y = 26 + 32/132 x 287.
    EXPECT_NEAR (a.partialStrings[0].y, 26.0f + 32.0f / 132.0f * 287.0f, 0.05f);

    // 199 ms after the last change they still count as fresh; at 200 ms the fade starts to fall and
    // is out within 16 calls.
    rig.clock += 199 - 16;
    step (false);
    EXPECT_FLOAT_EQ (a.partialStringsFade, 1.0f);
    for (int call = 1; call <= 16; ++call)
    {
        step (false);
        EXPECT_NEAR (a.partialStringsFade, 1.0f - 0.0625f * (float) call, 1.0e-5f) << call;
    }
    EXPECT_EQ (a.partialStringCount, 0);

    // Back up over 16 calls; master power off takes them down over 16 calls though lists change.
    for (int call = 0; call < 16; ++call)
        step (true);
    EXPECT_FLOAT_EQ (a.partialStringsFade, 1.0f);
    rig.set ("master_power", 0.0f);
    for (int call = 1; call <= 16; ++call)
    {
        step (true);
        EXPECT_NEAR (a.partialStringsFade, 1.0f - 0.0625f * (float) call, 1.0e-5f) << call;
    }
    rig.set ("master_power", 1.0f);

    // Drawn: the string is the only difference from the same view without it, a thin column at the
    // partial from the plot bottom up to its level.
    for (int call = 0; call < 16; ++call)
        step (true);
    const auto withString = step (true);
    a.partialStringsFade = 0.0f;
    rig.clock += 1000;
    const auto without = rig.view();
    int count = 0;
    const auto box = differenceBox (withString, without, count);
    const float xp = columnX (a, 1000.0f);
    EXPECT_GT (count, 100);
    EXPECT_GE ((float) box.getX(), xp - 1.5f);
    EXPECT_LE ((float) box.getRight(), xp + 1.5f);
    EXPECT_GE (box.getY(), (int) (26.0f + 32.0f / 132.0f * 287.0f));
    EXPECT_LE (box.getBottom(), 313);
}

TEST (AnalyserPartialView, PartialFSplitsAt800HzAndKeeps64)
{
    PartialRig rig;
    auto& a = *rig.analyser;
    rig.band (2, 800.0f, 50.0f, 18.0f);
    rig.model (EqModel::partialF);

    const auto settle = [&]
    {
        for (int call = 0; call < 17; ++call)
        {
            rig.clock += 16;
            for (auto& live : rig.processor.eqEngine.partialLive) // same lists, newly published
                live.listSequence[0].store (live.listSequence[0].load() + 2);
            rig.view();
        }
    };

    // 799 Hz comes from the first instance, 801 Hz from the third (the second is not read in F).
    rig.publish (0, { { 799.0f, 0.1f, 0.3f }, { 801.0f, 0.1f, 0.4f } });
    rig.publish (2, { { 799.0f, 0.1f, -0.3f }, { 801.0f, 0.1f, -0.4f } });
    rig.publish (1, { { 900.0f, 0.1f, 1.0f } });
    settle();
    ASSERT_EQ (a.partialStringCount, 2);
    EXPECT_FLOAT_EQ (a.partialStrings[0].frequency, 799.0f);
    EXPECT_FLOAT_EQ (a.partialStrings[0].gain, 0.3f);
    EXPECT_FLOAT_EQ (a.partialStrings[1].frequency, 801.0f);
    EXPECT_FLOAT_EQ (a.partialStrings[1].gain, -0.4f);

    // 50 below 800 Hz and 50 from 800 Hz: 64 in all, the first 14 of the high ones.
    std::vector<PartialListEntry> low, high;
    for (int i = 0; i < 50; ++i)
    {
        low.push_back ({ 300.0f + 10.0f * (float) i, 0.1f, 0.5f });
        high.push_back ({ 800.0f + 20.0f * (float) i, 0.1f, 0.5f });
    }
    rig.publish (0, low);
    rig.publish (2, high);
    settle();
    EXPECT_EQ (a.partialStringCount, 64);
    EXPECT_FLOAT_EQ (a.partialStrings[49].frequency, 790.0f);
    EXPECT_FLOAT_EQ (a.partialStrings[63].frequency, 800.0f + 20.0f * 13.0f);

    // PARTIAL S2 reads only the second instance.
    rig.model (EqModel::partialS2);
    rig.publish (1, { { 900.0f, 0.1f, 1.0f } });
    settle();
    ASSERT_EQ (a.partialStringCount, 1);
    EXPECT_FLOAT_EQ (a.partialStrings[0].frequency, 900.0f);
}

TEST (AnalyserPartialView, OwnerBands)
{
    using Bands = FFTMeterComponent::PartialViewBands;
    const auto make = [] (std::initializer_list<std::tuple<int, float, float, float>> spec)
    {
        Bands bands;
        for (const auto& [b, f, p, w] : spec)
            bands[(size_t) b] = { true, f, p, w };
        return bands;
    };
    struct Case
    {
        const char* what;
        Bands bands;
        float fp;
        bool link;
        int owner;
    };
    const float semitone = std::exp2 (1.0f / 12.0f);
    const Case cases[] = {
        { "at the band", make ({ { 0, 1000.0f, 50.0f, 2.0f } }), 1000.0f, false, 0 },
        { "one semitone inside a width of 2", make ({ { 0, 1000.0f, 50.0f, 2.0f } }), 1000.0f * semitone, false, 0 },
        { "just beyond the width", make ({ { 0, 1000.0f, 50.0f, 2.0f } }), 1000.0f * std::exp2 (2.02f / 12.0f), false, -1 },
        { "just inside the width", make ({ { 0, 1000.0f, 50.0f, 2.0f } }), 1000.0f * std::exp2 (1.98f / 12.0f), false, 0 },
        { "amount below 0.5 %", make ({ { 0, 1000.0f, 0.4f, 2.0f } }), 1000.0f, false, -1 },
        { "amount -0.5 % counts", make ({ { 0, 1000.0f, -0.5f, 2.0f } }), 1000.0f, false, 0 },
        { "the nearer band wins", make ({ { 1, 1000.0f, 50.0f, 3.0f }, { 3, 1100.0f, 50.0f, 3.0f } }), 1080.0f, false, 3 },
        { "the nearer band wins, reversed", make ({ { 1, 1000.0f, 50.0f, 3.0f }, { 3, 1100.0f, 50.0f, 3.0f } }), 1010.0f, false, 1 },
        { "a tie keeps the earlier", make ({ { 1, 1000.0f, 50.0f, 3.0f }, { 3, 1000.0f, -40.0f, 3.0f } }), 1050.0f, false, 1 },
        { "3.02 x in a link model", make ({ { 2, 1000.0f, 50.0f, 0.5f } }), 3020.0f, true, 2 },
        { "3.02 x outside the link models", make ({ { 2, 1000.0f, 50.0f, 0.5f } }), 3020.0f, false, -1 },
        { "9th harmonic", make ({ { 2, 1000.0f, 50.0f, 0.5f } }), 9000.0f, true, -1 },
        { "2nd harmonic, 0.84 semitone off", make ({ { 2, 1000.0f, 50.0f, 0.5f } }), 2000.0f * std::exp2 (0.84f / 12.0f), true, 2 },
        { "2nd harmonic, 0.86 semitone off", make ({ { 2, 1000.0f, 50.0f, 0.5f } }), 2000.0f * std::exp2 (0.86f / 12.0f), true, -1 },
        { "a direct owner before a harmonic one", make ({ { 0, 500.0f, 50.0f, 0.5f }, { 4, 1500.0f, 50.0f, 1.0f } }), 1500.0f, true, 4 },
        { "the first harmonic candidate", make ({ { 0, 500.0f, 50.0f, 0.5f }, { 4, 750.0f, 50.0f, 0.5f } }), 1500.0f, true, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FFTMeterComponent::partialOwnerBand (c.fp, c.bands, c.link), c.owner) << c.what;

    // A disabled band owns nothing.
    auto bands = make ({ { 0, 1000.0f, 50.0f, 2.0f } });
    bands[0].enabled = false;
    EXPECT_EQ (FFTMeterComponent::partialOwnerBand (1000.0f, bands, true), -1);
}

TEST (AnalyserPartialView, PartialsThatDrawNoString)
{
    PartialRig rig;
    auto& a = *rig.analyser;
    rig.band (0, 20.0f, 50.0f, 18.0f);
    rig.band (2, 1000.0f, 50.0f, 6.0f);
    rig.band (4, 15000.0f, 50.0f, 18.0f);
    rig.model (EqModel::partialS1);
    a.fMax = 12000.0f;

    struct Case
    {
        const char* what;
        PartialListEntry entry;
        bool drawn;
    };
    const Case cases[] = {
        { "plain boost", { 1000.0f, 0.1f, 0.5f }, true },
        { "gain 0.0199", { 1000.0f, 0.1f, 0.0199f }, false },
        { "gain 0.02", { 1000.0f, 0.1f, 0.02f }, true },
        { "gain -0.02", { 1000.0f, 0.1f, -0.02f }, true },
        { "gain -0.0199", { 1000.0f, 0.1f, -0.0199f }, false },
        { "below 4.5 Hz", { 4.4f, 0.1f, 0.5f }, false },
        { "above 48 kHz", { 48001.0f, 0.1f, 0.5f }, false },
        { "owned but out of view", { 15000.0f, 0.1f, 0.5f }, false },
        { "owned by no band", { 5000.0f, 0.1f, 0.5f }, false },
        { "-100 dBFS", { 1000.0f, 1.0e-5f, 0.5f }, true },
        { "-119 dBFS", { 1000.0f, std::pow (10.0f, -119.0f / 20.0f), 0.5f }, true },
        { "-120 dBFS, the range bottom", { 1000.0f, 1.0e-6f, 0.5f }, false },
        { "silent", { 1000.0f, 0.0f, 0.5f }, false },
    };
    for (const auto& c : cases)
    {
        rig.publish (0, { c.entry });
        for (int call = 0; call < 17; ++call)
        {
            rig.clock += 16;
            rig.publish (0, { c.entry });
            rig.view();
        }
        EXPECT_EQ (a.partialStringCount, c.drawn ? 1 : 0) << c.what;
    }
}

TEST (AnalyserPartialView, TailsInTheLinkModelsOnly)
{
    PartialRig rig;
    auto& a = *rig.analyser;
    rig.band (2, 500.0f, 60.0f, 2.0f);
    rig.model (EqModel::partialS1);

    // The tail is what a link model adds: from the band toward its 8th harmonic at the node's height.
    rig.set ("eq_model", (float) EqModel::partialS1);
    const auto plain = rig.view();
    rig.set ("eq_model", (float) EqModel::partialS1L);
    const auto linked = rig.view();
    int count = 0;
    const auto box = differenceBox (plain, linked, count);
    const float yn = plotY + plotH / 2.0f - 60.0f * 0.18f / 18.0f * plotH / 2.0f;
    EXPECT_GT (count, 200);
    EXPECT_NEAR ((float) box.getX(), columnX (a, 500.0f), 1.0f);
    EXPECT_LE ((float) box.getRight(), columnX (a, 4000.0f) + 1.0f);
    EXPECT_GT ((float) box.getRight(), columnX (a, 4000.0f) - 40.0f);
    EXPECT_GE ((float) box.getY(), yn - 4.5f);
    EXPECT_LE ((float) box.getBottom(), yn + 4.5f);
    // Fading toward the 8th harmonic.
    EXPECT_GT (alphaAt (linked, (int) columnX (a, 700.0f), (int) yn), alphaAt (linked, (int) columnX (a, 3000.0f), (int) yn));

    // The link models: S1 L, S2 L, S3 L and F L; no tail in the others.
    for (int model = EqModel::partialS1; model <= EqModel::partialFL; ++model)
    {
        rig.set ("eq_model", (float) model);
        const bool link = (model >= EqModel::partialS1L && model <= EqModel::partialS3L) || model == EqModel::partialFL;
        differenceBox (plain, rig.view(), count);
        EXPECT_EQ (count > 0, link) << model;
    }

    // No tail when the band's 8th harmonic lies less than 4 px to its right on screen.
    a.fMax = 505.0f;
    rig.set ("eq_model", (float) EqModel::partialS1);
    const auto plainEdge = rig.view();
    rig.set ("eq_model", (float) EqModel::partialS1L);
    differenceBox (plainEdge, rig.view(), count);
    EXPECT_EQ (count, 0);
}

TEST (AnalyserPartialView, SnapshotsOfEachPhase)
{
    PartialRig rig;
    auto& a = *rig.analyser;
    a.sendLookAndFeelChange();
    rig.band (0, 80.0f, 70.0f, 4.0f);
    rig.band (1, 300.0f, -60.0f, 3.0f);
    rig.band (2, 1200.0f, 40.0f, 2.0f);
    rig.band (3, 4000.0f, -30.0f, 5.0f);
    rig.model (EqModel::partialS1L);

    std::vector<PartialListEntry> partials;
    for (int n = 1; n <= 24; ++n)
    {
        const float f = 80.0f * (float) n;
        partials.push_back ({ f, 0.3f / (float) n, (n % 3 == 0) ? -0.6f : 0.8f });
    }
    for (int n = 1; n <= 12; ++n)
        partials.push_back ({ 300.0f * (float) n * 1.003f, 0.05f / (float) n, -0.5f });

    const auto snapshot = [&] (const char* name)
    {
        juce::Image image (juce::Image::ARGB, a.getWidth() * 2, a.getHeight() * 2, true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            a.drawGridLayer (g);
            a.drawPartialEqView (g, a.plotBounds(), 1.0f);
            a.drawEqNodes (g, a.plotBounds());
        }
        kestal::test::writeSnapshot (image, name);
        EXPECT_GT (inkCount (image, { 100, 100, 2000, 400 }), 1000) << name;
    };

    rig.set ("eq_model", (float) EqModel::partialS1);
    snapshot ("analyser_partial_haze");
    rig.set ("locut_en", 1.0f);
    rig.set ("locut_freq", 40.0f);
    rig.set ("hicut_en", 1.0f);
    rig.set ("hicut_freq", 12000.0f);
    rig.model (EqModel::partialS1);
    snapshot ("analyser_partial_cut");
    for (int call = 0; call < 16; ++call)
    {
        rig.publish (0, partials);
        rig.clock += 16;
        rig.view();
    }
    rig.publish (0, partials);
    snapshot ("analyser_partial_strings");
    EXPECT_GE (a.partialStringCount, 8);
    rig.set ("eq_model", (float) EqModel::partialS1L);
    rig.publish (0, partials);
    snapshot ("analyser_partial_tails");
}
