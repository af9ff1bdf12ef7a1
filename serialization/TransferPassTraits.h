/*
 * Sorts the transfer passes by type and maps each pass object to the id under which its callback
 * table is found. The flags compare exact types, so a type not named here gets false from all of
 * them. SafeBinaryRead counts both as a read pass and as a safe-read pass.
 */
#pragma once

// What the managed field code needs to know about each transfer pass, decided at compile time.

#include <type_traits>

#include "files/serialization/Transfer.h"
#include "serialization/TransferKind.h"

template<class TransferFunction>
inline constexpr bool kIsReadPass =
    std::is_same_v<TransferFunction, StreamedBinaryRead> || std::is_same_v<TransferFunction, SafeBinaryRead>;
template<class TransferFunction>
inline constexpr bool kIsWritePass = std::is_same_v<TransferFunction, StreamedBinaryWrite>;
template<class TransferFunction>
inline constexpr bool kIsSafeReadPass = std::is_same_v<TransferFunction, SafeBinaryRead>;
template<class TransferFunction>
inline constexpr bool kIsTypeTreePass = std::is_same_v<TransferFunction, TypeTreeBuilder>;
template<class TransferFunction>
inline constexpr bool kIsRemapPass = std::is_same_v<TransferFunction, RemapPPtrTransfer>;

inline TransferKindId TransferKindOf(const StreamedBinaryRead&) { return {kTransferKindStreamedRead, 0}; }
inline TransferKindId TransferKindOf(const StreamedBinaryWrite&) { return {kTransferKindStreamedWrite, 0}; }
inline TransferKindId TransferKindOf(const SafeBinaryRead&) { return {kTransferKindSafeRead, 0}; }
inline TransferKindId TransferKindOf(const TypeTreeBuilder&) { return {kTransferKindTypeTree, 0}; }
// The one overload that looks at the object: with IsReadingPPtr() true the variant is 1 and the id
// packs to 7 | (1 << 8) = 263, otherwise to 7.
inline TransferKindId TransferKindOf(const RemapPPtrTransfer& transfer)
{
    return {kTransferKindRemapPPtr, static_cast<uint8_t>(transfer.IsReadingPPtr() ? 1 : 0)};
}

