#include "serialization/StoredFieldShape.h"

#include <cstring>

#include "core/log/Log.h"
#include "files/serialization/SafeBinaryRead.h"
#include "scripting/runtime/ScriptingApi.h"
#include "serialization/ManagedTransferState.h"
#include "serialization/TransferCommand.h"

namespace
{
const char* ShapeName(StoredValueShape shape)
{
    switch (shape)
    {
        case StoredValueShape::kBasic: return "a number";
        case StoredValueShape::kString: return "a string";
        case StoredValueShape::kArray: return "an array";
        case StoredValueShape::kEngineObject: return "an object reference";
        case StoredValueShape::kManagedReference: return "a managed reference";
        case StoredValueShape::kClass: return "a class";
    }
    return "";
}
}

StoredValueShape StoredShapeOf(const TypeTreeCursor& node)
{
    const char* type = node.Type();
    if (IsBasicTypeName(type))
        return StoredValueShape::kBasic;
    if (std::strcmp(type, "string") == 0)
        return StoredValueShape::kString;
    if (std::strncmp(type, "PPtr<", 5) == 0)
        return StoredValueShape::kEngineObject;
    if (std::strcmp(type, "managedReference") == 0)
        return StoredValueShape::kManagedReference;
    const TypeTreeCursor child = node.FirstChild();
    if (child.IsValid() && child.GetNode().IsArray())
        return StoredValueShape::kArray;
    return StoredValueShape::kClass;
}

const char* FindStoredFieldName(const TransferCommand& command, TransferArguments& arguments, const SafeBinaryRead& reader,
                                StoredValueShape expected)
{
    const TypeTreeCursor parent = reader.CurrentCursor();
    if (!parent.IsValid())
        return nullptr;
    const char* name = command.name;
    TypeTreeCursor stored;
    if (parent.GetNode().IsArray())
        stored = parent.FirstChild().Next();
    else
    {
        stored = reader.FindStoredChild(name);
        for (const char* const* former = command.formerNames; !stored.IsValid() && former != nullptr && *former != nullptr; ++former)
        {
            stored = reader.FindStoredChild(*former);
            name = *former;
        }
    }
    // A field named like the list, added since the data was stored, is not
    // stored: it keeps its value and the list stays for the references.
    if (!stored.IsValid() || IsStoredReferencesList(parent, stored))
        return nullptr;
    const StoredValueShape shape = StoredShapeOf(stored);
    if (shape == expected)
        return name;
    // The stored type name comes from the data, and every object of a stored
    // layout may warn with it: only its start is quoted, so no warning costs
    // the name's whole length.
    constexpr int kQuotedTypeLength = 1024;
    if (arguments.state->FirstReportFor(arguments.klass, command.name))
        LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                  "Field '%s' of '%s' was serialized as %s ('%.*s') and cannot be read as %s; it keeps its value", command.name,
                  arguments.klass != nullptr ? ScriptingClassGetName(arguments.klass) : "", ShapeName(shape), kQuotedTypeLength,
                  stored.Type(), ShapeName(expected));
    return nullptr;
}
