#include "graphics/shaders/TagIdPairs.h"

#include <algorithm>
#include <map>

#include "graphics/shaders/ShaderTags.h"

namespace
{
TagIdPair* LowerBound(TagIdPairs& pairs, int32_t nameId)
{
    return std::lower_bound(pairs.begin(), pairs.end(), nameId, [](const TagIdPair& pair, int32_t id) { return pair.first < id; });
}
} // namespace

const TagIdPair* FindTagPair(const TagIdPairs& pairs, int32_t nameId)
{
    const TagIdPair* at = LowerBound(const_cast<TagIdPairs&>(pairs), nameId);
    return at != pairs.end() && at->first == nameId ? at : nullptr;
}

void SetTagPair(TagIdPairs& pairs, int32_t nameId, int32_t valueId)
{
    TagIdPair* at = LowerBound(pairs, nameId);
    if (at != pairs.end() && at->first == nameId)
        at->second = valueId;
    else
        pairs.insert(at, {nameId, valueId});
}

bool RemoveTagPair(TagIdPairs& pairs, int32_t nameId)
{
    TagIdPair* at = LowerBound(pairs, nameId);
    if (at == pairs.end() || at->first != nameId)
        return false;
    pairs.erase(at);
    return true;
}

void TagPairsToStoredTags(const TagIdPairs& pairs, dynamic_array<StoredTag>& stored)
{
    std::map<core::string, core::string> byName;
    for (const auto& [nameId, valueId] : pairs)
        byName[ShaderTagIDToName(nameId)] = ShaderTagIDToName(valueId);
    for (const auto& [name, value] : byName)
        stored.push_back({name, value});
}
