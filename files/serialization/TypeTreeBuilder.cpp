/*
 * Turns a transfer pass into a type tree: each BeginTransfer appends a node at the current stack
 * depth, and the matching EndTransfer works out its byte size from its children. The stack holds
 * node indices, not references, because appending nodes may move the array. Begin and End calls
 * must pair up, and Align applies to whichever child closed last.
 */
#include "files/serialization/TypeTreeBuilder.h"

TypeTreeBuilder::TypeTreeBuilder(TypeTree& tree, uint32_t flags)
    : TransferBase(flags), m_Tree(tree), m_Stack(MemLabelId::TypeTree), m_PushedMetaFlags(MemLabelId::TypeTree)
{
    m_Tree.Clear();
}

void TypeTreeBuilder::SetObjectRange(const void* object, size_t size)
{
    m_Object = static_cast<const char*>(object);
    m_ObjectSize = size;
}

void TypeTreeBuilder::BeginTransfer(const char* name, const char* typeName, const void* data, TransferMetaFlags metaFlags)
{
    uint32_t flags = metaFlags;
    if (!m_Stack.empty())
        flags |= CurrentNode().m_MetaFlag & ~(kAlignBytesFlag | kAnyChildUsesAlignBytesFlag);
    if (!m_PushedMetaFlags.empty())
        flags |= m_PushedMetaFlags.back();
    const size_t index = m_Tree.AddNode(static_cast<uint8_t>(m_Stack.size()), name, typeName);
    TypeTreeNode& node = m_Tree.Node(index);
    // Flags from the parent and from PushMetaFlags reach the node, but an align bit among them
    // does not; only one passed for this field itself is set below.
    node.m_MetaFlag = flags & ~kAlignBytesFlag;
    m_Stack.push_back(index);
    // Nothing has closed under the new node yet, so Align called now does nothing.
    m_LastClosed = SIZE_MAX;
    // An align request in the flags applies after the field.
    if (metaFlags & kAlignBytesFlag)
        node.m_MetaFlag |= kAlignBytesFlag;
    // Fields passed as copies live outside the object.
    const char* field = static_cast<const char*>(data);
    if (m_Object != nullptr && field >= m_Object && field < m_Object + m_ObjectSize)
        m_Tree.SetByteOffset(index, static_cast<int32_t>(field - m_Object));
}

void TypeTreeBuilder::EndTransfer()
{
    const size_t index = m_Stack.back();
    TypeTreeNode& node = m_Tree.Node(index);
    const int child = m_Tree.FirstChild(index);
    if (child >= 0)
    {
        int32_t size = 0;
        for (int c = child; c >= 0; c = m_Tree.NextSibling(static_cast<size_t>(c)))
        {
            const TypeTreeNode& childNode = m_Tree.Node(static_cast<size_t>(c));
            if (childNode.m_MetaFlag & kAlignBytesFlag)
                node.m_MetaFlag |= kAnyChildUsesAlignBytesFlag;
            // One child of unknown size makes the sum -1 for good; children of 4 and 8 bytes give
            // 12. Alignment deeper down arrives here the same way, as a child whose size is
            // already -1.
            if (size >= 0)
                size = childNode.m_ByteSize < 0 ? -1 : size + childNode.m_ByteSize;
        }
        // Alignment inside makes the size depend on where the node starts.
        node.m_ByteSize = (node.m_MetaFlag & kAnyChildUsesAlignBytesFlag) ? -1 : size;
    }
    if (node.IsArray())
        node.m_ByteSize = -1;
    m_Stack.pop_back();
    m_LastClosed = index;
}

// Leaves the array node open with its "size" child done; the caller adds "data" and then closes
// it.
void TypeTreeBuilder::BeginArrayTransfer(const char* name, const char* typeName, const void* size, TransferMetaFlags metaFlags)
{
    BeginTransfer(name, typeName, size, metaFlags);
    CurrentNode().m_TypeFlags |= TypeTreeNode::kFlagIsArray;
    int32_t count = 0;
    Transfer(count, "size");
}

void TypeTreeBuilder::EndArrayTransfer()
{
    EndTransfer();
}

void TypeTreeBuilder::TransferString(core::string&)
{
    char element = 0;
    int32_t size = 0;
    BeginArrayTransfer("Array", "Array", &size, kNoTransferFlags);
    Transfer(element, "data");
    EndArrayTransfer();
    // Comes after the array has closed, so that the flag lands on "Array" and not on its "data"
    // child.
    Align();
}

void TypeTreeBuilder::TransferPPtr(int32_t&)
{
    int32_t fileID = 0;
    int64_t pathID = 0;
    Transfer(fileID, "m_FileID");
    Transfer(pathID, "m_PathID");
}

void TypeTreeBuilder::TransferTypeless(uint32_t*, const char* name, TransferMetaFlags metaFlags)
{
    uint8_t element = 0;
    int32_t size = 0;
    BeginTransfer(name, "TypelessData", nullptr, metaFlags);
    CurrentNode().m_TypeFlags |= TypeTreeNode::kFlagIsArray;
    Transfer(size, "size");
    Transfer(element, "data");
    EndTransfer();
    Align();
}

void TypeTreeBuilder::SetVersion(int version)
{
    CurrentNode().m_Version = static_cast<int16_t>(version);
}

void TypeTreeBuilder::Align()
{
    if (m_LastClosed == SIZE_MAX)
        return;
    m_Tree.Node(m_LastClosed).m_MetaFlag |= kAlignBytesFlag;
    if (!m_Stack.empty())
        CurrentNode().m_MetaFlag |= kAnyChildUsesAlignBytesFlag;
}

void TypeTreeBuilder::PushMetaFlags(TransferMetaFlags flags)
{
    // Each entry already includes those below it, so the top alone is what applies: pushing 0x1
    // and then 0x800000 leaves 0x800001 on top.
    const uint32_t inherited = m_PushedMetaFlags.empty() ? 0 : m_PushedMetaFlags.back();
    m_PushedMetaFlags.push_back(inherited | flags);
}

void TypeTreeBuilder::PopMetaFlags()
{
    if (!m_PushedMetaFlags.empty())
        m_PushedMetaFlags.pop_back();
}
