#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "files/serialization/CacheReaderBase.h"
#include "files/serialization/TypeTree.h"

class SafeBinaryRead;
class StreamedBinaryRead;

struct SerializedObjectInfo
{
    int64_t pathID = 0;
    // From the file's data offset.
    uint64_t byteStart = 0;
    uint32_t byteSize = 0;
    uint32_t typeIndex = 0;
};

struct SerializedType
{
    int32_t classID = 0;
    TypeTree typeTree;
};

// The reading side of a serialized file (layout in files/FORMAT.md). The
// metadata is read and checked as a whole at start; objects are then read on
// demand through the file's CacheReaderBase, which must outlive this object.
class SerializedFile
{
public:
    static constexpr char kSignature[8] = {'V', 'S', 'E', 'R', 'I', 'A', 'L', '\0'};
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr size_t kHeaderSize = 40;
    // Type trees and object tables stay far below this next to object data; a
    // larger claim is refused unread (an archive node decodes to it from kilobytes).
    static constexpr uint64_t kMaxMetadataSize = 64ull << 20;

    SerializedFile();

    // Reads and checks the metadata; logs "Invalid serialized file '<path>': <reason>" and fails on any fault.
    bool InitializeRead(CacheReaderBase& cacher);
    const char* GetError() const { return m_Error; }

    size_t ObjectCount() const { return m_Objects.size(); }
    const SerializedObjectInfo& Object(size_t index) const { return m_Objects[index]; }
    // The object with that path id, or null.
    const SerializedObjectInfo* FindObject(int64_t pathID) const;
    size_t TypeCount() const { return m_Types.size(); }
    const SerializedType& Type(size_t index) const { return m_Types[index]; }
    const SerializedType& TypeOf(const SerializedObjectInfo& object) const { return m_Types[object.typeIndex]; }
    // External file n (1-based, as references store it).
    size_t ExternalCount() const { return m_Externals.size(); }
    const core::string& External(size_t fileIndex) const { return m_Externals[fileIndex - 1]; }
    bool IsBigEndian() const { return m_BigEndian; }
    // Transfer flags the data needs (the byte-swap flag when the file's order is not ours).
    uint32_t ReadFlags() const;

    // Positions a pass at the object's data (the type-checked one with its stored type tree).
    bool BeginStreamedRead(int64_t pathID, StreamedBinaryRead& transfer) const;
    bool BeginSafeRead(int64_t pathID, SafeBinaryRead& transfer) const;

private:
    bool Fail(const char* reason);
    bool ReadMetadata(const uint8_t* data, size_t size, uint64_t dataOffset, uint64_t dataSize);
    bool ObjectsHoldTheirOwnBytes() const;

    CacheReaderBase* m_Cacher = nullptr;
    uint64_t m_DataOffset = 0;
    bool m_BigEndian = false;
    const char* m_Error = "";
    dynamic_array<SerializedType> m_Types;
    dynamic_array<SerializedObjectInfo> m_Objects;
    dynamic_array<core::string> m_Externals;
};
