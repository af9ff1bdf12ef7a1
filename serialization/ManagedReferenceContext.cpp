/*
 * Keeps the table of ids and objects behind [SerializeReference] fields during a transfer. Writing
 * registers objects, which hands out ids and queues each new object. Reading adds objects under
 * their stored ids and records the fields that name them, and ResolveManagedReferences fills those
 * fields at the end, so an entry may come after the fields that use it. The last two functions
 * turn a class into its stored names and back.
 */
#include "serialization/ManagedReferenceContext.h"

#include <cinttypes>

#include "core/log/Log.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"

// Skips ids already in the table: with m_NextId at 5 and ids 5 and 6 taken, it returns 7 and
// leaves 8 for the next call.
int64_t ManagedReferenceContext::NextFreeId()
{
    while (m_IndexById.count(m_NextId) != 0)
        ++m_NextId;
    return m_NextId++;
}

int64_t ManagedReferenceContext::RegisterManagedReference(ScriptingObjectPtr object)
{
    if (object == nullptr)
        return kNullReferenceId;
    // An object seen before keeps its id and is not queued again, so shared objects and cycles
    // give one entry each.
    auto found = m_IdByObject.find(object);
    if (found != m_IdByObject.end())
        return found->second;
    const int64_t id = NextFreeId();
    AddManagedReference(id, object);
    m_IdByObject.emplace(object, id);
    m_Queue.push_back(object);
    m_QueueIds.push_back(id);
    return id;
}

void ManagedReferenceContext::EndManagedReferenceWrite()
{
    m_IdByObject.clear();
    m_Queue.clear();
    m_QueueIds.clear();
    m_Objects.clear();
    m_IndexById.clear();
    // Numbering restarts, so ids from one write mean nothing in the next.
    m_NextId = kFirstReferenceId;
}

// Returns true if the id was already present; the newer object then takes over the existing index,
// and fields naming that id get the newer one.
bool ManagedReferenceContext::AddManagedReference(int64_t id, ScriptingObjectPtr object)
{
    auto found = m_IndexById.find(id);
    if (found != m_IndexById.end())
    {
        m_Objects[found->second] = object;
        return true;
    }
    // The size before the push is the index the new object will have, so this has to come first.
    m_IndexById.emplace(id, m_Objects.size());
    m_Objects.push_back(object);
    return false;
}

// Writes nothing to the slot yet. Owners sit in a parallel array, so both must grow and shrink
// together.
void ManagedReferenceContext::AddFieldReference(int64_t id, ScriptingObjectPtr owner, void* slot, ScriptingClassPtr expected)
{
    m_FixUps.push_back({id, slot, expected});
    m_FixUpOwners.push_back(owner);
}

void ManagedReferenceContext::MoveFieldReferences(ScriptingObjectPtr from, ScriptingObjectPtr to)
{
    for (size_t i = 0; i < m_FixUps.size(); ++i)
    {
        if (m_FixUpOwners[i] != from)
            continue;
        // Keeps the slot's distance from the object's start: a slot at 0x1018 in an object at
        // 0x1000 becomes 0x2018 when the object moves to 0x2000. The slot must lie inside the
        // owner.
        const ptrdiff_t offset = static_cast<char*>(m_FixUps[i].slot) - reinterpret_cast<char*>(from);
        m_FixUps[i].slot = reinterpret_cast<char*>(to) + offset;
        m_FixUpOwners[i] = to;
    }
}

void ManagedReferenceContext::DropFieldReferences()
{
    m_FixUps.clear();
    m_FixUpOwners.clear();
}

void ManagedReferenceContext::ResolveManagedReferences(bool listComplete)
{
    // Damaged data may hold any number of such fields: the first of each kind
    // is reported in full, the others only counted.
    size_t missing = 0;
    size_t mismatched = 0;
    for (size_t i = 0; i < m_FixUps.size(); ++i)
    {
        const FieldFixUp& fixUp = m_FixUps[i];
        ScriptingObjectPtr object = nullptr;
        if (fixUp.id != kNullReferenceId)
        {
            auto found = m_IndexById.find(fixUp.id);
            // The entry may lie in the part of the data that was never read.
            if (found == m_IndexById.end() && !listComplete)
                continue;
            if (found == m_IndexById.end())
            {
                if (missing++ == 0)
                {
                    char id[32];
                    std::snprintf(id, sizeof(id), "%" PRId64, fixUp.id);
                    LogFormat(kLogError | kLogNoStackTrace,
                              "The serialized array of [SerializeReference] objects is missing entry for Refid %s", id);
                }
            }
            else
                object = m_Objects[found->second];
        }
        // A null expected class turns the type check off.
        if (object != nullptr && fixUp.expected != nullptr && !ScriptingClassIsSubclassOf(ScriptingObjectGetClass(object), fixUp.expected))
        {
            if (mismatched++ == 0)
                LogFormat(kLogError | kLogNoStackTrace,
                          "A [SerializeReference] field of type '%s' cannot hold the stored object of type '%s'; it is set to null",
                          ScriptingClassGetName(fixUp.expected), ScriptingClassGetName(ScriptingObjectGetClass(object)));
            object = nullptr;
        }
        // The slot is managed memory, so the store goes through the write barrier to let the
        // garbage collector see it. Null is stored too, replacing whatever the field held.
        ScriptingWriteBarrier(fixUp.slot, object);
    }
    // The first was logged in full above, so four missing entries give that message and then "3
    // more".
    if (missing > 1)
        LogFormat(kLogError | kLogNoStackTrace, "%zu more [SerializeReference] fields name entries the stored array is missing; they are null",
                  missing - 1);
    if (mismatched > 1)
        LogFormat(kLogError | kLogNoStackTrace, "%zu more [SerializeReference] fields cannot hold their stored objects; they are set to null",
                  mismatched - 1);
    // The recorded slots are raw pointers, so they are dropped as soon as they have been filled.
    DropFieldReferences();
    m_Objects.clear();
    m_IndexById.clear();
}

void ManagedReferenceContext::ManagedTypeNamesFromClass(ScriptingClassPtr klass, core::string& className, core::string& nameSpace,
                                                        core::string& assembly)
{
    // A nested class goes by its declaring classes' names and its own joined by
    // "/", outermost first, in the outermost class's namespace.
    className = ScriptingClassGetName(klass);
    ScriptingClassPtr outermost = klass;
    // For C inside B inside A, the name grows from "C" to "B/C" to "A/B/C", and outermost ends as
    // A.
    for (ScriptingClassPtr outer = ScriptingClassGetDeclaringType(klass); outer != nullptr; outer = ScriptingClassGetDeclaringType(outer))
    {
        className.insert(0, "/");
        className.insert(0, ScriptingClassGetName(outer));
        outermost = outer;
    }
    nameSpace = ScriptingClassGetNamespace(outermost);
    assembly = ScriptingClassGetAssemblyName(klass);
}

ScriptingClassPtr ManagedReferenceContext::ManagedClassFromTypeNames(const core::string& className, const core::string& nameSpace,
                                                                     const core::string& assembly)
{
    // An empty class name gives null without any lookup.
    if (className.empty())
        return nullptr;
    return ScriptingFindClassOptional(assembly.c_str(), nameSpace.c_str(), className.c_str());
}
