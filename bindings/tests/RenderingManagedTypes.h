#pragma once
// The managed value types that rendering calls take arrays of, declared for
// tests in the fixture's core module image with the native layouts.

#include <cstdint>

#include "sdk/runtime/Object.h"

namespace ZerozaEngine
{
struct Vector3
{
    RT_STRUCT(Vector3)
    float x, y, z;
};

struct Vector4
{
    RT_STRUCT(Vector4)
    float x, y, z, w;
};

struct Matrix4x4
{
    RT_STRUCT(Matrix4x4)
    float m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33;
};

// A camera target buffer: the render texture's instance id (0: the screen) and its surface.
struct RenderBuffer
{
    RT_STRUCT(RenderBuffer)
    int32_t m_RenderTextureInstanceID;
    intptr_t m_BufferPtr;
};

namespace Rendering
{
// A render target as the native RenderTargetIdentifier lays it out.
struct RenderTargetIdentifier
{
    RT_STRUCT(RenderTargetIdentifier)
    int32_t m_Type;
    int32_t m_NameID;
    int32_t m_InstanceID;
    intptr_t m_BufferPointer;
    int32_t m_MipLevel;
    int32_t m_CubeFace;
    int32_t m_DepthSlice;
};
}

namespace Rendering::RendererUtils
{
// A renderer-list handle: the context's address, the list index, the generation.
struct RendererList
{
    RT_STRUCT(RendererList)
    int64_t context;
    uint32_t index;
    uint32_t generation;
};
}
}
