#include "graphics/shaders/SerializedTagMap.h"

#include <algorithm>
#include <map>
#include <type_traits>

#include "core/strings/String.h"
#include "files/serialization/Transfer.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/StoredPair.h"

using StoredTag = StoredPair<core::string, core::string>;

void SerializedTagMap::Set(int32_t nameId, int32_t valueId)
{
    auto at = std::lower_bound(tags.begin(), tags.end(), nameId,
                               [](const std::pair<int32_t, int32_t>& tag, int32_t id) { return tag.first < id; });
    if (at != tags.end() && at->first == nameId)
        at->second = valueId;
    else
        tags.insert(at, {nameId, valueId});
}

template<class TransferFunction>
void SerializedTagMap::Transfer(TransferFunction& transfer)
{
    dynamic_array<StoredTag> stored(MemLabelId::TempAlloc);
    if (!transfer.IsReading())
    {
        // Written by name text; of two ids with one text the later pair wins.
        std::map<core::string, core::string> byName;
        for (const auto& [nameId, valueId] : tags)
            byName[ShaderTagIDToName(nameId)] = ShaderTagIDToName(valueId);
        for (const auto& [name, value] : byName)
            stored.push_back({name, value});
    }
    transfer.TransferWithTypeString(stored, "tags", "map");
    if (!transfer.IsReading())
        return;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (!transfer.DidReadLastProperty())
            return;
    }
    // Converted in name order; a name stored twice keeps its first value.
    std::map<core::string, core::string> byName;
    for (const StoredTag& tag : stored)
        byName.emplace(tag.first, tag.second);
    for (const auto& [name, value] : byName)
        Set(ShaderTagNameToID(name.c_str(), static_cast<int32_t>(name.size())),
            ShaderTagNameToID(value.c_str(), static_cast<int32_t>(value.size())));
}

INSTANTIATE_TEMPLATE_TRANSFER(SerializedTagMap)
