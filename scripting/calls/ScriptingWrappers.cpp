/*
 * Links native objects and managed objects in both directions: the wrapper caches the native
 * pointer, and the native object keeps a handle to the wrapper. Lookups go through
 * GetOrCreateScriptingWrapper, which tries under the read lock first and makes a wrapper under the
 * write lock when there is none. The other creating functions take no lock themselves.
 */
#include "scripting/calls/ScriptingWrappers.h"

#include "objects/types/Object.h"
#include "objects/types/TypeRegistry.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/calls/ScriptingWrapperLock.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
// Null when the object's type index lies outside the runtime type table, as well as when its type
// has no managed class.
ScriptingClassPtr WrapperClassOf(const Object& object)
{
    const uint32_t index = object.GetRuntimeTypeIndex();
    const TypeInfo* type = index < GetRuntimeTypeTable().count ? GetTypeByRuntimeTypeIndex(index) : nullptr;
    return type != nullptr ? GetScriptingClassForNativeType(*type) : nullptr;
}
}

// The cached pointer is cast to Object unchecked, so this must not be given a wrapper from
// GetOrCreateScriptingWrapperForHandleHolder, which caches a ManagedGCHandle instead.
int32_t GetInstanceIDFromScriptingWrapper(ScriptingObjectPtr object)
{
    const Object* native = static_cast<const Object*>(GetCachedPtrFromScriptingWrapper(object));
    return native != nullptr ? native->GetInstanceID() : 0;
}

ScriptingObjectPtr GetOrCreateScriptingWrapper(Object* object)
{
    if (object == nullptr)
        return nullptr;
    ScriptingWrapperLock& lock = GetScriptingWrapperLock();
    {
        ScriptingWrapperReadLock read(lock);
        if (ScriptingObjectPtr wrapper = object->GetScriptingObjectHandle().Resolve())
            return wrapper;
        // A script-backed object gets no wrapper made here; it yields its managed object only
        // while the handle resolves.
        if (object->IsScriptBacked())
            return nullptr;
    }
    ScriptingClassPtr klass = WrapperClassOf(*object);

    // The read lock has been dropped by now, since a reader that waited for the write lock would
    // block itself. Another thread may have made the wrapper in between, so the handle is resolved
    // once more before anything is allocated.
    ScriptingWrapperWriteLock write(lock);
    if (ScriptingObjectPtr wrapper = object->GetScriptingObjectHandle().Resolve())
        return wrapper;
    if (klass == nullptr)
        return nullptr;
    // None of an abstract class, nor on a full managed heap.
    ScriptingObjectPtr made = ScriptingObjectNew(klass);
    return made != nullptr ? AttachScriptingWrapper(made, object) : nullptr;
}

ScriptingObjectPtr AttachScriptingWrapper(ScriptingObjectPtr wrapper, Object* object)
{
    if (ScriptingObjectPtr live = object->GetScriptingObjectHandle().Resolve())
        return live;
    SetCachedPtrOnScriptingWrapper(wrapper, object);
    object->BindManagedWrapper(wrapper);
    return wrapper;
}

ScriptingObjectPtr ScriptingObjectNewForNative(ScriptingClassPtr klass, Object* object)
{
    ScriptingObjectPtr made = ScriptingObjectNew(klass);
    if (made != nullptr)
        AttachScriptingWrapper(made, object);
    return made;
}

// Bound before its constructor runs, so the constructor already sees its native object.
ScriptingObjectPtr ScriptingObjectNewForNativeAndConstruct(ScriptingClassPtr klass, Object* object, ScriptingExceptionPtr& exception)
{
    ScriptingObjectPtr made = ScriptingObjectNewForNative(klass, object);
    if (made != nullptr)
        brelt_runtime_object_init_exception(made, &exception.managed);
    return made;
}

// The slot holds null while the wrapper is looked up or made, and keeps it when there is none, so
// no earlier value is left in the result. Both stores go through the write barrier.
ScriptingObjectPtr* GetScriptingWrapperForCall(ScriptingObjectPtr* slot, Object* object)
{
    ScriptingWriteBarrier(slot, nullptr);
    ScriptingWriteBarrier(slot, GetOrCreateScriptingWrapper(object));
    return slot;
}

ScriptingObjectPtr GetScriptingWrapperForInstanceID(int32_t instanceID)
{
    return instanceID != 0 ? GetOrCreateScriptingWrapper(Object::IDToPointer(instanceID)) : nullptr;
}

ScriptingObjectPtr GetOrCreateScriptingWrapperForHandleHolder(ManagedGCHandle* holder, ScriptingClassPtr klass)
{
    if (ScriptingObjectPtr live = holder->Resolve())
        return live;
    ScriptingObjectPtr wrapper = ScriptingObjectNew(klass);
    if (wrapper == nullptr)
        return nullptr;
    // The handle no longer resolves, so it is given up before the holder takes a strong one to the
    // new object. From then on the holder keeps its managed object alive.
    holder->Release();
    holder->AcquireStrong(wrapper);
    SetCachedPtrOnScriptingWrapper(wrapper, holder);
    return wrapper;
}
