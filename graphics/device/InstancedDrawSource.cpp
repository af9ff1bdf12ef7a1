/*
 * Gathers the per-instance value sources of an instanced draw and keeps the sheet's reference
 * count right. A source is set up by Init or copied by CopyFrom, and each of these needs its own
 * Release.
 */
#include "graphics/device/InstancedDrawSource.h"

#include <cstring>

#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// Sprite flip/colour (head 2) and the lightmap pair (head 12) are never written as one block here.
constexpr uint32_t kDefaultExclusionMask = 0x1004;
}  // namespace

void InstancedDrawSource::InitDefault()
{
    std::memset(this, 0, sizeof(*this));
    exclusionMask = kDefaultExclusionMask;
    occlusionChannel = -1;
}

// The custom data map and the index list are kept as plain pointers and must stay valid while this
// source or a copy is read. A sheet already held is overwritten without being released, so call
// Release before reusing a source.
void InstancedDrawSource::Init(ShaderPropertySheet* drawSheet, const InstancedCustomDataMap* custom, const float (*givenSHA)[4],
                               const float (*givenSHB)[4], const float* givenProbeOcclusion, int32_t channel, uint32_t layer, int32_t count,
                               const int32_t* list)
{
    InitDefault();
    sheet = drawSheet;
    if (sheet != nullptr)
        sheet->Retain();
    customData = custom;
    occlusionChannel = channel;
    renderingLayer = layer;
    indexCount = count;
    indexList = list;
    if (givenSHA != nullptr)
    {
        std::memcpy(shA, givenSHA, sizeof(shA));
        givenFlags |= kInstancedGivenSHA;
    }
    else
        exclusionMask |= 1u << 4;
    if (givenSHB != nullptr)
    {
        std::memcpy(shB, givenSHB, sizeof(shB));
        givenFlags |= kInstancedGivenSHB;
    }
    else
        exclusionMask |= 1u << 7;
    if (givenProbeOcclusion != nullptr)
    {
        std::memcpy(probeOcclusion, givenProbeOcclusion, sizeof(probeOcclusion));
        givenFlags |= kInstancedGivenProbeOcclusion;
        // Shared occlusion values take precedence over a per-instance channel.
        occlusionChannel = -1;
    }
}

void InstancedDrawSource::CopyFrom(const InstancedDrawSource& other)
{
    std::memcpy(this, &other, sizeof(*this));
    // The byte copy duplicated the pointer without counting it.
    if (sheet != nullptr)
        sheet->Retain();
}

void InstancedDrawSource::Release()
{
    if (sheet != nullptr)
        sheet->Release();
    sheet = nullptr;
}
