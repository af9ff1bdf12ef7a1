/*
 * Finds managed attributes on classes and methods and answers cached questions about component
 * classes. An AttributeQuery pairs attribute classes with their usage rules, and an
 * AttributeSearch walks a class and its methods as a resumable state machine that yields one
 * AttributeMatch at a time. A match constructs the attribute objects only when they are asked for.
 * The getters of ManagedAttributeManager run such searches and keep the answers in shared caches
 * until ClearManagedAttributeCaches empties them.
 */
#include "scripting/runtime/ManagedAttributes.h"

#include <new>
#include <unordered_map>

#include "core/memory/MemoryManager.h"
#include "core/utilities/GlobalCallbacks.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
constexpr int32_t kAttributeTargetsClass = 4;

// Field handles into the attribute-usage class. A handle stays null when the field is not found,
// and ReadField then yields zero.
struct UsageFields
{
    ScriptingFieldPtr validOn = nullptr;
    ScriptingFieldPtr inherited = nullptr;
    ScriptingFieldPtr allowMultiple = nullptr;
};

ScriptingFieldPtr FirstField(ScriptingClassPtr klass, const char* name, const char* fallback)
{
    ScriptingFieldPtr field = ScriptingClassGetFieldFromName(klass, name);
    return field != nullptr ? field : ScriptingClassGetFieldFromName(klass, fallback);
}

// The private field names depend on the class library in use. Finding the valid-on field under one
// of the first two spellings decides which names are tried for the other two fields.
UsageFields LocateUsageFields(ScriptingClassPtr usageClass)
{
    UsageFields fields;
    fields.validOn = FirstField(usageClass, "_attributeTarget", "m_attributeTarget");
    if (fields.validOn != nullptr)
    {
        fields.inherited = FirstField(usageClass, "_inherited", "m_inherited");
        fields.allowMultiple = FirstField(usageClass, "_allowMultiple", "m_allowMultiple");
    }
    else
    {
        fields.validOn = ScriptingClassGetFieldFromName(usageClass, "valid_on");
        fields.inherited = ScriptingClassGetFieldFromName(usageClass, "inherited");
        fields.allowMultiple = ScriptingClassGetFieldFromName(usageClass, "allow_multiple");
    }
    return fields;
}

// Reads straight from the object's memory at the field's offset, so T must have the size of the
// managed field and `object` must not be null when `field` is set. A null field gives T(), which
// is zero or false.
template<typename T>
T ReadField(ScriptingObjectPtr object, ScriptingFieldPtr field)
{
    return field != nullptr ? *reinterpret_cast<T*>(reinterpret_cast<char*>(object) + ScriptingFieldGetOffset(field)) : T();
}

bool InfoHolds(ScriptingAttributeInfoPtr info, ScriptingClassPtr attributeClass)
{
    return info != nullptr && ScriptingCustomAttrsHasAttr(info, attributeClass);
}

// Entries are keyed by class pointer and also record negative answers, such as a null class or an
// order of 0. They have to be cleared when classes are unloaded, or a reused pointer would find
// another class's answer.
struct AttributeCaches
{
    std::unordered_map<ScriptingClassPtr, dynamic_array<ScriptingClassPtr>> requiredComponents;
    std::unordered_map<ScriptingClassPtr, ScriptingClassPtr> disallowMultiple;
    std::unordered_map<ScriptingClassPtr, int32_t> executionOrder;
};

AttributeCaches& Caches()
{
    static AttributeCaches caches;
    return caches;
}

// Null before CreateManagedAttributeManager and again after DestroyManagedAttributeManager.
ManagedAttributeManager* gManager = nullptr;

AttributeQuery SingleClassQuery(ScriptingClassPtr attributeClass)
{
    AttributeQuery query;
    query.Add(attributeClass);
    return query;
}
}

// The class is stored before its usage is read, because ReadAttributeUsage looks it up by index.
// `count` must be a valid index on entry and grows last.
void AttributeQuery::Add(ScriptingClassPtr attributeClass)
{
    attributeClasses[count] = attributeClass;
    ReadAttributeUsage(*this, count);
    ++count;
}

// Walks from the attribute class towards System.Attribute and takes the nearest usage declaration,
// so an attribute class without one gets its base's rules. When there is none on the way, the
// defaults of AttributeUsageInfo remain.
void ReadAttributeUsage(AttributeQuery& query, int32_t index)
{
    const SystemClassesRecord& system = GetMonoManagerCommonClasses();
    ScriptingClassPtr attributeClass = query.attributeClasses[index];
    AttributeUsageInfo& usage = query.usage[index];
    usage = AttributeUsageInfo();
    if (attributeClass == system.attributeUsageAttribute)
    {
        usage = AttributeUsageInfo{false, true, kAttributeTargetsClass};
        return;
    }
    const UsageFields fields = LocateUsageFields(system.attributeUsageAttribute);
    for (ScriptingClassPtr klass = attributeClass; klass != nullptr && klass != system.attribute; klass = ScriptingClassGetParent(klass))
    {
        ScriptingAttributeInfoPtr info = ScriptingCustomAttrsFromClass(klass);
        if (info == nullptr)
            continue;
        // Kept in a variable because `info` is freed before the decision to stop.
        const bool declared = ScriptingCustomAttrsHasAttr(info, system.attributeUsageAttribute);
        if (declared)
        {
            // None when the runtime could not make it (a full managed heap): the defaults stand.
            if (ScriptingObjectPtr declaration = ScriptingCustomAttrsGetAttr(info, system.attributeUsageAttribute))
            {
                usage.allowMultiple = ReadField<uint8_t>(declaration, fields.allowMultiple) != 0;
                usage.inherited = ReadField<uint8_t>(declaration, fields.inherited) != 0;
                usage.validOn = ReadField<int32_t>(declaration, fields.validOn);
            }
        }
        ScriptingCustomAttrsFree(info);
        // Stops at the nearest declaration even if its object could not be made: the defaults then
        // apply, not the rules of a class further up.
        if (declared)
            return;
    }
}

// Constructs the attribute objects once; later calls return early while the handle is held. If
// construction throws, the exception is logged and no handle is taken, so the next call tries
// again.
void AttributeMatch::EnsureInstances()
{
    if (instances.HasHandle() || attributeInfo == nullptr)
        return;
    ScriptingExceptionPtr exception;
    ScriptingArrayPtr constructed = ScriptingCustomAttrsConstruct(attributeInfo, exception);
    if (!exception.IsEmpty())
    {
        LogScriptingException(exception.managed, exception.native, 0, nullptr, 1);
        return;
    }
    instanceCount = 0;
    const uint32_t length = ScriptingArrayLength(constructed);
    for (uint32_t i = 0; i < length; ++i)
    {
        ScriptingObjectPtr object = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(constructed, sizeof(void*), i));
        ScriptingClassPtr klass = object != nullptr ? ScriptingObjectGetClass(object) : nullptr;
        // The array can hold other attributes from the same info, so just objects of the wanted
        // class or a subclass count. With A, B, A in the array and A wanted, the count is 2.
        if (klass != nullptr && (klass == attributeClass || ScriptingClassIsSubclassOf(klass, attributeClass)))
            ++instanceCount;
    }
    // The strong handle keeps the array, and through it the attribute objects, from being
    // collected until Release.
    instances.AcquireStrong(reinterpret_cast<ScriptingObjectPtr>(constructed));
}

ScriptingArrayPtr AttributeMatch::GetInstances()
{
    EnsureInstances();
    return reinterpret_cast<ScriptingArrayPtr>(instances.Resolve());
}

// `n` numbers the matching objects, not the array slots: with A, B, A and A wanted, n = 1 gives
// the object in slot 2. An `n` past the last match gives null.
ScriptingObjectPtr AttributeMatch::GetInstance(int64_t n)
{
    ScriptingArrayPtr array = GetInstances();
    const uint32_t length = ScriptingArrayLength(array);
    for (uint32_t i = 0; i < length; ++i)
    {
        ScriptingObjectPtr object = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr(array, sizeof(void*), i));
        ScriptingClassPtr klass = object != nullptr ? ScriptingObjectGetClass(object) : nullptr;
        // The decrement stands last in the condition, so objects of other classes do not use up
        // `n`.
        if (klass != nullptr && (klass == attributeClass || ScriptingClassIsSubclassOf(klass, attributeClass)) && n-- == 0)
            return object;
    }
    return nullptr;
}

// A null field gives 0 without constructing anything. Otherwise `n` must be below instanceCount,
// since the field is read from the instance without a null check.
int32_t AttributeMatch::GetIntField(ScriptingFieldPtr field, int64_t n)
{
    return field != nullptr ? ReadField<int32_t>(GetInstance(n), field) : 0;
}

// The same limit on `n` holds here, as the address is computed from the instance directly.
ScriptingObjectPtr AttributeMatch::GetReferenceField(ScriptingFieldPtr field, int64_t n)
{
    return field != nullptr ? LoadScriptingObject(reinterpret_cast<ScriptingObjectPtr*>(
                                  reinterpret_cast<char*>(GetInstance(n)) + ScriptingFieldGetOffset(field)))
                            : nullptr;
}

// The attribute info is dropped but not freed, because the search that produced the match owns it.
// `klass` and `method` keep their old values, so `kind` is what tells an empty match.
void AttributeMatch::Release()
{
    kind = kNone;
    instances.Release();
    instanceCount = 0;
    attributeClass = nullptr;
    attributeInfo = nullptr;
}

// Merges the valid targets of all entries and switches off the kinds of search that none of them
// can satisfy. If every entry is valid on classes alone, the methods are never enumerated.
AttributeSearch::AttributeSearch(ScriptingClassPtr klass, const AttributeQuery& query, MemLabelId label)
    : m_Class(klass), m_MethodClass(klass), m_Query(query), m_SearchKinds(query.searchKinds), m_Infos(label)
{
    m_Infos.reserve(16);
    int32_t targets = 0;
    for (int32_t i = 0; i < query.count; ++i)
        targets |= query.usage[i].validOn;
    if ((targets & kAttributeTargetsClassLike) == 0)
        m_SearchKinds &= ~AttributeQuery::kSearchClasses;
    if ((targets & kAttributeTargetsMethodLike) == 0)
        m_SearchKinds &= ~AttributeQuery::kSearchMethods;
}

AttributeSearch::~AttributeSearch()
{
    // The match refers to one of the infos freed below, so it is released first.
    m_Match.Release();
    for (ScriptingAttributeInfoPtr info : m_Infos)
        ScriptingCustomAttrsFree(info);
}

// Takes ownership of the info until the search is destroyed, which keeps it usable for as long as
// a match can point to it. Null is passed through without being stored.
ScriptingAttributeInfoPtr AttributeSearch::Remember(ScriptingAttributeInfoPtr info)
{
    if (info != nullptr)
        m_Infos.push_back(info);
    return info;
}

// Tells whether some entry may apply to one of the given targets and, with `inheritedOnly`, is
// also marked as inherited.
bool AttributeSearch::AnyEntry(int32_t targets, bool inheritedOnly) const
{
    for (int32_t i = 0; i < m_Query.count; ++i)
    {
        if ((m_Query.usage[i].validOn & targets) != 0 && (!inheritedOnly || m_Query.usage[i].inherited))
            return true;
    }
    return false;
}

void AttributeSearch::SetMatch(int32_t kind, ScriptingClassPtr attributeClass, ScriptingAttributeInfoPtr info,
                               ScriptingClassPtr klass, ScriptingMethodPtr method)
{
    m_Match.kind = kind;
    m_Match.attributeClass = attributeClass;
    m_Match.attributeInfo = info;
    m_Match.klass = klass;
    m_Match.method = method;
    // Moves past the matched entry, so the next call to Next goes on with the following entry for
    // the same class or method. Without this the same match would come back each time.
    ++m_Entry;
}

// Tries the remaining entries against the class. The class's own attributes come first; in the
// inherited walk, an entry marked as inherited may then be satisfied by the nearest base that has
// it. Only that walk checks whether an entry is valid on classes.
bool AttributeSearch::MatchClassEntries(bool inheritedWalk)
{
    const SystemClassesRecord& system = GetMonoManagerCommonClasses();
    for (; m_Entry < m_Query.count; ++m_Entry)
    {
        const AttributeUsageInfo& usage = m_Query.usage[m_Entry];
        ScriptingClassPtr attributeClass = m_Query.attributeClasses[m_Entry];
        if (inheritedWalk && (usage.validOn & kAttributeTargetsClassLike) == 0)
            continue;
        ScriptingAttributeInfoPtr found = InfoHolds(m_Info, attributeClass) ? m_Info : nullptr;
        if (found == nullptr && inheritedWalk && usage.inherited)
        {
            // Starts at the parent, since the class itself was checked above, and ends before
            // System.Object and System.ValueType.
            for (ScriptingClassPtr base = ScriptingClassGetParent(m_Class);
                 base != nullptr && base != system.systemObject && base != system.valueType && found == nullptr;
                 base = ScriptingClassGetParent(base))
            {
                ScriptingAttributeInfoPtr info = Remember(ScriptingCustomAttrsFromClass(base));
                found = InfoHolds(info, attributeClass) ? info : nullptr;
            }
        }
        if (found != nullptr)
        {
            // Reports the searched class even when the attribute was found on a base.
            SetMatch(AttributeMatch::kClassAttribute, attributeClass, found, m_Class, nullptr);
            return true;
        }
    }
    return false;
}

// Looks just at the current method's own attributes. Unlike the class version it follows no base
// declarations; the flag merely skips entries that are not valid on methods.
bool AttributeSearch::MatchMethodEntries(bool methodTargetsOnly)
{
    for (; m_Entry < m_Query.count; ++m_Entry)
    {
        if (methodTargetsOnly && (m_Query.usage[m_Entry].validOn & kAttributeTargetsMethodLike) == 0)
            continue;
        ScriptingClassPtr attributeClass = m_Query.attributeClasses[m_Entry];
        if (InfoHolds(m_Info, attributeClass))
        {
            SetMatch(AttributeMatch::kMethodAttribute, attributeClass, m_Info, m_MethodClass, m_Method);
            return true;
        }
    }
    return false;
}

// Advances to the next method, moving up to the parent class when one class is exhausted and the
// query asks for base methods. The iterator must be reset to null on each move, because it belongs
// to the class it was started on.
bool AttributeSearch::NextMethod()
{
    while (m_MethodClass != nullptr)
    {
        m_Method = ScriptingClassIterateMethods(m_MethodClass, &m_MethodIterator);
        if (m_Method != nullptr)
            return true;
        if (!m_Query.searchBaseMethods)
            return false;
        m_MethodClass = ScriptingClassGetParent(m_MethodClass);
        m_MethodIterator = nullptr;
    }
    return false;
}

// Yields class matches first, then method matches, and null once the search is done, also on later
// calls. State, entry and method position live in members, so each call resumes where the last one
// returned. The same AttributeMatch is reused, so a returned pointer describes its match only
// until the next call.
AttributeMatch* AttributeSearch::Next()
{
    m_Match.Release();
    enum State
    {
        kDone = 0,
        kNextClass = 1,
        kClassEntriesInherited = 2,
        kMethodEntries = 3,
        kClassEntries = 4,
        kNextMethodState = 5,
        kMethodEntriesInherited = 6,
    };
    while (m_State != kDone)
    {
        switch (m_State)
        {
            case kNextClass:
            {
                if ((m_SearchKinds & AttributeQuery::kSearchClasses) == 0)
                {
                    m_State = kNextMethodState;
                    break;
                }
                const bool walk = AnyEntry(kAttributeTargetsClassLike, true);
                m_Info = Remember(ScriptingCustomAttrsFromClass(m_Class));
                m_Entry = 0;
                // With an inheritable entry the walk is needed even if the class has no
                // attributes, because a base may have them. Without one, a class with no
                // attributes cannot match and its methods come next.
                m_State = !walk && m_Info == nullptr ? kNextMethodState : walk ? kClassEntriesInherited : kClassEntries;
                break;
            }
            case kClassEntriesInherited:
            case kClassEntries:
                if (MatchClassEntries(m_State == kClassEntriesInherited))
                    return &m_Match;
                // Reached when no entry is left for the class; the method walk then starts at the
                // class itself.
                m_State = kNextMethodState;
                m_MethodClass = m_Class;
                m_MethodIterator = nullptr;
                break;
            case kNextMethodState:
            {
                if ((m_SearchKinds & AttributeQuery::kSearchMethods) == 0 || !NextMethod())
                {
                    m_State = kDone;
                    break;
                }
                const bool walk = AnyEntry(kAttributeTargetsMethodLike, true);
                m_Info = Remember(ScriptingCustomAttrsFromMethod(m_Method));
                // The state stays unchanged here, so the loop goes straight on to the next method.
                if (!walk && m_Info == nullptr)
                    break;
                m_Entry = 0;
                m_State = walk ? kMethodEntriesInherited : kMethodEntries;
                break;
            }
            case kMethodEntries:
            case kMethodEntriesInherited:
                if (MatchMethodEntries(m_State == kMethodEntriesInherited))
                    return &m_Match;
                m_State = kNextMethodState;
                break;
        }
    }
    return nullptr;
}

// Returns the class furthest up the hierarchy that matches, or null. The loop does not stop at the
// first match but overwrites the answer: for C deriving from B deriving from A, with C and A
// marked, the result is A.
ScriptingClassPtr ManagedAttributeManager::GetDisallowMultipleClass(ScriptingClassPtr klass)
{
    auto cached = Caches().disallowMultiple.find(klass);
    if (cached != Caches().disallowMultiple.end())
        return cached->second;
    ScriptingClassPtr answer = nullptr;
    ScriptingClassPtr attributeClass = GetCoreScriptingClasses()->disallowMultipleComponent;
    if (attributeClass != nullptr)
    {
        const AttributeQuery query = SingleClassQuery(attributeClass);
        for (ScriptingClassPtr current = klass; current != nullptr; current = ScriptingClassGetParent(current))
        {
            AttributeSearch search(current, query, MemLabelId::TempAlloc);
            if (search.Next() != nullptr)
                answer = current;
        }
    }
    // A null answer is stored too, so unmarked classes are not searched again.
    Caches().disallowMultiple[klass] = answer;
    return answer;
}

// Lists the classes named by require-component attributes, those found at `klass` first and then
// those found at each base in turn. Repeated classes are not removed.
void ManagedAttributeManager::GetRequiredComponents(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& output)
{
    output.clear();
    auto cached = Caches().requiredComponents.find(klass);
    if (cached != Caches().requiredComponents.end())
    {
        output.assign(cached->second.begin(), cached->second.end());
        return;
    }
    ScriptingClassPtr attributeClass = GetCoreScriptingClasses()->requireComponent;
    if (attributeClass != nullptr)
    {
        const ScriptingFieldPtr typeFields[] = {ScriptingClassGetFieldFromName(attributeClass, "m_Type0"),
                                                ScriptingClassGetFieldFromName(attributeClass, "m_Type1"),
                                                ScriptingClassGetFieldFromName(attributeClass, "m_Type2")};
        const AttributeQuery query = SingleClassQuery(attributeClass);
        for (ScriptingClassPtr current = klass; current != nullptr; current = ScriptingClassGetParent(current))
        {
            AttributeSearch search(current, query, MemLabelId::TempAlloc);
            while (AttributeMatch* match = search.Next())
            {
                // instanceCount is 0 until the objects are constructed, so the loop below depends
                // on this call.
                match->EnsureInstances();
                for (int64_t n = 0; n < match->instanceCount; ++n)
                {
                    for (ScriptingFieldPtr field : typeFields)
                    {
                        // Null covers both a missing field and an unset type: an attribute with
                        // two of its three types set adds two classes.
                        if (ScriptingObjectPtr type = match->GetReferenceField(field, n))
                            output.push_back(ScriptingClassFromSystemType(type));
                    }
                }
            }
        }
    }
    // The cache gets its own copy, since `output` belongs to the caller, who may change it.
    dynamic_array<ScriptingClassPtr> copy(output.get_memory_label());
    copy.assign(output.begin(), output.end());
    Caches().requiredComponents.insert_or_assign(klass, std::move(copy));
}

// Uses the first instance of the first match and gives 0 when there is none. There is no loop over
// parents here, so a base's order counts only if the attribute's usage is marked as inherited.
int32_t ManagedAttributeManager::GetDefaultExecutionOrder(ScriptingClassPtr klass)
{
    auto cached = Caches().executionOrder.find(klass);
    if (cached != Caches().executionOrder.end())
        return cached->second;
    int32_t order = 0;
    ScriptingClassPtr attributeClass = GetCoreScriptingClasses()->defaultExecutionOrder;
    if (attributeClass != nullptr)
    {
        ScriptingFieldPtr orderField = ScriptingClassGetFieldFromName(attributeClass, "m_Order");
        const AttributeQuery query = SingleClassQuery(attributeClass);
        AttributeSearch search(klass, query, MemLabelId::TempAlloc);
        if (AttributeMatch* match = search.Next())
        {
            match->EnsureInstances();
            // Guards the field read: when construction threw, the count is 0 and there is no
            // instance to read from.
            if (match->instanceCount > 0)
                order = match->GetIntField(orderField, 0);
        }
    }
    Caches().executionOrder[klass] = order;
    return order;
}

void CreateManagedAttributeManager()
{
    void* memory = MemAllocateLabeled(sizeof(ManagedAttributeManager), MemLabelId::ScriptingNativeRuntime,
                                      alignof(ManagedAttributeManager), __FILE__, __LINE__);
    gManager = new (memory) ManagedAttributeManager();
    // Destroying the manager does not unregister the callback, so this check prevents a second
    // registration when the manager is created again.
    if (!GetGlobalCallbacks().scriptingAttributeCaches.IsRegistered(ClearManagedAttributeCaches))
        GetGlobalCallbacks().scriptingAttributeCaches.Register(ClearManagedAttributeCaches);
}

void DestroyManagedAttributeManager()
{
    if (gManager == nullptr)
        return;
    // The manager was built with placement new, so the destructor is called by hand and the memory
    // goes back with the same label and alignment.
    gManager->~ManagedAttributeManager();
    MemFreeLabeled(gManager, MemLabelId::ScriptingNativeRuntime, alignof(ManagedAttributeManager), __FILE__, __LINE__);
    gManager = nullptr;
}

ManagedAttributeManager* GetManagedAttributeManager() { return gManager; }

// Registered as a global callback by CreateManagedAttributeManager. Afterwards each getter
// searches again on its first call for a class.
void ClearManagedAttributeCaches()
{
    Caches().requiredComponents.clear();
    Caches().disallowMultiple.clear();
    Caches().executionOrder.clear();
}
