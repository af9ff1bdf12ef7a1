/*
 * Keeps, for each log type, the stack-trace policy in effect and an optional override, plus the
 * provider that supplies managed traces. Readers look only at the effective value; the setters
 * consult or change the override and then write the effective one. All of it is atomic, so logging
 * threads can read without a lock.
 */
#include "core/log/StackTracePolicy.h"

#include <atomic>

namespace
{
constexpr int32_t kPolicySlots = 6;
constexpr int32_t kNoOverride = -1;

// Valid before any initialisation: plain logs carry no stack trace, everything else the managed one.
// Settings loads change them while other threads log, so each entry is atomic.
std::atomic<int32_t> s_Overrides[kPolicySlots] = {kNoOverride, kNoOverride, kNoOverride, kNoOverride, kNoOverride, kNoOverride};
std::atomic<int32_t> s_Effective[kPolicySlots] = {1, 1, 1, 0, 1, 1};
std::atomic<LogStackTraceProvider> s_Provider{nullptr};

bool IsSlot(int32_t logType)
{
    return logType >= 0 && logType < kPolicySlots;
}
} // namespace

StackTraceLogType GetStackTraceLogType(int32_t logType)
{
    // A type outside the slots gets no stack trace instead of reading past the array.
    return IsSlot(logType) ? static_cast<StackTraceLogType>(s_Effective[logType].load(std::memory_order_relaxed)) : StackTraceLogType_None;
}

void SetStackTraceLogType(int32_t logType, StackTraceLogType policy)
{
    if (!IsSlot(logType))
        return;
    const int32_t requested = s_Overrides[logType].load(std::memory_order_relaxed);
    // An override replaces the requested policy: after an override of 2, setting 0 stores 2 again.
    s_Effective[logType].store(requested != kNoOverride ? requested : policy, std::memory_order_relaxed);
}

void OverrideStackTraceLogType(int32_t logType, int32_t policy)
{
    if (!IsSlot(logType))
        return;
    s_Overrides[logType].store(policy, std::memory_order_relaxed);
    if (policy != kNoOverride)
        s_Effective[logType].store(policy, std::memory_order_relaxed);
}

void OverrideStackTraceLogTypeAll(int32_t policy)
{
    for (int32_t type = 0; type < kPolicySlots; ++type)
        OverrideStackTraceLogType(type, policy);
}

void SetLogStackTraceProvider(LogStackTraceProvider provider)
{
    // Pairs with the acquire load in the getter, so a thread that sees the provider also sees what
    // was written before it was installed.
    s_Provider.store(provider, std::memory_order_release);
}

LogStackTraceProvider GetLogStackTraceProvider()
{
    return s_Provider.load(std::memory_order_acquire);
}
