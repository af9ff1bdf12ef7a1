#include "objects/managers/PreloadData.h"

#include "objects/types/ObjectTransfer.h"

VISTREL_IMPLEMENT_CLASS(PreloadData, 150, {});

namespace
{
    struct AssetReference
    {
        int32_t instanceID = 0;
        static const char* GetTypeString() { return "PPtr<Object>"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
    };
}

template<class TransferFunction>
void PreloadData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    dynamic_array<AssetReference> assets(MemLabelId::TempAlloc);
    for (int32_t instanceID : m_Assets)
        assets.push_back({ instanceID });
    transfer.Transfer(assets, "m_Assets");
    if (transfer.IsReadingPPtr())
    {
        m_Assets.clear();
        for (const AssetReference& asset : assets)
            m_Assets.push_back(asset.instanceID);
    }
}

VISTREL_IMPLEMENT_TRANSFER(PreloadData)
