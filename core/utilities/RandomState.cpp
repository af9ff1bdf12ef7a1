/*
 * Seeds xorshift generators and owns the process-wide one. SeedRandomState takes its words from
 * system randomness and, when that fails, from a hash over clocks, version text, process values
 * and the device identifier. The initialize-and-clean-up record builds the global state through
 * the same seeding and later frees it. The device getter has to be installed before a fallback
 * seeding for its text to count.
 */
#include "core/utilities/RandomState.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/memory/Groundlib.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/DateTime.h"
#include "core/utilities/EngineVersion.h"
#include "core/utilities/GUID.h"
#include "core/utilities/Hash128.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/SpookyHash.h"

namespace
{
constexpr uint32_t kSeedMultiplier = 1812433253;
constexpr uint32_t kLaneSeedStep = 367;

RandomState* s_GlobalRandomState = nullptr;
std::atomic<int32_t> s_ProcessCounter{1};

DeviceIdentifierGetter s_DeviceIdentifierGetter = nullptr;

int64_t HashOfText(const char* text)
{
    Hash128 hash;
    SpookyHash128(text, std::strlen(text), hash.u64[0], hash.u64[1]);
    return static_cast<int64_t>(HashOfHash128(hash));
}

int64_t HashOfVersionText()
{
    // "<version>_<revision>": a version is a few dozen characters at most.
    char text[128];
    // snprintf cuts text beyond 127 characters and still terminates it, so HashOfText can measure
    // it with strlen.
    std::snprintf(text, sizeof(text), "%s_%s", GetEngineBuildVersion(), GetEngineSourceRevision());
    return HashOfText(text);
}

int64_t HashOfDeviceIdentifier()
{
    const char* identifier = s_DeviceIdentifierGetter ? s_DeviceIdentifierGetter() : nullptr;
    return HashOfText(identifier ? identifier : "");
}

void CreateGlobalRandomState(void*)
{
    // The state is seeded on the stack, so the global pointer is set only once the words behind it
    // are complete.
    RandomState seeded;
    SeedRandomState(seeded);
    auto* state = static_cast<RandomState*>(VISTREL_MALLOC_ALIGNED(MemLabelId::Utility, sizeof(RandomState), 4));
    *state = seeded;
    s_GlobalRandomState = state;
}

void DestroyGlobalRandomState(void*)
{
    VISTREL_FREE(MemLabelId::Utility, s_GlobalRandomState);
    s_GlobalRandomState = nullptr;
}

AutoInitializeAndCleanup s_GlobalRandomStateRecord(&CreateGlobalRandomState, &DestroyGlobalRandomState, 0);
} // namespace

void SetDeviceIdentifierGetter(DeviceIdentifierGetter getter)
{
    s_DeviceIdentifierGetter = getter;
}

RandomState* GetGlobalRandomState()
{
    return s_GlobalRandomState;
}

RandomSeedingRecord MakeRandomSeedingRecord()
{
    RandomSeedingRecord record;
    record.dateTimeTicks = GetDateTimeTicksNow();
    record.monotonicNanoseconds = static_cast<int64_t>(Groundlib_Timer_NowNanoseconds());
    record.versionHash = HashOfVersionText();
    // fetch_add answers the old value, so the first record holds 2. The count tells apart records
    // made within the same clock tick; relaxed order is enough because no other data depends on
    // it.
    record.processCounter = s_ProcessCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    record.processId = getpid();
    record.deviceIdentifierHash = HashOfDeviceIdentifier();
    return record;
}

RandomState RandomStateFromSeedingRecord(const RandomSeedingRecord& record)
{
    uint64_t first = 0, second = 0;
    // Both seeds start at zero, so the state depends on the record alone and equal records give
    // equal states.
    SpookyHash128(&record, sizeof(record), first, second);
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(second), static_cast<uint32_t>(second >> 32)};
}

void SeedRandomState(RandomState& state)
{
    if (ReadSystemRandomBytes(&state, sizeof(state)))
        return;
    state = RandomStateFromSeedingRecord(MakeRandomSeedingRecord());
}

void SeedRandomLanes(RandomLanes& lanes, uint32_t seed)
{
    for (uint32_t j = 0; j < 4; ++j)
    {
        // The arithmetic wraps at 32 bits. Seed 0 gives x words 0, 367, 734 and 1101, and lane 0
        // continues with y = 1 and z = 1812433254. The added 1 means x and y cannot both be zero,
        // which keeps a lane out of the all-zero state that xorshift never leaves.
        lanes.x[j] = seed + kLaneSeedStep * j;
        lanes.y[j] = lanes.x[j] * kSeedMultiplier + 1;
        lanes.z[j] = lanes.y[j] * kSeedMultiplier + 1;
        lanes.w[j] = lanes.z[j] * kSeedMultiplier + 1;
    }
}
