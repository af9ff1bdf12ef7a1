#pragma once
// The frame device's pooled GPU memory: the three scratch buffers, the chunks
// they retired and the heaps. Made with the frame's device; its per-frame
// upkeep runs when a frame is submitted.

#include "graphics/metal/MetalHeap.h"
#include "graphics/metal/MetalScratchBuffer.h"

class MTLDevice;

struct MetalDeviceMemory
{
    explicit MetalDeviceMemory(MTLDevice& device);

    // Declared first: the scratch buffers retire chunks into it when destroyed.
    MetalRetiredChunks retiredChunks;
    // General per-frame data: constants, staging for uploads and readbacks.
    MetalScratchBuffer scratch;
    // Dynamic vertex and index data.
    MetalScratchBuffer dynamicVBOScratch;
    // GPU-only intermediate data.
    MetalScratchBuffer privateScratch;
    MetalHeap heap;

    // Scratch statistics and trimming, idle heaps, completed retired chunks.
    void EndOfFrame();
};

// Null while no frame device exists.
MetalDeviceMemory* GetMetalDeviceMemory();
void CreateMetalDeviceMemory(MTLDevice& device);
void DestroyMetalDeviceMemory();
