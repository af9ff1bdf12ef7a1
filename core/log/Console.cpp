/*
 * Sends printf-style text to an installed hook first and, unless the hook returns 0, to standard
 * output, flushed after each write. The variadic functions only pack their arguments for
 * ConsoleVPrintf, which makes that choice. Long texts are cut into bounded lines and take the same
 * route, one call per piece.
 */
#include "core/log/Console.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "core/strings/String.h"

namespace
{
std::atomic<ConsolePrintHook> s_ConsoleHook{nullptr};
constexpr int32_t kDefaultPieceLength = 1023;

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// A piece cut at the maximum inside a UTF-8 character ends before that
// character instead, so every printed line stays valid text. A piece too
// short to hold the character, or bytes that are no character, keep the cut.
size_t BackUpToCharacterStart(const char* text, size_t length)
{
    size_t start = length;
    // text[start] is the first byte after the cut. Three steps back are enough, as a UTF-8
    // character has at most 4 bytes. For "abc\xC3\xA9" cut at 4, start moves from 4 to 3, the lead
    // byte.
    while (start > 0 && length - start < 3 && IsContinuationByte(text[start]))
        --start;
    // A start of 0 must keep the full cut: an empty piece would not advance the text, and the loop
    // in PrintLongTextToConsole would never end.
    if (start == length || start == 0 || static_cast<unsigned char>(text[start]) < 0xC0u)
        return length;
    return start;
}
} // namespace

void SetConsolePrintHook(ConsolePrintHook hook)
{
    s_ConsoleHook.store(hook, std::memory_order_release);
}

int32_t DropConsoleOutput(int32_t, const char*, va_list) { return 0; }

void WriteConsoleStdout(const char* format, va_list args)
{
    static FILE* const output = stdout;
    if (output == nullptr)
        return;
    std::vfprintf(output, format, args);
    std::fflush(output);
}

void ConsoleVPrintf(int32_t kind, const char* format, va_list args)
{
    if (ConsolePrintHook hook = s_ConsoleHook.load(std::memory_order_acquire))
    {
        va_list copy;
        // The hook reads its own copy, because args must still be unread when the text goes on to
        // standard output.
        va_copy(copy, args);
        const int32_t result = hook(kind, format, copy);
        va_end(copy);
        if (result == 0)
            return;
    }
    WriteConsoleStdout(format, args);
}

void ConsolePrintf(int32_t kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleVPrintf(kind, format, args);
    va_end(args);
}

void PrintToConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleVPrintf(kConsoleKindPlain, format, args);
    va_end(args);
}

void PrintLongTextToConsole(const char* text, int32_t maximumPieceLength)
{
    const size_t maximum = maximumPieceLength < 0 ? kDefaultPieceLength : static_cast<size_t>(maximumPieceLength);
    if (maximum == 0)
        return;
    core::string piece(MemLabelId::String);
    while (IsLineBreak(*text))
        ++text;
    while (*text != '\0')
    {
        size_t length = 0;
        while (length < maximum && text[length] != '\0' && !IsLineBreak(text[length]))
            ++length;
        if (length == maximum)
            length = BackUpToCharacterStart(text, length);
        piece.AssignChars(text, length);
        // The text is passed as an argument, so percent signs in it are not read as format
        // directives.
        PrintToConsole("%s\n", piece.c_str());
        text += length;
        if (IsLineBreak(*text))
        {
            // A run of line breaks counts as one, so blank lines are not printed.
            while (IsLineBreak(*text))
                ++text;
        }
    }
}

void OpenConsoleFile()
{
    LogEntry entry;
    entry.message = "Opening Console File is not supported on this platform.";
    entry.mode = kLogError;
    LogMessage(entry);
}
