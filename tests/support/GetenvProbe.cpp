#include "support/GetenvProbe.h"

#include <cstring>
#include <unistd.h>

namespace
{
thread_local bool probeActive = false;
thread_local std::size_t lookupsOnThread = 0;
} // namespace

// Replaces the C library's getenv for the whole test programme (code of the library under test calls this
// one). It reads the process environment as the C library does: the first "NAME=" entry wins.
extern "C" char* getenv (const char* name) noexcept
{
    if (probeActive)
        ++lookupsOnThread;
    const std::size_t length = std::strlen (name);
    if (length == 0 || environ == nullptr)
        return nullptr;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return nullptr;
}

namespace kestal::test
{
GetenvProbe::GetenvProbe()
    : start (lookupsOnThread), wasActive (probeActive)
{
    probeActive = true;
}

GetenvProbe::~GetenvProbe() { probeActive = wasActive; }

std::size_t GetenvProbe::count() const noexcept { return lookupsOnThread - start; }
} // namespace kestal::test
