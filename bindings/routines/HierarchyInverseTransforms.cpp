#include "bindings/routines/HierarchyInverseTransforms.h"

#include <cmath>

#include "core/math/Matrix4x4f.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
float InverseScale(float scale)
{
    return std::fabs(scale) < 1e-9f ? 0.0f : 1.0f / scale;
}

Vector3f InverseScale(const Vector3f& scale)
{
    return Vector3f(InverseScale(scale.x), InverseScale(scale.y), InverseScale(scale.z));
}

float Sign(float value)
{
    return value < 0 ? -1.0f : 1.0f;
}

// Inverse of translate * rotate * scale: scale⁻¹ * rotate⁻¹ * translate⁻¹.
Matrix4x4f InversePoseMatrix(const TransformPose& pose)
{
    Matrix4x4f inverseScale;
    inverseScale.SetScale(InverseScale(pose.scale));
    Matrix4x4f inverseTR;
    inverseTR.SetTRInverse(pose.position, pose.rotation);
    Matrix4x4f result;
    MultiplyAffineMatrices(inverseScale, inverseTR, result);
    return result;
}
}

void TransformHierarchyInverseTransformPoint(const TransformHierarchy& hierarchy, uint32_t index, Vector3f& point)
{
    const int32_t parent = hierarchy.GetParentIndex(index);
    if (parent >= 0)
        TransformHierarchyInverseTransformPoint(hierarchy, static_cast<uint32_t>(parent), point);
    const TransformPose& pose = hierarchy.GetLocalPose(index);
    const Vector3f turned = RotateVectorByQuat(Conjugate(pose.rotation), point - pose.position);
    point = Vector3f(turned.x * InverseScale(pose.scale.x), turned.y * InverseScale(pose.scale.y), turned.z * InverseScale(pose.scale.z));
}

void TransformHierarchyInverseTransformRotation(const TransformHierarchy& hierarchy, uint32_t index, Quaternionf& rotation)
{
    const int32_t parent = hierarchy.GetParentIndex(index);
    if (parent >= 0)
        TransformHierarchyInverseTransformRotation(hierarchy, static_cast<uint32_t>(parent), rotation);
    const TransformPose& pose = hierarchy.GetLocalPose(index);
    const Quaternionf local = Conjugate(pose.rotation) * rotation;
    // Below a mirroring scale a rotation turns the other way about the mirrored axes.
    const float sx = Sign(pose.scale.x), sy = Sign(pose.scale.y), sz = Sign(pose.scale.z);
    rotation = Quaternionf(local.x * sy * sz, local.y * sx * sz, local.z * sx * sy, local.w);
}

Matrix4x4f TransformHierarchyWorldToLocalMatrix(const TransformHierarchy& hierarchy, uint32_t index)
{
    Matrix4x4f matrix = InversePoseMatrix(hierarchy.GetLocalPose(index));
    for (int32_t ancestor = hierarchy.GetParentIndex(index); ancestor >= 0; ancestor = hierarchy.GetParentIndex(static_cast<uint32_t>(ancestor)))
    {
        Matrix4x4f combined;
        MultiplyAffineMatrices(matrix, InversePoseMatrix(hierarchy.GetLocalPose(static_cast<uint32_t>(ancestor))), combined);
        matrix = combined;
    }
    return matrix;
}
