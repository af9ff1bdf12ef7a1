/*
 * Derives the billboard vectors from a view matrix and writes them, with the keyword, into the
 * shared shader state. BillboardParamsScope wraps the same write for a temporary view: it saves
 * the state when built, and its destructor writes it back if Set was called.
 */
#include "rendering/renderers/BillboardCameraParams.h"

#include <cmath>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ShaderKeywordSet.h"

namespace
{
    // Compared with a squared length, so vectors up to about 0.001 long count as zero.
    constexpr float kDegenerateSquaredLength = 1e-6f;
    constexpr float kTwoPi = 6.2831855f;

    // v / |v|, or `fallback` as it is when v is about zero.
    Vector3f NormalizeOr(const Vector3f& v, const Vector3f& fallback)
    {
        const float squaredLength = SqrMagnitude(v);
        return squaredLength <= kDegenerateSquaredLength ? fallback : v / std::sqrt(squaredLength);
    }
}

void SetBillboardCameraParams(ShaderKeywordSet& keywords, BuiltinShaderParamValues& builtins, bool faceCameraPosition,
                              const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition)
{
    keywords.Set(kKeywordBillboardFaceCameraPos, faceCameraPosition);
    const float* m = worldToCamera.m_Data;
    // The matrix is stored by columns, so these three values are its third row, the view's z axis
    // in world space.
    const Vector3f viewAxis(m[2], m[6], m[10]);
    // Cross products with the up axis; a view straight up or down falls back to the matrix's rows.
    const Vector3f tangent = NormalizeOr(Vector3f(-viewAxis.z, 0, viewAxis.x), Vector3f(m[0], m[4], m[8]));
    // A tangent built from the view axis is horizontal with length 1, so this fallback can only
    // apply after the tangent has used its own. For a view axis of (1, 0, 0) the tangent is (0, 0,
    // 1), the normal (1, 0, 0) and the angle 0.
    const Vector3f normal = NormalizeOr(Vector3f(tangent.z, 0, -tangent.x), Vector3f(m[1], m[5], m[9]));
    float angle = std::atan2(-tangent.x, tangent.z);
    // atan2 returns values from -pi to pi; the negative half moves up one turn. A view axis of (0,
    // 0, -1) gives -1.57, which becomes 4.71.
    if (angle < 0)
        angle += kTwoPi;
    builtins.vectors[kBuiltinVectorBillboardNormal] = Vector4f(normal.x, normal.y, normal.z, 0);
    builtins.vectors[kBuiltinVectorBillboardTangent] = Vector4f(tangent.x, tangent.y, tangent.z, 0);
    builtins.vectors[kBuiltinVectorBillboardCameraParams] = Vector4f(cameraPosition.x, cameraPosition.y, cameraPosition.z, angle);
    builtins.paramsDirty = true;
}

// The saved values are those present now, so build the scope before anything overwrites the
// camera's. Both references must outlive it.
BillboardParamsScope::BillboardParamsScope(ShaderKeywordSet& keywords, BuiltinShaderParamValues& builtins)
    : m_Keywords(keywords)
    , m_Builtins(builtins)
    , m_SavedNormal(builtins.vectors[kBuiltinVectorBillboardNormal])
    , m_SavedTangent(builtins.vectors[kBuiltinVectorBillboardTangent])
    , m_SavedCameraParams(builtins.vectors[kBuiltinVectorBillboardCameraParams])
    , m_SavedKeyword(keywords.IsEnabled(kKeywordBillboardFaceCameraPos))
{
}

BillboardParamsScope::~BillboardParamsScope()
{
    if (!m_Modified)
        return;
    m_Keywords.Set(kKeywordBillboardFaceCameraPos, m_SavedKeyword);
    m_Builtins.vectors[kBuiltinVectorBillboardNormal] = m_SavedNormal;
    m_Builtins.vectors[kBuiltinVectorBillboardTangent] = m_SavedTangent;
    m_Builtins.vectors[kBuiltinVectorBillboardCameraParams] = m_SavedCameraParams;
    m_Builtins.paramsDirty = true;
}

void BillboardParamsScope::Set(bool faceCameraPosition, const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition)
{
    SetBillboardCameraParams(m_Keywords, m_Builtins, faceCameraPosition, worldToCamera, cameraPosition);
    // Calling Set again leaves the saved values alone, so exit still restores the state from
    // construction.
    m_Modified = true;
}
