// The skinned renderer's stored form, shared by every transfer pass.

#include "files/serialization/PPtrArrayTransfer.h"
#include "objects/types/ObjectTransfer.h"
#include "rendering/renderers/skinned/SkinnedMeshRenderer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
// Carries a skinned renderer's fields through whichever transfer pass is given, in one routine for
// all. The calls' order is the stored order, base renderer first. Bones travel as instance ids
// wrapped in a small element type.
constexpr TransferMetaFlags kNotAnimatable = 0x800000;

// Gives a bare instance id the type name and the pointer transfer that the elements of a stored
// pointer array need.
struct BoneReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Transform>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};
} // namespace

template<class TransferFunction>
void SkinnedMeshRenderer::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    Super::Transfer(transfer);
    transfer.Transfer(m_Quality, "m_Quality", kNotAnimatable);
    transfer.Transfer(m_UpdateWhenOffscreen, "m_UpdateWhenOffscreen");
    // The align flag sits on the second of two adjacent bools, so the pair is padded once before
    // the mesh reference.
    transfer.Transfer(m_SkinnedMotionVectors, "m_SkinnedMotionVectors", kAlignBytesFlag);
    TransferReference(transfer, m_Mesh, "m_Mesh", "PPtr<Mesh>");
    TransferPPtrArray<BoneReference>(transfer, m_Bones, "m_Bones", 0x1);
    transfer.Transfer(m_BlendShapeWeights, "m_BlendShapeWeights", kAlignBytesFlag);
    TransferReference(transfer, m_RootBone, "m_RootBone", "PPtr<Transform>");
    transfer.Transfer(m_AABB, "m_AABB");
    transfer.Transfer(m_DirtyAABB, "m_DirtyAABB", static_cast<TransferMetaFlags>(0x1 | kAlignBytesFlag));
}

VISTREL_IMPLEMENT_TRANSFER(SkinnedMeshRenderer)
