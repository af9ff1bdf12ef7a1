/*
 * Keeps the matrices and vectors that shaders read in step with the world, view and projection.
 * The view-projection product is rebuilt by SetViewMatrix and by a projection flip but not by
 * SetProjectionMatrix, so a new projection needs one of those calls or UpdateViewProjectionMatrix
 * afterwards. The world-view product waits until GetWorldViewMatrix asks for it and is reused
 * until the world or view is set again. Setting the view resets the world to identity, so the
 * world matrix has to be set after the view.
 */
#include "graphics/device/BuiltinShaderParamValues.h"

#include <cstring>

namespace
{
constexpr int32_t kFirstLightPosition = 8;
constexpr int32_t kLightPositionCount = 8;

Matrix4x4f Product(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out = a;
    out.MultiplyInPlace(b);
    return out;
}

void FlipY(Matrix4x4f& m)
{
    // Elements 1, 5, 9 and 13 form the row that yields clip-space y, so flipping twice restores
    // the matrix.
    for (int32_t column = 0; column < 4; ++column)
        m.m_Data[4 * column + 1] = -m.m_Data[4 * column + 1];
}
}  // namespace

void InitBuiltinShaderParamValues(BuiltinShaderParamValues& values)
{
    values.paramsDirty = false;
    for (Vector4f& v : values.vectors)
        v = Vector4f(0, 0, 0, 0);
    for (int32_t i = kFirstLightPosition; i < kFirstLightPosition + kLightPositionCount; ++i)
        values.vectors[i].x = 1.0f;
    for (Matrix4x4f& m : values.matrices)
        m.SetIdentity();
    for (BuiltinTextureValue& t : values.textures)
        t = BuiltinTextureValue{};
}

void AdjustProjectionMatrixForDevice(Matrix4x4f& m, bool bottomOrigin, bool invertY, bool reversedDepth)
{
    if (bottomOrigin)
    {
        if (reversedDepth)
        {
            for (int32_t column = 0; column < 4; ++column)
                m.m_Data[4 * column + 2] = -m.m_Data[4 * column + 2];
        }
        return;
    }
    if (invertY)
        FlipY(m);
    // With w at 1, a depth of -1 becomes -0.5 + 0.5 = 0 and a depth of 1 becomes 1; the negative
    // scale turns these into 1 and 0.
    const float scale = reversedDepth ? -0.5f : 0.5f;
    for (int32_t column = 0; column < 4; ++column)
        m.m_Data[4 * column + 2] = scale * m.m_Data[4 * column + 2] + 0.5f * m.m_Data[4 * column + 3];
}

void GfxTransformState::Reset()
{
    InitBuiltinShaderParamValues(builtins);
    world.SetIdentity();
    projection.SetIdentity();
    worldView.SetIdentity();
    // Identity is its own inverse, so the pair SetViewMatrix compares against is valid before any
    // view is set.
    invertedView.SetIdentity();
    inverseView.SetIdentity();
    lateLatch = false;
    lateLatchMatrices[0] = lateLatchMatrices[1] = 0;
    lateLatchId = 0;
    worldChanged = false;
    invertProjection = false;
}

void GfxTransformState::SetWorldMatrix(const Matrix4x4f& matrix)
{
    world = matrix;
    worldChanged = true;
    // A new world matrix drops the late-latch request, so SetLateLatchMatrices has to follow this
    // call.
    lateLatch = false;
}

void GfxTransformState::SetLateLatchMatrices(int32_t indexA, int32_t indexB, int32_t id)
{
    lateLatch = true;
    lateLatchMatrices[0] = indexA;
    lateLatchMatrices[1] = indexB;
    lateLatchId = id;
}

uint32_t GfxTransformState::SetViewMatrix(const Matrix4x4f& matrix)
{
    worldChanged = true;
    // A frame sets one camera's view several times: the same matrix reuses its
    // inverse. The pair is kept apart from the builtin entries, which scripts
    // and command buffers may overwrite in between.
    if (std::memcmp(&invertedView, &matrix, sizeof(Matrix4x4f)) != 0)
    {
        invertedView = matrix;
        InvertMatrixGeneral(matrix, inverseView);
    }
    builtins.matrices[kBuiltinMatrixView] = matrix;
    builtins.matrices[kBuiltinMatrixInverseView] = inverseView;
    world.SetIdentity();
    UpdateViewProjectionMatrix();
    return kTransformDirtyView;
}

uint32_t GfxTransformState::SetProjectionMatrix(const Matrix4x4f& matrix, const Matrix4x4f& deviceMatrix)
{
    builtins.paramsDirty = true;
    builtins.matrices[kBuiltinMatrixProjection] = deviceMatrix;
    projection = matrix;
    return kTransformDirtyProjection;
}

void GfxTransformState::UpdateViewProjectionMatrix()
{
    builtins.paramsDirty = true;
    builtins.matrices[kBuiltinMatrixViewProjection] =
        Product(builtins.matrices[kBuiltinMatrixProjection], builtins.matrices[kBuiltinMatrixView]);
}

uint32_t GfxTransformState::SetInvertProjectionMatrix(bool invert)
{
    // Flipping again for an unchanged flag would undo the first flip.
    if (invert == invertProjection)
        return 0;
    invertProjection = invert;
    builtins.vectors[kBuiltinVectorProjectionParams].x = invert ? -1.0f : 1.0f;
    FlipY(builtins.matrices[kBuiltinMatrixProjection]);
    UpdateViewProjectionMatrix();
    return kTransformDirtyProjection;
}

const Matrix4x4f& GfxTransformState::GetWorldViewMatrix()
{
    if (worldChanged)
    {
        worldChanged = false;
        worldView = Product(builtins.matrices[kBuiltinMatrixView], world);
    }
    return worldView;
}
