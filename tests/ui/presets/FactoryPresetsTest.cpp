/*
 * Ties together the embedded factory preset files, the generator that builds the same files from
 * its table, and the loader that applies one by its menu name. The main columns are repeated here,
 * so the presets are checked against values that do not come from the generator. Choices are given
 * by wording and turned into an index through the processor's own parameters, while numbers are
 * compared in plain units. Each test makes its own processor, and the load test makes one per
 * preset, so no setting carries over.
 */
#include "processor/MasteringChainProcessor.h"
#include "support/PlainParameters.h"
#include "ui/presets/FactoryPresets.h"

#include "../tools/presets/FactoryPresetTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
// The factory table's columns.
struct Row
{
    const char* file;
    // Choice columns hold the wording in the parameter's list, letter case included, not an index.
    const char* eqModel;
    const char* compMode;
    float compThresh, compRatio;
    const char* satMode;
    float satDrive;
    float wideAmt;
    const char* wideMode;
    const char* limMode;
    float limCeil;
};

// Filled by position, so a new column needs its value at the same place in every row. A new
// factory file needs a row too, or its contents go unchecked.
const Row rows[] = {
    { "01 Partial Origin.kestalpreset", "PARTIAL F", "BUS", -16, 1.5f, "Warmth", 2.4f, 0.25f, "PARTIAL OFF", "STANDARD", -1 },
    { "02 Partial Instant Clarity.kestalpreset", "PARTIAL F", "BUS", -16, 1.4f, "Tape", 1, 0, "PARTIAL W S1", "STANDARD", -1 },
    { "03 Partial Air Sheen.kestalpreset", "PARTIAL F", "NEUTRAL", -17, 1.3f, "Tape", 1, 0.2f, "PARTIAL OFF", "CLEAN", -1 },
    { "04 Partial De-Harsh.kestalpreset", "PARTIAL F L", "BUS", -16, 1.5f, "Tape", 1, 0, "PARTIAL W S1", "CLEAN", -1 },
    { "05 Partial Warm Body.kestalpreset", "PARTIAL F", "VARI-MU", -16, 1.6f, "Tube", 3.6f, 0, "PARTIAL W S1", "PRESSURE", -1 },
    { "06 Partial Tight Bass.kestalpreset", "PARTIAL F", "FET", -15, 1.8f, "Tape", 1, 0, "PARTIAL OFF", "STANDARD", -1 },
    { "07 Partial Sub Anchor.kestalpreset", "PARTIAL F", "BUS", -14, 1.4f, "Tape", 1, 0, "PARTIAL OFF", "PRESSURE", -1 },
    { "08 Partial Master Polish.kestalpreset", "PARTIAL F", "BUS", -19, 1.3f, "Tape", 1, 0.12f, "PARTIAL OFF", "CLEAN", -1 },
    { "09 Clean Master.kestalpreset", "NATURAL", "BUS", -15, 1.5f, "Tape", 1, 0, "PARTIAL W S1", "CLEAN", -1 },
    { "10 Warm Tape.kestalpreset", "AN SOFT", "VARI-MU", -16, 1.6f, "Tape", 5.5f, 0, "PARTIAL W S1", "PRESSURE", -1 },
    { "11 Bright Pop.kestalpreset", "DIGITAL", "VCA", -16, 2, "Tape", 1, 0.22f, "PARTIAL OFF", "STANDARD", -1 },
    { "12 Gentle Glue.kestalpreset", "NATURAL", "VARI-MU", -19, 1.4f, "Tape", 1, 0, "PARTIAL W S1", "CLEAN", -1 },
    { "13 Deep and Wide.kestalpreset", "NATURAL", "BUS", -15, 1.5f, "Tape", 1, 0.55f, "PARTIAL OFF", "STANDARD", -1 },
    { "14 Vocal Focus.kestalpreset", "NATURAL", "OPTO", -17, 1.8f, "Tape", 1, 0.15f, "PARTIAL OFF", "SMOOTH", -1 },
    { "15 Loud Club.kestalpreset", "DIGITAL", "PWM", -15, 2.6f, "Body", 3.4f, 0.18f, "PARTIAL OFF", "STANDARD", -0.9f },
    { "16 Voice Podcast.kestalpreset", "NATURAL", "VARI-MU", -22, 2.6f, "Tape", 1, 0, "PARTIAL OFF", "CLEAN", -1.5f },
};

// Returns an empty string when no embedded file has that name, so callers test for emptiness or
// let their comparison fail. The length is passed along, so the data need not end in a zero byte.
juce::String resourceText (const char* originalFileName)
{
    for (const auto& r : factoryPresetResources())
        if (r.originalFileName == originalFileName)
            return juce::String::fromUTF8 (r.data, r.size);
    return {};
}

// Finds a choice's index by its exact wording. The failures stay apart: -2 means the id is unknown
// or not a choice parameter, -1 that its list lacks the text. Neither is a valid index, so a
// misspelt row cannot match a stored value.
int choiceIndex (MasteringChainProcessor& p, const char* id, const char* text)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (id));
    return choice != nullptr ? choice->choices.indexOf (text) : -2;
}
} // namespace

TEST (FactoryPresets, EmbeddedTable)
{
    MasteringChainProcessor p;
    const auto resources = factoryPresetResources();
    ASSERT_EQ (resources.size(), 16u);
    juce::StringArray files;
    for (const auto& r : resources)
        files.add (r.originalFileName);
    // With the count fixed at 16 and 16 different names in the table, finding each one also rules
    // out extra files.
    for (const auto& row : rows)
        EXPECT_TRUE (files.contains (row.file)) << row.file;

    // Every parameter but the six engine selectors, ids in byte order up to wide_ss_mode, then ten fixed.
    std::vector<std::string> alphabetical;
    const char* trailing[] = { "comp_chara", "comp_devel", "de_wmode", "de2_wmode", "de_listen", "eq_listen",
                               "sat_post_en", "sat_post_lo", "sat_post_hi", "sat_post_slope" };
    for (auto* param : p.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        if (! id.startsWith ("eng_") && std::find (std::begin (trailing), std::end (trailing), id) == std::end (trailing))
            alphabetical.push_back (id.toStdString());
    }
    // std::string compares bytes, so digits come before the underscore and the underscore before
    // lower case letters. A natural or case-blind sort could give another order than the files
    // have.
    std::sort (alphabetical.begin(), alphabetical.end());
    ASSERT_EQ (alphabetical.back(), "wide_ss_mode");
    std::vector<std::string> expectedOrder = alphabetical;
    expectedOrder.insert (expectedOrder.end(), std::begin (trailing), std::end (trailing));
    // 183 sorted ids plus the ten at the end. A new parameter changes this count and must go into
    // all the embedded files, unless its id starts with eng_.
    ASSERT_EQ (expectedOrder.size(), 193u);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        const auto text = resourceText (row.file);
        ASSERT_TRUE (text.isNotEmpty());
        // Compared as text, because parsing would hide a change in spacing or attribute order. The
        // whole file is a single line.
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <State chainOrder0=\"1\" chainOrder1=\"2\" "
                                      "chainOrder2=\"0\" chainOrder3=\"3\"><PARAM "));
        EXPECT_TRUE (text.endsWith ("</State>"));
        EXPECT_FALSE (text.containsAnyOf ("\r\n"));

        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        std::vector<std::string> ids;
        std::map<juce::String, double> values;
        for (auto* child : xml->getChildIterator())
        {
            ASSERT_TRUE (child->hasTagName ("PARAM"));
            const auto id = child->getStringAttribute ("id");
            ids.push_back (id.toStdString());
            const auto valueText = child->getStringAttribute ("value");
            values[id] = valueText.getDoubleValue();
            auto* param = p.apvts.getParameter (id);
            ASSERT_NE (param, nullptr) << id;
            const auto range = param->getNormalisableRange();
            EXPECT_GE (values[id], range.start) << id;
            EXPECT_LE (values[id], range.end) << id;
            // Plain decimals only, without exponent, unit or decimal comma; getDoubleValue would
            // not report text it could not use.
            EXPECT_TRUE (valueText.containsOnly ("-0123456789.")) << id << " = " << valueText;
        }
        // This also catches missing and repeated ids. The map lookups below cannot: reading a
        // missing id gives 0, which is just what gon_type expects.
        EXPECT_EQ (ids, expectedOrder);

        EXPECT_EQ (values["eq_model"], choiceIndex (p, "eq_model", row.eqModel));
        EXPECT_EQ (values["comp_mode"], choiceIndex (p, "comp_mode", row.compMode));
        EXPECT_FLOAT_EQ ((float) values["comp_thresh"], row.compThresh);
        EXPECT_FLOAT_EQ ((float) values["comp_ratio"], row.compRatio);
        EXPECT_EQ (values["sat_mode"], choiceIndex (p, "sat_mode", row.satMode));
        EXPECT_FLOAT_EQ ((float) values["sat_drive"], row.satDrive);
        EXPECT_FLOAT_EQ ((float) values["wide_amt"], row.wideAmt);
        EXPECT_EQ (values["wide_ss_mode"], choiceIndex (p, "wide_ss_mode", row.wideMode));
        EXPECT_EQ (values["lim_mode"], choiceIndex (p, "lim_mode", row.limMode));
        EXPECT_FLOAT_EQ ((float) values["lim_ceil"], row.limCeil);
        for (const char* power : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
            EXPECT_EQ (values[power], 1.0) << power;
        EXPECT_EQ (values["gon_persist"], 1.0);
        EXPECT_EQ (values["gon_speed"], 1.0);
        EXPECT_EQ (values["gon_type"], 0.0);
        EXPECT_EQ (values["gon_zoom"], 1.0);
        // Listen, solo, monitor, bypass and dither as a new instance has them.
        for (const char* id : { "eq_listen", "de_listen", "eq_solo", "comp_solo", "sat_solo", "de_solo", "wide_solo",
                                "mono_monitor", "eq_bypass", "comp_bypass", "sat_bypass", "de_bypass", "wide_bypass",
                                "lim_bypass", "lim_dither_en", "lim_dither_type", "lim_bitdepth" })
        {
            // Defaults are kept as 0 to 1, so they are turned into plain units before the
            // comparison.
            auto* param = p.apvts.getParameter (id);
            EXPECT_EQ (values[id], param->convertFrom0to1 (param->getDefaultValue())) << id;
        }
    }
}

TEST (FactoryPresets, GeneratorGivesTheEmbeddedFilesByteForByte)
{
    MasteringChainProcessor p;
    // Builds all the files afresh from the generator's table. Changing the table or the number
    // format without renewing the embedded files fails here, and so does a generated name that is
    // not embedded, since its text comes back empty.
    const auto files = factorypresets::build (p);
    ASSERT_EQ (files.size(), 16u);
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.fileName);
        EXPECT_EQ (f.text, resourceText (f.fileName.toRawUTF8()));
    }
}

TEST (FactoryPresets, GeneratorRefusesWhatTheLayoutDoesNotAccept)
{
    MasteringChainProcessor p;
    const auto param = [&p] (const char* id) -> juce::RangedAudioParameter& { return *p.apvts.getParameter (id); };

    struct NumberCase
    {
        const char* id;
        double value;
        const char* expected; // nullptr: refused
    };
    // comp_thresh shows the rules: -60 and 12 are the ends and pass, -60.1 and 12.1 lie outside,
    // and -16.05 is inside but off the steps. eq_model is refused although 0 is a valid index,
    // because a choice must be given by wording. NaN has its own case because every range
    // comparison with it is false.
    const NumberCase numbers[] = {
        { "comp_thresh", -16.0, "-16" },   { "comp_thresh", -60.0, "-60" },  { "comp_thresh", 12.0, "12" },
        { "comp_thresh", -60.1, nullptr }, { "comp_thresh", 12.1, nullptr }, { "comp_thresh", -16.05, nullptr },
        { "lim_ceil", -0.9, "-0.9" },      { "lim_ceil", -1.5, "-1.5" },     { "lim_ceil", 0.05, nullptr },
        { "lim_ceil", -0.33, nullptr },    { "sat_drive", 2.4, "2.4" },      { "sat_drive", 0.99, nullptr },
        { "wide_amt", 0.125, "0.125" },    { "wide_amt", 2.001, nullptr },   { "gon_zoom", 1.0, "1" },
        { "eq_freq3", 3500.0, "3500" },    { "eq_freq3", 19.9, nullptr },    { "eq_power", 1.0, "1" },
        { "eq_power", 2.0, nullptr },      { "eq_model", 0.0, nullptr },     { "comp_ratio", std::nan (""), nullptr },
    };
    for (const auto& c : numbers)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value, 4));
        // Accepted numbers lose needless decimals, 1.0 becoming 1, while a refused one throws
        // rather than being rounded to the nearest step.
        if (c.expected != nullptr)
            EXPECT_EQ (factorypresets::numberValueText (param (c.id), c.value), c.expected);
        else
            EXPECT_THROW (factorypresets::numberValueText (param (c.id), c.value), factorypresets::Refused);
    }

    struct ChoiceCase
    {
        const char* id;
        const char* text;
        const char* expected;
    };
    // An index depends on the order of its list, so an entry inserted before PARTIAL F would move
    // it from 11 and change what stored presets mean. The whole wording must match: PARTIAL F is
    // not confused with PARTIAL F L, and Warm is not taken for Warmth. comp_thresh has no list at
    // all.
    const ChoiceCase choices[] = {
        { "eq_model", "PARTIAL F", "11" }, { "eq_model", "PARTIAL F L", "12" }, { "comp_mode", "VARI-MU", "7" },
        { "sat_mode", "Warmth", "8" },     { "wide_ss_mode", "PARTIAL W S1", "1" }, { "lim_mode", "CLEAN", "4" },
        { "eq_model", "partial f", nullptr }, { "sat_mode", "Warm", nullptr }, { "comp_thresh", "BUS", nullptr },
    };
    for (const auto& c : choices)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + c.text);
        if (c.expected != nullptr)
            EXPECT_EQ (factorypresets::choiceValueText (param (c.id), c.text), c.expected);
        else
            EXPECT_THROW (factorypresets::choiceValueText (param (c.id), c.text), factorypresets::Refused);
    }
}

TEST (FactoryPresets, LoadByMenuName)
{
    EXPECT_EQ (factoryPresetMenuName ("01 Partial Origin.kestalpreset"), "01 Partial Origin");
    EXPECT_EQ (factoryPresetMenuName ("X.KESTALPRESET"), "X");
    EXPECT_EQ (factoryPresetMenuName ("Other.xml"), "Other");

    const auto names = factoryPresetNames();
    ASSERT_EQ (names.size(), 16);
    EXPECT_EQ (names[0], "01 Partial Origin");
    EXPECT_EQ (names[15], "16 Voice Podcast");

    for (const auto& row : rows)
    {
        const auto name = factoryPresetMenuName (row.file);
        SCOPED_TRACE (name);
        MasteringChainProcessor p;
        // A fresh processor for each preset, so a value the loader skips cannot be left over from
        // the previous row. The settings below start at 2, 2, 1 and 3, away from the 1, 1, 0 and 1
        // that a load must give.
        PresetStore store { "kept", &p, "Before" };
        setPlain (p, "gon_persist", 2.0f);
        setPlain (p, "gon_speed", 2.0f);
        setPlain (p, "gon_type", 1.0f);
        setPlain (p, "gon_zoom", 3.0f);
        // The preset text has no eng_ ids, so the return from 6 to 1 has to come from the load
        // itself, not from a stored value.
        for (const char* id : { "eng_comp", "eng_sat", "eng_eq", "eng_de", "eng_wide", "eng_lim" })
            setPlain (p, id, 6.0f);
        // match_en is among the stored ids, but a load has to leave the current setting alone.
        setPlain (p, "match_en", 1.0f);

        loadFactoryPreset (store, name);
        EXPECT_EQ (store.currentPresetName, name);
        EXPECT_EQ (store.lastLoadError, "kept");
        EXPECT_EQ (plain (p, "gon_persist"), 1.0f);
        EXPECT_EQ (plain (p, "gon_speed"), 1.0f);
        EXPECT_EQ (plain (p, "gon_type"), 0.0f);
        EXPECT_FLOAT_EQ (plain (p, "gon_zoom"), 1.0f);
        for (const char* id : { "eng_comp", "eng_sat", "eng_eq", "eng_de", "eng_wide", "eng_lim" })
            EXPECT_EQ (plain (p, id), 1.0f) << id;
        EXPECT_EQ (plain (p, "match_en"), 1.0f) << "a preset never changes UNITY";

        // The Part's columns as the parameters now hold them.
        EXPECT_EQ ((int) plain (p, "eq_model"), choiceIndex (p, "eq_model", row.eqModel));
        EXPECT_EQ ((int) plain (p, "comp_mode"), choiceIndex (p, "comp_mode", row.compMode));
        EXPECT_NEAR (plain (p, "comp_thresh"), row.compThresh, 1.0e-4);
        EXPECT_NEAR (plain (p, "comp_ratio"), row.compRatio, 1.0e-4);
        EXPECT_EQ ((int) plain (p, "sat_mode"), choiceIndex (p, "sat_mode", row.satMode));
        EXPECT_NEAR (plain (p, "sat_drive"), row.satDrive, 1.0e-4);
        EXPECT_NEAR (plain (p, "wide_amt"), row.wideAmt, 1.0e-4);
        // A stored PARTIAL OFF reads back as PARTIAL OFF, with no partial depth.
        const int storedPartialMode = choiceIndex (p, "wide_ss_mode", row.wideMode);
        // True for the PARTIAL OFF rows; PARTIAL W S1 has index 1. Their wide_partial_add must
        // read exactly 0 whatever the file stores, so it is left out of the comparison with the
        // text below.
        const bool oldPartialRule = storedPartialMode == 0;
        EXPECT_EQ ((int) plain (p, "wide_ss_mode"), storedPartialMode);
        if (oldPartialRule)
        {
            EXPECT_EQ (plain (p, "wide_partial_add"), 0.0f);
        }
        EXPECT_EQ ((int) plain (p, "lim_mode"), choiceIndex (p, "lim_mode", row.limMode));
        EXPECT_NEAR (plain (p, "lim_ceil"), row.limCeil, 1.0e-4);
        for (const char* power : { "eq_power", "comp_power", "sat_power", "de_power", "wide_power", "lim_power" })
            EXPECT_EQ (plain (p, power), 1.0f) << power;

        // Every value of the text arrives as written: on the parameter's steps and inside its range.
        const auto xml = juce::parseXML (resourceText (row.file));
        ASSERT_NE (xml, nullptr);
        for (auto* child : xml->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");
            // These four are in the file, but the parameters need not match it after a load;
            // match_en still holds the 1 set above.
            if (id == "match_en" || id == "unity_render" || id == "mon_dim" || id == "mon_pol")
                continue;
            if (oldPartialRule && id == "wide_partial_add")
                continue;
            const auto written = child->getStringAttribute ("value").getDoubleValue();
            // The tolerance grows with the value: 3.5 for 3500, but 0.001 for anything up to 1.
            EXPECT_NEAR (plain (p, id.toRawUTF8()), written, 1.0e-3 * std::max (1.0, std::abs (written))) << id;
        }
    }

    // An unknown name changes nothing.
    MasteringChainProcessor p;
    PresetStore store { {}, &p, "Before" };
    // The factory thresholds run from -22 to -14, so any preset applied by mistake would show
    // against -3.
    setPlain (p, "comp_thresh", -3.0f);
    const int generation = p.stateGeneration.load();
    // Menu names must match in full and in letter case, and a file name with its extension is not
    // one. The generation was read after setPlain, so only a change made by these loads would move
    // it.
    for (const char* name : { "Unknown", "01 partial origin", "01 Partial Origin.kestalpreset", "" })
    {
        SCOPED_TRACE (name);
        loadFactoryPreset (store, name);
        EXPECT_EQ (store.currentPresetName, "Before");
        EXPECT_FLOAT_EQ (plain (p, "comp_thresh"), -3.0f);
        EXPECT_EQ (p.stateGeneration.load(), generation);
    }
}
