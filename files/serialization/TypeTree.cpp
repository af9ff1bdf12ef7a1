/*
 * Holds a class's fields as a flat depth-first node array whose levels alone encode the tree, so
 * parents, children and siblings are found by comparing levels. Names are offsets into the tree's
 * own buffer or the common one, and new texts are pooled through a hash index that catches up
 * lazily. A tree is filled node by node through AddNode or in one go by Assign, which checks
 * stored data first. A TypeTreeLayout is built on first demand and owned by the tree; code that
 * changes nodes has to drop it, since it describes them by index.
 */
#include "files/serialization/TypeTree.h"

#include <cstring>
#include <functional>
#include <mutex>

#include "core/memory/MemoryManager.h"
#include "core/strings/CommonStrings.h"
#include "files/serialization/TypeTreeLayout.h"

namespace
{
constexpr uint8_t kMaxLevel = 64;
}

TypeTree::TypeTree() : m_Nodes(MemLabelId::TypeTree), m_StringBuffer(MemLabelId::TypeTree), m_ByteOffsets(MemLabelId::TypeTree)
{
}

TypeTree::~TypeTree()
{
    DropLayout();
}

// The copy starts without a layout or string index. A layout is deleted by the tree that owns it,
// so sharing the pointer would free it twice; the index refills on the next AddString because
// m_IndexedBytes begins at 0.
TypeTree::TypeTree(const TypeTree& other)
    : m_Nodes(other.m_Nodes), m_StringBuffer(other.m_StringBuffer), m_ByteOffsets(other.m_ByteOffsets)
{
}

TypeTree::TypeTree(TypeTree&& other) noexcept
    : m_Nodes(std::move(other.m_Nodes)), m_StringBuffer(std::move(other.m_StringBuffer)), m_ByteOffsets(std::move(other.m_ByteOffsets))
{
    other.DropLayout();
    other.DropStringIndex();
}

TypeTree& TypeTree::operator=(const TypeTree& other)
{
    if (this != &other)
    {
        DropLayout();
        DropStringIndex();
        m_Nodes = other.m_Nodes;
        m_StringBuffer = other.m_StringBuffer;
        m_ByteOffsets = other.m_ByteOffsets;
    }
    return *this;
}

TypeTree& TypeTree::operator=(TypeTree&& other) noexcept
{
    if (this != &other)
    {
        DropLayout();
        other.DropLayout();
        DropStringIndex();
        other.DropStringIndex();
        m_Nodes = std::move(other.m_Nodes);
        m_StringBuffer = std::move(other.m_StringBuffer);
        m_ByteOffsets = std::move(other.m_ByteOffsets);
    }
    return *this;
}

const TypeTreeLayout& TypeTree::Layout() const
{
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees a
    // finished layout.
    if (TypeTreeLayout* layout = m_Layout.load(std::memory_order_acquire))
        return *layout;
    // One mutex serves all trees, and it is not recursive: the layout's constructor must not call
    // Layout() itself.
    static std::mutex building;
    std::lock_guard<std::mutex> lock(building);
    // Another thread may have built the layout while this one waited; relaxed is enough because
    // the mutex already orders the accesses.
    if (TypeTreeLayout* layout = m_Layout.load(std::memory_order_relaxed))
        return *layout;
    TypeTreeLayout* layout = VISTREL_NEW(TypeTreeLayout, MemLabelId::TypeTree)(*this);
    m_Layout.store(layout, std::memory_order_release);
    return *layout;
}

void TypeTree::DropLayout()
{
    // References handed out by Layout() dangle after this.
    if (TypeTreeLayout* layout = m_Layout.exchange(nullptr))
        VISTREL_DELETE(layout, MemLabelId::TypeTree);
}

void TypeTree::Clear()
{
    DropLayout();
    DropStringIndex();
    m_Nodes.clear();
    m_StringBuffer.clear();
    m_ByteOffsets.clear();
}

void TypeTree::SetByteOffset(size_t index, int32_t offset)
{
    // Nodes skipped over get -1: a first call with index 3 makes four entries, the first three of
    // them -1.
    if (m_ByteOffsets.size() <= index)
        m_ByteOffsets.resize_initialized(index + 1, -1);
    m_ByteOffsets[index] = offset;
}

const char* TypeTree::StringAt(uint32_t offset) const
{
    // Offset 0x80000005 means byte 5 of the common buffer, 5 means byte 5 of this tree's own.
    if (offset & TypeTreeNode::kCommonStringBit)
        return CommonStringBuffer + (offset & ~TypeTreeNode::kCommonStringBit);
    return m_StringBuffer.data() + offset;
}

void TypeTree::DropStringIndex()
{
    m_StringIndex.clear();
    m_IndexedBytes = 0;
}

int64_t TypeTree::FindIndexedString(std::string_view text, size_t hash) const
{
    const auto [first, last] = m_StringIndex.equal_range(hash);
    for (auto entry = first; entry != last; ++entry)
    {
        const char* stored = m_StringBuffer.data() + entry->second;
        // The length-limited compare alone would let "size" match a stored "sizes"; the NUL test
        // rules that out.
        if (std::strncmp(stored, text.data(), text.size()) == 0 && stored[text.size()] == '\0')
            return entry->second;
    }
    return -1;
}

void TypeTree::IndexStrings()
{
    const size_t size = m_StringBuffer.size();
    while (m_IndexedBytes < size)
    {
        const char* start = m_StringBuffer.data() + m_IndexedBytes;
        const char* end = static_cast<const char*>(std::memchr(start, 0, size - m_IndexedBytes));
        // An unterminated tail of a stored buffer names nothing.
        if (end == nullptr)
        {
            m_IndexedBytes = size;
            return;
        }
        const std::string_view text(start, static_cast<size_t>(end - start));
        const size_t hash = std::hash<std::string_view>()(text);
        // Only the first copy of a repeated text is entered: for "ab\0ab\0" offset 0 goes in and
        // offset 3 does not.
        if (FindIndexedString(text, hash) < 0)
            m_StringIndex.emplace(hash, static_cast<uint32_t>(m_IndexedBytes));
        m_IndexedBytes += text.size() + 1;
    }
}

uint32_t TypeTree::AddString(const char* text)
{
    const size_t length = std::strlen(text);
    if (const CommonStringTable* table = GetCommonStringTable())
    {
        if (const char* common = table->Find(text, length))
            return static_cast<uint32_t>(common - CommonStringBuffer) | TypeTreeNode::kCommonStringBit;
    }
    IndexStrings();
    const std::string_view wanted(text, length);
    const size_t hash = std::hash<std::string_view>()(wanted);
    if (const int64_t stored = FindIndexedString(wanted, hash); stored >= 0)
        return static_cast<uint32_t>(stored);
    const uint32_t offset = static_cast<uint32_t>(m_StringBuffer.size());
    // The terminator is stored too: "data" added to a 10-byte buffer gets offset 10 and leaves 15
    // bytes.
    m_StringBuffer.resize_uninitialized(offset + length + 1);
    std::memcpy(m_StringBuffer.data() + offset, text, length + 1);
    m_StringIndex.emplace(hash, offset);
    m_IndexedBytes = m_StringBuffer.size();
    return offset;
}

size_t TypeTree::AddNode(uint8_t level, const char* fieldName, const char* typeName)
{
    TypeTreeNode node;
    node.m_Level = level;
    node.m_TypeStrOffset = AddString(typeName);
    node.m_NameStrOffset = AddString(fieldName);
    node.m_Index = static_cast<int32_t>(m_Nodes.size());
    DropLayout();
    m_Nodes.push_back(node);
    return m_Nodes.size() - 1;
}

int TypeTree::FirstChild(size_t index) const
{
    // Depth-first order puts a first child directly behind its parent, so one look decides. With
    // levels 0, 1, 2, 1 node 1 has child 2 and node 2 has none.
    if (index + 1 < m_Nodes.size() && m_Nodes[index + 1].m_Level == m_Nodes[index].m_Level + 1)
        return static_cast<int>(index + 1);
    return -1;
}

int TypeTree::NextSibling(size_t index) const
{
    const uint8_t level = m_Nodes[index].m_Level;
    // Deeper nodes are descendants and are passed over; a shallower one means the parent has
    // ended. With levels 0, 1, 2, 1 the sibling of node 1 is node 3.
    for (size_t i = index + 1; i < m_Nodes.size(); ++i)
    {
        if (m_Nodes[i].m_Level == level)
            return static_cast<int>(i);
        if (m_Nodes[i].m_Level < level)
            return -1;
    }
    return -1;
}

int TypeTree::Parent(size_t index) const
{
    const uint8_t level = m_Nodes[index].m_Level;
    // The nearest earlier node on a lower level is the parent; whatever lies between belongs to
    // earlier siblings.
    for (size_t i = index; i-- > 0;)
    {
        if (m_Nodes[i].m_Level < level)
            return static_cast<int>(i);
    }
    return -1;
}

TypeTreeCursor TypeTreeCursor::FindChild(const char* name) const
{
    // Step turns -1 into an invalid cursor, so a chain of lookups can be tested once at its end.
    return IsValid() ? Step(m_Tree->Layout().FindChild(m_Index, name)) : TypeTreeCursor();
}

TypeTreeCursor TypeTreeCursor::Next() const
{
    return IsValid() ? Step(m_Tree->Layout().NextSibling(m_Index)) : TypeTreeCursor();
}

namespace
{
// One past the last NUL of `text` (0 when none): an offset below it names a
// terminated text. Found once per buffer, as a scan per name would cost
// every node the length of the text it names.
size_t TerminatedPrefix(const char* text, size_t size)
{
    while (size > 0 && text[size - 1] != '\0')
        --size;
    return size;
}

bool IsValidString(uint32_t offset, size_t terminatedStrings)
{
    static const size_t terminatedCommon = TerminatedPrefix(CommonStringBuffer, kCommonStringBufferSize);
    if (offset & TypeTreeNode::kCommonStringBit)
        return (offset & ~TypeTreeNode::kCommonStringBit) < terminatedCommon;
    return offset < terminatedStrings;
}
}

bool TypeTree::Assign(const TypeTreeNode* nodes, size_t nodeCount, const char* strings, size_t stringSize)
{
    // Clearing first leaves the tree empty on the early returns, so the arguments must not point
    // into this tree's own arrays.
    Clear();
    if (nodeCount == 0 || nodes[0].m_Level != 0)
        return false;
    const size_t terminated = TerminatedPrefix(strings, stringSize);
    for (size_t i = 0; i < nodeCount; ++i)
    {
        const TypeTreeNode& node = nodes[i];
        // Levels 0, 1, 3 fail because the last node would have no parent; a second 0 would start
        // another tree.
        if (i > 0 && (node.m_Level == 0 || node.m_Level > nodes[i - 1].m_Level + 1))
            return false;
        if (node.m_Level > kMaxLevel || node.m_ByteSize < -1)
            return false;
        // This has to come before FieldName is used, as StringAt does no bounds check.
        if (!IsValidString(node.m_TypeStrOffset, terminated) || !IsValidString(node.m_NameStrOffset, terminated))
            return false;
    }
    m_Nodes.assign(nodes, nodes + nodeCount);
    m_StringBuffer.assign(strings, strings + stringSize);
    if (std::strcmp(FieldName(0), "Base") != 0)
    {
        Clear();
        return false;
    }
    for (size_t i = 0; i < nodeCount; ++i)
    {
        m_Nodes[i].m_Index = static_cast<int32_t>(i);
        if (!m_Nodes[i].IsArray())
            continue;
        // An array is its "size" (4 bytes) then exactly one "data" element.
        const int size = FirstChild(i);
        const int data = size < 0 ? -1 : NextSibling(static_cast<size_t>(size));
        // The test of data comes first: when it passes, size is a real index too, and the checks
        // after it can use both.
        if (data < 0 || NextSibling(static_cast<size_t>(data)) >= 0 || m_Nodes[static_cast<size_t>(size)].m_ByteSize != 4 ||
            m_Nodes[static_cast<size_t>(size)].IsArray() || std::strcmp(FieldName(static_cast<size_t>(size)), "size") != 0 ||
            std::strcmp(FieldName(static_cast<size_t>(data)), "data") != 0)
        {
            Clear();
            return false;
        }
    }
    return true;
}

bool TypeTree::Equals(const TypeTree& other) const
{
    if (m_Nodes.size() != other.m_Nodes.size())
        return false;
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        const TypeTreeNode& a = m_Nodes[i];
        const TypeTreeNode& b = other.m_Nodes[i];
        // Names go by text because the same name may sit at different offsets in the two trees;
        // m_Index and byte offsets do not count.
        if (a.m_Level != b.m_Level || a.m_Version != b.m_Version || a.m_ByteSize != b.m_ByteSize || a.m_TypeFlags != b.m_TypeFlags ||
            a.m_MetaFlag != b.m_MetaFlag || std::strcmp(TypeName(i), other.TypeName(i)) != 0 || std::strcmp(FieldName(i), other.FieldName(i)) != 0)
            return false;
    }
    return true;
}
