#include "api/MessageLog.h"

#include <atomic>

namespace
{
std::atomic<bool> s_LogMessageText{false};
constexpr size_t kLoggedKeyBytes = 64;

void AppendEscapedBytes(std::string& logged, const unsigned char* bytes, size_t count)
{
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i)
    {
        logged += "\\x";
        logged += kHex[bytes[i] >> 4];
        logged += kHex[bytes[i] & 0xF];
    }
}

// The length of the well-formed UTF-8 sequence at `bytes` (lead byte at least 0x80)
// and its code point; 0 when it is not one: overlong forms, surrogates and values
// beyond U+10FFFF are decoded by lax readers into anything, a newline included.
size_t DecodeSequence(const unsigned char* bytes, size_t available, char32_t& codePoint)
{
    const unsigned char lead = bytes[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || available < length || bytes[1] < low || bytes[1] > high)
        return 0;
    codePoint = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
    {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
    }
    return length;
}

// C1 controls and the line and paragraph separators end a line, or drive a
// terminal, for some readers of the log.
bool BreaksOrControls(char32_t codePoint)
{
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029;
}
}  // namespace

std::string LoggableText(const std::string& text)
{
    // A control character could end the line and start a forged one, or move the
    // cursor of a terminal reading the log; a backslash is doubled so no escape is
    // ambiguous. Bytes that are no character, or one of those controls, go as \xNN each.
    std::string logged;
    logged.reserve(text.size());
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();)
    {
        const unsigned char byte = bytes[at];
        if (byte >= 0x80)
        {
            char32_t codePoint = 0;
            const size_t length = DecodeSequence(bytes + at, text.size() - at, codePoint);
            if (length == 0)
                AppendEscapedBytes(logged, bytes + at, 1);
            else if (BreaksOrControls(codePoint))
                AppendEscapedBytes(logged, bytes + at, length);
            else
                logged.append(text, at, length);
            at += length == 0 ? 1 : length;
            continue;
        }
        if (byte == '\\')
            logged += "\\\\";
        else if (byte == '\n')
            logged += "\\n";
        else if (byte == '\r')
            logged += "\\r";
        else if (byte == '\t')
            logged += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            AppendEscapedBytes(logged, bytes + at, 1);
        else
            logged += char(byte);
        ++at;
    }
    return logged;
}

void SetMessageTextLogging(bool enabled)
{
    s_LogMessageText.store(enabled, std::memory_order_relaxed);
}

std::string LoggableMessageText(const std::string& text)
{
    if (s_LogMessageText.load(std::memory_order_relaxed))
        return LoggableText(text);
    return "<" + std::to_string(text.size()) + " bytes>";
}

std::string LoggableMessageKey(const std::string& key)
{
    if (key.size() <= kLoggedKeyBytes)
        return LoggableText(key);
    // Cut at a character's start: half a UTF-8 sequence would garble the line.
    size_t cut = kLoggedKeyBytes;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80)
        --cut;
    return LoggableText(key.substr(0, cut)) + "... <" + std::to_string(key.size()) + " bytes>";
}
