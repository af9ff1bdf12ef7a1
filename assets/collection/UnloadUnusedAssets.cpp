#include "assets/collection/UnloadUnusedAssets.h"

#include "assets/collection/AssetGarbageCollector.h"
#include "assets/loading/PreloadManager.h"
#include "assets/loading/PreloadManagerOperation.h"
#include "core/memory/MemoryManager.h"
#include "core/scripting/ScriptingManagerState.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/Component.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/GameManager.h"
#include "objects/persistence/PersistentManager.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
    constexpr uint32_t kDontUnloadUnusedAssetHideFlag = 32;
    constexpr int32_t kLivenessInitialCapacity = 1024;

    bool IsRoot(const Object& object)
    {
        return object.Is<GameObject>() || object.Is<Zeroza::Component>() || object.Is<GameManager>() ||
               (object.GetHideFlags() & kDontUnloadUnusedAssetHideFlag) != 0;
    }

    void MarkManagedObjects(void** objects, int32_t count, void* collector)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            if (auto* native = static_cast<Object*>(GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObjectPtr>(objects[i]))))
                static_cast<AssetGarbageCollector*>(collector)->MarkReferenced(native->GetInstanceID());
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

    // Engine objects that managed statics reach, with the managed world stopped.
    void MarkManagedRoots(AssetGarbageCollector& collector)
    {
        const CoreScriptingClasses* classes = GetCoreScriptingClasses();
        if (!IsScriptingManagerActive() || classes == nullptr || classes->object == nullptr)
            return;
        ScriptingStopWorld();
        rt::LivenessState* state = ScriptingLivenessAllocate(classes->object, kLivenessInitialCapacity, &MarkManagedObjects,
                                                             &collector, &ReallocateLiveness);
        if (state != nullptr)
        {
            ScriptingLivenessFromStatics(state);
            ScriptingLivenessFinalize(state);
            ScriptingLivenessFree(state);
        }
        ScriptingStartWorld();
    }

    class UnloadUnusedAssetsOperation final : public PreloadManagerOperation
    {
    public:
        UnloadUnusedAssetsOperation() : PreloadManagerOperation(MemLabelId::SceneLoad) {}
        void IntegrateMainThread() override
        {
            UnloadUnusedAssets();
            SetProgress(1.0f);
        }
        const char* GetDebugName() const override { return "UnloadUnusedAssetsOperation"; }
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
    for (Object* object : objects)
    {
        if (IsRoot(*object))
            collector.MarkReferenced(object->GetInstanceID());
    }
    // A load registered these before reading what refers to them.
    dynamic_array<int32_t> awaiting(MemLabelId::TempAlloc);
    GetPersistentManager().GetEarlyRegisteredObjects(awaiting);
    for (int32_t instanceID : awaiting)
        collector.MarkReferenced(instanceID);
    GetGlobalCallbacks().markGarbageCollectorRoots.Invoke(&collector);
    MarkManagedRoots(collector);
    collector.MarkTransitively();

    dynamic_array<int32_t> unused(MemLabelId::TempAlloc);
    for (Object* object : objects)
    {
        if (!collector.IsMarked(object->GetInstanceID()))
            unused.push_back(object->GetInstanceID());
    }
    DeleteObjectsInBatches(unused.data(), unused.size());
    return static_cast<int32_t>(unused.size());
}

AsyncOperation* UnloadUnusedAssetsAsync(PreloadManager& queue)
{
    UnloadUnusedAssetsOperation* operation = VISTREL_NEW(UnloadUnusedAssetsOperation, MemLabelId::SceneLoad)();
    queue.AddToQueue(operation);
    return operation;
}
