#include "api/MessageLog.h"

#include <atomic>

namespace
{
std::atomic<bool> s_LogMessageText{false};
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
