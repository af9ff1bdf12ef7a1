#pragma once

// The flat program that transfers a managed class's fields: one command per
// field, base-class fields first; a nested class's commands follow the command
// of the field that holds it.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "files/serialization/TransferFlags.h"
#include "serialization/TransferKind.h"

class ManagedTransferState;

struct TransferCommand
{
    TransferCallback callback = nullptr;
    // Arrays and lists: the element row's callback, run once per element.
    TransferCallback elementCallback = nullptr;
    const char* name = "";
    // The type name the field's value is stored under ("int", "string", a class name, "PPtr<X>", ...).
    const char* typeName = "";
    TransferMetaFlags metaFlags = kNoTransferFlags;
    int32_t offset = 0;
    // The field's class; the element class for arrays and lists.
    ScriptingClassPtr fieldClass = nullptr;
    // Names the field was stored under before it was renamed, null-terminated, or null.
    const char* const* formerNames = nullptr;
    // Nested classes (and arrays of them): whether the class is a value type, and
    // how many of the following commands transfer its fields.
    bool isValueType = false;
    // A primitive (or an enum over one), stored in place with its own size.
    bool isBasic = false;
    // Generic-list fields: the List<T> class (fieldClass is T).
    ScriptingClassPtr listClass = nullptr;
    int32_t nestedCount = 0;
    // Serialization-callback commands: the managed method and where the command stands.
    ScriptingMethodPtr method = nullptr;
    bool beforeFields = false;
    bool afterFields = false;
};

using TransferCommandList = dynamic_array<TransferCommand>;

struct TransferCommandRange
{
    const TransferCommand* first = nullptr;
    const TransferCommand* end = nullptr;
};

// The running state every callback receives.
struct TransferArguments
{
    // True when `data` is a managed object; false when the fields live inside
    // `data` at `enclosingOffset` (a value stored in another object or array).
    bool boxed = true;
    void* data = nullptr;
    ScriptingClassPtr klass = nullptr;
    int64_t enclosingOffset = -1;
    // The commands of the class being transferred, and the one running (for an
    // array element: the array's command, which the element class's commands follow).
    TransferCommandRange commands;
    const TransferCommand* current = nullptr;
    // The pass object (StreamedBinaryWrite, SafeBinaryRead, ...).
    void* transfer = nullptr;
    ManagedTransferState* state = nullptr;
    // Nesting of value classes below the outermost object; bounds the walk.
    int32_t depth = 0;

    // The field address rule: data + offset, shifted to the enclosing value when not boxed.
    char* FieldAddress(int32_t offset) const
    {
        if (data == nullptr)
            return nullptr;
        char* base = static_cast<char*>(data);
        return boxed ? base + offset : base + enclosingOffset + offset - 16;
    }
    // The managed object that owns the memory of the fields (for the write barrier).
    ScriptingObjectPtr Owner() const { return static_cast<ScriptingObjectPtr>(data); }
};

// Runs the commands of a range over `arguments`, skipping the nested commands
// that a nested command ran itself.
void RunTransferCommands(TransferCommandRange range, TransferArguments& arguments);
