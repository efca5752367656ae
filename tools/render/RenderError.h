#pragma once

#include <stdexcept>
#include <string>

// A failure the render host reports as one line on stderr. Usage errors (bad options, unknown
// parameter ids, values a parameter cannot take) exit with 2; everything that goes wrong with files
// or the render itself exits with 1.
class RenderError : public std::runtime_error
{
public:
    enum ExitCode
    {
        runtimeFailure = 1,
        usageError = 2
    };

    RenderError (ExitCode code, const std::string& message)
        : std::runtime_error (message), exitCode (code) {}

    static RenderError usage (const std::string& message) { return { usageError, message }; }
    static RenderError runtime (const std::string& message) { return { runtimeFailure, message }; }

    const ExitCode exitCode;
};
