#include "lighting/probes/BatchRendererGroupBatch.h"

#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/renderers/RenderNode.h"

BatchRendererGroupBatch::BatchRendererGroupBatch() : BaseRenderer(kRendererBatchRendererGroup)
{
}

BatchRendererGroupBatch::~BatchRendererGroupBatch()
{
    SetInstanceProperties(nullptr);
}

void BatchRendererGroupBatch::SetInstanceProperties(ShaderPropertySheet* properties)
{
    if (properties != nullptr)
        properties->Retain();
    if (m_InstanceProperties != nullptr)
        m_InstanceProperties->Release();
    m_InstanceProperties = properties;
}

void BatchRendererGroupBatch::FillBatchNode(RenderNode& node, ScratchPageBuffer& pages, bool onJob, const void* lightingContext)
{
    // The loops and the context's draws read the type, shadow and probe bits from the node's flags word (its low 24 bits).
    FillCommonNode(GetFlags(), node);
    node.instanceID = 0;
    node.rendererData = nullptr;
    node.drawCallbacks[0] = node.drawCallbacks[1] = node.drawCallbacks[2] = nullptr;
    if (!onJob)
        DropReusedTextureIdsFrom(m_CustomProperties, MemLabelIdentifier::Renderer);
    FillNodeProperties(&m_CustomProperties, 1, &pages, node);
    // Probe data only when the pass asks for it and the batch uses probes.
    if (lightingContext != nullptr && RendererFlags::kLightProbeUsage.Get(m_RenderData.flags) != 0)
    {
        int32_t hint = m_TetrahedronHint.load(std::memory_order_relaxed);
        FillNodeProbes(0, hint, -1, lightingContext, node);
        m_TetrahedronHint.store(hint, std::memory_order_relaxed);
    }
    else
        ClearNodeProbeUsage(node);
    if (onJob)
        FillNodeMaterialsThreaded(&pages, node);
    else
        FillNodeMaterials(&pages, node);
}

bool BatchRendererGroupBatch::AreBlockTextureIdsCurrent() const
{
    return m_CustomProperties == nullptr || m_CustomProperties->AreTextureIdsCurrent();
}
