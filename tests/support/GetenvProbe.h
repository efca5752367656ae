#pragma once

#include <cstddef>

// Counts the environment look-ups (getenv) made by the calling thread while a probe is alive. The test
// programme replaces the C library's getenv with a counting one (GetenvProbe.cpp) that reads the same
// environment. Used to check that audio-thread code never looks at the environment.
namespace kestal::test
{
class GetenvProbe
{
public:
    GetenvProbe();
    ~GetenvProbe();
    GetenvProbe (const GetenvProbe&) = delete;
    GetenvProbe& operator= (const GetenvProbe&) = delete;

    // getenv calls on this thread since the probe was made.
    std::size_t count() const noexcept;

private:
    std::size_t start = 0;
    bool wasActive = false;
};
} // namespace kestal::test
