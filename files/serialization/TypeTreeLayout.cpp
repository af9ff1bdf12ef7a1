/*
 * Works out, once per tree, what a reader would otherwise have to walk the nodes for: sibling
 * links, children by name, and the sizes of fields whose length does not depend on their data.
 * Field names first become small ids, equal for equal texts, so a child is found by its parent's
 * index and a text id. One forward pass then links siblings, and one backward pass fills in sizes
 * and runs of fixed children, relying on those links.
 */
#include "files/serialization/TypeTreeLayout.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "files/serialization/TransferFlags.h"
#include "files/serialization/TypeTree.h"

namespace
{
// Texts hash as polynomials modulo 2^61 - 1 in a base drawn per process, so
// that the hash of every tail of a stored text comes from one pass over the
// buffer, and a stored tree cannot be made to collide.
constexpr uint64_t kModulus = (uint64_t(1) << 61) - 1;

uint64_t Reduce(uint64_t value)
{
    // Callers here pass at most twice the modulus, so this takes two rounds at most.
    while (value >= kModulus)
        value -= kModulus;
    return value;
}

uint64_t MultiplyModulo(uint64_t a, uint64_t b)
{
    // 2^61 is 1 modulo 2^61 - 1, so the bits above the low 61 can simply be added to them. In
    // small, modulo 7: 5 * 6 = 30 is 3 * 8 + 6, and 3 + 6 = 9 reduces to 2.
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return Reduce(static_cast<uint64_t>(product & kModulus) + static_cast<uint64_t>(product >> 61));
}

uint64_t HashBase()
{
    static const uint64_t base = [] {
        std::random_device device;
        const uint64_t drawn = (static_cast<uint64_t>(device()) << 32) ^ device();
        // Falls between 256 and kModulus - 257, above any byte value. It is drawn anew in each
        // process, so hashes must not be stored.
        return 256 + drawn % (kModulus - 512);
    }();
    return base;
}

// The sum of byte k times base^k, by Horner's rule from the last byte as the
// pass over a buffer takes it.
uint64_t HashText(std::string_view text)
{
    const uint64_t base = HashBase();
    uint64_t hash = 0;
    // Must match the pass in IdentifyNames step for step, or FindTextId would miss names that are
    // in the tree. "ab" gives 'a' + 'b' * base.
    for (size_t i = text.size(); i-- > 0;)
        hash = Reduce(static_cast<unsigned char>(text[i]) + MultiplyModulo(hash, base));
    return hash;
}
}

// Parents and text ids come from the stored tree, which could pick them to
// share one bucket of an unmixed hash: the pair is mixed with the per-process base.
size_t TypeTreeLayout::ChildKeyHash::operator()(const ChildKey& key) const
{
    // Casting through uint32_t keeps a negative text id from sign-extending over the parent's
    // half.
    uint64_t x = ((static_cast<uint64_t>(static_cast<uint32_t>(key.parent)) << 32) | static_cast<uint32_t>(key.text)) ^ HashBase();
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(x ^ (x >> 31));
}

int TypeTreeLayout::TextId(std::string_view text, uint64_t hash, bool add)
{
    const auto [first, last] = m_Texts.equal_range(hash);
    for (auto entry = first; entry != last; ++entry)
    {
        if (entry->second.first == text)
            return entry->second.second;
    }
    if (!add)
        return -1;
    const int id = static_cast<int>(m_Texts.size());
    m_Texts.emplace(hash, std::make_pair(text, id));
    return id;
}

int TypeTreeLayout::FindTextId(const char* name) const
{
    const std::string_view text(name);
    const auto [first, last] = m_Texts.equal_range(HashText(text));
    for (auto entry = first; entry != last; ++entry)
    {
        if (entry->second.first == text)
            return entry->second.second;
    }
    return -1;
}

void TypeTreeLayout::IdentifyNames(const TypeTree& tree, std::vector<int>& nameIds)
{
    const size_t count = tree.NodeCount();
    const char* buffer = tree.StringBuffer().data();
    const size_t bufferSize = tree.StringBuffer().size();
    auto inBuffer = [&](const char* name) { return bufferSize != 0 && name >= buffer && name < buffer + bufferSize; };

    // The names in the tree's own buffer, by offset: their lengths and hashes
    // come from one pass over the buffer from its end.
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < count; ++i)
    {
        const char* name = tree.FieldName(i);
        if (inBuffer(name))
            offsets.push_back(static_cast<uint32_t>(name - buffer));
    }
    // Many nodes can share a name; each offset is handled once.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    std::vector<int> offsetIds(offsets.size(), -1);
    {
        std::vector<std::pair<uint64_t, size_t>> tails(offsets.size());
        const uint64_t base = HashBase();
        uint64_t hash = 0;
        size_t length = 0;
        size_t next = offsets.size();
        for (size_t position = bufferSize; position-- > 0 && next > 0;)
        {
            const unsigned char c = static_cast<unsigned char>(buffer[position]);
            if (c == 0)
            {
                hash = 0;
                length = 0;
            }
            else
            {
                hash = Reduce(c + MultiplyModulo(hash, base));
                ++length;
            }
            // The byte at position is already in the hash, so a tail covers the text from there to
            // its NUL. With "m_data\0" and offsets 0 and 2, position 2 records "data" with length
            // 4 and position 0 the whole text with length 6.
            while (next > 0 && offsets[next - 1] == position)
                tails[--next] = {hash, length};
        }
        // Ids in buffer order: one text stored twice lies in two places, so comparing them costs the buffer once.
        for (size_t j = 0; j < offsets.size(); ++j)
            offsetIds[j] = TextId(std::string_view(buffer + offsets[j], tails[j].second), tails[j].first, true);
    }

    nameIds.resize(count);
    for (size_t i = 0; i < count; ++i)
    {
        const char* name = tree.FieldName(i);
        if (inBuffer(name))
        {
            const auto at = std::lower_bound(offsets.begin(), offsets.end(), static_cast<uint32_t>(name - buffer));
            nameIds[i] = offsetIds[static_cast<size_t>(at - offsets.begin())];
        }
        else
        {
            // Common names: short texts of the engine's own table.
            const std::string_view text(name);
            nameIds[i] = TextId(text, HashText(text), true);
        }
    }
}

TypeTreeLayout::TypeTreeLayout(const TypeTree& tree) : m_Nodes(MemLabelId::TypeTree)
{
    const size_t count = tree.NodeCount();
    m_Nodes.resize_initialized(count, NodeLayout());
    std::vector<int> nameIds;
    IdentifyNames(tree, nameIds);

    // Sibling links: the last node seen on each level still open.
    std::vector<int> lastOnLevel;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t level = tree.Node(i).m_Level;
        // Shrinking forgets the deeper levels, so cousins are not linked: with levels 0, 1, 2, 1,
        // 2 node 3 closes level 2, and node 4 does not become the sibling of node 2.
        lastOnLevel.resize(level + 1, -1);
        if (lastOnLevel[level] >= 0)
            m_Nodes[static_cast<size_t>(lastOnLevel[level])].nextSibling = static_cast<int>(i);
        lastOnLevel[level] = static_cast<int>(i);
    }

    // Children come after their parent: sizes are worked out from the last node up.
    for (size_t i = count; i-- > 0;)
    {
        const TypeTreeNode& stored = tree.Node(i);
        NodeLayout& node = m_Nodes[i];
        const int first = i + 1 < count && tree.Node(i + 1).m_Level == stored.m_Level + 1 ? static_cast<int>(i + 1) : -1;
        for (int child = first; child >= 0; child = m_Nodes[static_cast<size_t>(child)].nextSibling)
        {
            const ChildKey key{static_cast<int>(i), nameIds[static_cast<size_t>(child)]};
            // emplace keeps the first child of a name. Only a repeated name gets a list, first
            // child included and in ascending order: for children 3, 5 and 9 the map holds 3 and
            // the list 3, 5, 9.
            const auto [named, added] = m_ChildByName.emplace(key, child);
            if (added)
                continue;
            std::vector<int>& namesakes = m_Namesakes[key];
            if (namesakes.empty())
                namesakes.push_back(named->second);
            namesakes.push_back(child);
        }

        if (stored.IsArray())
        {
            // An empty array still stores its 4-byte count.
            node.fixed = false;
            node.leastSize = 4;
        }
        else if (first < 0)
        {
            const uint64_t size = stored.m_ByteSize < 0 ? 0 : static_cast<uint64_t>(stored.m_ByteSize);
            std::fill(node.size, node.size + 4, size);
            node.leastSize = size;
        }
        else
        {
            for (int child = first; child >= 0; child = m_Nodes[static_cast<size_t>(child)].nextSibling)
            {
                node.fixed = node.fixed && m_Nodes[static_cast<size_t>(child)].fixed;
                // Alignment padding is left out, so this stays a lower bound.
                node.leastSize += m_Nodes[static_cast<size_t>(child)].leastSize;
            }
            for (size_t residue = 0; node.fixed && residue < 4; ++residue)
            {
                uint64_t total = 0;
                // size[residue] is the size when the node starts at that offset modulo 4; each
                // child is asked at the position where those before it end.
                for (int child = first; child >= 0; child = m_Nodes[static_cast<size_t>(child)].nextSibling)
                    total += FixedSize(child, residue + total);
                node.size[residue] = total;
            }
        }
        if (node.fixed && (stored.m_MetaFlag & kAlignBytesFlag))
        {
            // Padding up to the next multiple of 4 belongs to the node: a 1-byte field takes 4, 3,
            // 2 or 1 bytes from residue 0, 1, 2 or 3.
            for (size_t residue = 0; residue < 4; ++residue)
                node.size[residue] = ((residue + node.size[residue] + 3) & ~uint64_t(3)) - residue;
        }

        // Runs of fixed children.
        int runStart = -1;
        // A run is an unbroken stretch of fixed children, and a child of varying size ends it. For
        // an unaligned 4, an array, then 8 and 4, the second run starts at the 8: its offsets are
        // 0 and 8 and its runSize ends at 12.
        for (int child = first; child >= 0; child = m_Nodes[static_cast<size_t>(child)].nextSibling)
        {
            NodeLayout& layout = m_Nodes[static_cast<size_t>(child)];
            if (!layout.fixed)
            {
                runStart = -1;
                continue;
            }
            if (runStart < 0)
                runStart = child;
            layout.runStart = runStart;
            NodeLayout& start = m_Nodes[static_cast<size_t>(runStart)];
            for (size_t residue = 0; residue < 4; ++residue)
            {
                // The offset is taken before runSize grows, so it is the end of the children
                // before this one.
                layout.runOffset[residue] = child == runStart ? 0 : start.runSize[residue];
                start.runSize[residue] = layout.runOffset[residue] + FixedSize(child, residue + layout.runOffset[residue]);
            }
            start.runEnd = layout.nextSibling;
        }
    }
}

int TypeTreeLayout::FindChild(int parent, const char* name) const
{
    const int text = FindTextId(name);
    if (text < 0)
        return -1;
    const auto found = m_ChildByName.find(ChildKey{parent, text});
    return found != m_ChildByName.end() ? found->second : -1;
}

int TypeTreeLayout::FindChildAfter(int parent, const char* name, int after) const
{
    const int text = FindTextId(name);
    if (text < 0)
        return -1;
    const auto named = m_ChildByName.find(ChildKey{parent, text});
    const int found = named != m_ChildByName.end() ? named->second : -1;
    // When no namesake lies behind the given index, the search wraps to the first one. With
    // namesakes 3, 5 and 9, after = 3 gives 5 and after = 9 gives 3.
    if (found < 0 || found > after)
        return found;
    const auto namesakes = m_Namesakes.find(ChildKey{parent, text});
    // A name without a list occurs once, so that child is the answer even though it does not lie
    // behind the given index.
    if (namesakes == m_Namesakes.end())
        return found;
    const auto later = std::upper_bound(namesakes->second.begin(), namesakes->second.end(), after);
    return later != namesakes->second.end() ? *later : found;
}

uint64_t LeastStoredSize(const TypeTree& tree)
{
    // An empty tree has no node 0 to ask about.
    return tree.Empty() ? 0 : tree.Layout().LeastSize(0);
}
