#include "objects/transforms/TransformHierarchy.h"

#include <cstring>
#include <new>

#include "core/memory/MemoryManager.h"
#include "objects/transforms/TransformChangeDispatch.h"

namespace
{
    template<typename T>
    T* AllocateArray(uint32_t count, MemLabelId label)
    {
        return static_cast<T*>(VISTREL_MALLOC_ALIGNED(label, sizeof(T) * (count == 0 ? 1 : count), alignof(T) < 16 ? 16 : alignof(T)));
    }

    // Opens a gap of one entry at `position` in an array of `count` entries.
    template<typename T>
    void OpenGap(T* array, uint32_t position, uint32_t count)
    {
        std::memmove(static_cast<void*>(array + position + 1), array + position, sizeof(T) * (count - position));
    }

    Matrix4x4f PoseMatrix(const TransformPose& pose)
    {
        Matrix4x4f matrix;
        matrix.SetTRS(pose.position, pose.rotation, pose.scale);
        return matrix;
    }
}

TransformHierarchy* TransformHierarchy::Create(uint32_t capacity, MemLabelId label)
{
    TransformHierarchy* hierarchy = VISTREL_NEW(TransformHierarchy, label)();
    hierarchy->m_Label = label;
    hierarchy->m_Capacity = capacity;
    hierarchy->m_LocalPoses = AllocateArray<TransformPose>(capacity, label);
    hierarchy->m_ParentIndices = AllocateArray<int32_t>(capacity, label);
    hierarchy->m_DeepChildCounts = AllocateArray<uint32_t>(capacity, label);
    hierarchy->m_Transforms = AllocateArray<Transform*>(capacity, label);
    hierarchy->m_InterestMasks = AllocateArray<uint64_t>(capacity, label);
    hierarchy->m_ChangedMasks = AllocateArray<uint64_t>(capacity, label);
    return hierarchy;
}

void TransformHierarchy::Destroy(TransformHierarchy* hierarchy)
{
    if (hierarchy == nullptr)
        return;
    if (hierarchy->m_Dispatch != nullptr)
        hierarchy->m_Dispatch->UnregisterHierarchy(*hierarchy);
    const MemLabelId label = hierarchy->m_Label;
    VISTREL_FREE(label, hierarchy->m_LocalPoses);
    VISTREL_FREE(label, hierarchy->m_ParentIndices);
    VISTREL_FREE(label, hierarchy->m_DeepChildCounts);
    VISTREL_FREE(label, hierarchy->m_Transforms);
    VISTREL_FREE(label, hierarchy->m_InterestMasks);
    VISTREL_FREE(label, hierarchy->m_ChangedMasks);
    VISTREL_DELETE(hierarchy, label);
}

int32_t TransformHierarchy::AddNode(int32_t parent, Transform* transform)
{
    if (m_Count == m_Capacity)
        return -1;
    if (parent < 0 ? m_Count != 0 : static_cast<uint32_t>(parent) >= m_Count)
        return -1;

    // Depth-first order: the new last child follows the parent's last descendant.
    const uint32_t position = parent < 0 ? 0 : static_cast<uint32_t>(parent) + 1 + m_DeepChildCounts[parent];
    OpenGap(m_LocalPoses, position, m_Count);
    OpenGap(m_ParentIndices, position, m_Count);
    OpenGap(m_DeepChildCounts, position, m_Count);
    OpenGap(m_Transforms, position, m_Count);
    OpenGap(m_InterestMasks, position, m_Count);
    OpenGap(m_ChangedMasks, position, m_Count);
    ++m_Count;
    for (uint32_t i = position + 1; i < m_Count; ++i)
    {
        if (m_ParentIndices[i] >= static_cast<int32_t>(position))
            ++m_ParentIndices[i];
    }

    new (&m_LocalPoses[position]) TransformPose();
    m_ParentIndices[position] = parent;
    m_DeepChildCounts[position] = 0;
    m_Transforms[position] = transform;
    m_InterestMasks[position] = 0;
    m_ChangedMasks[position] = 0;
    for (int32_t ancestor = parent; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
        ++m_DeepChildCounts[ancestor];
    return static_cast<int32_t>(position);
}

Vector3f TransformHierarchy::GetWorldPosition(uint32_t index) const
{
    Vector3f position = m_LocalPoses[index].position;
    for (int32_t ancestor = m_ParentIndices[index]; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
    {
        const TransformPose& pose = m_LocalPoses[ancestor];
        const Vector3f scaled(position.x * pose.scale.x, position.y * pose.scale.y, position.z * pose.scale.z);
        position = RotateVectorByQuat(pose.rotation, scaled) + pose.position;
    }
    return position;
}

Quaternionf TransformHierarchy::GetWorldRotation(uint32_t index) const
{
    Quaternionf rotation = m_LocalPoses[index].rotation;
    for (int32_t ancestor = m_ParentIndices[index]; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
        rotation = m_LocalPoses[ancestor].rotation * rotation;
    return rotation;
}

Matrix4x4f TransformHierarchy::GetLocalToWorldMatrix(uint32_t index) const
{
    Matrix4x4f matrix = PoseMatrix(m_LocalPoses[index]);
    for (int32_t ancestor = m_ParentIndices[index]; ancestor >= 0; ancestor = m_ParentIndices[ancestor])
    {
        Matrix4x4f combined;
        MultiplyAffineMatrices(PoseMatrix(m_LocalPoses[ancestor]), matrix, combined);
        matrix = combined;
    }
    return matrix;
}

Matrix4x4f TransformHierarchy::GetWorldToLocalMatrix(uint32_t index) const
{
    Matrix4x4f inverse;
    if (!InvertMatrixAffine(GetLocalToWorldMatrix(index), inverse))
        inverse.SetZero(); // a zero scale somewhere: no point maps back
    return inverse;
}

void TransformHierarchy::SetLocalPosition(uint32_t index, const Vector3f& position)
{
    m_LocalPoses[index].position = position;
    MarkChanged(index, kTransformChangePosition);
}

void TransformHierarchy::SetLocalRotation(uint32_t index, const Quaternionf& rotation)
{
    m_LocalPoses[index].rotation = rotation;
    // Turning a node moves and turns everything below it.
    MarkChanged(index, kTransformChangeRotation);
}

void TransformHierarchy::SetLocalScale(uint32_t index, const Vector3f& scale)
{
    m_LocalPoses[index].scale = scale;
    MarkChanged(index, kTransformChangeScale);
}

void TransformHierarchy::SetWorldPosition(uint32_t index, const Vector3f& position)
{
    const int32_t parent = m_ParentIndices[index];
    SetLocalPosition(index, parent < 0 ? position : GetWorldToLocalMatrix(static_cast<uint32_t>(parent)).MultiplyPoint3(position));
}

void TransformHierarchy::SetWorldRotation(uint32_t index, const Quaternionf& rotation)
{
    const int32_t parent = m_ParentIndices[index];
    SetLocalRotation(index, parent < 0 ? rotation : Normalize(Conjugate(GetWorldRotation(static_cast<uint32_t>(parent))) * rotation));
}

void TransformHierarchy::SetSystemInterest(uint32_t index, uint32_t system, bool interested)
{
    const uint64_t bit = uint64_t(1) << system;
    if (interested)
    {
        m_InterestMasks[index] |= bit;
        return;
    }
    m_InterestMasks[index] &= ~bit;
    m_ChangedMasks[index] &= ~bit; // no pending change for a system that stopped listening
}

bool TransformHierarchy::IsSystemInterested(uint32_t index, uint32_t system) const
{
    return (m_InterestMasks[index] >> system & 1) != 0;
}

void TransformHierarchy::ClearSystemChanges(uint32_t system)
{
    const uint64_t keep = ~(uint64_t(1) << system);
    uint64_t combined = 0;
    for (uint32_t i = 0; i < m_Count; ++i)
    {
        m_ChangedMasks[i] &= keep;
        combined |= m_ChangedMasks[i];
    }
    m_CombinedChangedMask = combined;
}

void TransformHierarchy::ClearSystemInterestEverywhere(uint32_t system)
{
    for (uint32_t i = 0; i < m_Count; ++i)
        SetSystemInterest(i, system, false);
    ClearSystemChanges(system);
}

void TransformHierarchy::SetSystemsForChangeKind(TransformChangeKind kind, uint64_t systems)
{
    const int slot = kind == kTransformChangePosition ? 0 : kind == kTransformChangeRotation ? 1 : 2;
    m_SystemsForKind[slot] = systems;
}

uint64_t TransformHierarchy::SystemsFor(uint32_t kinds) const
{
    uint64_t systems = 0;
    for (int slot = 0; slot < 3; ++slot)
    {
        if ((kinds >> slot & 1) != 0)
            systems |= m_SystemsForKind[slot];
    }
    return systems;
}

void TransformHierarchy::MarkChanged(uint32_t index, uint32_t kinds)
{
    const uint64_t own = SystemsFor(kinds) & m_InterestMasks[index];
    m_ChangedMasks[index] |= own;
    uint64_t combined = own;
    // Below the node every world position moves; rotation and scale pass down as they are.
    const uint64_t below = SystemsFor(kTransformChangePosition | (kinds & (kTransformChangeRotation | kTransformChangeScale)));
    const uint32_t end = index + 1 + m_DeepChildCounts[index];
    for (uint32_t i = index + 1; i < end; ++i)
    {
        const uint64_t bits = below & m_InterestMasks[i];
        m_ChangedMasks[i] |= bits;
        combined |= bits;
    }
    m_CombinedChangedMask |= combined;
    if (combined != 0 && m_Dispatch != nullptr)
        m_Dispatch->QueueChangedHierarchy(*this);
}
