#pragma once
// Stand-ins for the two ends the material controller and the filter talk to:
// a kit control that records events and log lines (from any thread), and a
// bridge that records the commands handed to it instead of passing them to the engine.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "extension/bridge/VistrelBridge.h"

// A test's answer to what the plug-in tells the kit: set and cleared on the
// main thread while the render and video threads may be calling it.
template<class... Args>
class KitAnswer
{
public:
    KitAnswer& operator=(std::function<void(Args...)> answer)
    {
        auto replacement = answer ? std::make_shared<const std::function<void(Args...)>>(std::move(answer)) : nullptr;
        const std::lock_guard lock(mutex_);
        answer_.swap(replacement);
        return *this;
    }
    void operator()(Args... args) const
    {
        std::shared_ptr<const std::function<void(Args...)>> answer;
        {
            const std::lock_guard lock(mutex_);
            answer = answer_;
        }
        if (answer)
            (*answer)(args...);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::function<void(Args...)>> answer_;
};

class RecordingControl final : public rtckit::ExtensionControl
{
public:
    void addRef() const override { ++count; }
    int32_t release() const override { return --count > 0 ? 1 : 0; }
    int32_t reserved3() override { return 0; }
    int32_t log(int32_t, const char* text) override
    {
        const std::lock_guard lock(mutex);
        logs.emplace_back(text);
        return 0;
    }
    int32_t reserved5() override { return 0; }
    int32_t registerProvider(const char*, rtckit::RefPtr<rtckit::ExtensionProvider>) override { return 0; }
    int32_t reserved7() override { return 0; }
    int32_t postEvent(const char* key, const char* value) override
    {
        {
            const std::lock_guard lock(mutex);
            events.emplace_back(key, value);
        }
        onPost(key, value);
        return 0;
    }
    int32_t printLog(int32_t, const char* format, ...) override
    {
        char line[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        {
            const std::lock_guard lock(mutex);
            logs.emplace_back(line);
        }
        onPrint(line);
        return 0;
    }
    int32_t reserved10() override { return 0; }
    int32_t reportCounter(int32_t id, int32_t value) override
    {
        const std::lock_guard lock(mutex);
        counters.emplace_back(id, value);
        return 0;
    }

    // A kit may answer an event by calling back into the plug-in before postEvent returns.
    KitAnswer<const char* /*key*/, const char* /*value*/> onPost;
    // Or answer a log line the same way, before printLog returns.
    KitAnswer<const char* /*line*/> onPrint;
    mutable std::atomic<int> count = 1;  // the test's own
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> logs;
    std::vector<std::pair<int32_t, int32_t>> counters;
};

class RecordingBridge final : public VistrelBridge
{
public:
    int32_t setProperty(const char* key, const void* bytes, size_t length) override
    {
        const std::string text(static_cast<const char*>(bytes), length);
        commands.emplace_back(key, text.substr(0, text.find('\0')));
        terminated.push_back(length > 0 && text.back() == '\0');
        if (onCommand)
            onCommand(key);
        return 0;
    }

    std::vector<std::string> keys() const
    {
        std::vector<std::string> all;
        for (const auto& [key, text] : commands)
            all.push_back(key);
        return all;
    }

    // On the main thread the engine runs a command at once, and what it answers may come back here.
    std::function<void(const std::string& key)> onCommand;
    std::vector<std::pair<std::string, std::string>> commands;
    std::vector<bool> terminated;
};
