#pragma once

#include <cstdint>

#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/GraphicsFormat.h"

class GfxBuffer;
class RenderTexture;
struct RenderTextureDescriptor;

// Caller flags of the compact temporary-texture request.
enum TempBufferFlags : uint32_t
{
    kTempBufferCube = 0x1,
    kTempBufferCreateOnFirstUse = 0x2,
    kTempBufferNoFastMemory = 0x4,
    kTempBufferRandomWrite = 0x10,
    kTempBuffer2DArray = 0x20,
    kTempBufferDynamicScale = 0x40,
    kTempBufferBindMS = 0x80,
    kTempBufferMipMap = 0x100,
    kTempBufferNoAutoGenerateMips = 0x200,
};

// Lends short-lived render textures and graphics buffers. Released ones wait
// in pools keyed by their whole description and are handed out again for an
// identical request; those unused for more than the given number of
// collections are destroyed. One per process.
class RenderBufferManager
{
public:
    static void Create();
    // Cleans up first, so nothing pooled outlives the manager.
    static void Destroy();
    // The per-frame collection (and 0 after a scene load); nothing without a manager.
    static void CollectUnused(int32_t maxAge);

    RenderTexture* GetTempBuffer(const RenderTextureDescriptor& request);
    RenderTexture* GetTempBufferFull(int32_t width, int32_t height, int32_t volumeDepth, GraphicsFormat depthStencilFormat,
                                     GraphicsFormat graphicsFormat, GraphicsFormat stencilFormat, uint32_t flags, int32_t vrUsage,
                                     int32_t antiAliasing, uint32_t memorylessMode, int32_t shadowSamplingMode);
    RenderTexture* GetTempBuffer2D(int32_t width, int32_t height, GraphicsFormat depthStencilFormat, GraphicsFormat graphicsFormat,
                                   GraphicsFormat stencilFormat, uint32_t flags, int32_t vrUsage, int32_t antiAliasing, uint32_t memorylessMode);
    void ReleaseTempBuffer(RenderTexture* texture);
    void GarbageCollect(int32_t maxAge);
    // Destroys every pooled and lent texture and every pooled buffer.
    void Cleanup();

    GfxBuffer* GetTempGfxBuffer(uint64_t size, uint32_t target, uint32_t stride);
    void ReleaseTempGfxBuffer(GfxBuffer* buffer);
    // Any thread: off the main device's thread the release waits for the next collection.
    void ReleaseGfxBufferDeferred(GfxBuffer* buffer);

    // Written by the camera code before it renders (0 = no stereo).
    int32_t GetStereoMode() const { return m_StereoMode; }
    void SetStereoMode(int32_t mode) { m_StereoMode = mode; }

    // Pool sizes, for diagnostics and tests.
    size_t GetFreeTextureCount() const;
    size_t GetTakenTextureCount() const;
    size_t GetFreeGfxBufferCount() const;

    struct State;

private:
    RenderBufferManager();
    ~RenderBufferManager();
    void DrainDeferredReleases();

    State* m_State;
    int32_t m_StereoMode = 0;
};

// Null before engine start-up and after shutdown.
RenderBufferManager* GetRenderBufferManager();
