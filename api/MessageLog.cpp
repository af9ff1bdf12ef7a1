#include "api/MessageLog.h"

#include <atomic>

namespace
{
std::atomic<bool> s_LogMessageText{false};
constexpr size_t kLoggedKeyBytes = 64;
}

std::string LoggableText(const std::string& text)
{
    // A control character could end the line and start a forged one, or move the
    // cursor of a terminal reading the log; a backslash is doubled so no escape is ambiguous.
    std::string logged;
    logged.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            logged += "\\\\";
        else if (byte == '\n')
            logged += "\\n";
        else if (byte == '\r')
            logged += "\\r";
        else if (byte == '\t')
            logged += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
        {
            static const char kHex[] = "0123456789abcdef";
            logged += "\\x";
            logged += kHex[byte >> 4];
            logged += kHex[byte & 0xF];
        }
        else
            logged += c;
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
