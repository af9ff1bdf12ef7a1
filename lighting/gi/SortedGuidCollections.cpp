/*
 * Chains 128-bit keys through SpookyHash and keeps a key array sorted and free of duplicates, with
 * one binary search serving both insertion and removal.
 */
#include "lighting/gi/SortedGuidCollections.h"

#include "core/utilities/SpookyHash.h"

void ChainKeyHash(const GIKey& key, Hash128& hash)
{
    const uint64_t bytes[2] = { key.first, key.second };
    SpookyHash128(bytes, sizeof(bytes), hash.u64[0], hash.u64[1]);
}

GIKey MakeIntPairKey(int32_t first, int32_t second)
{
    uint64_t seed1 = 0;
    uint64_t seed2 = 0;
    // The first call's output seeds the second, so order matters: (1, 2) and (2, 1) are different
    // inputs.
    SpookyHash128(&first, sizeof(first), seed1, seed2);
    SpookyHash128(&second, sizeof(second), seed1, seed2);
    return GIKey{ seed1, seed2 };
}

namespace
{
GIKey* LowerBound(dynamic_array<GIKey>& keys, const GIKey& key)
{
    return std::lower_bound(keys.begin(), keys.end(), key);
}
}

bool SortedGuidVector::InsertIfAbsent(const GIKey& key)
{
    GIKey* position = LowerBound(m_Keys, key);
    if (position != m_Keys.end() && *position == key)
        return false;
    // The position is the first key not less than the new one, so inserting there keeps the order.
    m_Keys.insert(position, key);
    return true;
}

bool SortedGuidVector::EraseKey(const GIKey& key)
{
    GIKey* position = LowerBound(m_Keys, key);
    if (position == m_Keys.end() || *position != key)
        return false;
    m_Keys.erase(position);
    return true;
}
