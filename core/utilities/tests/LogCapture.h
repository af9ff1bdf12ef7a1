#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/utilities/GlobalCallbacks.h"

// Collects the messages of every forwarded log entry while it lives. Entries
// come from whichever thread logs, outside the callbacks' own lock, so they
// are appended under a lock; read entries() once the logging threads are done.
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
        std::lock_guard<std::mutex> guard(m_Lock);
        int32_t count = 0;
        for (const Entry& entry : m_Entries)
            count += entry.message.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Entries.clear();
    }

private:
    static void Record(const void* self, const LogEntry& entry, int32_t, bool)
    {
        LogCapture* capture = static_cast<LogCapture*>(const_cast<void*>(self));
        std::lock_guard<std::mutex> guard(capture->m_Lock);
        capture->m_Entries.push_back({ entry.message, entry.mode, entry.instanceID });
    }

    mutable std::mutex m_Lock;
    std::vector<Entry> m_Entries;
};
