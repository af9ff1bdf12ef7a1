#include "graphics/shaders/ValueStreamPlan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace
{
// Few programs and sheets are in use on one thread at a time.
constexpr size_t kPlanSlots = 64;

struct PlanCache;
// Initial-exec and trivially built: every stream build reaches it, so no
// lookup through the dynamic TLS resolver (which the guard of a cache with a
// constructor takes).
thread_local PlanCache* t_CacheAddress __attribute__((tls_model("initial-exec"))) = nullptr;

struct PlanCache
{
    ~PlanCache() { t_CacheAddress = nullptr; }

    std::unique_ptr<ValueStreamPlan[]> slots{new ValueStreamPlan[kPlanSlots]};
};
thread_local PlanCache t_Cache __attribute__((tls_model("initial-exec")));

size_t SlotOf(const ValueStreamPlanKey& key)
{
    uint64_t mixed = key.block * 0x9E3779B97F4A7C15ull;
    mixed ^= key.own * 0xC2B2AE3D27D4EB4Full + key.global * 0x165667B19E3779F9ull + key.defaultTextures + (key.builtins ? 1 : 0);
    mixed ^= mixed >> 29;
    return size_t(mixed * 0xBF58476D1CE4E5B9ull >> 58) % kPlanSlots;
}

// The value sizes replayed with their own loop, in the order of ValueStreamPlan::values.
constexpr uint32_t kValueSizes[] = {4, 16, 64};

int32_t ValueSizeClass(uint32_t size)
{
    for (int32_t i = 0; i < 3; ++i)
        if (kValueSizes[i] == size)
            return i;
    return -1;
}

// A value's destination and source offsets are read as one little-endian word.
static_assert(offsetof(ValueStreamPlanValue, to) == 0 && offsetof(ValueStreamPlanValue, from) == sizeof(uint32_t));

template <uint32_t kSize>
void WriteValues(const dynamic_array<ValueStreamPlanValue>& values, const uint8_t* base, uint8_t* out)
{
    for (const ValueStreamPlanValue& value : values)
    {
        // Read before the stores, which could alias the plan for all the
        // compiler knows; both offsets in one load, as loads are what a
        // replay runs short of.
        uint64_t offsets;
        std::memcpy(&offsets, &value, sizeof(offsets));
        const uint32_t lead = value.lead;
        uint8_t* to = out + uint32_t(offsets);
        std::memcpy(to - sizeof(uint32_t), &lead, sizeof(uint32_t));
        std::memcpy(to, base + (offsets >> 32), kSize);
    }
}

// Appends the runs of `covered` that are false.
void AddUncoveredRuns(const dynamic_array<bool>& covered, dynamic_array<ValueStreamPlanRun>& runs)
{
    const uint32_t size = uint32_t(covered.size());
    for (uint32_t at = 0; at < size;)
    {
        if (covered[at])
        {
            ++at;
            continue;
        }
        uint32_t end = at + 1;
        while (end < size && !covered[end])
            ++end;
        runs.push_back({at, end - at});
        at = end;
    }
}
}  // namespace

void ValueStreamPlan::Clear()
{
    valid = false;
    bytes.clear();
    for (dynamic_array<ValueStreamPlanValue>* lists : values)
        for (int32_t i = 0; i < 3; ++i)
            lists[i].clear();
    copies.clear();
    kept.clear();
}

void ValueStreamPlan::NoteCopy(const ValueStreamPlanSources& sources, const void* source, size_t size, uint32_t to)
{
    const uint8_t* data = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < kPlanSourceCount; ++i)
    {
        const uint8_t* base = sources.base[i];
        if (base == nullptr || std::less<const uint8_t*>()(data, base) || !std::less<const uint8_t*>()(data, base + sources.size[i]))
            continue;
        copies.push_back({i, uint32_t(data - base), to, uint32_t(size)});
        return;
    }
}

void ValueStreamPlan::Finish(const uint8_t* stream, size_t size)
{
    bytes.assign(stream, stream + size);
    dynamic_array<bool> covered(MemLabelId::TempAlloc);
    covered.resize_initialized(size, false);
    for (const ValueStreamPlanCopy& copy : copies)
        std::fill_n(covered.data() + copy.to, copy.size, true);
    dynamic_array<ValueStreamPlanCopy> others(MemLabelId::Shader);
    for (const ValueStreamPlanCopy& copy : copies)
    {
        const int32_t sizeClass = ValueSizeClass(copy.size);
        const uint32_t leadAt = copy.to - uint32_t(sizeof(uint32_t));
        if (sizeClass < 0 || copy.to < sizeof(uint32_t) || std::find(covered.data() + leadAt, covered.data() + copy.to, true) != covered.data() + copy.to)
        {
            others.push_back(copy);
            continue;
        }
        std::fill_n(covered.data() + leadAt, sizeof(uint32_t), true);
        uint32_t lead = 0;
        std::memcpy(&lead, stream + leadAt, sizeof(lead));
        values[copy.source][sizeClass].push_back({copy.to, copy.from, lead});
    }
    copies = std::move(others);
    AddUncoveredRuns(covered, kept);
}

void ValueStreamPlan::Replay(const ValueStreamPlanSources& sources, dynamic_array<uint8_t>& stream) const
{
    const size_t start = stream.size();
    stream.resize_uninitialized(start + bytes.size());
    uint8_t* out = stream.data() + start;
    for (const ValueStreamPlanRun& run : kept)
        std::memcpy(out + run.offset, bytes.data() + run.offset, run.size);
    for (uint32_t source = 0; source < kPlanSourceCount; ++source)
    {
        const dynamic_array<ValueStreamPlanValue>* lists = values[source];
        WriteValues<kValueSizes[0]>(lists[0], sources.base[source], out);
        WriteValues<kValueSizes[1]>(lists[1], sources.base[source], out);
        WriteValues<kValueSizes[2]>(lists[2], sources.base[source], out);
    }
    for (const ValueStreamPlanCopy& copy : copies)
        std::memcpy(out + copy.to, sources.base[copy.source] + copy.from, copy.size);
}

ValueStreamPlan& GetValueStreamPlanSlot(const ValueStreamPlanKey& key)
{
    if (t_CacheAddress == nullptr)
        t_CacheAddress = &t_Cache;
    return t_CacheAddress->slots[SlotOf(key)];
}
