#include "core/utilities/LogMessageOnce.h"

#include <mutex>
#include <set>
#include <string_view>
#include <tuple>

#include "core/strings/String.h"
#include "core/log/Log.h"
#include "core/utilities/StaticInstance.h"

namespace
{
    struct RememberedMessage
    {
        core::string message;
        int32_t modeFlags;
        int32_t instanceId;

        bool operator<(const RememberedMessage& other) const
        {
            const std::string_view a(message.c_str(), message.size());
            const std::string_view b(other.message.c_str(), other.message.size());
            return std::tie(instanceId, modeFlags, a) < std::tie(other.instanceId, other.modeFlags, b);
        }
    };

    struct RememberedMessages
    {
        std::mutex mutex;
        std::set<RememberedMessage> messages;
    };

    StaticInstance<RememberedMessages> g_Remembered(MemLabelIdentifier::Utility, 16, 0);

    struct SetRootNames
    {
        SetRootNames() { StaticInstanceSetRootNames(g_Remembered.record(), "Log System", "LogMessages"); }
    } g_SetRootNames;
}

void LogMessageOnce(const char* message, int32_t modeFlags, int32_t instanceId)
{
    if (RememberedMessages* remembered = g_Remembered.TryGet())
    {
        std::lock_guard lock(remembered->mutex);
        RememberedMessage key{ core::string(message, MemLabelIdentifier::String), modeFlags, instanceId };
        if (!remembered->messages.insert(std::move(key)).second)
            return;
    }
    LogEntry entry;
    entry.message = message;
    entry.mode = modeFlags;
    entry.instanceID = instanceId;
    entry.forward = true;
    LogMessage(entry);
}

void ClearLogMessageOnce()
{
    if (RememberedMessages* remembered = g_Remembered.TryGet())
    {
        std::lock_guard lock(remembered->mutex);
        remembered->messages.clear();
    }
}
