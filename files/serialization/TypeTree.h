#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/strings/DynamicArray.h"

class TypeTreeLayout;

// One field of a type tree. Nodes are stored depth-first; a node's children
// follow it with a level one higher.
struct TypeTreeNode
{
    enum : uint8_t
    {
        kFlagIsArray = 0x1,
    };
    // A string offset with this bit names a text of CommonStringBuffer.
    static constexpr uint32_t kCommonStringBit = 0x80000000u;

    int16_t m_Version = 1;
    uint8_t m_Level = 0;
    uint8_t m_TypeFlags = 0;
    uint32_t m_TypeStrOffset = 0;
    uint32_t m_NameStrOffset = 0;
    // -1 for a node whose size depends on its data.
    int32_t m_ByteSize = 0;
    int32_t m_Index = 0;
    uint32_t m_MetaFlag = 0;

    bool IsArray() const { return (m_TypeFlags & kFlagIsArray) != 0; }
};

// The field layout of one class as written: nodes plus their own string buffer.
class TypeTree
{
public:
    TypeTree();
    ~TypeTree();
    TypeTree(const TypeTree& other);
    TypeTree(TypeTree&& other) noexcept;
    TypeTree& operator=(const TypeTree& other);
    TypeTree& operator=(TypeTree&& other) noexcept;

    size_t NodeCount() const { return m_Nodes.size(); }
    bool Empty() const { return m_Nodes.empty(); }
    const TypeTreeNode& Node(size_t index) const { return m_Nodes[index]; }
    // Changing a node drops the layout worked out before.
    TypeTreeNode& Node(size_t index)
    {
        DropLayout();
        return m_Nodes[index];
    }
    const dynamic_array<TypeTreeNode>& Nodes() const { return m_Nodes; }
    const dynamic_array<char>& StringBuffer() const { return m_StringBuffer; }

    const char* TypeName(size_t index) const { return StringAt(m_Nodes[index].m_TypeStrOffset); }
    const char* FieldName(size_t index) const { return StringAt(m_Nodes[index].m_NameStrOffset); }

    // Appends a node at `level`; its names are stored as common-string offsets where possible.
    size_t AddNode(uint8_t level, const char* fieldName, const char* typeName);

    // Index of the first child, or -1.
    int FirstChild(size_t index) const;
    // Index of the next node with the same parent, or -1.
    int NextSibling(size_t index) const;
    // Index of the parent, or -1 for the root.
    int Parent(size_t index) const;

    // Replaces the content with stored nodes and strings. Fails (leaving the tree
    // empty) when the levels do not form one tree, a string offset is outside its
    // buffer or not terminated, or an array node lacks its "size" and "data" children.
    bool Assign(const TypeTreeNode* nodes, size_t nodeCount, const char* strings, size_t stringSize);

    // Equal layouts: same nodes (names compared as text), versions, sizes and flags.
    bool Equals(const TypeTree& other) const;

    // Where a node's field lies in the native object the tree was generated
    // from; -1 for fields that are not members of it and for stored trees.
    int32_t ByteOffset(size_t index) const { return index < m_ByteOffsets.size() ? m_ByteOffsets[index] : -1; }
    void SetByteOffset(size_t index, int32_t offset);

    void Clear();

    // The tree's layout for reading, worked out on first use (thread-safe) and
    // kept until the tree changes.
    const TypeTreeLayout& Layout() const;

private:
    void DropLayout();

    const char* StringAt(uint32_t offset) const;
    uint32_t AddString(const char* text);
    // Brings the string index up to the end of the buffer.
    void IndexStrings();
    // Offset of the first stored copy of `text`, or -1.
    int64_t FindIndexedString(std::string_view text, size_t hash) const;
    void DropStringIndex();

    dynamic_array<TypeTreeNode> m_Nodes;
    dynamic_array<char> m_StringBuffer;
    dynamic_array<int32_t> m_ByteOffsets;
    // Where each text of the buffer first stands, by hash, so that adding a node
    // costs no walk over the buffer. It covers the first m_IndexedBytes: strings
    // that came with a stored or copied buffer are indexed on the next add.
    std::unordered_multimap<size_t, uint32_t> m_StringIndex;
    size_t m_IndexedBytes = 0;
    mutable std::atomic<TypeTreeLayout*> m_Layout{nullptr};
};

// A position in a type tree.
class TypeTreeCursor
{
public:
    TypeTreeCursor() = default;
    TypeTreeCursor(const TypeTree* tree, int index) : m_Tree(tree), m_Index(index) {}

    bool IsValid() const { return m_Tree != nullptr && m_Index >= 0; }
    const TypeTreeNode& GetNode() const { return m_Tree->Node(static_cast<size_t>(m_Index)); }
    const char* Name() const { return m_Tree->FieldName(static_cast<size_t>(m_Index)); }
    const char* Type() const { return m_Tree->TypeName(static_cast<size_t>(m_Index)); }
    int Index() const { return m_Index; }
    int32_t GetByteOffset() const { return m_Tree->ByteOffset(static_cast<size_t>(m_Index)); }

    TypeTreeCursor FirstChild() const { return Step(m_Tree->FirstChild(static_cast<size_t>(m_Index))); }
    // The first child named `name`, found through the tree's layout: no walk over the children.
    TypeTreeCursor FindChild(const char* name) const;
    // The next sibling, through the tree's layout: no walk over this node's descendants.
    TypeTreeCursor Next() const;
    TypeTreeCursor Parent() const { return Step(m_Tree->Parent(static_cast<size_t>(m_Index))); }

private:
    TypeTreeCursor Step(int index) const { return index < 0 ? TypeTreeCursor() : TypeTreeCursor(m_Tree, index); }

    const TypeTree* m_Tree = nullptr;
    int m_Index = -1;
};

// The fewest bytes data stored with `tree` can take.
uint64_t LeastStoredSize(const TypeTree& tree);
