// The renderer's stored form (no version), shared by every transfer pass.

#include "files/serialization/PPtrArrayTransfer.h"
#include "objects/types/ObjectTransfer.h"
#include "rendering/renderers/Renderer.h"
#include "serialization/MathTypeTransfers.h"

namespace
{
    // Bit 23 of the meta flags. The literal 0x800100 given to m_StaticShadowCaster below holds the
    // same bit joined with 0x100, so a change to this value has to be made there too.
    constexpr TransferMetaFlags kNotAnimatable = 0x800000;

    // Wraps a bare instance id so that the array transfer of m_Materials handles each element as a
    // typed reference instead of a plain integer.
    struct MaterialReference
    {
        int32_t instanceID = 0;
        static const char* GetTypeString() { return "PPtr<Material>"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
    };

    // Groups two fields of the render data under one stored name. The members are references, so a
    // read writes straight into m_RenderData, and the struct must not outlive the renderer it was
    // built from.
    struct StaticBatchInfo
    {
        uint16_t& firstSubMesh;
        uint16_t& subMeshCount;
        static const char* GetTypeString() { return "StaticBatchInfo"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(firstSubMesh, "firstSubMesh");
            transfer.Transfer(subMeshCount, "subMeshCount");
        }
    };

    // A flags-word field stored as its own byte; a read keeps only the field's width.
    template<class TransferFunction>
    void TransferFlagField(TransferFunction& transfer, uint32_t& flags, const RendererFlags::Field& field, const char* name,
                           TransferMetaFlags metaFlags)
    {
        // The local starts from the current bits. If a read leaves it unwritten, the same value
        // goes back into the field and nothing changes.
        uint8_t value = static_cast<uint8_t>(field.Get(flags));
        transfer.Transfer(value, name, metaFlags);
        if (transfer.IsReading())
            flags = field.Set(flags, value);
    }
}

// The order of the calls is part of the stored form for any pass that goes by position, so moving,
// adding or removing a line changes the layout of data already saved.
template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The member goes through a bool, so that it is stored as one and holds exactly 0 or 1 after a
    // read.
    bool enabled = m_Enabled != 0;
    transfer.Transfer(enabled, "m_Enabled", 0x1);
    if (transfer.IsReading())
        m_Enabled = enabled ? 1 : 0;
    // A reference, so that reads update the live flags word. Each call below replaces just its own
    // field, and bits that are not stored, such as kVisible and the two bounds overrides, keep
    // their values.
    uint32_t& flags = m_RenderData.flags;
    TransferFlagField(transfer, flags, RendererFlags::kCastShadows, "m_CastShadows", 0);
    TransferFlagField(transfer, flags, RendererFlags::kReceiveShadows, "m_ReceiveShadows", 0x100);
    TransferFlagField(transfer, flags, RendererFlags::kDynamicOccludee, "m_DynamicOccludee", 0x100);
    TransferFlagField(transfer, flags, RendererFlags::kStaticShadowCaster, "m_StaticShadowCaster", 0x800100);
    TransferFlagField(transfer, flags, RendererFlags::kMotionVectors, "m_MotionVectors", 0);
    TransferFlagField(transfer, flags, RendererFlags::kLightProbeUsage, "m_LightProbeUsage", 0);
    TransferFlagField(transfer, flags, RendererFlags::kReflectionProbeUsage, "m_ReflectionProbeUsage", 0);
    TransferFlagField(transfer, flags, RendererFlags::kRayTracingMode, "m_RayTracingMode", 0);
    // Last of the run of byte fields, so it carries the alignment flag before the 32-bit layer
    // mask.
    TransferFlagField(transfer, flags, RendererFlags::kRayTraceProcedural, "m_RayTraceProcedural", 0x100 | kAlignBytesFlag);
    transfer.Transfer(m_RenderData.renderingLayerMask, "m_RenderingLayerMask");
    transfer.Transfer(m_RenderData.rendererPriority, "m_RendererPriority");
    transfer.Transfer(m_RenderData.lightmapIndex, "m_LightmapIndex", kNotAnimatable | 0x1);
    transfer.Transfer(m_RenderData.dynamicLightmapIndex, "m_LightmapIndexDynamic", kNotAnimatable | 0x1);
    transfer.Transfer(m_RenderData.lightmapST, "m_LightmapTilingOffset", kNotAnimatable | 0x1);
    transfer.Transfer(m_RenderData.dynamicLightmapST, "m_LightmapTilingOffsetDynamic", kNotAnimatable | 0x1);
    // When the type declines, the field is absent from the stored form and a read leaves
    // m_Materials as it was.
    if (ShouldSerializeMaterials())
        TransferPPtrArray<MaterialReference>(transfer, m_Materials, "m_Materials", 0x20);
    StaticBatchInfo staticBatch{ m_RenderData.staticBatchFirstSubMesh, m_RenderData.staticBatchSubMeshCount };
    transfer.Transfer(staticBatch, "m_StaticBatchInfo", 0x1);
    // GetTransform looks this root up only while the sub-mesh count transferred above is not zero.
    TransferReference(transfer, m_StaticBatchRoot, "m_StaticBatchRoot", "PPtr<Transform>", 0x1);
    TransferReference(transfer, m_ProbeAnchor, "m_ProbeAnchor", "PPtr<Transform>");
    TransferReference(transfer, m_LightProbeVolumeOverride, "m_LightProbeVolumeOverride", "PPtr<GameObject>", kAlignBytesFlag);
    // The combined sorting key is not stored. After a read it still reflects the old layer and
    // order until OnSortingDataChanged runs, which RefreshSceneState takes care of.
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", kNotAnimatable | 0x1);
    transfer.Transfer(m_SortingLayer, "m_SortingLayer", 0x1);
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", 0x1 | kAlignBytesFlag);
}

// Transfer is a template defined only in this file, so the instantiations that others link against
// have to come from here.
VISTREL_IMPLEMENT_TRANSFER(Renderer)
