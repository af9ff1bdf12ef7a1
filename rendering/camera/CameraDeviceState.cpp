// Saving and putting back the device state around a render on demand.

#include "rendering/camera/CameraDeviceState.h"

#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture.h"
#include "objects/types/Object.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraClipPlanes.h"
#include "rendering/camera/CameraManager.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    // The object model's restriction bit while objects are being validated.
    constexpr uint32_t kRestrictedDuringValidate = 4;

    // `index` must be 0 or 1, and the order matches the snapshot's depthTextures, so saving and
    // restoring pair up by index. The names are built on the first call, not during static
    // initialisation.
    FastPropertyName DepthTextureName(int32_t index)
    {
        static const FastPropertyName names[2] = { FastPropertyName("_CameraDepthTexture"), FastPropertyName("_CameraDepthNormalsTexture") };
        return names[index];
    }

    void SaveGlobalTextures(const GlobalShaderState& sheet, GfxDeviceStateSnapshot& snapshot)
    {
        for (int32_t i = 0; i < 2; ++i)
        {
            const FastPropertyName name = DepthTextureName(i);
            // The offset serves twice: a negative one means the sheet has no such property, and
            // otherwise it locates the raw value copied below.
            const int32_t offset = sheet.GetPropertyOffset(name, kShaderPropertyTexture);
            const Texture* texture = offset >= 0 ? sheet.GetTexture(name) : nullptr;
            // Reset before the test, so a snapshot used a second time does not keep an entry from
            // its earlier save.
            snapshot.depthTextures[i] = {};
            if (texture == nullptr)
                continue;
            TexEnv env;
            // GetTexture yields only the texture object; the id actually bound, which may be that
            // of another view of it, has to be read from the stored TexEnv.
            std::memcpy(&env, sheet.GetValueData() + offset, sizeof(env));
            snapshot.depthTextures[i] = { texture->GetInstanceID(), env.texture };
        }
    }

    // A texture destroyed meanwhile is unbound; a name the sheet never had stays out of it.
    void RestoreGlobalTextures(GlobalShaderState& sheet, const GfxDeviceStateSnapshot& snapshot)
    {
        for (int32_t i = 0; i < 2; ++i)
        {
            const GfxDeviceStateSnapshot::GlobalTexture& saved = snapshot.depthTextures[i];
            const FastPropertyName name = DepthTextureName(i);
            // When nothing was saved but the sheet has the name by now, for instance because the
            // nested render set it, the code goes on and binds null, so the nested texture does
            // not stay visible to the outer render.
            if (saved.instanceID == 0 && sheet.GetPropertyOffset(name, kShaderPropertyTexture) < 0)
                continue;
            Texture* texture = saved.instanceID != 0 ? dynamic_instanceID_cast<Texture>(saved.instanceID) : nullptr;
            // The bound id (a depth view's, say) when it still names that texture, else the texture's own.
            const TextureID id = texture != nullptr && Texture::FindByTextureID(saved.textureID) == texture ? saved.textureID : 0;
            TextureNameSet names{ name, FastPropertyName(), FastPropertyName(), FastPropertyName() };
            sheet.SetTextureWithId(names, texture, id);
        }
    }

    // Binds the saved set; false, binding nothing, when a surface of it is gone.
    bool RestoreBoundSet(GfxDevice& device, const GfxDeviceStateSnapshot& snapshot)
    {
        // Saving fills at most kMaxColorRenderTargets entries but stores the device's count
        // unchanged, so a count beyond the array must be refused before it is used as a bound.
        const int32_t count = snapshot.activeColorCount;
        if (count < 1 || count > kMaxColorRenderTargets || !snapshot.activeDepth.IsStillBindable(device))
            return false;
        RenderSurfaceBase* colors[kMaxColorRenderTargets] = {};
        for (int32_t i = 0; i < count; ++i)
        {
            // Each surface is checked before anything is bound; one failure leaves the current
            // target untouched and sends the caller to its fallback.
            if (!snapshot.activeColors[i].IsStillBindable(device))
                return false;
            colors[i] = snapshot.activeColors[i].surface;
        }
        // The owner is looked up again by id, and is null when the first colour surface belonged
        // to no render texture.
        RenderTexture* first = snapshot.activeColors[0].ownerID != 0 ? dynamic_instanceID_cast<RenderTexture>(snapshot.activeColors[0].ownerID)
                                                                      : nullptr;
        RenderTexture::SetActiveMultiple(count, colors, snapshot.activeDepth.surface, first, snapshot.activeMip, snapshot.activeFace,
                                         snapshot.activeSlice, 0);
        return true;
    }
}

// Notes who owns the surface now, while the pointer is known to be good. Later checks compare the
// pointer but do not follow it, since the surface may have been freed by then.
OwnedSurface OwnedSurface::Of(RenderSurfaceBase* surface)
{
    const RenderTexture* owner = RenderTexture::FindBySurface(surface);
    return { surface, owner != nullptr ? owner->GetInstanceID() : 0, owner != nullptr ? owner->GetCreationCount() : 0 };
}

bool OwnedSurface::IsStillBindable(GfxDevice& device) const
{
    // With no owner to ask, the only proof left is that the pointer equals one of the device's
    // present back buffer surfaces.
    if (ownerID == 0)
        return surface == device.GetBackBufferColorSurface() || surface == device.GetBackBufferDepthSurface();
    const RenderTexture* owner = dynamic_instanceID_cast<RenderTexture>(ownerID);
    // The address alone is not enough: a texture released and created again could have a different
    // surface at the same place, so the creation count saved with it is passed along too.
    return owner != nullptr && owner->IsCurrentBuffer(surface, creation);
}

bool CameraRenderRefusedDuringValidate(const Camera& camera)
{
    // Only this bit matters: flags of 6 contain 4 and refuse the render, flags of 3 do not and let
    // it go on. The error is logged on each refused call.
    if ((GetObjectCallbackRestrictionFlags() & kRestrictedDuringValidate) == 0)
        return false;
    LogScriptFormat(kLogError, camera.GetInstanceID(), "Camera rendering during OnValidate is not allowed.");
    return true;
}

// Must run before the render changes the camera, target or matrices. Objects are kept by id and
// the rest by value, so the snapshot holds good even if callbacks destroy a camera or texture.
void SaveDeviceState(GfxDevice& device, GfxDeviceStateSnapshot& snapshot)
{
    const CameraManager* manager = GetCameraManagerPtr();
    snapshot.currentCameraID = manager != nullptr ? manager->GetCurrentCameraID() : 0;
    const RenderTexture* active = RenderTexture::GetActive(0);
    // Kept besides the full surface set as a fallback: RestoreDeviceState binds this texture when
    // the set can no longer be bound.
    snapshot.activeTextureID = active != nullptr ? active->GetInstanceID() : 0;
    snapshot.activeColorCount = device.GetActiveRenderTargetCount();
    for (int32_t i = 0; i < snapshot.activeColorCount && i < kMaxColorRenderTargets; ++i)
        snapshot.activeColors[i] = OwnedSurface::Of(device.GetActiveRenderColorSurface(i));
    snapshot.activeDepth = OwnedSurface::Of(device.GetActiveRenderDepthSurface());
    snapshot.activeMip = device.GetActiveMipLevel();
    snapshot.activeFace = device.GetActiveCubeFace();
    snapshot.activeSlice = device.GetActiveDepthSlice();
    snapshot.sRGBWrite = device.GetSRGBWrite();
    snapshot.viewport = device.GetViewport();
    snapshot.scissorEnabled = device.IsScissorEnabled();
    snapshot.scissor = device.GetScissorRect();
    snapshot.projection = *device.GetProjectionMatrix();
    snapshot.view = *device.GetViewMatrix();
    snapshot.world = *device.GetWorldMatrix();
    snapshot.builtins = device.GetTransformState().builtins;
    if (const GlobalShaderState* sheet = GetGlobalShaderState())
        SaveGlobalTextures(*sheet, snapshot);
}

// Restores from the broadest state to the most specific: camera, target, raster state, matrices,
// global textures and last the built-in values. Later steps overwrite what earlier ones change on
// the way, so the order matters.
void RestoreDeviceState(GfxDevice& device, const GfxDeviceStateSnapshot& snapshot)
{
    // A camera destroyed during the render resolves to null; the manager then gets id 0 rather
    // than an id that names nothing.
    Camera* saved = snapshot.currentCameraID != 0 ? dynamic_instanceID_cast<Camera>(snapshot.currentCameraID) : nullptr;
    if (CameraManager* manager = GetCameraManagerPtr())
        manager->SetCurrentCameraID(saved != nullptr ? snapshot.currentCameraID : 0);
    GlobalShaderState* sheet = GetGlobalShaderState();
    // Runs before the saved values go back, so that anything it sets on the device or in the sheet
    // gives way to the snapshot.
    if (saved != nullptr && sheet != nullptr)
        saved->SetupRender(*sheet, 0);
    if (!RestoreBoundSet(device, snapshot))
    {
        // A texture destroyed meanwhile becomes null here, which selects the back buffer. This
        // path binds mip 0 and no longer the saved mip, face and slice.
        RenderTexture* active = snapshot.activeTextureID != 0 ? dynamic_instanceID_cast<RenderTexture>(snapshot.activeTextureID) : nullptr;
        RenderTexture::SetActive(active, 0, -1, 0, 0);
    }
    device.SetSRGBWrite(snapshot.sRGBWrite);
    // Set after the target is bound, so a viewport change made by the binding cannot outlast the
    // restore.
    device.SetViewport(snapshot.viewport);
    if (snapshot.scissorEnabled)
        device.SetScissorRect(snapshot.scissor);
    else
        device.DisableScissor();
    device.SetProjectionMatrix(snapshot.projection);
    device.SetViewMatrix(snapshot.view);
    device.SetWorldMatrix(snapshot.world);
    // Follows the matrices, so the clip planes are set with the restored camera state on the
    // device and not with the nested render's.
    SetCameraWorldClipPlanes(device);
    if (sheet != nullptr)
        RestoreGlobalTextures(*sheet, snapshot);
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    // Copied as a whole after the setters above, so values they write into this block on the way
    // do not survive.
    builtins = snapshot.builtins;
    // The copy also brought back the flag as it was when saved, possibly false, while the nested
    // render may have sent other values since; setting it marks the restored ones as changed.
    builtins.paramsDirty = true;
}

// The previous id and state are read in the initialiser list, before the body replaces them.
// Scopes can therefore nest, provided they end in reverse order.
CameraMadeCurrentScope::CameraMadeCurrentScope(CameraManager& manager, Camera& camera)
    : m_Manager(&manager), m_PreviousCameraID(manager.GetCurrentCameraID()), m_PreviousState(manager.GetCurrentStackState())
{
    manager.SetCurrentCameraID(camera.GetInstanceID());
    m_State.InitFromCamera(camera);
    // The manager now holds the address of a member, so the scope must stay where it is until
    // Restore; this is why copying is deleted.
    manager.SetCurrentStackState(&m_State);
}

void CameraMadeCurrentScope::Restore()
{
    // A null manager marks a scope already restored, so the destructor does nothing after an
    // explicit Restore and cannot undo a camera made current since.
    if (m_Manager == nullptr)
        return;
    // Done while this state is still the manager's current one, before the previous state and
    // camera go back.
    m_State.ReleaseTemporaryTextures();
    m_Manager->SetCurrentStackState(m_PreviousState);
    m_Manager->SetCurrentCameraID(m_PreviousCameraID);
    m_Manager = nullptr;
}
