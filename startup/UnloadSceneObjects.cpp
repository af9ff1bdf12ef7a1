#include "startup/UnloadSceneObjects.h"

#include "assets/scenes/PlayerSceneServices.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/log/Console.h"
#include "core/memory/Groundlib.h"
#include "core/strings/DynamicArray.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/LiveObjects.h"
#include "startup/RunHook.h"
#include "objects/transforms/Transform.h"

namespace
{
    constexpr uint32_t kDontUnloadHideFlag = 4;

    bool IsRoot(const GameObject& gameObject)
    {
        const Transform* transform = gameObject.GetTransform();
        return transform == nullptr || transform->GetParent() == nullptr;
    }

    // A root moved to the scene that outlives every load stays as its scene does.
    bool IsKeptAcrossLoads(const GameObject& root)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        const RuntimeScene* scene = scenes.FindSceneOfGameObject(root);
        return scene != nullptr && scene == scenes.GetDontDestroyOnLoadScene();
    }

    // Sorted by id, so the roots go in the same order on every run.
    dynamic_array<int32_t> CollectUnloadableRoots()
    {
        dynamic_array<Object*> gameObjects(MemLabelId::TempAlloc);
        Object::FindObjectsOfType(GameObject::GetTypeInfo(), gameObjects, true);
        dynamic_array<int32_t> roots(MemLabelId::TempAlloc);
        for (Object* object : gameObjects)
        {
            const GameObject& gameObject = static_cast<const GameObject&>(*object);
            if (!gameObject.IsPersistent() && (gameObject.GetHideFlags() & kDontUnloadHideFlag) == 0 && IsRoot(gameObject) &&
                !IsKeptAcrossLoads(gameObject))
                roots.push_back(gameObject.GetInstanceID());
        }
        return roots;
    }

    double ElapsedMilliseconds(uint64_t startTicks)
    {
        const Groundlib_Timer_Ratio ratio = Groundlib_Timer_TicksToNanosecondsRatio();
        const double nanosecondsPerTick = static_cast<double>(ratio.numerator) / static_cast<double>(ratio.denominator);
        return static_cast<double>(Groundlib_Timer_NowNanoseconds() - startTicks) * nanosecondsPerTick / 1000000.0;
    }
}

SceneUnloadHooks& GetSceneUnloadHooks()
{
    static SceneUnloadHooks hooks = [] {
        SceneUnloadHooks linked;
        linked.markLoadedScenesUnloading = MarkLoadedScenesUnloading;
        linked.finishUnloadingScenes = FinishUnloadingScenes;
        return linked;
    }();
    return hooks;
}

void UnloadSceneObjects()
{
    const SceneUnloadHooks& hooks = GetSceneUnloadHooks();
    static LogMessageOnceSite s_Site, s_MarkSite, s_FinishSite;
    RunPendingHook(hooks.releaseFrameGraphicsAllocations, s_Site, "Scene unload", "the release of the frame's graphics allocations");
    const uint64_t start = Groundlib_Timer_NowNanoseconds();
    RunPendingHook(hooks.markLoadedScenesUnloading, s_MarkSite, "Scene unload", "marking the loaded scenes as unloading");

    // A destroy that throws (a script's clean-up) must not leave the other scene
    // objects alive, nor the scenes untold: the first throw goes on once all is done.
    FirstThrow thrown;
    const dynamic_array<int32_t> roots = CollectUnloadableRoots();
    // A destroy handler may keep a listed root across loads meanwhile: it stays then.
    for (int32_t id : roots)
    {
        GameObject* gameObject = FindLiveGameObject(id);
        if (gameObject != nullptr && IsRoot(*gameObject) && !IsKeptAcrossLoads(*gameObject))
            thrown.Run([gameObject] { DestroyObjectWithChecks(gameObject, 0); });
    }
    // Roots that a destruction moved under another object go now.
    for (int32_t id : roots)
    {
        const GameObject* gameObject = FindLiveGameObject(id);
        if (gameObject != nullptr && IsRoot(*gameObject) && IsKeptAcrossLoads(*gameObject))
            continue;
        thrown.Run([id] { DestroyObjectWithChecks(FindLiveObject(id), 0); });
    }

    thrown.Run([&hooks] {
        RunPendingHook(hooks.finishUnloadingScenes, s_FinishSite, "Scene unload", "the end of the scenes' unloading");
    });
    thrown.Run([] { GetGlobalCallbacks().didUnloadSceneObjects.Invoke(); });
    PrintToConsole("UnloadTime: %f ms\n", ElapsedMilliseconds(start));
    thrown.Rethrow();
}
