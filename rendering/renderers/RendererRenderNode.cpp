// A scene renderer's render node.

#include "objects/gameobjects/GameObject.h"
#include "rendering/renderers/LODGroupManager.h"
#include "rendering/renderers/RenderNodeHooks.h"
#include "rendering/renderers/Renderer.h"

namespace
{
    // Sheet lists up to this size are gathered on the stack.
    constexpr int32_t kStackSheetCount = 249;
}

// The result goes into the caller's array, at request.nodeIndex, and that same index is the return
// value. This body writes to no other entry of the array.
int32_t Renderer::FillRenderNode(RenderNode* nodes, const RenderNodeRequest& request)
{
    RenderNode& node = nodes[request.nodeIndex];
    FillCommonNode(request.nodeFlags, node);
    DropReusedTextureIdsFromBlocks();

    if (!m_PerMaterialCustomProperties.empty())
    {
        const int32_t count = GetMaterialCount();
        // Up to 249 materials use this array, while 250 or more switch to onHeap. The heap array
        // is declared outside the if because sheets points into its storage until
        // FillNodeProperties has returned.
        ShaderPropertySheet* onStack[kStackSheetCount];
        dynamic_array<ShaderPropertySheet*> onHeap(MemLabelId::TempAlloc);
        ShaderPropertySheet** sheets = onStack;
        if (count > kStackSheetCount)
        {
            onHeap.resize_uninitialized(static_cast<size_t>(count));
            sheets = onHeap.data();
        }
        for (int32_t i = 0; i < count; ++i)
        {
            ShaderPropertySheet* own = GetCustomPropertiesForMaterial(i);
            // A material without its own sheet takes the renderer-wide one, so with three
            // materials where only the second has its own, the list reads shared, own, shared.
            sheets[i] = own != nullptr ? own : m_CustomProperties;
        }
        FillNodeProperties(sheets, count, request.pageBuffer, node);
    }
    else
        FillNodeProperties(&m_CustomProperties, 1, request.pageBuffer, node);

    // These defaults stand for a renderer outside any LOD group. GetRendererLODInfo gives both
    // values, but the node takes only the mask.
    uint32_t groupIndex = 0;
    uint8_t lodMask = 0;
    if (m_LODGroup != nullptr)
        m_LODGroup->GetRendererLODInfo(*this, groupIndex, lodMask);
    node.lodMask = lodMask;
    node.instanceID = GetInstanceID();

    // The index stays at -1 unless the usage field equals 2 and the hook is installed.
    int32_t proxyVolumeIndex = -1;
    RenderNodeHooks& hooks = GetRenderNodeHooks();
    if (RendererFlags::kLightProbeUsage.Get(m_RenderData.flags) == 2 && hooks.findProxyVolumeIndex != nullptr)
        proxyVolumeIndex = hooks.findProxyVolumeIndex(GetGameObjectPtr() != nullptr ? GetGameObjectPtr()->GetInstanceID() : 0,
                                                      m_LightProbeVolumeOverride);
    FillNodeProbes(m_ProbeAnchor, m_LastLightProbeTetIndex, proxyVolumeIndex, request.lightingContext, node);
    FillNodeMaterials(request.pageBuffer, node);

    node.rendererData = nullptr;
    node.drawCallbacks[0] = node.drawCallbacks[1] = node.drawCallbacks[2] = nullptr;
    node.nodeOptions = 0;
    return static_cast<int32_t>(request.nodeIndex);
}
