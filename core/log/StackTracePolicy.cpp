#include "core/log/StackTracePolicy.h"

#include <atomic>

namespace
{
constexpr int32_t kPolicySlots = 6;
constexpr int32_t kNoOverride = -1;

// Valid before any initialisation: plain logs carry no stack trace, everything else the managed one.
int32_t s_Overrides[kPolicySlots] = {kNoOverride, kNoOverride, kNoOverride, kNoOverride, kNoOverride, kNoOverride};
int32_t s_Effective[kPolicySlots] = {1, 1, 1, 0, 1, 1};
std::atomic<LogStackTraceProvider> s_Provider{nullptr};

bool IsSlot(int32_t logType)
{
    return logType >= 0 && logType < kPolicySlots;
}
} // namespace

StackTraceLogType GetStackTraceLogType(int32_t logType)
{
    return IsSlot(logType) ? static_cast<StackTraceLogType>(s_Effective[logType]) : StackTraceLogType_None;
}

void SetStackTraceLogType(int32_t logType, StackTraceLogType policy)
{
    if (IsSlot(logType))
        s_Effective[logType] = s_Overrides[logType] != kNoOverride ? s_Overrides[logType] : policy;
}

void OverrideStackTraceLogType(int32_t logType, int32_t policy)
{
    if (!IsSlot(logType))
        return;
    s_Overrides[logType] = policy;
    if (policy != kNoOverride)
        s_Effective[logType] = policy;
}

void OverrideStackTraceLogTypeAll(int32_t policy)
{
    for (int32_t type = 0; type < kPolicySlots; ++type)
        OverrideStackTraceLogType(type, policy);
}

void SetLogStackTraceProvider(LogStackTraceProvider provider)
{
    s_Provider.store(provider, std::memory_order_release);
}

LogStackTraceProvider GetLogStackTraceProvider()
{
    return s_Provider.load(std::memory_order_acquire);
}
