#pragma once

#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "core/scripting/ManagedGCHandle.h"
#include "core/strings/DynamicArray.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/ObjectLock.h"
#include "objects/types/TypeInfo.h"

class StreamedBinaryWrite;
class StreamedBinaryRead;
class RemapPPtrTransfer;
class TypeTreeBuilder;
class SafeBinaryRead;
template<typename Keys> class OpenHashTable;
namespace openhash { struct Int32Keys; }

// Creation modes of class factories and Object::CreateOfType.
enum ObjectCreationMode : int32_t
{
    kCreateObjectDefault = 0,
    kCreateObjectFromNonMainThread = 1,
    kCreateObjectDefaultNoLock = 2,
};

// Modes of Object::AwakeFromLoad.
enum AwakeFromLoadMode : int32_t
{
    kDefaultAwakeFromLoad = 0,
    kDidLoadFromDisk = 3,
    kInstantiateOrCreateFromCodeAwakeFromLoad = 4,
    kActivateAwakeFromLoad = 8,
};

// Mode passed to event callbacks when their object is destroyed.
constexpr int32_t kObjectEventDestroyed = 2;

class Object;
using ObjectEventCallback = void (*)(void* userData, Object* object, int32_t mode);

struct ObjectEventNode
{
    void* userData;
    ObjectEventNode* next;
    ObjectEventCallback callback;
    int32_t referenceCount;
};

// The root of every engine class: memory label, run-time type index, instance
// id and destruction events.
class Object
{
public:
    static constexpr uint32_t kLabelMask = 0xFFF;
    // Set while its destroy events run: a callback's destroy of it is passed over.
    static constexpr uint32_t kBeingDeletedBit = 0x1000;
    static constexpr uint32_t kHideFlagsShift = 13;
    static constexpr uint32_t kHideFlagsMask = 0x7F;
    static constexpr uint32_t kPersistentBit = 0x100000;
    static constexpr uint32_t kTypeIndexShift = 21;

    explicit Object(MemLabelId label);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    static TypeInfo s_TypeInfo;
    static const TypeInfo& GetTypeInfo() { return s_TypeInfo; }

    virtual ~Object();
    virtual void CleanupBeforeDestroy() {}
    virtual void AwakeFromLoad(int32_t /*mode*/) {}
    virtual void AfterSerializedRead() {}
    virtual void CheckConsistency() {}
    virtual void Reset() {}
    virtual void ResetAfterCreate() {}
    virtual bool IsScriptBacked() const { return false; }
    virtual const TypeInfo& GetRuntimeType() const { return s_TypeInfo; }
    virtual const char* GetName() const { return ""; }
    virtual void SetName(const char* /*name*/) {}
    virtual void SetHideFlags(uint32_t value);
    virtual int64_t GetRuntimeMemorySize() const { return 0; }
    // Binds the managed wrapper through a strong handle; null unbinds the old
    // wrapper (its native pointer becomes null) and releases the handle.
    virtual void BindManagedWrapper(ScriptingObjectPtr object);
    virtual bool HasScriptSerializedData() const { return false; }
    virtual void TransferStreamedWrite(StreamedBinaryWrite&) {}
    virtual void TransferStreamedRead(StreamedBinaryRead&) {}
    virtual void TransferRemapPPtr(RemapPPtrTransfer&) {}
    virtual void TransferTypeTree(TypeTreeBuilder&) {}
    virtual void TransferSafeBinaryRead(SafeBinaryRead&) {}

    int32_t GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(int32_t id) { m_InstanceID = id; }
    MemLabelId GetMemoryLabel() const { return static_cast<MemLabelId>(m_Flags & kLabelMask); }
    uint32_t GetRuntimeTypeIndex() const { return m_Flags >> kTypeIndexShift; }
    uint32_t GetHideFlags() const { return (m_Flags >> kHideFlagsShift) & kHideFlagsMask; }
    bool IsPersistent() const { return (m_Flags & kPersistentBit) != 0; }
    const ManagedGCHandle& GetScriptingObjectHandle() const { return m_MonoReference; }
    static void SetIsPersistent(Object& object, bool persistent);
    template<typename T> bool Is() const { return IsDerivedFromIndex(GetRuntimeTypeIndex(), T::GetTypeInfo()); }

    // Identity and registration.
    static void AssignNewInstanceID(Object& object);
    static void AssignNewInstanceIDNoLock(Object& object);
    static void RegisterInstanceID(Object& object);
    static void RegisterInstanceIDNoLock(Object& object);
    static void StoreRuntimeTypeIndex(Object& object);
    static Object* CreateOfType(const TypeInfo& expected, const TypeInfo* type, int32_t instanceID, MemLabelId label,
                                int32_t mode);

    // Resolution.
    // With `threadSafe` the id is looked up under the object lock (any thread).
    static Object* ResolveInstanceID(int32_t id, bool threadSafe = false);
    static Object* LoadByInstanceID(int32_t id);
    static Object* LookupInstanceIDShared(int32_t id, bool locked);
    static Object* IDToPointer(int32_t id);
    static void ClearLoadedInstanceIDs(int32_t* ids, size_t count);

    // Enumeration.
    static void FindObjectsOfType(const TypeInfo& type, dynamic_array<Object*>& out, bool sort);
    static void FindObjectIDsOfType(const TypeInfo& type, dynamic_array<int32_t>& out, bool sort);
    // Whether an object of the type (or a derived one), registered or awaiting
    // integration from the loading thread, is at the address; the address is
    // looked up before it is read, so it may be a freed one.
    static bool IsLiveObjectOfType(const Object* object, const TypeInfo& type);
    // Rises each time an object leaves the id map and its per-type set, or one
    // never registered (id 0) is destroyed: a kept list of object pointers that
    // saw no change since it was made holds no destroyed one.
    static uint64_t GetUnregisteredCount();

    // Destruction.
    static void Delete(Object* object);
    static void DeleteUnderWriteLock(Object* object);
    static void DestroyAndUnregister(Object* object);
    static void DestroyByInstanceID(int32_t id, bool unpersist = false);
    static void DeleteUnregistered(Object* object);
    static void UnregisterAndCleanup(Object& object);

    // Destruction events, newest first.
    void AddEvent(ObjectEventCallback callback, void* userData);
    void RemoveEvent(ObjectEventCallback callback, void* userData);
    bool HasEvent(ObjectEventCallback callback, void* userData) const;
    void InvokeEvent(int32_t mode);

private:
    // False, registering nothing, when the id already belongs to a registered object.
    static bool Register(Object& object);
    void ReleaseEvents();
    void ReleaseScriptingObject();

    int32_t m_InstanceID;
    uint32_t m_Flags;
    ObjectEventNode* m_EventList;
    ManagedGCHandle m_MonoReference;
};

// Run-time ids are negative and even, handed out from this one down.
constexpr int32_t kFirstRunTimeInstanceID = -12;
int32_t AllocateNextLowestInstanceID();
// Tests only: as if `count` more ids were handed out, without the billion calls.
void SkipRunTimeInstanceIDsForTesting(int64_t count);

uint32_t GetObjectCallbackRestrictionFlags();
uint32_t SetObjectCallbackRestrictionFlags(uint32_t flags);
constexpr uint32_t kObjectCallbackRestrictedDuringAwake = 2;

OpenHashTable<openhash::Int32Keys>& GetInstanceIDToObjectMap();

void InitializeObjectSystem();
void CleanupObjectSystem();

template<typename T>
T* dynamic_instanceID_cast(int32_t id)
{
    Object* object = Object::IDToPointer(id);
    return object != nullptr && object->Is<T>() ? static_cast<T*>(object) : nullptr;
}
