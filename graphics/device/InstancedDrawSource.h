#pragma once
// Where an explicit instanced draw takes its per-instance values from: a sheet
// of per-instance arrays, optional raw data by name, an index list, and light
// probe values shared by every instance.

#include <cstdint>
#include <unordered_map>

class ShaderPropertySheet;

// Raw per-instance floats; the element stride is totalBytes / elementCount.
struct InstancedCustomData
{
    uint32_t totalBytes = 0;
    uint32_t elementCount = 0;
    const void* data = nullptr;

    uint32_t ElementStride() const { return elementCount == 0 ? 0 : totalBytes / elementCount; }
};
// Keyed by the property name's index.
using InstancedCustomDataMap = std::unordered_map<int32_t, InstancedCustomData>;

enum InstancedSourceGiven : uint8_t
{
    kInstancedGivenSHA = 1 << 0,
    kInstancedGivenSHB = 1 << 1,
    kInstancedGivenProbeOcclusion = 1 << 2,
};

struct InstancedDrawSource
{
    // Builtin group heads written member by member.
    uint32_t exclusionMask;
    // Counted: a reference is taken on init and dropped on release.
    ShaderPropertySheet* sheet;
    const InstancedCustomDataMap* customData;
    float shA[3][4];
    float shB[4][4];
    float probeOcclusion[4];
    // Component of a per-instance "zeroza_ProbesOcclusion" array that replaces SHC.w; -1: none.
    int32_t occlusionChannel;
    uint32_t renderingLayer;
    uint8_t givenFlags;
    // A positive count makes instance i read element indexList[i].
    int32_t indexCount;
    const int32_t* indexList;

    void InitDefault();
    void Init(ShaderPropertySheet* drawSheet, const InstancedCustomDataMap* custom, const float (*givenSHA)[4], const float (*givenSHB)[4],
              const float* givenProbeOcclusion, int32_t channel, uint32_t layer, int32_t count, const int32_t* list);
    void CopyFrom(const InstancedDrawSource& other);
    void Release();
};
