#include "HostControls.h"
#include "RenderError.h"
#include "RenderOptions.h"

#include "processor/MasteringChainProcessor.h"
#include "processor/SessionState.h"
#include "processor/UntrustedFile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

namespace
{
std::string quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().toStdString() + "'";
}

std::string formatNumber (double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// The largest files read: a preset as the plug-in reads one; a state block with its slots and a long
// undo history, with room to spare.
constexpr juce::int64 maxPresetFileBytes = untrustedFileDefaultMaxBytes;
constexpr juce::int64 maxStateFileBytes = 256 * 1024 * 1024;

// The file's bytes through the same guarded reader as the plug-in's: opened without blocking, regular
// files only, at most maxBytes, no document type or entity declarations.
juce::MemoryBlock readWholeFile (const juce::File& file, const std::string& what, juce::int64 maxBytes)
{
    if (file.isDirectory())
        throw RenderError::runtime (what + " " + quoted (file) + " is a folder");
    if (! file.exists())
        throw RenderError::runtime (what + " " + quoted (file) + " does not exist");

    juce::MemoryBlock data;
    switch (readUntrustedFile (file, data, maxBytes))
    {
        case UntrustedRead::ok: break;
        case UntrustedRead::missing:
            throw RenderError::runtime (what + " " + quoted (file) + " does not exist");
        case UntrustedRead::notRegular:
            throw RenderError::runtime (what + " " + quoted (file) + " is not a regular file (a pipe or a device?)");
        case UntrustedRead::unreadable:
            throw RenderError::runtime ("cannot read " + what + " " + quoted (file));
        case UntrustedRead::tooLarge:
            throw RenderError::runtime (what + " " + quoted (file) + " is too large (more than "
                                        + std::to_string (maxBytes) + " bytes)");
        case UntrustedRead::declaresDtd:
            throw RenderError::runtime (what + " " + quoted (file) + " declares a document type or entities");
    }
    if (data.getSize() == 0)
        throw RenderError::runtime (what + " " + quoted (file) + " is empty");
    return data;
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

// The plain value a parameter takes from text, or a usage error that says what it accepts.
float plainValueFor (const juce::RangedAudioParameter& param, const std::string& valueText)
{
    const auto id = param.getParameterID().toStdString();
    const auto number = parseFiniteNumber (valueText);
    const auto isWhole = [&] { return number && std::floor (*number) == *number; };

    if (dynamic_cast<const juce::AudioParameterBool*> (&param) != nullptr)
    {
        if (! number || (*number != 0.0 && *number != 1.0))
            throw RenderError::usage ("parameter '" + id + "' is a switch: value must be 0 or 1, got '" + valueText + "'");
        return (float) *number;
    }

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&param))
    {
        const int count = choice->choices.size();
        if (! isWhole() || *number < 0 || *number >= count)
        {
            std::string list;
            for (int i = 0; i < count; ++i)
                list += (i > 0 ? ", " : "") + std::to_string (i) + " " + choice->choices[i].toStdString();
            throw RenderError::usage ("parameter '" + id + "' is a choice: value must be an index 0.."
                                      + std::to_string (count - 1) + " (" + list + "), got '" + valueText + "'");
        }
        return (float) *number;
    }

    if (auto* intParam = dynamic_cast<const juce::AudioParameterInt*> (&param))
    {
        const int lo = intParam->getRange().getStart();
        const int hi = intParam->getRange().getEnd();
        if (! isWhole() || *number < lo || *number > hi)
            throw RenderError::usage ("parameter '" + id + "' takes a whole number from " + std::to_string (lo)
                                      + " to " + std::to_string (hi) + ", got '" + valueText + "'");
        return (float) *number;
    }

    const auto& range = param.getNormalisableRange();
    if (! number)
        throw RenderError::usage ("parameter '" + id + "' needs a number, got '" + valueText + "'");
    // Compared as the float the parameter stores: a range end typed as written (0.1) is a double a
    // hair away from the float end it stands for, and is accepted.
    const auto plain = (float) *number;
    if (plain < range.start || plain > range.end)
        throw RenderError::usage ("value " + valueText + " is out of range for parameter '" + id + "' ("
                                  + formatNumber (range.start) + " .. " + formatNumber (range.end) + ")");
    return plain;
}

void setPlainValue (juce::RangedAudioParameter& param, float plain)
{
    param.setValueNotifyingHost (param.convertTo0to1 (plain));
}

// The binary state form or XML text, through the plug-in's depth-checked parser.
std::unique_ptr<juce::XmlElement> parseStateXml (const juce::MemoryBlock& data)
{
    const auto size = (int) std::min (data.getSize(), (size_t) INT_MAX);
    if (auto xml = parseStateBlockXml (data.getData(), size))
        return xml;
    return parseStateXmlText (static_cast<const char*> (data.getData()), data.getSize());
}

// Hands the preset to the processor's own preset loader when it has one; otherwise applies the
// PARAM values through the parameters. Returns false only when the loader reports a rejection.
template <typename Processor>
bool loadPresetIntoProcessor (Processor& processor, const juce::MemoryBlock& data, const juce::XmlElement& root)
{
    if constexpr (requires { processor.loadPresetData (data.getData(), (int) data.getSize()); })
    {
        // The processor clamps a value beyond the range and gives a non-numeric one the default; a
        // render refuses both, with the message --set gives, before anything is applied.
        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = child->getStringAttribute ("id");
            const auto* param = findParameter (processor, id);
            if (param == nullptr)
                continue; // from a newer version: what is known is loaded
            const auto valueText = child->getStringAttribute ("value").trim().toStdString();
            if (! child->hasAttribute ("value"))
                throw RenderError::runtime ("preset entry '" + id.toStdString() + "' has no value");
            try
            {
                (void) plainValueFor (*param, valueText);
            }
            catch (const RenderError& e)
            {
                throw RenderError::runtime ("preset entry refused: " + std::string (e.what()));
            }
        }

        using Result = decltype (processor.loadPresetData (data.getData(), (int) data.getSize()));
        if constexpr (std::is_same_v<Result, bool>)
            return processor.loadPresetData (data.getData(), (int) data.getSize());
        else
        {
            processor.loadPresetData (data.getData(), (int) data.getSize());
            return true;
        }
    }
    else
    {
        struct Pending
        {
            juce::RangedAudioParameter* param;
            float plain;
        };
        std::vector<Pending> pending;

        // Check every entry before applying any, so a bad file changes nothing.
        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = child->getStringAttribute ("id");
            auto* param = findParameter (processor, id);
            if (param == nullptr)
            {
                std::cerr << "kestal-render: warning: preset names unknown parameter '" << id
                          << "', ignored" << std::endl;
                continue;
            }

            const auto valueText = child->getStringAttribute ("value").trim().toStdString();
            const auto number = parseFiniteNumber (valueText);
            if (! number)
                throw RenderError::runtime ("preset entry '" + id.toStdString() + "' has no numeric value (got '"
                                            + valueText + "')");
            // Like a session restore, a value beyond the range is clamped by the parameter.
            pending.push_back ({ param, (float) *number });
        }

        for (const auto& p : pending)
            setPlainValue (*p.param, p.plain);
        return true;
    }
}
} // namespace

void restoreStateFile (MasteringChainProcessor& processor, const juce::File& file)
{
    const auto data = readWholeFile (file, "state file", maxStateFileBytes);

    const auto xml = parseStateBlockXml (data.getData(), (int) std::min (data.getSize(), (size_t) INT_MAX));
    if (xml == nullptr)
        throw RenderError::runtime ("state file " + quoted (file) + " is not a saved KESTAL state block");
    if (! xml->hasTagName (processor.apvts.state.getType().toString()))
        throw RenderError::runtime ("state file " + quoted (file) + " holds a '" + xml->getTagName().toStdString()
                                    + "' tree, not a KESTAL state");

    processor.setStateInformation (data.getData(), (int) data.getSize());
}

void applyPresetFile (MasteringChainProcessor& processor, const juce::File& file)
{
    const auto data = readWholeFile (file, "preset file", maxPresetFileBytes);

    const auto root = parseStateXml (data);
    if (root == nullptr)
        throw RenderError::runtime ("preset file " + quoted (file) + " is not valid XML (or is nested too deep,"
                                    " or is not UTF-8)");
    if (! root->hasTagName (processor.apvts.state.getType().toString()))
        throw RenderError::runtime ("preset file " + quoted (file) + " has the root element '"
                                    + root->getTagName().toStdString() + "', expected '"
                                    + processor.apvts.state.getType().toString().toStdString() + "'");

    if (! loadPresetIntoProcessor (processor, data, *root))
        throw RenderError::runtime ("the processor refused preset file " + quoted (file));
}

float setParameterFromText (juce::AudioProcessor& processor, const std::string& id, const std::string& valueText)
{
    auto* param = findParameter (processor, juce::String (id));
    if (param == nullptr)
        throw RenderError::usage ("unknown parameter id '" + id + "'");

    setPlainValue (*param, plainValueFor (*param, valueText));
    return param->convertFrom0to1 (param->getValue());
}

void saveStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    if (state.getSize() == 0)
        throw RenderError::runtime ("the processor returned an empty state block");
    if (! file.replaceWithData (state.getData(), state.getSize()))
        throw RenderError::runtime ("cannot write state file " + quoted (file));
}
