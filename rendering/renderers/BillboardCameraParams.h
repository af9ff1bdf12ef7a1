#pragma once

#include "core/math/Vector3f.h"

class Matrix4x4f;
class ShaderKeywordSet;

// The built-in vectors camera-facing billboard shaders read: the view's
// horizontal normal and tangent, and the camera position with the view's
// heading angle ("zeroza_BillboardNormal", "zeroza_BillboardTangent",
// "zeroza_BillboardCameraParams").
struct BillboardCameraParams
{
    Vector4f normal;
    Vector4f tangent;
    Vector4f cameraParams;
};

// Sets "BILLBOARD_FACE_CAMERA_POS" from the flag and the vectors from a
// world-to-camera matrix and the camera position.
void SetBillboardCameraParams(ShaderKeywordSet& keywords, BillboardCameraParams& params, bool faceCameraPosition,
                              const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition);

// Sets the billboard state for another view (a light's) and puts the camera's
// back on exit; a scope that was never set restores nothing.
class BillboardParamsScope
{
public:
    BillboardParamsScope(ShaderKeywordSet& keywords, BillboardCameraParams& params);
    ~BillboardParamsScope();
    BillboardParamsScope(const BillboardParamsScope&) = delete;
    BillboardParamsScope& operator=(const BillboardParamsScope&) = delete;

    void Set(bool faceCameraPosition, const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition);

private:
    ShaderKeywordSet& m_Keywords;
    BillboardCameraParams& m_Params;
    BillboardCameraParams m_Saved;
    bool m_SavedKeyword;
    bool m_Modified = false;
};
