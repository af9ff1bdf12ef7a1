#include "files/serialization/SerializedFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/log/Log.h"
#include "files/serialization/ByteCursor.h"
#include "files/serialization/SafeBinaryRead.h"
#include "files/serialization/StreamedBinaryRead.h"

namespace
{
constexpr size_t kStoredNodeSize = 24;
constexpr size_t kStoredObjectSize = 24;
constexpr size_t kObjectAlignment = 8;
}

SerializedFile::SerializedFile()
    : m_Types(MemLabelId::Serialization), m_Objects(MemLabelId::Serialization), m_Externals(MemLabelId::Serialization)
{
}

bool SerializedFile::Fail(const char* reason)
{
    m_Error = reason;
    m_BigEndian = false;
    m_DataOffset = 0;
    m_Types.clear();
    m_Objects.clear();
    m_Externals.clear();
    LogFormat(kLogError, "Invalid serialized file '%s': %s", m_Cacher != nullptr ? m_Cacher->GetPathName() : "", reason);
    return false;
}

bool SerializedFile::InitializeRead(CacheReaderBase& cacher)
{
    m_Cacher = &cacher;
    const uint64_t length = cacher.GetFileLength();
    uint8_t header[kHeaderSize];
    if (!cacher.DirectRead(header, 0, kHeaderSize))
        return Fail("the file is shorter than its header");
    ByteCursor cursor(header, kHeaderSize);
    char signature[8];
    cursor.ReadBytes(signature, 8);
    if (std::memcmp(signature, kSignature, 8) != 0)
        return Fail("wrong signature");
    if (cursor.Read<uint32_t>() != kFormatVersion)
        return Fail("unknown format version");
    const uint8_t byteOrder = cursor.Read<uint8_t>();
    const uint8_t* reserved = cursor.Take(3);
    const uint64_t metadataSize = cursor.Read<uint64_t>();
    const uint64_t dataOffset = cursor.Read<uint64_t>();
    const uint64_t fileSize = cursor.Read<uint64_t>();
    if (byteOrder > 1)
        return Fail("unknown byte order");
    if (reserved[0] != 0 || reserved[1] != 0 || reserved[2] != 0)
        return Fail("nonzero reserved header bytes");
    if (fileSize != length)
        return Fail("the file size does not match the header");
    if (metadataSize > length - kHeaderSize || dataOffset % 16 != 0 || dataOffset < kHeaderSize + metadataSize || dataOffset > length)
        return Fail("metadata or data outside the file");
    if (metadataSize > kMaxMetadataSize)
        return Fail("metadata larger than the reader's limit");
    m_BigEndian = byteOrder == 1;
    m_DataOffset = dataOffset;

    // The length is what the source declares (an archive node's blocks may not
    // decode to it): the buffer grows only as the bytes arrive.
    constexpr size_t kMetadataPiece = 1 << 20;
    dynamic_array<uint8_t> metadata(MemLabelId::TempAlloc);
    for (size_t at = 0; at < metadataSize;)
    {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kMetadataPiece, metadataSize - at));
        metadata.resize_uninitialized(at + piece);
        if (!cacher.DirectRead(metadata.data() + at, kHeaderSize + at, piece))
            return Fail("cannot read the metadata");
        at += piece;
    }
    return ReadMetadata(metadata.data(), metadata.size(), dataOffset, length - dataOffset);
}

bool SerializedFile::ReadMetadata(const uint8_t* data, size_t size, uint64_t, uint64_t dataSize)
{
    // Metadata is little-endian in every file (the writer stores it so): the
    // header's byte order is the object data's alone, swapped as it is read.
    ByteCursor cursor(data, size);
    const uint32_t typeCount = cursor.Read<uint32_t>();
    // Every type takes at least its 12-byte head and one node.
    if (!cursor.CanHold(typeCount, 12 + kStoredNodeSize))
        return Fail("type count past the end of the metadata");
    m_Types.resize(typeCount);
    dynamic_array<TypeTreeNode> nodes(MemLabelId::TempAlloc);
    for (SerializedType& type : m_Types)
    {
        type.classID = cursor.Read<int32_t>();
        const uint32_t nodeCount = cursor.Read<uint32_t>();
        const uint32_t stringSize = cursor.Read<uint32_t>();
        if (nodeCount == 0 || !cursor.CanHold(nodeCount, kStoredNodeSize))
            return Fail("type tree node count past the end of the metadata");
        nodes.resize(nodeCount);
        for (TypeTreeNode& node : nodes)
        {
            node.m_Version = cursor.Read<int16_t>();
            node.m_Level = cursor.Read<uint8_t>();
            node.m_TypeFlags = cursor.Read<uint8_t>();
            node.m_TypeStrOffset = cursor.Read<uint32_t>();
            node.m_NameStrOffset = cursor.Read<uint32_t>();
            node.m_ByteSize = cursor.Read<int32_t>();
            node.m_MetaFlag = cursor.Read<uint32_t>();
            if (cursor.Read<uint32_t>() != 0)
                return Fail("nonzero reserved word in a type tree node");
        }
        const uint8_t* strings = cursor.Take(stringSize);
        if (strings == nullptr)
            return Fail("type tree strings past the end of the metadata");
        if (!type.typeTree.Assign(nodes.data(), nodes.size(), reinterpret_cast<const char*>(strings), stringSize))
            return Fail("malformed type tree");
    }

    const uint32_t objectCount = cursor.Read<uint32_t>();
    if (!cursor.CanHold(objectCount, kStoredObjectSize))
        return Fail("object count past the end of the metadata");
    m_Objects.resize(objectCount);
    for (size_t i = 0; i < objectCount; ++i)
    {
        SerializedObjectInfo& object = m_Objects[i];
        object.pathID = cursor.Read<int64_t>();
        object.byteStart = cursor.Read<uint64_t>();
        object.byteSize = cursor.Read<uint32_t>();
        object.typeIndex = cursor.Read<uint32_t>();
        if (object.pathID == 0 || (i > 0 && object.pathID <= m_Objects[i - 1].pathID))
            return Fail("object path ids not sorted and unique");
        if (object.typeIndex >= typeCount)
            return Fail("object type index out of range");
        if (object.byteStart % kObjectAlignment != 0 || object.byteStart > dataSize || object.byteSize > dataSize - object.byteStart)
            return Fail("object data outside the file");
    }
    if (!ObjectsHoldTheirOwnBytes())
        return Fail("objects sharing data bytes");

    const uint32_t externalCount = cursor.Read<uint32_t>();
    if (!cursor.CanHold(externalCount, 4))
        return Fail("external count past the end of the metadata");
    m_Externals.resize(externalCount);
    for (core::string& external : m_Externals)
    {
        const uint32_t length = cursor.Read<uint32_t>();
        const uint8_t* text = cursor.Take(length);
        if (text == nullptr)
            return Fail("external path past the end of the metadata");
        if (std::memchr(text, '\0', length) != nullptr)
            return Fail("external path with a NUL byte");
        external.AssignChars(reinterpret_cast<const char*>(text), length);
    }
    if (cursor.Failed())
        return Fail("truncated metadata");
    m_Error = "";
    return true;
}

// Each object's bytes are its own: entries sharing bytes would make many
// objects of the same data, so what a load holds would not be bounded by the file.
bool SerializedFile::ObjectsHoldTheirOwnBytes() const
{
    // Written files store the objects in path id order one after the other.
    uint64_t end = 0;
    bool inOrder = true;
    for (const SerializedObjectInfo& object : m_Objects)
    {
        if (object.byteSize == 0)
            continue;
        inOrder = object.byteStart >= end;
        if (!inOrder)
            break;
        end = object.byteStart + object.byteSize;
    }
    if (inOrder)
        return true;
    dynamic_array<std::pair<uint64_t, uint64_t>> ranges(MemLabelId::TempAlloc);
    ranges.reserve(m_Objects.size());
    for (const SerializedObjectInfo& object : m_Objects)
    {
        if (object.byteSize != 0)
            ranges.emplace_back(object.byteStart, object.byteStart + object.byteSize);
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
    {
        if (ranges[i].first < ranges[i - 1].second)
            return false;
    }
    return true;
}

uint32_t SerializedFile::ReadFlags() const
{
    constexpr bool kHostIsBigEndian = false;
    return m_BigEndian != kHostIsBigEndian ? static_cast<uint32_t>(kSwapEndianess) : 0u;
}

const SerializedObjectInfo* SerializedFile::FindObject(int64_t pathID) const
{
    const SerializedObjectInfo* found =
        std::lower_bound(m_Objects.begin(), m_Objects.end(), pathID, [](const SerializedObjectInfo& o, int64_t id) { return o.pathID < id; });
    return found != m_Objects.end() && found->pathID == pathID ? found : nullptr;
}

bool SerializedFile::BeginStreamedRead(int64_t pathID, StreamedBinaryRead& transfer) const
{
    const SerializedObjectInfo* object = FindObject(pathID);
    if (object == nullptr)
        return false;
    transfer.SetFlags(transfer.GetFlags() | ReadFlags());
    transfer.BeginReading(*m_Cacher, static_cast<size_t>(m_DataOffset + object->byteStart), object->byteSize);
    return true;
}

bool SerializedFile::BeginSafeRead(int64_t pathID, SafeBinaryRead& transfer) const
{
    const SerializedObjectInfo* object = FindObject(pathID);
    if (object == nullptr)
        return false;
    transfer.SetFlags(transfer.GetFlags() | ReadFlags());
    transfer.BeginReading(*m_Cacher, static_cast<size_t>(m_DataOffset + object->byteStart), object->byteSize, TypeOf(*object).typeTree);
    return true;
}
