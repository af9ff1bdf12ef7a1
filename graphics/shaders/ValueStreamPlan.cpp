#include "graphics/shaders/ValueStreamPlan.h"

#include <cstring>
#include <functional>
#include <memory>

namespace
{
// Few programs and sheets are in use on one thread at a time.
constexpr size_t kPlanSlots = 64;

struct PlanCache
{
    std::unique_ptr<ValueStreamPlan[]> slots{new ValueStreamPlan[kPlanSlots]};
};

size_t SlotOf(const ValueStreamPlanKey& key)
{
    uint64_t mixed = key.block * 0x9E3779B97F4A7C15ull;
    mixed ^= key.own * 0xC2B2AE3D27D4EB4Full + key.global * 0x165667B19E3779F9ull + key.defaultTextures + (key.builtins ? 1 : 0);
    mixed ^= mixed >> 29;
    return size_t(mixed * 0xBF58476D1CE4E5B9ull >> 58) % kPlanSlots;
}
}  // namespace

void ValueStreamPlan::NoteCopy(const ValueStreamPlanSources& sources, const void* source, size_t size, uint32_t to)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < kPlanSourceCount; ++i)
    {
        const uint8_t* base = sources.base[i];
        if (base == nullptr || std::less<const uint8_t*>()(bytes, base) || !std::less<const uint8_t*>()(bytes, base + sources.size[i]))
            continue;
        copies.push_back({i, uint32_t(bytes - base), to, uint32_t(size)});
        return;
    }
}

void ValueStreamPlan::Replay(const ValueStreamPlanSources& sources, dynamic_array<uint8_t>& stream) const
{
    const size_t start = stream.size();
    stream.resize_uninitialized(start + bytes.size());
    uint8_t* out = stream.data() + start;
    std::memcpy(out, bytes.data(), bytes.size());
    for (const ValueStreamPlanCopy& copy : copies)
    {
        uint8_t* to = out + copy.to;
        const uint8_t* from = sources.base[copy.source] + copy.from;
        // Most values are one scalar, vector or matrix: fixed sizes copy inline.
        switch (copy.size)
        {
        case 4: std::memcpy(to, from, 4); break;
        case 16: std::memcpy(to, from, 16); break;
        case 64: std::memcpy(to, from, 64); break;
        default: std::memcpy(to, from, copy.size); break;
        }
    }
}

ValueStreamPlan& GetValueStreamPlanSlot(const ValueStreamPlanKey& key)
{
    thread_local PlanCache cache;
    return cache.slots[SlotOf(key)];
}
