// The engine parameter push: the only way parameter values reach the engines.
#include "processor/MasteringChainProcessor.h"
#include "processor/BlockValueIds.h"

#include <algorithm>
#include <cmath>

namespace
{
// Choice indices map to slopes in dB per octave, and the two tables don't line up: index 2 is 18
// in the eight-entry table but 24 in the seven-entry one, which has no 18. A parameter must
// therefore be read through the table that matches its own choice list.
constexpr int slopeTable8[] = { 6, 12, 18, 24, 36, 48, 96, 128 };
constexpr int slopeTable7[] = { 6, 12, 24, 36, 48, 96, 128 };

int slopeS8 (float choice) { return slopeTable8[std::clamp ((int) choice, 0, 7)]; }
int slopeS7 (float choice) { return slopeTable7[std::clamp ((int) choice, 0, 6)]; }

// 10^(dB/20); 0 at or below -100 dB.
float gainOf (float dB) { return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f); }

// Stores a value that shapes an engine's designs; true when it changed.
template <typename T>
bool storeIfChanged (T& field, T value)
{
    // Exact comparison, so even the smallest move of a float counts as a change and makes the
    // caller redo its design work.
    if (field == value)
        return false;
    field = value;
    return true;
}

// Like storeIfChanged, but a move within the tolerance is dropped and the old value stays. The
// comparison is with the stored value, not the last one seen, so slow drift still gets through:
// with tolerance 0.5 and 100.0 stored, 100.4 is ignored and 100.8 is stored.
bool storeIfMoved (float& field, float value, float tolerance)
{
    if (std::abs (field - value) <= tolerance)
        return false;
    field = value;
    return true;
}
} // namespace

// Copies WIDE's wing and mono band edges and slopes into the engine and raises its rebuild flags
// if one of the six values differs. The filters are not rebuilt here. The result tells the caller
// whether anything changed; the flags are already set by then.
bool MasteringChainProcessor::syncWideBandSettings()
{
    // Relaxed loads give each value on its own, with no promise that two parameters changed
    // together are seen together. A change missed here is picked up by the next call.
    const auto raw = [this] (size_t slot) { return blockValues[slot]->load (std::memory_order_relaxed); };
    const auto on = [&raw] (size_t slot) { return raw (slot) > 0.5f; };
    auto& w = wide;

    // A switched-off band is expressed as edges opened to 5 Hz and 48000 Hz, not as a separate
    // flag. Flipping the switch therefore goes through the same change test as moving an edge.
    const bool band = on (blockSlot ("wide_band_en"));
    const float wingLo = band ? raw (blockSlot ("wide_locut")) : 5.0f;
    const float wingHi = band ? raw (blockSlot ("wide_hicut")) : 48000.0f;
    const bool monoBand = on (blockSlot ("wide_mono_band_en"));

    bool wingEdges = storeIfChanged (w.wingLoCutHz, wingLo);
    // The store stands to the left of ||. The other way round, a changed low edge would
    // short-circuit the expression and the new high edge would not be stored.
    wingEdges = storeIfChanged (w.wingHiCutHz, wingHi) || wingEdges;
    bool changed = wingEdges;
    // Slope and mono band changes don't touch the widener, which takes over the two wing edges
    // alone.
    if (wingEdges)
    {
        // The widener only considers partials inside the wing band.
        w.partialWiden.bandLoHz = w.wingLoCutHz;
        w.partialWiden.bandHiHz = w.wingHiCutHz;
    }
    // The cast gives both arguments the field's type, since the template deduces a single T from
    // the two.
    changed = storeIfChanged (w.wingSlopeDbPerOct, (int32_t) slopeS8 (raw (blockSlot ("wide_slope")))) || changed;
    changed = storeIfChanged (w.monoLoCutHz, monoBand ? raw (blockSlot ("wide_mono_locut")) : 5.0f) || changed;
    changed = storeIfChanged (w.monoHiCutHz, monoBand ? raw (blockSlot ("wide_mono_hicut")) : 48000.0f) || changed;
    changed = storeIfChanged (w.monoSlopeDbPerOct, (int32_t) slopeS8 (raw (blockSlot ("wide_mono_slope")))) || changed;

    // Wing and mono settings share the two flags, so a change to either band marks both the band
    // filters and the FIR.
    if (changed)
    {
        w.bandFiltersDirty = true;
        w.firDirty = true;
    }
    return changed;
}

// Pushes the current parameter values into the engines, section by section. Plain values are
// overwritten on each call; values that shape filters or time constants go through a change test,
// and then either raise a pending or dirty flag or call an update method once the section's fields
// are stored. The latency total is computed at the end, after the new settings are in place.
void MasteringChainProcessor::syncEngineParameters()
{
    const auto raw = [this] (size_t slot) { return blockValues[slot]->load (std::memory_order_relaxed); };
    const auto on = [&raw] (size_t slot) { return raw (slot) > 0.5f; };
    // Truncates toward zero and does not limit the range, so users of a choice clamp it where a
    // table or a fixed set of modes needs it.
    const auto choice = [&raw] (size_t slot) { return (int) raw (slot); };

    //----------------------------------------------------------------------------------------------
    // EQ
    {
        auto& eq = eqEngine;
        storeWhole (eq.active, on (blockSlot ("eq_power")) && ! on (blockSlot ("eq_bypass")));

        const int model = choice (blockSlot ("eq_model"));
        // While a change is pending, the comparison is with the requested model, not the running
        // one. With model 2 running and 5 requested, going back to 2 differs from 5 and replaces
        // the request; a comparison with the running model would see no difference and leave 5
        // waiting.
        if (model != (eq.modelChanged ? eq.requestedModel : eq.model))
        {
            eq.requestedModel = model;
            eq.modelChanged = true;
        }

        if (storeIfChanged (eq.hqRequested, on (blockSlot ("eq_hq"))))
            eq.hqChanged = true;

        eq.listenEnabled = on (blockSlot ("eq_listen"));
        // Choices 0, 1 and 2 give 1, 0.5 and 0.25. The factor scales both the band gains and the
        // partial amounts below, so a 6 dB band at choice 1 is set to 3 dB.
        const float scale = 1.0f / (float) (1 << std::clamp (choice (blockSlot ("eq_scale")), 0, 2));

        for (int b = 0; b < EqEngine::numBands; ++b)
        {
            const auto& ptr = bandParameterPointers[(size_t) b];
            const auto bit = 1u << (uint32_t) b;
            const bool ms = ptr.wmode->load (std::memory_order_relaxed) > 0.5f;
            // Atomic bit operations alter this band's bit and leave the other bands' bits as they
            // are.
            if (ms)
                eq.bandMsMask.fetch_or (bit);
            else
                eq.bandMsMask.fetch_and (~bit);
            // The mode is compared with the applied state, which this function reads but does not
            // write. Until that state catches up, the flags below are raised again on each call.
            bool changed = ms != eq.bandMsApplied[(size_t) b].load();

            // Percent to -1..1: a setting of -50 becomes -0.5.
            const float weight = std::clamp (ptr.wgt->load (std::memory_order_relaxed) * 0.01f, -1.0f, 1.0f);
            if (weight != eq.bandWeight[(size_t) b].load())
            {
                eq.bandWeight[(size_t) b].store (weight);
                changed = true;
            }
            if (changed)
            {
                // Both flags are raised after the mode bit and the weight are stored, so whoever
                // sees a flag finds the new values.
                eq.bandRedesignPending.store (true);
                eq.bandUpdatePending.store (true);
            }

            // Called for all bands on each push, whether or not something moved. The gain is
            // passed already scaled.
            eq.setBand (b, ptr.en->load (std::memory_order_relaxed) > 0.5f, (int) ptr.type->load (std::memory_order_relaxed),
                        ptr.freq->load (std::memory_order_relaxed), ptr.gain->load (std::memory_order_relaxed) * scale,
                        ptr.q->load (std::memory_order_relaxed));
        }

        // Audition target: retune the audition filter when the editor picked another one.
        const int target = eqAuditionTarget.load (std::memory_order_relaxed);
        // The focus remembers the last target handled, so the retune below runs once per pick and
        // not on each block.
        if (target != eq.listenFocus)
        {
            eq.listenFocus = target;
            // Targets from 0 up are bands, -2 is the low cut and -3 the high cut. Another negative
            // target, or a cut that is switched off, falls back to the last cut frequency if that
            // is positive.
            if (target >= 0 && target < EqEngine::numBands)
            {
                const auto& ptr = bandParameterPointers[(size_t) target];
                // A disabled band leaves the audition filter tuned as it was.
                if (ptr.en->load() > 0.5f)
                    eq.setListenTarget ((int) ptr.type->load() == EqBandShape::tl, false, ptr.freq->load());
            }
            else if (target == -2 && on (blockSlot ("locut_en")))
                eq.setListenTarget (false, true, raw (blockSlot ("locut_freq")));
            else if (target == -3 && on (blockSlot ("hicut_en")))
                eq.setListenTarget (false, true, raw (blockSlot ("hicut_freq")));
            else if (target < 0 && eq.lastCutFrequency > 0.0f)
                eq.setListenTarget (false, true, eq.lastCutFrequency);
        }

        // Partial bands of the three PartialLive instances.
        const int partialModel = choice (blockSlot ("eq_model"));
        const bool linked = partialModel == EqModel::partialS1L || partialModel == EqModel::partialS2L
                         || partialModel == EqModel::partialS3L || partialModel == EqModel::partialFL;
        const bool fusion = partialModel == EqModel::partialF || partialModel == EqModel::partialFL;

        // This needs a full pass before the node loop, because one enabled band with its mode bit
        // set and a weight beyond 0.001 changes how the weights of all the other bands are read.
        bool anyMsWeighted = false;
        for (int b = 0; b < EqEngine::numBands; ++b)
            anyMsWeighted = anyMsWeighted
                         || (eq.bands[(size_t) b].enabled && std::abs (eq.bandWeight[(size_t) b].load()) > 0.001f
                             && (eq.bandMsMask.load() & (1u << (uint32_t) b)) != 0);

        for (int b = 0; b < EqEngine::numBands; ++b)
        {
            const auto& ptr = bandParameterPointers[(size_t) b];
            const float pamt = ptr.pamt->load (std::memory_order_relaxed);
            const float freq = ptr.freq->load (std::memory_order_relaxed);
            // The threshold applies to the scaled amount: 0.03 counts as active at scale 1 but not
            // at scale 0.25, where it is 0.0075.
            const bool active = ptr.en->load (std::memory_order_relaxed) > 0.5f && std::abs (pamt * scale) > 0.01f;
            // The amount is a percentage, scaled like the gain: 50 at scale 0.5 becomes 0.25.
            const PartialNode node { active, freq, pamt * scale * 0.01f, ptr.pwid->load (std::memory_order_relaxed), linked };

            const float w = eq.bandWeight[(size_t) b].load();
            const bool msBit = (eq.bandMsMask.load() & (1u << (uint32_t) b)) != 0;
            // Once a band weights through its mode bit, bands without the bit count as 0, which
            // leaves both their channel weights at 1. Otherwise the plain weight is used.
            const float e = anyMsWeighted ? (msBit ? w : 0.0f) : w;

            // All instances get the same nodes except in the fusion models. There the first
            // instance keeps bands below 800 Hz and the third those from 800 Hz up, while the
            // second keeps them all.
            for (size_t i = 0; i < eq.partialLive.size(); ++i)
            {
                auto n = node;
                if (fusion && i == 0)
                    n.enabled = active && freq < 800.0f;
                else if (fusion && i == 2)
                    n.enabled = active && freq >= 800.0f;
                eq.partialLive[i].nodes[(size_t) b] = n;
                // Weighting lowers one side and does not raise the other: e = 0.5 gives 0.5 and
                // 1.0, e = -0.5 gives 1.0 and 0.5, and 0 leaves both at 1.
                eq.partialLive[i].channelWeights[0][b] = std::min (1.0f, 1.0f - e);
                eq.partialLive[i].channelWeights[1][b] = std::min (1.0f, 1.0f + e);
            }
        }

        // The first argument picks the cut: true for the low cut, false for the high cut.
        eq.setCut (true, slopeS8 (raw (blockSlot ("locut_slope"))), on (blockSlot ("locut_en")), raw (blockSlot ("locut_freq")));
        eq.setCut (false, slopeS8 (raw (blockSlot ("hicut_slope"))), on (blockSlot ("hicut_en")), raw (blockSlot ("hicut_freq")));
    }

    //----------------------------------------------------------------------------------------------
    // COMP
    {
        auto& c = compressor;
        c.active = on (blockSlot ("comp_power")) && ! on (blockSlot ("comp_bypass"));
        c.thresholdDb = raw (blockSlot ("comp_thresh"));
        c.ratio = raw (blockSlot ("comp_ratio"));
        // Attack, release, mode and the chara and devel values are gathered into one flag, so
        // updateMode runs at most once per push however many of them moved.
        bool mode = storeIfChanged (c.attackMs, raw (blockSlot ("comp_attack")));
        mode = storeIfChanged (c.releaseMs, raw (blockSlot ("comp_release"))) || mode;
        c.kneeDb = raw (blockSlot ("comp_knee"));
        c.makeupGain = gainOf (raw (blockSlot ("comp_makeup")));
        mode = storeIfChanged (c.mode, choice (blockSlot ("comp_mode"))) || mode;

        const bool band = on (blockSlot ("comp_band_en"));
        // Band off opens the edges to 5 Hz and 48000 Hz. Moves of up to 0.01 Hz are ignored so
        // that they don't cause a filter update.
        bool bandFilters = storeIfMoved (c.bandLowHz, band ? raw (blockSlot ("comp_lc")) : 5.0f, 0.01f);
        bandFilters = storeIfMoved (c.bandHighHz, band ? raw (blockSlot ("comp_hc")) : 48000.0f, 0.01f) || bandFilters;

        const bool key = on (blockSlot ("comp_key_en"));
        // With the key switch off the low edge rests at 20 Hz, not at the 5 Hz used for the band.
        // Turning the switch on or off updates the key filters when the edges differ.
        bool keyFilters = storeIfChanged (c.keyHighPassHz, key ? raw (blockSlot ("comp_key")) : 20.0f);
        keyFilters = storeIfChanged (c.keyLowPassHz, key ? raw (blockSlot ("comp_key_hc")) : 48000.0f) || keyFilters;
        keyFilters = storeIfChanged (c.keySlopeDb, slopeS8 (raw (blockSlot ("comp_key_slope")))) || keyFilters;

        c.mix = std::clamp (raw (blockSlot ("comp_mix")), 0.0f, 1.0f);
        c.flexFlow = std::clamp (raw (blockSlot ("comp_flexflow")), 0.0f, 1.0f);
        c.rangeDb = std::clamp (raw (blockSlot ("comp_range")), 1.0f, 24.0f);
        // This parameter is a percentage, unlike mix and flexflow above, which already run from 0
        // to 1.
        c.detect = std::clamp (raw (blockSlot ("comp_detect")) * 0.01f, 0.0f, 1.0f);
        mode = storeIfMoved (c.chara, std::clamp (raw (blockSlot ("comp_chara")), 0.0f, 1.0f), 0.0001f) || mode;
        mode = storeIfMoved (c.devel, std::clamp (raw (blockSlot ("comp_devel")), 0.0f, 1.0f), 0.0001f) || mode;
        // The compressor's band slope is the one that uses the seven-entry table; its key slope
        // uses the eight-entry one.
        bandFilters = storeIfChanged (c.bandSlopeDb, slopeS7 (raw (blockSlot ("comp_band_slope")))) || bandFilters;

        if (storeIfChanged (c.hqRequested, on (blockSlot ("comp_hq"))))
            c.hqChangePending = true;
        // Five steps: choices 0 to 4 give 0, 0.25, 0.5, 0.75 and 1, and higher ones stay at 1.
        c.stereoLink = std::clamp ((float) choice (blockSlot ("comp_lr_link")) * 0.25f, 0.0f, 1.0f);
        c.listenMode = std::clamp (compAuditionMode.load (std::memory_order_relaxed), 0, 2);
        c.listen = on (blockSlot ("comp_solo")) && compAuditionFlag.load (std::memory_order_relaxed);

        // The updates wait until all the compressor's fields are stored, so none of them works
        // from a mix of old and new settings.
        if (mode)
            c.updateMode();
        if (bandFilters)
            c.updateBandFilters();
        if (keyFilters)
            c.updateKeyFilters();
    }

    //----------------------------------------------------------------------------------------------
    // SAT
    {
        auto& s = saturator;
        s.active = on (blockSlot ("sat_power")) && ! on (blockSlot ("sat_bypass"));
        s.drive = raw (blockSlot ("sat_drive"));
        s.mix = std::clamp (raw (blockSlot ("sat_mix")), 0.0f, 1.0f);
        s.softness = std::clamp (raw (blockSlot ("sat_soft")), 0.0f, 1.0f);
        // The tolerance applies after the conversion from percent, so it equals 0.001 of the
        // parameter's own units.
        if (storeIfMoved (s.tilt, std::clamp (raw (blockSlot ("sat_tilt")) * 0.01f, -1.0f, 1.0f), 0.00001f))
            s.tiltDirty = true;
        s.punch = std::clamp (raw (blockSlot ("sat_punch")) * 0.01f, 0.0f, 1.0f);
        s.sag = std::clamp (raw (blockSlot ("sat_sag")) * 0.01f, 0.0f, 1.0f);

        const int satMode = choice (blockSlot ("sat_mode"));
        // Recomputed on each push, so returning to the running model withdraws a request that has
        // not been carried out. The EQ instead keeps its flag and replaces the requested model.
        s.modelChangePending = satMode != s.model;
        if (s.modelChangePending)
            s.pendingModel = satMode;

        int exponent = 0;
        bool fir = true;
        // Exponent and filter type come back through the last two arguments. They depend on the
        // sample rate too, so a new rate can call for a rebuild with the choice unchanged.
        SaturatorEngine::chooseOversampling (choice (blockSlot ("sat_os")), getSampleRate(), exponent, fir);
        bool rebuild = storeIfChanged (s.oversamplingFir, fir);
        rebuild = storeIfChanged (s.oversamplingExponent, exponent) || rebuild;
        if (rebuild)
            s.oversamplingDirty = true;

        const bool band = on (blockSlot ("sat_band_en"));
        // The saturator's edges tolerate moves of up to 0.5 Hz, much coarser than the compressor's
        // 0.01 Hz.
        bool bandDirty = storeIfMoved (s.bandLowHz, band ? raw (blockSlot ("sat_locut")) : 5.0f, 0.5f);
        bandDirty = storeIfMoved (s.bandHighHz, band ? raw (blockSlot ("sat_hicut")) : 48000.0f, 0.5f) || bandDirty;
        bandDirty = storeIfChanged (s.bandSlopeDb, slopeS8 (raw (blockSlot ("sat_slope")))) || bandDirty;
        // The flag is raised here but not lowered when nothing moved, so an earlier change still
        // waiting is kept.
        if (bandDirty)
            s.bandDirty = true;

        const bool post = on (blockSlot ("sat_post_en"));
        bool postDirty = storeIfMoved (s.postLowHz, post ? raw (blockSlot ("sat_post_lo")) : 5.0f, 0.5f);
        postDirty = storeIfMoved (s.postHighHz, post ? raw (blockSlot ("sat_post_hi")) : 48000.0f, 0.5f) || postDirty;
        postDirty = storeIfChanged (s.postSlopeDb, slopeS8 (raw (blockSlot ("sat_post_slope")))) || postDirty;
        if (postDirty)
            s.postDirty = true;

        // Maps -18..18 onto 0..1: -18 gives 0, 0 gives 0.5 and 18 gives 1.
        s.dryWet = std::clamp ((raw (blockSlot ("sat_outgain")) + 18.0f) / 36.0f, 0.0f, 1.0f);
        s.listen = satAuditionFlag.load (std::memory_order_relaxed);
        s.inputGain = gainOf (raw (blockSlot ("sat_input")));
        s.makeupGain = gainOf (raw (blockSlot ("sat_makeup")));
        s.evenOdd = std::clamp (raw (blockSlot ("sat_evenodd")), -1.0f, 1.0f);
    }

    //----------------------------------------------------------------------------------------------
    // DE-DYN bands
    {
        const bool dePower = on (blockSlot ("de_power")) && ! on (blockSlot ("de_bypass"));
        const bool deListen = on (blockSlot ("de_listen"));
        const int auditionBand = deAuditionBand.load (std::memory_order_relaxed);

        struct Ids
        {
            size_t en, freq, thresh, link, weight, ratio, bw, reduction, transient, mode, phase, hq;
        };
        // The initialisers must follow the field order of Ids. All fields are size_t, so two
        // swapped slots would compile and quietly feed one setting from another parameter.
        const Ids ids[2] = {
            { blockSlot ("de_en"), blockSlot ("de_freq"), blockSlot ("de_thresh"), blockSlot ("de_link"),
              blockSlot ("de_weight"), blockSlot ("de_ratio"), blockSlot ("de_bw"), blockSlot ("de_reduction"),
              blockSlot ("de_transient"), blockSlot ("de_mode"), blockSlot ("de_phase"), blockSlot ("de_hq") },
            { blockSlot ("de2_en"), blockSlot ("de2_freq"), blockSlot ("de2_thresh"), blockSlot ("de2_link"),
              blockSlot ("de2_weight"), blockSlot ("de2_ratio"), blockSlot ("de2_bw"), blockSlot ("de2_reduction"),
              blockSlot ("de2_transient"), blockSlot ("de2_mode"), blockSlot ("de2_phase"), blockSlot ("de2_hq") },
        };

        for (int index = 0; index < 2; ++index)
        {
            auto& band = index == 0 ? deBand1 : deBand2;
            const auto& id = ids[index];

            band.enabled = dePower && on (id.en);
            // Frequency, bandwidth and mode affect the band's design and share one pending flag;
            // threshold, ratio and weight are simply overwritten.
            if (storeIfChanged (band.freqHz, raw (id.freq)))
                band.designPending = true;
            band.thresholdDb = raw (id.thresh);
            band.stereoLink = on (id.link);
            band.weight = std::clamp (raw (id.weight) * 0.01f, -1.0f, 1.0f);
            band.ratio = raw (id.ratio);
            if (storeIfChanged (band.bandwidthOct, raw (id.bw)))
                band.designPending = true;

            const float reduction = raw (id.reduction);
            // A higher setting means less depth: 0.5 gives 24 * 0.25 = 6 dB and a floor of about
            // 0.5, while 1 gives 0 dB and a floor of 1. Below 0.005 the depth jumps from nearly 24
            // dB to 96 dB.
            const float depth = reduction < 0.005f ? 96.0f : 24.0f * std::pow (1.0f - std::min (reduction, 1.0f), 2.0f);
            band.grFloor = std::pow (10.0f, -depth / 20.0f);

            band.transient = std::clamp (raw (id.transient), 0.0f, 1.0f);
            // The detector's time constants depend on the frequency and TRANSIENT only: computed once
            // both are stored.
            band.updateDetectorCoefficients();

            if (storeIfChanged (band.requestedMode, std::clamp (choice (id.mode), 0, 8)))
                band.designPending = true;
            bool phaseChange = storeIfChanged (band.phase, std::clamp (choice (id.phase), 0, 2));
            phaseChange = storeIfChanged (band.hq, on (id.hq)) || phaseChange;
            if (phaseChange)
                band.phaseChangePending = true;

            // The first band is heard for target 0 and for negative targets, so listening works
            // before a band has been picked. The second needs exactly 1.
            band.listen = deListen && (index == 0 ? auditionBand <= 0 : auditionBand == 1);
        }
    }

    //----------------------------------------------------------------------------------------------
    // WIDE
    {
        auto& w = wide;
        w.engaged = on (blockSlot ("wide_power")) && ! on (blockSlot ("wide_bypass"));
        // One switch governs both the width amount and the partial depth further down; off sets
        // both to 0.
        const bool amountOn = on (blockSlot ("wide_amt_en"));
        w.amount = amountOn ? std::clamp (raw (blockSlot ("wide_amt")), 0.0f, 2.0f) : 0.0f;
        w.monoAmount = on (blockSlot ("wide_mono_en")) ? std::clamp (raw (blockSlot ("wide_mono")), 0.0f, 1.0f) : 0.0f;
        w.routeReverse = on (blockSlot ("wide_route"));

        // PARTIAL WIDER: the raw mode is kept for the editor; modes 1-3 pick the analyser, 4 and 5 keep
        // the last one.
        auto& widener = w.partialWiden;
        w.partialModeRaw = choice (blockSlot ("wide_ss_mode"));
        widener.mode = std::clamp (w.partialModeRaw, 0, 5);
        // Mode 2 selects analyser 1, for example. Mode 0 leaves the index alone, as 4 and 5 do.
        if (w.partialModeRaw > 0 && widener.mode >= 1 && widener.mode <= 3)
            widener.analyserIndex = widener.mode - 1;
        widener.depth = amountOn ? std::clamp (raw (blockSlot ("wide_partial_add")), 0.0f, 1.0f) : 0.0f;

        w.monoFadeMode = choice (blockSlot ("wide_mf_mode"));
        w.monoSafeEnabled = on (blockSlot ("wide_safe"));
        // The mode is pinned to 1, so the FIR is marked here just when another value is found, not
        // on each push.
        if (w.wideFirMode != 1)
        {
            w.wideFirMode = 1;
            w.firDirty = true;
        }
        // The result can be ignored because the call raises the rebuild flags itself.
        syncWideBandSettings();
        w.auditionOn = wideAudition.auditionOn.load();
        w.auditionBand1 = wideAudition.auditionBand1.load();
        w.auditionBand2 = wideAudition.auditionBand2.load();
    }

    //----------------------------------------------------------------------------------------------
    // Limiter: the main core, then the SMOOTH engine's inner core.
    {
        const bool engaged = on (blockSlot ("lim_power")) && ! on (blockSlot ("lim_bypass"));
        const int m = choice (blockSlot ("lim_mode"));
        const bool clean = m == 4;
        const float ceilingDb = raw (blockSlot ("lim_ceil"));
        const float release = raw (blockSlot ("lim_release"));
        const float transient = std::clamp (raw (blockSlot ("lim_transient")), -1.0f, 1.0f);

        auto& core = limiter;
        core.engaged = engaged;
        core.inputGain = gainOf (raw (blockSlot ("lim_ingain")));
        core.ceilingDb = ceilingDb;
        core.ceilingGain = gainOf (ceilingDb);
        bool timeConstants = storeIfChanged (core.releaseMs, release);
        // The core gets the mode limited to 0..6, and a change of mode calls for new time
        // constants just as a new release does.
        timeConstants = storeIfChanged (core.mode, std::clamp (m, 0, 6)) || timeConstants;
        // Mode 4 overrides the link and stereo release parameters with full linking.
        core.link = clean ? 1.0f : std::clamp (raw (blockSlot ("lim_link")), 0.0f, 1.0f);
        if (storeIfChanged (core.impact, transient))
        {
            // Shifts -1..1 to 0..1, so the centre position 0 becomes 0.5.
            core.impactAmount = (transient + 1.0f) * 0.5f;
            timeConstants = true;
        }
        core.stereoRelease = clean ? 1.0f : std::clamp (raw (blockSlot ("lim_st_rel")), 0.0f, 1.0f);

        // Quality: the play and render halves of lim_quality, with the floor that lim_os implies.
        const int q = std::clamp (choice (blockSlot ("lim_quality")), 0, 8);
        // One choice packs two levels of 0 to 2 as play * 3 + render: 7 means play 2 and render 1.
        const int play = q / 3;
        const int render = q % 3;
        const int os = choice (blockSlot ("lim_os"));
        const int osLevel = os >= 4 ? 2 : (os == 3 ? 1 : 0);
        // Offline, a nonzero render level is used by itself, even below the play level: choice 7
        // gives 1 offline and 2 live. A render level of 0 means the live rule applies offline too,
        // the larger of the play level and the floor.
        const int quality = isNonRealtime() && render != 0 ? render : std::max (play, osLevel);
        // Quality is 0 to 2, so the stored exponent runs from 2 to 4, and a rebuild is requested
        // when it differs.
        if (storeIfChanged (core.ispFactorExp, 2 + quality))
            core.ispRebuildPending = true;
        if (timeConstants)
            core.updateTimeConstants();

        // The SMOOTH engine: its own gains and IMPACT, and its inner core's ceiling and release.
        partialLimiter.setParameters (ceilingDb, raw (blockSlot ("lim_ingain")), transient, release, engaged);
    }

    //----------------------------------------------------------------------------------------------
    // Dither
    syncDitherSettings();

    //----------------------------------------------------------------------------------------------
    // Latency: a changed total waits in pendingLatency for the message thread's poll (the event
    // reporter's timer), which reports it to the host. Nothing is posted from here: this runs on the audio
    // thread, and posting to JUCE's message queue allocates and takes the queue's lock.
    const int total = computeTotalLatency();
    // A total is posted once: if it is already reported or already waiting, this branch is
    // skipped. With 512 reported, a move to 1024 is stored and counted, and later pushes at 1024
    // do nothing. A return to 512 before the report takes the branch below, which replaces the
    // waiting value without counting. A negative pending value is left alone there.
    if (total != reportedLatency.load() && total != pendingLatency.load())
    {
        pendingLatency.store (total);
        latencyReportsPosted.fetch_add (1, std::memory_order_relaxed);
    }
    else if (total == reportedLatency.load() && pendingLatency.load() >= 0 && pendingLatency.load() != total)
    {
        // Back at the reported value before the report went out: the pending one is stale.
        pendingLatency.store (total);
    }
}
