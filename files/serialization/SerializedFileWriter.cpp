/*
 * Gathers types, external paths and objects in memory, then lays them out as one image: a 40-byte
 * header, the metadata, and the object data. AddType comes before the AddObject calls that use its
 * index, and the position of a type or path in its array is what the file stores. WriteToMemory is
 * const and builds the image afresh from what was collected; WriteToFile passes that image on to
 * disk.
 */
#include "files/serialization/SerializedFileWriter.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "files/filesystem/AtomicFileWrite.h"
#include "files/serialization/ByteCursor.h"

SerializedFileWriter::SerializedFileWriter()
    : m_Types(MemLabelId::Serialization), m_Objects(MemLabelId::Serialization), m_Externals(MemLabelId::Serialization)
{
}

uint32_t SerializedFileWriter::AddType(int32_t classID, const TypeTree& tree)
{
    // Entries are only appended, so an index handed out earlier stays valid. Both class and tree
    // must match: the same class with a second tree gets an index of its own.
    for (size_t i = 0; i < m_Types.size(); ++i)
    {
        if (m_Types[i].classID == classID && m_Types[i].typeTree.Equals(tree))
            return static_cast<uint32_t>(i);
    }
    SerializedType& type = m_Types.emplace_back();
    type.classID = classID;
    type.typeTree = tree;
    return static_cast<uint32_t>(m_Types.size() - 1);
}

int32_t SerializedFileWriter::AddExternal(core::string_ref path)
{
    // The reader refuses a file listing such a path as a whole.
    if (!path.empty() && std::memchr(path.data(), '\0', path.size()) != nullptr)
        return -1;
    // A path listed before gives its earlier id. Ids are the array position plus one, because 0 in
    // a stored reference means the referring file itself: the first path gets 1.
    for (size_t i = 0; i < m_Externals.size(); ++i)
    {
        if (core::string_ref(m_Externals[i].data(), m_Externals[i].size()) == path)
            return static_cast<int32_t>(i + 1);
    }
    m_Externals.emplace_back(path, MemLabelId::Serialization);
    return static_cast<int32_t>(m_Externals.size());
}

bool SerializedFileWriter::AddObject(int64_t pathID, uint32_t typeIndex, const void* data, size_t size)
{
    // The object table stores sizes in 32 bits, so larger data is refused here instead of being
    // cut short.
    if (pathID == 0 || size > UINT32_MAX || typeIndex >= m_Types.size())
        return false;
    // Runs after the other checks, so a refused object does not use up its path id and can be
    // added again with valid arguments.
    if (!m_PathIDs.insert(pathID).second)
        return false;
    PendingObject& object = m_Objects.emplace_back();
    object.pathID = pathID;
    object.typeIndex = typeIndex;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    object.data.assign(bytes, bytes + size);
    return true;
}

bool SerializedFileWriter::WriteToMemory(dynamic_array<uint8_t>& out) const
{
    out.clear();
    // A tree the reader would refuse makes the whole file unreadable.
    for (const SerializedType& type : m_Types)
    {
        TypeTree check;
        const TypeTree& tree = type.typeTree;
        // Assign serves as the check: the tree's own nodes and strings are loaded into a scratch
        // tree that is then dropped.
        if (!check.Assign(tree.Nodes().data(), tree.NodeCount(), tree.StringBuffer().data(), tree.StringBuffer().size()))
        {
            LogFormat(kLogError, "Cannot write serialized file: the type tree of class %d is malformed", type.classID);
            return false;
        }
    }
    dynamic_array<const PendingObject*> sorted(MemLabelId::TempAlloc);
    for (const PendingObject& object : m_Objects)
        sorted.push_back(&object);
    // Orders by path id, so the object table and data do not depend on the order of the AddObject
    // calls. The table loop and the data loop below must both walk this array, or the offsets
    // would point at other objects' bytes.
    std::sort(sorted.begin(), sorted.end(), [](const PendingObject* a, const PendingObject* b) { return a->pathID < b->pathID; });

    dynamic_array<uint8_t> metadata(MemLabelId::TempAlloc);
    ByteAppender meta(metadata);
    meta.Write(static_cast<uint32_t>(m_Types.size()));
    for (const SerializedType& type : m_Types)
    {
        const TypeTree& tree = type.typeTree;
        meta.Write(type.classID);
        meta.Write(static_cast<uint32_t>(tree.NodeCount()));
        meta.Write(static_cast<uint32_t>(tree.StringBuffer().size()));
        for (const TypeTreeNode& node : tree.Nodes())
        {
            meta.Write(node.m_Version);
            meta.Write(node.m_Level);
            meta.Write(node.m_TypeFlags);
            meta.Write(node.m_TypeStrOffset);
            meta.Write(node.m_NameStrOffset);
            meta.Write(node.m_ByteSize);
            meta.Write(node.m_MetaFlag);
            meta.Write(uint32_t(0));
        }
        meta.WriteBytes(tree.StringBuffer().data(), tree.StringBuffer().size());
    }
    meta.Write(static_cast<uint32_t>(sorted.size()));
    uint64_t dataStart = 0;
    for (const PendingObject* object : sorted)
    {
        meta.Write(object->pathID);
        meta.Write(dataStart);
        meta.Write(static_cast<uint32_t>(object->data.size()));
        meta.Write(object->typeIndex);
        // Rounds up to the next multiple of 8. Objects of 5, 12 and 3 bytes start at 0, 8 and 24:
        // 8 + 12 = 20, rounded to 24. The padding after each object in the data loop must follow
        // the same rule.
        dataStart = (dataStart + object->data.size() + 7) & ~uint64_t(7);
    }
    meta.Write(static_cast<uint32_t>(m_Externals.size()));
    for (const core::string& external : m_Externals)
    {
        meta.Write(static_cast<uint32_t>(external.size()));
        meta.WriteBytes(external.data(), external.size());
    }

    // Checked before the first byte goes into `out`, which keeps it empty on failure.
    if (metadata.size() > SerializedFile::kMaxMetadataSize)
    {
        LogFormat(kLogError, "Cannot write serialized file: its metadata (%zu bytes) is larger than a reader takes", metadata.size());
        return false;
    }

    // Data begins at the next multiple of 16 after the metadata: 100 bytes of it give 40 + 100 =
    // 140, so 144. The PadTo(16) below has to arrive at this same offset.
    const uint64_t dataOffset = (SerializedFile::kHeaderSize + metadata.size() + 15) & ~uint64_t(15);
    ByteAppender file(out);
    file.WriteBytes(SerializedFile::kSignature, 8);
    file.Write(SerializedFile::kFormatVersion);
    // Only records the byte order. Object bytes are copied as they were given, so they must
    // already have been written in that order.
    file.Write(static_cast<uint8_t>(m_BigEndian ? 1 : 0));
    file.WriteBytes("\0\0\0", 3);
    file.Write(static_cast<uint64_t>(metadata.size()));
    file.Write(dataOffset);
    // Holds the place of the file size, at byte 32 of the header, until the total is known.
    file.Write(uint64_t(0));
    file.WriteBytes(metadata.data(), metadata.size());
    file.PadTo(16);
    for (const PendingObject* object : sorted)
    {
        file.WriteBytes(object->data.data(), object->data.size());
        file.PadTo(8);
    }
    const uint64_t fileSize = out.size();
    std::memcpy(out.data() + 32, &fileSize, sizeof(fileSize));
    return true;
}

bool SerializedFileWriter::WriteToFile(const char* path) const
{
    dynamic_array<uint8_t> bytes(MemLabelId::TempAlloc);
    // A refused image stops here, before the path is touched.
    return WriteToMemory(bytes) && WriteFileAtomically(path, bytes.data(), bytes.size());
}
