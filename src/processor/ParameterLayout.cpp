/*
 * Builds the full list of the processor's parameters and the functions that turn some of their
 * values into text and back. The text functions come in pairs and are attached through the
 * attribute objects held by LayoutBuilder, whose helpers create each parameter and append it to
 * one vector. createParameterLayout fills that vector group by group and finally hands it over, so
 * the order of the calls is the order of the parameters. Ranges, defaults and choice indices here
 * are fixed values that do not depend on the sample rate. Code that looks a parameter up must use
 * the same id string, and code that reads a choice must agree with its list order.
 */
#include "processor/ParameterLayout.h"
#include "processor/MasteringChainProcessor.h"

#include <cmath>

//==================================================================================================
// Value-text pairs
//==================================================================================================
namespace
{
// Nearest integer, halves away from zero, on the single-precision value.
long roundHalfAwayFromZero (float v)
{
    // 2.5 becomes 3 and -2.5 becomes -3, whatever rounding mode the thread is using.
    return std::lround (v);
}

juce::String keepOnlyNumberCharacters (const juce::String& text)
{
    // Signs, spaces and the percent sign are dropped, so "-20 %" reads as 20. Text that needs its
    // sign must not pass through here.
    return text.retainCharacters ("0123456789.");
}
} // namespace

// The position in this array is the value of the lim_mode choice, which is filled from it.
// Reordering entries would change what a stored mode means.
const std::array<const char*, LimiterModeNames::count> LimiterModeNames::names { "-", "STANDARD", "PRESSURE", "SMOOTH", "CLEAN" };
const std::array<const char*, LimiterModeNames::count> LimiterModeNames::internalNames { "", "", "", "", "" };
// Indexed like names: entry 1 describes STANDARD, entry 4 CLEAN.
const std::array<const char*, LimiterModeNames::count> LimiterModeNames::descriptions {
    "Stereo image stays wide under limiting",
    "The KESTAL sound - the standard voice, and where to start",
    "Weight and glue - a firmer grip, with color on the peaks",
    "The softest hand - keeps the top settled under pressure (higher CPU)",
    "Transparent - nothing added, the source keeps its dynamics",
};

juce::String frequencyToText (float value, int /*maximumLength*/)
{
    // The test uses the unrounded value, so 999.6 is shown as "1000 Hz" and not as kHz.
    if (value >= 1000.0f)
    {
        const float k = value / 1000.0f;
        // 1250 becomes "1.25 kHz" and 12345 becomes "12.3 kHz". Entering the shown text again
        // therefore gives 12300, not the exact value.
        const int decimals = value < 10000.0f ? 2 : 1;
        return juce::String (k, decimals) + " kHz";
    }

    return juce::String (roundHalfAwayFromZero (value)) + " Hz";
}

float frequencyFromText (const juce::String& text)
{
    const auto s = text.trim().toLowerCase();
    // Reads the leading number and stops at the unit; text without a number gives 0. No limit is
    // applied here.
    float x = s.getFloatValue();

    // Lower-casing above lets "2.5K" and "2.5 kHz" both give 2500, while "80 Hz" has no k and
    // stays 80.
    if (s.containsChar ('k'))
        x *= 1000.0f;

    return x;
}

juce::String percentToText (float value, int /*maximumLength*/)
{
    // The parameter holds a fraction: 0.2 is shown as "20 %".
    return juce::String (roundHalfAwayFromZero (value * 100.0f)) + " %";
}

float percentFromText (const juce::String& text)
{
    // "35 %" gives 0.35; entries over 100 are held at 1 below.
    const float x = keepOnlyNumberCharacters (text).getFloatValue() / 100.0f;

    if (x < 0.0f)
        return 0.0f;
    if (x > 1.0f)
        return 1.0f;
    return x;
}

juce::String dryWetToText (float value, int /*maximumLength*/)
{
    // Maps -18..18 linearly onto 0..100: -18 is "0 %", 0 is "50 %" and 9 is "75 %". One percent
    // spans 0.36, so neighbouring 0.1 steps can share a text.
    return juce::String (roundHalfAwayFromZero ((value + 18.0f) / 36.0f * 100.0f)) + " %";
}

float dryWetFromText (const juce::String& text)
{
    const float x = juce::jlimit (0.0f, 100.0f, keepOnlyNumberCharacters (text).getFloatValue());
    // Inverse of dryWetToText: 75 gives 0.75 * 36 - 18 = 9. Limiting the percentage first keeps
    // the result within -18..18.
    return x / 100.0f * 36.0f - 18.0f;
}

juce::String signedPercentToText (float value, int /*maximumLength*/)
{
    const long n = roundHalfAwayFromZero (value * 100.0f);
    // The sign is decided after rounding, so 0.004 shows as "0" and not "+0". Negative numbers
    // bring their own minus sign.
    return n > 0 ? "+" + juce::String (n) : juce::String (n);
}

float signedPercentFromText (const juce::String& text)
{
    // Reads the text directly, since the character filter used by the other percent functions
    // would lose the minus: "-25" gives -0.25, and "-150" is held at -1.
    return juce::jlimit (-1.0f, 1.0f, text.getFloatValue() / 100.0f);
}

//==================================================================================================
// Layout
//==================================================================================================
namespace
{
using Range = juce::NormalisableRange<float>;

// Collects the parameters in call order and keeps the conventions they share. The attribute
// members only affect how values are shown and typed; the parameter itself keeps its own unit,
// such as Hz or a 0..1 fraction.
struct LayoutBuilder
{
    // Owns the parameters until the layout takes them over at the end of createParameterLayout.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    const juce::AudioParameterFloatAttributes frequencyText = juce::AudioParameterFloatAttributes()
                                                                  .withStringFromValueFunction (frequencyToText)
                                                                  .withValueFromStringFunction (frequencyFromText);
    const juce::AudioParameterFloatAttributes percentText = juce::AudioParameterFloatAttributes()
                                                                .withStringFromValueFunction (percentToText)
                                                                .withValueFromStringFunction (percentFromText);
    const juce::AudioParameterFloatAttributes dryWetText = juce::AudioParameterFloatAttributes()
                                                               .withStringFromValueFunction (dryWetToText)
                                                               .withValueFromStringFunction (dryWetFromText);
    const juce::AudioParameterFloatAttributes signedPercentText = juce::AudioParameterFloatAttributes()
                                                                      .withStringFromValueFunction (signedPercentToText)
                                                                      .withValueFromStringFunction (signedPercentFromText);

    // The id is the lookup key, separate from the displayed name. JUCE uses the version hint to
    // order Audio Unit parameters, so changing it on an existing parameter can move it there.
    static juce::ParameterID pid (const juce::String& id, int versionHint = 0) { return { id, versionHint }; }

    // start..end with a step (0 = continuous) and a skew (1 = linear).
    static Range range (float start, float end, float interval, float skew = 1.0f)
    {
        // A skew below 1 gives the low end more of the control's travel. With 20..48000 and skew
        // 0.25, the middle position is 20 + 47980 * 0.5^4, about 3019 Hz. The last argument keeps
        // the skew measured from the start of the range, not from its centre.
        return Range (start, end, interval, skew, false);
    }

    // The default is given in the parameter's own unit, not as a 0..1 position, and must lie
    // inside the range.
    void addFloat (const juce::String& id, const juce::String& name, Range r, float defaultValue,
                   const juce::AudioParameterFloatAttributes& attributes = {})
    {
        params.push_back (std::make_unique<juce::AudioParameterFloat> (pid (id), name, r, defaultValue, attributes));
    }

    void addFrequency (const juce::String& id, const juce::String& name, float start, float end, float skew, float defaultValue)
    {
        // Interval 0 leaves the frequency continuous; only its text is rounded.
        addFloat (id, name, range (start, end, 0.0f, skew), defaultValue, frequencyText);
    }

    // Parameters stay automatable unless the caller passes false, as the eq_plink switches do.
    void addBool (const juce::String& id, const juce::String& name, bool defaultValue, bool automatable = true)
    {
        params.push_back (std::make_unique<juce::AudioParameterBool> (pid (id), name, defaultValue,
                                                                      juce::AudioParameterBoolAttributes().withAutomatable (automatable)));
    }

    void addChoice (const juce::String& id, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
    {
        // The default is a zero-based index, so it must be below the number of entries; the
        // assertion checks this in debug builds only.
        jassert (juce::isPositiveAndBelow (defaultIndex, choices.size()));
        // The value is the index, and hosts see it scaled to 0..1. Even appending an entry moves
        // automation: index 1 of three entries is 0.5, which on four entries falls at 1.5, between
        // two choices.
        params.push_back (std::make_unique<juce::AudioParameterChoice> (pid (id), name, choices, defaultIndex));
    }
};
} // namespace

// Appends one group of parameters after another to a single builder. Inserting a call in the
// middle shifts the position of everything after it.
juce::AudioProcessorValueTreeState::ParameterLayout MasteringChainProcessor::createParameterLayout()
{
    LayoutBuilder l;
    using juce::String;

    // Shared by the controls that pass slopes, so an edit changes them all. Defaults are
    // positions, not slopes: 1 selects "12" and 3 selects "24".
    const juce::StringArray slopes { "6", "12", "18", "24", "36", "48", "96", "128" };
    // Used by both bands. The entries are not sorted, PEAK 12 being at index 6 after SP ADAPT, and
    // sorting them would give stored indices another meaning.
    const juce::StringArray dynEqModes { "PEAK", "PEAK 24", "PEAK 48", "PEAK 96", "HI SHELF", "SP ADAPT", "PEAK 12", "PEAK 128", "LO SHELF" };
    const juce::StringArray dynEqPhases { "MIN", "NAT", "LIN" };

    // EQ bands: seven families per band, band by band.
    {
        const float freqDefaults[5] = { 80.0f, 250.0f, 1000.0f, 4000.0f, 12000.0f };
        // Indices into bandShapes: band 0 starts as LS at 80 Hz, bands 1 to 3 as PK, and band 4 as
        // HS at 12 kHz.
        const int typeDefaults[5] = { 2, 0, 0, 0, 1 };
        const juce::StringArray bandShapes { "PK", "HS", "LS", "PK12", "PK24", "PK48", "PK96", "TL", "HS24", "HS48", "LS24", "LS48" };

        for (int b = 0; b < 5; ++b)
        {
            // Band numbers in ids and names count from 0, so the five bands run from eq_freq0 to
            // eq_freq4.
            const String n (b);
            l.addFrequency ("eq_freq" + n, "EQ Freq " + n, 20.0f, 48000.0f, 0.25f, freqDefaults[b]);
            l.addFloat ("eq_gain" + n, "EQ Gain " + n, l.range (-18.0f, 18.0f, 0.01f), 0.0f);
            // Skew 0.5 squares the control position: halfway is 0.1 + 9.9 * 0.25, about 2.58, so
            // low Q values get the finer travel.
            l.addFloat ("eq_q" + n, "EQ Q " + n, l.range (0.1f, 10.0f, 0.01f, 0.5f), 0.7f);
            l.addBool ("eq_en" + n, "EQ En " + n, true);
            l.addFloat ("eq_wgt" + n, "EQ Weight " + n, l.range (-100.0f, 100.0f, 1.0f), 0.0f);
            l.addChoice ("eq_wmode" + n, "EQ Weight Mode " + n, { "LR", "MS" }, 0);
            l.addChoice ("eq_type" + n, "EQ Type " + n, bandShapes, typeDefaults[b]);
        }
    }

    // EQ unit controls.
    l.addBool ("eq_bypass", "EQ Bypass", false);
    l.addBool ("eq_power", "EQ Power", true);
    l.addFloat ("eq_intrim", "EQ Input Trim", l.range (-18.0f, 18.0f, 0.1f), 0.0f);
    l.addChoice ("eq_model", "EQ Model",
                 { "NATURAL", "DIGITAL", "AN SOFT", "AN EDGE", "LINEAR", "PARTIAL S1", "PARTIAL S2", "PARTIAL S3",
                   "PARTIAL S1 L", "PARTIAL S2 L", "PARTIAL S3 L", "PARTIAL F", "PARTIAL F L" },
                 0);
    l.addBool ("eq_listen", "EQ Listen", false);
    l.addBool ("eq_solo", "EQ Solo Arm", true);
    l.addBool ("eq_hq", "EQ HQ", false);
    l.addChoice ("eq_scale", "EQ Scale", { "x1", "1/2", "1/4" }, 0);

    // EQ partial bands: three families per band, band by band.
    for (int b = 0; b < 5; ++b)
    {
        // A second loop over the same bands, so these families follow the unit controls in the
        // list. Merging it into the first loop would change the parameter order.
        const String n (b);
        l.addFloat ("eq_pamt" + n, "EQ Partial Amt " + n, l.range (-100.0f, 100.0f, 0.1f), 0.0f);
        l.addFloat ("eq_pwid" + n, "EQ Partial Width " + n, l.range (0.5f, 18.0f, 0.01f), 2.0f);
        // The final false withholds this switch from host automation.
        l.addBool ("eq_plink" + n, "EQ Partial Link " + n, false, false);
    }

    // Cut filters.
    l.addFrequency ("locut_freq", "LoCut Freq", 5.0f, 48000.0f, 0.3f, 20.0f);
    l.addChoice ("locut_slope", "LoCut Slope", slopes, 1);
    l.addBool ("locut_en", "LoCut Enable", false);
    // Starts at the top of its range, whereas the low cut starts at 20 Hz, above its 5 Hz minimum.
    // Both cuts start disabled.
    l.addFrequency ("hicut_freq", "HiCut Freq", 5.0f, 48000.0f, 0.3f, 48000.0f);
    l.addChoice ("hicut_slope", "HiCut Slope", slopes, 1);
    l.addBool ("hicut_en", "HiCut Enable", false);

    // Compressor.
    l.addFloat ("comp_thresh", "Comp Threshold", l.range (-60.0f, 12.0f, 0.1f), -18.0f);
    l.addFloat ("comp_ratio", "Comp Ratio", l.range (1.0f, 20.0f, 0.1f, 0.5f), 2.0f);
    l.addFloat ("comp_attack", "Comp Attack", l.range (0.1f, 200.0f, 0.1f, 0.5f), 10.0f);
    // Whole steps with skew 0.5: the middle of the travel is near 251, not 500.
    l.addFloat ("comp_release", "Comp Release", l.range (1.0f, 1000.0f, 1.0f, 0.5f), 100.0f);
    l.addFloat ("comp_knee", "Comp Knee", l.range (0.0f, 48.0f, 0.1f), 6.0f);
    l.addFloat ("comp_makeup", "Comp Makeup", l.range (-12.0f, 24.0f, 0.1f), 0.0f);
    l.addBool ("comp_bypass", "Comp Bypass", false);
    l.addBool ("comp_power", "Comp Power", true);
    l.addBool ("comp_solo", "Comp Solo Arm", true);
    l.addFloat ("comp_intrim", "Comp Input Trim", l.range (-18.0f, 18.0f, 0.1f), 0.0f);
    // Index 1 makes BUS the default.
    l.addChoice ("comp_mode", "Comp Mode", { "VCA", "BUS", "OPTO", "DIODE", "FET", "NEUTRAL", "PWM", "VARI-MU" }, 1);
    // The two band edges start at opposite ends of their range, 5 Hz and 48 kHz, which is the
    // widest band they can describe.
    l.addFrequency ("comp_lc", "Comp Band LoCut", 5.0f, 48000.0f, 0.3f, 5.0f);
    l.addFrequency ("comp_hc", "Comp Band HiCut", 5.0f, 48000.0f, 0.3f, 48000.0f);
    // This list has no "18", so it cannot share slopes or its indices: index 2 is "24" here but
    // "18" there. Code that maps an index to a slope needs a separate table.
    l.addChoice ("comp_band_slope", "Comp Band Slope", { "6", "12", "24", "36", "48", "96", "128" }, 0);
    // The upper end is 5 kHz here, while the other frequency controls reach 48 kHz.
    l.addFrequency ("comp_key", "Comp Key HP", 5.0f, 5000.0f, 0.35f, 5.0f);
    // Has no text functions, so full mix is shown as a plain number and not as "100 %", unlike
    // sat_mix.
    l.addFloat ("comp_mix", "Comp Mix", l.range (0.0f, 1.0f, 0.01f), 1.0f);
    l.addFloat ("comp_flexflow", "Comp Flex-Flow", l.range (0.0f, 1.0f, 0.01f), 0.0f);
    l.addFloat ("comp_range", "Comp Range", l.range (1.0f, 24.0f, 0.1f, 0.45f), 24.0f);
    l.addFloat ("comp_detect", "Comp Detect", l.range (0.0f, 100.0f, 0.1f), 0.0f);

    // Saturator.
    l.addFloat ("sat_drive", "Sat Drive", l.range (1.0f, 10.0f, 0.01f, 0.5f), 1.0f);
    // The 0.01 step is exactly one percent, so the shown text, "20 %" for the default, reads back
    // to the same value.
    l.addFloat ("sat_mix", "Sat Mix", l.range (0.0f, 1.0f, 0.01f), 0.2f, l.percentText);
    l.addChoice ("sat_mode", "Sat Mode",
                 { "Tape", "Tube", "Triode", "Pentode", "Transformer", "Tube+Xfmr", "Tape+Xfmr", "Body", "Warmth",
                   "SoftClip", "HardClip", "Crisp", "Fold", "Enhance", "Air" },
                 0);
    l.addBool ("sat_bypass", "Sat Bypass", false);
    l.addBool ("sat_power", "Sat Power", true);
    l.addFloat ("sat_soft", "Sat Softness", l.range (0.0f, 1.0f, 0.01f), 0.5f);
    l.addFloat ("sat_tilt", "Sat Tilt", l.range (-100.0f, 100.0f, 0.1f), 0.0f);
    l.addFloat ("sat_punch", "Sat Punch", l.range (0.0f, 100.0f, 0.1f), 0.0f);
    l.addFloat ("sat_sag", "Sat Sag", l.range (0.0f, 100.0f, 0.1f), 0.0f);
    l.addChoice ("sat_os", "Sat Oversample", { "Auto", "Off", "FIR x4", "FIR x8", "IIR x4", "IIR x8" }, 0);
    l.addFrequency ("sat_locut", "Sat Lo Cut", 5.0f, 48000.0f, 0.3f, 5.0f);
    l.addFrequency ("sat_hicut", "Sat Hi Cut", 5.0f, 48000.0f, 0.3f, 48000.0f);
    l.addChoice ("sat_slope", "Sat Band Slope", slopes, 1);
    // Despite the id, this is shown as a dry/wet percentage: the stored -18..18 reads as 0 to 100
    // %, and the default 0 as "50 %".
    l.addFloat ("sat_outgain", "Sat Dry/Wet", l.range (-18.0f, 18.0f, 0.1f), 0.0f, l.dryWetText);
    l.addFloat ("sat_input", "Sat Input", l.range (-18.0f, 18.0f, 0.1f), 0.0f);
    l.addFloat ("sat_makeup", "Sat Makeup", l.range (-18.0f, 18.0f, 0.1f), 0.0f);
    l.addFloat ("sat_evenodd", "Sat Even/Odd", l.range (-1.0f, 1.0f, 0.001f), 0.0f);
    l.addBool ("sat_solo", "Sat Solo Arm", true);
    l.addBool ("sat_post_en", "Sat Out Filter On", false);
    l.addFrequency ("sat_post_lo", "Sat Out Lo", 5.0f, 48000.0f, 0.3f, 5.0f);
    l.addFrequency ("sat_post_hi", "Sat Out Hi", 5.0f, 48000.0f, 0.3f, 48000.0f);
    l.addChoice ("sat_post_slope", "Sat Out Slope", slopes, 1);

    // Dynamic EQ: de_ is band 1 and the unit controls, de2_ band 2.
    l.addFrequency ("de_freq", "DeEsser Freq", 5.0f, 48000.0f, 0.35f, 7000.0f);
    l.addFloat ("de_thresh", "DeEsser Threshold", l.range (-60.0f, 0.0f, 0.1f), -12.0f);
    l.addBool ("de_link", "DeEsser LR Link", true);
    l.addFloat ("de_weight", "DeEsser Weight", l.range (-100.0f, 100.0f, 1.0f), 0.0f);
    l.addFloat ("de_ratio", "DeEsser Ratio", l.range (1.0f, 20.0f, 0.1f), 10.0f);
    l.addFloat ("de_bw", "DeEsser BW", l.range (0.1f, 4.0f, 0.01f), 0.7f);
    // A fraction from 0 to 1 in steps of 0.001, unlike the threshold above, which runs from -60 to
    // 0.
    l.addFloat ("de_reduction", "DeEsser Max GR", l.range (0.0f, 1.0f, 0.001f), 0.0f);
    l.addFloat ("de_transient", "DeEsser Transient", l.range (0.0f, 1.0f, 0.01f), 0.5f);
    l.addBool ("de_bypass", "DeEsser Bypass", false);
    l.addBool ("de_power", "DeEsser Power", true);
    l.addBool ("de_listen", "DeEsser Listen", false);
    l.addBool ("de_solo", "DeEsser Solo Arm", true);
    l.addBool ("de_en", "DeEsser Unit1 On", true);
    l.addChoice ("de_mode", "DeEsser Mode", dynEqModes, 0);
    l.addFloat ("de_intrim", "DeEsser Input Trim", l.range (-18.0f, 18.0f, 0.1f), 0.0f);
    l.addFrequency ("de2_freq", "DeEsser2 Freq", 5.0f, 48000.0f, 0.35f, 4000.0f);
    l.addFloat ("de2_thresh", "DeEsser2 Threshold", l.range (-60.0f, 0.0f, 0.1f), -12.0f);
    l.addBool ("de2_link", "DeEsser2 LR Link", true);
    l.addFloat ("de2_weight", "DeEsser2 Weight", l.range (-100.0f, 100.0f, 1.0f), 0.0f);
    l.addFloat ("de2_ratio", "DeEsser2 Ratio", l.range (1.0f, 20.0f, 0.1f), 10.0f);
    l.addFloat ("de2_bw", "DeEsser2 BW", l.range (0.1f, 4.0f, 0.01f), 0.7f);
    l.addFloat ("de2_reduction", "DeEsser2 Max GR", l.range (0.0f, 1.0f, 0.001f), 0.0f);
    l.addFloat ("de2_transient", "DeEsser2 Transient", l.range (0.0f, 1.0f, 0.01f), 0.5f);
    l.addChoice ("de2_mode", "DeEsser2 Mode", dynEqModes, 0);
    l.addBool ("de2_en", "DeEsser Unit2 On", true);
    // Index 1 makes NAT the default for both bands.
    l.addChoice ("de_phase", "DeEsser1 Phase", dynEqPhases, 1);
    l.addChoice ("de2_phase", "DeEsser2 Phase", dynEqPhases, 1);
    l.addBool ("de_hq", "DeEsser1 HQ", false);
    l.addBool ("de2_hq", "DeEsser2 HQ", false);

    // Width.
    l.addFloat ("wide_amt", "Wide Amount", l.range (0.0f, 2.0f, 0.001f), 0.0f);
    l.addFloat ("wide_mono", "Wide Mono Fade", l.range (0.0f, 1.0f, 0.001f), 0.0f);
    l.addBool ("wide_amt_en", "Wide Amount On", true);
    l.addBool ("wide_mono_en", "Wide Mono On", true);
    // The default, index 1, is PARTIAL W S1 and not PARTIAL OFF, while the added amount below
    // starts at 0.
    l.addChoice ("wide_ss_mode", "Wide Partial Mode",
                 { "PARTIAL OFF", "PARTIAL W S1", "PARTIAL W S2", "PARTIAL W S3", "PARTIAL W F", "PARTIAL W F L" }, 1);
    // Skew 0.5 puts 0.25 at the middle of the travel, leaving finer control over small amounts.
    l.addFloat ("wide_partial_add", "Wide Partial Add", l.range (0.0f, 1.0f, 0.001f, 0.5f), 0.0f);
    l.addChoice ("wide_mf_mode", "Wide Mono Mode", { "MONO FADE", "DYNAMIC", "ELLIPTIC", "TRANS" }, 0);
    l.addBool ("wide_route", "Wide Route Reverse", false);
    l.addFrequency ("wide_locut", "Wide Lo Cut", 5.0f, 48000.0f, 0.3f, 5.0f);
    l.addFrequency ("wide_hicut", "Wide Hi Cut", 5.0f, 48000.0f, 0.3f, 48000.0f);
    l.addFrequency ("wide_mono_locut", "Wide Mono Lo Cut", 5.0f, 48000.0f, 0.3f, 5.0f);
    l.addFrequency ("wide_mono_hicut", "Wide Mono Hi Cut", 5.0f, 48000.0f, 0.3f, 48000.0f);
    l.addChoice ("wide_slope", "Wide Band Slope", slopes, 1);
    l.addChoice ("wide_mono_slope", "Wide Mono Slope", slopes, 1);
    l.addBool ("wide_bypass", "Wide Bypass", false);
    l.addBool ("wide_power", "Wide Power", true);
    l.addBool ("wide_solo", "Wide Solo", true);
    l.addBool ("wide_safe", "Mono Safe", false);

    // Monitoring.
    l.addChoice ("mono_monitor", "Monitor", { "OFF", "MONO", "L", "R", "SIDE", "L POS", "R POS", "LR SWAP", "SIDE PM" }, 0);
    l.addBool ("mon_dim", "Monitor Dim", false);
    l.addChoice ("mon_pol", "Monitor Polarity", { "OFF", "L", "R", "LR" }, 0);

    // Limiter.
    l.addFloat ("lim_ingain", "Lim Input Gain", l.range (-24.0f, 24.0f, 0.1f), 0.0f);
    l.addFloat ("lim_ceil", "Lim Ceiling", l.range (-12.0f, 0.0f, 0.05f), -0.3f);
    l.addFloat ("lim_release", "Lim Release", l.range (1.0f, 500.0f, 1.0f, 0.5f), 60.0f);
    l.addBool ("lim_bypass", "Lim Bypass", false);
    l.addBool ("lim_power", "Lim Power", true);
    juce::StringArray limiterModes;
    // Taking the labels from LimiterModeNames keeps the choice indices in step with its arrays.
    // The "-" entry is added as well, which is why the default below is 1, STANDARD, and not 0.
    for (const char* name : LimiterModeNames::names)
        limiterModes.add (name);
    l.addChoice ("lim_mode", "Lim Mode", limiterModes, 1);
    l.addFloat ("lim_link", "Lim Stereo Link", l.range (0.0f, 1.0f, 0.01f), 1.0f);
    // Stored as -1..1 but shown as a signed percentage without a unit: 0.25 reads "+25". One 0.01
    // step is one percent.
    l.addFloat ("lim_transient", "Lim Impact", l.range (-1.0f, 1.0f, 0.01f), 0.0f, l.signedPercentText);
    l.addFloat ("lim_st_rel", "Lim Stereo Rel", l.range (0.0f, 1.0f, 0.01f), 0.5f);
    l.addChoice ("lim_os", "Lim ISP OS", { "Off", "x2", "x4", "x8", "x16", "x32" }, 0);
    l.addChoice ("lim_play_quality", "Lim Play Quality", { "NORMAL", "HQ", "MAX" }, 1);
    l.addChoice ("lim_render_quality", "Lim Render Quality", { "SAME", "HQ", "MAX" }, 2);
    // Covers the pairs of the two choices above in rows of three: index = play * 3 + render. The
    // default 5 is HQ|MAX, which matches their defaults, 1 * 3 + 2. Changing one of these defaults
    // means changing the others.
    l.addChoice ("lim_quality", "Lim Quality",
                 { "NORM|NORM", "NORM|HQ", "NORM|MAX", "HQ|NORM", "HQ|HQ", "HQ|MAX", "MAX|NORM", "MAX|HQ", "MAX|MAX" }, 5);

    // Input, master power, image view, UNITY, output word length.
    l.addFloat ("in_gain", "Input Gain", l.range (-18.0f, 18.0f, 0.05f), 0.0f);
    l.addBool ("dc_cut", "DC Cut", true);
    l.addBool ("master_power", "Master Power", true);
    // Continuous, with the default 1 inside the range and not at its start.
    l.addFloat ("gon_zoom", "Gonio Zoom", l.range (0.25f, 8.0f, 0.0f, 0.35f), 1.0f);
    l.addChoice ("gon_persist", "Gonio Persist", { "OFF", "SHORT", "LONG" }, 1);
    l.addChoice ("gon_type", "Gonio Type", { "LINE", "DOTS" }, 0);
    l.addChoice ("gon_speed", "Gonio Speed", { "FAST", "NORM", "SLOW" }, 1);
    l.addBool ("match_en", "Unity Gain", false);
    l.addBool ("unity_render", "Unity In Render", false);
    // The value is an index, not a bit count: 0 stands for "24" and 1 for "16".
    l.addChoice ("lim_bitdepth", "Lim Bit Depth", { "24", "16" }, 0);
    l.addBool ("lim_dither_en", "Lim Dither", false);
    l.addChoice ("lim_dither_type", "Lim Dither Type", { "TPDF", "HI-PASS", "SHAPED", "Optical", "HEAVY" }, 0);

    // Later controls of the compressor, saturator, width and dynamic EQ.
    l.addBool ("comp_band_en", "Comp Band On", true);
    l.addBool ("sat_band_en", "Sat Band On", true);
    l.addBool ("wide_band_en", "Wide Band On", true);
    l.addBool ("wide_mono_band_en", "Wide Mono Band On", true);
    // Starts at 20 Hz rather than the 5 Hz of the key's low cut, and defaults to the top of its
    // range.
    l.addFrequency ("comp_key_hc", "Comp Key HC", 20.0f, 48000.0f, 0.3f, 48000.0f);
    l.addChoice ("comp_key_slope", "Comp Key Slope", slopes, 3);
    l.addBool ("comp_key_en", "Comp Key On", true);
    l.addBool ("comp_hq", "Comp HQ", false);
    // Five fixed steps, read by index: the default 4 is "100", and an index times 25 gives the
    // labelled number.
    l.addChoice ("comp_lr_link", "Comp LR Link", { "0", "25", "50", "75", "100" }, 4);
    l.addBool ("de_wmode", "DeEsser Weight MS", false);
    l.addBool ("de2_wmode", "DeEsser2 Weight MS", false);
    l.addFloat ("comp_chara", "Comp Chara", l.range (0.0f, 1.0f, 0.01f), 0.5f);
    l.addFloat ("comp_devel", "Comp Devel", l.range (0.0f, 1.0f, 0.01f), 0.0f);

    // Engine version selectors: stored with the session, not automatable.
    for (const char* id : { "eng_comp", "eng_sat", "eng_eq", "eng_de", "eng_wide", "eng_lim" })
    {
        // The String gives access to substring, which drops the four characters "eng_" to form the
        // name: "eng_comp" becomes "Engine comp". The range is 1 to 8, starting at 1, and these
        // are the only parameters here with version hint 1.
        const String idText (id);
        l.params.push_back (std::make_unique<juce::AudioParameterInt> (l.pid (idText, 1), "Engine " + idText.substring (4), 1, 8, 1,
                                                                       juce::AudioParameterIntAttributes().withAutomatable (false)));
    }

    // The layout moves the pointers out of the vector, so the builder no longer owns any parameter
    // after this.
    return { l.params.begin(), l.params.end() };
}
