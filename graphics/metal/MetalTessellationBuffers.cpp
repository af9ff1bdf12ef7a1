#include "graphics/metal/MetalTessellationBuffers.h"

#include <cstring>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalDeviceMemory.h"
#include "graphics/metal/MetalSubmissionQueue.h"
#include "sdk/apple/metal/MTLResource.h"

namespace
{
constexpr uint64_t kHeapAlignment = 32;
constexpr uint64_t kScratchAlignment = 64;

// A GPU-only piece from the heap, else from the tessellation scratch buffer.
bool AllocateTemporary(const TessellationBufferSources& sources, uint64_t size, MetalScratchBufferArea& area)
{
    if (sources.heap != nullptr)
        return CreateTessellationBuffer(sources.heap, size, kHeapAlignment, &area, sources.aliasable) != nullptr;
    sources.tessellationScratch->Allocate(size, &area, kScratchAlignment);
    return area.buffer != nullptr;
}

// Bytes the CPU writes go to the main scratch buffer.
uint8_t* AllocateShared(const TessellationBufferSources& sources, uint64_t size, MetalScratchBufferArea& area)
{
    uint8_t* bytes = static_cast<uint8_t*>(sources.mainScratch->Allocate(size, &area, kScratchAlignment));
    return area.buffer != nullptr ? bytes : nullptr;
}
}  // namespace

TessellationBufferSources GetTessellationBufferSources(MetalDeviceMemory& memory, const GraphicsCaps& caps, int32_t threadingMode)
{
    TessellationBufferSources sources;
    sources.heap = caps.hasHeaps ? &memory.heap : nullptr;
    sources.tessellationScratch = &memory.privateScratch;
    sources.mainScratch = &memory.scratch;
    sources.aliasable = !ShouldUseMetalSubmissionThread(threadingMode, caps);
    return sources;
}

std::shared_ptr<MTLBuffer> CreateTessellationBuffer(MetalHeap* heap, uint64_t size, uint64_t alignment, MetalScratchBufferArea* area,
                                                    bool aliasable)
{
    if (heap == nullptr)
        return nullptr;
    const uint64_t length = alignment != 0 ? (size + alignment - 1) / alignment * alignment : size;
    return heap->CreateBuffer(length, MTLResourceStorageModePrivate, area, aliasable);
}

bool AllocateTessellationBuffers(const TessellationBufferSources& sources, const TessellationProgramInfo& program, TessellationForm form,
                                 const TessellationRangePlan& plan, TessellationBuffers& out)
{
    out = TessellationBuffers();
    const TessellationBufferSizes& sizes = plan.sizes;
    if (form == TessellationForm::kVertexKernel && !AllocateTemporary(sources, sizes.vertexOutputs, out.vertexOutputs))
        return false;
    // A program without hull outputs or per-patch constants gets no buffer for them.
    if (program.controlPointStride != 0 && !AllocateTemporary(sources, sizes.hullOutputs, out.hullOutputs))
        return false;
    if (program.patchDataStride != 0 && !AllocateTemporary(sources, sizes.patchConstants, out.patchConstants))
        return false;

    if (form == TessellationForm::kVertexKernel || program.tessFactorStepFunction != 0)
    {
        if (!AllocateTemporary(sources, sizes.factors, out.factors))
            return false;
    }
    else
    {
        // One set of factors for every patch, preset where the CPU can write them.
        uint8_t* factors = AllocateShared(sources, sizes.factors, out.factors);
        if (factors == nullptr)
            return false;
        for (uint32_t word = 0; word < plan.presetFactorWords; ++word)
            std::memcpy(factors + word * sizeof(kTessellationFactorPreset), &kTessellationFactorPreset, sizeof(kTessellationFactorPreset));
    }

    uint8_t* parameters = AllocateShared(sources, sizes.parameters, out.parameters);
    if (parameters == nullptr)
        return false;
    std::memset(parameters, 0, sizes.parameters);
    std::memcpy(parameters, plan.parameters, sizeof(plan.parameters));
    return true;
}
