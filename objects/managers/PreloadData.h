#pragma once

#include "core/strings/DynamicArray.h"
#include "objects/types/EditorExtension.h"

// The list of assets a file's objects need loaded with them (the global
// managers' assets name theirs in one of these).
class PreloadData : public NamedObject
{
    VISTREL_CLASS(PreloadData, NamedObject)
    VISTREL_DECLARE_TRANSFER
public:
    explicit PreloadData(MemLabelId label) : NamedObject(label) {}

    // Instance ids of the assets, in stored order.
    const dynamic_array<int32_t>& GetAssets() const { return m_Assets; }
    void AddAsset(int32_t instanceID) { m_Assets.push_back(instanceID); }

private:
    dynamic_array<int32_t> m_Assets;
};
