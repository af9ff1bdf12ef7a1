#pragma once
// The temporary buffers of one tessellated draw range: GPU-only pieces from a
// heap when the caps allow heaps, else from the tessellation scratch buffer;
// the parameter block (and factors the CPU presets) from the main scratch.

#include <cstdint>
#include <memory>

#include "graphics/metal/MetalScratchBufferArea.h"
#include "graphics/metal/MetalTessellation.h"

class MetalHeap;
class MetalScratchBuffer;
class MTLBuffer;
struct GraphicsCaps;
struct MetalDeviceMemory;

struct TessellationBufferSources
{
    // Null when the caps turn heaps off.
    MetalHeap* heap = nullptr;
    // GPU-only pieces at 64-byte alignment.
    MetalScratchBuffer* tessellationScratch = nullptr;
    MetalScratchBuffer* mainScratch = nullptr;
    // Heap buffers may alias once their frame ends, except where the
    // submission thread may still be encoding work that reads them.
    bool aliasable = true;
};
TessellationBufferSources GetTessellationBufferSources(MetalDeviceMemory& memory, const GraphicsCaps& caps, int32_t threadingMode);

// A GPU-only buffer of `size` rounded up to `alignment` from the heap; nil
// without a heap.
std::shared_ptr<MTLBuffer> CreateTessellationBuffer(MetalHeap* heap, uint64_t size, uint64_t alignment, MetalScratchBufferArea* area,
                                                    bool aliasable);

struct TessellationBuffers
{
    // Empty (no buffer) where the form or the program has no such output.
    MetalScratchBufferArea vertexOutputs;
    MetalScratchBufferArea hullOutputs;
    MetalScratchBufferArea patchConstants;
    MetalScratchBufferArea factors;
    MetalScratchBufferArea parameters;
};

// Fills `out` for the plan and writes the parameter block and the factor
// presets; false when a buffer the range needs could not be had.
bool AllocateTessellationBuffers(const TessellationBufferSources& sources, const TessellationProgramInfo& program, TessellationForm form,
                                 const TessellationRangePlan& plan, TessellationBuffers& out);
