#include "processor/UntrustedFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool matchesIgnoringCase (const char* text, const char* upperWord, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
    {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = (char) (c - 'a' + 'A');
        if (c != upperWord[i])
            return false;
    }
    return true;
}
} // namespace

bool holdsXmlDeclarations (const char* text, size_t length) noexcept
{
    if (text == nullptr)
        return false;
    static const char doctype[] = "<!DOCTYPE";
    static const char entity[] = "<!ENTITY";
    for (size_t i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '<' || text[i + 1] != '!')
            continue;
        if (length - i >= sizeof (doctype) - 1 && matchesIgnoringCase (text + i, doctype, sizeof (doctype) - 1))
            return true;
        if (length - i >= sizeof (entity) - 1 && matchesIgnoringCase (text + i, entity, sizeof (entity) - 1))
            return true;
    }
    return false;
}

UntrustedRead readUntrustedFile (const juce::File& file, juce::MemoryBlock& out, juce::int64 maxBytes)
{
    const auto result = readCappedRegularFile (file, out, maxBytes);
    if (result == UntrustedRead::ok && holdsXmlDeclarations (static_cast<const char*> (out.getData()), out.getSize()))
    {
        out.reset();
        return UntrustedRead::declaresDtd;
    }
    return result;
}

UntrustedRead readCappedRegularFile (const juce::File& file, juce::MemoryBlock& out, juce::int64 maxBytes)
{
    out.reset();
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return UntrustedRead::missing;

    // Opened without blocking: a FIFO put in the file's place must not hang the message thread. Only
    // a regular file is read.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? UntrustedRead::missing : UntrustedRead::unreadable;

    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    if (::fstat (fd, &info) != 0)
        return UntrustedRead::unreadable;
    if (S_ISDIR (info.st_mode))
        return UntrustedRead::missing;
    if (! S_ISREG (info.st_mode))
        return UntrustedRead::notRegular;
    if (maxBytes < 0)
        maxBytes = 0;
    if ((juce::int64) info.st_size > maxBytes)
        return UntrustedRead::tooLarge;

    // Read one byte beyond the cap, so a file that grew since the size check is caught too.
    juce::MemoryBlock data ((size_t) info.st_size + 1);
    size_t got = 0;
    const size_t wanted = (size_t) std::min<juce::int64> (maxBytes + 1, (juce::int64) INT_MAX);
    for (;;)
    {
        if (got == data.getSize())
        {
            if (got >= wanted)
                break;
            data.ensureSize (std::min (wanted, got * 2 + 4096));
        }
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return UntrustedRead::unreadable;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    if ((juce::int64) got > maxBytes)
        return UntrustedRead::tooLarge;

    data.setSize (got);
    out = std::move (data);
    return UntrustedRead::ok;
}
