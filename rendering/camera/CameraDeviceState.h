#pragma once
// What a render on demand (standalone or cube faces) saves of the device and
// the camera manager before it draws, and puts back afterwards.

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/RenderSurface.h"
#include "rendering/camera/CameraStack.h"
#include "graphics/device/BuiltinShaderParamValues.h"

class Camera;
class CameraManager;
class GfxDevice;

// A surface with the instance id of the render texture owning it (0: none, as
// the back buffer's) and the owner's creation count, to tell later whether it
// may still be bound.
struct OwnedSurface
{
    RenderSurfaceBase* surface = nullptr;
    int32_t ownerID = 0;
    // A texture made again may get its new surfaces at the old addresses, in other roles.
    uint32_t creation = 0;

    static OwnedSurface Of(RenderSurfaceBase* surface);
    // A surface of a texture destroyed, released or made again meanwhile is gone;
    // one that no texture owned stays bindable only as the back buffer's.
    bool IsStillBindable(GfxDevice& device) const;
};

// The current camera, the active target, the raster state, the matrices and the built-in values.
struct GfxDeviceStateSnapshot
{
    int32_t currentCameraID = 0;
    // By id: the render's callbacks may destroy the texture (0: the back buffer).
    int32_t activeTextureID = 0;
    // The whole set bound; it goes back only while every surface of it is still bindable.
    int32_t activeColorCount = 0;
    OwnedSurface activeColors[kMaxColorRenderTargets];
    OwnedSurface activeDepth;
    // Where in those surfaces it draws.
    int32_t activeMip = 0, activeFace = -1, activeSlice = 0;
    bool sRGBWrite = false;
    RectInt viewport;
    bool scissorEnabled = false;
    RectInt scissor;
    Matrix4x4f projection;
    Matrix4x4f view;
    Matrix4x4f world;
    BuiltinShaderParamValues builtins;
    // The global "_CameraDepthTexture" and "_CameraDepthNormalsTexture": a
    // nested render sets its own. By instance id (0: none) with the id bound.
    struct GlobalTexture
    {
        int32_t instanceID = 0;
        TextureID textureID = 0;
    };
    GlobalTexture depthTextures[2];
};

void SaveDeviceState(GfxDevice& device, GfxDeviceStateSnapshot& snapshot);
void RestoreDeviceState(GfxDevice& device, const GfxDeviceStateSnapshot& snapshot);

// Renders on demand are refused while objects are validated, with an error about `camera`.
bool CameraRenderRefusedDuringValidate(const Camera& camera);

// Makes a camera the manager's current one, with a per-render state of its
// own, until Restore (or the end of the scope) puts back the previous ones.
class CameraMadeCurrentScope
{
public:
    CameraMadeCurrentScope(CameraManager& manager, Camera& camera);
    ~CameraMadeCurrentScope() { Restore(); }
    CameraMadeCurrentScope(const CameraMadeCurrentScope&) = delete;
    CameraMadeCurrentScope& operator=(const CameraMadeCurrentScope&) = delete;
    void Restore();

private:
    CameraManager* m_Manager;
    int32_t m_PreviousCameraID;
    CameraStackRenderingState* m_PreviousState;
    CameraStackRenderingState m_State;
};
