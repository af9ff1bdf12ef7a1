#pragma once

// What the type-checked read finds where a field is stored: under its name or a
// former name, and whether the stored value has the shape the field expects.

#include "files/serialization/TypeTree.h"

class SafeBinaryRead;
struct TransferArguments;
struct TransferCommand;

enum class StoredValueShape
{
    kBasic,
    kString,
    kArray,
    kEngineObject,
    kManagedReference,
    kClass,
};

StoredValueShape StoredShapeOf(const TypeTreeCursor& node);

// Whether `node`, a child of `parent`, is the list of [SerializeReference]
// objects stored after an outermost object's fields, which no field reads.
bool IsStoredReferencesList(const TypeTreeCursor& parent, const TypeTreeCursor& node);

// The name the field is stored under among the children of the reader's current
// field (an array: its element), or null when the data lacks the field or holds a
// value of another shape there - that is reported once per transfer and the field keeps its value.
const char* FindStoredFieldName(const TransferCommand& command, TransferArguments& arguments, const SafeBinaryRead& reader,
                                StoredValueShape expected);
