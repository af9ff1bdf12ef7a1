#pragma once

#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"

// Collects the messages of every forwarded log entry while it lives.
class LogCapture
{
public:
    LogCapture() { GetGlobalCallbacks().log.Register(&Record, this); }
    ~LogCapture() { GetGlobalCallbacks().log.Unregister(&Record, this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Entry
    {
        std::string message;
        int32_t mode;
        int32_t instanceID;
    };

    const std::vector<Entry>& entries() const { return m_Entries; }
    // The entries whose message contains `text`.
    int32_t Count(const std::string& text) const
    {
        int32_t count = 0;
        for (const Entry& entry : m_Entries)
            count += entry.message.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    void Clear() { m_Entries.clear(); }

private:
    static void Record(const void* self, const LogEntry& entry, int32_t, bool)
    {
        static_cast<LogCapture*>(const_cast<void*>(self))->m_Entries.push_back({ entry.message, entry.mode, entry.instanceID });
    }

    std::vector<Entry> m_Entries;
};
