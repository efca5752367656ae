/*
 * Turns the argument list into a RenderOptions in one left-to-right pass, throwing a usage error
 * at the first argument that does not fit. Option values go through small parsers that check only
 * their form; parameter ids and values stay text until a processor exists to judge them. The
 * number parsers underneath return nothing instead of throwing, so each caller words its own
 * error.
 */
#include "RenderOptions.h"
#include "RenderError.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

std::optional<double> parseFiniteNumber (const std::string& text)
{
    // Empty text must go first: strtod would stop where it began, which is also the end, and pass
    // as 0. Leading blanks are refused because strtod skips them silently.
    if (text.empty() || std::isspace ((unsigned char) text.front()) != 0)
        return std::nullopt;

    errno = 0;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // "12dB" stops short of the end, "1e999" sets ERANGE, and "inf" converts without complaint, so
    // all three tests are needed. errno is cleared beforehand because a successful strtod leaves
    // an old value in place.
    if (end != text.c_str() + text.size() || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<int64_t> parseInteger (const std::string& text)
{
    if (text.empty() || std::isspace ((unsigned char) text.front()) != 0)
        return std::nullopt;

    errno = 0;
    char* end = nullptr;
    // Base 10 is fixed: "010" is 10, and "0x10" stops at the x and is refused, although
    // parseFiniteNumber reads it as 16.
    const long long value = std::strtoll (text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE)
        return std::nullopt;
    return (int64_t) value;
}

std::string renderUsageText()
{
    // The default 512 and the limit 65536 are typed out here, so they must be changed together
    // with blockSize and maxBlockSize.
    return
        "Usage: kestal-render [options] IN.wav OUT.wav\n"
        "\n"
        "Renders a mono or stereo WAV file through the KESTAL processor the way a host does and\n"
        "writes a stereo 32-bit float WAV file. Mono input is fed to both channels.\n"
        "\n"
        "Options:\n"
        "  --set ID=VALUE      set a parameter before the render (repeatable, applied in order);\n"
        "                      VALUE in the parameter's own units, a choice index, or 0/1 for a switch\n"
        "  --state FILE        restore a saved state block (raw bytes) before the render\n"
        "  --preset FILE       apply a preset file (XML with PARAM children) before the render\n"
        "  --save-state FILE   write the processor's state block after the render\n"
        "  --block N           block size and prepared maximum block size (default 512, 1..65536)\n"
        "  --vary-blocks SEED  random block sizes from 1 to N, from a fixed seed\n"
        "  --offline           mark the render as offline (non-realtime)\n"
        "  --trim-latency      drop the reported latency from the start of the output and feed as\n"
        "                      many zeros at the end, so the output aligns with the input and keeps\n"
        "                      its length\n"
        "  --json              print the summary as one JSON object on standard output\n"
        "  --help              show this text\n"
        "\n"
        "Order of application: --state, then --preset, then every --set.\n"
        "The summary also gives what the processor's meters published during the render: the output's\n"
        "integrated loudness and loudness range at the end of the file, the largest momentary and\n"
        "short-term loudness and true peak, and the largest compressor and limiter gain reduction\n"
        "(not measured / null when the file is too short for the measurement or silent).\n"
        "Exit status: 0 success, 1 a file or the render failed, 2 bad command line or parameter value.\n";
}

namespace
{
int parseBlockSize (const std::string& text)
{
    const auto value = parseInteger (text);
    // The range is checked on the 64-bit value, before the cast to int could wrap 4294967297 to 1.
    if (! value || *value < 1 || *value > RenderOptions::maxBlockSize)
        throw RenderError::usage ("--block needs a whole number from 1 to "
                                  + std::to_string (RenderOptions::maxBlockSize) + ", got '" + text + "'");
    return (int) *value;
}

int64_t parseSeed (const std::string& text)
{
    const auto value = parseInteger (text);
    if (! value)
        throw RenderError::usage ("--vary-blocks needs a whole-number seed, got '" + text + "'");
    return *value;
}

RenderOptions::ParameterSetting parseSetting (const std::string& text)
{
    const auto eq = text.find ('=');
    // Only the first '=' splits, so "a=b=c" gives id "a" and value "b=c". An empty id or an empty
    // value is refused.
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw RenderError::usage ("--set needs ID=VALUE, got '" + text + "'");
    return { text.substr (0, eq), text.substr (eq + 1) };
}

std::string requireNonEmptyPath (const std::string& option, const std::string& text)
{
    // An empty path in RenderOptions means the option was not given, so "--state=" would otherwise
    // be ignored without a word.
    if (text.empty())
        throw RenderError::usage (option + " needs a file name");
    return text;
}
} // namespace

RenderOptions parseRenderOptions (const std::vector<std::string>& args)
{
    RenderOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // A lone "-" and an empty argument count as file names. After "--" everything does, so a
        // name may start with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
        {
            positional.push_back (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // --name VALUE and --name=VALUE are both accepted.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Splitting at the first '=' turns "--set=gain=3" into "--set" with the value "gain=3".
        // Single-dash arguments are not split.
        if (const auto eq = arg.find ('='); eq != std::string::npos && arg.rfind ("--", 0) == 0)
        {
            name = arg.substr (0, eq);
            inlineValue = arg.substr (eq + 1);
        }

        const auto takeValue = [&]() -> std::string
        {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw RenderError::usage (name + " needs a value");
            // Moves the loop's own index past the value, so call it at most once per option. The
            // next argument is taken even when it starts with a dash: "--vary-blocks -5" is seed
            // -5.
            return args[++i];
        };

        const auto noValue = [&]
        {
            if (inlineValue)
                throw RenderError::usage (name + " takes no value");
        };

        if (name == "--help" || name == "-h")
        {
            // Returns before the file names are counted, so --help works alone; a bad option ahead
            // of it has already thrown.
            options.showHelp = true;
            return options;
        }

        if (name == "--set")                 options.settings.push_back (parseSetting (takeValue()));
        else if (name == "--block")          options.blockSize = parseBlockSize (takeValue());
        else if (name == "--vary-blocks")    options.varyBlocksSeed = parseSeed (takeValue());
        else if (name == "--state")          options.statePath = requireNonEmptyPath (name, takeValue());
        else if (name == "--preset")         options.presetPath = requireNonEmptyPath (name, takeValue());
        else if (name == "--save-state")     options.saveStatePath = requireNonEmptyPath (name, takeValue());
        else if (name == "--offline")      { noValue(); options.offline = true; }
        else if (name == "--trim-latency") { noValue(); options.trimLatency = true; }
        else if (name == "--json")         { noValue(); options.json = true; }
        else
            throw RenderError::usage ("unknown option '" + name + "' (see --help)");
    }

    if (positional.size() != 2)
        throw RenderError::usage ("expected IN.wav and OUT.wav, got " + std::to_string (positional.size())
                                  + " file name" + (positional.size() == 1 ? "" : "s") + " (see --help)");

    options.inputPath = positional[0];
    options.outputPath = positional[1];
    return options;
}
