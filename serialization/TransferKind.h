#pragma once

// Transfer kinds: each way of moving managed fields (a binary pass, JSON, ...)
// has a number and a table of callbacks; the command builder picks a callback
// from the table for every field it lays out.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "files/serialization/TransferFlags.h"

struct TransferCommand;
struct TransferArguments;

using TransferCallback = void (*)(const TransferCommand& command, TransferArguments& arguments);

// 16 bits: the kind number and a variant byte of that kind.
struct TransferKindId
{
    uint8_t kind = 0;
    uint8_t variant = 0;

    uint16_t Packed() const { return static_cast<uint16_t>(kind | (variant << 8)); }
    bool operator==(const TransferKindId&) const = default;
};

enum TransferKindNumber : uint8_t
{
    kTransferKindStreamedRead = 1,
    kTransferKindStreamedWrite = 3,
    kTransferKindSafeRead = 5,
    kTransferKindTypeTree = 6,
    // Variant 0 only visits references; variant 1 also writes the remapped ones back.
    kTransferKindRemapPPtr = 7,
    kTransferKindJsonWrite = 8,
    kTransferKindJsonRead = 9,
    kTransferKindConfigData = 13,
};

// How one class of field value is transferred by a kind.
struct TransferKindRow
{
    ScriptingClassPtr klass = nullptr;
    TransferCallback single = nullptr;
    TransferCallback array = nullptr;
    TransferCallback fixedBuffer = nullptr;
    // OR-ed into the meta flags of the commands built from this row.
    uint32_t extraMetaFlags = 0;
    uint8_t rowFlags = 0;
};

// The callbacks of one kind. Rows match classes exactly; the named rows cover
// the field shapes that are not one class.
struct TransferKindTable
{
    TransferKindTable();

    dynamic_array<TransferKindRow> rows;
    // Calls OnBeforeSerialize / OnAfterDeserialize around a class's fields.
    TransferCallback serializationCallback = nullptr;
    // Walks an array or generic-list field, calling the element row's array callback.
    TransferCallback arrayAdapter = nullptr;
    TransferKindRow nestedRow;
    TransferKindRow managedReferenceRow;
    TransferKindRow engineObjectRow;
    TransferKindRow lazyLoadRow;

    // The row of exactly this class, or null.
    const TransferKindRow* FindRow(ScriptingClassPtr klass) const;
};

// Stores the table under its kind number (growing the table of kinds); a table
// stored there before is replaced, not freed: callers own their tables.
void RegisterTransferKind(uint8_t kind, TransferKindTable* table);
// The table stored for the id's kind number, or null.
TransferKindTable* GetTransferKindTable(TransferKindId id);

// Creates the tables of the built-in binary kinds (streamed read and write,
// type-checked read, type tree, both remap variants). Called once the class
// tables are built; calling again changes nothing.
void RegisterBuiltinTransferKinds();
