#include "objects/types/Object.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "core/memory/MemoryManager.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "core/strings/BlockPool.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/OpenHashTable.h"
#include "core/utilities/StaticInstance.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/TypeRegistry.h"

namespace
{
    constexpr MemLabelId kLabel = MemLabelId::BaseObject;
    constexpr uint32_t kInitialIDMapBuckets = 65536;
    constexpr int64_t kFirstInstanceIDCounter = kFirstRunTimeInstanceID + 2;

    Int32PointerHashMap* g_IDToObject = nullptr;
    PointerHashSet* g_ObjectsByTypeIndex = nullptr;
    std::atomic<int64_t> g_InstanceIDCounter{kFirstInstanceIDCounter};
    // Read without the lock; raised also for frees outside it.
    std::atomic<uint64_t> g_UnregisteredCount{0};
    std::atomic<uint32_t> g_CallbackRestrictionFlags{0};

    struct EventNodePool
    {
        EventNodePool() { pool.Init(MemLabelId::BaseObject, 32, 4096, 16); }
        BlockPool pool;
    };
    StaticInstance<EventNodePool> g_EventNodePool(MemLabelId::BaseObject, 16, 0, StaticInstanceStartup::CreateOnFirstUse);

    void ReleaseEventNode(ObjectEventNode* node)
    {
        if (__atomic_sub_fetch(&node->referenceCount, 1, __ATOMIC_ACQ_REL) == 0)
            g_EventNodePool->pool.Deallocate(node);
    }

    PointerHashSet& ObjectsOfTypeIndex(uint32_t index) { return g_ObjectsByTypeIndex[index]; }

    Object* FindRegisteredObject(int32_t id)
    {
        ObjectLockLookupScope lock;
        auto it = g_IDToObject->find(id);
        return it != g_IDToObject->end() ? static_cast<Object*>(it->value) : nullptr;
    }

    AutoInitializeAndCleanup g_ObjectSystemRecord([](void*) { InitializeObjectSystem(); },
                                                  [](void*) { CleanupObjectSystem(); }, 0);
}

TypeInfo Object::s_TypeInfo = kUnregisteredTypeInfo;

Object::Object(MemLabelId label)
    : m_InstanceID(0)
    , m_Flags(0xFFE00000u | (static_cast<uint32_t>(label) & kLabelMask))
    , m_EventList(nullptr)
{
}

Object::~Object() = default;

void Object::SetHideFlags(uint32_t value)
{
    m_Flags = (m_Flags & ~(kHideFlagsMask << kHideFlagsShift)) | ((value & kHideFlagsMask) << kHideFlagsShift);
}

void Object::BindManagedWrapper(ScriptingObjectPtr object)
{
    if (object == nullptr)
    {
        if (ScriptingObjectPtr old = m_MonoReference.Resolve())
            SetCachedPtrOnScriptingWrapper(old, nullptr);
        m_MonoReference.Release();
        return;
    }
    m_MonoReference.Release();
    m_MonoReference.AcquireStrong(object);
}

// Without a scripting manager the runtime may already be gone; the handle then
// goes with it.
void Object::ReleaseScriptingObject()
{
    if (m_MonoReference.HasHandle() && IsScriptingManagerActive())
        BindManagedWrapper(nullptr);
}

void Object::SetIsPersistent(Object& object, bool persistent)
{
    object.m_Flags = persistent ? object.m_Flags | kPersistentBit : object.m_Flags & ~kPersistentBit;
}

// The 64-bit counter outlasts the negative even 32-bit ids: past the last of
// them the ids start again from the first, instead of wrapping into the
// persistent manager's positive ids and through 0.
int32_t AllocateNextLowestInstanceID()
{
    constexpr int64_t kFirstID = kFirstRunTimeInstanceID;
    constexpr int64_t kRunTimeIDCount = (kFirstID - std::numeric_limits<int32_t>::min()) / 2 + 1;
    const int64_t counter = g_InstanceIDCounter.fetch_sub(2, std::memory_order_relaxed) - 2;
    if (counter >= std::numeric_limits<int32_t>::min())
        return static_cast<int32_t>(counter);
    return static_cast<int32_t>(kFirstID - 2 * (((kFirstID - counter) / 2) % kRunTimeIDCount));
}

void SkipRunTimeInstanceIDsForTesting(int64_t count)
{
    g_InstanceIDCounter.fetch_sub(2 * count, std::memory_order_relaxed);
}

// An object the loading thread read has its index already, and that thread may
// read its flags while the main thread registers it: the word is left alone.
void Object::StoreRuntimeTypeIndex(Object& object)
{
    const uint32_t flags = (object.m_Flags & ((1u << kTypeIndexShift) - 1)) | (object.GetRuntimeType().runtimeTypeIndex << kTypeIndexShift);
    if (object.m_Flags != flags)
        object.m_Flags = flags;
}

bool Object::Register(Object& object)
{
    if (!g_IDToObject->insert_unique(object.m_InstanceID, &object).second)
        return false;
    ObjectsOfTypeIndex(object.GetRuntimeTypeIndex()).insert_unique(&object);
    return true;
}

void Object::AssignNewInstanceIDNoLock(Object& object)
{
    StoreRuntimeTypeIndex(object);
    // Once the ids started again, one may still belong to a live object; the
    // insert itself tells, so a new id costs one lookup.
    do
        object.m_InstanceID = AllocateNextLowestInstanceID();
    while (!Register(object));
}

void Object::AssignNewInstanceID(Object& object)
{
    ObjectLockWriteScope lock;
    AssignNewInstanceIDNoLock(object);
}

void Object::RegisterInstanceIDNoLock(Object& object)
{
    StoreRuntimeTypeIndex(object);
    Register(object);
}

void Object::RegisterInstanceID(Object& object)
{
    ObjectLockWriteScope lock;
    RegisterInstanceIDNoLock(object);
}

Object* Object::CreateOfType(const TypeInfo& expected, const TypeInfo* type, int32_t instanceID, MemLabelId label, int32_t mode)
{
    if (type == nullptr || type->factory == nullptr)
        return nullptr;
    Object* object = type->factory(label, mode);
    if (object == nullptr)
        return nullptr;
    if (instanceID != 0)
    {
        object->m_InstanceID = instanceID;
        StoreRuntimeTypeIndex(*object);
        if (mode == kCreateObjectDefault)
            RegisterInstanceID(*object);
        else if (mode == kCreateObjectDefaultNoLock)
            Register(*object);
    }
    else if (mode == kCreateObjectDefaultNoLock)
        AssignNewInstanceIDNoLock(*object);
    else
        AssignNewInstanceID(*object);

    if (!IsDerivedFromIndex(object->GetRuntimeTypeIndex(), expected))
    {
        object->Reset();
        DestroyAndUnregister(object);
        return nullptr;
    }
    return object;
}

Object* Object::IDToPointer(int32_t id)
{
    if (Object* object = FindRegisteredObject(id))
        return object;
    return LoadByInstanceID(id);
}

Object* Object::ResolveInstanceID(int32_t id, bool threadSafe)
{
    if (threadSafe)
        return GetPersistentManager().ResolveInstanceIDLocked(id, kPersistentManagerNoLocksHeld);
    if (id == 0)
        return nullptr;
    return IDToPointer(id);
}

// Objects stored in files (positive ids) come from the persistent manager; run-time ids never reach it.
Object* Object::LoadByInstanceID(int32_t id)
{
    return id > 0 ? GetPersistentManager().LoadObject(id, -1) : nullptr;
}

Object* Object::LookupInstanceIDShared(int32_t id, bool locked)
{
    if (!locked)
        return ResolveInstanceID(id);
    if (Object* object = FindRegisteredObject(id))
        return object;
    // Not under the object lock: the loading thread takes it while it reads,
    // and this may wait for that read. Registered meanwhile: found on the second look.
    if (Object* threaded = GetPersistentManager().FindObjectLoadedOnThread(id))
        return threaded;
    return FindRegisteredObject(id);
}

void Object::ClearLoadedInstanceIDs(int32_t* ids, size_t count)
{
    ObjectLockLookupScope lock;
    for (size_t i = 0; i < count; ++i)
    {
        if (g_IDToObject->find(ids[i]) != g_IDToObject->end())
            ids[i] = 0;
    }
}

void Object::FindObjectsOfType(const TypeInfo& type, dynamic_array<Object*>& out, bool sort)
{
    dynamic_array<const TypeInfo*> types(MemLabelId::TempAlloc);
    FindDerivedTypes(type, types, false);
    const size_t first = out.size();
    {
        // Under the lock the sets keep their size through the walk.
        ObjectLockLookupScope lock;
        size_t found = 0;
        for (const TypeInfo* derived : types)
            found += ObjectsOfTypeIndex(derived->runtimeTypeIndex).size();
        // Sized once and filled through a pointer: a scene's renderers alone are tens of thousands.
        out.resize_uninitialized(first + found);
        Object** next = out.data() + first;
        for (const TypeInfo* derived : types)
        {
            for (auto& slot : ObjectsOfTypeIndex(derived->runtimeTypeIndex))
                *next++ = static_cast<Object*>(const_cast<void*>(slot.key));
        }
    }
    if (sort)
    {
        std::sort(out.begin() + first, out.end(), [](const Object* a, const Object* b) {
            return (a ? a->m_InstanceID : 0) < (b ? b->m_InstanceID : 0);
        });
    }
}

bool Object::IsLiveObjectOfType(const Object* object, const TypeInfo& type)
{
    if (object == nullptr)
        return false;
    dynamic_array<const TypeInfo*> types(MemLabelId::TempAlloc);
    FindDerivedTypes(type, types, false);
    {
        ObjectLockLookupScope lock;
        for (const TypeInfo* derived : types)
        {
            PointerHashSet& objects = ObjectsOfTypeIndex(derived->runtimeTypeIndex);
            if (objects.find(object) != objects.end())
                return true;
        }
    }
    // Found there, it is alive and its type can be read.
    return GetPersistentManager().IsAwaitingIntegration(object) && IsDerivedFromIndex(object->GetRuntimeTypeIndex(), type);
}

uint64_t Object::GetUnregisteredCount()
{
    return g_UnregisteredCount.load(std::memory_order_relaxed);
}

void Object::FindObjectIDsOfType(const TypeInfo& type, dynamic_array<int32_t>& out, bool sort)
{
    dynamic_array<Object*> objects(MemLabelId::TempAlloc);
    FindObjectsOfType(type, objects, false);
    const size_t first = out.size();
    for (Object* object : objects)
        out.push_back(object->m_InstanceID);
    if (sort)
        std::sort(out.begin() + first, out.end());
}

void Object::UnregisterAndCleanup(Object& object)
{
    FirstThrow thrown;
    if (object.m_EventList != nullptr)
    {
        // The destroy running now frees it: one a callback asks for would free
        // it under the events still being invoked, and tell them again.
        object.m_Flags |= kBeingDeletedBit;
        // A callback's throw reaches the caller once the object is gone:
        // stopping here would leave it registered and never destroyable.
        thrown.Run([&object] { object.InvokeEvent(kObjectEventDestroyed); });
        object.ReleaseEvents();
    }
    {
        ObjectLockWriteScope lock;
        // An object that never won its id (another holds it) must not take the holder's entry with it.
        const auto registered = g_IDToObject->find(object.m_InstanceID);
        if (registered != g_IDToObject->end() && registered->value == &object)
        {
            g_IDToObject->erase(object.m_InstanceID);
            ObjectsOfTypeIndex(object.GetRuntimeTypeIndex()).erase(&object);
            g_UnregisteredCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    object.CleanupBeforeDestroy();
    object.ReleaseScriptingObject();
    object.m_InstanceID = 0;
    thrown.Rethrow();
}

void Object::Delete(Object* object)
{
    if (object == nullptr || (object->m_Flags & kBeingDeletedBit) != 0)
        return;
    FirstThrow thrown;
    thrown.Run([object] { UnregisterAndCleanup(*object); });
    DeleteUnregistered(object);
    thrown.Rethrow();
}

void Object::DeleteUnderWriteLock(Object* object)
{
    if (object == nullptr)
        return;
    ObjectLockWriteScope lock;
    Delete(object);
}

void Object::DeleteUnregistered(Object* object)
{
    const MemLabelId label = object->GetMemoryLabel();
    object->ReleaseScriptingObject();
    object->~Object();
    VISTREL_FREE(label, object);
}

void Object::DestroyAndUnregister(Object* object)
{
    if (object == nullptr || (object->m_Flags & kBeingDeletedBit) != 0)
        return;
    if (object->m_InstanceID != 0)
    {
        if (object->IsPersistent())
            GetPersistentManager().MakeObjectUnpersistent(object->m_InstanceID, 1);
        // Made unpersistent while it awaited integration: its unpersisting
        // could not take it out of the loading thread's list, its freeing must.
        else if (object->m_InstanceID > 0 && FindRegisteredObject(object->m_InstanceID) != object)
            GetPersistentManager().ForgetFreedThreadedObject(*object);
        Delete(object);
    }
    else
    {
        // Never in the id map, it cannot be looked up again: lists of kept
        // pointers learn of its freeing from the count alone.
        g_UnregisteredCount.fetch_add(1, std::memory_order_relaxed);
        DeleteUnregistered(object);
    }
}

void Object::DestroyByInstanceID(int32_t id, bool unpersist)
{
    if (unpersist)
        GetPersistentManager().MakeObjectUnpersistent(id, 0);
    if (Object* object = FindRegisteredObject(id))
        DeleteUnderWriteLock(object);
}

void Object::AddEvent(ObjectEventCallback callback, void* userData)
{
    ObjectEventNode* node = static_cast<ObjectEventNode*>(g_EventNodePool->pool.Allocate());
    *node = { userData, m_EventList, callback, 1 };
    m_EventList = node;
}

void Object::RemoveEvent(ObjectEventCallback callback, void* userData)
{
    for (ObjectEventNode** link = &m_EventList; *link != nullptr; link = &(*link)->next)
    {
        ObjectEventNode* node = *link;
        if (node->callback == callback && node->userData == userData)
        {
            *link = node->next;
            ReleaseEventNode(node);
            return;
        }
    }
}

bool Object::HasEvent(ObjectEventCallback callback, void* userData) const
{
    for (const ObjectEventNode* node = m_EventList; node != nullptr; node = node->next)
    {
        if (node->callback == callback && node->userData == userData)
            return true;
    }
    return false;
}

// Every node is held while the walk runs, so a callback may remove nodes; a
// removed node has dropped back to one reference and is skipped. A callback
// that throws leaves the rest to be told and every hold to be let go.
void Object::InvokeEvent(int32_t mode)
{
    for (ObjectEventNode* node = m_EventList; node != nullptr; node = node->next)
        __atomic_add_fetch(&node->referenceCount, 1, __ATOMIC_ACQ_REL);
    FirstThrow thrown;
    ObjectEventNode* node = m_EventList;
    while (node != nullptr)
    {
        ObjectEventNode* next = node->next;
        if (__atomic_load_n(&node->referenceCount, __ATOMIC_ACQUIRE) >= 2)
            thrown.Run([&] { node->callback(node->userData, this, mode); });
        ReleaseEventNode(node);
        node = next;
    }
    thrown.Rethrow();
}

void Object::ReleaseEvents()
{
    ObjectEventNode* node = m_EventList;
    m_EventList = nullptr;
    while (node != nullptr)
    {
        ObjectEventNode* next = node->next;
        ReleaseEventNode(node);
        node = next;
    }
}

uint32_t GetObjectCallbackRestrictionFlags() { return g_CallbackRestrictionFlags.load(std::memory_order_relaxed); }

uint32_t SetObjectCallbackRestrictionFlags(uint32_t flags)
{
    return g_CallbackRestrictionFlags.exchange(flags, std::memory_order_relaxed);
}

Int32PointerHashMap& GetInstanceIDToObjectMap() { return *g_IDToObject; }

void InitializeObjectSystem()
{
    TypeRegistry::Create();
    g_IDToObject = VISTREL_NEW(Int32PointerHashMap, kLabel)(kLabel);
    g_IDToObject->resize(kInitialIDMapBuckets);
    g_ObjectsByTypeIndex = static_cast<PointerHashSet*>(VISTREL_MALLOC_ALIGNED(kLabel, sizeof(PointerHashSet) * kMaxRuntimeTypeCount, 16));
    for (uint32_t i = 0; i < kMaxRuntimeTypeCount; ++i)
        new (&g_ObjectsByTypeIndex[i]) PointerHashSet(kLabel);

    TypeRegistrationRecord record = {};
    record.info = kUnregisteredTypeInfo;
    record.info.className = "Object";
    record.info.module = "Core";
    record.info.persistentTypeID = 0;
    record.info.size = static_cast<int32_t>(sizeof(Object));
    record.info.isAbstract = true;
    record.destination = &Object::s_TypeInfo;
    RegisterTypeInfo(record);
}

void CleanupObjectSystem()
{
    VISTREL_DELETE(g_IDToObject, kLabel);
    g_IDToObject = nullptr;
    for (uint32_t i = 0; i < kMaxRuntimeTypeCount; ++i)
        g_ObjectsByTypeIndex[i].~PointerHashSet();
    VISTREL_FREE(kLabel, g_ObjectsByTypeIndex);
    g_ObjectsByTypeIndex = nullptr;
    TypeRegistry::Destroy();
    Object::s_TypeInfo = kUnregisteredTypeInfo;
}
