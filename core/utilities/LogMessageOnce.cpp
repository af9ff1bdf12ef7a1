/*
 * Forwards a message to the log only when its text, mode flags and instance id are not yet in a
 * mutex-guarded set. Call sites that run often go through a small per-site object, which stores
 * the generation number it last logged in and stays away from the set while that number is
 * current. Clearing empties the set and raises the generation, which wakes those sites again.
 * Where the set is not available nothing can be remembered, so each call logs.
 */
#include "core/utilities/LogMessageOnce.h"

#include <mutex>
#include <set>
#include <string_view>
#include <tuple>

#include "core/strings/FormatToString.h"
#include "core/strings/String.h"
#include "core/log/Log.h"
#include "core/utilities/StaticInstance.h"

namespace
{
    struct MessageKey
    {
        // Borrowed text: a key is usable only while the string it was made from lives.
        std::string_view message;
        int32_t modeFlags;
        int32_t instanceId;

        bool operator<(const MessageKey& other) const
        {
            // Compares the two integers first, so texts are read only when instance id and mode
            // flags are equal.
            return std::tie(instanceId, modeFlags, message) < std::tie(other.instanceId, other.modeFlags, other.message);
        }
    };

    struct RememberedMessage
    {
        core::string message;
        int32_t modeFlags;
        int32_t instanceId;

        MessageKey Key() const { return MessageKey{ std::string_view(message.c_str(), message.size()), modeFlags, instanceId }; }
    };

    // Looks messages up by key, so a message logged before is found without copying its text.
    struct ByKey
    {
        using is_transparent = void;
        static MessageKey KeyOf(const MessageKey& key) { return key; }
        static MessageKey KeyOf(const RememberedMessage& message) { return message.Key(); }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return KeyOf(a) < KeyOf(b);
        }
    };

    struct RememberedMessages
    {
        std::mutex mutex;
        std::set<RememberedMessage, ByKey> messages;
    };

    StaticInstance<RememberedMessages> g_Remembered(MemLabelIdentifier::Utility, 16, 0);
    // Changes with every clear; sites compare it with the one they logged in (0: never).
    std::atomic<uint32_t> g_Generation{ 1 };

    struct SetRootNames
    {
        // Runs during static initialisation, after g_Remembered is built, because objects in one
        // source file are constructed in order of definition.
        SetRootNames() { StaticInstanceSetRootNames(g_Remembered.record(), "Log System", "LogMessages"); }
    } g_SetRootNames;
}

void LogMessageOnce(const char* message, int32_t modeFlags, int32_t instanceId)
{
    if (RememberedMessages* remembered = g_Remembered.TryGet())
    {
        // One lock spans lookup and insert, so two threads with the same new message cannot both
        // find it absent. It ends with this block, before LogMessage runs, so logging that leads
        // back here does not block on the mutex.
        std::lock_guard lock(remembered->mutex);
        if (remembered->messages.find(MessageKey{ message, modeFlags, instanceId }) != remembered->messages.end())
            return;
        // The set keeps its own copy of the text, so the caller's buffer may go after the call.
        remembered->messages.insert(RememberedMessage{ core::string(message, MemLabelIdentifier::String), modeFlags, instanceId });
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
    // Raised only after the set is emptied. The other way round, a site could see the new number,
    // find its old message still in the set, log nothing and yet mark itself as current.
    g_Generation.fetch_add(1, std::memory_order_acq_rel);
}

bool LogMessageOnceSite::ShouldLog() const
{
    // Without the remembered set every call logs, as LogMessageOnce does.
    return g_Remembered.TryGet() == nullptr ||
           m_LoggedGeneration.load(std::memory_order_relaxed) != g_Generation.load(std::memory_order_acquire);
}

void LogMessageOnceSite::Log(const char* message, int32_t modeFlags, int32_t instanceId)
{
    if (!ShouldLog())
        return;
    // Read first: a clear while logging leaves the site stale, so it asks again.
    const uint32_t generation = g_Generation.load(std::memory_order_acquire);
    // Without the set nothing is remembered, so the site keeps its old number and stays willing to
    // log.
    const bool remembered = g_Remembered.TryGet() != nullptr;
    LogMessageOnce(message, modeFlags, instanceId);
    // Stored even when LogMessageOnce found the message already in the set, so a second site with
    // the same text goes quiet too.
    if (remembered)
        m_LoggedGeneration.store(generation, std::memory_order_relaxed);
}

bool ReportEmptySlotOnce(LogMessageOnceSite& site, bool filled, const char* owner, const char* slot, const char* skipped)
{
    if (!filled && site.ShouldLog())
        site.Log(FormatToString("%s: %s is not available yet; the %s is skipped.", owner, slot, skipped).c_str(), kLogScriptingWarning, 0);
    return filled;
}
