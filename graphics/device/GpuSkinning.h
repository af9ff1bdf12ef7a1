#pragma once
// Mesh deformation on the GPU through two builtin compute shaders (bone
// skinning and one weighted blend shape), the upload of the bone matrices a
// skinning job produced, and two checks on meshes: whether a vertex layout can
// be skinned by the kernel, and whether a mesh range may be dynamically batched.

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Skinning.h"
#include "core/memory/MemLabelId.h"
#include "graphics/device/GfxDeviceTypes.h"

class GfxBuffer;
class GfxDevice;
struct FastPropertyName;
struct VertexChannelsInfo;

// A builtin compute shader: kernels by index, parameters by name.
class BuiltinComputeShader
{
public:
    virtual ~BuiltinComputeShader() = default;
    virtual void SetInt(int32_t kernel, FastPropertyName name, int32_t value) = 0;
    virtual void SetFloat(int32_t kernel, FastPropertyName name, float value) = 0;
    virtual void SetBuffer(int32_t kernel, FastPropertyName name, GfxBufferID buffer) = 0;
    virtual void Dispatch(GfxDevice& device, int32_t kernel, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) = 0;
};

// Hook slot for the shader subsystem: loads a builtin compute shader by name,
// null when it cannot. Until it is filled, GPU skinning and blend shapes do nothing.
using BuiltinComputeShaderLoader = BuiltinComputeShader* (*)(const char* name);
void SetBuiltinComputeShaderLoader(BuiltinComputeShaderLoader loader);

// Bones-per-vertex codes: 1, 2, 4 or kVariableBonesPerVertex (the skinning kernels' value).

struct GpuSkinningBuffers
{
    GfxBufferID sourceVertices = 0;
    GfxBufferID skinWeights = 0;
    GfxBufferID boneMatrices = 0;
    GfxBufferID destination = 0;
};

// Bit 0 must be set; bits 1 and 2 select the normal and tangent variants; other bits disable.
bool IsGpuSkinningFlagsValid(int32_t flags);
uint32_t GetSkinningThreadGroupCount(uint32_t vertexCount);
int32_t GetSkinningKernelIndex(int32_t bonesPerVertex, int32_t flags, bool variantKernels);
int32_t GetBlendShapeKernelIndex(int32_t flags, bool variantKernels);

// GfxDevice::SkinOnGPU and GfxDevice::ApplyBlendShapesOnGPU dispatch the two shaders.

// The bone matrices of one pose, filled by the job of `fence`; freed with its
// label when its last reference is dropped (GfxDevice::UploadSkinMatrices).
struct SkinPoseRecord
{
    MemLabelId label;
    std::atomic<int32_t> referenceCount;
    const void* matrices;
    int32_t matrixCount;
    JobFence fence;
};

bool IsVertexLayoutComputeSkinnable(const VertexChannelsInfo& layout, uint32_t presentChannels);

// What the mesh data records about dynamic batching.
struct DynamicBatchingMarkers
{
    bool batchableVertices = false;
    bool batchableIndices = false;
    bool batchableLayout = false;
    bool excludedFromBatching = false;
};
bool CanBatchMeshDynamically(const DynamicBatchingMarkers& mesh, uint32_t channelMask, uint32_t vertexCount, bool flag);
