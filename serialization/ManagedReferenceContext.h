#pragma once

// The [SerializeReference] objects of one transfer of an outermost object.
// Writing hands each distinct object one id (so shared objects and cycles are
// stored once); reading registers the stored objects under their ids and
// queues the fields that refer to them, filled in when the registry resolves.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"
#include "sdk/runtime/RootedAllocator.h"

class ManagedReferenceContext
{
public:
    static constexpr int64_t kNullReferenceId = -2;
    static constexpr int64_t kFirstReferenceId = 1000;

    int32_t blockVersion = 2;
    bool hasReferences = false;

    // Write side. The object's id in this write (-2 for null); a new object is queued for the "references" list.
    int64_t RegisterManagedReference(ScriptingObjectPtr object);
    // The queue grows while queued objects are written, as they register the objects they refer to.
    size_t QueuedCount() const { return m_Queue.size(); }
    ScriptingObjectPtr QueuedObject(size_t index) const { return m_Queue[index]; }
    int64_t QueuedId(size_t index) const { return m_QueueIds[index]; }
    // Forgets the ids and the queue of this write.
    void EndManagedReferenceWrite();

    // Read side. Registers the object stored under `id`; true when it replaced one registered before.
    bool AddManagedReference(int64_t id, ScriptingObjectPtr object);
    // Stored objects are always created anew: nothing is shared with earlier reads.
    ScriptingObjectPtr FindManagedReference(int64_t) const { return nullptr; }
    // The reference slot `slot` inside `owner` receives the object of `id`, when
    // it is an `expected`, at resolution.
    void AddFieldReference(int64_t id, ScriptingObjectPtr owner, void* slot, ScriptingClassPtr expected);
    // The queued slots inside `from` move to the same places inside `to`, an
    // array the elements of `from` were copied into.
    void MoveFieldReferences(ScriptingObjectPtr from, ScriptingObjectPtr to);
    // Forgets the queued slots: they keep their values.
    void DropFieldReferences();
    // Fills every queued slot; ids without an entry are logged and give null. When
    // the read broke off before the stored list was read whole (`listComplete`
    // clear), such an id's slot keeps its value instead. Empties the registry.
    void ResolveManagedReferences(bool listComplete);

    // The names a reference's class is stored under, and the class they name (null when none).
    static void ManagedTypeNamesFromClass(ScriptingClassPtr klass, core::string& className, core::string& nameSpace,
                                          core::string& assembly);
    static ScriptingClassPtr ManagedClassFromTypeNames(const core::string& className, const core::string& nameSpace,
                                                       const core::string& assembly);

private:
    struct FieldFixUp
    {
        int64_t id;
        void* slot;
        ScriptingClassPtr expected;
    };

    int64_t NextFreeId();

    // Registered objects live in collector-visible storage until the transfer ends.
    rt::RootedVector<ScriptingObjectPtr> m_Objects;
    std::unordered_map<int64_t, size_t> m_IndexById;
    int64_t m_NextId = kFirstReferenceId;

    std::unordered_map<ScriptingObjectPtr, int64_t> m_IdByObject;
    rt::RootedVector<ScriptingObjectPtr> m_Queue;
    std::vector<int64_t> m_QueueIds;

    std::vector<FieldFixUp> m_FixUps;
    rt::RootedVector<ScriptingObjectPtr> m_FixUpOwners;
};
