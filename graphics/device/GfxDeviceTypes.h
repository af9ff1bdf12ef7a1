#pragma once
// Small value types shared by the device interface and everything that talks to it.

#include <cstdint>

// A texture's handle across the device interface; 0 = none.
using TextureID = int32_t;
// A GPU buffer's handle across the device interface; 0 = none.
using GfxBufferID = uint32_t;

// x, y, width, height in pixels.
struct RectInt
{
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const RectInt&) const = default;
};

// How device calls reach the GPU; fixed for the life of the process once the
// device exists.
enum GfxThreadingMode : int32_t
{
    kGfxThreadingModeDirect = 0,
    kGfxThreadingModeClientSingleThreaded = 1,
    kGfxThreadingModeClientThreaded = 2,
    kGfxThreadingModeLegacyGraphicsJobs = 3,
    kGfxThreadingModeNativeGraphicsJobs = 4,
    kGfxThreadingModeDirectGraphicsJobs = 5,
};

enum GfxDeviceType : int32_t
{
    kGfxRendererD3D11 = 2,
    kGfxRendererNull = 4,
    kGfxRendererOpenGLES20 = 8,
    kGfxRendererOpenGLES3x = 11,
    kGfxRendererPSVita = 12,
    kGfxRendererPS4 = 13,
    kGfxRendererXboxOne = 14,
    kGfxRendererMetal = 16,
    kGfxRendererOpenGLCore = 17,
    kGfxRendererD3D12 = 18,
    kGfxRendererVulkan = 21,
    kGfxRendererSwitch = 22,
    kGfxRendererXboxOneD3D12 = 23,
    kGfxRendererGameCoreXboxOne = 24,
    kGfxRendererGameCoreScarlett = 25,
    kGfxRendererPS5 = 26,
    kGfxRendererPS5NGGC = 27,
};

// Where in the frame the main thread waits for the graphics jobs a device scheduled.
enum GfxJobsSyncPoint : int32_t
{
    kGfxJobsSyncPointEndOfFrame = 0,
    kGfxJobsSyncPointAfterScriptUpdate = 1,
    kGfxJobsSyncPointAfterScriptLateUpdate = 2,
    kGfxJobsSyncPointWaitForPresent = 3,
    kGfxJobsSyncPointAny = 4,
};

// Bits of the clear operations.
enum GfxClearFlags : uint32_t
{
    kGfxClearColor = 1,
    kGfxClearDepth = 2,
    kGfxClearStencil = 4,
    kGfxClearAll = 7,
};

// A texture's size after skipping `mipOffset` mips: the skipped bytes are the offset.
struct TextureSize
{
    int32_t mipOffset = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t byteOffset = 0;
    uint64_t byteSize = 0;
};

// Where a texture update writes; all zero when the device maps nothing.
struct TextureUpdateMapping
{
    void* data = nullptr;
    uint32_t rowPitch = 0;
    uint32_t slicePitch = 0;
};

// One rectangle of a staged texture update: where it lies in the staging
// buffer and where it goes. A region of texture 0 is skipped.
struct TextureUpdateRegion
{
    int32_t sourceX = 0;
    int32_t sourceY = 0;
    int32_t width = 0;
    int32_t height = 0;
    TextureID texture = 0;
    int32_t destinationSlice = 0;
    int32_t destinationMip = 0;
    int32_t destinationX = 0;
    int32_t destinationY = 0;
    int32_t reserved = 0;
};

struct SparseTileSize
{
    int32_t width = 0;
    int32_t height = 0;
};
