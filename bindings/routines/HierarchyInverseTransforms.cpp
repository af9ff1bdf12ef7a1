/*
 * Takes world points and rotations into a node's local space and gives the matrix that does the
 * same. Points and matrices go to the hierarchy's own methods, while rotations are worked out here
 * from the parent indices and local poses. The hierarchy is only read; the point and the rotation
 * are changed in place.
 */
#include "bindings/routines/HierarchyInverseTransforms.h"

#include "core/math/Matrix4x4f.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"
#include "objects/transforms/TransformHierarchy.h"

namespace
{
// Zero counts as positive, so no factor becomes 0 and wipes out a rotation component.
float Sign(float value)
{
    return value < 0 ? -1.0f : 1.0f;
}
}

void TransformHierarchyInverseTransformPoint(const TransformHierarchy& hierarchy, uint32_t index, Vector3f& point)
{
    point = hierarchy.WorldToLocalPoint(index, point);
}

void TransformHierarchyInverseTransformRotation(const TransformHierarchy& hierarchy, uint32_t index, Quaternionf& rotation)
{
    // Root first; a loop, not recursion, since scripts may build chains of any depth.
    dynamic_array<uint32_t> chain(MemLabelId::TempAlloc);
    // A negative parent index ends the walk. The chain then holds the node first and the root
    // last, so the next loop counts down.
    for (int32_t node = static_cast<int32_t>(index); node >= 0; node = hierarchy.GetParentIndex(static_cast<uint32_t>(node)))
        chain.push_back(static_cast<uint32_t>(node));
    for (size_t i = chain.size(); i-- > 0;)
    {
        const TransformPose& pose = hierarchy.GetLocalPose(chain[i]);
        const Quaternionf local = Conjugate(pose.rotation) * rotation;
        // Below a mirroring scale a rotation turns the other way about the mirrored axes.
        const float sx = Sign(pose.scale.x), sy = Sign(pose.scale.y), sz = Sign(pose.scale.z);
        // Only the signs matter, not the sizes: a scale of (-2, 1, 1) keeps x and w and negates y
        // and z.
        rotation = Quaternionf(local.x * sy * sz, local.y * sx * sz, local.z * sx * sy, local.w);
    }
}

Matrix4x4f TransformHierarchyWorldToLocalMatrix(const TransformHierarchy& hierarchy, uint32_t index)
{
    return hierarchy.GetWorldToLocalMatrix(index);
}
