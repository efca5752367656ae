#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Everything the command line asks of one render.
struct RenderOptions
{
    struct ParameterSetting
    {
        std::string id;
        std::string valueText; // as typed; checked against the parameter once the processor exists
    };

    std::string inputPath;
    std::string outputPath;

    int blockSize = 512;
    std::optional<int64_t> varyBlocksSeed; // random block sizes 1..blockSize from this seed
    bool offline = false;
    bool trimLatency = false;
    bool json = false;

    std::string statePath;     // raw state block for setStateInformation
    std::string presetPath;    // preset file (XML text with PARAM children)
    std::string saveStatePath; // getStateInformation after the render

    std::vector<ParameterSetting> settings; // in command-line order

    bool showHelp = false;

    static constexpr int maxBlockSize = 65536;
};

// Parses argv. Throws RenderError (usage) for anything it cannot make sense of; with --help it
// returns at once with showHelp set and nothing else checked.
RenderOptions parseRenderOptions (const std::vector<std::string>& args);

// The --help text.
std::string renderUsageText();

// Strict number parsing shared by the option parser and the parameter setter: the whole text must
// be a finite number.
std::optional<double> parseFiniteNumber (const std::string& text);
std::optional<int64_t> parseInteger (const std::string& text);
