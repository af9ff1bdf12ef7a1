#pragma once

#include <cstdint>

// Worker threads of the main queue hold one of 128 job thread slots. The
// per-thread value is the slot with bit 28 set, or 0 for a thread without one.
constexpr uint32_t kJobThreadIndexCount = 128;
constexpr uint32_t kJobThreadIndexFlag = 1u << 28;

void AcquireJobThreadIndex();
void ReleaseJobThreadIndex();
uint32_t GetJobThreadIndexValue();
// Managed jobs mark the value while they run.
void SetJobThreadIndexValue(uint32_t value);
