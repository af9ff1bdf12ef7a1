// Device buffers of a mesh's skin data and blend-shape vertices, read by
// skinning and blend shapes on the GPU. Made on first request; the mesh drops
// them whenever its skin or blend shapes change.

#include "graphics/device/BlendShapeData.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/Mesh.h"
#include "graphics/meshes/MeshBufferSet.h"
#include "graphics/meshes/VariableBoneWeights.h"

namespace
{
constexpr int32_t kUploadCopyNow = 0;

// The buffer slot and element stride of each skin shape; -1 for none.
int32_t SkinBufferSlot(int32_t bonesPerVertex)
{
    switch (bonesPerVertex)
    {
        case kOneBone: return 0;
        case kTwoBones: return 1;
        case kFourBones: return 2;
        case kVariableBones: return 3;
        default: return -1;
    }
}
// One 4-byte index; two float weights with two 4-byte indices, 2 * 4 + 2 * 4 = 16; four of each,
// 32; and the packed list, read as single 4-byte words.
constexpr uint32_t kSkinStrides[4] = {4, 16, 32, 4};

// `data` must hold at least desc.size bytes. A failed creation gives null, which leaves the
// caller's slot empty, so the next request tries again.
GfxBuffer* CreateUploadedBuffer(GfxDevice& device, const GfxBufferDesc& desc, const void* data)
{
    GfxBuffer* buffer = CreateMeshBuffer(device, desc);
    if (buffer != nullptr)
        device.UpdateBufferRange(buffer, data, size_t(desc.size), 0, kUploadCopyNow);
    return buffer;
}
} // namespace

// Each skin shape has its own slot, so buffers of several shapes can exist side by side. The mesh
// keeps ownership: ClearSkinCaches releases them, and a caller must not hold one across a change
// of skin.
GfxBuffer* Mesh::GetSkinBuffer(int32_t bonesPerVertex)
{
    uint64_t size = 0;
    const void* weights = m_SharedMeshData->GetBoneWeights(bonesPerVertex, size);
    const int32_t slot = SkinBufferSlot(bonesPerVertex);
    if (weights == nullptr || slot < 0)
        return nullptr;
    if (m_SkinBuffers[slot] != nullptr)
        return m_SkinBuffers[slot];
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return nullptr;
    const GraphicsCaps& caps = GetGraphicsCaps();
    GfxBufferDesc desc;
    desc.size = size;
    desc.stride = kSkinStrides[slot];
    desc.target = kGfxBufferTargetVertex;
    desc.usage = kGfxBufferUpdateImmutable;
    // The additional target and the buffer ID are given only for shapes that the device
    // capabilities ask for.
    if (SkinBufferUsesCapsTarget(caps, bonesPerVertex))
    {
        desc.target |= caps.meshBufferComputeTarget;
        desc.bufferID = AllocateGfxBufferID();
    }
    return m_SkinBuffers[slot] = CreateUploadedBuffer(*device, desc, weights);
}

// Null means that there are no shape vertices, no device, or that creation failed. Unlike skin
// buffers, this one always takes the compute target and an ID.
GfxBuffer* Mesh::GetBlendShapeBuffer()
{
    const SharedMeshData& data = *m_SharedMeshData;
    if (data.m_Shapes == nullptr || data.m_Shapes->vertices.empty())
        return nullptr;
    if (m_BlendShapeBuffer != nullptr)
        return m_BlendShapeBuffer;
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return nullptr;
    GfxBufferDesc desc;
    desc.size = uint64_t(data.m_Shapes->vertices.size()) * sizeof(BlendShapeVertex);
    desc.stride = sizeof(BlendShapeVertex);
    desc.target = GetGraphicsCaps().meshBufferComputeTarget;
    desc.usage = kGfxBufferUpdateImmutable;
    desc.bufferID = AllocateGfxBufferID();
    return m_BlendShapeBuffer = CreateUploadedBuffer(*device, desc, data.m_Shapes->vertices.data());
}
