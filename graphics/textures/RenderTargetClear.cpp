/*
 * Clears the active render target by one of three routes and binds sets of surfaces.
 * ClearRenderTarget uses a plain device clear when the viewport covers the target, a device clear
 * scissored to the viewport when it does not, and a drawn quad when the device or stereo rendering
 * rules those out. The drawn route gets its shader pass from the hook, then rebinds surfaces and
 * slices one at a time where a single draw would not reach them all. It therefore has to put the
 * targets, viewport, stereo eye and sheet flag back before it returns.
 */
#include "graphics/textures/RenderTargetClear.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/SavedDeviceMatrices.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/textures/RenderTexture.h"

namespace
{
constexpr int32_t kNoStereoEye = 3;
constexpr float kClearNear = -1.0f;
constexpr float kClearFar = 100.0f;

void LoadUnitSquareMatrices(GfxDevice& device)
{
    LoadPixelOrthoMatrices(device, kClearNear, kClearFar);
    Matrix4x4f identity;
    identity.SetIdentity();
    device.SetWorldMatrix(identity);
}

// Both eyes see the unit square.
void LoadStereoClearMatrices(GfxDevice& device)
{
    Matrix4x4f identity;
    identity.SetIdentity();
    const Matrix4x4f ortho = UnitSquareOrtho(kClearNear, kClearFar);
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        device.SetStereoMatrix(eye, kStereoMatrixProjection, ortho);
        device.SetStereoMatrix(eye, kStereoMatrixView, identity);
        device.SetStereoMatrix(eye, 4, identity);
    }
}

// The depth 0 clears at z = 1 (the near side of the pixel projection), 1 at z = -100.
void DrawClearQuad(GfxDevice& device, const ColorRGBA& color, float depth)
{
    // The projection spans 101 units, from z = 1 to z = -100, so a depth of 0.5 lands at -49.5.
    // The clamp holds depths outside 0 to 1 on the nearest end, as a quad beyond it would be
    // clipped and clear nothing: a depth of 2 gives -201, which becomes -100.
    const float z = std::clamp(1.0f - 101.0f * depth, -kClearFar, 1.0f);
    device.ImmediateBegin(kPrimitiveQuads);
    device.ImmediateColor(color.r, color.g, color.b, color.a);
    device.ImmediateVertex(0.0f, 0.0f, z);
    device.ImmediateVertex(0.0f, 1.0f, z);
    device.ImmediateVertex(1.0f, 1.0f, z);
    device.ImmediateVertex(1.0f, 0.0f, z);
    device.ImmediateEnd();
}

// Draws the quad into each bound surface alone, and into each slice of an array target bound with all slices.
void DrawIntoEverySurface(GfxDevice& device, const ColorRGBA& color, float depth)
{
    // The whole binding is read before the loop, because the first rebind replaces what the device
    // reports as active.
    RenderSurfaceBase* colors[kMaxColorRenderTargets] = {};
    const int32_t count = std::min(device.GetActiveRenderTargetCount(), kMaxColorRenderTargets);
    for (int32_t i = 0; i < count; ++i)
        colors[i] = device.GetActiveRenderColorSurface(i);
    RenderSurfaceBase* const depthSurface = device.GetActiveRenderDepthSurface();
    const int32_t mip = device.GetActiveMipLevel(), face = device.GetActiveCubeFace(), slice = device.GetActiveDepthSlice();
    RenderSurfaceBase copy;
    const RenderSurfaceBase* first = device.TargetDescription(colors[0], copy);
    const int32_t slices = first != nullptr && first->dimension == kTexDim2DArray ? first->depth : 1;
    const RectInt viewport = device.GetViewport();

    // No rebinding is needed for a single colour surface that has one slice or is bound at one
    // particular slice.
    if (count <= 1 && (slices < 2 || slice != -1))
        return DrawClearQuad(device, color, depth);

    const int32_t stereo = device.GetSinglePassStereo();
    // Two array targets of 4 slices bound with slice -1 take 8 draws, one for each surface and
    // slice. Bound at slice 2 they take 2 draws, and stereo modes 2 and 3 also draw once per
    // surface, with the slice passed on unchanged. The slice count comes from the first colour
    // surface and is applied to the others.
    const bool oncePerSurface = slice != -1 || slices < 2 || stereo == 2 || stereo == 3;
    for (int32_t i = 0; i < count; ++i)
    {
        for (int32_t j = 0; j < (oncePerSurface ? 1 : slices); ++j)
        {
            BindRenderTargets(device, 1, &colors[i], depthSurface, mip, face, oncePerSurface ? slice : j, 0);
            // Set again after each bind, so that the quad covers the area that was active when the
            // clear began, whatever the bind leaves as viewport.
            device.SetViewport(viewport);
            DrawClearQuad(device, color, depth);
        }
    }
    // The caller goes on rendering with the targets it had, so the full set is bound again with
    // its original slice, -1 included.
    BindRenderTargets(device, count, colors, depthSurface, mip, face, slice, 0);
    device.SetViewport(viewport);
}

void ClearByDrawing(GfxDevice& device, uint32_t clearFlags, const ColorRGBA& color, float depth, ShaderPropertySheet* sheet)
{
    const auto applyPass = GetRenderTargetClearHooks().applyClearShaderPass;
    if (applyPass == nullptr)
    {
        LogMessageOnce("Render target not cleared: the builtin clear shader is not available yet", kLogScriptingWarning, 0);
        return;
    }
    SavedDeviceMatrices savedMatrices(device);
    LoadUnitSquareMatrices(device);
    if (device.GetSinglePassStereo() != 0)
        LoadStereoClearMatrices(device);

    // The sheet is the caller's: its flag is 1 just for this draw and goes back to the saved value
    // even when the pass could not be applied.
    const uint8_t savedFlag = sheet != nullptr ? sheet->GetFlag() : 0;
    if (sheet != nullptr)
        sheet->SetFlag(1);
    // The flag bits add up to the pass index: colour and depth, 1 | 2, select pass 3. The mask
    // drops higher bits, which keeps the index within the shader's 8 passes.
    if (applyPass(device, static_cast<int32_t>(clearFlags & 7), sheet))
    {
        const int32_t savedEye = device.GetStereoActiveEye();
        device.SetStereoActiveEye(0);
        DrawIntoEverySurface(device, color, depth);
        device.SetStereoActiveEye(savedEye);
    }
    if (sheet != nullptr)
        sheet->SetFlag(savedFlag);
}
} // namespace

RenderTargetClearHooks& GetRenderTargetClearHooks()
{
    static RenderTargetClearHooks hooks;
    return hooks;
}

// Judges by colour slot 0, or by the depth surface when that slot is empty. With neither bound the
// answer is true, so ClearRenderTarget treats the clear as a full one.
bool IsViewportCoveringTarget(GfxDevice& device)
{
    // No XR display module registers with this player, so the XR display never claims the clear.
    const RenderSurfaceBase* bound = device.GetActiveRenderColorSurface(0);
    if (bound == nullptr)
        bound = device.GetActiveRenderDepthSurface();
    if (bound == nullptr)
        return true;
    RenderSurfaceBase copy;
    const RenderSurfaceBase* target = device.TargetDescription(bound, copy);
    const int32_t mip = device.GetActiveMipLevel();
    const RectInt viewport = device.GetViewport();
    // Sizes halve with each mip and stop at 1: a 256 by 100 target at mip 3 needs a viewport of 32
    // by 12, and at mip 8 one of 1 by 1, although 100 >> 8 is 0.
    return viewport.x == 0 && viewport.y == 0 && viewport.width == std::max(1, target->width >> mip) &&
           viewport.height == std::max(1, target->height >> mip);
}

void ClearRenderTarget(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil, ShaderPropertySheet* sheet)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool full = IsViewportCoveringTarget(*device);
    const bool monoscopic = device->GetSinglePassStereo() == 0 || device->GetStereoActiveEye() == kNoStereoEye;
    // A partial viewport forces drawing only on devices that cannot clear part of a target.
    // Single-pass stereo with an eye selected and devices that clear by drawing take this route
    // even for a full viewport.
    if (!(full || caps.canClearPartOfTarget) || !monoscopic || caps.clearsByDrawing)
        return ClearByDrawing(*device, clearFlags, color, depth, sheet);
    if (full)
        return device->Clear(clearFlags, color, depth, stencil);

    // The viewport becomes the scissor rectangle to confine the device clear to it. Both the
    // on/off state and the old rectangle are saved, since a scissor left on would cut off later
    // draws.
    const bool scissorWasOn = device->IsScissorEnabled();
    const RectInt savedScissor = device->GetScissorRect();
    device->SetScissorRect(device->GetViewport());
    device->Clear(clearFlags, color, depth, stencil);
    if (scissorWasOn)
        device->SetScissorRect(savedScissor);
    else
        device->DisableScissor();
}

void BindRenderTargets(GfxDevice& device, int32_t count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, int32_t mip, int32_t face,
                       int32_t slice, uint32_t flags)
{
    RenderTargetSetup setup = MakeRenderTargetSetup(count, colors, depth, mip, face, slice, 0);
    // Assigned after the setup is built, so that it carries exactly the caller's slice and flags,
    // whatever MakeRenderTargetSetup derives from its arguments.
    setup.depthSlice = slice;
    setup.flags = flags;
    device.ValidateRenderTargets(setup);
}

int32_t GetStereoTargetSliceCount(int32_t stereoMode)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (stereoMode == 2)
        return 2 * caps.stereoEyesAsArraySlices;
    if (stereoMode == 1)
        return caps.stereoDoubleWideSlices;
    return 0;
}
