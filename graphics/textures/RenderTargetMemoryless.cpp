/*
 * Rewrites the load and store actions of a render target setup for surfaces flagged as memoryless,
 * and holds one process-wide permission. ValidateMemorylessActions goes through the colour entries
 * and then the depth, and hands the setup's own action fields by reference to ValidateActions, so
 * the corrections land in the caller's setup. The permission is separate state that the
 * corrections do not consult.
 */
#include "graphics/textures/RenderTargetMemoryless.h"

#include <atomic>

#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"

namespace
{
constexpr uint32_t kSurfaceBindMS = 0x4000;

void WarnOnce(const char* message) { LogMessageOnce(message, kLogScriptingWarning, 0); }

bool IsMemoryless(const RenderSurfaceBase* surface) { return surface != nullptr && (surface->flags & kSurfaceCreateMemoryless) != 0; }

// A memoryless surface can only be resolved on store when it is multisampled,
// not sampled as a multisampled texture, and the device resolves memoryless MSAA.
bool CannotResolve(const RenderSurfaceBase& surface)
{
    return !GetGraphicsCaps().hasMemorylessMSAA || (surface.flags & kSurfaceBindMS) != 0 || surface.samples < 2;
}

struct MemorylessMessages
{
    const char* load;
    const char* msaaStore;
    const char* store;
};

const MemorylessMessages kColorMessages = {"Ignoring color surface load action as it is memoryless",
                                           "Ignoring MSAA color surface store action as it is memoryless",
                                           "Ignoring color surface store action as it is memoryless"};
const MemorylessMessages kDepthMessages = {"Ignoring depth surface load action as it is memoryless",
                                           "Ignoring MSAA depth surface store action as it is memoryless",
                                           "Ignoring depth surface store action as it is memoryless"};

// With a load and a plain store requested, a surface of 4 samples that can resolve ends as
// don't-care and resolve, while one with a single sample ends as don't-care for both. Other
// actions pass through unchanged.
void ValidateActions(const RenderSurfaceBase& surface, uint8_t& load, uint8_t& store, const MemorylessMessages& messages, bool resolvesOnStore)
{
    if (load == kRenderLoadLoad)
    {
        WarnOnce(messages.load);
        load = kRenderLoadDontCare;
    }
    if (store == kRenderStoreStoreAndResolve)
    {
        WarnOnce(messages.msaaStore);
        store = kRenderStoreResolve;
    }
    else if (store == kRenderStoreStore)
    {
        // Giving up the store altogether is worth a warning; turning it into a resolve below
        // happens silently. When the surface could resolve but `resolvesOnStore` is false, the
        // plain store stays.
        if (CannotResolve(surface))
        {
            WarnOnce(messages.store);
            store = kRenderStoreDontCare;
        }
        else if (resolvesOnStore)
            store = kRenderStoreResolve;
    }
}
} // namespace

void ValidateMemorylessActions(const GfxDevice& device, RenderTargetSetup& setup)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    RenderSurfaceBase copy;
    for (int32_t i = 0; i < setup.colorCount; ++i)
    {
        // The same scratch record is handed to each lookup, so a description has to be used up
        // before the next one is fetched.
        const RenderSurfaceBase* color = device.TargetDescription(setup.color[i], copy);
        if (IsMemoryless(color))
            ValidateActions(*color, setup.colorLoadAction[i], setup.colorStoreAction[i], kColorMessages, caps.hasResolveStoreAction);
    }
    const RenderSurfaceBase* depth = device.TargetDescription(setup.depth, copy);
    // Depth needs a device capability of its own on top of the general resolve action, so a colour
    // store can become a resolve while the depth store in the same setup does not.
    if (IsMemoryless(depth))
        ValidateActions(*depth, setup.depthLoadAction, setup.depthStoreAction, kDepthMessages, caps.hasResolveStoreAction && caps.hasMSAADepthResolve);
}

namespace
{
// Atomic, so the setter and the getter may run on different threads without a lock.
std::atomic<bool> s_MemorylessDepthPermission{true};
}

void SetMemorylessDepthPermission(bool permitted)
{
    s_MemorylessDepthPermission.store(permitted);
}

bool HasMemorylessDepthPermission()
{
    return s_MemorylessDepthPermission.load();
}
