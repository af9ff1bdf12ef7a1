// Saving and putting back the device state around a render on demand.

#include "rendering/camera/CameraDeviceState.h"

#include "core/log/Log.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/RenderTexture.h"
#include "objects/types/Object.h"
#include "rendering/camera/Camera.h"
#include "rendering/camera/CameraClipPlanes.h"
#include "rendering/camera/CameraManager.h"
#include "scripting/scripts/ScriptLog.h"

namespace
{
    // The object model's restriction bit while objects are being validated.
    constexpr uint32_t kRestrictedDuringValidate = 4;
}

bool CameraRenderRefusedDuringValidate(const Camera& camera)
{
    if ((GetObjectCallbackRestrictionFlags() & kRestrictedDuringValidate) == 0)
        return false;
    LogScriptFormat(kLogError, camera.GetInstanceID(), "Camera rendering during OnValidate is not allowed.");
    return true;
}

void SaveDeviceState(GfxDevice& device, GfxDeviceStateSnapshot& snapshot)
{
    const CameraManager* manager = GetCameraManagerPtr();
    snapshot.currentCameraID = manager != nullptr ? manager->GetCurrentCameraID() : 0;
    const RenderTexture* active = RenderTexture::GetActive(0);
    snapshot.activeTextureID = active != nullptr ? active->GetInstanceID() : 0;
    snapshot.sRGBWrite = device.GetSRGBWrite();
    snapshot.viewport = device.GetViewport();
    snapshot.scissorEnabled = device.IsScissorEnabled();
    snapshot.scissor = device.GetScissorRect();
    snapshot.projection = *device.GetProjectionMatrix();
    snapshot.view = *device.GetViewMatrix();
    snapshot.world = *device.GetWorldMatrix();
    snapshot.builtins = device.GetTransformState().builtins;
}

void RestoreDeviceState(GfxDevice& device, const GfxDeviceStateSnapshot& snapshot)
{
    Camera* saved = snapshot.currentCameraID != 0 ? dynamic_instanceID_cast<Camera>(snapshot.currentCameraID) : nullptr;
    if (CameraManager* manager = GetCameraManagerPtr())
        manager->SetCurrentCameraID(saved != nullptr ? snapshot.currentCameraID : 0);
    GlobalShaderState* sheet = GetGlobalShaderState();
    if (saved != nullptr && sheet != nullptr)
        saved->SetupRender(*sheet, 0);
    RenderTexture* active = snapshot.activeTextureID != 0 ? dynamic_instanceID_cast<RenderTexture>(snapshot.activeTextureID) : nullptr;
    RenderTexture::SetActive(active, 0, -1, 0, 0);
    device.SetSRGBWrite(snapshot.sRGBWrite);
    device.SetViewport(snapshot.viewport);
    if (snapshot.scissorEnabled)
        device.SetScissorRect(snapshot.scissor);
    else
        device.DisableScissor();
    device.SetProjectionMatrix(snapshot.projection);
    device.SetViewMatrix(snapshot.view);
    device.SetWorldMatrix(snapshot.world);
    SetCameraWorldClipPlanes(device);
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    builtins = snapshot.builtins;
    builtins.paramsDirty = true;
}

CameraMadeCurrentScope::CameraMadeCurrentScope(CameraManager& manager, Camera& camera)
    : m_Manager(&manager), m_PreviousCameraID(manager.GetCurrentCameraID()), m_PreviousState(manager.GetCurrentStackState())
{
    manager.SetCurrentCameraID(camera.GetInstanceID());
    m_State.InitFromCamera(camera);
    manager.SetCurrentStackState(&m_State);
}

void CameraMadeCurrentScope::Restore()
{
    if (m_Manager == nullptr)
        return;
    m_State.ReleaseTemporaryTextures();
    m_Manager->SetCurrentStackState(m_PreviousState);
    m_Manager->SetCurrentCameraID(m_PreviousCameraID);
    m_Manager = nullptr;
}
