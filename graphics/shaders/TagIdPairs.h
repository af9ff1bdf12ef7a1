#pragma once

#include <cstdint>
#include <utility>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "graphics/shaders/StoredPair.h"

// Tags as (name id, value id) pairs of the shader tag registry, sorted by name id.
using TagIdPair = std::pair<int32_t, int32_t>;
using TagIdPairs = dynamic_array<TagIdPair>;
// Stored tags: name text to value text.
using StoredTag = StoredPair<core::string, core::string>;

// The pair of the name id, or null.
const TagIdPair* FindTagPair(const TagIdPairs& pairs, int32_t nameId);
// Inserts in sorted position, or overwrites the value of a present name.
void SetTagPair(TagIdPairs& pairs, int32_t nameId, int32_t valueId);
// Pairs appended in the order they were set, sorted by name id keeping the last
// of each id: what SetTagPair in that order leaves, without moving the later
// pairs at every insertion (quadratic for names stored against registration order).
void SortTagPairsKeepingLast(TagIdPairs& pairs);
// Pairs SetTagPair has moved to make room for an insertion, since start-up.
uint64_t GetTagPairInsertShiftCount();
// Removes the name's pair; false when absent.
bool RemoveTagPair(TagIdPairs& pairs, int32_t nameId);
// The texts of the pairs ordered by name text (stored files must not depend on
// registration order); of two ids with one text the later pair wins.
void TagPairsToStoredTags(const TagIdPairs& pairs, dynamic_array<StoredTag>& stored);
