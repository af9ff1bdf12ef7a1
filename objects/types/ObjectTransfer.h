#pragma once

// What an engine class's .cpp needs to serialize: the transfer passes, object
// references and the definition of the five transfer slots.
#include "files/serialization/Transfer.h"
#include "objects/types/Object.h"

// Transfer option: components and GameObjects leave out their links to each
// other (clones set those links up themselves).
constexpr uint32_t kTransferSkipGameObjectLinks = kTransferForClone;

// An object reference stored under its own type name ("PPtr<GameObject>"):
// a file id and a path id, or the instance id itself in memory passes.
struct SerializedReference
{
    int32_t& instanceID;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

// A stored reference to an object of any class ("PPtr<Object>"), held by value in arrays.
struct ObjectReference
{
    int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Object>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.TransferPPtr(instanceID); }
};

template<class TransferFunction>
void TransferReference(TransferFunction& transfer, int32_t& instanceID, const char* name, const char* typeName,
                       TransferMetaFlags metaFlags = kNoTransferFlags)
{
    SerializedReference reference{ instanceID };
    transfer.TransferWithTypeString(reference, name, typeName, metaFlags);
}

// A reference field held as a pointer: stored as its instance id and, when the
// pass reads or remaps it, resolved again and kept only if it is a T.
template<class T, class TransferFunction>
void TransferObjectPointer(TransferFunction& transfer, T*& object, const char* name, const char* typeName,
                           TransferMetaFlags metaFlags = kNoTransferFlags)
{
    int32_t instanceID = object != nullptr ? object->GetInstanceID() : 0;
    TransferReference(transfer, instanceID, name, typeName, metaFlags);
    if (transfer.IsReadingPPtr())
        object = dynamic_instanceID_cast<T>(instanceID);
}

// Defines the five transfer slots of a class declared with VISTREL_DECLARE_TRANSFER:
// every pass runs the class's Transfer body; the type tree wraps it in the
// root node "Base" typed with the class name (the reading pass starts on that node).
#define VISTREL_IMPLEMENT_TRANSFER(Class)                                                        \
    void Class::TransferStreamedWrite(StreamedBinaryWrite& transfer) { Transfer(transfer); }     \
    void Class::TransferStreamedRead(StreamedBinaryRead& transfer) { Transfer(transfer); }       \
    void Class::TransferRemapPPtr(RemapPPtrTransfer& transfer) { Transfer(transfer); }           \
    void Class::TransferSafeBinaryRead(SafeBinaryRead& transfer) { Transfer(transfer); }         \
    void Class::TransferTypeTree(TypeTreeBuilder& transfer)                                      \
    {                                                                                            \
        transfer.BeginTransfer("Base", GetRuntimeType().className, this, kNoTransferFlags);      \
        Transfer(transfer);                                                                      \
        transfer.EndTransfer();                                                                  \
    }                                                                                            \
    INSTANTIATE_TEMPLATE_TRANSFER(Class)
