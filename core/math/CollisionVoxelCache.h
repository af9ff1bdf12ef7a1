#pragma once

#include <cstdint>
#include <memory>

#include "core/math/Vector3f.h"

// Collision results of the particle system's world collision, reused for particles in the same
// voxel moving along the same dominant axis. A voxel is voxelSize wide and deep and four times
// as tall.
class CollisionVoxelCache
{
public:
    CollisionVoxelCache();
    ~CollisionVoxelCache();
    CollisionVoxelCache(const CollisionVoxelCache&) = delete;
    CollisionVoxelCache& operator=(const CollisionVoxelCache&) = delete;

    // Inserts or overwrites the entry of the key; always true.
    bool Store(const Vector3f& position, const Vector3f& movement, const Vector3f& vectorA, const Vector3f& vectorB, int32_t integerA,
               int32_t integerB, float voxelSize);
    // True with the outputs filled when an entry exists; otherwise the outputs are untouched.
    bool Lookup(const Vector3f& position, const Vector3f& movement, Vector3f& vectorA, Vector3f& vectorB, int32_t& integerA,
                int32_t& integerB, float voxelSize) const;

    // The 64-bit key: the hash of the voxel's integer coordinates XOR the movement's axis code.
    static uint64_t ComputeKey(const Vector3f& position, const Vector3f& movement, float voxelSize);
    // 0/1 for +x/-x, 2/3 for +y/-y, 4/5 for +z/-z; ties prefer x over y over z.
    static int MovementAxisCode(const Vector3f& movement);

    size_t GetEntryCount() const;

private:
    struct Map;
    std::unique_ptr<Map> m_Map;
};
