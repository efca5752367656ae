/*
 * Reads files from outside into memory under a size cap, and builds XML elements from a text only
 * after checks on its raw bytes have passed. readUntrustedFile adds a search for declarations to
 * the bytes that readCappedRegularFile fetched, while parseUntrustedXml repeats that search itself
 * and so relies on no earlier step. Nesting depth and completeness both come from one scan that
 * counts instead of recursing. Calls share no state, and a read hands over bytes only when it
 * returns ok.
 */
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
// Only text is folded, and only in ASCII, so upperWord must already be in capitals. The caller
// makes sure that n bytes can be read.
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
bool containsIgnoringCase (const char* text, size_t length, const char* upperWord) noexcept
{
    const auto n = std::strlen (upperWord);
    // The sum keeps a text shorter than the word out of the loop; length - n would wrap around as
    // an unsigned value.
    for (size_t i = 0; i + n <= length; ++i)
        if (matchesIgnoringCase (text + i, upperWord, n))
            return true;
    return false;
}
} // namespace

// Searches the raw bytes without regard to XML structure, so a declaration inside a comment or
// CDATA section counts too.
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

namespace
{
struct XmlShape
{
    int deepest = 0;       // deepest element nesting
    bool complete = false; // at least one element, every tag and comment ended, every element closed
};

XmlShape scanXml (const char* text, size_t length) noexcept
{
    XmlShape shape;
    if (text == nullptr)
        return shape;
    int depth = 0, deepest = 0;
    bool unterminated = false, sawElement = false;
    const auto startsWith = [&] (size_t at, const char* s) {
        const auto n = std::strlen (s);
        return at + n <= length && std::memcmp (text + at, s, n) == 0;
    };
    // Returns the index just after the end mark. Without one it returns length, which ends the
    // scan, and the text counts as cut off.
    const auto skipPast = [&] (size_t at, const char* end) {
        const auto n = std::strlen (end);
        for (; at + n <= length; ++at)
            if (std::memcmp (text + at, end, n) == 0)
                return at + n;
        unterminated = true;
        return length;
    };

    for (size_t i = 0; i < length;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        // Comments and CDATA come before the general "<!" case, which would stop at the first '>'
        // inside them. Starting 4 characters on keeps the opening dashes from serving as the end,
        // as in "<!-->".
        if (startsWith (i, "<!--")) { i = skipPast (i + 4, "-->"); continue; }
        if (startsWith (i, "<![CDATA[")) { i = skipPast (i + 9, "]]>"); continue; }
        if (startsWith (i, "<?")) { i = skipPast (i + 2, "?>"); continue; }
        if (startsWith (i, "<!")) { i = skipPast (i + 2, ">"); continue; }
        if (startsWith (i, "</"))
        {
            // A stray closing tag must not push the depth below zero and hide later nesting:
            // "</a><b>" reaches depth 1. Names are not compared.
            depth = std::max (0, depth - 1);
            i = skipPast (i + 2, ">");
            continue;
        }

        // An opening tag: find its end outside quotes.
        char quote = 0;
        // The last character outside quotes that is not blank tells a self-closing tag: "<a / >"
        // is one, while <a b="/"> leaves a quote mark here.
        char last = 0;
        size_t j = i + 1;
        for (; j < length; ++j)
        {
            const char c = text[j];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
            if (! juce::CharacterFunctions::isWhitespace (c))
                last = c;
        }
        if (j >= length)
            unterminated = true;
        sawElement = true;
        // A self-closing element adds no level: "<a><b/></a>" has depth 1, "<a><b></b></a>" has 2.
        if (last != '/')
            deepest = std::max (deepest, ++depth);
        i = j + 1;
    }
    shape.deepest = deepest;
    shape.complete = sawElement && ! unterminated && depth == 0;
    return shape;
}
} // namespace

int xmlNestingDepth (const char* text, size_t length) noexcept
{
    return scanXml (text, length).deepest;
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* text, size_t length, int maxDepth, bool allowDocumentType)
{
    // The length is passed on as an int below, so a larger one would be cut.
    if (text == nullptr || length == 0 || length > (size_t) INT_MAX)
        return {};
    if (! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return {};
    // JUCE's parser accepts a text cut off inside its root's start tag as a whole element: a damaged
    // file would load as an empty one.
    const auto shape = scanXml (text, length);
    if (shape.deepest > maxDepth || ! shape.complete)
        return {};
    if (allowDocumentType ? containsIgnoringCase (text, length, "<!ENTITY") : holdsXmlDeclarations (text, length))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
}

juce::String cleanNameFromFile (const juce::String& name)
{
    juce::String out;
    // A UTF-8 character takes at most 4 bytes, so 255 characters need no more than 1020.
    out.preallocateBytes ((size_t) std::min (name.getNumBytesAsUTF8(), (size_t) maxNameFromFileLength * 4));
    int count = 0;
    for (auto p = name.getCharPointer(); ! p.isEmpty() && count < maxNameFromFileLength; ++count)
    {
        const auto c = p.getAndAdvance();
        const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        out += control ? juce::String (" ") : juce::String::charToString (c);
    }
    return out;
}

UntrustedRead readUntrustedFile (const juce::File& file, juce::MemoryBlock& out, juce::int64 maxBytes)
{
    const auto result = readCappedRegularFile (file, out, maxBytes);
    if (result == UntrustedRead::ok && holdsXmlDeclarations (static_cast<const char*> (out.getData()), out.getSize()))
    {
        // A refused file leaves no bytes with the caller.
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
    // The file can vanish between the existence check and the open, which still counts as missing.
    if (fd < 0)
        return errno == ENOENT ? UntrustedRead::missing : UntrustedRead::unreadable;

    // Closes the descriptor on every return below.
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    // Asks the open descriptor, not the path, so the answers hold for the file being read even if
    // the path now names another.
    if (::fstat (fd, &info) != 0)
        return UntrustedRead::unreadable;
    if (S_ISDIR (info.st_mode))
        return UntrustedRead::missing;
    if (! S_ISREG (info.st_mode))
        return UntrustedRead::notRegular;
    // A negative cap acts as zero, which lets only an empty file through.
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
        // An unchanged file of 100 bytes has a buffer of 101, so the next read returns 0 and
        // nothing grows. A full buffer means the file grew: it is enlarged, here to 4298 bytes,
        // but never beyond wanted.
        if (got == data.getSize())
        {
            if (got >= wanted)
                break;
            data.ensureSize (std::min (wanted, got * 2 + 4096));
        }
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
        if (n < 0)
        {
            // A signal interrupted the read before any data came; it is tried again.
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

    // Drops the spare bytes, so the block's size is the number of bytes read.
    data.setSize (got);
    out = std::move (data);
    return UntrustedRead::ok;
}
