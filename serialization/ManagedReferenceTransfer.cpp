// The "references" node: every object held by a [SerializeReference] field of
// the outermost object (directly or through other such objects), once each,
// with the names of its class and its fields. Each object's fields are stored
// with their own type tree, so they read by name even after its class changed
// and whatever class it is.

#include <cinttypes>
#include <cstring>

#include "core/log/Log.h"
#include "files/serialization/ByteSwap.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/CacheWriterBase.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/Metadata.h"
#include "serialization/ManagedObjectTransfer.h"
#include "serialization/ManagedSerializationClasses.h"
#include "serialization/ManagedTransferState.h"
#include "serialization/StoredFieldShape.h"
#include "serialization/TransferPassTraits.h"

namespace
{
struct ReferencedManagedType
{
    core::string className;
    core::string nameSpace;
    core::string assembly;

    static const char* GetTypeString() { return "ReferencedManagedType"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(className, "class");
        transfer.Transfer(nameSpace, "ns");
        transfer.Transfer(assembly, "asm");
    }
};

struct ReferencedObjectRecord
{
    int64_t rid = ManagedReferenceContext::kNullReferenceId;
    ReferencedManagedType type;
    // The object's type tree and fields (see WriteObjectData).
    dynamic_array<uint8_t> data;

    static const char* GetTypeString() { return "ReferencedObject"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rid, "rid");
        transfer.Transfer(type, "type");
        transfer.Transfer(data, "data", kAlignBytesFlag);
    }
};

struct ManagedReferencesRegistry
{
    int32_t version = 2;
    dynamic_array<ReferencedObjectRecord> RefIds;

    static const char* GetTypeString() { return "ManagedReferencesRegistry"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(version, "version");
        transfer.Transfer(RefIds, "RefIds");
    }
};

static_assert(sizeof(TypeTreeNode) == 24, "type tree nodes are stored as 24 bytes");

// The numbers of a stored node in the other byte order.
void SwapNodeBytes(TypeTreeNode& node)
{
    SwapEndianBytes(node.m_Version);
    SwapEndianBytes(node.m_TypeStrOffset);
    SwapEndianBytes(node.m_NameStrOffset);
    SwapEndianBytes(node.m_ByteSize);
    SwapEndianBytes(node.m_Index);
    SwapEndianBytes(node.m_MetaFlag);
}

// Object data: u32 node count, u32 string size, the nodes, the strings, then the
// fields as the streamed write stores them. In the byte order of the data it is
// stored in, as every other number of that data.
void WriteObjectData(ScriptingObjectPtr object, ScriptingClassPtr klass, ManagedTransferState& state, dynamic_array<uint8_t>& out)
{
    const uint32_t flags = state.GetFlags();
    const bool swap = (flags & kSwapEndianess) != 0;
    TypeTree tree;
    TypeTreeBuilder builder(tree, flags & ~kSwapEndianess);
    builder.BeginTransfer("Base", ScriptingClassGetName(klass), nullptr, kNoTransferFlags);
    RunClassCommands(static_cast<ScriptingObjectPtr>(nullptr), klass, builder, state);
    builder.EndTransfer();

    dynamic_array<uint8_t> fields(MemLabelId::Serialization);
    MemoryCacheWriter sink(fields);
    StreamedBinaryWrite writer(flags);
    writer.SetPPtrFileResolver(state.GetPPtrFileResolver());
    writer.SetUserData(state.GetUserData());
    writer.BeginWriting(sink);
    RunClassCommands(object, klass, writer, state);
    writer.EndWriting();

    uint32_t header[2] = {static_cast<uint32_t>(tree.NodeCount()), static_cast<uint32_t>(tree.StringBuffer().size())};
    const size_t nodeBytes = tree.NodeCount() * sizeof(TypeTreeNode);
    dynamic_array<TypeTreeNode> swappedNodes(MemLabelId::TempAlloc);
    const TypeTreeNode* nodes = tree.Nodes().data();
    if (swap)
    {
        SwapEndianBytes(header[0]);
        SwapEndianBytes(header[1]);
        swappedNodes.assign(tree.Nodes().begin(), tree.Nodes().end());
        for (TypeTreeNode& node : swappedNodes)
            SwapNodeBytes(node);
        nodes = swappedNodes.data();
    }
    out.resize_uninitialized(sizeof(header) + nodeBytes + tree.StringBuffer().size() + fields.size());
    uint8_t* cursor = out.data();
    // A part may be empty, and its storage null: a layout of common strings only has no strings.
    auto append = [&cursor](const void* bytes, size_t size) {
        if (size != 0)
            std::memcpy(cursor, bytes, size);
        cursor += size;
    };
    append(header, sizeof(header));
    append(nodes, nodeBytes);
    append(tree.StringBuffer().data(), tree.StringBuffer().size());
    append(fields.data(), fields.size());
}

// False when the data does not hold a valid type tree or its fields cannot be read through.
bool ReadObjectData(ScriptingObjectPtr object, ScriptingClassPtr klass, ManagedTransferState& state, const dynamic_array<uint8_t>& data)
{
    const uint32_t flags = state.GetFlags();
    const bool swap = (flags & kSwapEndianess) != 0;
    uint32_t header[2];
    if (data.size() < sizeof(header))
        return false;
    std::memcpy(header, data.data(), sizeof(header));
    if (swap)
    {
        SwapEndianBytes(header[0]);
        SwapEndianBytes(header[1]);
    }
    const size_t available = data.size() - sizeof(header);
    if (header[0] == 0 || header[0] > available / sizeof(TypeTreeNode) || header[1] > available - header[0] * sizeof(TypeTreeNode))
        return false;
    dynamic_array<TypeTreeNode> nodes(header[0], MemLabelId::TempAlloc);
    std::memcpy(nodes.data(), data.data() + sizeof(header), header[0] * sizeof(TypeTreeNode));
    if (swap)
    {
        for (TypeTreeNode& node : nodes)
            SwapNodeBytes(node);
    }
    const char* strings = reinterpret_cast<const char*>(data.data() + sizeof(header) + header[0] * sizeof(TypeTreeNode));
    TypeTree tree;
    if (!tree.Assign(nodes.data(), nodes.size(), strings, header[1]))
        return false;

    const size_t fieldsStart = sizeof(header) + header[0] * sizeof(TypeTreeNode) + header[1];
    MemoryCacheReader source(data.data() + fieldsStart, data.size() - fieldsStart);
    SafeBinaryRead reader(flags);
    reader.SetPPtrFileResolver(state.GetPPtrFileResolver());
    reader.SetUserData(state.GetUserData());
    reader.BeginReading(source, 0, data.size() - fieldsStart, tree);
    RunClassCommands(object, klass, reader, state);
    const bool failed = reader.HasError();
    reader.EndReading();
    return !failed;
}

// A class may have a field named like the stored objects' list, stored before
// the list, and a lookup by name finds the field. The list is then the next
// child of that name stored after the field, read in place: objects of one
// class share their stored layout, so no read may cost a copy of it.
bool ReadListAfterFieldOfItsName(SafeBinaryRead& transfer, ManagedReferencesRegistry& registry)
{
    const TypeTreeCursor current = transfer.CurrentCursor();
    const TypeTreeCursor first = current.FindChild("references");
    if (!first.IsValid() || IsStoredReferencesList(current, first))
        return false;
    // Only on the object's own node, the one its read started on. After a
    // failure nothing more is read.
    if (current.Index() != 0 || transfer.HasError())
        return false;
    transfer.PassStoredChild(first);
    // Without a namesake after the field there is no list.
    if (transfer.FindStoredChild("references").Index() != first.Index())
        transfer.Transfer(registry, "references");
    return true;
}

const char* RidText(int64_t rid, char (&buffer)[32])
{
    std::snprintf(buffer, sizeof(buffer), "%" PRId64, rid);
    return buffer;
}

// Stored entries that cannot be created or read, or that repeat an id. Damaged
// data may hold any number of them: the first of each kind is reported in
// full, the others only counted.
struct UnreadEntries
{
    size_t refused = 0;
    size_t damaged = 0;
    size_t repeated = 0;
    size_t tooLarge = 0;

    void ReportTheOthers() const
    {
        if (refused > 1)
            LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                      "%zu more [SerializeReference] objects cannot be created; references to them are null", refused - 1);
        if (damaged > 1)
            LogFormat(kLogError | kLogNoStackTrace, "%zu more [SerializeReference] objects have damaged stored data; their fields keep their values",
                      damaged - 1);
        if (tooLarge > 1)
            LogFormat(kLogError | kLogNoStackTrace,
                      "%zu more [SerializeReference] objects take more memory than the stored data allows; references to them are null",
                      tooLarge - 1);
        if (repeated > 1)
            LogFormat(kLogError | kLogNoStackTrace,
                      "%zu more stored [SerializeReference] objects repeat an id; references to them get the last one stored", repeated - 1);
    }
};

// Creates and reads the object of one stored entry; null (logged) when its class is gone or unusable.
ScriptingObjectPtr ReadReferencedObject(const ReferencedObjectRecord& record, ManagedTransferState& state, UnreadEntries& unread)
{
    char rid[32];
    // No class has a NUL in its names; the text before one may name another class.
    const ReferencedManagedType& type = record.type;
    if (type.className.find('\0') != core::string::npos || type.nameSpace.find('\0') != core::string::npos ||
        type.assembly.find('\0') != core::string::npos)
    {
        if (unread.refused++ == 0)
            LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                      "The [SerializeReference] object %s cannot be created: its stored names hold a NUL character; references to it are null",
                      RidText(record.rid, rid));
        return nullptr;
    }
    ScriptingClassPtr klass = ManagedReferenceContext::ManagedClassFromTypeNames(record.type.className, record.type.nameSpace,
                                                                                 record.type.assembly);
    // The data names the class: only script classes are created, never core-library or engine ones.
    ScriptingClassPtr engineObject = GetManagedSerializationClasses().engineObject;
    if (klass == nullptr || ScriptingClassGetImage(klass) == ScriptingGetCorlib() || ScriptingClassIsValueType(klass) ||
        ScriptingClassIsAbstract(klass) || ScriptingClassIsInterface(klass) || ScriptingClassIsGeneric(klass) ||
        (engineObject != nullptr && ScriptingClassHasParent(klass, engineObject)))
    {
        if (unread.refused++ == 0)
            LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                      "The [SerializeReference] object %s of type '%s.%s' (assembly '%s') cannot be created; references to it are null",
                      RidText(record.rid, rid), record.type.nameSpace.c_str(), record.type.className.c_str(), record.type.assembly.c_str());
        return nullptr;
    }
    // Every entry's object draws on the allowance of the whole read, or a file
    // of many small entries would make its count of large objects.
    if (!state.TakeMemory(ReadObjectMemory(klass)))
    {
        if (unread.tooLarge++ == 0)
            LogFormat(kLogError | kLogNoStackTrace,
                      "The [SerializeReference] object %s of type '%s.%s' takes more memory than the stored data allows; references to it are null",
                      RidText(record.rid, rid), record.type.nameSpace.c_str(), record.type.className.c_str());
        return nullptr;
    }
    ScriptingObjectPtr object = ScriptingObjectNewAndConstructLogged(klass);
    if (object != nullptr && !ReadObjectData(object, klass, state, record.data) && unread.damaged++ == 0)
        LogFormat(kLogError | kLogNoStackTrace, "The stored data of [SerializeReference] object %s is damaged; its fields keep their values",
                  RidText(record.rid, rid));
    return object;
}
}

bool IsStoredReferencesList(const TypeTreeCursor& parent, const TypeTreeCursor& node)
{
    // The object's own node is the tree's first; a node's parent is found by a walk back over the tree.
    return parent.Index() == 0 && std::strcmp(node.Name(), "references") == 0 &&
           std::strcmp(node.Type(), ManagedReferencesRegistry::GetTypeString()) == 0;
}

template<class TransferFunction>
void TransferReferencedObjects(TransferFunction& transfer, ManagedTransferState& state)
{
    ManagedReferenceContext& references = state.References();
    if constexpr (kIsTypeTreePass<TransferFunction>)
    {
        ManagedReferencesRegistry registry;
        transfer.Transfer(registry, "references");
    }
    else if constexpr (kIsWritePass<TransferFunction>)
    {
        // Writing an object registers the objects it refers to, which join the queue.
        ManagedReferencesRegistry registry;
        registry.version = references.blockVersion;
        for (size_t i = 0; i < references.QueuedCount(); ++i)
        {
            ScriptingObjectPtr object = references.QueuedObject(i);
            ScriptingClassPtr klass = ScriptingObjectGetClass(object);
            ReferencedObjectRecord& record = registry.RefIds.emplace_back();
            record.rid = references.QueuedId(i);
            ManagedReferenceContext::ManagedTypeNamesFromClass(klass, record.type.className, record.type.nameSpace, record.type.assembly);
            WriteObjectData(object, klass, state, record.data);
        }
        transfer.Transfer(registry, "references");
        references.EndManagedReferenceWrite();
    }
    else if constexpr (kIsRemapPass<TransferFunction>)
    {
        for (size_t i = 0; i < references.QueuedCount(); ++i)
        {
            ScriptingObjectPtr object = references.QueuedObject(i);
            RunClassCommands(object, ScriptingObjectGetClass(object), transfer, state);
        }
        references.EndManagedReferenceWrite();
    }
    else
    {
        ManagedReferencesRegistry registry;
        bool read = false;
        if constexpr (kIsSafeReadPass<TransferFunction>)
            read = ReadListAfterFieldOfItsName(transfer, registry);
        if (!read)
            transfer.Transfer(registry, "references");
        // A later version may lay its entries out otherwise: none is made.
        if (registry.version > references.blockVersion)
        {
            LogFormat(kLogError | kLogNoStackTrace,
                      "The list of [SerializeReference] objects being deserialized is from a more recent version of Zeroza. This is not supported and objects will be skipped.");
            references.DropFieldReferences();
            return;
        }
        // Entries are read one after the other: a cycle is only ids, resolved at the end.
        UnreadEntries unread;
        for (const ReferencedObjectRecord& record : registry.RefIds)
        {
            if (record.rid == ManagedReferenceContext::kNullReferenceId)
                continue;
            // Our writer stores each object under an id of its own; the last one stored wins.
            if (references.AddManagedReference(record.rid, ReadReferencedObject(record, state, unread)) && unread.repeated++ == 0)
            {
                char rid[32];
                LogFormat(kLogError | kLogNoStackTrace,
                          "The [SerializeReference] object stored under Refid %s replaces an earlier one under the same id; references to it get the last one stored",
                          RidText(record.rid, rid));
            }
        }
        unread.ReportTheOthers();
    }
}

#define INSTANTIATE_REFERENCED_OBJECTS_TRANSFER(Pass) template void TransferReferencedObjects<Pass>(Pass&, ManagedTransferState&);
INSTANTIATE_FOR_TRANSFER_PASSES(INSTANTIATE_REFERENCED_OBJECTS_TRANSFER)
