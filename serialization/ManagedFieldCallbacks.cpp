// The callbacks of the built-in binary transfer kinds: one template per field
// shape, instantiated for each pass and stored in that pass's kind table.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/log/Log.h"
#include "objects/types/ObjectTransfer.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Metadata.h"
#include "serialization/ClassSerializationCache.h"
#include "serialization/ManagedArrayView.h"
#include "serialization/ManagedFieldTransfer.h"
#include "serialization/ManagedObjectTransfer.h"
#include "serialization/ManagedSerializationClasses.h"
#include "serialization/ManagedTransferState.h"
#include "serialization/StoredFieldShape.h"
#include "serialization/TransferCommand.h"
#include "serialization/TransferPassTraits.h"

namespace
{
TransferKindTable gStreamedReadTable;
TransferKindTable gStreamedWriteTable;
TransferKindTable gSafeReadTable;
TransferKindTable gTypeTreeTable;
TransferKindTable gRemapTable;
std::atomic<uint64_t> gElementTypeTreesBuilt{0};

template<class TransferFunction>
TransferFunction& Pass(TransferArguments& arguments)
{
    return *static_cast<TransferFunction*>(arguments.transfer);
}

template<class T>
T* FieldSlot(const TransferArguments& arguments, const TransferCommand& command)
{
    return reinterpret_cast<T*>(arguments.FieldAddress(command.offset));
}

// The name the field is stored under (null: skip it); only the type-checked read
// looks. Once a read has failed, where the later fields lie is unknown: they are
// not read and keep their values (a reference field too, not queued as null).
template<class TransferFunction>
const char* StoredName(const TransferCommand& command, TransferArguments& arguments, StoredValueShape expected)
{
    if constexpr (kIsReadPass<TransferFunction>)
    {
        if (Pass<TransferFunction>(arguments).HasError())
            return nullptr;
    }
    if constexpr (kIsSafeReadPass<TransferFunction>)
        return FindStoredFieldName(command, arguments, Pass<SafeBinaryRead>(arguments), expected);
    else
        return command.name;
}

// ---- primitives and strings -------------------------------------------------

template<class TransferFunction, class T>
void TransferBasicField(const TransferCommand& command, TransferArguments& arguments)
{
    if constexpr (!kIsRemapPass<TransferFunction>)
    {
        const char* name = StoredName<TransferFunction>(command, arguments, StoredValueShape::kBasic);
        if (name == nullptr)
            return;
        T* slot = FieldSlot<T>(arguments, command);
        T value = slot != nullptr ? *slot : T{};
        Pass<TransferFunction>(arguments).TransferWithTypeString(value, name, command.typeName, command.metaFlags);
        if constexpr (kIsReadPass<TransferFunction>)
        {
            // A value the data ends inside was never stored whole.
            if (slot != nullptr && !Pass<TransferFunction>(arguments).HasError())
                *slot = value;
        }
    }
}

// Booleans move as bytes, so stored bytes other than 0 and 1 never form an invalid bool.
template<class TransferFunction>
void TransferBoolField(const TransferCommand& command, TransferArguments& arguments)
{
    TransferBasicField<TransferFunction, uint8_t>(command, arguments);
    if constexpr (kIsReadPass<TransferFunction>)
    {
        if (uint8_t* slot = FieldSlot<uint8_t>(arguments, command))
            *slot = *slot != 0 ? 1 : 0;
    }
}

// The field's name in reports: an element's command is named "data", so an element is named by its array.
const char* ReportedFieldName(const TransferCommand& command, const TransferArguments& arguments)
{
    return arguments.current != nullptr ? arguments.current->name : command.name;
}

// A stored string whose length runs past its data: the field keeps its value,
// as an array with such a count does.
void ReportBadStringLength(const TransferCommand& command, const TransferArguments& arguments)
{
    const char* name = ReportedFieldName(command, arguments);
    LogFormat(kLogError | kLogNoStackTrace,
              "The stored string '%s' of '%s' has a length past the end of its data; it keeps its value and the rest of the object is not read",
              name, arguments.klass != nullptr ? ScriptingClassGetName(arguments.klass) : "");
}

// Read straight into the managed string, without an engine string per field;
// the same checks and alignment as the engine string's streamed read.
void ReadStreamedStringField(StreamedBinaryRead& reader, ScriptingStringPtr* slot, const TransferCommand& command,
                             const TransferArguments& arguments)
{
    const int32_t length = StreamedBinaryReadStringLength(reader);
    if (reader.HasError())
    {
        ReportBadStringLength(command, arguments);
        return;
    }
    constexpr int32_t kStackBytes = 256;
    char stackBytes[kStackBytes];
    core::string heapBytes;
    char* bytes = stackBytes;
    if (length <= kStackBytes)
        reader.ReadDirect(bytes, static_cast<size_t>(length));
    else
    {
        StreamedBinaryReadStringBytes(reader, heapBytes, static_cast<size_t>(length));
        bytes = heapBytes.begin();
    }
    if (reader.HasError())
    {
        ReportBadStringLength(command, arguments);
        return;
    }
    reader.Align();
    if (command.metaFlags & kAlignBytesFlag)
        reader.Align();
    if (slot != nullptr)
        ScriptingWriteBarrier(slot, reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNewLength(bytes, length)));
}

template<class TransferFunction>
void TransferStringField(const TransferCommand& command, TransferArguments& arguments)
{
    if constexpr (!kIsRemapPass<TransferFunction>)
    {
        const char* name = StoredName<TransferFunction>(command, arguments, StoredValueShape::kString);
        if (name == nullptr)
            return;
        ScriptingStringPtr* slot = FieldSlot<ScriptingStringPtr>(arguments, command);
        if constexpr (kIsWritePass<TransferFunction>)
        {
            // Written straight from the managed text, without an engine string per field.
            ScriptingStringUtf8 text(slot != nullptr ? *slot : nullptr);
            StreamedBinaryWrite& writer = Pass<StreamedBinaryWrite>(arguments);
            writer.TransferStringBytes(text.data(), text.size());
            if (command.metaFlags & kAlignBytesFlag)
                writer.Align();
            return;
        }
        if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead>)
        {
            ReadStreamedStringField(Pass<StreamedBinaryRead>(arguments), slot, command, arguments);
            return;
        }
        core::string value;
        if (!kIsReadPass<TransferFunction> && slot != nullptr)
            value = ScriptingStringToCoreString(*slot);
        Pass<TransferFunction>(arguments).Transfer(value, name, command.metaFlags);
        if constexpr (kIsReadPass<TransferFunction>)
        {
            if (Pass<TransferFunction>(arguments).HasError())
            {
                ReportBadStringLength(command, arguments);
                return;
            }
            if (slot != nullptr)
                ScriptingWriteBarrier(slot, reinterpret_cast<ScriptingObjectPtr>(
                    ScriptingStringNewLength(value.c_str(), static_cast<int32_t>(value.size()))));
        }
    }
}

// ---- engine object references -------------------------------------------------

template<class TransferFunction>
void TransferEngineObjectField(const TransferCommand& command, TransferArguments& arguments)
{
    const char* name = StoredName<TransferFunction>(command, arguments, StoredValueShape::kEngineObject);
    if (name == nullptr)
        return;
    TransferFunction& transfer = Pass<TransferFunction>(arguments);
    ScriptingObjectPtr* slot = FieldSlot<ScriptingObjectPtr>(arguments, command);
    int32_t instanceID = slot != nullptr ? ScriptingObjectToInstanceID(*slot) : 0;
    TransferReference(transfer, instanceID, name, command.typeName, command.metaFlags);
    if (slot == nullptr || !transfer.IsReadingPPtr())
        return;
    if constexpr (kIsReadPass<TransferFunction>)
    {
        if (transfer.HasError())
            return;
    }
    ScriptingObjectPtr object = instanceID != 0 ? InstanceIDToScriptingObjectThroughHook(instanceID, transfer.GetFlags()) : nullptr;
    // A reference to an object of another class (the field's type changed) reads
    // as null. An element runs with its array's command as the current one: a
    // remap leaves an array of a derived class in place, which holds only that class.
    const bool element = arguments.current != &command;
    ScriptingClassPtr held = element ? ArrayElementClass(static_cast<ScriptingArrayPtr>(arguments.data)) : command.fieldClass;
    if (object != nullptr && !ScriptingClassIsSubclassOf(ScriptingObjectGetClass(object), held))
        object = nullptr;
    ScriptingWriteBarrier(slot, object);
}

// ---- nested classes and structs ---------------------------------------------------

// The fields of a nested value, under a node named after the field.
struct NestedFieldGroup
{
    TransferArguments* arguments;

    static const char* GetTypeString() { return "Generic"; }
    template<class TransferFunction>
    void Transfer(TransferFunction&)
    {
        RunTransferCommands(arguments->commands, *arguments);
    }
};

// The object of a class-typed field, created with its constructor when the field
// is null and stored into the field when `store` is set.
ScriptingObjectPtr GetOrCreateNestedObject(ScriptingObjectPtr* slot, ScriptingClassPtr klass, bool store)
{
    if (slot == nullptr)
        return nullptr;
    if (*slot != nullptr)
        return *slot;
    ScriptingObjectPtr object = ScriptingObjectNewAndConstructLogged(klass);
    if (store && object != nullptr)
        ScriptingWriteBarrier(slot, object);
    return object;
}

template<class TransferFunction>
void TransferNestedField(const TransferCommand& command, TransferArguments& arguments)
{
    const char* name = StoredName<TransferFunction>(command, arguments, StoredValueShape::kClass);
    if (name == nullptr)
        return;
    TransferArguments inner = arguments;
    inner.klass = command.fieldClass;
    inner.commands = {arguments.current + 1, arguments.current + 1 + command.nestedCount};
    inner.depth = arguments.depth + 1;
    if (command.isValueType)
    {
        inner.boxed = false;
        inner.enclosingOffset = arguments.boxed ? command.offset : arguments.enclosingOffset + command.offset - 16;
    }
    else
    {
        ScriptingObjectPtr* slot = FieldSlot<ScriptingObjectPtr>(arguments, command);
        if constexpr (kIsRemapPass<TransferFunction>)
        {
            // Nothing to visit in a null object.
            if (slot == nullptr || *slot == nullptr)
                return;
        }
        // An element runs with its array's command as the current one. An array
        // of a derived class cannot hold a new object of the field's class.
        const bool element = arguments.current != &command;
        const bool store = !kIsTypeTreePass<TransferFunction> &&
                           (!element || ArrayHoldsElementClass(static_cast<ScriptingArrayPtr>(arguments.data), command.fieldClass));
        inner.boxed = true;
        inner.enclosingOffset = -1;
        inner.data = GetOrCreateNestedObject(slot, command.fieldClass, store);
    }
    NestedFieldGroup group{&inner};
    Pass<TransferFunction>(arguments).TransferWithTypeString(group, name, command.typeName, command.metaFlags);
}

// ---- [SerializeReference] fields ----------------------------------------------------

struct ManagedReferenceId
{
    int64_t rid = ManagedReferenceContext::kNullReferenceId;
    // Cleared when a damaged layout stores the reference without its id.
    bool stored = true;

    static const char* GetTypeString() { return "managedReference"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (kIsSafeReadPass<TransferFunction>)
            stored = transfer.FindStoredChild("rid").IsValid();
        transfer.Transfer(rid, "rid");
    }
};

// Objects a reference list can hold: instances of plain script classes, as the
// reader creates again (not core-library objects such as strings or lists,
// arrays, boxed values, engine objects, or instances of generic classes, whose
// stored name is their generic definition's).
bool IsStorableReferenceObject(ScriptingObjectPtr object)
{
    ScriptingClassPtr klass = ScriptingObjectGetClass(object);
    // An array of any rank names its element class in its type; a grid's class
    // is of its element's assembly, yet no reader creates it by that name.
    const bool isArray = ScriptingTypeGetClassOrElementClass(ScriptingClassGetType(klass)) != klass;
    if (ScriptingClassIsValueType(klass) || isArray || ScriptingClassGetImage(klass) == ScriptingGetCorlib() ||
        ScriptingClassIsInflated(klass))
        return false;
    ScriptingClassPtr engineObject = GetManagedSerializationClasses().engineObject;
    return engineObject == nullptr || !ScriptingClassHasParent(klass, engineObject);
}

template<class TransferFunction>
void TransferManagedReferenceField(const TransferCommand& command, TransferArguments& arguments)
{
    const char* name = StoredName<TransferFunction>(command, arguments, StoredValueShape::kManagedReference);
    if (name == nullptr)
        return;
    ScriptingObjectPtr* slot = FieldSlot<ScriptingObjectPtr>(arguments, command);
    ManagedReferenceContext& references = arguments.state->References();
    ManagedReferenceId reference;
    if constexpr (kIsWritePass<TransferFunction> || kIsRemapPass<TransferFunction>)
    {
        if (slot != nullptr && *slot != nullptr)
        {
            const char* field = ReportedFieldName(command, arguments);
            if (IsStorableReferenceObject(*slot))
                reference.rid = references.RegisterManagedReference(*slot);
            // A remap stores nothing: only a write has something to warn of.
            else if (kIsWritePass<TransferFunction> && arguments.state->FirstReportFor(arguments.klass, field))
                LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                          "[SerializeReference] field '%s' holds a '%s', which cannot be serialized by reference; it is stored as null",
                          field, ScriptingClassGetName(ScriptingObjectGetClass(*slot)));
        }
    }
    if constexpr (!kIsRemapPass<TransferFunction>)
        Pass<TransferFunction>(arguments).TransferWithTypeString(reference, name, "managedReference", command.metaFlags);
    if constexpr (kIsReadPass<TransferFunction>)
    {
        // A reference stored without its id keeps its value.
        if (slot != nullptr && reference.stored)
        {
            references.hasReferences = true;
            references.AddFieldReference(reference.rid, arguments.Owner(), slot, command.fieldClass);
        }
    }
}

// ---- serialization callbacks ---------------------------------------------------------

template<class TransferFunction>
void TransferSerializationCallback(const TransferCommand& command, TransferArguments& arguments)
{
    if (!arguments.boxed || arguments.data == nullptr)
        return;
    ScriptingObjectPtr target = arguments.Owner();
    if constexpr (kIsWritePass<TransferFunction>)
    {
        if (command.beforeFields)
            InvokeSerializationCallback(target, command.method);
    }
    else if constexpr (kIsReadPass<TransferFunction>)
    {
        if (command.afterFields && (arguments.state->GetFlags() & kDontCallDeserializationCallbacks) == 0)
            arguments.state->DeferSerializationCallback(target, command.method);
    }
}

// ---- arrays and lists ----------------------------------------------------------------

// The type tree pass's callback in the place of a streamed read's: both tables are filled alike.
TransferCallback TypeTreeCallbackFor(TransferCallback streamedRead)
{
    if (streamedRead == nullptr)
        return nullptr;
    for (size_t i = 0; i < gStreamedReadTable.rows.size(); ++i)
    {
        if (gStreamedReadTable.rows[i].single == streamedRead)
            return gTypeTreeTable.rows[i].single;
    }
    const std::pair<TransferCallback, TransferCallback> named[] = {
        {gStreamedReadTable.serializationCallback, gTypeTreeTable.serializationCallback},
        {gStreamedReadTable.arrayAdapter, gTypeTreeTable.arrayAdapter},
        {gStreamedReadTable.nestedRow.single, gTypeTreeTable.nestedRow.single},
        {gStreamedReadTable.managedReferenceRow.single, gTypeTreeTable.managedReferenceRow.single},
        {gStreamedReadTable.engineObjectRow.single, gTypeTreeTable.engineObjectRow.single},
    };
    for (const auto& [from, to] : named)
    {
        if (from == streamedRead)
            return to;
    }
    return nullptr;
}

// The fewest bytes one element of a non-basic array field takes in the stream,
// from the type tree of one element, so a forged count cannot allocate more
// elements than the data left could hold. A class or struct element is laid out
// by the commands that follow the array's: near the depth limit they nest less
// deeply than the class's own commands, and are stored shorter.
uint64_t WorkOutLeastStoredElementSize(const TransferCommand& command, TransferArguments& arguments)
{
    TransferCommandList commands(MemLabelId::TempAlloc);
    commands.assign(&command, &command + 1 + command.nestedCount);
    for (TransferCommand& twin : commands)
    {
        twin.callback = TypeTreeCallbackFor(twin.callback);
        twin.elementCallback = TypeTreeCallbackFor(twin.elementCallback);
    }
    TransferCommand& element = commands[0];
    element.callback = element.elementCallback;
    element.name = "data";
    element.metaFlags = kNoTransferFlags;

    gElementTypeTreesBuilt.fetch_add(1, std::memory_order_relaxed);
    TypeTree tree;
    TypeTreeBuilder builder(tree, arguments.state->GetFlags());
    builder.BeginTransfer("Base", "Generic", nullptr, kNoTransferFlags);
    TransferArguments elementArguments = arguments;
    elementArguments.data = nullptr;
    elementArguments.transfer = &builder;
    elementArguments.current = &element;
    if (element.callback != nullptr)
        element.callback(element, elementArguments);
    builder.EndTransfer();
    return LeastStoredSize(tree);
}

// A class element's size is kept in its class's cache: every read of an array
// of that class would otherwise build the same type tree.
uint64_t LeastStoredElementSize(const TransferCommand& command, TransferArguments& arguments)
{
    const bool classElement = command.elementCallback != &TransferStringField<StreamedBinaryRead> &&
        command.elementCallback != &TransferEngineObjectField<StreamedBinaryRead> &&
        command.elementCallback != &TransferManagedReferenceField<StreamedBinaryRead>;
    ClassSerializationCache* cache =
        classElement && command.fieldClass != nullptr ? GetClassSerializationCache(command.fieldClass) : nullptr;
    // Only an element with all of its class's commands has its class's size.
    const TransferCommandList* own = cache != nullptr ? GetCachedCommandList(*cache, {kTransferKindStreamedRead, 0}) : nullptr;
    if (cache == nullptr || cache->hasManagedReferences.load(std::memory_order_relaxed) || own == nullptr ||
        own->size() != static_cast<size_t>(command.nestedCount))
    {
        // Not kept for the class: kept for this transfer, whose outer arrays
        // would otherwise build it again for each of their elements.
        uint64_t least = 0;
        if (!arguments.state->FindLeastElementSize(&command, least))
        {
            least = WorkOutLeastStoredElementSize(command, arguments);
            arguments.state->KeepLeastElementSize(&command, least);
        }
        return least;
    }
    const uint64_t flags = arguments.state->GetFlags();
    const uint64_t known = cache->leastStoredElementSize.load(std::memory_order_relaxed);
    if (known != 0 && known >> 32 == flags)
        return (known & 0xffffffffu) - 1;
    const uint64_t least = WorkOutLeastStoredElementSize(command, arguments);
    if (least < 0xffffffffu)
        cache->leastStoredElementSize.store(flags << 32 | (least + 1), std::memory_order_relaxed);
    return least;
}

template<class TransferFunction>
void TransferArrayField(const TransferCommand& command, TransferArguments& arguments);

// The memory a read makes for the class objects of the commands [first, end)
// (each null class field gets one), not for arrays, which draw for themselves.
template<class TransferFunction>
uint64_t NestedObjectMemory(const TransferCommand* first, const TransferCommand* end)
{
    uint64_t bytes = 0;
    for (const TransferCommand* command = first; command < end; ++command)
    {
        if (command->callback == &TransferArrayField<TransferFunction>)
            command += command->nestedCount;
        else if (command->callback == &TransferNestedField<TransferFunction> && !command->isValueType)
            bytes += static_cast<uint64_t>(std::max(ScriptingClassInstanceSize(command->fieldClass), 0));
    }
    return bytes;
}

template<class TransferFunction>
class ManagedArrayTransfer
{
public:
    ManagedArrayTransfer(const TransferCommand& command, TransferArguments& arguments)
        : m_Command(command), m_Arguments(arguments), m_View(MakeArrayFieldView(arguments, command))
    {
    }

    static const char* GetTypeString() { return "vector"; }

    int32_t Count() const { return m_View.count > 0 ? m_View.count : 0; }

    void Transfer(TransferFunction& transfer)
    {
        if constexpr (kIsTypeTreePass<TransferFunction>)
        {
            int32_t size = 0;
            transfer.BeginArrayTransfer("Array", "Array", &size, kNoTransferFlags);
            RunElement(0);
            transfer.EndArrayTransfer();
        }
        else if constexpr (kIsWritePass<TransferFunction>)
        {
            int32_t count = Count();
            transfer.TransferBasicData(count);
            RunElements(0, count);
        }
        else if constexpr (kIsSafeReadPass<TransferFunction>)
        {
            int32_t count = 0;
            if (!transfer.BeginArrayTransfer("Array", "Array", count))
            {
                if (transfer.HasError())
                    ReportBadCount();
                return;
            }
            if (StoredElementFits(transfer))
            {
                // Not every field of a stored element need be stored: each element
                // starts as a new one, not as the one at its index before the read.
                if (!TakeElementMemory(count, true))
                    ReportTooMuchMemory(count, "it keeps its value");
                else if (!MakeAndRunElements(count, true))
                    ReportArrayNotMade(count, "it keeps its value");
            }
            transfer.EndArrayTransfer();
        }
        else if constexpr (kIsReadPass<TransferFunction>)
        {
            int32_t count = 0;
            transfer.TransferBasicData(count);
            const uint64_t leastBytes = m_Command.isBasic || count <= 0
                                            ? static_cast<uint64_t>(m_View.elementSize)
                                            : LeastStoredElementSize(m_Command, m_Arguments);
            if (!transfer.ReadCount(count, leastBytes))
            {
                ReportBadCount();
                return;
            }
            // Where the fields after the elements lie is known only once they are read.
            if (!TakeElementMemory(count, false))
            {
                transfer.GetCachedReader().SetError();
                ReportTooMuchMemory(count, "the rest of the object is not read");
                return;
            }
            if (!MakeAndRunElements(count, false))
            {
                transfer.GetCachedReader().SetError();
                ReportArrayNotMade(count, "the rest of the object is not read");
            }
        }
        else
        {
            if (!m_Command.isBasic)
                RunElements(0, Count());
        }
    }

private:
    // Elements stored with another shape are not read: the field keeps its value.
    bool StoredElementFits(SafeBinaryRead& transfer)
    {
        StoredValueShape expected = StoredValueShape::kBasic;
        if (m_Command.elementCallback == &TransferStringField<SafeBinaryRead>)
            expected = StoredValueShape::kString;
        else if (m_Command.elementCallback == &TransferEngineObjectField<SafeBinaryRead>)
            expected = StoredValueShape::kEngineObject;
        else if (m_Command.elementCallback == &TransferManagedReferenceField<SafeBinaryRead>)
            expected = StoredValueShape::kManagedReference;
        else if (m_Command.elementCallback == &TransferNestedField<SafeBinaryRead>)
            expected = StoredValueShape::kClass;
        return FindStoredFieldName(m_Command, m_Arguments, transfer, expected) != nullptr;
    }

    // False when no memory is left for the array of `count` elements.
    bool MakeAndRunElements(int32_t count, bool freshElements)
    {
        const uint64_t bytes = static_cast<uint64_t>(count) * ElementPieceMemory();
        if (ResizeArrayViewMakesArray(m_View, count, freshElements) && bytes > CachedReader::kGrowthPiece)
            return GrowAndRunElements(count);
        if (!ResizeArrayView(m_View, count, freshElements))
            return false;
        RunElements(0, Count());
        // Elements that read none of their bytes must arrive all the same.
        ElementsArrived(Pass<TransferFunction>(m_Arguments));
        return true;
    }

    // The source may claim elements it cannot deliver: the array grows a piece
    // at a time, its length doubling, as the elements arrive, and is stored
    // only once all of them have; a read that breaks off leaves the field as it was.
    bool GrowAndRunElements(int32_t count)
    {
        TransferFunction& transfer = Pass<TransferFunction>(m_Arguments);
        const ScriptingArrayPtr keptArray = m_View.array;
        const int32_t keptCount = m_View.count;
        const size_t elementSize = static_cast<size_t>(std::max(m_View.elementSize, 1));
        const int32_t piece = static_cast<int32_t>(std::max<uint64_t>(1, CachedReader::kGrowthPiece / ElementPieceMemory()));
        ScriptingArrayPtr array = nullptr;
        int32_t length = 0;
        int32_t done = 0;
        do
        {
            const int32_t end = done + std::min(piece, count - done);
            if (length < end)
            {
                const int32_t next = static_cast<int32_t>(std::min<int64_t>(count, std::max<int64_t>(end, int64_t(2) * length)));
                ScriptingArrayPtr larger = ScriptingArrayNew(m_View.elementClass, m_View.elementSize, static_cast<uint64_t>(next));
                if (larger == nullptr)
                {
                    m_View.array = keptArray;
                    m_View.count = keptCount;
                    return false;
                }
                if (array != nullptr)
                {
                    std::memcpy(ScriptingArrayElementPtr(larger, m_View.elementSize, 0), ScriptingArrayElementPtr(array, m_View.elementSize, 0),
                                static_cast<size_t>(done) * elementSize);
                    // Reference fields of struct elements wait for their objects in the array.
                    m_Arguments.state->References().MoveFieldReferences(reinterpret_cast<ScriptingObjectPtr>(array),
                                                                        reinterpret_cast<ScriptingObjectPtr>(larger));
                }
                array = larger;
                length = next;
                m_View.array = array;
                m_View.count = length;
            }
            RunElements(done, end);
            done = end;
        } while (ElementsArrived(transfer) && done < count);
        if (transfer.HasError())
        {
            m_View.array = keptArray;
            m_View.count = keptCount;
            return true;
        }
        StoreArrayView(m_View);
        return true;
    }

    // Elements whose stored fields the class does not ask for read none of their
    // bytes: the type-checked read makes sure the bytes they span arrive.
    static bool ElementsArrived(TransferFunction& transfer)
    {
        if constexpr (kIsSafeReadPass<TransferFunction>)
            return transfer.ElementsArrived();
        else
            return !transfer.HasError();
    }

    // The elements [first, end) of the array.
    void RunElements(int32_t first, int32_t end)
    {
        if (m_View.array == nullptr)
            return;
        TransferFunction& transfer = Pass<TransferFunction>(m_Arguments);
        if constexpr (kIsWritePass<TransferFunction> || std::is_same_v<TransferFunction, StreamedBinaryRead>)
        {
            // Numbers in this machine's byte order are stored as the array holds them
            // (not booleans, whose stored bytes need checking).
            if (m_Command.isBasic && !transfer.ConvertEndianess() && std::strcmp(m_Command.typeName, "bool") != 0)
            {
                const size_t bytes = static_cast<size_t>(end - first) * static_cast<size_t>(m_View.elementSize);
                if constexpr (kIsWritePass<TransferFunction>)
                    transfer.GetCachedWriter().Write(ArrayViewElement(m_View, first), bytes);
                else
                    transfer.ReadDirect(ArrayViewElement(m_View, first), bytes);
                return;
            }
        }
        for (int32_t i = first; i < end; ++i)
        {
            RunElement(i);
            if constexpr (kIsReadPass<TransferFunction>)
            {
                if (transfer.HasError())
                    return;
            }
        }
    }

    // An element is transferred as a field named "data" of the array at the element's offset.
    void RunElement(int32_t index)
    {
        TransferCommand element = m_Command;
        element.callback = m_Command.elementCallback;
        element.name = "data";
        element.offset = 16;
        element.metaFlags = kNoTransferFlags;
        element.formerNames = nullptr;
        TransferArguments arguments = m_Arguments;
        arguments.boxed = false;
        arguments.data = m_View.array;
        arguments.enclosingOffset = kScriptingArrayHeaderSize + static_cast<int64_t>(index) * m_View.elementSize;
        arguments.current = &m_Command;
        element.callback(element, arguments);
    }

    // The memory one element takes once read: its place in the array and, for a
    // class, its object and those of the class fields it holds (the arrays it
    // holds draw for themselves when they are made).
    uint64_t ElementMemory() const
    {
        uint64_t bytes = static_cast<uint64_t>(std::max(m_View.elementSize, 0));
        if (m_Command.elementCallback == &TransferNestedField<TransferFunction> && !m_Command.isValueType)
            bytes += static_cast<uint64_t>(std::max(ScriptingClassInstanceSize(m_Command.fieldClass), 0));
        return bytes + NestedObjectMemory<TransferFunction>(&m_Command + 1, &m_Command + 1 + m_Command.nestedCount);
    }

    // A piece of elements is made before its bytes are known to arrive: it is
    // sized by all the memory they make, their objects included.
    uint64_t ElementPieceMemory() const { return std::max<uint64_t>(ElementMemory(), 1); }

    // False when the array the read would make for `count` elements passes the read's allowance.
    bool TakeElementMemory(int32_t count, bool freshElements)
    {
        if (ResizeArrayViewMakesArray(m_View, count, freshElements))
            return m_Arguments.state->TakeMemory(ElementMemory() * static_cast<uint64_t>(std::max(count, 0)));
        return m_Arguments.state->TakeMemory(KeptArrayElementMemory());
    }

    // A kept array costs nothing itself, but each null class element gets an
    // object, and every element the class objects of its null fields.
    uint64_t KeptArrayElementMemory() const
    {
        const uint64_t nested = NestedObjectMemory<TransferFunction>(&m_Command + 1, &m_Command + 1 + m_Command.nestedCount);
        uint64_t bytes = nested * static_cast<uint64_t>(Count());
        if (m_Command.elementCallback != &TransferNestedField<TransferFunction> || m_Command.isValueType)
            return bytes;
        const uint64_t object = static_cast<uint64_t>(std::max(ScriptingClassInstanceSize(m_Command.fieldClass), 0));
        for (int32_t i = 0; i < Count(); ++i)
        {
            if (*static_cast<ScriptingObjectPtr*>(ArrayViewElement(m_View, i)) == nullptr)
                bytes += object;
        }
        return bytes;
    }

    void ReportTooMuchMemory(int32_t count, const char* outcome)
    {
        LogFormat(kLogError | kLogNoStackTrace,
                  "The stored array '%s' of '%s' of %d elements takes more memory than its stored data allows; %s", m_Command.name,
                  m_Arguments.klass != nullptr ? ScriptingClassGetName(m_Arguments.klass) : "", count, outcome);
    }

    // No memory left for the array of the stored elements.
    void ReportArrayNotMade(int32_t count, const char* outcome)
    {
        LogFormat(kLogError | kLogNoStackTrace, "The array '%s' of '%s' cannot be made for its %d stored elements; %s", m_Command.name,
                  m_Arguments.klass != nullptr ? ScriptingClassGetName(m_Arguments.klass) : "", count, outcome);
    }

    void ReportBadCount()
    {
        LogFormat(kLogError | kLogNoStackTrace, "The stored array '%s' of '%s' has a count past the end of its data; the rest of the object is not read",
                  m_Command.name, m_Arguments.klass != nullptr ? ScriptingClassGetName(m_Arguments.klass) : "");
    }

    const TransferCommand& m_Command;
    TransferArguments& m_Arguments;
    ManagedArrayView m_View;
};

template<class TransferFunction>
void TransferArrayField(const TransferCommand& command, TransferArguments& arguments)
{
    const char* name = StoredName<TransferFunction>(command, arguments, StoredValueShape::kArray);
    if (name == nullptr)
        return;
    ManagedArrayTransfer<TransferFunction> array(command, arguments);
    if constexpr (kIsRemapPass<TransferFunction>)
    {
        if (array.Count() == 0)
            return;
    }
    Pass<TransferFunction>(arguments).TransferWithTypeString(array, name, "vector", command.metaFlags);
}

// ---- the tables ----------------------------------------------------------------------

void AddRow(TransferKindTable& table, const char* className, TransferCallback callback)
{
    TransferKindRow& row = table.rows.emplace_back();
    row.klass = FindCorlibClass("System", className);
    row.single = callback;
    row.array = callback;
}

TransferKindRow CallbackRow(TransferCallback callback)
{
    TransferKindRow row;
    row.single = callback;
    row.array = callback;
    return row;
}

template<class TransferFunction>
void FillBuiltinTable(TransferKindTable& table)
{
    table.rows.clear();
    AddRow(table, "Boolean", &TransferBoolField<TransferFunction>);
    AddRow(table, "Char", &TransferBasicField<TransferFunction, uint16_t>);
    AddRow(table, "SByte", &TransferBasicField<TransferFunction, int8_t>);
    AddRow(table, "Byte", &TransferBasicField<TransferFunction, uint8_t>);
    AddRow(table, "Int16", &TransferBasicField<TransferFunction, int16_t>);
    AddRow(table, "UInt16", &TransferBasicField<TransferFunction, uint16_t>);
    AddRow(table, "Int32", &TransferBasicField<TransferFunction, int32_t>);
    AddRow(table, "UInt32", &TransferBasicField<TransferFunction, uint32_t>);
    AddRow(table, "Int64", &TransferBasicField<TransferFunction, int64_t>);
    AddRow(table, "UInt64", &TransferBasicField<TransferFunction, uint64_t>);
    AddRow(table, "Single", &TransferBasicField<TransferFunction, float>);
    AddRow(table, "Double", &TransferBasicField<TransferFunction, double>);
    AddRow(table, "String", &TransferStringField<TransferFunction>);
    table.serializationCallback = &TransferSerializationCallback<TransferFunction>;
    table.arrayAdapter = &TransferArrayField<TransferFunction>;
    table.nestedRow = CallbackRow(&TransferNestedField<TransferFunction>);
    table.managedReferenceRow = CallbackRow(&TransferManagedReferenceField<TransferFunction>);
    table.engineObjectRow = CallbackRow(&TransferEngineObjectField<TransferFunction>);
}

}

uint64_t ElementTypeTreesBuilt()
{
    return gElementTypeTreesBuilt.load(std::memory_order_relaxed);
}

uint64_t ReadObjectMemory(ScriptingClassPtr klass)
{
    uint64_t bytes = static_cast<uint64_t>(std::max(ScriptingClassInstanceSize(klass), 0));
    if (const TransferCommandList* commands = GetCachedCommandList(klass, {kTransferKindSafeRead, 0}))
        bytes += NestedObjectMemory<SafeBinaryRead>(commands->begin(), commands->end());
    return bytes;
}

void RegisterBuiltinTransferKinds()
{
    LookUpManagedSerializationClasses();
    FillBuiltinTable<StreamedBinaryRead>(gStreamedReadTable);
    FillBuiltinTable<StreamedBinaryWrite>(gStreamedWriteTable);
    FillBuiltinTable<SafeBinaryRead>(gSafeReadTable);
    FillBuiltinTable<TypeTreeBuilder>(gTypeTreeTable);
    FillBuiltinTable<RemapPPtrTransfer>(gRemapTable);
    RegisterTransferKind(kTransferKindStreamedRead, &gStreamedReadTable);
    RegisterTransferKind(kTransferKindStreamedWrite, &gStreamedWriteTable);
    RegisterTransferKind(kTransferKindSafeRead, &gSafeReadTable);
    RegisterTransferKind(kTransferKindTypeTree, &gTypeTreeTable);
    RegisterTransferKind(kTransferKindRemapPPtr, &gRemapTable);
}
