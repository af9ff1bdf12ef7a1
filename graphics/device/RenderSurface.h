#pragma once
// Render surfaces (one colour or depth attachment of a render texture or of
// the back buffer), the render-target setup that binds up to eight colour
// surfaces and a depth surface, and the description of a render pass.
// The device's own record extends RenderSurfaceBase (GetRenderSurfaceSize).

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/textures/GraphicsFormat.h"

// Creation flags of a surface.
enum RenderSurfaceFlags : uint32_t
{
    kSurfaceCreateMipmap = 0x2,
    // Without it an sRGB format is replaced by its linear twin.
    kSurfaceCreateSRGB = 0x4,
    kSurfaceCreateRandomWrite = 0x10,
    // The record only describes a surface (set too when the device could not make it).
    kSurfaceCreateNoTextures = 0x40,
    kSurfaceCreateAutoGenerateMips = 0x80,
    // Follows the dynamic-resolution scale; its textures live in heaps of their own.
    kSurfaceCreateDynamicScale = 0x100,
    kSurfaceCreateIOSurface = 0x400,
    kSurfaceCreateNoDynamicScale = 0x1000,
    kSurfaceCreateMemoryless = 0x2000,
    kSurfaceCreateNoDepthResolve = 0x4000,
    // Rectangles are flipped for it as for the back buffer.
    kSurfaceCreateFlipLikeBackBuffer = 0x8000,
    kSurfaceCreatePixelFormatView = 0x10000,
};

// What a pass does with an attachment's contents when it starts.
enum RenderLoadAction : uint8_t
{
    kRenderLoadLoad = 0,
    kRenderLoadClear = 1,
    kRenderLoadDontCare = 2,
};

// What a pass does with an attachment's contents when it ends.
enum RenderStoreAction : uint8_t
{
    kRenderStoreStore = 0,
    kRenderStoreResolve = 1,
    kRenderStoreStoreAndResolve = 2,
    kRenderStoreDontCare = 3,
};

// A setup's action that is still the surface's pending request: the bind takes it.
constexpr uint8_t kRenderActionPending = 0xFF;

// Texture dimensions (0 and 1 mean any).
enum TextureDimension : int32_t
{
    kTexDimUnknown = 0,
    kTexDimAny = 1,
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCube = 4,
    kTexDim2DArray = 5,
    kTexDimCubeArray = 6,
};

struct RenderSurfaceBase
{
    TextureID textureID = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    // The size after dynamic-resolution scaling; equal to the size until then.
    uint16_t scaledWidth = 0;
    uint16_t scaledHeight = 0;
    // Depth of a 3D surface, slices of an array, faces of a cube array.
    uint16_t depth = 1;
    uint8_t samples = 1;
    uint8_t mipCount = 1;
    uint32_t flags = 0;
    int32_t dimension = kTexDim2D;
    GraphicsFormat format = kGraphicsFormatNone;
    uint8_t loadAction = kRenderLoadLoad;
    uint8_t storeAction = kRenderStoreStore;
    uint8_t colorSurface = 0;
    uint8_t backBuffer = 0;
    // Set: the surface stands for `linkedSurface`.
    uint8_t redirect = 0;
    // Reset by the render thread before surface resource operations.
    uint8_t status = 0;
    // Filled by the device; the back-buffer colour record keeps it.
    void* nativeTexture = nullptr;
    // The single-sample surface a multisampled one resolves into.
    RenderSurfaceBase* resolveSurface = nullptr;
    RenderSurfaceBase* linkedSurface = nullptr;
};

// Told when a render surface is destroyed on this thread, before it goes (the
// render-texture code points it at the cameras that may still target it).
using RenderSurfaceReleaseHook = void (*)(RenderSurfaceBase* surface);
void SetRenderSurfaceReleaseHook(RenderSurfaceReleaseHook hook);
RenderSurfaceReleaseHook GetRenderSurfaceReleaseHook();

// Mip levels down to 1x1x1: the texture chain length, at least 1 for an empty surface.
int32_t FullMipChainLength(int32_t width, int32_t height, int32_t depth);

// The linked surface of a redirecting one, else the surface; null stays null.
inline RenderSurfaceBase* GetResolvedRenderSurface(RenderSurfaceBase* surface)
{
    return surface != nullptr && surface->redirect ? surface->linkedSurface : surface;
}

constexpr int32_t kMaxColorRenderTargets = 8;

enum RenderTargetFlags : uint32_t
{
    kRenderTargetFlagEmulatedPass = 0x20,
    kRenderTargetFlagReadOnlyDepth = 0x40,
    kRenderTargetFlagReadOnlyStencil = 0x80,
};

struct RenderTargetSetup
{
    RenderSurfaceBase* color[kMaxColorRenderTargets] = {};
    RenderSurfaceBase* depth = nullptr;
    int32_t colorCount = 0;
    int32_t cubeFace = -1;
    int32_t mipLevel = 0;
    int32_t depthSlice = 0;
    uint32_t flags = 0;
    uint8_t colorLoadAction[kMaxColorRenderTargets] = {};
    uint8_t colorStoreAction[kMaxColorRenderTargets] = {};
    uint8_t depthLoadAction = kRenderLoadLoad;
    uint8_t depthStoreAction = kRenderStoreStore;
    // Slots whose surfaces give up their pending requests when the bind runs, on the
    // thread that owns them (bit i colour i, bit kMaxColorRenderTargets depth);
    // their actions still kRenderActionPending become the requests.
    uint16_t requestsAtBind = 0;
};

// Binds the surfaces with their pending load and store requests, which the
// surfaces give up (memoryless ones keep theirs).
void SetRenderTargetsSimple(class GfxDevice& device, int32_t colorCount, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                            int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, uint32_t flags);
// Moves the surface's pending requests into `load` and `store` and clears them
// (a memoryless surface keeps its own unless `memorylessToo`).
void TakeSurfaceRequest(RenderSurfaceBase& surface, bool memorylessToo, uint8_t& load, uint8_t& store);
// Leaves the actions of `slot` (colour i, kMaxColorRenderTargets the depth) pending
// for the bind to take on the thread that owns the surface.
void LeaveSurfaceRequestsToBind(RenderTargetSetup& setup, int32_t slot, uint8_t& load, uint8_t& store);
// Moves the pending requests of each surface of `setup` into `setup` (memoryless surfaces
// keep theirs unless `memorylessToo`); those whose requests `atBindOf` (if any) takes
// at bind are left pending for the bind to take.
void TakeSurfaceRequests(RenderTargetSetup& setup, class GfxDevice* atBindOf, bool memorylessToo);
// Takes the requests of the slots `setup.requestsAtBind` names and clears the mask.
void TakeSurfaceRequestsAtBind(RenderTargetSetup& setup, bool memorylessToo);

// Packs where an attachment renders: mip in bits 28..31, cube face (signed 8
// bits) in 20..27, depth slice (signed 20 bits) in 0..19.
struct RenderPassTarget
{
    static uint32_t Pack(int32_t mip, int32_t face, int32_t slice)
    {
        return (uint32_t(mip) & 0xF) << 28 | (uint32_t(face) & 0xFF) << 20 | (uint32_t(slice) & 0xFFFFF);
    }
    static int32_t Mip(uint32_t packed) { return int32_t(packed >> 28); }
    static int32_t Face(uint32_t packed) { return int32_t(int8_t(uint8_t(packed >> 20))); }
    static int32_t Slice(uint32_t packed) { return int32_t(packed << 12) >> 12; }
};

struct RenderPassAttachment
{
    RenderSurfaceBase* surface = nullptr;
    int32_t loadAction = kRenderLoadLoad;
    int32_t storeAction = kRenderStoreStore;
    // A colour, or for the depth attachment the depth in [0] and the stencil's bits in [1].
    float clearValue[4] = {};
    uint32_t target = 0;
};

struct RenderSubPass
{
    dynamic_array<int32_t> inputs;
    dynamic_array<int32_t> colors;
    bool readOnlyDepth = false;
    bool readOnlyStencil = false;
};

constexpr int32_t kMaxRenderSubPasses = 8;

// Binds input attachment `index` of the current subpass as the global texture
// "_ZerozaFBInput<index>", so shaders read it as framebuffer fetch. Filled by
// the code that owns the global shader properties; empty, inputs are not bound.
using FramebufferInputBinder = void (*)(int32_t index, TextureID texture);
extern FramebufferInputBinder g_FramebufferInputBinder;

struct RenderPassSetup
{
    const RenderSubPass* subPasses = nullptr;
    int32_t subPassCount = 0;
    const RenderPassAttachment* attachments = nullptr;
    int32_t attachmentCount = 0;
    int32_t depthAttachment = -1;
    // The colour target of subpasses without colour attachments.
    RenderSurfaceBase* substituteColor = nullptr;
    // Read as the depth input of a read-only depth subpass.
    TextureID readOnlyDepthTexture = 0;
};
