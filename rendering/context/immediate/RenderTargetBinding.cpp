/*
 * Binds colour and depth surfaces given by scripts as the device's render targets. The
 * SetRenderTarget functions run ValidateRenderTargets first, because the later steps dereference
 * the surfaces without checking. The simple ones then go through BindTakingPendingActions, which
 * has the device take the actions pending on the surfaces; the full setup passes the caller's
 * arrays. Both meet in Bind, which checks memoryless surfaces, fills a RenderTargetSetup and
 * applies it. Refusals are reported through the exception pointer before anything is bound;
 * without a device a valid call does nothing.
 */
#include "rendering/context/immediate/RenderTargetBinding.h"

#include <algorithm>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/RenderTexture.h"
#include "scripting/calls/ScriptingExceptions.h"

namespace
{
const char* kBadColor = "Graphics.SetRenderTarget called with bad color RenderBuffer.";

// Returns false so that a check can refuse and leave in one statement.
bool Refuse(ScriptingExceptionPtr* exception, const char* message)
{
    *exception = ScriptingCreateArgumentException("%s", message);
    return false;
}

// A count below one that got past the empty check stands for the one colour validated.
int32_t UsedColorCount(int32_t colorCount)
{
    // -1 gives 1, and 12 gives kMaxColorRenderTargets, which also bounds the fixed arrays indexed
    // up to the result.
    return std::clamp(colorCount, 1, int32_t(kMaxColorRenderTargets));
}

bool CheckMemoryless(int32_t colorCount, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth, const uint8_t* loads,
                     const uint8_t* stores, uint8_t depthLoad, uint8_t depthStore, ScriptingExceptionPtr* exception)
{
    for (int32_t i = 0; i < colorCount; ++i)
    {
        const RenderSurfaceBase& surface = *colors[i].surface;
        // Action 0 on either side asks for contents kept in memory, which a memoryless surface
        // lacks.
        if ((surface.flags & kSurfaceCreateMemoryless) == 0 || (loads[i] != 0 && stores[i] != 0))
            continue;
        // Multisampled surfaces may keep store action 0 where the device supports it, but not load
        // action 0. With 4 samples, load 2 and store 0 pass here; with 1 sample the same pair is
        // refused.
        if (surface.samples >= 2 && GetGraphicsCaps().hasMemorylessMSAA && loads[i] != 0)
            continue;
        *exception = ScriptingCreateArgumentException("Memoryless color RenderBuffer with index %d can't be used with load/store action.", i);
        return false;
    }
    // Depth gets no multisample exception: both actions must be non-zero.
    if ((depth.surface->flags & kSurfaceCreateMemoryless) != 0 && (depthLoad == 0 || depthStore == 0))
        return Refuse(exception, "Memoryless depth RenderBuffer can't be used with load/store action.");
    return true;
}

// With `takePending` the device takes the surfaces' pending actions as it binds, in place of the given ones.
bool Bind(int32_t colorCount, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth, int32_t mipLevel, int32_t cubeFace,
          int32_t depthSlice, const uint8_t* loads, const uint8_t* stores, uint8_t depthLoad, uint8_t depthStore, bool takePending,
          ScriptingExceptionPtr* exception)
{
    const int32_t count = UsedColorCount(colorCount);
    // Returns false with no exception set when the device is missing, and with one when the
    // memoryless check fails. Both happen before anything is bound.
    if (GetGfxDevice() == nullptr || !CheckMemoryless(count, colors, depth, loads, stores, depthLoad, depthStore, exception))
        return false;
    RenderTargetSetup setup;
    setup.colorCount = count;
    for (int32_t i = 0; i < count; ++i)
    {
        setup.color[i] = colors[i].surface;
        setup.colorLoadAction[i] = loads[i];
        setup.colorStoreAction[i] = stores[i];
    }
    setup.depth = depth.surface;
    setup.depthLoadAction = depthLoad;
    setup.depthStoreAction = depthStore;
    const RenderSurfaceBase& first = *colors[0].surface;
    // The mip range comes from the first colour alone. A 256x256 texture has 9 mips, so a request
    // for 12 becomes 8 and -1 becomes 0; the back buffer has only mip 0.
    const int32_t maxMip = first.backBuffer ? 0 : FullMipChainLength(first.width, first.height, 1) - 1;
    setup.mipLevel = std::clamp(mipLevel, 0, maxMip);
    setup.cubeFace = cubeFace;
    setup.depthSlice = depthSlice;
    // Instance ID 0 means the buffer names no render texture, and the setup is applied with a null
    // one.
    RenderTexture* texture = colors[0].renderTextureInstanceID != 0 ? dynamic_instanceID_cast<RenderTexture>(colors[0].renderTextureInstanceID)
                                                                    : nullptr;
    if (takePending)
        ApplyRenderTargetSetupTakingRequests(setup, texture);
    else
        ApplyRenderTargetSetup(setup, texture, 0);
    return true;
}

// Only the memoryless check reads the actions before the bind: a display's
// surfaces get theirs on the render thread.
void PeekMemorylessActions(const RenderSurfaceBase& surface, uint8_t& load, uint8_t& store)
{
    // Other surfaces keep the caller's zeros, which CheckMemoryless ignores. The device is
    // dereferenced unchecked, so the caller must have tested it.
    if (surface.flags & kSurfaceCreateMemoryless)
        GetGfxDevice()->GetPendingSurfaceRequests(surface, load, store);
}

// The surfaces give up their pending actions to this binding; a refused
// binding leaves them pending.
void BindTakingPendingActions(const ScriptingRenderBuffer* colors, int32_t colorCount, const ScriptingRenderBuffer& depth, int32_t mipLevel,
                              int32_t cubeFace, int32_t depthSlice, ScriptingExceptionPtr* exception)
{
    // Tested here as well as in Bind, because the peeks below use the device.
    if (GetGfxDevice() == nullptr)
        return;
    // Clamped before the loop, since the arrays hold kMaxColorRenderTargets entries.
    const int32_t count = UsedColorCount(colorCount);
    uint8_t loads[kMaxColorRenderTargets] = {}, stores[kMaxColorRenderTargets] = {};
    for (int32_t i = 0; i < count; ++i)
        PeekMemorylessActions(*colors[i].surface, loads[i], stores[i]);
    uint8_t depthLoad = 0, depthStore = 0;
    PeekMemorylessActions(*depth.surface, depthLoad, depthStore);
    Bind(count, colors, depth, mipLevel, cubeFace, depthSlice, loads, stores, depthLoad, depthStore, true, exception);
}
}

bool ValidateRenderTargets(int32_t colorCount, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer* depth,
                           ScriptingExceptionPtr* exception)
{
    // The order decides which message a script sees: with a count of 0 the empty-array error wins
    // even if depth is null too.
    if (colorCount == 0)
        return Refuse(exception, "Graphics.SetRenderTarget called with empty (or null) color RenderBuffer array.");
    // A stale buffer's surface is freed, or another texture's.
    if (depth == nullptr || depth->surface == nullptr || !IsCurrentRenderBuffer(*depth))
        return Refuse(exception, "Graphics.SetRenderTarget called with bad depth RenderBuffer.");
    if (colors == nullptr)
        return Refuse(exception, kBadColor);
    const int32_t count = UsedColorCount(colorCount);
    for (int32_t i = 0; i < count; ++i)
    {
        const RenderSurfaceBase* surface = colors[i].surface;
        // Element 0 passes this test on the first round, so the comparison with colors[0] below
        // can dereference its surface.
        if (surface == nullptr || !IsCurrentRenderBuffer(colors[i]))
            return Refuse(exception, kBadColor);
        if (surface->backBuffer != colors[0].surface->backBuffer)
            return Refuse(exception, "Graphics.SetRenderTarget called with the color RenderBuffer array having both from-RT and from-Screen RenderBuffers.");
        if (surface->backBuffer != depth->surface->backBuffer)
            return Refuse(exception, surface->backBuffer ? "Graphics.SetRenderTarget called with color RenderBuffer from screen and depth RenderBuffer from RenderTexture"
                                                         : "Graphics.SetRenderTarget called with depth RenderBuffer from screen and color RenderBuffer from RenderTexture");
    }
    return true;
}

void SetRenderTargetSimple(const ScriptingRenderBuffer& color, const ScriptingRenderBuffer& depth, int32_t mipLevel, int32_t cubeFace,
                           int32_t depthSlice, ScriptingExceptionPtr* exception)
{
    // A single colour goes through the array route as an array of one.
    SetRenderTargetMultipleSimple(&color, 1, &depth, mipLevel, cubeFace, depthSlice, exception);
}

void SetRenderTargetMultipleSimple(const ScriptingRenderBuffer* colors, int32_t colorCount, const ScriptingRenderBuffer* depth,
                                   int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, ScriptingExceptionPtr* exception)
{
    if (ValidateRenderTargets(colorCount, colors, depth, exception))
        BindTakingPendingActions(colors, colorCount, *depth, mipLevel, cubeFace, depthSlice, exception);
}

void SetRenderTargetMultipleFullSetup(const ScriptingRenderBuffer* colors, int32_t colorCount, const ScriptingRenderBuffer* depth,
                                      int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, const uint8_t* colorLoads,
                                      int32_t colorLoadCount, const uint8_t* colorStores, int32_t colorStoreCount, uint8_t depthLoad,
                                      uint8_t depthStore, ScriptingExceptionPtr* exception)
{
    if (!ValidateRenderTargets(colorCount, colors, depth, exception))
        return;
    // Each colour bound reads its own pair of actions.
    const int32_t used = UsedColorCount(colorCount);
    // The clamped count sets the need: 10 colours with 8 actions pass, 2 colours with 1 are
    // refused. A null array or a negative length is reported as 0.
    if (colorLoads == nullptr || colorLoadCount < used)
    {
        *exception = ScriptingCreateArgumentException("Graphics.SetRenderTarget called with %d color load actions for %d color RenderBuffers.",
                                                      colorLoads == nullptr ? 0 : std::max(colorLoadCount, 0), used);
        return;
    }
    if (colorStores == nullptr || colorStoreCount < used)
    {
        *exception = ScriptingCreateArgumentException("Graphics.SetRenderTarget called with %d color store actions for %d color RenderBuffers.",
                                                      colorStores == nullptr ? 0 : std::max(colorStoreCount, 0), used);
        return;
    }
    // The unclamped count can be passed on: Bind clamps it the same way, to the number checked
    // above.
    Bind(colorCount, colors, *depth, mipLevel, cubeFace, depthSlice, colorLoads, colorStores, depthLoad, depthStore, false, exception);
}

void SetNullRenderTarget()
{
    if (GetGfxDevice() != nullptr)
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
}

void SetRandomWriteTarget(int32_t index, RenderTexture* texture, ScriptingExceptionPtr* exception)
{
    // Tested before the device, so a texture without random write raises the exception even when
    // there is no device.
    if (texture != nullptr && !texture->GetEnableRandomWrite())
    {
        Refuse(exception, "uav RenderTexture must have random write enabled");
        return;
    }
    if (GfxDevice* device = GetGfxDevice())
        device->SetRandomWriteTargetTexture(index, texture != nullptr ? texture->GetTextureID() : 0);
}
