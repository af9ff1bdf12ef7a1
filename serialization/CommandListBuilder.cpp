/*
 * Turns a managed class into a flat list of transfer commands by walking its fields through
 * reflection. BuildCommandList empties the destination and hands it to a Builder, whose
 * AppendClass visits the inheritance chain from the base down and passes each field to
 * AppendField. There a field is filtered, arrays and lists are reduced to their element class, and
 * RowFor or ReferenceRow picks the table row that supplies the functions. A nested class recurses
 * into AppendClass and appends to the same list, so its commands directly follow the command that
 * owns them.
 */
#include "serialization/CommandListBuilder.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Metadata.h"
#include "serialization/ManagedSerializationClasses.h"
#include "serialization/SerializationNames.h"

namespace
{
// The stored type name of a primitive or string, by element code; null for other codes.
const char* BasicTypeName(int32_t elementCode)
{
    // The names are string literals, so a command can keep the pointer. A null result also serves
    // as the test for "neither primitive nor string" in RowFor and IsSerializableNestedClass.
    switch (elementCode)
    {
        case rt::kElemBoolean: return "bool";
        case rt::kElemChar: return "UInt16";
        case rt::kElemI1: return "SInt8";
        case rt::kElemU1: return "UInt8";
        case rt::kElemI2: return "SInt16";
        case rt::kElemU2: return "UInt16";
        case rt::kElemI4: return "int";
        case rt::kElemU4: return "unsigned int";
        case rt::kElemI8: return "SInt64";
        case rt::kElemU8: return "UInt64";
        case rt::kElemR4: return "float";
        case rt::kElemR8: return "double";
        case rt::kElemString: return "string";
        default: return nullptr;
    }
}

int32_t ElementCodeOf(ScriptingClassPtr klass)
{
    return ScriptingTypeGetTypeEnum(ScriptingClassGetType(klass));
}

// An array class of any rank, whose type names its element class instead.
bool IsArrayClass(ScriptingClassPtr klass)
{
    // For int[] the type names int, which differs from the class int[] itself; for a plain int
    // both are the same class.
    return ScriptingTypeGetClassOrElementClass(ScriptingClassGetType(klass)) != klass;
}

// Values shorter than 4 bytes are followed by padding, so the next field starts aligned.
bool NeedsAlignmentAfter(int32_t elementCode)
{
    // A bool takes 1 byte, so 3 bytes of padding bring a following int back to a multiple of 4.
    switch (elementCode)
    {
        case rt::kElemBoolean:
        case rt::kElemChar:
        case rt::kElemI1:
        case rt::kElemU1:
        case rt::kElemI2:
        case rt::kElemU2:
            return true;
        default:
            return false;
    }
}

bool IsSerializableNestedClass(ScriptingClassPtr klass)
{
    // The attribute is required of the class itself; a public field of an unmarked class is
    // silently left out.
    if ((ScriptingClassGetFlags(klass) & rt::kTypeSerializable) == 0)
        return false;
    // Core-library classes (dictionaries, ...) keep native state the serializer does not know.
    return ScriptingClassGetImage(klass) != ScriptingGetCorlib() && !ScriptingClassIsAbstract(klass) &&
           !ScriptingClassIsInterface(klass) && !ScriptingClassIsGeneric(klass) &&
           !ScriptingClassIsEnum(klass) && BasicTypeName(ElementCodeOf(klass)) == nullptr;
}

class Builder
{
public:
    Builder(const CommandListBuilderParameters& parameters, TransferCommandList& out)
        : m_Classes(*parameters.classes), m_Table(*parameters.table), m_Out(out), m_ReportErrors(parameters.reportErrors)
    {
    }

    // Appends the commands of one class, root or nested. The callback commands frame the fields of
    // that class, so a nested class that implements the receiver gets its own pair inside its
    // owner's range.
    void AppendClass(ScriptingClassPtr klass, int32_t depth)
    {
        ScriptingMethodPtr before = nullptr;
        ScriptingMethodPtr after = nullptr;
        // The table may have no callback function for this kind of transfer, and the receiver
        // interface may not have been found; either way the fields are laid out without callbacks.
        if (m_Table.serializationCallback != nullptr && m_Classes.serializationCallbackReceiver != nullptr &&
            ScriptingClassIsSubclassOf(klass, m_Classes.serializationCallbackReceiver))
        {
            before = ScriptingFindMethod(klass, "OnBeforeSerialize", 0);
            after = ScriptingFindMethod(klass, "OnAfterDeserialize", 0);
        }
        if (before != nullptr)
            AppendCallback(before, true);

        dynamic_array<ScriptingClassPtr> chain(MemLabelId::TempAlloc);
        // Stops at the first native base, so nothing above it is visited. For C : B : A the chain
        // holds C, B, A.
        for (ScriptingClassPtr c = klass; c != nullptr && !IsNativeBase(c); c = ScriptingClassGetParent(c))
            chain.push_back(c);
        // Walks the chain backwards so that base fields come first: with three classes i takes 2,
        // 1, 0. Testing before the decrement keeps the unsigned index from wrapping and copes with
        // an empty chain.
        for (size_t i = chain.size(); i-- > 0;)
        {
            dynamic_array<ScriptingFieldPtr> fields(MemLabelId::TempAlloc);
            ScriptingClassCollectFields(chain[i], fields);
            for (ScriptingFieldPtr field : fields)
                AppendField(field, depth);
        }

        if (after != nullptr)
            AppendCallback(after, false);
    }

private:
    // Fields of the core library and of the engine's own managed classes live in native objects.
    bool IsNativeBase(ScriptingClassPtr klass) const
    {
        if (ScriptingClassGetImage(klass) == ScriptingGetCorlib())
            return true;
        // Both conditions matter. A user script derives from the engine object but sits in another
        // image, so its fields are kept; a plain struct in the engine's image does not derive from
        // it and keeps its fields too.
        return m_Classes.engineObject != nullptr && ScriptingClassGetImage(klass) == ScriptingClassGetImage(m_Classes.engineObject) &&
               ScriptingClassHasParent(klass, m_Classes.engineObject);
    }

    bool IsEngineObjectClass(ScriptingClassPtr klass) const
    {
        return m_Classes.engineObject != nullptr && ScriptingClassHasParent(klass, m_Classes.engineObject);
    }

    bool HasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attribute) const
    {
        // An attribute class that was not found counts as absent from the field.
        return attribute != nullptr && ScriptingFieldHasAttribute(field, attribute);
    }

    void AppendCallback(ScriptingMethodPtr method, bool before)
    {
        TransferCommand& command = m_Out.emplace_back();
        command.callback = m_Table.serializationCallback;
        command.name = ScriptingMethodGetName(method);
        command.method = method;
        command.beforeFields = before;
        command.afterFields = !before;
    }

    // Appends the command of one field, plus those of its nested class, or nothing at all. Each
    // early return leaves the list untouched, because the command is built locally and pushed only
    // once it is complete.
    void AppendField(ScriptingFieldPtr field, int32_t depth)
    {
        const int32_t flags = ScriptingFieldGetFlags(field);
        // Tested before the attributes, so [SerializeField] cannot bring back a static, readonly
        // or [NonSerialized] field.
        if ((flags & (rt::kFieldStatic | rt::kFieldInitOnly | rt::kFieldNotSerialized)) != 0)
            return;
        const bool isReference = HasAttribute(field, m_Classes.serializeReference);
        // Access in .NET metadata is a number, not a set of independent bits: public is 6 and
        // protected 4. Testing for a shared bit would let protected fields in, hence the
        // comparison with the whole value.
        const bool isPublic = (flags & rt::kFieldPublic) == rt::kFieldPublic;
        if (!isPublic && !isReference && !HasAttribute(field, m_Classes.serializeField))
            return;

        ScriptingTypePtr type = ScriptingFieldGetType(field);
        // For int[] this is already int, while for List<int> it is still the list class, which is
        // unwrapped below.
        ScriptingClassPtr valueClass = ScriptingTypeGetClassOrElementClass(type);
        const bool isArray = ScriptingTypeGetTypeEnum(type) == rt::kElemSzArray;
        // Multidimensional arrays are not stored: their slot holds an array, not an element.
        if (!isArray && valueClass != ScriptingClassFromType(type))
            return;
        ScriptingClassPtr listClass = nullptr;
        if (!isArray)
        {
            // After this step List<int> has listClass List<int> and valueClass int, so arrays and
            // lists share the rest of the path.
            if (ScriptingClassPtr element = GenericListElementClass(valueClass))
            {
                listClass = valueClass;
                valueClass = element;
            }
        }
        const bool isList = listClass != nullptr;
        // Arrays of arrays of any rank (and lists of lists) are not stored.
        if ((isArray || isList) && (IsArrayClass(valueClass) || GenericListElementClass(valueClass) != nullptr))
            return;

        TransferCommand command;
        // Set before RowFor runs, which prints the name when it refuses a 64-bit enum.
        command.name = ScriptingFieldGetName(field);
        command.offset = ScriptingFieldGetOffset(field);
        command.fieldClass = valueClass;
        command.listClass = listClass;
        command.formerNames = FormerNames(field);

        // [SerializeReference] decides alone: if ReferenceRow refuses the class, the field is
        // dropped rather than tried as an ordinary value.
        const TransferKindRow* row = isReference ? ReferenceRow(valueClass) : RowFor(valueClass, command, depth);
        if (row == nullptr)
            return;
        if (isReference)
            command.typeName = "managedReference";
        // Added to the flags rather than assigned, since RowFor may already have asked for
        // alignment.
        command.metaFlags |= row->extraMetaFlags;
        if (isArray || isList)
        {
            // The adapter handles the container and the row's array function its elements. A plain
            // array and a List<T> differ in listClass, which is null for the array.
            command.callback = m_Table.arrayAdapter;
            command.elementCallback = row->array;
            // Arrays and lists get the alignment flag whatever they hold, even an int[], whose
            // element alone would not set it.
            command.metaFlags = kAlignBytesFlag | row->extraMetaFlags;
        }
        else
            command.callback = row->single;
        // A row can lack the function needed here; such a field gets no command, so none reaches
        // the list with a null callback.
        if (command.callback == nullptr || ((isArray || isList) && command.elementCallback == nullptr))
            return;

        // Kept as an index, not a reference, because the recursion appends to the same list and
        // may move its elements.
        const size_t index = m_Out.size();
        m_Out.push_back(command);
        // True for arrays and lists of nested classes as well; their command is followed by one
        // set of commands describing a single element.
        if (row == &m_Table.nestedRow)
        {
            AppendClass(valueClass, depth + 1);
            // Counts everything the recursion added, callbacks and deeper levels included. With
            // the owner at index 3 and a final size of 6, the count is 2.
            m_Out[index].nestedCount = static_cast<int32_t>(m_Out.size() - index - 1);
        }
    }

    // [SerializeReference] holds any reference type but strings and engine objects.
    const TransferKindRow* ReferenceRow(ScriptingClassPtr klass) const
    {
        if (ScriptingClassIsValueType(klass) || ElementCodeOf(klass) == rt::kElemString || IsEngineObjectClass(klass))
            return nullptr;
        return &m_Table.managedReferenceRow;
    }

    // Picks the row for a value or element class and fills in the matching parts of the command.
    // The first match wins, so a class with its own row in the table is never treated as an engine
    // object or nested class. Null means the field is not stored.
    const TransferKindRow* RowFor(ScriptingClassPtr klass, TransferCommand& command, int32_t depth) const
    {
        // An enum moves as its underlying integer, but its arrays are made of the enum.
        const ScriptingClassPtr declared = klass;
        if (ScriptingClassIsEnum(klass))
        {
            ScriptingClassPtr underlying = ScriptingClassFromType(ScriptingClassEnumBaseType(klass));
            const int32_t code = ElementCodeOf(underlying);
            if (code == rt::kElemI8 || code == rt::kElemU8)
            {
                if (m_ReportErrors)
                    LogFormat(kLogError, "Enum '%s' has a 64-bit underlying type and cannot be serialized (field '%s')",
                          ScriptingClassGetName(klass), command.name);
                return nullptr;
            }
            // From here an enum over byte is looked up as byte: it gets the name UInt8 and the
            // alignment flag, while fieldClass is set back to the enum.
            klass = underlying;
        }
        if (const TransferKindRow* row = m_Table.FindRow(klass))
        {
            const int32_t code = ElementCodeOf(klass);
            const char* basic = BasicTypeName(code);
            command.typeName = basic != nullptr ? basic : ScriptingClassGetName(klass);
            command.fieldClass = declared;
            // A string has a stored name but is no basic value, since its slot holds a reference.
            command.isBasic = basic != nullptr && code != rt::kElemString;
            if (NeedsAlignmentAfter(code))
                command.metaFlags |= kAlignBytesFlag;
            return row;
        }
        if (IsEngineObjectClass(klass))
        {
            // Interned because the command keeps only a pointer and the temporary string dies with
            // this statement. A class Texture2D gives PPtr<$Texture2D>.
            command.typeName = InternSerializationName(std::string("PPtr<$") + ScriptingClassGetName(klass) + ">");
            return &m_Table.engineObjectRow;
        }
        // Only tried when the table supplies a function for it. The name carries the `1 suffix
        // that .NET gives a generic class with one parameter.
        if (m_Table.lazyLoadRow.single != nullptr && ScriptingClassIsInflated(klass) &&
            std::strcmp(ScriptingClassGetName(klass), "LazyLoadReference`1") == 0 &&
            std::strcmp(ScriptingClassGetNamespace(klass), "ZerozaEngine") == 0)
        {
            command.typeName = "LazyLoadReference";
            return &m_Table.lazyLoadRow;
        }
        // The root's fields have depth 0, so a class that contains itself opens levels 1 to 10; at
        // depth 10 the nested field is dropped, though that level's simple fields are still
        // stored.
        if (IsSerializableNestedClass(klass) && depth < kMaxSerializationDepth)
        {
            command.typeName = ScriptingClassGetName(klass);
            command.isValueType = ScriptingClassIsValueType(klass);
            return &m_Table.nestedRow;
        }
        return nullptr;
    }

    // Collects the earlier names given by the field's attributes, in the order of the attribute
    // records, or returns null when it has none.
    const char* const* FormerNames(ScriptingFieldPtr field) const
    {
        ScriptingClassPtr attributeClass = m_Classes.formerlySerializedAs;
        if (attributeClass == nullptr || !ScriptingFieldHasAttribute(field, attributeClass))
            return nullptr;
        ScriptingFieldPtr oldNameField = ScriptingClassGetFieldFromName(attributeClass, "m_oldName");
        if (oldNameField == nullptr)
            return nullptr;
        std::vector<std::string> names;
        for (const rt::AttributeRecord& record : field->attributes)
        {
            if (record.klass != attributeClass)
                continue;
            // The name exists only inside an attribute object, so each record is instantiated and
            // its m_oldName read straight from memory at the field's offset.
            ScriptingObjectPtr attribute = record.make();
            auto* slot = reinterpret_cast<ScriptingStringPtr*>(reinterpret_cast<char*>(attribute) + ScriptingFieldGetOffset(oldNameField));
            core::string name = ScriptingStringToCoreString(*slot);
            if (!name.empty())
                names.emplace_back(name.c_str(), name.size());
        }
        // The views point into the strings, so they are made only after the vector has stopped
        // growing; a reallocation would leave them dangling.
        std::vector<std::string_view> views(names.begin(), names.end());
        return InternSerializationNameList(views.data(), views.size());
    }

    // These are references to the caller's objects, which must outlive the Builder;
    // BuildCommandList uses it as a temporary.
    const ManagedSerializationClasses& m_Classes;
    const TransferKindTable& m_Table;
    TransferCommandList& m_Out;
    bool m_ReportErrors;
};
}

ScriptingClassPtr GenericListElementClass(ScriptingClassPtr klass)
{
    // Accepts only a constructed List<T>, matched by name and namespace; a null class is simply
    // not a list.
    if (klass == nullptr || !ScriptingClassIsInflated(klass) || std::strcmp(ScriptingClassGetName(klass), "List`1") != 0 ||
        std::strcmp(ScriptingClassGetNamespace(klass), "System.Collections.Generic") != 0)
        return nullptr;
    // The list keeps its elements in a T[], so the element class of that field is T: for
    // List<string> it is string. A missing field, or one that is not a one-dimensional array,
    // means the class is not treated as a list.
    ScriptingFieldPtr items = ScriptingClassGetFieldFromName(klass, "_items");
    if (items == nullptr || ScriptingTypeGetTypeEnum(ScriptingFieldGetType(items)) != rt::kElemSzArray)
        return nullptr;
    return ScriptingTypeGetClassOrElementClass(ScriptingFieldGetType(items));
}

void BuildCommandList(const CommandListBuilderParameters& parameters, TransferCommandList& destination)
{
    // Cleared before the null checks, so a call with missing input yields an empty list instead of
    // the previous commands.
    destination.clear();
    if (parameters.klass == nullptr || parameters.table == nullptr || parameters.classes == nullptr)
        return;
    Builder(parameters, destination).AppendClass(parameters.klass, 0);
}
