#include "graphics/shaders/SerializedTagMap.h"

#include <map>
#include <type_traits>

#include "core/strings/String.h"
#include "files/serialization/Transfer.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/TagIdPairs.h"

void SerializedTagMap::Set(int32_t nameId, int32_t valueId)
{
    SetTagPair(tags, nameId, valueId);
}

template<class TransferFunction>
void SerializedTagMap::Transfer(TransferFunction& transfer)
{
    dynamic_array<StoredTag> stored(MemLabelId::TempAlloc);
    if (!transfer.IsReading())
        TagPairsToStoredTags(tags, stored);
    transfer.TransferWithTypeString(stored, "tags", "map");
    if (!transfer.IsReading())
        return;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (!transfer.DidReadLastProperty())
            return;
    }
    // A record read again (an element a container read reuses) holds only what this read stored.
    tags.clear();
    // Converted in name order; a name stored twice keeps its first value.
    std::map<core::string, core::string> byName;
    for (const StoredTag& tag : stored)
        byName.emplace(tag.first, tag.second);
    // Sorted once: names of one case-folded text keep the later pair, as setting each in turn would.
    const auto append = [this](int32_t nameId, int32_t valueId) { tags.push_back({nameId, valueId}); };
    for (const auto& [name, value] : byName)
        append(ShaderTagNameToID(name.c_str(), static_cast<int32_t>(name.size())),
               ShaderTagNameToID(value.c_str(), static_cast<int32_t>(value.size())));
    SortTagPairsKeepingLast(tags);
}

INSTANTIATE_TEMPLATE_TRANSFER(SerializedTagMap)
