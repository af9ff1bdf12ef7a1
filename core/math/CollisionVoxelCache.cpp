/*
 * Remembers collision results in a hash map keyed by voxel and dominant movement axis, so a later
 * query in the same voxel along the same axis gets the stored values back. Storing and looking up
 * both derive the key through ComputeKey. The voxel size is not part of that key, so callers must
 * pass the same one to both. Entries stay until the cache is destroyed.
 */
#include "core/math/CollisionVoxelCache.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <unordered_map>

#include "core/memory/MemoryManager.h"
#include "core/utilities/CityHash.h"

namespace
{
struct Entry
{
    Vector3f vectorA;
    Vector3f vectorB;
    int32_t integerA;
    int32_t integerB;
};

// Every block of the map (buckets and nodes) under the "HashMap" label.
template <class T>
struct HashMapAllocator
{
    using value_type = T;

    HashMapAllocator() = default;
    // The map rebinds its allocator to node and bucket types, which needs this conversion; there
    // is no state to carry over.
    template <class U>
    HashMapAllocator(const HashMapAllocator<U>&) {}

    T* allocate(size_t n) { return static_cast<T*>(MemAllocate(n * sizeof(T), alignof(T), MemLabelId::HashMap, AllocateOptions::None, __FILE__, __LINE__)); }
    void deallocate(T* p, size_t) { MemFree(p, MemLabelId::HashMap, __FILE__, __LINE__); }

    template <class U>
    bool operator==(const HashMapAllocator<U>&) const { return true; }
};

// The key is already a hash; its upper half spreads best.
struct UpperBitsHash
{
    // The axis code only touches the low three bits, so the six axis keys of one voxel share a
    // bucket and the full key comparison separates them.
    size_t operator()(uint64_t key) const { return static_cast<size_t>(key >> 32); }
};

// floor(v) as a signed 32-bit cell; out-of-range and NaN coordinates share the lowest cell
// instead of reaching an undefined conversion.
int32_t Cell(float v)
{
    const float f = std::floor(v);
    // NaN fails both comparisons. The upper bound is exclusive because 2^31 itself does not fit.
    return f >= -2147483648.0f && f < 2147483648.0f ? static_cast<int32_t>(f) : INT32_MIN;
}
} // namespace

struct CollisionVoxelCache::Map
{
    std::unordered_map<uint64_t, Entry, UpperBitsHash, std::equal_to<uint64_t>, HashMapAllocator<std::pair<const uint64_t, Entry>>> entries;
};

CollisionVoxelCache::CollisionVoxelCache() : m_Map(new Map)
{
}

// Defaulted here, where Map is complete, because unique_ptr must be able to delete it.
CollisionVoxelCache::~CollisionVoxelCache() = default;

int CollisionVoxelCache::MovementAxisCode(const Vector3f& d)
{
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    // A zero movement also lands here and yields 1, since 0 > 0 is false.
    if (ax >= ay && ax >= az)
        return d.x > 0.0f ? 0 : 1;
    if (ay >= az)
        return d.y > 0.0f ? 2 : 3;
    return d.z > 0.0f ? 4 : 5;
}

uint64_t CollisionVoxelCache::ComputeKey(const Vector3f& position, const Vector3f& movement, float voxelSize)
{
    // With voxelSize 0.5, position (1.2, 3.0, -0.1) scales to (2.4, 1.5, -0.2) and gives cell (2,
    // 1, -1).
    const int32_t cell[3] = { Cell(position.x / voxelSize), Cell(position.y / (4.0f * voxelSize)), Cell(position.z / voxelSize) };
    return CityHash64(cell, sizeof cell) ^ static_cast<uint64_t>(MovementAxisCode(movement));
}

bool CollisionVoxelCache::Store(const Vector3f& position, const Vector3f& movement, const Vector3f& vectorA, const Vector3f& vectorB,
                                int32_t integerA, int32_t integerB, float voxelSize)
{
    m_Map->entries.insert_or_assign(ComputeKey(position, movement, voxelSize), Entry { vectorA, vectorB, integerA, integerB });
    return true;
}

bool CollisionVoxelCache::Lookup(const Vector3f& position, const Vector3f& movement, Vector3f& vectorA, Vector3f& vectorB, int32_t& integerA,
                                 int32_t& integerB, float voxelSize) const
{
    const auto found = m_Map->entries.find(ComputeKey(position, movement, voxelSize));
    if (found == m_Map->entries.end())
        return false;
    vectorA = found->second.vectorA;
    vectorB = found->second.vectorB;
    integerA = found->second.integerA;
    integerB = found->second.integerB;
    return true;
}

size_t CollisionVoxelCache::GetEntryCount() const
{
    return m_Map->entries.size();
}
