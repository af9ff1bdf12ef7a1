#pragma once

#include "files/serialization/SerializeTraits.h"
#include "files/serialization/TransferBase.h"
#include "files/serialization/TypeTree.h"

// The type-tree generation pass: each transferred field becomes a node under
// the field being transferred. Start with BeginTransfer("Base", class name, ...)
// for the root, transfer the class, EndTransfer.
class TypeTreeBuilder : public TransferBase
{
public:
    TypeTreeBuilder(TypeTree& tree, uint32_t flags = 0);

    // The native object the tree describes: nodes of fields inside it record their byte offsets.
    void SetObjectRange(const void* object, size_t size);

    bool IsGeneratingTypeTree() const { return true; }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(), metaFlags);
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        BeginTransfer(name, typeName, &data, metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        EndTransfer();
    }

    template<class T>
    void TransferBasicData(T&)
    {
        CurrentNode().m_ByteSize = static_cast<int32_t>(sizeof(T));
    }

    template<class Container>
    void TransferSTLStyleArray(Container&, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typename Container::value_type element{};
        int32_t size = 0;
        BeginArrayTransfer("Array", "Array", &size, metaFlags);
        Transfer(element, "data");
        EndArrayTransfer();
    }

    void TransferString(core::string& data);
    void TransferPPtr(int32_t& instanceID);
    void TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(uint32_t, const void*) {}

    void BeginTransfer(const char* name, const char* typeName, const void* data, TransferMetaFlags metaFlags);
    void EndTransfer();
    void BeginArrayTransfer(const char* name, const char* typeName, const void* size, TransferMetaFlags metaFlags);
    void EndArrayTransfer();

    void SetVersion(int version);
    void Align();
    void PushMetaFlags(TransferMetaFlags flags);
    void PopMetaFlags();

    TypeTreeNode& CurrentNode() { return m_Tree.Node(m_Stack.back()); }

private:
    TypeTree& m_Tree;
    dynamic_array<size_t> m_Stack;
    dynamic_array<uint32_t> m_PushedMetaFlags;
    // The child most recently closed under the current node, or SIZE_MAX.
    size_t m_LastClosed = SIZE_MAX;
    const char* m_Object = nullptr;
    size_t m_ObjectSize = 0;
};
