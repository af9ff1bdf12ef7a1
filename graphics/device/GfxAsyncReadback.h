#pragma once
// Asynchronous GPU readbacks: a request names a buffer range or a texture
// region; the device copies it on the GPU and fills the destination later,
// then marks the status done. Nothing waits when the request is made.

#include <atomic>
#include <climits>
#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

struct GfxAsyncReadbackData
{
    static constexpr int32_t kIdle = INT32_MAX;
    static constexpr int32_t kPending = 1;
    static constexpr int32_t kDone = 0;

    virtual ~GfxAsyncReadbackData() = default;
    // Idle (also: rejected), pending, or done; written by the GPU's completion thread.
    std::atomic<int32_t> status{kIdle};
};

enum GfxAsyncReadbackKind : int32_t
{
    kAsyncReadbackBuffer = 0,
    kAsyncReadbackTexture2D = 1,
    kAsyncReadbackTexture3D = 2,
    kAsyncReadbackLastKind = 5,
};

struct GfxAsyncReadbackRequest
{
    // A GfxBufferID for buffers, else a TextureID.
    uint32_t id = 0;
    void* destination = nullptr;
    GraphicsFormat format = kGraphicsFormatNone;
    int32_t kind = kAsyncReadbackBuffer;
    // Buffers: x is the byte offset and width the byte count. Volume
    // textures: z and depth are depth slices; other textures: array slices or cube faces.
    int32_t x = 0, y = 0, z = 0;
    int32_t width = 0, height = 1, depth = 1;
    int32_t mip = 0;
};
