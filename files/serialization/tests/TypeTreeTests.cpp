#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/serialization/TypeTree.h"

namespace
{
struct AddedNode
{
    uint8_t level;
    const char* field;
    const char* type;
};

struct BufferCase
{
    const char* what;
    // Strings stored before the nodes are added (empty: a new tree).
    std::string stored;
    std::vector<AddedNode> added;
    // The string buffer afterwards, and each added node's type and field offsets.
    std::string buffer;
    std::vector<std::pair<uint32_t, uint32_t>> offsets;
};

std::string BufferText(const TypeTree& tree)
{
    return std::string(tree.StringBuffer().data(), tree.StringBuffer().size());
}

// A one-node tree over `stored`, which starts with the root's type and its name "Base".
TypeTree StoredTree(const std::string& stored)
{
    TypeTreeNode root;
    root.m_TypeStrOffset = 0;
    root.m_NameStrOffset = static_cast<uint32_t>(stored.find('\0') + 1);
    TypeTree tree;
    EXPECT_TRUE(tree.Assign(&root, 1, stored.data(), stored.size()));
    return tree;
}
} // namespace

// Stored files carry this buffer as it is: each text once, in the order first
// added, a node's type before its name; a text is only reused whole.
TEST(TypeTree, AddedNamesAreStoredOnceInTheOrderFirstAdded)
{
    using namespace std::string_literals;
    const BufferCase cases[] = {
        {"distinct names", "", {{0, "Hero", "Heroes"}, {1, "hp", "Mana"}}, "Heroes\0Hero\0Mana\0hp\0"s, {{0, 7}, {12, 17}}},
        {"repeated names reuse the first copy",
         "",
         {{0, "Hero", "Hero"}, {1, "hp", "Hero"}, {1, "hp", "hp"}},
         "Hero\0hp\0"s,
         {{0, 0}, {0, 5}, {5, 5}}},
        {"a prefix or a suffix of a stored name is a name of its own",
         "",
         {{0, "hpMax", "Hero"}, {1, "hp", "Max"}, {1, "Max", "hpMax"}},
         "Hero\0hpMax\0Max\0hp\0"s,
         {{0, 5}, {11, 15}, {5, 11}}},
        {"names of a stored buffer are reused",
         "Heroes\0Base\0Mana\0"s,
         {{1, "Mana", "Heroes"}, {1, "hp", "Mana"}},
         "Heroes\0Base\0Mana\0hp\0"s,
         {{0, 12}, {12, 17}}},
        {"the first of repeated stored names is reused",
         "Heroes\0Base\0Mana\0Mana\0"s,
         {{1, "Mana", "Mana"}},
         "Heroes\0Base\0Mana\0Mana\0"s,
         {{12, 12}}},
        {"an unterminated stored tail is not a name",
         "Heroes\0Base\0Mana"s,
         {{1, "Mana", "Heroes"}},
         "Heroes\0Base\0ManaMana\0"s,
         {{0, 16}}},
    };
    for (const BufferCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TypeTree tree = c.stored.empty() ? TypeTree() : StoredTree(c.stored);
        const size_t first = tree.NodeCount();
        for (const AddedNode& node : c.added)
            tree.AddNode(node.level, node.field, node.type);
        EXPECT_EQ(BufferText(tree), c.buffer);
        ASSERT_EQ(tree.NodeCount(), first + c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i)
        {
            EXPECT_EQ(tree.Node(first + i).m_TypeStrOffset, c.offsets[i].first) << "node " << i;
            EXPECT_EQ(tree.Node(first + i).m_NameStrOffset, c.offsets[i].second) << "node " << i;
        }
    }
}

// A copy, a moved-to tree and a cleared one each go on adding against their own buffer.
TEST(TypeTree, CopiesMovesAndClearsKeepAddingTheirOwnNames)
{
    using namespace std::string_literals;
    TypeTree original;
    original.AddNode(0, "Hero", "Heroes");

    TypeTree copy(original);
    copy.AddNode(1, "hp", "Hero");
    EXPECT_EQ(BufferText(copy), "Heroes\0Hero\0hp\0"s);
    EXPECT_EQ(BufferText(original), "Heroes\0Hero\0"s);

    TypeTree assigned;
    assigned.AddNode(0, "Mana", "Mana");
    assigned = original;
    assigned.AddNode(1, "Mana", "Heroes");
    EXPECT_EQ(BufferText(assigned), "Heroes\0Hero\0Mana\0"s);

    TypeTree moved(std::move(copy));
    moved.AddNode(1, "hp", "Mana");
    EXPECT_EQ(BufferText(moved), "Heroes\0Hero\0hp\0Mana\0"s);

    moved.Clear();
    moved.AddNode(0, "hp", "Hero");
    EXPECT_EQ(BufferText(moved), "Hero\0hp\0"s);
    EXPECT_EQ(moved.Node(0).m_TypeStrOffset, 0u);
    EXPECT_EQ(moved.Node(0).m_NameStrOffset, 5u);
}

// A stored tree's nodes may all name one long text, or each a later part of
// it. Checking and laying out the tree must cost its nodes and its text once,
// not the text for every node, or a tree this size (its nodes naming a text
// of eight megabytes) would not be taken in any test's time.
TEST(TypeTree, StoredNodesNamingOneLongTextAreTakenInLinearTime)
{
    constexpr size_t kChildren = 200000;
    constexpr size_t kTextSize = 8 << 20;
    std::string strings("Base");
    strings.push_back('\0');
    const uint32_t text = static_cast<uint32_t>(strings.size());
    strings.append(kTextSize, 'T');
    strings.push_back('\0');

    struct Case
    {
        const char* what;
        // The offset a child's name takes, from its position among the children.
        uint32_t (*nameOffset)(uint32_t text, uint32_t child);
        // The node a lookup of the last child's name finds.
        int lastNameFound;
    };
    const Case cases[] = {
        {"every name the whole text", [](uint32_t text, uint32_t) { return text; }, 1},
        {"each name a later part of it", [](uint32_t text, uint32_t child) { return text + child; }, static_cast<int>(kChildren)},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        std::vector<TypeTreeNode> nodes(kChildren + 1);
        nodes[0].m_TypeStrOffset = text;
        nodes[0].m_NameStrOffset = 0;
        nodes[0].m_ByteSize = -1;
        for (size_t i = 1; i < nodes.size(); ++i)
        {
            nodes[i].m_Level = 1;
            nodes[i].m_TypeStrOffset = text;
            nodes[i].m_NameStrOffset = entry.nameOffset(text, static_cast<uint32_t>(i - 1));
        }
        TypeTree tree;
        ASSERT_TRUE(tree.Assign(nodes.data(), nodes.size(), strings.data(), strings.size()));
        EXPECT_EQ(tree.NodeCount(), kChildren + 1);
        const TypeTreeCursor root(&tree, 0);
        EXPECT_EQ(root.FindChild(strings.c_str() + nodes.back().m_NameStrOffset).Index(), entry.lastNameFound);
        EXPECT_FALSE(root.FindChild("Base").IsValid());
    }
}

namespace
{
// A stored tree of one parent F holding `texts` leaves named by texts 0 to
// texts - 1 (stored in that order, so the layout numbers them so), laid out
// last so that its children are taken first, then parents of one leaf each
// before it; `leafText` picks each such leaf's text from its parent's index
// (or -1 for no parent at that index).
TypeTree ParentsOfOneLeaf(size_t texts, size_t parents, const std::function<int64_t(size_t parent)>& leafText)
{
    std::string strings;
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < texts; ++i)
    {
        offsets.push_back(static_cast<uint32_t>(strings.size()));
        strings += "t" + std::to_string(i);
        strings.push_back('\0');
    }
    const uint32_t base = static_cast<uint32_t>(strings.size());
    strings.append("Base\0a\0S\0int\0", 13);
    const uint32_t a = base + 5;
    const uint32_t type = base + 7;
    const uint32_t leafType = base + 9;
    auto node = [&](uint8_t level, uint32_t name, uint32_t typeName, int32_t size) {
        TypeTreeNode n;
        n.m_Level = level;
        n.m_NameStrOffset = name;
        n.m_TypeStrOffset = typeName;
        n.m_ByteSize = size;
        return n;
    };
    std::vector<TypeTreeNode> nodes{node(0, base, type, -1)};
    for (size_t made = 0; made < parents;)
    {
        const int64_t text = leafText(nodes.size());
        if (text < 0 || static_cast<size_t>(text) >= texts)
        {
            nodes.push_back(node(1, a, leafType, 4));
            continue;
        }
        nodes.push_back(node(1, a, type, 4));
        nodes.push_back(node(2, offsets[static_cast<size_t>(text)], leafType, 4));
        ++made;
    }
    nodes.push_back(node(1, a, type, -1));
    for (size_t i = 0; i < texts; ++i)
        nodes.push_back(node(2, offsets[i], leafType, 4));
    TypeTree tree;
    EXPECT_TRUE(tree.Assign(nodes.data(), nodes.size(), strings.data(), strings.size()));
    return tree;
}

double SecondsToLayOut(const TypeTree& tree)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_GT(LeastStoredSize(tree), 0u);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// The layout finds children by parent and name through a hash table. A stored
// tree whose parents and names are picked so that every such pair falls into
// one bucket of that table must not make laying it out take the square of its size.
TEST(TypeTree, ChildrenPickedToShareOneBucketAreLaidOutInLinearTime)
{
    // The table's bucket count once F's children are in, and how many more it takes unchanged.
    std::unordered_map<uint64_t, int> table;
    size_t texts = 0;
    for (size_t last = table.bucket_count(); texts < 40000 || table.bucket_count() == last; ++texts)
    {
        last = table.bucket_count();
        table.emplace(texts, 0);
    }
    const uint64_t buckets = table.bucket_count();
    size_t room = 0;
    while (table.bucket_count() == buckets)
        table.emplace(uint64_t(1) << 40 | room++, 0);
    const size_t parents = std::min<size_t>(room - 1, texts / 2);

    // A parent's key is its index above its leaf's text: aimed, the text sends it to bucket 0.
    const TypeTree aimed = ParentsOfOneLeaf(texts, parents, [&](size_t parent) {
        return static_cast<int64_t>((buckets - (uint64_t(parent) << 32) % buckets) % buckets);
    });
    const TypeTree spread = ParentsOfOneLeaf(texts, parents, [&](size_t parent) { return static_cast<int64_t>(parent % texts); });
    const double spreadSeconds = SecondsToLayOut(spread);
    const double aimedSeconds = SecondsToLayOut(aimed);
    EXPECT_LT(aimedSeconds, 5 * spreadSeconds + 0.25) << parents << " parents aimed at one bucket of " << buckets;
}
