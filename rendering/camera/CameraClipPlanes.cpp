#include "rendering/camera/CameraClipPlanes.h"

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "rendering/camera/ProjectionHelpers.h"

namespace
{
    // First of the six consecutive "zeroza_CameraWorldClipPlanes" vectors.
    constexpr int32_t kBuiltinVectorCameraWorldClipPlanes = 90;
}

void SetCameraWorldClipPlanes(GfxDevice& device)
{
    // The caller's projection, not the device's: its depth range (0..1, maybe
    // reversed) and flipped y would move the near and far planes and swap
    // bottom and top. A device that keeps no transform state reads as identity.
    Matrix4x4f worldToClip;
    worldToClip.SetIdentity();
    if (const Matrix4x4f* projection = device.GetProjectionMatrix())
        worldToClip = *projection;
    if (const Matrix4x4f* view = device.GetViewMatrix())
        worldToClip.MultiplyInPlace(*view);
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    ExtractProjectionPlanes(worldToClip, &builtins.vectors[kBuiltinVectorCameraWorldClipPlanes]);
    builtins.paramsDirty = true;
}
