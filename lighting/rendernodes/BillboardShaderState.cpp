#include "lighting/rendernodes/BillboardShaderState.h"

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "objects/settings/QualitySettings.h"
#include "rendering/renderers/BillboardCameraParams.h"

void SetBillboardShaderState(GfxDevice& device, ShaderKeywordSet& keywords)
{
    const QualitySettings* quality = GetQualitySettingsPtr();
    const bool faceCameraPosition =
        quality != nullptr ? quality->GetCurrent().billboardsFaceCameraPosition : QualityLevel().billboardsFaceCameraPosition;
    BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
    // The camera sits at the inverse view's translation.
    const Vector3f cameraPosition = builtins.matrices[kBuiltinMatrixInverseView].GetPosition();
    SetBillboardCameraParams(keywords, builtins, faceCameraPosition, device.GetTransformState().GetViewMatrix(), cameraPosition);
}
