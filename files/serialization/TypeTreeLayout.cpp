#include "files/serialization/TypeTreeLayout.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "files/serialization/TransferFlags.h"
#include "files/serialization/TypeTree.h"

size_t TypeTreeLayout::ChildKeyHash::operator()(const ChildKey& key) const
{
    return std::hash<std::string_view>()(key.name) * 31u + static_cast<size_t>(key.parent);
}

TypeTreeLayout::TypeTreeLayout(const TypeTree& tree) : m_Nodes(MemLabelId::TypeTree)
{
    const size_t count = tree.NodeCount();
    m_Nodes.resize_initialized(count, NodeLayout());

    // Sibling links: the last node seen on each level still open.
    std::vector<int> lastOnLevel;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t level = tree.Node(i).m_Level;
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
            const ChildKey key{static_cast<int>(i), tree.FieldName(static_cast<size_t>(child))};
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
                node.leastSize += m_Nodes[static_cast<size_t>(child)].leastSize;
            }
            for (size_t residue = 0; node.fixed && residue < 4; ++residue)
            {
                uint64_t total = 0;
                for (int child = first; child >= 0; child = m_Nodes[static_cast<size_t>(child)].nextSibling)
                    total += FixedSize(child, residue + total);
                node.size[residue] = total;
            }
        }
        if (node.fixed && (stored.m_MetaFlag & kAlignBytesFlag))
        {
            for (size_t residue = 0; residue < 4; ++residue)
                node.size[residue] = ((residue + node.size[residue] + 3) & ~uint64_t(3)) - residue;
        }

        // Runs of fixed children.
        int runStart = -1;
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
                layout.runOffset[residue] = child == runStart ? 0 : start.runSize[residue];
                start.runSize[residue] = layout.runOffset[residue] + FixedSize(child, residue + layout.runOffset[residue]);
            }
            start.runEnd = layout.nextSibling;
        }
    }
}

int TypeTreeLayout::FindChild(int parent, const char* name) const
{
    const auto found = m_ChildByName.find(ChildKey{parent, name});
    return found != m_ChildByName.end() ? found->second : -1;
}

int TypeTreeLayout::FindChildAfter(int parent, const char* name, int after) const
{
    const int found = FindChild(parent, name);
    if (found < 0 || found > after)
        return found;
    const auto namesakes = m_Namesakes.find(ChildKey{parent, name});
    if (namesakes == m_Namesakes.end())
        return found;
    const auto later = std::upper_bound(namesakes->second.begin(), namesakes->second.end(), after);
    return later != namesakes->second.end() ? *later : found;
}

uint64_t LeastStoredSize(const TypeTree& tree)
{
    return tree.Empty() ? 0 : tree.Layout().LeastSize(0);
}
