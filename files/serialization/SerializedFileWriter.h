#pragma once

#include <cstdint>
#include <unordered_set>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "files/serialization/SerializedFile.h"

// Collects types, objects and external references, then writes a serialized
// file (layout in files/FORMAT.md). Object data comes from a streamed write.
class SerializedFileWriter
{
public:
    SerializedFileWriter();

    // The index of the class's type with this tree, added when new: one class can be
    // stored with several trees (scripts of different script classes, for example).
    uint32_t AddType(int32_t classID, const TypeTree& tree);
    // The file id (1-based) by which references point into `path`; -1 (no file)
    // for a path holding a NUL byte, which the reader would refuse.
    int32_t AddExternal(core::string_ref path);
    // False when the path id is 0 or taken, or the type index was not given by AddType.
    bool AddObject(int64_t pathID, uint32_t typeIndex, const void* data, size_t size);
    void SetBigEndian(bool bigEndian) { m_BigEndian = bigEndian; }

    // False (and `out` empty) when a reader would refuse the file: a malformed
    // type tree, or metadata over SerializedFile::kMaxMetadataSize.
    bool WriteToMemory(dynamic_array<uint8_t>& out) const;
    // Writes beside the path and renames over it once complete.
    bool WriteToFile(const char* path) const;

private:
    struct PendingObject
    {
        int64_t pathID;
        uint32_t typeIndex;
        dynamic_array<uint8_t> data;
    };

    dynamic_array<SerializedType> m_Types;
    dynamic_array<PendingObject> m_Objects;
    std::unordered_set<int64_t> m_PathIDs;
    dynamic_array<core::string> m_Externals;
    bool m_BigEndian = false;
};
