/*
 * Checks the parameter list of a freshly built MasteringChainProcessor against a hand-written
 * table, then checks the functions that turn values into text and back. The table test walks the
 * rows in host order, compares the properties shared by the kinds of parameter, then branches by
 * kind for type, default and text. For float rows, pairFor links a row to the conversion functions
 * it should be using. The later tests first go through the parameters, where the range clamps
 * typed values, and then call the functions directly, where the parameter's range plays no part.
 */
#include "processor/MasteringChainProcessor.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Selects the branch of the table test, and so the JUCE parameter class a row is cast to. A
// parameter with the right range but the wrong class still fails, because the cast then yields
// null.
enum class Kind
{
    floating,
    boolean,
    choice,
    integer
};

// Tells the float branch how the shown text should be formed. The form belongs to the parameter
// and can't be read off its range: sat_mix and comp_mix both run from 0 to 1, yet sat_mix is a
// percent row and comp_mix a library row.
enum class Text
{
    // The parameter has no text functions of its own in the table, so pairFor returns nulls and
    // the test expects a bare number. Boolean, choice and integer rows also carry this value, but
    // their branches don't read it.
    library,
    frequency,
    percent,
    // A plain range of -18 to 18 shown as 0 to 100 %, so the middle value 0 reads "50 %" and one
    // percent is worth 0.36.
    dryWet,
    // A plain range of -1 to 1 shown as a whole number with a sign and no percent mark, for
    // example 0.25 as "+25".
    signedPercent
};

// One host-visible parameter as the product defines it. For floats: range start, end, interval
// (0 = continuous), skew and default in plain units. For bools: 0..1 and the default as 0/1. For
// choices: 0..(count - 1) and the default index. For ints: minimum, maximum and default.
struct ExpectedParameter
{
    // Position in the host's list, counted from 0. Rows are filled by position, so the order of
    // these fields must match the columns of the table. The test requires this number to equal the
    // row's own place, so a row put in the middle means renumbering those after it.
    int index;
    // Compared exactly and also used to look the parameter up in the processor's apvts. It needn't
    // resemble the shown name: sat_outgain is listed as "Sat Dry/Wet".
    const char* id;
    const char* name;
    Kind kind;
    // Skew is the exponent applied when a plain value becomes a normalised one. Below 1 it gives
    // the low end more of the travel: with 0.25 on 20 to 48000, the first half of the travel
    // covers only about 20 to 3019. Boolean, choice and integer rows use an interval and a skew of
    // 1.
    float start, end, interval, skew;
    // Kept in plain units and compared with the value a new processor starts with. For choices it
    // is an index into the row's list: lim_quality's 5 selects "HQ|MAX", which agrees with
    // lim_play_quality at 1 (HQ) and lim_render_quality at 2 (MAX), since 3 * 1 + 2 = 5.
    float defaultValue;
    // Order and spelling both count, and the list is empty for the other kinds. Lists that look
    // alike aren't interchangeable: comp_band_slope has no "18", so index 2 means "24" there but
    // "18" in locut_slope. Adding an entry also means raising the row's end by one.
    std::vector<const char*> choices;
    // False for the five eq_plink rows and the six eng_ rows, which is where the total checked at
    // the end of the table test comes from.
    bool automatable;
    // JUCE uses this hint when it orders parameters for Audio Unit hosts, so it is part of what a
    // host sees. The eng_ rows at the end of the table have 1 and the rows before them have 0.
    int versionHint;
    // Read in the float branch, where it decides whether the text must match one of the project's
    // functions or be a plain number.
    Text text;
};

// clang-format off
const std::vector<ExpectedParameter> expectedParameters {
    { 0, "eq_freq0", "EQ Freq 0", Kind::floating, 20.0f, 48000.0f, 0.0f, 0.25f, 80.0f, {}, true, 0, Text::frequency },
    { 1, "eq_gain0", "EQ Gain 0", Kind::floating, -18.0f, 18.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 2, "eq_q0", "EQ Q 0", Kind::floating, 0.1f, 10.0f, 0.01f, 0.5f, 0.7f, {}, true, 0, Text::library },
    { 3, "eq_en0", "EQ En 0", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 4, "eq_wgt0", "EQ Weight 0", Kind::floating, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 5, "eq_wmode0", "EQ Weight Mode 0", Kind::choice, 0, 1, 1, 1, 0, { "LR", "MS" }, true, 0, Text::library },
    { 6, "eq_type0", "EQ Type 0", Kind::choice, 0, 11, 1, 1, 2, { "PK", "HS", "LS", "PK12", "PK24", "PK48", "PK96", "TL", "HS24", "HS48", "LS24", "LS48" }, true, 0, Text::library },
    { 7, "eq_freq1", "EQ Freq 1", Kind::floating, 20.0f, 48000.0f, 0.0f, 0.25f, 250.0f, {}, true, 0, Text::frequency },
    { 8, "eq_gain1", "EQ Gain 1", Kind::floating, -18.0f, 18.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 9, "eq_q1", "EQ Q 1", Kind::floating, 0.1f, 10.0f, 0.01f, 0.5f, 0.7f, {}, true, 0, Text::library },
    { 10, "eq_en1", "EQ En 1", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 11, "eq_wgt1", "EQ Weight 1", Kind::floating, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 12, "eq_wmode1", "EQ Weight Mode 1", Kind::choice, 0, 1, 1, 1, 0, { "LR", "MS" }, true, 0, Text::library },
    { 13, "eq_type1", "EQ Type 1", Kind::choice, 0, 11, 1, 1, 0, { "PK", "HS", "LS", "PK12", "PK24", "PK48", "PK96", "TL", "HS24", "HS48", "LS24", "LS48" }, true, 0, Text::library },
    { 14, "eq_freq2", "EQ Freq 2", Kind::floating, 20.0f, 48000.0f, 0.0f, 0.25f, 1000.0f, {}, true, 0, Text::frequency },
    { 15, "eq_gain2", "EQ Gain 2", Kind::floating, -18.0f, 18.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 16, "eq_q2", "EQ Q 2", Kind::floating, 0.1f, 10.0f, 0.01f, 0.5f, 0.7f, {}, true, 0, Text::library },
    { 17, "eq_en2", "EQ En 2", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 18, "eq_wgt2", "EQ Weight 2", Kind::floating, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 19, "eq_wmode2", "EQ Weight Mode 2", Kind::choice, 0, 1, 1, 1, 0, { "LR", "MS" }, true, 0, Text::library },
    { 20, "eq_type2", "EQ Type 2", Kind::choice, 0, 11, 1, 1, 0, { "PK", "HS", "LS", "PK12", "PK24", "PK48", "PK96", "TL", "HS24", "HS48", "LS24", "LS48" }, true, 0, Text::library },
    { 21, "eq_freq3", "EQ Freq 3", Kind::floating, 20.0f, 48000.0f, 0.0f, 0.25f, 4000.0f, {}, true, 0, Text::frequency },
    { 22, "eq_gain3", "EQ Gain 3", Kind::floating, -18.0f, 18.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 23, "eq_q3", "EQ Q 3", Kind::floating, 0.1f, 10.0f, 0.01f, 0.5f, 0.7f, {}, true, 0, Text::library },
    { 24, "eq_en3", "EQ En 3", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 25, "eq_wgt3", "EQ Weight 3", Kind::floating, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 26, "eq_wmode3", "EQ Weight Mode 3", Kind::choice, 0, 1, 1, 1, 0, { "LR", "MS" }, true, 0, Text::library },
    { 27, "eq_type3", "EQ Type 3", Kind::choice, 0, 11, 1, 1, 0, { "PK", "HS", "LS", "PK12", "PK24", "PK48", "PK96", "TL", "HS24", "HS48", "LS24", "LS48" }, true, 0, Text::library },
    { 28, "eq_freq4", "EQ Freq 4", Kind::floating, 20.0f, 48000.0f, 0.0f, 0.25f, 12000.0f, {}, true, 0, Text::frequency },
    { 29, "eq_gain4", "EQ Gain 4", Kind::floating, -18.0f, 18.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 30, "eq_q4", "EQ Q 4", Kind::floating, 0.1f, 10.0f, 0.01f, 0.5f, 0.7f, {}, true, 0, Text::library },
    { 31, "eq_en4", "EQ En 4", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 32, "eq_wgt4", "EQ Weight 4", Kind::floating, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 33, "eq_wmode4", "EQ Weight Mode 4", Kind::choice, 0, 1, 1, 1, 0, { "LR", "MS" }, true, 0, Text::library },
    { 34, "eq_type4", "EQ Type 4", Kind::choice, 0, 11, 1, 1, 1, { "PK", "HS", "LS", "PK12", "PK24", "PK48", "PK96", "TL", "HS24", "HS48", "LS24", "LS48" }, true, 0, Text::library },
    { 35, "eq_bypass", "EQ Bypass", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 36, "eq_power", "EQ Power", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 37, "eq_intrim", "EQ Input Trim", Kind::floating, -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 38, "eq_model", "EQ Model", Kind::choice, 0, 12, 1, 1, 0, { "NATURAL", "DIGITAL", "AN SOFT", "AN EDGE", "LINEAR", "PARTIAL S1", "PARTIAL S2", "PARTIAL S3", "PARTIAL S1 L", "PARTIAL S2 L", "PARTIAL S3 L", "PARTIAL F", "PARTIAL F L" }, true, 0, Text::library },
    { 39, "eq_listen", "EQ Listen", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 40, "eq_solo", "EQ Solo Arm", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 41, "eq_hq", "EQ HQ", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 42, "eq_scale", "EQ Scale", Kind::choice, 0, 2, 1, 1, 0, { "x1", "1/2", "1/4" }, true, 0, Text::library },
    { 43, "eq_pamt0", "EQ Partial Amt 0", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 44, "eq_pwid0", "EQ Partial Width 0", Kind::floating, 0.5f, 18.0f, 0.01f, 1.0f, 2.0f, {}, true, 0, Text::library },
    { 45, "eq_plink0", "EQ Partial Link 0", Kind::boolean, 0, 1, 1, 1, 0, {}, false, 0, Text::library },
    { 46, "eq_pamt1", "EQ Partial Amt 1", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 47, "eq_pwid1", "EQ Partial Width 1", Kind::floating, 0.5f, 18.0f, 0.01f, 1.0f, 2.0f, {}, true, 0, Text::library },
    { 48, "eq_plink1", "EQ Partial Link 1", Kind::boolean, 0, 1, 1, 1, 0, {}, false, 0, Text::library },
    { 49, "eq_pamt2", "EQ Partial Amt 2", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 50, "eq_pwid2", "EQ Partial Width 2", Kind::floating, 0.5f, 18.0f, 0.01f, 1.0f, 2.0f, {}, true, 0, Text::library },
    { 51, "eq_plink2", "EQ Partial Link 2", Kind::boolean, 0, 1, 1, 1, 0, {}, false, 0, Text::library },
    { 52, "eq_pamt3", "EQ Partial Amt 3", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 53, "eq_pwid3", "EQ Partial Width 3", Kind::floating, 0.5f, 18.0f, 0.01f, 1.0f, 2.0f, {}, true, 0, Text::library },
    { 54, "eq_plink3", "EQ Partial Link 3", Kind::boolean, 0, 1, 1, 1, 0, {}, false, 0, Text::library },
    { 55, "eq_pamt4", "EQ Partial Amt 4", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 56, "eq_pwid4", "EQ Partial Width 4", Kind::floating, 0.5f, 18.0f, 0.01f, 1.0f, 2.0f, {}, true, 0, Text::library },
    { 57, "eq_plink4", "EQ Partial Link 4", Kind::boolean, 0, 1, 1, 1, 0, {}, false, 0, Text::library },
    { 58, "locut_freq", "LoCut Freq", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 20.0f, {}, true, 0, Text::frequency },
    { 59, "locut_slope", "LoCut Slope", Kind::choice, 0, 7, 1, 1, 1, { "6", "12", "18", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 60, "locut_en", "LoCut Enable", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 61, "hicut_freq", "HiCut Freq", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 48000.0f, {}, true, 0, Text::frequency },
    { 62, "hicut_slope", "HiCut Slope", Kind::choice, 0, 7, 1, 1, 1, { "6", "12", "18", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 63, "hicut_en", "HiCut Enable", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 64, "comp_thresh", "Comp Threshold", Kind::floating, -60.0f, 12.0f, 0.1f, 1.0f, -18.0f, {}, true, 0, Text::library },
    { 65, "comp_ratio", "Comp Ratio", Kind::floating, 1.0f, 20.0f, 0.1f, 0.5f, 2.0f, {}, true, 0, Text::library },
    { 66, "comp_attack", "Comp Attack", Kind::floating, 0.1f, 200.0f, 0.1f, 0.5f, 10.0f, {}, true, 0, Text::library },
    { 67, "comp_release", "Comp Release", Kind::floating, 1.0f, 1000.0f, 1.0f, 0.5f, 100.0f, {}, true, 0, Text::library },
    { 68, "comp_knee", "Comp Knee", Kind::floating, 0.0f, 48.0f, 0.1f, 1.0f, 6.0f, {}, true, 0, Text::library },
    { 69, "comp_makeup", "Comp Makeup", Kind::floating, -12.0f, 24.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 70, "comp_bypass", "Comp Bypass", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 71, "comp_power", "Comp Power", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 72, "comp_solo", "Comp Solo Arm", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 73, "comp_intrim", "Comp Input Trim", Kind::floating, -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 74, "comp_mode", "Comp Mode", Kind::choice, 0, 7, 1, 1, 1, { "VCA", "BUS", "OPTO", "DIODE", "FET", "NEUTRAL", "PWM", "VARI-MU" }, true, 0, Text::library },
    { 75, "comp_lc", "Comp Band LoCut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 5.0f, {}, true, 0, Text::frequency },
    { 76, "comp_hc", "Comp Band HiCut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 48000.0f, {}, true, 0, Text::frequency },
    { 77, "comp_band_slope", "Comp Band Slope", Kind::choice, 0, 6, 1, 1, 0, { "6", "12", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 78, "comp_key", "Comp Key HP", Kind::floating, 5.0f, 5000.0f, 0.0f, 0.35f, 5.0f, {}, true, 0, Text::frequency },
    { 79, "comp_mix", "Comp Mix", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 1.0f, {}, true, 0, Text::library },
    { 80, "comp_flexflow", "Comp Flex-Flow", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 81, "comp_range", "Comp Range", Kind::floating, 1.0f, 24.0f, 0.1f, 0.45f, 24.0f, {}, true, 0, Text::library },
    { 82, "comp_detect", "Comp Detect", Kind::floating, 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 83, "sat_drive", "Sat Drive", Kind::floating, 1.0f, 10.0f, 0.01f, 0.5f, 1.0f, {}, true, 0, Text::library },
    { 84, "sat_mix", "Sat Mix", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.2f, {}, true, 0, Text::percent },
    { 85, "sat_mode", "Sat Mode", Kind::choice, 0, 14, 1, 1, 0, { "Tape", "Tube", "Triode", "Pentode", "Transformer", "Tube+Xfmr", "Tape+Xfmr", "Body", "Warmth", "SoftClip", "HardClip", "Crisp", "Fold", "Enhance", "Air" }, true, 0, Text::library },
    { 86, "sat_bypass", "Sat Bypass", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 87, "sat_power", "Sat Power", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 88, "sat_soft", "Sat Softness", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, {}, true, 0, Text::library },
    { 89, "sat_tilt", "Sat Tilt", Kind::floating, -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 90, "sat_punch", "Sat Punch", Kind::floating, 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 91, "sat_sag", "Sat Sag", Kind::floating, 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 92, "sat_os", "Sat Oversample", Kind::choice, 0, 5, 1, 1, 0, { "Auto", "Off", "FIR x4", "FIR x8", "IIR x4", "IIR x8" }, true, 0, Text::library },
    { 93, "sat_locut", "Sat Lo Cut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 5.0f, {}, true, 0, Text::frequency },
    { 94, "sat_hicut", "Sat Hi Cut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 48000.0f, {}, true, 0, Text::frequency },
    { 95, "sat_slope", "Sat Band Slope", Kind::choice, 0, 7, 1, 1, 1, { "6", "12", "18", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 96, "sat_outgain", "Sat Dry/Wet", Kind::floating, -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::dryWet },
    { 97, "sat_input", "Sat Input", Kind::floating, -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 98, "sat_makeup", "Sat Makeup", Kind::floating, -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 99, "sat_evenodd", "Sat Even/Odd", Kind::floating, -1.0f, 1.0f, 0.001f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 100, "sat_solo", "Sat Solo Arm", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 101, "sat_post_en", "Sat Out Filter On", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 102, "sat_post_lo", "Sat Out Lo", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 5.0f, {}, true, 0, Text::frequency },
    { 103, "sat_post_hi", "Sat Out Hi", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 48000.0f, {}, true, 0, Text::frequency },
    { 104, "sat_post_slope", "Sat Out Slope", Kind::choice, 0, 7, 1, 1, 1, { "6", "12", "18", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 105, "de_freq", "DeEsser Freq", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.35f, 7000.0f, {}, true, 0, Text::frequency },
    { 106, "de_thresh", "DeEsser Threshold", Kind::floating, -60.0f, 0.0f, 0.1f, 1.0f, -12.0f, {}, true, 0, Text::library },
    { 107, "de_link", "DeEsser LR Link", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 108, "de_weight", "DeEsser Weight", Kind::floating, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 109, "de_ratio", "DeEsser Ratio", Kind::floating, 1.0f, 20.0f, 0.1f, 1.0f, 10.0f, {}, true, 0, Text::library },
    { 110, "de_bw", "DeEsser BW", Kind::floating, 0.1f, 4.0f, 0.01f, 1.0f, 0.7f, {}, true, 0, Text::library },
    { 111, "de_reduction", "DeEsser Max GR", Kind::floating, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 112, "de_transient", "DeEsser Transient", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, {}, true, 0, Text::library },
    { 113, "de_bypass", "DeEsser Bypass", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 114, "de_power", "DeEsser Power", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 115, "de_listen", "DeEsser Listen", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 116, "de_solo", "DeEsser Solo Arm", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 117, "de_en", "DeEsser Unit1 On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 118, "de_mode", "DeEsser Mode", Kind::choice, 0, 8, 1, 1, 0, { "PEAK", "PEAK 24", "PEAK 48", "PEAK 96", "HI SHELF", "SP ADAPT", "PEAK 12", "PEAK 128", "LO SHELF" }, true, 0, Text::library },
    { 119, "de_intrim", "DeEsser Input Trim", Kind::floating, -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 120, "de2_freq", "DeEsser2 Freq", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.35f, 4000.0f, {}, true, 0, Text::frequency },
    { 121, "de2_thresh", "DeEsser2 Threshold", Kind::floating, -60.0f, 0.0f, 0.1f, 1.0f, -12.0f, {}, true, 0, Text::library },
    { 122, "de2_link", "DeEsser2 LR Link", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 123, "de2_weight", "DeEsser2 Weight", Kind::floating, -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 124, "de2_ratio", "DeEsser2 Ratio", Kind::floating, 1.0f, 20.0f, 0.1f, 1.0f, 10.0f, {}, true, 0, Text::library },
    { 125, "de2_bw", "DeEsser2 BW", Kind::floating, 0.1f, 4.0f, 0.01f, 1.0f, 0.7f, {}, true, 0, Text::library },
    { 126, "de2_reduction", "DeEsser2 Max GR", Kind::floating, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 127, "de2_transient", "DeEsser2 Transient", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, {}, true, 0, Text::library },
    { 128, "de2_mode", "DeEsser2 Mode", Kind::choice, 0, 8, 1, 1, 0, { "PEAK", "PEAK 24", "PEAK 48", "PEAK 96", "HI SHELF", "SP ADAPT", "PEAK 12", "PEAK 128", "LO SHELF" }, true, 0, Text::library },
    { 129, "de2_en", "DeEsser Unit2 On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 130, "de_phase", "DeEsser1 Phase", Kind::choice, 0, 2, 1, 1, 1, { "MIN", "NAT", "LIN" }, true, 0, Text::library },
    { 131, "de2_phase", "DeEsser2 Phase", Kind::choice, 0, 2, 1, 1, 1, { "MIN", "NAT", "LIN" }, true, 0, Text::library },
    { 132, "de_hq", "DeEsser1 HQ", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 133, "de2_hq", "DeEsser2 HQ", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 134, "wide_amt", "Wide Amount", Kind::floating, 0.0f, 2.0f, 0.001f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 135, "wide_mono", "Wide Mono Fade", Kind::floating, 0.0f, 1.0f, 0.001f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 136, "wide_amt_en", "Wide Amount On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 137, "wide_mono_en", "Wide Mono On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 138, "wide_ss_mode", "Wide Partial Mode", Kind::choice, 0, 5, 1, 1, 1, { "PARTIAL OFF", "PARTIAL W S1", "PARTIAL W S2", "PARTIAL W S3", "PARTIAL W F", "PARTIAL W F L" }, true, 0, Text::library },
    { 139, "wide_partial_add", "Wide Partial Add", Kind::floating, 0.0f, 1.0f, 0.001f, 0.5f, 0.0f, {}, true, 0, Text::library },
    { 140, "wide_mf_mode", "Wide Mono Mode", Kind::choice, 0, 3, 1, 1, 0, { "MONO FADE", "DYNAMIC", "ELLIPTIC", "TRANS" }, true, 0, Text::library },
    { 141, "wide_route", "Wide Route Reverse", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 142, "wide_locut", "Wide Lo Cut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 5.0f, {}, true, 0, Text::frequency },
    { 143, "wide_hicut", "Wide Hi Cut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 48000.0f, {}, true, 0, Text::frequency },
    { 144, "wide_mono_locut", "Wide Mono Lo Cut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 5.0f, {}, true, 0, Text::frequency },
    { 145, "wide_mono_hicut", "Wide Mono Hi Cut", Kind::floating, 5.0f, 48000.0f, 0.0f, 0.3f, 48000.0f, {}, true, 0, Text::frequency },
    { 146, "wide_slope", "Wide Band Slope", Kind::choice, 0, 7, 1, 1, 1, { "6", "12", "18", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 147, "wide_mono_slope", "Wide Mono Slope", Kind::choice, 0, 7, 1, 1, 1, { "6", "12", "18", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 148, "wide_bypass", "Wide Bypass", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 149, "wide_power", "Wide Power", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 150, "wide_solo", "Wide Solo", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 151, "wide_safe", "Mono Safe", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 152, "mono_monitor", "Monitor", Kind::choice, 0, 8, 1, 1, 0, { "OFF", "MONO", "L", "R", "SIDE", "L POS", "R POS", "LR SWAP", "SIDE PM" }, true, 0, Text::library },
    { 153, "mon_dim", "Monitor Dim", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 154, "mon_pol", "Monitor Polarity", Kind::choice, 0, 3, 1, 1, 0, { "OFF", "L", "R", "LR" }, true, 0, Text::library },
    { 155, "lim_ingain", "Lim Input Gain", Kind::floating, -24.0f, 24.0f, 0.1f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 156, "lim_ceil", "Lim Ceiling", Kind::floating, -12.0f, 0.0f, 0.05f, 1.0f, -0.3f, {}, true, 0, Text::library },
    { 157, "lim_release", "Lim Release", Kind::floating, 1.0f, 500.0f, 1.0f, 0.5f, 60.0f, {}, true, 0, Text::library },
    { 158, "lim_bypass", "Lim Bypass", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 159, "lim_power", "Lim Power", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 160, "lim_mode", "Lim Mode", Kind::choice, 0, 4, 1, 1, 1, { "-", "STANDARD", "PRESSURE", "SMOOTH", "CLEAN" }, true, 0, Text::library },
    { 161, "lim_link", "Lim Stereo Link", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 1.0f, {}, true, 0, Text::library },
    { 162, "lim_transient", "Lim Impact", Kind::floating, -1.0f, 1.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::signedPercent },
    { 163, "lim_st_rel", "Lim Stereo Rel", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, {}, true, 0, Text::library },
    { 164, "lim_os", "Lim ISP OS", Kind::choice, 0, 5, 1, 1, 0, { "Off", "x2", "x4", "x8", "x16", "x32" }, true, 0, Text::library },
    { 165, "lim_play_quality", "Lim Play Quality", Kind::choice, 0, 2, 1, 1, 1, { "NORMAL", "HQ", "MAX" }, true, 0, Text::library },
    { 166, "lim_render_quality", "Lim Render Quality", Kind::choice, 0, 2, 1, 1, 2, { "SAME", "HQ", "MAX" }, true, 0, Text::library },
    { 167, "lim_quality", "Lim Quality", Kind::choice, 0, 8, 1, 1, 5, { "NORM|NORM", "NORM|HQ", "NORM|MAX", "HQ|NORM", "HQ|HQ", "HQ|MAX", "MAX|NORM", "MAX|HQ", "MAX|MAX" }, true, 0, Text::library },
    { 168, "in_gain", "Input Gain", Kind::floating, -18.0f, 18.0f, 0.05f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 169, "dc_cut", "DC Cut", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 170, "master_power", "Master Power", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 171, "gon_zoom", "Gonio Zoom", Kind::floating, 0.25f, 8.0f, 0.0f, 0.35f, 1.0f, {}, true, 0, Text::library },
    { 172, "gon_persist", "Gonio Persist", Kind::choice, 0, 2, 1, 1, 1, { "OFF", "SHORT", "LONG" }, true, 0, Text::library },
    { 173, "gon_type", "Gonio Type", Kind::choice, 0, 1, 1, 1, 0, { "LINE", "DOTS" }, true, 0, Text::library },
    { 174, "gon_speed", "Gonio Speed", Kind::choice, 0, 2, 1, 1, 1, { "FAST", "NORM", "SLOW" }, true, 0, Text::library },
    { 175, "match_en", "Unity Gain", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 176, "unity_render", "Unity In Render", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 177, "lim_bitdepth", "Lim Bit Depth", Kind::choice, 0, 1, 1, 1, 0, { "24", "16" }, true, 0, Text::library },
    { 178, "lim_dither_en", "Lim Dither", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 179, "lim_dither_type", "Lim Dither Type", Kind::choice, 0, 4, 1, 1, 0, { "TPDF", "HI-PASS", "SHAPED", "Optical", "HEAVY" }, true, 0, Text::library },
    { 180, "comp_band_en", "Comp Band On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 181, "sat_band_en", "Sat Band On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 182, "wide_band_en", "Wide Band On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 183, "wide_mono_band_en", "Wide Mono Band On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 184, "comp_key_hc", "Comp Key HC", Kind::floating, 20.0f, 48000.0f, 0.0f, 0.3f, 48000.0f, {}, true, 0, Text::frequency },
    { 185, "comp_key_slope", "Comp Key Slope", Kind::choice, 0, 7, 1, 1, 3, { "6", "12", "18", "24", "36", "48", "96", "128" }, true, 0, Text::library },
    { 186, "comp_key_en", "Comp Key On", Kind::boolean, 0, 1, 1, 1, 1, {}, true, 0, Text::library },
    { 187, "comp_hq", "Comp HQ", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 188, "comp_lr_link", "Comp LR Link", Kind::choice, 0, 4, 1, 1, 4, { "0", "25", "50", "75", "100" }, true, 0, Text::library },
    { 189, "de_wmode", "DeEsser Weight MS", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 190, "de2_wmode", "DeEsser2 Weight MS", Kind::boolean, 0, 1, 1, 1, 0, {}, true, 0, Text::library },
    { 191, "comp_chara", "Comp Chara", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, {}, true, 0, Text::library },
    { 192, "comp_devel", "Comp Devel", Kind::floating, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, {}, true, 0, Text::library },
    { 193, "eng_comp", "Engine comp", Kind::integer, 1, 8, 1, 1, 1, {}, false, 1, Text::library },
    { 194, "eng_sat", "Engine sat", Kind::integer, 1, 8, 1, 1, 1, {}, false, 1, Text::library },
    { 195, "eng_eq", "Engine eq", Kind::integer, 1, 8, 1, 1, 1, {}, false, 1, Text::library },
    { 196, "eng_de", "Engine de", Kind::integer, 1, 8, 1, 1, 1, {}, false, 1, Text::library },
    { 197, "eng_wide", "Engine wide", Kind::integer, 1, 8, 1, 1, 1, {}, false, 1, Text::library },
    { 198, "eng_lim", "Engine lim", Kind::integer, 1, 8, 1, 1, 1, {}, false, 1, Text::library },
};
// clang-format on

struct TextPair
{
    // Takes the plain value, not the normalised one, and a maximum text length. This is the shape
    // JUCE expects of a float parameter's text function.
    juce::String (*toText) (float, int);
    // Gives back a plain value. Fitting it to the parameter's range is a later step, done by the
    // conversion to a normalised value.
    float (*fromText) (const juce::String&);
};

// Returns both directions together, so a caller needs to test just one pointer for null before
// using either.
TextPair pairFor (Text t)
{
    switch (t)
    {
        case Text::frequency:     return { frequencyToText, frequencyFromText };
        case Text::percent:       return { percentToText, percentFromText };
        case Text::dryWet:        return { dryWetToText, dryWetFromText };
        case Text::signedPercent: return { signedPercentToText, signedPercentFromText };
        // Leaves the switch and reaches the null pair below. With no default label, a compiler
        // that warns about unhandled enumerators can point here when Text gains a new one.
        case Text::library:       break;
    }
    return { nullptr, nullptr };
}

// The normalised position of a plain value: ((v - start) / (end - start)) ^ skew.
float expectedNormalised (const ExpectedParameter& e, float v)
{
    // Computed apart from JUCE's range class, so the test doesn't check that class against itself.
    // For eq_freq0's default of 80 the position is (60 / 47980) ^ 0.25, about 0.188. The value
    // must not lie below start: a negative base with a fractional exponent gives NaN. The table
    // defaults passed in here meet that.
    return (float) std::pow ((double) (v - e.start) / (double) (e.end - e.start), (double) e.skew);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own processor
// at its default values and leaves nothing behind for the next.
class ParameterLayoutTable : public ::testing::Test
{
protected:
    // Owns the parameters. The raw pointers the tests take from it are valid while the fixture
    // lives and must not be deleted.
    MasteringChainProcessor processor;
};
} // namespace

// Pins order, identity, range, default and text for the whole list. The ASSERT checks end the test
// at once where going on would index or dereference something wrong, while the EXPECT checks let
// one run report several differences.
TEST_F (ParameterLayoutTable, HostListsEveryParameterInOrderWithItsDefinition)
{
    const auto& params = processor.getParameters();
    // The table is checked before the processor, so a row lost from the table isn't mistaken for a
    // missing parameter. The suffix differs from the next line because a vector's size is unsigned
    // and JUCE's array size is an int.
    ASSERT_EQ (expectedParameters.size(), 199u);
    // Must stop the test on failure, since the loop below uses the table's indices on this list.
    // Adding a parameter means changing this number, the one above and the table together.
    ASSERT_EQ (params.size(), 199);
    // The false argument asks for direct subgroups without descending into them. None at the top
    // level means the list is flat, with no group nodes for a host to show.
    EXPECT_TRUE (processor.getParameterTree().getSubgroups (false).isEmpty());

    int automatableCount = 0;

    for (size_t row = 0; row < expectedParameters.size(); ++row)
    {
        const auto& e = expectedParameters[row];
        // Without this, a row with a wrong index would be compared with some other parameter, and
        // the flood of mismatches would hide the real cause.
        ASSERT_EQ (e.index, (int) row) << "table row out of order";
        auto* p = params[e.index];
        // Adds the index and id to failures raised in the rest of this pass, which otherwise would
        // give the same source line for each row.
        SCOPED_TRACE (juce::String ("index ") + juce::String (e.index) + " " + e.id);

        EXPECT_EQ (p->getParameterIndex(), e.index);
        // The id and version hint are read through this subclass, and a failed cast gives null, so
        // the test stops before using it.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), juce::String (e.id));
        EXPECT_EQ (withId->getVersionHint(), e.versionHint);
        // The argument is a maximum length. It is far longer than the names in the table, so a
        // name can't match merely because it was cut short.
        EXPECT_EQ (p->getName (1024), juce::String (e.name));
        EXPECT_EQ (p->isAutomatable(), e.automatable);
        // Counts what the processor reports and not what the table says, so the total at the end
        // is a second check that doesn't rest on the automatable column.
        automatableCount += p->isAutomatable() ? 1 : 0;
        // The unit must not sit in the label, because the project's texts already contain it. A
        // host that puts the label after the value would otherwise show the unit twice, as in "80
        // Hz Hz".
        EXPECT_EQ (p->getLabel(), juce::String());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // A meta parameter tells the host that moving it may change others. None of the rows is
        // expected to claim that.
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        // Compares addresses, not values: the lookup by id and the host's list must lead to the
        // same object, so a change made through one is seen through the other.
        EXPECT_EQ (processor.apvts.getParameter (e.id), p);

        // The shared base of the four concrete types handled below. It gives access to the range,
        // so the range checks can be written once, ahead of the switch.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        EXPECT_FLOAT_EQ (range.interval, e.interval);
        EXPECT_FLOAT_EQ (range.skew, e.skew);
        // A symmetric skew bends both halves around the centre. The power formula used for
        // defaults and for the half-way point describes the one-sided form and would give other
        // numbers.
        EXPECT_FALSE (range.symmetricSkew);

        switch (e.kind)
        {
            case Kind::floating:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
                ASSERT_NE (f, nullptr);
                // This is the value in force after construction, in plain units. The next check is
                // about the default the host resets to, which is normalised, so each can fail
                // without the other.
                EXPECT_FLOAT_EQ (f->get(), e.defaultValue);
                EXPECT_NEAR (p->getDefaultValue(), expectedNormalised (e, e.defaultValue), 1.0e-5f);

                // Half-way travel lands where the skew says (within half a step for stepped ranges).
                const float mid = e.start + (e.end - e.start) * (float) std::pow (0.5, 1.0 / (double) e.skew);
                // Reverses the skew: half travel on eq_freq0 is 20 + 47980 * 0.5 ^ 4 = 3018.75.
                // For eq_q0 the result is 2.575, which lies between two steps of 0.01, so half an
                // interval is allowed. The second term, a ten-thousandth of the span, covers float
                // error and is the whole tolerance when the interval is 0.
                EXPECT_NEAR (ranged->convertFrom0to1 (0.5f), mid, e.interval * 0.5f + 1.0e-4f * (e.end - e.start));

                const auto pair = pairFor (e.text);
                // Both ends, the middle and two uneven points between them, so a wrong skew or a
                // clamp at either end shows up in the text as well.
                for (const float norm : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
                {
                    // The expected text is built from this converted value and not from norm,
                    // because conversion applies the skew and snaps to the interval before the
                    // parameter formats it.
                    const float plain = ranged->convertFrom0to1 (norm);
                    const auto text = p->getText (norm, 1024);
                    if (pair.toText != nullptr)
                    {
                        // Shows that the parameter was given this very function. What the function
                        // should print is settled by the ParameterValueText tests.
                        EXPECT_EQ (text, pair.toText (plain, 1024));
                        // Compares two readings of the same text and not the reading with norm.
                        // The text is rounded, so norm itself may not come back: 3018.75 is shown
                        // as "3.02 kHz" and reads as 3020.
                        EXPECT_NEAR (p->getValueForText (text), ranged->convertTo0to1 (pair.fromText (text)), 1.0e-6f);
                    }
                    else
                    {
                        // The library's text is the bare number.
                        EXPECT_FALSE (text.containsAnyOf ("%kHz+")) << text;
                        // Allows half of the last step the text can show. With an interval of 0.01
                        // that is 0.005. For gon_zoom, whose interval is 0, the relative part
                        // takes over: at 8 it is 0.0008 * 0.5 = 0.0004. The last term keeps the
                        // limit above zero when the value is 0 and there is no interval.
                        EXPECT_NEAR (text.getFloatValue(), plain, std::max (e.interval, 1.0e-4f * std::abs (plain)) * 0.5f + 1.0e-6f) << text;
                    }
                }
                break;
            }
            case Kind::boolean:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*> (p);
                ASSERT_NE (b, nullptr);
                // The table holds booleans as 0 or 1 in a float column, so the threshold turns the
                // number back into a truth value.
                EXPECT_EQ (b->get(), e.defaultValue > 0.5f);
                // Exact equality works here because 0 and 1 have exact float forms and are their
                // own normalised positions.
                EXPECT_EQ (p->getDefaultValue(), e.defaultValue);
                break;
            }
            case Kind::choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                juce::StringArray expectedChoices;
                // Builds a JUCE array from the row's strings so that one comparison covers count,
                // order and spelling, including upper and lower case.
                for (auto* s : e.choices)
                    expectedChoices.add (s);
                EXPECT_EQ (c->choices, expectedChoices);
                EXPECT_EQ (c->getIndex(), (int) e.defaultValue);
                // Follows the value through to what a host shows: the text must be the label at
                // the default index, not the index itself. For comp_mode at 1 that is "BUS".
                EXPECT_EQ (p->getCurrentValueAsText(), expectedChoices[(int) e.defaultValue]);
                break;
            }
            case Kind::integer:
            {
                auto* i = dynamic_cast<juce::AudioParameterInt*> (p);
                ASSERT_NE (i, nullptr);
                // Reads the limits as whole numbers, in addition to the float range already
                // compared above. The eng_ rows expect 1 and 8.
                EXPECT_EQ (i->getRange().getStart(), (int) e.start);
                EXPECT_EQ (i->getRange().getEnd(), (int) e.end);
                EXPECT_EQ (i->get(), (int) e.defaultValue);
                break;
            }
        }
    }

    // 199 parameters less the five eq_plink rows and the six eng_ rows. Change it along with the
    // table when a parameter is added or its automatable flag changes.
    EXPECT_EQ (automatableCount, 188);
}

// Runs text through the parameters themselves, so the range takes part as well as the function.
// The first half reads defaults and the second feeds in typed text. Neither sets a value, so the
// order of the cases doesn't matter.
TEST_F (ParameterLayoutTable, ParametersShowAndReadTheirOwnTexts)
{
    struct Case
    {
        const char* id;
        const char* textAtDefault;
    };
    // The frequency cases cover the display forms: whole Hz, kHz with two decimals, and kHz with
    // one. eq_freq2 is the delicate one, because its default of 1000 lies at the change of unit
    // and a value of 999.5 is still shown in Hz. The last two cases both have a plain default of
    // 0, yet one reads "50 %" and the other "0".
    for (const auto& c : { Case { "eq_freq0", "80 Hz" }, Case { "eq_freq2", "1.00 kHz" }, Case { "eq_freq3", "4.00 kHz" },
                           Case { "eq_freq4", "12.0 kHz" }, Case { "hicut_freq", "48.0 kHz" }, Case { "locut_freq", "20 Hz" },
                           Case { "de_freq", "7.00 kHz" }, Case { "comp_key", "5 Hz" }, Case { "sat_mix", "20 %" },
                           Case { "sat_outgain", "50 %" }, Case { "lim_transient", "0" } })
    {
        SCOPED_TRACE (c.id);
        auto* p = processor.apvts.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        // The text is made from the normalised value turned back into a plain one, so this also
        // shows that the trip through the skewed range doesn't spoil the display.
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (c.textAtDefault));
    }

    struct TypedCase
    {
        const char* id;
        const char* text;
        float plain;
    };
    // Several cases rely on the range and not on the text function. "no number" reads as 0, which
    // becomes 20 for eq_freq1 but 5 for locut_freq, the lowest value of each. "12k" reads as 12000
    // and stops at comp_key's maximum of 5000. For sat_outgain, "25" means -18 + 36 * 0.25 = -9,
    // and "abc" counts as 0 %, which is -18.
    for (const auto& c : { TypedCase { "eq_freq1", " 2.5K ", 2500.0f }, TypedCase { "eq_freq1", "800 hz", 800.0f },
                           TypedCase { "eq_freq1", "no number", 20.0f }, TypedCase { "locut_freq", "no number", 5.0f },
                           TypedCase { "comp_key", "12k", 5000.0f }, TypedCase { "sat_mix", "45 %", 0.45f },
                           TypedCase { "sat_mix", "-30", 0.3f }, TypedCase { "sat_outgain", "25", -9.0f },
                           TypedCase { "sat_outgain", "abc", -18.0f }, TypedCase { "lim_transient", "+25", 0.25f },
                           TypedCase { "lim_transient", "-150", -1.0f } })
    {
        SCOPED_TRACE (juce::String (c.id) + " <- \"" + c.text + "\"");
        auto* p = processor.apvts.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        // getValueForText returns a normalised position and changes nothing in the parameter. It
        // is converted back so that the cases can be written in plain units.
        const float plain = p->convertFrom0to1 (p->getValueForText (c.text));
        // The allowance grows with the value because the error comes from a power and its inverse
        // in float: about 0.25 at 2500. The fixed part serves expected values near 0.
        EXPECT_NEAR (plain, c.plain, std::abs (c.plain) * 1.0e-4f + 1.0e-4f);
    }
}

// Calls the formatters directly, without a processor or range, so rounding and unit changes can be
// tested at values no default happens to hit.
TEST (ParameterValueText, ValueToText)
{
    struct Case
    {
        // A plain function pointer, so one table can hold cases for all four formatters, which
        // share a signature. The name beside it is there for the failure message.
        juce::String (*fn) (float, int);
        const char* name;
        float value;
        const char* text;
    };
    // The unit and the number of decimals follow the value before rounding. That is why 999.5
    // gives "1000 Hz" while 1000 gives "1.00 kHz", and 9999 gives "10.00 kHz" while 10000 gives
    // "10.0 kHz". Halves go up, as 2.5 to "3 Hz" and 0.125 to "13 %" show. A small negative such
    // as -0.004 must become "0", with no minus sign left over.
    const Case cases[] {
        { frequencyToText, "frequency", 5.0f, "5 Hz" },
        { frequencyToText, "frequency", 2.5f, "3 Hz" },
        { frequencyToText, "frequency", 999.4f, "999 Hz" },
        { frequencyToText, "frequency", 999.5f, "1000 Hz" },
        { frequencyToText, "frequency", 1000.0f, "1.00 kHz" },
        { frequencyToText, "frequency", 4000.0f, "4.00 kHz" },
        { frequencyToText, "frequency", 9999.0f, "10.00 kHz" },
        { frequencyToText, "frequency", 10000.0f, "10.0 kHz" },
        { frequencyToText, "frequency", 12345.0f, "12.3 kHz" },
        { frequencyToText, "frequency", 48000.0f, "48.0 kHz" },
        { percentToText, "percent", 0.0f, "0 %" },
        { percentToText, "percent", 0.2f, "20 %" },
        { percentToText, "percent", 0.125f, "13 %" },
        { percentToText, "percent", 1.0f, "100 %" },
        { dryWetToText, "dry/wet", -18.0f, "0 %" },
        { dryWetToText, "dry/wet", -9.0f, "25 %" },
        { dryWetToText, "dry/wet", 0.0f, "50 %" },
        { dryWetToText, "dry/wet", 18.0f, "100 %" },
        { signedPercentToText, "signed percent", 0.25f, "+25" },
        { signedPercentToText, "signed percent", 0.0f, "0" },
        { signedPercentToText, "signed percent", -0.5f, "-50" },
        { signedPercentToText, "signed percent", -0.004f, "0" },
        { signedPercentToText, "signed percent", 1.0f, "+100" },
        { signedPercentToText, "signed percent", -1.0f, "-100" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.fn (c.value, 0), juce::String (c.text)) << c.name << " " << c.value;
        // A length of 2 would cut "5 Hz" to its first two characters if it were obeyed. The same
        // full text is expected as with 0, so a caller can't use this argument to get a shorter
        // text.
        EXPECT_EQ (c.fn (c.value, 2), juce::String (c.text)) << c.name << " " << c.value << " ignores the length";
    }
}

// Covers the parsers on their own, including empty text and text without a number. They have no
// way to report failure, so unreadable input turns into an ordinary value.
TEST (ParameterValueText, TextToValue)
{
    struct Case
    {
        // The parsers share this signature too. The result is in plain units, so for the dry/wet
        // function it lies between -18 and 18 and not between 0 and 100.
        float (*fn) (const juce::String&);
        const char* name;
        const char* text;
        float value;
    };
    // The parsers treat signs and limits differently. Frequency keeps a negative, so "-50" gives
    // -50 and the limit is left to the parameter's range. Percent and dry/wet drop the sign, so
    // "-25" and "25" both give -9, and they stop at 100 %. Signed percent keeps the sign and stops
    // at -1 and 1. In a frequency, "k" in either case multiplies by 1000 and digits after it are
    // ignored, so "12k5" is 12000. A lone "k" is 0.
    const Case cases[] {
        { frequencyFromText, "frequency", " 2.5K ", 2500.0f },
        { frequencyFromText, "frequency", "800 hz", 800.0f },
        { frequencyFromText, "frequency", "12k5", 12000.0f },
        { frequencyFromText, "frequency", "1.00 kHz", 1000.0f },
        { frequencyFromText, "frequency", "48.0 kHz", 48000.0f },
        { frequencyFromText, "frequency", "no number", 0.0f },
        { frequencyFromText, "frequency", "k", 0.0f },
        { frequencyFromText, "frequency", "", 0.0f },
        { frequencyFromText, "frequency", "-50", -50.0f },
        { percentFromText, "percent", "45 %", 0.45f },
        { percentFromText, "percent", "-30", 0.3f },
        { percentFromText, "percent", "250", 1.0f },
        { percentFromText, "percent", "abc", 0.0f },
        { percentFromText, "percent", "12.5%", 0.125f },
        { dryWetFromText, "dry/wet", "25", -9.0f },
        { dryWetFromText, "dry/wet", "150", 18.0f },
        { dryWetFromText, "dry/wet", "abc", -18.0f },
        { dryWetFromText, "dry/wet", "50 %", 0.0f },
        { dryWetFromText, "dry/wet", "-25", -9.0f },
        { signedPercentFromText, "signed percent", "+25", 0.25f },
        { signedPercentFromText, "signed percent", "-150", -1.0f },
        { signedPercentFromText, "signed percent", "-50", -0.5f },
        { signedPercentFromText, "signed percent", "abc", 0.0f },
        { signedPercentFromText, "signed percent", "300", 1.0f },
    };
    // The comparison allows a few float rounding steps and no more, so where 0 is expected the
    // parser has to return zero and not merely something small.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (c.fn (c.text), c.value) << c.name << " \"" << c.text << "\"";
}

// Text typed back from what a parameter shows lands within the text's own resolution.
TEST (ParameterValueText, ShownTextReadsBackWithinItsResolution)
{
    // Multiplying by 1.01 spreads the samples evenly over the octaves, a little over 900 of them,
    // so low and high frequencies are tested equally densely. A fixed step would put most samples
    // in the top range.
    for (float v = 5.0f; v <= 48000.0f; v *= 1.01f)
    {
        const auto text = frequencyToText (v, 0);
        // Half of the last digit shown in each form: whole Hz allows 0.5, two decimals of kHz are
        // steps of 10 Hz and allow 5, one decimal is steps of 100 Hz and allows 50. The limits
        // must follow those in frequencyToText, so changing its unit switch or decimals means
        // changing this line.
        const float tolerance = v < 999.5f ? 0.5f : (v < 10000.0f ? 5.0f : 50.0f);
        // The extra thousandth leaves room for float error when a sample falls almost exactly
        // between two shown values and already uses up the full half step.
        EXPECT_NEAR (frequencyFromText (text), v, tolerance * 1.001f) << text;
    }
    // One counter drives three ranges, ends included: 0 to 1, -1 to 1 and -18 to 18. At 50 they
    // stand at 0.5, 0 and 0.
    for (int i = 0; i <= 100; ++i)
    {
        const float percent = (float) i / 100.0f;
        EXPECT_NEAR (percentFromText (percentToText (percent, 0)), percent, 0.005f);
        // Moves in steps of 0.02, which is two whole percent, and passes through both signs and
        // zero, so a sign lost in either direction would show.
        const float signedPercent = (float) (i - 50) / 50.0f;
        EXPECT_NEAR (signedPercentFromText (signedPercentToText (signedPercent, 0)), signedPercent, 0.005f);
        // 0.36 is one percent of the 36-wide range, so the counter is also the percentage expected
        // in the text: at 25 this is -9, shown as "25 %".
        const float dryWet = (float) (i - 50) * 0.36f;
        // Half a percent is 0.18 in plain units, matching the 0.005 used for the two percent
        // forms. The small extra covers float error from scaling to a percentage and back.
        EXPECT_NEAR (dryWetFromText (dryWetToText (dryWet, 0)), dryWet, 0.18f + 1.0e-4f);
    }
}
