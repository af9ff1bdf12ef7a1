#include "bindings/routines/HierarchyInverseTransforms.h"

#include <cmath>

#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
float InverseScale(float scale)
{
    return std::fabs(scale) < 1e-9f ? 0.0f : 1.0f / scale;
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
