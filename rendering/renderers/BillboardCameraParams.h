#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"

class Matrix4x4f;
class ShaderKeywordSet;
struct BuiltinShaderParamValues;

// The builtin vectors camera-facing billboard shaders read: the view's
// horizontal normal and tangent, and the camera position with the view's
// heading angle.
enum BillboardBuiltinVector : int32_t
{
    kBuiltinVectorBillboardNormal = 108,       // "zeroza_BillboardNormal"
    kBuiltinVectorBillboardTangent = 109,      // "zeroza_BillboardTangent"
    kBuiltinVectorBillboardCameraParams = 110, // "zeroza_BillboardCameraParams"
};

// Sets "BILLBOARD_FACE_CAMERA_POS" from the flag and the vectors from a
// world-to-camera matrix and the camera position; marks the builtins changed.
void SetBillboardCameraParams(ShaderKeywordSet& keywords, BuiltinShaderParamValues& builtins, bool faceCameraPosition,
                              const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition);

// Sets the billboard state for another view (a light's) and puts the camera's
// back on exit; a scope that was never set restores nothing.
class BillboardParamsScope
{
public:
    BillboardParamsScope(ShaderKeywordSet& keywords, BuiltinShaderParamValues& builtins);
    ~BillboardParamsScope();
    BillboardParamsScope(const BillboardParamsScope&) = delete;
    BillboardParamsScope& operator=(const BillboardParamsScope&) = delete;

    void Set(bool faceCameraPosition, const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition);

private:
    ShaderKeywordSet& m_Keywords;
    BuiltinShaderParamValues& m_Builtins;
    Vector4f m_SavedNormal;
    Vector4f m_SavedTangent;
    Vector4f m_SavedCameraParams;
    bool m_SavedKeyword;
    bool m_Modified = false;
};
