#include "api/MessageLog.h"

#include <atomic>

namespace
{
std::atomic<bool> s_LogMessageText{false};
constexpr size_t kLoggedKeyBytes = 64;
}

void SetMessageTextLogging(bool enabled)
{
    s_LogMessageText.store(enabled, std::memory_order_relaxed);
}

std::string LoggableMessageText(const std::string& text)
{
    if (s_LogMessageText.load(std::memory_order_relaxed))
        return text;
    return "<" + std::to_string(text.size()) + " bytes>";
}

std::string LoggableMessageKey(const std::string& key)
{
    if (key.size() <= kLoggedKeyBytes)
        return key;
    // Cut at a character's start: half a UTF-8 sequence would garble the line.
    size_t cut = kLoggedKeyBytes;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80)
        --cut;
    return key.substr(0, cut) + "... <" + std::to_string(key.size()) + " bytes>";
}
