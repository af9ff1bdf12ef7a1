/*
 * Converts keyword and player-loop records between native arrays and managed arrays of structures,
 * and wraps native pointers in managed holder objects. The structs below mirror the managed
 * layouts, so an element is read and written directly in the array's memory. Towards managed code,
 * NewArray finds the class by name and the loops run over the length of the array they got.
 * Towards native code, RecordCount first proves size and class, and the records are appended to
 * what the output already holds. References go into managed memory through the write barrier or
 * ArraySetObjectElement, while plain fields are simply assigned.
 */
#include "bindings/frame/ScriptingRecordArrays.h"

#include "bindings/frame/ScriptingArrays.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "scripting/scripts/ComponentQueries.h"

namespace
{
constexpr const char* kCoreAssembly = "ZerozaEngine.CoreModule.dll";
constexpr const char* kRenderingNamespace = "ZerozaEngine.Rendering";
constexpr const char* kLowLevelNamespace = "ZerozaEngine.LowLevel";

// The managed layouts, in declared field order.
struct ManagedGlobalKeyword
{
    // A managed reference, so it is stored through the write barrier, unlike the index beside it.
    ScriptingStringPtr name;
    int32_t index;
};
struct ManagedLocalKeyword
{
    // A native pointer kept inside a managed structure and passed on without a check. This is why
    // RecordCount insists on the exact class: another 24-byte structure would supply arbitrary
    // bytes here.
    const LocalKeywordSpace* space;
    ScriptingStringPtr name;
    int32_t index;
};
struct ManagedPlayerLoopSystem
{
    // A System.Type object, whereas the native record keeps the class itself; the two conversion
    // functions translate between them.
    ScriptingObjectPtr type;
    ScriptingObjectPtr delegate;
    PlayerLoopStepFunction* updateFunction;
    PlayerLoopCondition loopCondition;
    int32_t subSystemCount;
};
// These sizes hold only with 8-byte pointers. The keyword structs have 4 bytes of padding after
// the index: 8 + 4 + 4 = 16 and 8 + 8 + 4 + 4 = 24. A field added or reordered here must match the
// managed structure, and a reordering that keeps the size is not caught by this assertion.
static_assert(sizeof(ManagedGlobalKeyword) == 16 && sizeof(ManagedLocalKeyword) == 24 && sizeof(ManagedPlayerLoopSystem) == 40);

// The records an array holds: none when its elements are of another type, whose
// bytes read as records would give pointers made of other data (and, of another
// size, run past the array).
template<typename Managed>
uint32_t RecordCount(ScriptingArrayPtr array, const char* nameSpace, const char* className)
{
    const uint32_t length = ScriptingArrayLengthOfElements(array, sizeof(Managed));
    // The length test comes first, so the class is looked up only for an array that has elements
    // of the right size.
    return length != 0 && ManagedArrayHoldsCoreClass(array, nameSpace, className) ? length : 0;
}

// Gives a reference into the managed array itself, so assigning to its fields changes the array.
// Neither type nor index is checked: the array must come from NewArray with the same struct's
// size, or have passed RecordCount.
template<typename Managed>
Managed& ElementOf(ScriptingArrayPtr array, size_t index)
{
    return *static_cast<Managed*>(ScriptingArrayElementPtr(array, sizeof(Managed), static_cast<int64_t>(index)));
}

ScriptingStringPtr NewString(const core::string& text)
{
    return ScriptingStringNewLength(text.c_str(), static_cast<int32_t>(text.size()));
}

// The array of the class's elements; a null class was already logged by the lookup.
template<typename Native>
ScriptingArrayPtr NewArray(const char* nameSpace, const char* className, size_t elementSize, const dynamic_array<Native>& native)
{
    ScriptingClassPtr klass = ScriptingFindClassRequired(kCoreAssembly, nameSpace, className);
    // elementSize is that of the managed struct, not of Native: the native keyword record holds a
    // core::string where the managed one holds a reference. An array without data counts as empty.
    return ScriptingArrayNew(klass, static_cast<int32_t>(elementSize), native.data() != nullptr ? native.size() : 0);
}

// Makes a managed object whose cached pointer is the peer. A null result for a peer that is not
// null means that nothing took hold of it.
ScriptingObjectPtr NewPeerHolder(ScriptingClassPtr klass, void* peer)
{
    if (peer == nullptr)
        return nullptr;
    // No holder without the class (or with a full managed heap).
    ScriptingObjectPtr holder = ScriptingObjectNew(klass);
    if (holder != nullptr)
        SetCachedPtrOnScriptingWrapper(holder, peer);
    return holder;
}
}

void ConvertKeywordName(ScriptingStringPtr name, core::string& out)
{
    // A null name leaves the output as it was rather than clearing it. For the fresh records made
    // in ScriptingArrayToLocalKeywords that means an empty name.
    if (name != nullptr)
        out = ScriptingStringToCoreString(name);
}

ScriptingArrayPtr GlobalKeywordsToScriptingArray(const dynamic_array<GlobalKeywordRecord>& keywords)
{
    ScriptingArrayPtr array = NewArray(kRenderingNamespace, "GlobalKeyword", sizeof(ManagedGlobalKeyword), keywords);
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
    {
        ManagedGlobalKeyword& element = ElementOf<ManagedGlobalKeyword>(array, i);
        // The string is a new managed object, and the barrier tells the garbage collector of the
        // reference stored inside the array's element.
        ScriptingWriteBarrier(&element.name, reinterpret_cast<ScriptingObjectPtr>(NewString(keywords[i].name)));
        element.index = keywords[i].index;
    }
    return array;
}

ScriptingArrayPtr LocalKeywordsToScriptingArray(const dynamic_array<LocalKeywordRecord>& keywords)
{
    ScriptingArrayPtr array = NewArray(kRenderingNamespace, "LocalKeyword", sizeof(ManagedLocalKeyword), keywords);
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
    {
        ManagedLocalKeyword& element = ElementOf<ManagedLocalKeyword>(array, i);
        element.space = keywords[i].space;
        ScriptingWriteBarrier(&element.name, reinterpret_cast<ScriptingObjectPtr>(NewString(keywords[i].name)));
        element.index = keywords[i].index;
    }
    return array;
}

void ScriptingArrayToLocalKeywords(ScriptingArrayPtr array, dynamic_array<LocalKeywordRecord>& out)
{
    // Zero for an array of any other element type, in which case the output keeps its contents and
    // no error is reported.
    const uint32_t length = RecordCount<ManagedLocalKeyword>(array, kRenderingNamespace, "LocalKeyword");
    out.reserve(out.size() + length);
    for (uint32_t i = 0; i < length; ++i)
    {
        const ManagedLocalKeyword& element = ElementOf<ManagedLocalKeyword>(array, i);
        // The reference is good only until the next emplace_back; each pass takes a new one.
        LocalKeywordRecord& record = out.emplace_back();
        record.space = element.space;
        ConvertKeywordName(element.name, record.name);
        record.index = element.index;
    }
}

ScriptingArrayPtr PlayerLoopSystemsToScriptingArray(const dynamic_array<PlayerLoopSystemInternal>& systems)
{
    ScriptingArrayPtr array = NewArray(kLowLevelNamespace, "PlayerLoopSystemInternal", sizeof(ManagedPlayerLoopSystem), systems);
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
    {
        const PlayerLoopSystemInternal& system = systems[i];
        ManagedPlayerLoopSystem& element = ElementOf<ManagedPlayerLoopSystem>(array, i);
        // A system without a class stores null and skips the type lookup.
        ScriptingWriteBarrier(&element.type, system.type != nullptr ? ScriptingClassToSystemType(system.type) : nullptr);
        ScriptingWriteBarrier(&element.delegate, system.delegate);
        element.updateFunction = system.updateFunction;
        element.loopCondition = system.loopCondition;
        element.subSystemCount = system.subSystemCount;
    }
    return array;
}

void ScriptingArrayToPlayerLoopSystems(ScriptingArrayPtr array, dynamic_array<PlayerLoopSystemInternal>& out)
{
    // The same size and class test as for keywords. It matters here because updateFunction and
    // loopCondition are taken over as they stand, and bytes of another structure would end up in
    // them.
    const uint32_t length = RecordCount<ManagedPlayerLoopSystem>(array, kLowLevelNamespace, "PlayerLoopSystemInternal");
    out.reserve(out.size() + length);
    for (uint32_t i = 0; i < length; ++i)
    {
        const ManagedPlayerLoopSystem& element = ElementOf<ManagedPlayerLoopSystem>(array, i);
        PlayerLoopSystemInternal& system = out.emplace_back();
        // The reverse of the conversion in PlayerLoopSystemsToScriptingArray, with null again kept
        // as null, so a class survives the way out and back.
        system.type = element.type != nullptr ? ScriptingClassFromSystemType(element.type) : nullptr;
        ScriptingWriteBarrier(&system.delegate, element.delegate);
        system.updateFunction = element.updateFunction;
        system.loopCondition = element.loopCondition;
        system.subSystemCount = element.subSystemCount;
    }
}

ScriptingArrayPtr PeerHoldersToScriptingArray(const char* nameSpace, const char* className, const dynamic_array<void*>& peers)
{
    ScriptingClassPtr klass = ScriptingFindClassRequired(kCoreAssembly, nameSpace, className);
    ScriptingArrayPtr array = ScriptingArrayNew(klass, sizeof(void*), peers.data() != nullptr ? peers.size() : 0);
    // Holder i belongs to peer i. A null peer leaves a null element instead of being dropped, so
    // positions match those of the native array.
    for (size_t i = 0; i < ScriptingArrayLength(array); ++i)
        ArraySetObjectElement(array, static_cast<int64_t>(i), NewPeerHolder(klass, peers[i]));
    return array;
}

ScriptingArrayPtr DiagnosticSwitchesToScriptingArray(const dynamic_array<void*>& switches)
{
    return PeerHoldersToScriptingArray("ZerozaEngine", "DiagnosticSwitch", switches);
}

void CreateGraphicsBufferWrapper(ScriptingObjectPtr* slot, void* buffer)
{
    // A null buffer skips the class lookup; the null class is then never used, as NewPeerHolder
    // returns first. The slot is written in every case, so it does not keep an older reference.
    ScriptingClassPtr klass = buffer != nullptr ? ScriptingFindClassRequired(kCoreAssembly, "ZerozaEngine", "GraphicsBuffer") : nullptr;
    ScriptingWriteBarrier(slot, NewPeerHolder(klass, buffer));
}
