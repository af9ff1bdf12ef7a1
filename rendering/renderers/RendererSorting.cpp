// Sorting layer, order and the sorting key.

#include "core/log/Log.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/TagManager.h"
#include "rendering/renderers/Renderer.h"

void Renderer::OnSortingDataChanged(uint32_t flag)
{
    // Both halves are signed 16-bit values offset by 0x8000, so that unsigned keys order by layer, then order.
    const uint32_t layer = static_cast<uint16_t>(m_SortingLayer) ^ 0x8000u;
    const uint32_t order = static_cast<uint16_t>(static_cast<uint16_t>(m_SortingOrder) + 0x8000u);
    m_RenderData.sortingData.key = layer << 16 | order;
    // Sorting-group membership is found again by the sorting update; nothing here keeps it.
    (void)flag;
}

void Renderer::SetSortingLayerID(int32_t id)
{
    // Without a tag manager (no project settings loaded) no id is known.
    auto* tags = static_cast<TagManager*>(ManagerContextTryGet(ManagerContext::kTagManager));
    if (tags == nullptr || !tags->IsSortingLayerUniqueIDValid(static_cast<uint32_t>(id)))
    {
        LogFormat(kLogError, "Invalid layer id. Please use the unique id of the layer (which is not the same as its index in the list).");
        return;
    }
    m_SortingLayer = static_cast<int16_t>(tags->GetSortingLayerValueFromID(static_cast<uint32_t>(id)));
    OnSortingDataChanged(0);
}

int32_t Renderer::GetSortingLayerID() const
{
    const auto* tags = static_cast<const TagManager*>(ManagerContextTryGet(ManagerContext::kTagManager));
    return tags != nullptr ? static_cast<int32_t>(tags->GetSortingLayerUniqueIDFromValue(m_SortingLayer)) : 0;
}

std::string Renderer::GetSortingLayerName() const
{
    const auto* tags = static_cast<const TagManager*>(ManagerContextTryGet(ManagerContext::kTagManager));
    return tags != nullptr ? tags->GetSortingLayerNameFromValue(m_SortingLayer) : std::string("Default");
}

void Renderer::SetSortingLayerName(const std::string& name)
{
    const auto* tags = static_cast<const TagManager*>(ManagerContextTryGet(ManagerContext::kTagManager));
    m_SortingLayer = tags != nullptr ? static_cast<int16_t>(tags->GetSortingLayerValueFromID(tags->GetSortingLayerUniqueIDFromName(name))) : 0;
    OnSortingDataChanged(0);
}

void Renderer::SetSortingOrder(int16_t order)
{
    if (order == m_SortingOrder)
        return;
    m_SortingOrder = order;
    OnSortingDataChanged(0);
}
