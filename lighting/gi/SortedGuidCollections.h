#pragma once

// The realtime-GI runtime's bookkeeping: flat arrays keyed by 128 bits, sorted
// only when somebody looks something up, and compared as whole sets through a
// hash of all their keys.

#include <algorithm>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/utilities/Hash128.h"

// Two unsigned words, compared first word first.
struct GIKey
{
    uint64_t first = 0;
    uint64_t second = 0;

    bool operator==(const GIKey& other) const { return first == other.first && second == other.second; }
    bool operator!=(const GIKey& other) const { return !(*this == other); }
    bool operator<(const GIKey& other) const { return first != other.first ? first < other.first : second < other.second; }
};

// Feeds the key's 16 bytes to SpookyHash128 with `hash` as the two seeds.
void ChainKeyHash(const GIKey& key, Hash128& hash);
// The key of a pair of ints: the first, then the second, hashed from seeds (0, 0).
GIKey MakeIntPairKey(int32_t first, int32_t second);

// Appends are O(1); the O(n log n) sort and the key hash run at most once
// between changes. Equal keys collapse to one element, which one undefined.
template<typename Element, GIKey (*KeyOf)(const Element&)>
class LazySortedSet
{
public:
    explicit LazySortedSet(MemLabelId label = MemLabelId::GI) : m_Items(label) {}

    void Add(const Element& element)
    {
        m_Items.push_back(element);
        MarkChanged();
    }

    void Assign(const Element* elements, size_t count)
    {
        m_Items.reserve(count);
        m_Items.clear();
        for (size_t i = 0; i < count; ++i)
            m_Items.push_back(elements[i]);
        MarkChanged();
    }

    void EnsureSorted()
    {
        if (m_SortDirty && m_Items.size() >= 2)
        {
            auto byKey = [](const Element& a, const Element& b) { return KeyOf(a) < KeyOf(b); };
            std::sort(m_Items.begin(), m_Items.end(), byKey);
            auto sameKey = [](const Element& a, const Element& b) { return KeyOf(a) == KeyOf(b); };
            m_Items.erase(std::unique(m_Items.begin(), m_Items.end(), sameKey), m_Items.end());
        }
        m_SortDirty = false;
    }

    // The element with the key, or end().
    Element* Find(const GIKey& key)
    {
        EnsureSorted();
        Element* found =
            std::lower_bound(m_Items.begin(), m_Items.end(), key, [](const Element& e, const GIKey& k) { return KeyOf(e) < k; });
        return found != m_Items.end() && KeyOf(*found) == key ? found : end();
    }

    // Swaps the last element into the removed one's place; false when absent.
    bool Remove(const GIKey& key)
    {
        Element* found = Find(key);
        if (found == end())
            return false;
        *found = m_Items.back();
        m_Items.pop_back();
        MarkChanged();
        return true;
    }

    Hash128 KeyHash()
    {
        if (m_HashDirty)
        {
            EnsureSorted();
            Hash128 hash;
            for (const Element& element : m_Items)
                ChainKeyHash(KeyOf(element), hash);
            m_Hash = hash;
            m_HashDirty = false;
        }
        return m_Hash;
    }

    size_t size() const { return m_Items.size(); }
    Element* begin() { return m_Items.begin(); }
    Element* end() { return m_Items.end(); }

private:
    void MarkChanged()
    {
        m_SortDirty = true;
        m_HashDirty = true;
    }

    dynamic_array<Element> m_Items;
    Hash128 m_Hash;
    bool m_SortDirty = false;
    bool m_HashDirty = false;
};

// GUIDs kept in ascending key order at all times: the queues of systems
// waiting for a material update or an albedo application.
class SortedGuidVector
{
public:
    explicit SortedGuidVector(MemLabelId label = MemLabelId::GI) : m_Keys(label) {}

    // False when already present.
    bool InsertIfAbsent(const GIKey& key);
    // False when absent.
    bool EraseKey(const GIKey& key);

    size_t size() const { return m_Keys.size(); }
    const GIKey& operator[](size_t index) const { return m_Keys[index]; }

private:
    dynamic_array<GIKey> m_Keys;
};
