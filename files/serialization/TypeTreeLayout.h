#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/strings/DynamicArray.h"

class TypeTree;

// What the type-checked reader asks of a stored tree at every field, worked
// out once per tree so that reading stays linear in the data however the
// tree is shaped: children by name, sibling links, the fewest bytes a node
// can occupy, and where fields of fixed size lie.
//
// A node is fixed when it holds no array: its size then depends only on
// where it starts relative to 4-byte alignment (its "residue", 0 to 3, from
// the start of the object), because aligned nodes pad to 4. Consecutive fixed
// children of one parent form a run, crossed in one step.
class TypeTreeLayout
{
public:
    explicit TypeTreeLayout(const TypeTree& tree);
    TypeTreeLayout(const TypeTreeLayout&) = delete;
    TypeTreeLayout& operator=(const TypeTreeLayout&) = delete;

    int NextSibling(int node) const { return m_Nodes[static_cast<size_t>(node)].nextSibling; }
    // The first child of `parent` named `name`, or -1.
    int FindChild(int parent, const char* name) const;
    // The first child of `parent` named `name` that comes after child `after`
    // (a class and its base may each store a field of one name); the first of
    // that name when none comes after it; -1 when no child has that name.
    int FindChildAfter(int parent, const char* name, int after) const;

    bool IsFixed(int node) const { return m_Nodes[static_cast<size_t>(node)].fixed; }
    // Bytes of a fixed node that starts at `residue`.
    uint64_t FixedSize(int node, size_t residue) const { return m_Nodes[static_cast<size_t>(node)].size[residue & 3]; }
    // The fewest bytes the node's data can take.
    uint64_t LeastSize(int node) const { return m_Nodes[static_cast<size_t>(node)].leastSize; }

    // Runs: for a fixed node, the first node of its run and its offset from
    // there when the run starts at `residue`; for a run's first node, the bytes
    // of the whole run and the sibling after it (-1 at the end).
    int RunStart(int node) const { return m_Nodes[static_cast<size_t>(node)].runStart; }
    uint64_t RunOffset(int node, size_t residue) const { return m_Nodes[static_cast<size_t>(node)].runOffset[residue & 3]; }
    uint64_t RunSize(int runStart, size_t residue) const { return m_Nodes[static_cast<size_t>(runStart)].runSize[residue & 3]; }
    int RunEnd(int runStart) const { return m_Nodes[static_cast<size_t>(runStart)].runEnd; }

private:
    struct NodeLayout
    {
        int nextSibling = -1;
        int runStart = -1;
        int runEnd = -1;
        bool fixed = true;
        uint64_t leastSize = 0;
        uint64_t size[4] = {};
        uint64_t runOffset[4] = {};
        uint64_t runSize[4] = {};
    };
    // Names go by the id of their text: a stored name may be long, and many
    // nodes may name one text or parts of it, so no node costs its name's length.
    struct ChildKey
    {
        int parent;
        int text;
        bool operator==(const ChildKey&) const = default;
    };
    struct ChildKeyHash
    {
        size_t operator()(const ChildKey& key) const;
    };

    // The id of `text` among the names of the tree's nodes, adding it when `add`; -1 when absent.
    int TextId(std::string_view text, uint64_t hash, bool add);
    int FindTextId(const char* name) const;
    // Each node's name as a text id.
    void IdentifyNames(const TypeTree& tree, std::vector<int>& nameIds);

    dynamic_array<NodeLayout> m_Nodes;
    // Text ids by the text's hash.
    std::unordered_multimap<uint64_t, std::pair<std::string_view, int>> m_Texts;
    std::unordered_map<ChildKey, int, ChildKeyHash> m_ChildByName;
    // For names that several children of one parent carry: those children in order.
    std::unordered_map<ChildKey, std::vector<int>, ChildKeyHash> m_Namesakes;
};
