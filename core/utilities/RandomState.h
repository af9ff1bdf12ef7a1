#pragma once

#include <cstdint>

// One xorshift generator: four words in order.
struct RandomState
{
    uint32_t x, y, z, w;
};

// Four generators side by side, one per lane: all x words, then all y, z, w.
struct RandomLanes
{
    uint32_t x[4], y[4], z[4], w[4];
};

// What the fallback seeding hashes when the system gives no random bytes.
struct RandomSeedingRecord
{
    int64_t dateTimeTicks;
    int64_t monotonicNanoseconds;
    int64_t versionHash;
    int64_t processCounter;
    int64_t processId;
    int64_t deviceIdentifierHash;
};
static_assert(sizeof(RandomSeedingRecord) == 48, "the seeding record is hashed as 48 bytes");

// The device identifier text that the fallback seeding hashes comes from the
// platform layer, which installs its vendor-identifier getter here. No getter,
// or a null text, counts as an empty identifier.
using DeviceIdentifierGetter = const char* (*)();
void SetDeviceIdentifierGetter(DeviceIdentifierGetter getter);

// The process-wide state behind the script-facing random functions; null
// before the start-up records ran and after clean-up.
RandomState* GetGlobalRandomState();

// Fills the state from system randomness, or from a hashed seeding record.
void SeedRandomState(RandomState& state);

// Seeds four generators from one seed; lane j starts from seed + 367 * j.
void SeedRandomLanes(RandomLanes& lanes, uint32_t seed);

// The fallback seeding: a fresh record (each advances the process counter) ...
RandomSeedingRecord MakeRandomSeedingRecord();
// ... and the state hashed from it.
RandomState RandomStateFromSeedingRecord(const RandomSeedingRecord& record);
