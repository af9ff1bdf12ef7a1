// The skinned renderer's stored form, shared by every transfer pass.

#include "objects/types/ObjectTransfer.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
constexpr TransferMetaFlags kNotAnimatable = 0x800000;

struct BoneReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Transform>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

template<class TransferFunction>
void TransferBones(TransferFunction& transfer, dynamic_array<int32_t>& ids)
{
    dynamic_array<BoneReference> elements(ids.size(), MemLabelId::TempAlloc);
    for (size_t i = 0; i < ids.size(); ++i)
        elements[i].instanceID = ids[i];
    transfer.Transfer(elements, "m_Bones", static_cast<TransferMetaFlags>(0x1 | kAlignBytesFlag));
    if (!transfer.IsReadingPPtr())
        return;
    ids.resize_uninitialized(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        ids[i] = elements[i].instanceID;
}
} // namespace

template<class TransferFunction>
void SkinnedMeshRenderer::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    Super::Transfer(transfer);
    transfer.Transfer(m_Quality, "m_Quality", kNotAnimatable);
    transfer.Transfer(m_UpdateWhenOffscreen, "m_UpdateWhenOffscreen");
    transfer.Transfer(m_SkinnedMotionVectors, "m_SkinnedMotionVectors", kAlignBytesFlag);
    TransferReference(transfer, m_Mesh, "m_Mesh", "PPtr<Mesh>");
    TransferBones(transfer, m_Bones);
    transfer.Transfer(m_BlendShapeWeights, "m_BlendShapeWeights", kAlignBytesFlag);
    TransferReference(transfer, m_RootBone, "m_RootBone", "PPtr<Transform>");
    transfer.Transfer(m_AABB, "m_AABB");
    transfer.Transfer(m_DirtyAABB, "m_DirtyAABB", static_cast<TransferMetaFlags>(0x1 | kAlignBytesFlag));
}

VISTREL_IMPLEMENT_TRANSFER(SkinnedMeshRenderer)
