/*
 * Runs the mesh deformation compute dispatches for GfxDevice. SkinOnGPU and ApplyBlendShapesOnGPU
 * each fetch their shader through Load, turn flags and capabilities into a kernel number, bind
 * parameters by name and dispatch one invocation per vertex. The shader pointers and the loader
 * hook are process-wide atomics, so a dispatch made before the loader is installed returns without
 * work and a later one can succeed. UploadSkinMatrices waits for the job that fills a pose and
 * gives up one reference to it. The remaining functions are checks on plain values that touch no
 * device.
 */
#include "graphics/device/GpuSkinning.h"

#include <bit>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/meshes/VertexChannels.h"
#include "graphics/shaders/FastPropertyName.h"

namespace
{
ProfilerMarker gComputeSkinningDispatch(0, "ComputeSkinningDispatch");
constexpr int32_t kSkinningVariantValue = 32;

std::atomic<BuiltinComputeShaderLoader> s_Loader{nullptr};

struct CachedShader
{
    const char* name;
    std::atomic<BuiltinComputeShader*> shader{nullptr};
};
CachedShader s_Skinning{"Internal-Skinning.compute"};
CachedShader s_BlendShape{"Internal-BlendShape.compute"};

// Looked up again on every call until it loads; kept for the process once loaded.
BuiltinComputeShader* Load(CachedShader& cached)
{
    // The acquire pairs with the release store below, so a thread that sees the pointer also sees
    // the shader object it points to.
    if (BuiltinComputeShader* shader = cached.shader.load(std::memory_order_acquire))
        return shader;
    const BuiltinComputeShaderLoader loader = s_Loader.load(std::memory_order_acquire);
    if (loader == nullptr)
    {
        // The exchange returns true to later callers, so the message is logged once however many
        // dispatches are skipped.
        static std::atomic<bool> s_Reported{false};
        if (!s_Reported.exchange(true))
            LogFormat(kLogMessage, "GPU skinning waits for a builtin compute shader loader; skinning and blend-shape dispatches do nothing");
        return nullptr;
    }
    BuiltinComputeShader* shader = loader(cached.name);
    // A null result is stored as well, which leaves the slot empty and makes the next call ask the
    // loader again. Threads that arrive together may each call the loader.
    cached.shader.store(shader, std::memory_order_release);
    return shader;
}

// Compares the whole field instead of testing a bit: 32 selects the second half of the kernels,
// while 33 would select the first.
bool UsesVariantKernels() { return GetGraphicsCaps().computeSkinningFlags == kSkinningVariantValue; }

bool IsFloatChannel(const ChannelInfo& channel, uint8_t dimension)
{
    return channel.stream == 0 && channel.format == kVertexFormatFloat && channel.GetDimension() == dimension;
}
}  // namespace

void SetBuiltinComputeShaderLoader(BuiltinComputeShaderLoader loader)
{
    // The loader is published before the cached pointers are cleared, so a Load that reads one of
    // these nulls also sees the new loader.
    s_Loader.store(loader, std::memory_order_release);
    s_Skinning.shader.store(nullptr, std::memory_order_release);
    s_BlendShape.shader.store(nullptr, std::memory_order_release);
}

// Masks out bits 1 and 2 and requires exactly bit 0 to remain: 1, 3, 5 and 7 pass, 0 and 9 fail.
bool IsGpuSkinningFlagsValid(int32_t flags) { return (flags & ~6) == 1; }

// Rounds up to whole groups of 64, the local size declared in both shaders: 64 vertices need 1
// group, 65 need 2, and 0 need none.
uint32_t GetSkinningThreadGroupCount(uint32_t vertexCount) { return (vertexCount + 63) / 64; }

int32_t GetSkinningKernelIndex(int32_t bonesPerVertex, int32_t flags, bool variantKernels)
{
    // Each bone code owns four kernels, and flag bits 1 and 2 move down to choose among them. Four
    // bones with flags 7 give 12 | 3 = 15, or 31 with variant kernels. A bone count other than 1,
    // 2 or 4 falls to base 0, the kernels that read a variable-length influence table.
    const int32_t base = bonesPerVertex == 1 ? 4 : bonesPerVertex == 2 ? 8 : bonesPerVertex == 4 ? 12 : 0;
    return (base | ((flags >> 1) & 3)) + (variantKernels ? 16 : 0);
}

int32_t GetBlendShapeKernelIndex(int32_t flags, bool variantKernels)
{
    // There is no tangent-only kernel: flags 7 give 2, flags 3 give 1, and flags 5 give 0, which
    // moves positions alone.
    const int32_t kernel = (flags & 6) == 6 ? 2 : (flags >> 1) & 1;
    return kernel + (variantKernels ? 3 : 0);
}

void GfxDevice::SkinOnGPU(const GpuSkinningBuffers& buffers, uint32_t vertexCount, int32_t bonesPerVertex, int32_t flags)
{
    // The strings have to match the names declared in the GLSL source, since binding goes by name.
    static const FastPropertyName kInMatrices("inMatrices"), kInVertices("inVertices"), kInSkin("inSkin"), kOutVertices("outVertices"),
        kVertCount("g_VertCount");
    BuiltinComputeShader* shader = Load(s_Skinning);
    if (shader == nullptr || !IsGpuSkinningFlagsValid(flags))
        return;
    ProfilerMarkerScope marker(gComputeSkinningDispatch);
    const int32_t kernel = GetSkinningKernelIndex(bonesPerVertex, flags, UsesVariantKernels());
    shader->SetInt(kernel, kVertCount, int32_t(vertexCount));
    shader->SetBuffer(kernel, kInMatrices, buffers.boneMatrices);
    shader->SetBuffer(kernel, kInVertices, buffers.sourceVertices);
    shader->SetBuffer(kernel, kInSkin, buffers.skinWeights);
    shader->SetBuffer(kernel, kOutVertices, buffers.destination);
    // The last group can run past the mesh: 100 vertices dispatch 128 invocations, and the kernel
    // uses g_VertCount to make the extra 28 return early.
    shader->Dispatch(*this, kernel, GetSkinningThreadGroupCount(vertexCount), 1, 1);
}

void GfxDevice::ApplyBlendShapesOnGPU(GfxBufferID vertices, GfxBufferID blendShapes, uint32_t firstVertex, uint32_t vertexCount, int32_t flags,
                                      float weight)
{
    static const FastPropertyName kMeshVertices("inOutMeshVertices"), kShapeVertices("inBlendShapeVertices"), kFirstVert("g_FirstVert"),
        kVertCount("g_VertCount"), kWeight("g_Weight");
    BuiltinComputeShader* shader = Load(s_BlendShape);
    if (shader == nullptr || !IsGpuSkinningFlagsValid(flags) || vertexCount == 0)
        return;
    ProfilerMarkerScope marker(gComputeSkinningDispatch);
    const int32_t kernel = GetBlendShapeKernelIndex(flags, UsesVariantKernels());
    // Counts blend-shape records, not mesh vertices; each record holds the index of the mesh
    // vertex it moves. The kernel adds weighted deltas in place, so successive shapes accumulate
    // in the same buffer.
    shader->SetInt(kernel, kFirstVert, int32_t(firstVertex));
    shader->SetInt(kernel, kVertCount, int32_t(vertexCount));
    shader->SetFloat(kernel, kWeight, weight);
    shader->SetBuffer(kernel, kMeshVertices, vertices);
    shader->SetBuffer(kernel, kShapeVertices, blendShapes);
    shader->Dispatch(*this, kernel, GetSkinningThreadGroupCount(vertexCount), 1, 1);
}

void GfxDevice::UploadSkinMatrices(GfxBuffer* destination, SkinPoseRecord* pose)
{
    // The job may still be writing the matrices, so they must not be read before this wait
    // returns.
    WaitForFence(pose->fence);
    pose->fence = JobFence();
    // An empty pose writes nothing: a size of 0 would ask the device for the whole rest of the buffer.
    if (pose->matrixCount > 0)
        UpdateBufferById(destination != nullptr ? destination->GetBufferID() : 0, pose->matrices, 0, size_t(pose->matrixCount) * 64);
    // fetch_sub returns the previous value, so 1 means this was the last reference. The reference
    // is dropped for an empty pose too, and the caller must not use the record afterwards unless
    // it holds another one.
    if (pose->referenceCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
    {
        // Copied out first because the label lives inside the record and is still needed after the
        // destructor has run.
        const MemLabelId label = pose->label;
        pose->~SkinPoseRecord();
        VISTREL_FREE(label, pose);
    }
}

bool IsVertexLayoutComputeSkinnable(const VertexChannelsInfo& layout, uint32_t presentChannels)
{
    // Byte offset at which the next present channel must start. With position and normal present
    // the tangent has to sit at 24; absent channels take no room.
    uint32_t runningSize = 0;
    if (presentChannels & 1u << kVertexAttributePosition)
    {
        const ChannelInfo& position = layout[kVertexAttributePosition];
        if (!IsFloatChannel(position, 3) || position.offset != 0)
            return false;
        runningSize = 12;
    }
    if (presentChannels & 1u << kVertexAttributeNormal)
    {
        const ChannelInfo& normal = layout[kVertexAttributeNormal];
        if (!IsFloatChannel(normal, 3) || normal.offset != runningSize)
            return false;
        runningSize += 12;
    }
    if (presentChannels & 1u << kVertexAttributeTangent)
    {
        const ChannelInfo& tangent = layout[kVertexAttributeTangent];
        if (!IsFloatChannel(tangent, 4) || tangent.offset != runningSize)
            return false;
    }
    // The other channels must share stream 0 and follow each other without gaps. Only their own
    // sizes are summed: a 4-byte colour and an 8-byte coordinate give 12 and pass, a total of 6
    // fails.
    uint32_t restSize = 0;
    int32_t previous = -1;
    for (int32_t channel = kVertexAttributeColor; channel <= kVertexAttributeTexCoord7; ++channel)
    {
        if ((presentChannels & 1u << channel) == 0)
            continue;
        const ChannelInfo& info = layout[channel];
        if (info.stream != 0)
            return false;
        if (previous >= 0 && info.offset != layout[previous].offset + layout[previous].GetSize())
            return false;
        restSize += info.GetSize();
        previous = channel;
    }
    return restSize % 4 == 0;
}

bool CanBatchMeshDynamically(const DynamicBatchingMarkers& mesh, uint32_t channelMask, uint32_t vertexCount, bool flag)
{
    if (!mesh.batchableVertices || !mesh.batchableIndices || !mesh.batchableLayout || mesh.excludedFromBatching || flag)
        return false;
    // Three channels allow the full 300 vertices, four allow 225 and five allow 180. Testing the
    // vertex count first also keeps the product far from overflow.
    return vertexCount <= 300 && vertexCount * uint32_t(std::popcount(channelMask)) <= 900;
}
