#pragma once
// The stored form of a mesh's blend shapes ("BlendShapeData", version 1), and
// the check a loaded record must pass before any frame is applied.

#include <cstdint>

#include "files/serialization/SerializeTraits.h"
#include "graphics/device/BlendShapeData.h"

template<>
struct SerializeTraits<BlendShapeData>
{
    static constexpr bool kIsBasicType = false;
    static const char* GetTypeString() { return "BlendShapeData"; }
    template<class TransferFunction>
    static void Transfer(BlendShapeData& data, TransferFunction& transfer);
};

// Null when every channel's frames, every frame's vertices and every vertex
// index lie inside their arrays and below `vertexCount`; else why not.
const char* CheckBlendShapeData(const BlendShapeData& data, uint32_t vertexCount);
