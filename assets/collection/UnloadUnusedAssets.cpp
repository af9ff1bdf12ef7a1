#include "assets/collection/UnloadUnusedAssets.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "assets/collection/AssetGarbageCollector.h"
#include "assets/loading/PreloadManager.h"
#include "assets/loading/PreloadManagerOperation.h"
#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/GameManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/types/ManagedRefAttribute.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/SerializableManagedRef.h"

namespace
{
    constexpr uint32_t kDontUnloadUnusedAssetHideFlag = 32;
    constexpr int32_t kLivenessInitialCapacity = 1024;

    // A component without a game object (a scriptable object) is no scene object
    // but an asset, and so is a game object of an asset file (a prefab), with
    // its components: a level's objects leave their file as they integrate.
    bool IsSceneObject(const Object& object)
    {
        const GameObject* gameObject = nullptr;
        if (object.Is<GameObject>())
            gameObject = static_cast<const GameObject*>(&object);
        else if (object.Is<Zeroza::Component>())
            gameObject = static_cast<const Zeroza::Component&>(object).GetGameObjectPtr();
        return gameObject != nullptr && !gameObject->IsPersistent();
    }

    // A manager is in use while the manager context or an open scene holds it;
    // one that nothing took up (a damaged level's) is an asset like any other.
    std::unordered_set<int32_t> ManagersInUse()
    {
        std::unordered_set<int32_t> inUse;
        const ManagerContext& context = GetManagerContext();
        for (const Object* manager : context.managers)
        {
            if (manager != nullptr)
                inUse.insert(manager->GetInstanceID());
        }
        // A stop off the main thread may drop loads meanwhile: their scenes are
        // no longer listed, and those after one move down to an index the walk
        // may have passed. Only a walk the count did not change under saw them all.
        const RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        for (int32_t counted = -1; counted != scenes.GetSceneCount();)
        {
            counted = scenes.GetSceneCount();
            for (int32_t i = 0; i < counted; ++i)
            {
                if (const RuntimeScene* scene = scenes.GetSceneAt(i))
                    for (int32_t id : scene->levelManagers)
                        inUse.insert(id);
            }
        }
        return inUse;
    }

    bool IsRoot(const Object& object, const std::unordered_set<int32_t>& managersInUse)
    {
        if ((object.GetHideFlags() & kDontUnloadUnusedAssetHideFlag) != 0)
            return true;
        return object.Is<GameManager>() ? managersInUse.count(object.GetInstanceID()) != 0 : IsSceneObject(object);
    }

    // Scripted objects hear that they go before any of them goes; one that a
    // script destroyed meanwhile is no longer found by its id, and leaves the
    // list: the collection did not destroy it.
    void NotifyScriptedObjectsBeforeUnload(dynamic_array<int32_t>& unused)
    {
        for (int32_t instanceID : unused)
        {
            Object* object = Object::LookupInstanceIDShared(instanceID, true);
            if (SerializableManagedRef* holder = object != nullptr ? GetSerializableManagedRef(*object) : nullptr)
                holder->NotifyBeforeUnload(*object);
        }
        size_t kept = 0;
        for (int32_t instanceID : unused)
        {
            if (FindLiveObject(instanceID) != nullptr)
                unused[kept++] = instanceID;
        }
        unused.resize_uninitialized(kept);
    }

    // What a walk found, in room reserved before it: the suspended threads may
    // hold the allocators' locks, so nothing may allocate until they resume.
    struct ManagedReach
    {
        dynamic_array<int32_t> instanceIDs{MemLabelId::TempAlloc};
        bool outOfRoom = false;
    };

    void RecordManagedObjects(void** objects, int32_t count, void* userData)
    {
        ManagedReach& reach = *static_cast<ManagedReach*>(userData);
        for (int32_t i = 0; i < count; ++i)
        {
            const auto* native = static_cast<const Object*>(GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObjectPtr>(objects[i])));
            if (native == nullptr)
                continue;
            if (reach.instanceIDs.size() == reach.instanceIDs.capacity())
            {
                reach.outOfRoom = true;
                return;
            }
            reach.instanceIDs.push_back(native->GetInstanceID());
        }
    }

    void* ReallocateLiveness(void* block, size_t bytes, void*)
    {
        if (bytes == 0)
        {
            VISTREL_FREE(MemLabelId::TempAlloc, block);
            return nullptr;
        }
        return VISTREL_REALLOC(MemLabelId::TempAlloc, block, bytes);
    }

    LivenessReallocateFunction g_LivenessReallocate = &ReallocateLiveness;

    // The managed instances of the scripted objects marked since the last
    // call: what they reach is in use, whether it is serialized or not.
    dynamic_array<ScriptingObjectPtr> TakeInstancesToWalk(const dynamic_array<Object*>& objects, const AssetGarbageCollector& collector,
                                                          std::vector<bool>& taken)
    {
        dynamic_array<ScriptingObjectPtr> instances(MemLabelId::TempAlloc);
        for (size_t i = 0; i < objects.size(); ++i)
        {
            if (taken[i] || !collector.IsMarked(objects[i]->GetInstanceID()))
                continue;
            taken[i] = true;
            const SerializableManagedRef* holder = GetSerializableManagedRef(*objects[i]);
            if (ScriptingObjectPtr instance = holder != nullptr ? holder->GetInstance(*objects[i]) : nullptr)
                instances.push_back(instance);
        }
        return instances;
    }

    // Marks the engine objects that managed memory reaches from the instances
    // (and from the statics), found with the managed world stopped. Each
    // reaches a live engine object, so room for one id per live object mostly
    // does; a walk that finds more runs again with twice the room. False when
    // the walk could not be set up: what managed memory reaches is unknown.
    bool MarkManagedReach(AssetGarbageCollector& collector, const dynamic_array<ScriptingObjectPtr>& instances, bool fromStatics,
                          size_t liveObjects)
    {
        const CoreScriptingClasses* classes = GetCoreScriptingClasses();
        for (size_t room = std::max<size_t>(liveObjects, kLivenessInitialCapacity);; room *= 2)
        {
            ManagedReach reach;
            reach.instanceIDs.reserve(room);
            rt::LivenessState* state = ScriptingLivenessAllocate(classes->object, kLivenessInitialCapacity, &RecordManagedObjects,
                                                                 &reach, g_LivenessReallocate);
            if (state == nullptr)
                return false;
            ScriptingStopWorld();
            if (fromStatics)
                ScriptingLivenessFromStatics(state);
            for (ScriptingObjectPtr instance : instances)
                ScriptingLivenessFromRoot(instance, state);
            ScriptingLivenessFinalize(state);
            ScriptingStartWorld();
            ScriptingLivenessFree(state);
            if (reach.outOfRoom)
                continue;
            for (int32_t instanceID : reach.instanceIDs)
                collector.MarkReferenced(instanceID);
            return true;
        }
    }

    // Native references and managed memory, in turns until neither reaches
    // anything new: a scripted object marked through one is walked through the
    // other. Null when done, else why managed memory could not be walked.
    const char* MarkTransitively(AssetGarbageCollector& collector, const dynamic_array<Object*>& objects)
    {
        collector.MarkTransitively();
        if (!IsScriptingManagerActive())
            return nullptr;
        // Scripts may hold engine objects even so: without the class nothing picks them out.
        const CoreScriptingClasses* classes = GetCoreScriptingClasses();
        if (classes == nullptr || classes->object == nullptr)
            return "there was no engine object class to find what scripts reference";
        std::vector<bool> taken(objects.size(), false);
        for (bool fromStatics = true;; fromStatics = false)
        {
            // Their holders keep them alive while the walk runs.
            const dynamic_array<ScriptingObjectPtr> instances = TakeInstancesToWalk(objects, collector, taken);
            if (instances.empty() && !fromStatics)
                return nullptr;
            if (!MarkManagedReach(collector, instances, fromStatics, objects.size()))
                return "there was no memory to find what scripts reference";
            collector.MarkTransitively();
        }
    }

    class UnloadUnusedAssetsOperation final : public PreloadManagerOperation
    {
    public:
        UnloadUnusedAssetsOperation() : PreloadManagerOperation(MemLabelId::SceneLoad) {}
        void IntegrateMainThread() override
        {
            // One cut short by a throw ends all the same.
            FirstThrow thrown;
            thrown.Run([] { UnloadUnusedAssets(); });
            SetProgress(1.0f);
            thrown.Rethrow();
        }
        const char* GetDebugName() const override { return "UnloadUnusedAssetsOperation"; }
        // Dropped, it unloads nothing, but those waiting on it are let go.
        bool EndDropped() override
        {
            SetProgress(1.0f);
            return true;
        }
    };
}

std::recursive_mutex& GetUnloadUnusedAssetsMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

int32_t UnloadUnusedAssets()
{
    std::lock_guard<std::recursive_mutex> lock(GetUnloadUnusedAssetsMutex());
    dynamic_array<Object*> objects(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Object::GetTypeInfo(), objects, true);

    AssetGarbageCollector collector;
    const std::unordered_set<int32_t> managersInUse = ManagersInUse();
    for (Object* object : objects)
    {
        if (IsRoot(*object, managersInUse))
            collector.MarkReferenced(object->GetInstanceID());
    }
    // A load registered these before reading what refers to them.
    dynamic_array<int32_t> early(MemLabelId::TempAlloc);
    GetPersistentManager().GetEarlyRegisteredObjects(early);
    for (int32_t instanceID : early)
        collector.MarkReferenced(instanceID);
    // What the loading thread read still awaits its registration, or a dropped
    // load took it, where no lookup by id finds it though it is given again
    // when asked for. Walked now: a load dropped later must not hide it.
    GetPersistentManager().ReportObjectsAwaitingIntegration(
        [](Object& awaiting, void* userData) { static_cast<AssetGarbageCollector*>(userData)->MarkReferencesOf(awaiting); }, &collector);
    GetGlobalCallbacks().markGarbageCollectorRoots.Invoke(&collector);
    // Freeing what a script may still hold is worse than keeping unused assets a while.
    if (const char* why = MarkTransitively(collector, objects))
    {
        LogFormat(kLogError, "Unused assets were not unloaded: %s.", why);
        return 0;
    }

    dynamic_array<int32_t> unused(MemLabelId::TempAlloc);
    for (Object* object : objects)
    {
        if (!collector.IsMarked(object->GetInstanceID()))
            unused.push_back(object->GetInstanceID());
    }
    NotifyScriptedObjectsBeforeUnload(unused);
    DeleteObjectsInBatches(unused.data(), unused.size());
    return static_cast<int32_t>(unused.size());
}

void SetUnloadUnusedAssetsLivenessAllocator(LivenessReallocateFunction reallocate)
{
    g_LivenessReallocate = reallocate != nullptr ? reallocate : &ReallocateLiveness;
}

AsyncOperation* UnloadUnusedAssetsAsync(PreloadManager& queue)
{
    UnloadUnusedAssetsOperation* operation = VISTREL_NEW(UnloadUnusedAssetsOperation, MemLabelId::SceneLoad)();
    queue.AddToQueue(operation);
    return operation;
}
