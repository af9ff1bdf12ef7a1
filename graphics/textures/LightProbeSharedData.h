#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/math/SphericalHarmonicsL2.h"
#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/Hash128.h"

// Baked occlusion of up to four lights at one probe; an unused slot has light index -1.
struct LightProbeOcclusion
{
    static constexpr int kSlotCount = 4;
    int32_t m_ProbeOcclusionLightIndex[kSlotCount] = { -1, -1, -1, -1 };
    float m_Occlusion[kSlotCount] = { 1.0f, 1.0f, 1.0f, 1.0f };
    int8_t m_OcclusionMaskChannel[kSlotCount] = { -1, -1, -1, -1 };
};

// Three rows by four columns, stored column by column (row r, column c at r + 3c).
struct Matrix3x4f
{
    float m_Data[12] = {};
    float Get(int row, int column) const { return m_Data[row + 3 * column]; }
    float& Get(int row, int column) { return m_Data[row + 3 * column]; }
};

// A cell of a probe tetrahedralization. indices[3] < 0 marks an outer cell: a hull
// triangle pushed outward along its probes' hull rays (-1: cubic, other: quadratic).
struct Tetrahedron
{
    int32_t indices[4] = {};
    // Entry k: the cell across the face opposite vertex k.
    int32_t neighbors[4] = {};
    Matrix3x4f matrix;

    bool IsOuterCell() const { return indices[3] < 0; }
};

struct ProbeSetTetrahedralization
{
    dynamic_array<Tetrahedron> m_Tetrahedra{ MemLabelId::DynamicArray };
    // Indexed by probe: the direction outer cells extend along.
    dynamic_array<Vector3f> m_HullRays{ MemLabelId::DynamicArray };

    // Frees both arrays' storage (never storage they do not own).
    void Clear();
};

struct ProbeSetIndex
{
    Hash128 m_Hash;
    int32_t m_Offset = 0;
    int32_t m_Size = 0;
};

// The first halves compared unsigned, then the second.
bool Hash128Less(const Hash128& a, const Hash128& b);

using ProbeSetIndexMapEntry = std::pair<Hash128, int32_t>;

struct LightProbeData
{
    ProbeSetTetrahedralization m_Tetrahedralization;
    dynamic_array<ProbeSetIndex> m_ProbeSets{ MemLabelId::GI };
    dynamic_array<Vector3f> m_Positions{ MemLabelId::GI };
    // Sorted by key, keys unique.
    dynamic_array<ProbeSetIndexMapEntry> m_NonTetrahedralizedProbeSetIndexMap{ MemLabelId::GI };

    int32_t GetProbeCount() const { return static_cast<int32_t>(m_Positions.size()); }
    // Frees the tetrahedra, hull rays, probe sets and positions; the map stays.
    void Clear();
    // (hash, probe set) for every set, sorted by hash, the first of equal hashes kept.
    void BuildProbeSetLookup(dynamic_array<std::pair<Hash128, ProbeSetIndex>>& out) const;
};

// The combined light-probe data that readers share with the store, counted so a
// frame in flight keeps the data it started with.
struct LightProbeSharedData
{
    explicit LightProbeSharedData(MemLabelId label);
    LightProbeSharedData(const LightProbeSharedData& source);
    LightProbeSharedData& operator=(const LightProbeSharedData&) = delete;

    // Allocated under "GI" with a count of 1.
    static LightProbeSharedData* Create();
    // A new block (count 1) holding a deep copy of `source`.
    static LightProbeSharedData* CreateCopy(const LightProbeSharedData& source);
    void Retain() { refCount.fetch_add(1, std::memory_order_seq_cst); }
    // The holder that brings the count to zero destroys and frees the block.
    void Release();

    MemLabelId label = MemLabelId::GI;
    std::atomic<int32_t> refCount{ 1 };
    dynamic_array<SphericalHarmonicsL2> coefficients;
    dynamic_array<LightProbeOcclusion> occlusion;
    LightProbeData data;
};
