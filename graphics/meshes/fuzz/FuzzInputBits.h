#pragma once
// What the first byte of a mesh reader fuzz input selects beyond the read pass
// (bit 0), shared by the target and its seed writer.
#include <cstdint>

constexpr uint8_t kTypeCheckedBit = 1;
constexpr uint8_t kUploadBeforeRereadBit = 2;
// A type-checked read against the tree of an older stored version instead of the
// mesh's own: version 8 (skin records beside the vertex block) or, with bit 3, 5
// (separate vertex arrays).
constexpr uint8_t kOlderTreeBit = 4;
constexpr uint8_t kOldestTreeBit = 8;
constexpr int32_t kOlderStoredVersions[2] = {8, 5};

// The index into kOlderStoredVersions of the tree a read takes, or -1 for the mesh's own.
inline int32_t OlderTreeIndex(uint8_t first)
{
    if ((first & kTypeCheckedBit) == 0 || (first & kOlderTreeBit) == 0)
        return -1;
    return (first & kOldestTreeBit) != 0 ? 1 : 0;
}
