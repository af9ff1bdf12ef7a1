/*
 * Keeps tag pairs in an array sorted by name id, so lookup, overwrite and removal share one binary
 * search. Pairs appended out of order must go through SortTagPairsKeepingLast before the other
 * functions can find them.
 */
#include "graphics/shaders/TagIdPairs.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "graphics/shaders/ShaderTags.h"

namespace
{
// A plain statistic shared by all threads; relaxed order suffices because no other data depends on
// it.
std::atomic<uint64_t> s_InsertShifts{0};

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
    {
        // Counted before the insertion, which may move the storage `at` points into. Inserting id
        // 2 into ids 1, 3, 5 adds 2.
        s_InsertShifts.fetch_add(static_cast<uint64_t>(pairs.end() - at), std::memory_order_relaxed);
        pairs.insert(at, {nameId, valueId});
    }
}

void SortTagPairsKeepingLast(TagIdPairs& pairs)
{
    std::stable_sort(pairs.begin(), pairs.end(), [](const TagIdPair& a, const TagIdPair& b) { return a.first < b.first; });
    // Of equal ids the stable sort keeps the order they were set in.
    TagIdPair* out = pairs.begin();
    for (TagIdPair* in = pairs.begin(); in != pairs.end(); ++in)
    {
        // Skips a pair while its successor has the same id: (2,b), (5,a), (5,c) becomes (2,b),
        // (5,c).
        if (in + 1 != pairs.end() && (in + 1)->first == in->first)
            continue;
        *out++ = *in;
    }
    pairs.erase(out, pairs.end());
}

uint64_t GetTagPairInsertShiftCount()
{
    return s_InsertShifts.load(std::memory_order_relaxed);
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
    // The map orders by text; results are appended, and `stored` is not cleared first.
    std::map<core::string, core::string> byName;
    for (const auto& [nameId, valueId] : pairs)
        byName[ShaderTagIDToName(nameId)] = ShaderTagIDToName(valueId);
    for (const auto& [name, value] : byName)
        stored.push_back({name, value});
}
