#pragma once

#include <cstdint>

// Meta flags of a type-tree node (and of a field while it is transferred): a
// plain bit set, so callers may pass the bits as numbers.
using TransferMetaFlags = uint32_t;
enum TransferMetaFlagBits : uint32_t
{
    kNoTransferFlags = 0,
    kHideInEditorMask = 0x1,
    // The data after this node is aligned to 4 bytes from the start of the object.
    kAlignBytesFlag = 0x4000,
    // Some child of this node carries kAlignBytesFlag.
    kAnyChildUsesAlignBytesFlag = 0x8000,
    kTransferAsVector3Mask = 0x200000,
    kStrongPPtrMask = 0x800000,
};

// The option word every transfer pass carries.
enum TransferInstructionFlags : uint32_t
{
    kNoTransferInstructionFlags = 0,
    // Object references are written and read as (file id, path id) of a serialized file.
    kReadWriteFromSerializedFile = 0x1,
    kDontCallDeserializationCallbacks = 0x80,
    // The stored data has the other byte order.
    kSwapEndianess = 0x200,
    // The pass copies an object in memory for a clone: GameObjects and components
    // leave out their links to each other, compressed meshes carry their raw data.
    kTransferForClone = 0x4000,
    kResolveInstanceIDsUnderObjectLock = 0x800000,
    kImageDataUploadOnly = 0x1000000,
    kOmitCompressedRotationCurves = 0x2000000,
};
