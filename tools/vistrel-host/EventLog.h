#pragma once
// events.jsonl: one JSON object per line for everything the engine tells the
// host and everything the host sends, with the seconds since the log opened
// and the number of frames received so far. Safe from any thread.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "tools/vistrel-host/OutputFile.h"

class EventLog
{
public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // A pipe at `path` is waited for as `wait` allows (CreateOutputFile).
    bool open(const std::string& path, const OutputWait& wait = {});
    double secondsSinceOpen() const;

    // {"time", "frame", "type": "message", "key", "message"}: a message from the engine.
    void message(long frame, const std::string& key, const std::string& text);
    // {"type": "error", "message"}.
    void error(long frame, const std::string& text);
    // {"type": "value", "key", "value"}: a number when it is one.
    void value(long frame, const std::string& key, const std::string& value, bool isNumber);
    // {"type": "sent", "key", "message", "result"}: what the host sent and the call's answer.
    void sent(long frame, const std::string& key, const std::string& text, int result);
    // {"type": "host", "message"}: a step of the host's own.
    void host(long frame, const std::string& text);
    // True once a line could not be written (the disk is full, say); no line
    // is written after it.
    bool failed() const { return failure_.load() != 0; }
    // The errno of the line that could not be written; 0 while none failed.
    int failure() const { return failure_.load() == kUnknownFailure ? 0 : failure_.load(); }

private:
    struct Fields;
    void write(long frame, const char* type, const Fields& fields);

    std::mutex lock_;
    std::FILE* file_ = nullptr;
    static constexpr int kUnknownFailure = -1;  // a failure that set no errno
    std::atomic<int> failure_{0};
    std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};
