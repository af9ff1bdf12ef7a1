/*
 * Turns a request to render into a texture, a set of surfaces or the back buffer into a device
 * setup, applies it, then sets the viewport and projection flip to match. Building and applying
 * are separate steps: building fills the slots and consumes the surfaces' one-shot load and store
 * actions, and applying resolves outgoing multisampled textures, hands the setup to the device and
 * frames the result. The remaining queries read the device's active surfaces back and map them to
 * textures. No binding state is kept here beyond the camera hooks; what is bound lives in the
 * device, what is pending in the surfaces.
 */
#include <algorithm>
#include <cmath>

#include "core/math/SaturatedInt32.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/ScalableBufferManager.h"
#include "graphics/textures/RenderBufferManager.h"
#include "graphics/textures/RenderTargetCameraHooks.h"
#include "graphics/textures/RenderTargetMemoryless.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/TextureFormat.h"

namespace
{
// Caller flags of the binding operations.
constexpr uint32_t kBindKeepViewport = 0x1;
constexpr uint32_t kBindResolveRebound = 0x2;
constexpr uint32_t kBindColorDontLoad = 0x4;
constexpr uint32_t kBindDepthDontLoad = 0x8;
// Setup flags.
constexpr uint32_t kSetupResolveRebound = 0x8;
// Lies inside the 0xF0 range, so a caller's bit reaches the setup unchanged through
// SetupFlagsFromCaller.
constexpr uint32_t kSetupSkipResolveOnMetal = 0x20;

// What binding reads of a target: the surface itself, or the device's copy of a
// record its render thread rewrites (the real back buffer, as each frame begins).
const RenderSurfaceBase& Described(const GfxDevice& device, const RenderSurfaceBase& surface, RenderSurfaceBase& copy)
{
    // The result may refer to `copy`, so the caller must keep `copy` alive for as long as it uses
    // the reference.
    return *device.TargetDescription(&surface, copy);
}

// Copies the surface's one-shot actions into the setup slot and consumes them (memoryless surfaces
// keep theirs, read once the thread writing them caught up). A surface the bind's replay must take
// from is left pending for it.
void TakeActions(GfxDevice& device, RenderTargetSetup& setup, int32_t slot, bool dontLoad)
{
    // Slot kMaxColorRenderTargets, one past the last colour, selects depth. The chosen surface is
    // dereferenced, so callers check it for null first.
    const bool color = slot < kMaxColorRenderTargets;
    RenderSurfaceBase& surface = color ? *setup.color[slot] : *setup.depth;
    uint8_t& load = color ? setup.colorLoadAction[slot] : setup.depthLoadAction;
    uint8_t& store = color ? setup.colorStoreAction[slot] : setup.depthStoreAction;
    RenderSurfaceBase copy;
    if (Described(device, surface, copy).flags & kSurfaceCreateMemoryless)
        device.GetPendingSurfaceRequests(surface, load, store);
    else if (device.TakesSurfaceRequestsAtBind(surface))
        LeaveSurfaceRequestsToBind(setup, slot, load, store);
    else
        TakeSurfaceRequest(surface, false, load, store);
    // Comes last so that it replaces whatever load action the slot holds by now; the store action
    // is left as it is.
    if (dontLoad)
        load = kRenderLoadDontCare;
}

// Caller and setup flags number their low bits differently, so bits 0x10 to 0x80 are copied and
// the low ones translated one by one. Caller flags 0x26 give 0x20 | 0x8 | 0x1 = 0x29.
// kBindKeepViewport has no setup bit; FrameBoundTargets reads it from the caller's flags.
uint32_t SetupFlagsFromCaller(uint32_t flags)
{
    uint32_t setup = flags & 0xF0;
    if (flags & kBindResolveRebound)
        setup |= kSetupResolveRebound;
    if (flags & kBindColorDontLoad)
        setup |= 0x1;
    if (flags & kBindDepthDontLoad)
        setup |= 0x2;
    return setup;
}

// Searches just the first colorCount slots; with a count of 0 the answer is false.
bool SetupHoldsColor(const RenderTargetSetup& setup, const RenderSurfaceBase* surface)
{
    return std::find(setup.color, setup.color + setup.colorCount, surface) != setup.color + setup.colorCount;
}

// Multisampled textures that stop being targets get their resolve now, before their surfaces are read.
void ResolveTexturesLeavingTargets(GfxDevice& device, const RenderTargetSetup& setup)
{
    if ((setup.flags & kSetupSkipResolveOnMetal) && device.GetRenderer() == kGfxRendererMetal)
        return;
    // These are still the targets of the previous bind, which is why this has to run before the
    // device receives the new setup.
    const int32_t active = device.GetActiveRenderTargetCount();
    for (int32_t i = 0; i < active; ++i)
    {
        RenderSurfaceBase* surface = device.GetActiveRenderColorSurface(i);
        // A surface that stays bound is skipped, unless the setup asks for rebound ones to be
        // resolved too.
        if (surface == nullptr || (SetupHoldsColor(setup, surface) && !(setup.flags & kSetupResolveRebound)))
            continue;
        RenderTexture* texture = RenderTexture::GetActive(i);
        if (texture == nullptr || texture->GetDescriptor().antiAliasing < 2 ||
            texture->GetDescriptor().HasFlag(kRTFlagNoResolvedColorSurface | kRTFlagBindTextureMS))
            continue;
        RenderTexture::ResolveAA(*texture);
    }
}

// Rounds up, so a fraction of a pixel still gets a whole one: 101 at factor 0.5 is 50.5 and gives
// 51.
int32_t ScaledSize(int32_t size, float factor) { return static_cast<int32_t>(std::ceil(static_cast<float>(size) * factor)); }

// Corners rounded to the nearest pixel; a negative far edge counts as 0. The
// rendering camera's rect may have turned NaN or infinite since it was checked:
// NaN counts as 0 and edges past the int32 range hold at its ends.
RectInt RoundToPixels(const Rectf& rect)
{
    const int32_t x = SaturatedInt32(std::floor(rect.x + 0.5f));
    const int32_t y = SaturatedInt32(std::floor(rect.y + 0.5f));
    // The order of the arguments to std::max matters: with 0 first, a NaN edge compares false and
    // 0 is kept. The result is a double so that subtracting a far negative x or y can't overflow
    // int32 before it is saturated.
    const auto farEdge = [](float edge) { return double(SaturatedInt32(std::max(0.0f, edge + 0.5f))); };
    // Sizes are differences of rounded edges, so rectangles sharing an edge meet without a gap or
    // overlap. With x 10.4 and width 20.3, the edges round to 10 and 31 and the width is 21, not
    // 20.
    return RectInt{x, y, SaturatedInt32(farEdge(rect.x + rect.width) - x), SaturatedInt32(farEdge(rect.y + rect.height) - y)};
}

// A texture renders whole unless the camera code asked for stereo; the back buffer and
// stereo targets follow the camera rendering now, else their own size.
RectInt ChooseViewport(GfxDevice& device, const RenderTexture* texture, bool toBackBuffer, int32_t width, int32_t height)
{
    const RenderBufferManager* manager = GetRenderBufferManager();
    const bool stereo = manager != nullptr && manager->GetStereoMode() != 0;
    if (!toBackBuffer && !stereo)
        return RectInt{0, 0, width, height};
    RenderingCameraViewport camera;
    const auto renderingCamera = GetRenderTargetCameraHooks().getRenderingCamera;
    if (renderingCamera != nullptr && renderingCamera(texture, camera))
    {
        // Without stereo, only the back buffer gets this far, and it takes the camera's pixel
        // rectangle. A texture in stereo instead scales the normalized rectangle by the size
        // passed in: a width of 0.5 on 1024 pixels gives 512.
        if (!stereo || texture == nullptr || toBackBuffer)
            return RoundToPixels(camera.pixelRect);
        const Rectf& n = camera.normalizedRect;
        return RoundToPixels(Rectf{n.x * width, n.y * height, n.width * width, n.height * height});
    }
    if (texture != nullptr && stereo)
        return RectInt{0, 0, texture->GetDescriptor().width, texture->GetDescriptor().height};
    // The back buffer is the current display's size.
    const RenderSurfaceBase* display = device.GetBackBufferColorSurface();
    // With no display surface to measure, the size passed in is the last resort.
    if (display == nullptr)
        return RectInt{0, 0, width, height};
    RenderSurfaceBase copy;
    const RenderSurfaceBase& described = Described(device, *display, copy);
    return RectInt{0, 0, described.width, described.height};
}
} // namespace

// One instance for the process, built on the first call and returned by mutable reference so that
// the camera code can fill it. ChooseViewport copes with an unset getRenderingCamera.
RenderTargetCameraHooks& GetRenderTargetCameraHooks()
{
    static RenderTargetCameraHooks hooks;
    return hooks;
}

// Null entries in `colors` and a null `depth` stand for the back buffer's surfaces. Needs a
// device, and `count` must not exceed kMaxColorRenderTargets, because TakeActions treats higher
// slots as depth. Building has side effects: one-shot actions may be consumed, so a second setup
// built from the same surfaces can carry different actions.
RenderTargetSetup MakeRenderTargetSetup(int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, int32_t mip, int32_t face,
                                        int32_t slice, uint32_t flags)
{
    GfxDevice& device = *GetGfxDevice();
    RenderTargetSetup setup;
    setup.colorCount = count;
    for (int32_t i = 0; i < count; ++i)
    {
        RenderSurfaceBase* color = colors[i] != nullptr ? colors[i] : device.GetBackBufferColorSurface();
        setup.color[i] = color;
        if (color != nullptr)
            TakeActions(device, setup, i, (flags & kBindColorDontLoad) != 0);
    }
    setup.depth = depth != nullptr ? depth : device.GetBackBufferDepthSurface();
    if (setup.depth != nullptr)
        TakeActions(device, setup, kMaxColorRenderTargets, (flags & kBindDepthDontLoad) != 0);

    RenderSurfaceBase copy;
    const RenderSurfaceBase* first = count > 0 && setup.color[0] != nullptr ? &Described(device, *setup.color[0], copy) : nullptr;
    // The back buffer, or a missing first colour, counts as one mip, which forces level 0 below.
    const int32_t mips = first == nullptr || first->backBuffer ? 1 : CalculateMipMapCount3D(first->width, first->height, 1);
    // Out-of-range levels are pulled in instead of refused: with 9 mips, 12 becomes 8 and -1
    // becomes 0.
    setup.mipLevel = std::clamp(mip, 0, mips - 1);
    setup.cubeFace = face;
    // A slice of -1 is kept only when no face is chosen; with a face given it becomes slice 0.
    setup.depthSlice = slice == -1 && face != -1 ? 0 : slice;
    setup.flags = SetupFlagsFromCaller(flags);
    ValidateMemorylessActions(device, setup);
    return setup;
}

// Creates the texture on first use. IsCreated is asked again afterwards because creation can fail,
// and then the back buffer is targeted instead, at level 0.
RenderTargetSetup BuildRenderTargetSetupFor(RenderTexture* texture, int32_t mip, int32_t face, int32_t slice, uint32_t flags)
{
    if (texture != nullptr && !texture->IsCreated())
        texture->Create();
    if (texture != nullptr && texture->IsCreated())
    {
        RenderSurfaceBase* color = texture->GetColorSurface();
        // Clamped to the texture's own mip count, as MakeRenderTargetSetup knows only the size and
        // would accept a level that a texture without mipmaps doesn't have.
        const int32_t level = texture->HasMipmaps() ? std::clamp(mip, 0, texture->GetMipmapCount() - 1) : 0;
        return MakeRenderTargetSetup(1, &color, texture->GetDepthSurface(), level, face, slice, flags);
    }
    RenderSurfaceBase* const backBuffer = nullptr;
    return MakeRenderTargetSetup(1, &backBuffer, nullptr, 0, face, slice, flags);
}

namespace
{
// The viewport and projection flip that follow a bind of `setup`.
void FrameBoundTargets(GfxDevice& device, const RenderTargetSetup& setup, RenderTexture* texture, uint32_t flags)
{
    RenderSurfaceBase copy;
    const RenderSurfaceBase* first = setup.colorCount > 0 && setup.color[0] != nullptr ? &Described(device, *setup.color[0], copy) : nullptr;
    // With no first colour, the bind is treated like one to the back buffer: nothing is flipped
    // and the viewport stays as it was.
    const bool toBackBuffer = first == nullptr || first->backBuffer;
    if (!(flags & kBindKeepViewport) && first != nullptr)
    {
        // Each level halves the size, and the floor of 1 keeps small ones from vanishing: 4 pixels
        // at level 3 shift to 0 and become 1.
        int32_t width = std::max(1, first->width >> setup.mipLevel);
        int32_t height = std::max(1, first->height >> setup.mipLevel);
        if (first->flags & kSurfaceCreateDynamicScale)
        {
            width = ScaledSize(width, GetScalableBufferManager().GetWidthScaleFactor());
            height = ScaledSize(height, GetScalableBufferManager().GetHeightScaleFactor());
        }
        device.SetViewport(ChooseViewport(device, texture, toBackBuffer, width, height));
    }
    // Per-eye viewports of single-pass stereo come from an XR display module; none registers with this player.

    const bool flip = texture != nullptr && !toBackBuffer && texture->GetDescriptor().HasFlag(kRTFlagAllowVerticalFlip) &&
                      !GetGraphicsCaps().texCoordsStartAtTop;
    // Set on every bind, even when the viewport is kept, so the flip of an earlier target doesn't
    // carry over to this one.
    device.SetInvertProjectionMatrix(flip);
    if (texture != nullptr)
        texture->SetUnflipped(!flip);
}
} // namespace

// The order matters: the resolve reads the targets still active in the device, so it precedes the
// new setup, while the viewport and flip belong to the new targets and come last.
void ApplyRenderTargetSetup(const RenderTargetSetup& setup, RenderTexture* texture, uint32_t flags)
{
    GfxDevice& device = *GetGfxDevice();
    ResolveTexturesLeavingTargets(device, setup);
    device.ValidateRenderTargets(setup);
    FrameBoundTargets(device, setup, texture, flags);
}

// Passes no caller flags to the framing step, so the viewport can't be kept as it can with
// ApplyRenderTargetSetup.
void ApplyRenderTargetSetupTakingRequests(RenderTargetSetup& setup, RenderTexture* texture)
{
    GfxDevice& device = *GetGfxDevice();
    ResolveTexturesLeavingTargets(device, setup);
    device.SetRenderTargetsTakingRequests(setup, true);
    FrameBoundTargets(device, setup, texture, 0);
}

// Without a device nothing is bound and the result is still true, so it doesn't tell whether a
// bind took place. `flags` is used twice: translated into the setup, and untranslated for the
// viewport choice.
bool RenderTexture::SetActive(RenderTexture* texture, int32_t mip, int32_t face, int32_t slice, uint32_t flags)
{
    if (GetGfxDevice() == nullptr)
        return true;
    const RenderTargetSetup setup = BuildRenderTargetSetupFor(texture, mip, face, slice, flags);
    ApplyRenderTargetSetup(setup, texture, flags);
    return true;
}

// The surfaces decide what is bound; `texture` serves only the viewport and flip, and isn't
// created here. Null means no flip.
bool RenderTexture::SetActiveMultiple(int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, RenderTexture* texture, int32_t mip,
                                      int32_t face, int32_t slice, uint32_t flags)
{
    if (GetGfxDevice() == nullptr)
        return true;
    ApplyRenderTargetSetup(MakeRenderTargetSetup(count, colors, depth, mip, face, slice, flags), texture, flags);
    return true;
}

RenderTexture* RenderTexture::GetActive(int32_t colorIndex)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return nullptr;
    RenderSurfaceBase* surface = device->GetActiveRenderColorSurface(colorIndex);
    // An empty colour slot falls back to the depth surface, so a texture bound for depth alone can
    // still be found.
    if (surface == nullptr)
        surface = device->GetActiveRenderDepthSurface();
    return FindBySurface(surface);
}

// Compares each active colour slot with all four of the texture's surfaces, depth ones included.
// Needs a device, which IsBoundAsActiveTarget checks before calling.
bool RenderTexture::IsBoundAsActiveColor() const
{
    GfxDevice& device = *GetGfxDevice();
    const int32_t active = device.GetActiveRenderTargetCount();
    for (int32_t i = 0; i < active; ++i)
    {
        const RenderSurfaceBase* surface = device.GetActiveRenderColorSurface(i);
        if (surface != nullptr &&
            (surface == m_ColorSurface || surface == m_ResolvedColorSurface || surface == m_DepthSurface || surface == m_ResolvedDepthSurface))
            return true;
    }
    return false;
}

// Adds the active depth slot to the colour test, so a texture bound only for its depth counts as
// well.
bool RenderTexture::IsBoundAsActiveTarget(const RenderTexture& texture)
{
    if (GetGfxDevice() == nullptr)
        return false;
    if (texture.IsBoundAsActiveColor())
        return true;
    const RenderSurfaceBase* depth = GetGfxDevice()->GetActiveRenderDepthSurface();
    return depth != nullptr && (depth == texture.m_DepthSurface || depth == texture.m_ResolvedDepthSurface);
}

bool IsActiveRenderTargetDepthOnly()
{
    GfxDevice& device = *GetGfxDevice();
    const int32_t active = device.GetActiveRenderTargetCount();
    for (int32_t i = 0; i < active; ++i)
    {
        const RenderTexture* texture = RenderTexture::GetActive(i);
        if (texture == nullptr)
        {
            const RenderSurfaceBase* surface = device.GetActiveRenderColorSurface(i);
            if (surface == nullptr)
                return false;
            RenderSurfaceBase copy;
            const RenderSurfaceBase& described = Described(device, *surface, copy);
            return !described.colorSurface || (described.flags & kSurfaceCreateNoTextures) != 0;
        }
        // One texture with a real colour format, or without a depth format, is enough to make the
        // answer false.
        if (!IsNoColorFormat(texture->ValidateFormat(false)) || !IsDepthGraphicsFormat(texture->ValidateDepthStencilFormat(true)))
            return false;
    }
    return true;
}

// Same rule as the flip in FrameBoundTargets, minus the back buffer test, so it can be asked
// before the texture is bound.
bool RenderTexture::IsFlippedWhenActive(const RenderTexture& texture)
{
    return texture.GetDescriptor().HasFlag(kRTFlagAllowVerticalFlip) && !GetGraphicsCaps().texCoordsStartAtTop;
}

// The sign is set from the magnitude, not toggled, so repeated calls are harmless: 0.25 becomes
// -0.25 when not upright, stays -0.25 on a second call, and returns to 0.25 when upright. Where
// texture coordinates start at the top, nothing changes.
void RenderTexture::FlipTexelSizeY(RenderTexture& texture, bool upright)
{
    if (GetGraphicsCaps().texCoordsStartAtTop)
        return;
    const float magnitude = std::fabs(texture.GetTexelSizeY());
    texture.SetTexelSize(texture.GetTexelSizeX(), upright ? magnitude : -magnitude);
}
