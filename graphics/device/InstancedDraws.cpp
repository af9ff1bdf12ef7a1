/*
 * Splits instanced draws into chunks that fit the instancing buffers, then sizes, fills, uploads
 * and draws each chunk in turn. DrawInstancedInChunks runs that loop and leaves filling and
 * drawing to two callbacks, which share state through a user pointer. DrawInstancedWithArrays
 * supplies callbacks that read per-instance arrays. Filling happens at once or in a job, depending
 * on the threading mode, and the fence passed to the upload ties the two together. Dynamic layouts
 * get their declared buffer sizes back after the last chunk.
 */
#include "graphics/device/InstancedDraws.h"

#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/shaders/BuiltinInstancedProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// Upper limit for a layout's buffer keys: the local tables below and the job's pointer table have
// this fixed size and are filled by the layout's count.
constexpr int32_t kMaxInstancingBuffers = 256;

// What a scheduled fill owns; freed by the job after filling.
struct FillJob
{
    InstancedPropertyEntry* entries;
    uint32_t entryCount;
    void* data[kMaxInstancingBuffers];
    ShaderPropertySheet* material;
    InstancedDrawSource source;
    uint32_t first;
    uint32_t count;
};

// The references go after the fill has read through them, and the entries are freed before the job
// that points to them.
void RunFillJob(void* userData)
{
    FillJob* job = static_cast<FillJob*>(userData);
    FillInstancingBuffersFromArrays({job->entries, job->entryCount, job->data}, job->first, job->count, job->material, job->source);
    job->source.Release();
    if (job->material != nullptr)
        job->material->Release();
    VISTREL_FREE(MemLabelId::TempJobAlloc, job->entries);
    VISTREL_FREE(MemLabelId::TempJobAlloc, job);
}

struct ArraysDrawState
{
    const InstancedDrawSource* source;
    InstancedGeometry geometry;
};

void FillChunkFromArrays(uint32_t first, uint32_t count, JobFence& fence, void* const* data, const InstancingLayout& layout, void* userData)
{
    fence = FillInstancingBuffersForDraw(layout, data, first, count, *static_cast<ArraysDrawState*>(userData)->source);
}

void DrawArraysChunk(uint32_t, uint32_t count, GfxDevice& device, void* userData)
{
    // The chunk's buffers begin with its own first instance, so the draw needs the count but not
    // the position in the whole list.
    InstancedGeometry& geometry = static_cast<ArraysDrawState*>(userData)->geometry;
    geometry.range.instanceCount = count;
    device.DrawBuffers(geometry.indexBuffer, geometry.topology, geometry.streams, geometry.strides, geometry.streamCount, &geometry.range, 1,
                       geometry.declaration);
}

// The draw's sheet as the device sees it: the base instance, the arrays the pass
// reads as shared values, textures and integers.
void ApplyDrawSheet(GfxDevice& device, const InstancingLayout& layout, const ShaderPropertySheet* sheet)
{
    // The base instance is 0 because each chunk refills its buffers from the start.
    ShaderPropertySheet applied(MemLabelId::TempAlloc);
    applied.SetFloat(g_BaseInstanceIDName, 0, 0.0f);
    const int32_t count = sheet != nullptr ? sheet->GetPropertyCount() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const FastPropertyName name = sheet->GetPropertyName(i);
        const uint32_t descriptor = sheet->GetDescriptor(i);
        const uint8_t* value = sheet->GetValueData() + ShaderPropertyDescriptor::Offset(descriptor);
        // Properties lie in runs by type, so the type is the first whose end index is above i.
        // With ends 2 and 5 for the first two types, property 3 belongs to the second.
        int32_t type = kShaderPropertyFloat;
        while (type + 1 < kShaderPropertyTypeCount && i >= sheet->GetTypeEnd(type))
            ++type;
        // The binary search relies on the layout's kinds being sorted by name.
        const InstancedPropertyKind* kind = std::lower_bound(layout.kinds.begin(), layout.kinds.end(), name,
                                                             [](const InstancedPropertyKind& k, FastPropertyName n) { return k.name < n; });
        const bool readOutside = kind != layout.kinds.end() && kind->name == name && kind->kind == kInstancedKindReadOutside;
        // Floats, vectors and matrices go on with their full array, and only if the pass reads
        // them outside the instancing buffers. Integers and textures are passed on as a single
        // element.
        if (readOutside && (type == kShaderPropertyFloat || type == kShaderPropertyVector || type == kShaderPropertyMatrix))
            applied.SetArray(name, type, value, ShaderPropertyDescriptor::ArraySize(descriptor), 0);
        else if (type == kShaderPropertyInt || type == kShaderPropertyTexture)
            applied.SetArray(name, type, value, 1, 0);
    }
    device.SetShaderProperties(applied);
}
}  // namespace

bool FillsInstancingBuffersInline()
{
    // The capability switch has no effect on the legacy mode; it decides only for the native and
    // direct modes. In other modes the fill is scheduled.
    const int32_t mode = GetGfxThreadingMode();
    if (mode == kGfxThreadingModeLegacyGraphicsJobs)
        return true;
    return (mode == kGfxThreadingModeNativeGraphicsJobs || mode == kGfxThreadingModeDirectGraphicsJobs) && !GetGraphicsCaps().disableNativeGraphicsJobs;
}

JobFence FillInstancingBuffersForDraw(const InstancingLayout& layout, void* const* data, uint32_t first, uint32_t count,
                                      const InstancedDrawSource& source)
{
    const uint32_t entryCount = uint32_t(layout.entries.size());
    if (FillsInstancingBuffersInline())
    {
        FillInstancingBuffersFromArrays({layout.entries.data(), entryCount, data}, first, count, layout.owner, source);
        return JobFence();
    }
    // This is raw memory with no constructor run, so each member must be assigned before the job
    // is scheduled.
    FillJob* job = static_cast<FillJob*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(FillJob), alignof(FillJob)));
    // At least one entry is requested, so an empty layout does not ask for zero bytes.
    job->entries = static_cast<InstancedPropertyEntry*>(
        VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, std::max<size_t>(entryCount, 1) * sizeof(InstancedPropertyEntry), 4));
    std::copy(layout.entries.begin(), layout.entries.end(), job->entries);
    job->entryCount = entryCount;
    // The job needs its own pointer table in layout order: DrawInstancedInChunks compacts its
    // table right after the fill callback returns and reuses it for the next chunk.
    std::copy(data, data + layout.bufferKeys.size(), job->data);
    job->material = layout.owner;
    if (job->material != nullptr)
        job->material->Retain();
    // Takes a further reference on the sheet, so the caller may release its source before the job
    // has run.
    job->source.CopyFrom(source);
    job->first = first;
    job->count = count;
    JobFence fence;
    ScheduleJob(fence, &RunFillJob, job);
    return fence;
}

void DrawInstancedInChunks(GfxDevice& device, const InstancingLayout& layout, uint32_t instanceCount, InstancedChunkFill fill,
                           InstancedChunkDraw draw, void* userData, uint32_t skipMask)
{
    const int32_t bufferCount = int32_t(layout.bufferKeys.size());
    void* data[kMaxInstancingBuffers];
    uint32_t sizes[kMaxInstancingBuffers];
    ConstantBufferHandle* keys[kMaxInstancingBuffers];
    ConstantBufferHandle* currentKeys[kMaxInstancingBuffers];
    for (int32_t i = 0; i < bufferCount; ++i)
        currentKeys[i] = ConstantBufferKeyHandle(layout.bufferKeys[i]);
    // Chunks of one would still read past buffers that hold none.
    if (instanceCount == 0 || !InstancingLayoutHoldsAnInstance(layout))
        return;
    // Not zero after the check above, so the loop advances. With a maximum of 1000, 2500 instances
    // become chunks of 1000, 1000 and 500.
    const uint32_t chunkSize = layout.maxInstances;
    for (uint32_t first = 0; first < instanceCount; first += chunkSize)
    {
        const uint32_t count = std::min(chunkSize, instanceCount - first);
        SizeInstancingBuffers(layout, device, {data, sizes, keys}, count, currentKeys);
        for (int32_t i = 0; i < bufferCount; ++i)
        {
            // The mask has 32 bits and a wider shift would be undefined, so buffers from index 32
            // on are not skipped. The null pointer left here marks the buffer as skipped for the
            // fill and for the compaction below.
            if (i < 32 && (skipMask & 1u << i))
            {
                VISTREL_FREE(MemLabelId::TempAlloc, data[i]);
                data[i] = nullptr;
            }
        }
        // Skipped buffers were resized too: every buffer now answers to its new key.
        std::copy(keys, keys + bufferCount, currentKeys);
        JobFence fence;
        fill(first, count, fence, data, layout, userData);
        // Skipped buffers are not uploaded.
        int32_t kept = 0;
        // Moves the remaining buffers to the front: with buffer 1 of three skipped, 0 and 2 end up
        // in slots 0 and 1 and kept is 2. This overwrites keys, so currentKeys has to be copied
        // before it.
        for (int32_t i = 0; i < bufferCount; ++i)
        {
            if (data[i] == nullptr)
                continue;
            data[kept] = data[i];
            sizes[kept] = sizes[i];
            keys[kept] = keys[i];
            ++kept;
        }
        device.SubmitConstantBufferScratch(fence, data, keys, sizes, kept);
        draw(first, count, device, userData);
    }
    if (instanceCount > 0)
        RestoreDeclaredInstancingSizes(device, layout, currentKeys);
}

bool InstancingLayoutHoldsAnInstance(const InstancingLayout& layout)
{
    if (layout.maxInstances != 0)
        return true;
    static LogMessageOnceSite s_NoInstance;
    // One static site serves all layouts, so after the first message further failing layouts are
    // skipped silently.
    s_NoInstance.Log("Instancing: one instance does not fit the instancing buffers; the instanced draws are skipped", kLogError, 0);
    return false;
}

// The current keys must be in layout order, one for each buffer key, because both arrays are
// passed with the same count.
void RestoreDeclaredInstancingSizes(GfxDevice& device, const InstancingLayout& layout, ConstantBufferHandle* const* currentKeys)
{
    if (!layout.dynamicCount)
        return;
    const int32_t bufferCount = int32_t(layout.bufferKeys.size());
    device.SetConstantBuffers(currentKeys, layout.bufferKeys.data(), bufferCount, 0);
}

void DrawInstancedWithArrays(GfxDevice& device, const InstancingLayout& layout, const InstancedArraysDraw& draw)
{
    // Set before the geometry is prepared, so the flip is applied even when the preparation fails
    // and nothing is drawn.
    device.SetFrontFaceFlip(draw.probes.frontFaceFlip);
    ArraysDrawState state;
    if (draw.prepareGeometry == nullptr || !draw.prepareGeometry(draw.geometryUserData, state.geometry))
        return;
    uint32_t instanceCount = 0;
    // An index list with a count of 0 draws nothing and does not fall back to the sheet. A
    // negative count ignores the list, and the length of the sheet's matrix array decides. With
    // 500 matrices and a list of two indices, two instances are drawn.
    if (draw.indexList != nullptr && draw.indexCount >= 0)
        instanceCount = uint32_t(draw.indexCount);
    else if (draw.sheet != nullptr)
        instanceCount = uint32_t(std::max(draw.sheet->GetMatrixArraySize(GetBuiltinInstancedProperties()[14].baseName), 0));

    InstancedDrawSource source;
    source.Init(draw.sheet, draw.customData, draw.probes.shA, draw.probes.shB, draw.probes.probeOcclusion, draw.probes.occlusionChannel,
                draw.probes.renderingLayer, draw.indexList != nullptr ? draw.indexCount : 0, draw.indexList);
    state.source = &source;
    ApplyDrawSheet(device, layout, draw.sheet);
    DrawInstancedInChunks(device, layout, instanceCount, &FillChunkFromArrays, &DrawArraysChunk, &state, 0);
    // Scheduled fills hold their own references, so this one can go as soon as the chunks have
    // been issued.
    source.Release();
}

bool WarmupInstancingBuffers(GfxDevice& device, const InstancingLayout& layout)
{
    // Sized for a count of none, a rounding device's buffers would wrap round.
    if (!layout.dynamicCount || !InstancingLayoutHoldsAnInstance(layout))
        return false;
    const int32_t bufferCount = int32_t(layout.bufferKeys.size());
    void* data[kMaxInstancingBuffers];
    uint32_t sizes[kMaxInstancingBuffers];
    ConstantBufferHandle* keys[kMaxInstancingBuffers];
    SizeInstancingBuffers(layout, device, {data, sizes, keys}, 1);
    ShaderPropertySheet empty(MemLabelId::TempAlloc);
    InstancedDrawSource source;
    source.InitDefault();
    // Filled directly and not through a job, so the local sheet outlives the fill and an empty
    // fence is enough for the upload. The default source holds no sheet and needs no release.
    FillInstancingBuffersFromArrays({layout.entries.data(), uint32_t(layout.entries.size()), data}, 0, 1, &empty, source);
    device.SubmitConstantBufferScratch(JobFence(), data, keys, sizes, bufferCount);
    // Left at one instance, the buffers would no longer answer to the keys the
    // pass's next draw sizes them by, and that draw would read past them.
    RestoreDeclaredInstancingSizes(device, layout, keys);
    return true;
}

// The caller's array needs room for one run per instance, the worst case. With a maximum of 4 and
// geometry A A B B B C, the runs as first, count, offset are (0, 2, 0), (2, 2, 2), (4, 1, 0) and
// (5, 1, 1). The third starts because the chunk is full and keeps its geometry; the others need
// theirs prepared.
uint32_t BuildInstancedRuns(const uint64_t* geometryKeys, const uint32_t* subMeshes, uint32_t instanceCount, uint32_t maxInstances,
                            InstancedRun* runs)
{
    if (instanceCount == 0)
        return 0;
    // A maximum of 0 is treated as 1, giving each instance its own chunk.
    const uint32_t chunkSize = std::max(maxInstances, 1u);
    uint32_t runCount = 0;
    runs[0] = {0, 1, 0, 1, {}};
    for (uint32_t i = 1; i < instanceCount; ++i)
    {
        InstancedRun& run = runs[runCount];
        // Only neighbours are compared, so geometry that returns after another one starts a new
        // run.
        const bool geometryChanges = geometryKeys[i] != geometryKeys[i - 1] || subMeshes[i] != subMeshes[i - 1];
        const bool chunkFull = run.chunkOffset + run.instanceCount >= chunkSize;
        if (!geometryChanges && !chunkFull)
        {
            ++run.instanceCount;
            continue;
        }
        // A full chunk wins over a geometry change: the offset goes back to 0, while the geometry
        // flag is still set if the geometry differs too.
        const uint32_t offset = chunkFull ? 0 : run.chunkOffset + run.instanceCount;
        runs[++runCount] = {i, 1, offset, uint8_t(geometryChanges ? 1 : 0), {}};
    }
    return runCount + 1;
}
