#include "objects/managers/PreloadData.h"

#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(PreloadData, 150, {});

template<class TransferFunction>
void PreloadData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    dynamic_array<ObjectReference> assets(MemLabelId::TempAlloc);
    for (int32_t instanceID : m_Assets)
        assets.push_back({ instanceID });
    transfer.Transfer(assets, "m_Assets");
    if (transfer.IsReadingPPtr())
    {
        m_Assets.clear();
        for (const ObjectReference& asset : assets)
            m_Assets.push_back(asset.instanceID);
    }
}

VISTREL_IMPLEMENT_TRANSFER(PreloadData)
