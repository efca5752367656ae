#include "FactoryPresetTable.h"

#include "processor/MasteringChainProcessor.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace factorypresets
{
namespace
{
// One value of a preset: a number in the parameter's own units, or a choice text looked up in the
// parameter's choice list.
struct Setting
{
    const char* id;
    double number;
    const char* choice;
};

Setting num (const char* id, double v) { return { id, v, nullptr }; }
Setting pick (const char* id, const char* text) { return { id, 0.0, text }; }
Setting on (const char* id) { return { id, 1.0, nullptr }; }

struct Preset
{
    const char* fileName;
    std::vector<Setting> settings;
};

// Shared by every preset: the image-view settings the factory set carries, every unit powered, and
// the limiter's inter-sample peak detection on so the ceiling holds as a true-peak ceiling.
std::vector<Setting> common()
{
    return { pick ("gon_persist", "SHORT"), pick ("gon_speed", "NORM"), pick ("gon_type", "LINE"), num ("gon_zoom", 1.0),
             on ("eq_power"),          on ("comp_power"),         on ("sat_power"),        on ("de_power"),
             on ("wide_power"),        on ("lim_power"),          pick ("lim_os", "x4") };
}

const std::vector<Preset>& presets()
{
    static const std::vector<Preset> table {
        // The PARTIAL starting point: a touch of harmonic lift at both ends, gentle bus glue, warmth and a little width.
        { "01 Partial Origin.kestalpreset",
          { pick ("eq_model", "PARTIAL F"), num ("eq_pamt0", 10), num ("eq_pamt4", 8),
            pick ("comp_mode", "BUS"), num ("comp_thresh", -16), num ("comp_ratio", 1.5), num ("comp_attack", 30),
            num ("comp_release", 200), num ("comp_makeup", 0.5),
            pick ("sat_mode", "Warmth"), num ("sat_drive", 2.4), num ("sat_mix", 0.25),
            num ("wide_amt", 0.25), pick ("wide_ss_mode", "PARTIAL OFF"),
            pick ("lim_mode", "STANDARD"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Clears the low mids and lifts presence and air partials; the partial widener opens the top.
        { "02 Partial Instant Clarity.kestalpreset",
          { pick ("eq_model", "PARTIAL F"), num ("eq_pamt1", -10), num ("eq_pamt3", 12), num ("eq_pamt4", 10),
            pick ("comp_mode", "BUS"), num ("comp_thresh", -16), num ("comp_ratio", 1.4), num ("comp_attack", 30),
            num ("comp_release", 150),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL W S1"), num ("wide_partial_add", 0.2),
            pick ("lim_mode", "STANDARD"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // A high partial shelf at 14 kHz for sheen, neutral compression, slight width and a clean limiter.
        { "03 Partial Air Sheen.kestalpreset",
          { pick ("eq_model", "PARTIAL F"), num ("eq_freq4", 14000), num ("eq_pamt4", 18), num ("eq_pamt3", 4),
            pick ("comp_mode", "NEUTRAL"), num ("comp_thresh", -17), num ("comp_ratio", 1.3), num ("comp_attack", 25),
            num ("comp_release", 180),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0.2), pick ("wide_ss_mode", "PARTIAL OFF"),
            pick ("lim_mode", "CLEAN"), num ("lim_ceil", -1), num ("lim_ingain", 2.5) } },
        // Linear-phase partial cuts at 2.5 and 3.5 kHz and a dynamic band on the 3.5 kHz region tame harshness.
        { "04 Partial De-Harsh.kestalpreset",
          { pick ("eq_model", "PARTIAL F L"), num ("eq_freq2", 2500), num ("eq_pamt2", -6), num ("eq_freq3", 3500),
            num ("eq_pamt3", -15),
            pick ("comp_mode", "BUS"), num ("comp_thresh", -16), num ("comp_ratio", 1.5), num ("comp_attack", 30),
            num ("comp_release", 200),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("de2_freq", 3500), num ("de2_thresh", -28), num ("de2_ratio", 3), num ("de2_reduction", 0.6),
            num ("de2_bw", 1.2),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL W S1"),
            pick ("lim_mode", "CLEAN"), num ("lim_ceil", -1), num ("lim_ingain", 2.5) } },
        // Adds low and low-mid partial weight, softens the top, slow vari-mu glue and tube colour.
        { "05 Partial Warm Body.kestalpreset",
          { pick ("eq_model", "PARTIAL F"), num ("eq_pamt0", 12), num ("eq_freq1", 200), num ("eq_pamt1", 8),
            num ("eq_pamt4", -6),
            pick ("comp_mode", "VARI-MU"), num ("comp_thresh", -16), num ("comp_ratio", 1.6), num ("comp_attack", 40),
            num ("comp_release", 300),
            pick ("sat_mode", "Tube"), num ("sat_drive", 3.6), num ("sat_mix", 0.3),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL W S1"),
            pick ("lim_mode", "PRESSURE"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Firms the low end: sub rumble cut, a focused 60 Hz partial lift, 200 Hz boom taken out, FET control, mono lows.
        { "06 Partial Tight Bass.kestalpreset",
          { pick ("eq_model", "PARTIAL F"), num ("eq_freq0", 60), num ("eq_pamt0", 8), num ("eq_freq1", 200),
            num ("eq_pamt1", -10), on ("locut_en"), num ("locut_freq", 25), pick ("locut_slope", "24"),
            pick ("comp_mode", "FET"), num ("comp_thresh", -15), num ("comp_ratio", 1.8), num ("comp_attack", 20),
            num ("comp_release", 120),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL OFF"), on ("wide_safe"),
            pick ("lim_mode", "STANDARD"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Anchors the sub: a 50 Hz partial lift over a steep 20 Hz cut, steady bus compression, mono lows, dense limiting.
        { "07 Partial Sub Anchor.kestalpreset",
          { pick ("eq_model", "PARTIAL F"), num ("eq_freq0", 50), num ("eq_pamt0", 14), on ("locut_en"),
            num ("locut_freq", 20), pick ("locut_slope", "24"),
            pick ("comp_mode", "BUS"), num ("comp_thresh", -14), num ("comp_ratio", 1.4), num ("comp_attack", 30),
            num ("comp_release", 200),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL OFF"), on ("wide_safe"),
            pick ("lim_mode", "PRESSURE"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Final polish: small partial lifts low and high, a slight mid dip, light glue, a hint of width.
        { "08 Partial Master Polish.kestalpreset",
          { pick ("eq_model", "PARTIAL F"), num ("eq_pamt0", 4), num ("eq_pamt2", -3), num ("eq_pamt4", 8),
            pick ("comp_mode", "BUS"), num ("comp_thresh", -19), num ("comp_ratio", 1.3), num ("comp_attack", 30),
            num ("comp_release", 200),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0.12), pick ("wide_ss_mode", "PARTIAL OFF"),
            pick ("lim_mode", "CLEAN"), num ("lim_ceil", -1), num ("lim_ingain", 2.5) } },
        // Transparent: almost flat EQ, moderate bus compression, little saturation, a clean limiter.
        { "09 Clean Master.kestalpreset",
          { pick ("eq_model", "NATURAL"), num ("eq_gain0", 0.5), num ("eq_gain4", 1),
            pick ("comp_mode", "BUS"), num ("comp_thresh", -15), num ("comp_ratio", 1.5), num ("comp_attack", 30),
            num ("comp_release", 200),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1), num ("sat_mix", 0.1),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL W S1"),
            pick ("lim_mode", "CLEAN"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Analog soft EQ with a warm low shelf and a rolled top, vari-mu glue and driven tape.
        { "10 Warm Tape.kestalpreset",
          { pick ("eq_model", "AN SOFT"), num ("eq_gain0", 1.5), num ("eq_gain4", -1),
            pick ("comp_mode", "VARI-MU"), num ("comp_thresh", -16), num ("comp_ratio", 1.6), num ("comp_attack", 40),
            num ("comp_release", 300),
            pick ("sat_mode", "Tape"), num ("sat_drive", 5.5), num ("sat_mix", 0.35),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL W S1"),
            pick ("lim_mode", "PRESSURE"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Forward and bright: presence and air lifts, a small low-mid dip, punchy VCA compression, wider image.
        { "11 Bright Pop.kestalpreset",
          { pick ("eq_model", "DIGITAL"), num ("eq_gain1", -1), num ("eq_gain3", 1.5), num ("eq_gain4", 2.5),
            pick ("comp_mode", "VCA"), num ("comp_thresh", -16), num ("comp_ratio", 2), num ("comp_attack", 15),
            num ("comp_release", 120),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0.22), pick ("wide_ss_mode", "PARTIAL OFF"),
            pick ("lim_mode", "STANDARD"), num ("lim_ceil", -1), num ("lim_ingain", 4) } },
        // Flat EQ and slow, low-ratio vari-mu compression that binds the mix without changing its tone.
        { "12 Gentle Glue.kestalpreset",
          { pick ("eq_model", "NATURAL"),
            pick ("comp_mode", "VARI-MU"), num ("comp_thresh", -19), num ("comp_ratio", 1.4), num ("comp_attack", 30),
            num ("comp_release", 250),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL W S1"),
            pick ("lim_mode", "CLEAN"), num ("lim_ceil", -1), num ("lim_ingain", 2) } },
        // Deeper lows and a wide top: side width above 180 Hz only, lows kept mono.
        { "13 Deep and Wide.kestalpreset",
          { pick ("eq_model", "NATURAL"), num ("eq_gain0", 2), num ("eq_gain4", 1.5),
            pick ("comp_mode", "BUS"), num ("comp_thresh", -15), num ("comp_ratio", 1.5), num ("comp_attack", 30),
            num ("comp_release", 200),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("wide_amt", 0.55), pick ("wide_ss_mode", "PARTIAL OFF"), num ("wide_locut", 180), on ("wide_safe"),
            pick ("lim_mode", "STANDARD"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Brings a vocal forward: less mud at 250 Hz, presence at 3 kHz, opto levelling, de-essing at 7 kHz.
        { "14 Vocal Focus.kestalpreset",
          { pick ("eq_model", "NATURAL"), num ("eq_gain1", -1.5), num ("eq_freq3", 3000), num ("eq_gain3", 2),
            num ("eq_gain4", 1),
            pick ("comp_mode", "OPTO"), num ("comp_thresh", -17), num ("comp_ratio", 1.8), num ("comp_attack", 20),
            num ("comp_release", 250),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("de_freq", 7000), num ("de_thresh", -30), num ("de_ratio", 4), num ("de_reduction", 0.5),
            num ("wide_amt", 0.15), pick ("wide_ss_mode", "PARTIAL OFF"),
            pick ("lim_mode", "SMOOTH"), num ("lim_ceil", -1), num ("lim_ingain", 3) } },
        // Club loudness: rumble cut, sub and top lifts, fast PWM compression, body saturation, mono lows, hard drive into the limiter.
        { "15 Loud Club.kestalpreset",
          { pick ("eq_model", "DIGITAL"), num ("eq_freq0", 60), num ("eq_gain0", 2.5), num ("eq_gain4", 1.5),
            on ("locut_en"), num ("locut_freq", 25),
            pick ("comp_mode", "PWM"), num ("comp_thresh", -15), num ("comp_ratio", 2.6), num ("comp_attack", 10),
            num ("comp_release", 80), num ("comp_makeup", 1),
            pick ("sat_mode", "Body"), num ("sat_drive", 3.4), num ("sat_mix", 0.3),
            num ("wide_amt", 0.18), pick ("wide_ss_mode", "PARTIAL OFF"), on ("wide_safe"),
            pick ("lim_mode", "STANDARD"), num ("lim_ceil", -0.9), num ("lim_ingain", 8) } },
        // Spoken word: low cut at 80 Hz, less boom, clearer consonants, firm levelling, de-essing, loud and safe.
        { "16 Voice Podcast.kestalpreset",
          { pick ("eq_model", "NATURAL"), on ("locut_en"), num ("locut_freq", 80), num ("eq_freq1", 200),
            num ("eq_gain1", -2), num ("eq_freq3", 3500), num ("eq_gain3", 2.5),
            pick ("comp_mode", "VARI-MU"), num ("comp_thresh", -22), num ("comp_ratio", 2.6), num ("comp_attack", 15),
            num ("comp_release", 200), num ("comp_makeup", 3),
            pick ("sat_mode", "Tape"), num ("sat_drive", 1),
            num ("de_freq", 6500), num ("de_thresh", -30), num ("de_ratio", 4), num ("de_reduction", 0.5),
            num ("wide_amt", 0), pick ("wide_ss_mode", "PARTIAL OFF"),
            pick ("lim_mode", "CLEAN"), num ("lim_ceil", -1.5), num ("lim_ingain", 5) } },
    };
    return table;
}

// Decimals a value on the parameter's grid needs: from the interval, or 3 for a continuous range.
int decimalsFor (float interval)
{
    if (interval <= 0.0f)
        return 3;
    for (int d = 0; d < 6; ++d)
    {
        const double scaled = (double) interval * std::pow (10.0, d);
        if (std::abs (scaled - std::round (scaled)) < 1.0e-4)
            return d;
    }
    return 6;
}

juce::String formatNumber (double v, int decimals)
{
    auto text = juce::String (v, decimals);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    if (text == "-0")
        text = "0";
    return text;
}

bool isEngineSelector (const juce::String& id) { return id.startsWith ("eng_"); }
} // namespace

const juce::StringArray& trailingIds()
{
    static const juce::StringArray ids { "comp_chara", "comp_devel", "de_wmode", "de2_wmode", "de_listen", "eq_listen",
                                         "sat_post_en", "sat_post_lo", "sat_post_hi", "sat_post_slope" };
    return ids;
}

juce::String numberValueText (juce::RangedAudioParameter& p, double number)
{
    const auto id = p.getParameterID().toStdString();
    if (dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr)
        throw Refused (id + " is a choice: give its text");
    const auto range = p.getNormalisableRange();
    if (! (number >= (double) range.start && number <= (double) range.end))
        throw Refused (id + " = " + std::to_string (number) + " is outside " + std::to_string (range.start) + " .. "
                       + std::to_string (range.end));
    if (range.interval > 0.0f)
    {
        const double steps = (number - (double) range.start) / (double) range.interval;
        if (std::abs (steps - std::round (steps)) > 1.0e-4)
            throw Refused (id + " = " + std::to_string (number) + " is off the parameter's steps");
    }
    if (dynamic_cast<juce::AudioParameterFloat*> (&p) != nullptr)
        return formatNumber (number, decimalsFor (range.interval));
    return juce::String (juce::roundToInt (number));
}

juce::String choiceValueText (juce::RangedAudioParameter& p, const juce::String& text)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p);
    if (choice == nullptr)
        throw Refused (p.getParameterID().toStdString() + " is not a choice");
    const int index = choice->choices.indexOf (text);
    if (index < 0)
        throw Refused (p.getParameterID().toStdString() + " has no choice '" + text.toStdString() + "'");
    return juce::String (index);
}

std::vector<File> build (MasteringChainProcessor& source)
{
    // The layout's parameters by id, without the engine selectors.
    std::map<juce::String, juce::RangedAudioParameter*> parameters;
    for (auto* p : source.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! isEngineSelector (ranged->getParameterID()))
                parameters[ranged->getParameterID()] = ranged;

    // Alphabetical (byte order) up to the trailing ten, then those ten.
    std::vector<juce::String> order;
    {
        std::vector<std::string> names;
        for (const auto& [id, p] : parameters)
            if (! trailingIds().contains (id))
                names.push_back (id.toStdString());
        std::sort (names.begin(), names.end());
        for (const auto& n : names)
            order.push_back (juce::String (n));
        for (const auto& id : trailingIds())
        {
            if (parameters.count (id) == 0)
                throw Refused ("the layout has no parameter '" + id.toStdString() + "'");
            order.push_back (id);
        }
    }

    std::vector<File> files;
    for (const auto& preset : presets())
    {
        // Text of each value, starting from the defaults.
        std::map<juce::String, juce::String> values;
        for (const auto& [id, p] : parameters)
        {
            const auto range = p->getNormalisableRange();
            const double plain = p->convertFrom0to1 (p->getDefaultValue());
            values[id] = dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr ? formatNumber (plain, decimalsFor (range.interval))
                                                                                : juce::String (juce::roundToInt (plain));
        }

        auto settings = common();
        settings.insert (settings.end(), preset.settings.begin(), preset.settings.end());
        for (const auto& s : settings)
        {
            const auto found = parameters.find (s.id);
            if (found == parameters.end())
                throw Refused (juce::String (preset.fileName).toStdString() + ": " + s.id + " is not a parameter of the layout");
            try
            {
                values[s.id] = s.choice != nullptr ? choiceValueText (*found->second, s.choice)
                                                   : numberValueText (*found->second, s.number);
            }
            catch (const Refused& e)
            {
                throw Refused (juce::String (preset.fileName).toStdString() + ": " + e.what());
            }
        }

        juce::XmlElement state ("State");
        const int chainOrder[] = { 1, 2, 0, 3 };
        for (int i = 0; i < 4; ++i)
            state.setAttribute ("chainOrder" + juce::String (i), chainOrder[i]);
        for (const auto& id : order)
        {
            auto* child = state.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            child->setAttribute ("value", values[id]);
        }
        files.push_back ({ preset.fileName, state.toString (juce::XmlElement::TextFormat().singleLine()) });
    }
    return files;
}
} // namespace factorypresets
