#include "HostControls.h"
#include "RenderError.h"
#include "RenderOptions.h"

#include "processor/MasteringChainProcessor.h"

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

juce::MemoryBlock readWholeFile (const juce::File& file, const std::string& what)
{
    if (file.isDirectory())
        throw RenderError::runtime (what + " " + quoted (file) + " is a folder");
    if (! file.existsAsFile())
        throw RenderError::runtime (what + " " + quoted (file) + " does not exist");

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        throw RenderError::runtime ("cannot read " + what + " " + quoted (file));
    if (data.getSize() == 0)
        throw RenderError::runtime (what + " " + quoted (file) + " is empty");
    if (data.getSize() > (size_t) INT_MAX)
        throw RenderError::runtime (what + " " + quoted (file) + " is too large");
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

std::unique_ptr<juce::XmlElement> parseStateXml (const juce::MemoryBlock& data)
{
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()))
        return xml;
    return juce::XmlDocument::parse (juce::String::fromUTF8 (static_cast<const char*> (data.getData()),
                                                             (int) data.getSize()));
}

// Hands the preset to the processor's own preset loader when it has one; otherwise applies the
// PARAM values through the parameters. Returns false only when the loader reports a rejection.
template <typename Processor>
bool loadPresetIntoProcessor (Processor& processor, const juce::MemoryBlock& data, const juce::XmlElement& root)
{
    if constexpr (requires { processor.loadPresetData (data.getData(), (int) data.getSize()); })
    {
        // The processor reads a non-numeric value as 0; a render refuses it instead.
        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        {
            const auto valueText = child->getStringAttribute ("value").trim().toStdString();
            if (child->hasAttribute ("value") && ! parseFiniteNumber (valueText))
                throw RenderError::runtime ("preset entry '" + child->getStringAttribute ("id").toStdString()
                                            + "' has no numeric value (got '" + valueText + "')");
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
    const auto data = readWholeFile (file, "state file");

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    if (xml == nullptr)
        throw RenderError::runtime ("state file " + quoted (file) + " is not a saved KESTAL state block");
    if (! xml->hasTagName (processor.apvts.state.getType().toString()))
        throw RenderError::runtime ("state file " + quoted (file) + " holds a '" + xml->getTagName().toStdString()
                                    + "' tree, not a KESTAL state");

    processor.setStateInformation (data.getData(), (int) data.getSize());
}

void applyPresetFile (MasteringChainProcessor& processor, const juce::File& file)
{
    const auto data = readWholeFile (file, "preset file");

    const auto root = parseStateXml (data);
    if (root == nullptr)
        throw RenderError::runtime ("preset file " + quoted (file) + " is not valid XML");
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
