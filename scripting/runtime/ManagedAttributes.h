#pragma once

// Questions the engine asks of a script class through custom attributes
// declared in managed code, honouring each attribute class's usage (targets,
// inheritance), and the per-class caches of the answers.

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/scripting/ManagedGCHandle.h"
#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"

constexpr int32_t kAttributeTargetsClassLike = 0x41C;
constexpr int32_t kAttributeTargetsMethodLike = 0x60;

struct AttributeUsageInfo
{
    bool allowMultiple = false;
    bool inherited = true;
    // -1: every target.
    int32_t validOn = -1;
};

struct AttributeQuery
{
    static constexpr int32_t kMaxClasses = 16;
    enum SearchKinds : int32_t
    {
        kSearchClasses = 1,
        kSearchMethods = 2,
    };

    int32_t searchKinds = kSearchClasses;
    bool searchBaseMethods = false;
    int32_t count = 0;
    ScriptingClassPtr attributeClasses[kMaxClasses] = {};
    AttributeUsageInfo usage[kMaxClasses];

    // Adds an attribute class and reads its usage.
    void Add(ScriptingClassPtr attributeClass);
};

void ReadAttributeUsage(AttributeQuery& query, int32_t index);

struct AttributeMatch
{
    enum Kind : int32_t
    {
        kNone = 0,
        kClassAttribute = 1,
        kMethodAttribute = 2,
    };

    int32_t kind = kNone;
    ManagedGCHandle instances;
    ScriptingClassPtr attributeClass = nullptr;
    ScriptingAttributeInfoPtr attributeInfo = nullptr;
    ScriptingClassPtr klass = nullptr;
    ScriptingMethodPtr method = nullptr;
    int64_t instanceCount = 0;

    // Constructs the attribute objects once; an exception is logged and leaves no instances.
    void EnsureInstances();
    ScriptingArrayPtr GetInstances();
    // The n-th constructed object that is of the attribute class.
    ScriptingObjectPtr GetInstance(int64_t n);
    int32_t GetIntField(ScriptingFieldPtr field, int64_t n);
    ScriptingObjectPtr GetReferenceField(ScriptingFieldPtr field, int64_t n);
    void Release();
};

// Iterates the matches of a query over one class.
class AttributeSearch
{
public:
    AttributeSearch(ScriptingClassPtr klass, const AttributeQuery& query, MemLabelId label);
    ~AttributeSearch();
    AttributeSearch(const AttributeSearch&) = delete;
    AttributeSearch& operator=(const AttributeSearch&) = delete;

    // The next match, or null when the search is exhausted.
    AttributeMatch* Next();

private:
    // Sets the current match and moves past its query entry.
    void SetMatch(int32_t kind, ScriptingClassPtr attributeClass, ScriptingAttributeInfoPtr info, ScriptingClassPtr klass,
                  ScriptingMethodPtr method);
    bool MatchClassEntries(bool inheritedWalk);
    bool MatchMethodEntries(bool methodTargetsOnly);
    bool NextMethod();
    ScriptingAttributeInfoPtr Remember(ScriptingAttributeInfoPtr info);
    bool AnyEntry(int32_t targets, bool inheritedOnly) const;

    AttributeMatch m_Match;
    ScriptingClassPtr m_Class;
    ScriptingClassPtr m_MethodClass;
    void* m_MethodIterator = nullptr;
    const AttributeQuery& m_Query;
    int32_t m_SearchKinds;
    int32_t m_State = 1;
    int32_t m_Entry = 0;
    ScriptingMethodPtr m_Method = nullptr;
    ScriptingAttributeInfoPtr m_Info = nullptr;
    dynamic_array<ScriptingAttributeInfoPtr> m_Infos;
};

class ManagedAttributeManager
{
public:
    // The most basic class in the chain for which the attribute applies, or null.
    ScriptingClassPtr GetDisallowMultipleClass(ScriptingClassPtr klass);
    void GetRequiredComponents(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& output);
    int32_t GetDefaultExecutionOrder(ScriptingClassPtr klass);
};

void CreateManagedAttributeManager();
void DestroyManagedAttributeManager();
ManagedAttributeManager* GetManagedAttributeManager();
void ClearManagedAttributeCaches();
