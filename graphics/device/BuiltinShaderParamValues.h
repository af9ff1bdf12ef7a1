#pragma once
// The matrices and builtin shader values a device's shaders read, kept in
// one block with the transform state that produces them: world, view and
// projection, the device's projection adjustment (Y flip, depth range), the
// lazily computed world-view product and the projection flip for flipped
// targets. Devices save and restore the whole block between each other.

#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "graphics/device/BuiltinParamNames.h"

// Matrix indices of the builtin matrices the transform state writes.
enum BuiltinMatrixIndex : int32_t
{
    kBuiltinMatrixProjection = 0,
    kBuiltinMatrixView = 1,
    kBuiltinMatrixInverseView = 2,
    kBuiltinMatrixViewProjection = 3,
};
// Vector 38 ("_ProjectionParams"): x holds the projection flip sign.
constexpr int32_t kBuiltinVectorProjectionParams = 38;

struct BuiltinTextureValue
{
    uint64_t texture = 0;
    uint64_t dimension = 1;
    uint64_t sampler = 0xFFFFFFFF00000000ull;
};

struct BuiltinShaderParamValues
{
    bool paramsDirty = false;
    Vector4f vectors[kBuiltinVectorParamCount];
    Matrix4x4f matrices[kBuiltinMatrixParamCount];
    BuiltinTextureValue textures[kBuiltinTextureParamCount];
};

// The entry a built-in index names, null past the table: ids from scripts and
// command buffers may carry any index.
inline Vector4f* FindBuiltinVectorEntry(BuiltinShaderParamValues& values, uint32_t index)
{
    return index < uint32_t(kBuiltinVectorParamCount) ? &values.vectors[index] : nullptr;
}
inline Matrix4x4f* FindBuiltinMatrixEntry(BuiltinShaderParamValues& values, uint32_t index)
{
    return index < uint32_t(kBuiltinMatrixParamCount) ? &values.matrices[index] : nullptr;
}

// The start values: zero vectors except the x of vectors 8 to 15 (light
// positions) at 1, identity matrices, empty textures; not dirty.
void InitBuiltinShaderParamValues(BuiltinShaderParamValues& values);

// Adjusts a projection to the device's clip space: bottom-origin devices only
// negate depth for reversed depth; the others optionally flip Y and map depth
// from -1..1 to 0..1 (1..0 with reversed depth).
void AdjustProjectionMatrixForDevice(Matrix4x4f& matrix, bool bottomOrigin, bool invertY, bool reversedDepth);

// Transform dirty bits for the concrete device.
enum TransformDirtyBits : uint32_t
{
    kTransformDirtyView = 1 << 0,
    kTransformDirtyProjection = 1 << 1,
};

// The block a device saves and restores as one unit.
struct GfxTransformState
{
    BuiltinShaderParamValues builtins;
    Matrix4x4f world;
    // The projection as the caller passed it, before the device adjustment.
    Matrix4x4f projection;
    bool lateLatch = false;
    int32_t lateLatchMatrices[2] = {};
    int32_t lateLatchId = 0;
    Matrix4x4f worldView;
    bool worldChanged = false;
    bool invertProjection = false;
    // The last view whose inverse was computed, and that inverse.
    Matrix4x4f invertedView;
    Matrix4x4f inverseView;

    GfxTransformState() { Reset(); }
    void Reset();

    void SetWorldMatrix(const Matrix4x4f& matrix);
    void SetLateLatchMatrices(int32_t indexA, int32_t indexB, int32_t id);
    // Returns the transform dirty bits the change sets.
    uint32_t SetViewMatrix(const Matrix4x4f& matrix);
    // `deviceMatrix` is `matrix` adjusted for the device.
    uint32_t SetProjectionMatrix(const Matrix4x4f& matrix, const Matrix4x4f& deviceMatrix);
    void UpdateViewProjectionMatrix();
    // Flips the device projection's Y row when the flag changes; 0 when it did not.
    uint32_t SetInvertProjectionMatrix(bool invert);
    const Matrix4x4f& GetWorldViewMatrix();
    const Matrix4x4f& GetViewMatrix() const { return builtins.matrices[kBuiltinMatrixView]; }
    const Matrix4x4f& GetDeviceProjectionMatrix() const { return builtins.matrices[kBuiltinMatrixProjection]; }
};
