#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assets/collection/UnloadUnusedAssets.h"
#include "assets/loading/LoadOperation.h"
#include "assets/resources/LoadResourceOperation.h"
#include "assets/resources/ResourceManager.h"
#include "assets/scenes/LoadedObjects.h"
#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/PlayerSceneServices.h"
#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "assets/scenes/SceneLoadingHooks.h"
#include "assets/tests/AssetsTestEnvironment.h"
#include "core/memory/tests/LeakCheck.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/OpenHashTable.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/gameobjects/tests/IDTableChurn.h"
#include "objects/managers/ManagerContext.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/settings/BuildSettings.h"
#include "objects/transforms/Transform.h"
#include "objects/transforms/TransformHierarchyChangeDispatch.h"
#include "objects/types/ObjectLock.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "scripting/calls/TextAsset.h"
#include "scripting/scripts/MonoBehaviour.h"
#include "scripting/scripts/MonoScript.h"
#include "sdk/runtime/fixture/TestScripts.h"

// Keeps its game object across loads as soon as it wakes from its level, as
// a script's Awake commonly does.
class StayAcrossLoadsOnAwake : public Zeroza::Component
{
    VISTREL_CLASS(StayAcrossLoadsOnAwake, Zeroza::Component)
public:
    explicit StayAcrossLoadsOnAwake(MemLabelId label) : Zeroza::Component(label) {}
    void AwakeFromLoad(int32_t mode) override
    {
        Super::AwakeFromLoad(mode);
        if (mode == kDidLoadFromDisk)
            GetRuntimeSceneManager().DontDestroyOnLoad(*this);
    }
};

VISTREL_IMPLEMENT_CLASS(StayAcrossLoadsOnAwake, 902503, {});

// As it wakes from its level, notes its game object's scene and the scene
// callbacks fired so far, and spawns an unparented copy of its game object.
class CopySelfOnAwake : public Zeroza::Component
{
    VISTREL_CLASS(CopySelfOnAwake, Zeroza::Component)
public:
    explicit CopySelfOnAwake(MemLabelId label) : Zeroza::Component(label) {}
    void AwakeFromLoad(int32_t mode) override;
    static inline const Scene* sceneInAwake = nullptr;
    static inline std::vector<std::string> eventsInAwake;
    static inline int32_t copyID = 0;
};

VISTREL_IMPLEMENT_CLASS(CopySelfOnAwake, 902504, {});

class NotesItsAwake : public Zeroza::Component
{
    VISTREL_CLASS(NotesItsAwake, Zeroza::Component)
public:
    explicit NotesItsAwake(MemLabelId label) : Zeroza::Component(label) {}
    void AwakeFromLoad(int32_t mode) override
    {
        Super::AwakeFromLoad(mode);
        awoken = true;
    }
    bool awoken = false;
};

VISTREL_IMPLEMENT_CLASS(NotesItsAwake, 902505, {});

// Counts the ends of its kind, which a load may read and never register.
class CountsItsEnd : public Zeroza::Component
{
    VISTREL_CLASS(CountsItsEnd, Zeroza::Component)
public:
    explicit CountsItsEnd(MemLabelId label) : Zeroza::Component(label) {}
    ~CountsItsEnd() override { ++ended; }
    static inline int ended = 0;
};

VISTREL_IMPLEMENT_CLASS(CountsItsEnd, 902507, {});

namespace
{
    using Names = std::vector<std::string>;

    // Waits until the loading thread has read the level (the operation reports the held progress).
    void WaitUntilPerformed(const LoadSceneOperation& operation)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (operation.GetState() != PreloadManagerOperation::kPerformed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    class SceneLoadingTest : public AssetsTest
    {
    protected:
        // Queues a load and runs the queue to its end; the scene's handle, 0 when none loaded.
        int32_t Load(int32_t buildIndex, LoadSceneMode mode)
        {
            LoadSceneOperation* operation = Scenes().LoadSceneAsync("", buildIndex, {mode, 0}, false);
            if (operation == nullptr)
                return 0;
            Drain();
            EXPECT_TRUE(operation->IsDone());
            const int32_t handle = operation->GetSceneHandle();
            operation->Release();
            return Scenes().GetSceneByHandle(handle) != nullptr ? handle : 0;
        }
        // Stops `queue` as a host's thread would, then goes back to the fixture's queue.
        void StopOffTheMainThread(PreloadManager& queue)
        {
            std::thread([&queue] { queue.Stop(); }).join();
            Scenes().SetPreloadManager(&m_Preload);
        }
        // Opens level 0 ("open"), then on `queue` reads level 1 ("held") and holds
        // its activation, with a load of level 2 ("queued") waiting behind it.
        void OpenASceneThenHoldALoadWithOneBehind(PreloadManager& queue, int32_t& open, LoadSceneOperation*& held, LoadSceneOperation*& queued)
        {
            WriteLevel(0, {"open"});
            WriteLevel(1, {"held"});
            WriteLevel(2, {"queued"});
            open = Load(0, kLoadSceneSingle);
            ASSERT_NE(open, 0);
            Scenes().SetPreloadManager(&queue);
            held = Scenes().LoadSceneAsync("", 1, {kLoadSceneAdditive, 0}, false);
            ASSERT_NE(held, nullptr);
            held->SetAllowSceneActivation(false);
            queued = Scenes().LoadSceneAsync("", 2, {kLoadSceneSingle, 0}, false);
            ASSERT_NE(queued, nullptr);
            WaitUntilPerformed(*held);
        }
        // On `queue`, reads level `level` into an additive load whose activation it holds.
        void ReadAndHoldALoad(PreloadManager& queue, int32_t level, LoadSceneOperation*& held)
        {
            Scenes().SetPreloadManager(&queue);
            held = Scenes().LoadSceneAsync("", level, {kLoadSceneAdditive, 0}, false);
            ASSERT_NE(held, nullptr);
            held->SetAllowSceneActivation(false);
            WaitUntilPerformed(*held);
        }
        static std::string S(int32_t handle) { return std::to_string(handle); }
        // The loaded scene has one root game object, whose only component is a
        // Transform that knows it.
        void ExpectOneRootWithItsTransform(const LoadSceneOperation& operation)
        {
            RuntimeScene* scene = Scenes().GetSceneByHandle(operation.GetSceneHandle());
            ASSERT_NE(scene, nullptr);
            ASSERT_EQ(scene->GetRoots().size(), 1u);
            GameObject* root = dynamic_instanceID_cast<GameObject>(scene->GetRoots()[0]);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->GetComponentCount(), 1);
            const Transform* transform = root->GetTransform();
            EXPECT_TRUE(transform != nullptr && transform->GetGameObjectPtr() == root);
        }
        // Runs the queue frame by frame until the load is done, at most ten seconds.
        void UpdateUntilDone(const LoadSceneOperation& operation)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!operation.IsDone() && std::chrono::steady_clock::now() < deadline)
            {
                m_Preload.UpdatePreloading();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
}

// A level's objects are resolved on the main thread while jobs or the loading
// thread register and destroy others, growing and shrinking the id table.
TEST_F(SceneLoadingTest, LoadedObjectsResolvedWhileAnotherThreadResizesTheIDTableAreFoundEveryOne)
{
    LoadedObjects loaded;
    std::vector<Object*> kept;
    for (int i = 0; i < 64; ++i)
    {
        kept.push_back(Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0, MemLabelId::BaseObject,
                                            kCreateObjectDefault));
        loaded.instanceIDs.push_back(kept.back()->GetInstanceID());
    }
    int mismatches = 0;
    ReadWhileAnotherThreadChurnsTheIDTable([&] {
        ResolveLoadedObjects(loaded);
        mismatches += std::equal(loaded.objects.begin(), loaded.objects.end(), kept.begin(), kept.end()) ? 0 : 1;
    });
    EXPECT_EQ(mismatches, 0);
    for (Object* object : kept)
        Object::DestroyAndUnregister(object);
}

TEST_F(SceneLoadingTest, SingleLoadIntegratesRootsMakesTheSceneActiveAndFiresCallbacksInOrder)
{
    WriteLevel(0, {"camera", "light"});
    const int32_t scene = Load(0, kLoadSceneSingle);
    ASSERT_NE(scene, 0);

    RuntimeScene* loaded = Scenes().GetSceneByHandle(scene);
    EXPECT_EQ(loaded->loadingState, RuntimeScene::kLoaded);
    EXPECT_STREQ(loaded->name.c_str(), "Main");
    EXPECT_STREQ(loaded->path.c_str(), "Assets/Scenes/Main.scene");
    EXPECT_EQ(loaded->buildIndex, 0);
    EXPECT_EQ(RootNames(scene), (Names{"camera", "light"}));
    EXPECT_EQ(Scenes().GetActiveScene(), loaded);
    EXPECT_EQ(GetCurrentScene(), loaded);
    EXPECT_EQ(Events(), (Names{"loaded-before " + S(scene) + " mode 0 objects 2", "loaded-after " + S(scene),
                               "active 0 " + S(scene), "finished-mode0"}));
}

// Every load, single or additive, first hides the platform's on-screen keyboard.
TEST_F(SceneLoadingTest, EveryLoadHidesTheOnScreenKeyboardBeforeItsSceneArrives)
{
    WriteLevel(0, {"ground"});
    WriteLevel(1, {"player"});
    GetSceneLoadingHooks().hideOnScreenKeyboard = [] { Events().push_back("keyboard hidden"); };
    const int32_t first = Load(0, kLoadSceneSingle);
    const int32_t second = Load(1, kLoadSceneAdditive);
    GetSceneLoadingHooks().hideOnScreenKeyboard = nullptr;
    const Names events = Events();
    ASSERT_EQ(std::count(events.begin(), events.end(), "keyboard hidden"), 2);
    EXPECT_EQ(events.front(), "keyboard hidden");
    const auto secondHide = std::find(events.begin() + 1, events.end(), "keyboard hidden");
    const auto secondLoaded = std::find(events.begin(), events.end(), "loaded-before " + S(second) + " mode 1 objects 1");
    EXPECT_LT(secondHide, secondLoaded);
    EXPECT_NE(first, 0);
}

TEST_F(SceneLoadingTest, AdditiveLoadKeepsTheOpenSceneAndItsActiveState)
{
    WriteLevel(0, {"ground"});
    WriteLevel(1, {"player", "enemy"});
    const int32_t first = Load(0, kLoadSceneSingle);
    Events().clear();
    const int32_t second = Load(1, kLoadSceneAdditive);

    EXPECT_EQ(Scenes().GetSceneCount(), 2);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, first);
    EXPECT_EQ(RootNames(first), (Names{"ground"}));
    EXPECT_EQ(RootNames(second), (Names{"player", "enemy"}));
    EXPECT_EQ(Events(), (Names{"loaded-before " + S(second) + " mode 1 objects 2", "loaded-after " + S(second)}));
    EXPECT_EQ(Scenes().FindSceneByName("Extra")->handle, second);
    EXPECT_EQ(Scenes().FindSceneByPath("Assets/Scenes/Extra.scene")->handle, second);
    EXPECT_EQ(Scenes().FindSceneByBuildIndex(1)->handle, second);
    EXPECT_EQ(Scenes().FindSceneByBuildIndex(2), nullptr);
}

// The level's objects leave its file when they join the scene, so loading it
// again reads fresh objects beside the first ones.
TEST_F(SceneLoadingTest, TheSameLevelLoadedTwiceGivesTwoSetsOfLiveSceneObjects)
{
    WriteLevel(0, {"tree", "rock"});
    const int32_t first = Load(0, kLoadSceneSingle);
    const int32_t second = Load(0, kLoadSceneAdditive);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(RootNames(first), (Names{"tree", "rock"}));
    EXPECT_EQ(RootNames(second), (Names{"tree", "rock"}));

    std::vector<int32_t> ids = Scenes().GetSceneByHandle(first)->GetRoots();
    const std::vector<int32_t>& secondRoots = Scenes().GetSceneByHandle(second)->GetRoots();
    ids.insert(ids.end(), secondRoots.begin(), secondRoots.end());
    for (int32_t id : ids)
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
        const auto* gameObject = dynamic_instanceID_cast<GameObject>(id);
        ASSERT_NE(gameObject, nullptr);
        EXPECT_FALSE(gameObject->IsPersistent());
        EXPECT_FALSE(GetPersistentManager().InstanceIDExistsInFile(id));
    }
    dynamic_array<int32_t> stillMapped;
    GetPersistentManager().GetInstanceIDsOfFile(Scenes().GetLevelPath(0), stillMapped);
    EXPECT_TRUE(stillMapped.empty());
}

TEST_F(SceneLoadingTest, HeldActivationKeepsTheSceneLoadingUntilReleased)
{
    WriteLevel(0, {"held"});
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("Main", -1, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(operation, nullptr);
    operation->SetAllowSceneActivation(false);
    WaitUntilPerformed(*operation);
    for (int frame = 0; frame < 3; ++frame)
        m_Preload.UpdatePreloading();

    RuntimeScene* scene = Scenes().GetSceneByHandle(operation->GetSceneHandle());
    EXPECT_FALSE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), LoadSceneOperation::kProgressHeld);
    EXPECT_EQ(scene->loadingState, RuntimeScene::kLoading);
    EXPECT_TRUE(RootNames(scene->handle).empty());
    EXPECT_TRUE(Events().empty());

    operation->SetAllowSceneActivation(true);
    m_Preload.UpdatePreloading();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    EXPECT_EQ(RootNames(scene->handle), (Names{"held"}));
    operation->Release();
}

// Unloading every scene (the player's unload, a reload of the first scene)
// closes the scene of a load whose activation is held: no one is left to allow
// it, and the loads queued after it still arrive.
TEST_F(SceneLoadingTest, AHeldLoadWhoseSceneClosesFinishesAndLetsLaterLoadsThrough)
{
    WriteLevel(0, {"held"});
    WriteLevel(1, {"next"});
    LoadSceneOperation* held = Scenes().LoadSceneAsync("Main", -1, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(held, nullptr);
    held->SetAllowSceneActivation(false);
    WaitUntilPerformed(*held);
    m_Preload.UpdatePreloading();
    dynamic_array<int32_t> heldIDs;
    GetPersistentManager().GetInstanceIDsOfFile(Scenes().GetLevelPath(0), heldIDs);
    ASSERT_EQ(heldIDs.size(), 1u);

    Scenes().UnloadAllScenes();
    LoadSceneOperation* next = Scenes().LoadSceneAsync("", 1, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(next, nullptr);
    UpdateUntilDone(*next);
    EXPECT_TRUE(held->IsDone());
    EXPECT_FLOAT_EQ(held->GetProgress(), 1.0f);
    EXPECT_EQ(Object::LookupInstanceIDShared(heldIDs[0], true), nullptr) << "what the held load read goes with it";
    ASSERT_TRUE(next->IsDone());
    EXPECT_EQ(RootNames(next->GetSceneHandle()), (Names{"next"}));
    held->Release();
    next->Release();
}

// The same with the held load's own level loaded again (a reload of the first
// scene), read in parts: the reload arrives with the level's roots, and the
// held load's copies are gone without joining a scene later.
TEST_F(SceneLoadingTest, AHeldLoadClosedByAReloadOfItsOwnLevelLetsTheReloadArriveWhole)
{
    WriteLevel(0, {"first", "second"});
    LoadSceneOperation::SetObjectsPerPart(1);
    LoadSceneOperation* held = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(held, nullptr);
    held->SetAllowSceneActivation(false);
    WaitUntilPerformed(*held);
    m_Preload.UpdatePreloading();

    Scenes().UnloadAllScenes();
    LoadSceneOperation* reload = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(reload, nullptr);
    UpdateUntilDone(*reload);
    LoadSceneOperation::SetObjectsPerPart(LoadSceneOperation::kObjectsPerPart);
    EXPECT_TRUE(held->IsDone());
    EXPECT_FLOAT_EQ(held->GetProgress(), 1.0f);
    ASSERT_TRUE(reload->IsDone());
    EXPECT_EQ(RootNames(reload->GetSceneHandle()), (Names{"first", "second"}));
    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    dynamic_array<Object*> gameObjects;
    Object::FindObjectsOfType(GameObject::GetTypeInfo(), gameObjects, false);
    const size_t ofTheLevel = std::count_if(gameObjects.begin(), gameObjects.end(), [](Object* object) {
        const std::string name = object->GetName();
        return name == "first" || name == "second";
    });
    EXPECT_EQ(ofTheLevel, 2u) << "the held load's copies stay in memory";
    held->Release();
    reload->Release();
}

TEST_F(SceneLoadingTest, SingleLoadReplacesOpenScenesButKeepsObjectsMarkedToStay)
{
    WriteLevel(0, {"old", "kept"});
    WriteLevel(1, {"new"});
    const int32_t first = Load(0, kLoadSceneSingle);
    const int32_t oldID = Scenes().GetSceneByHandle(first)->GetRoots()[0];
    const int32_t keptID = Scenes().GetSceneByHandle(first)->GetRoots()[1];
    Scenes().DontDestroyOnLoad(*Object::IDToPointer(keptID));
    Events().clear();

    const int32_t second = Load(1, kLoadSceneSingle);
    EXPECT_EQ(Object::IDToPointer(oldID), nullptr);
    EXPECT_NE(Object::IDToPointer(keptID), nullptr);
    EXPECT_EQ(Scenes().GetSceneByHandle(first), nullptr);
    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    EXPECT_EQ(RootNames(Scenes().GetDontDestroyOnLoadScene()->handle), (Names{"kept"}));
    EXPECT_EQ(Events(), (Names{"unloaded " + S(first), "active " + S(first) + " 0", "loaded-before " + S(second) + " mode 0 objects 1",
                               "loaded-after " + S(second), "active 0 " + S(second), "finished-mode0"}));
}

TEST_F(SceneLoadingTest, MergeMovesRootsAndClosesTheSource)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b", "c"});
    const int32_t destination = Load(0, kLoadSceneSingle);
    const int32_t source = Load(1, kLoadSceneAdditive);
    Scenes().SetActiveScene(Scenes().GetSceneByHandle(source));
    Events().clear();

    Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *Scenes().GetSceneByHandle(destination));
    EXPECT_EQ(RootNames(destination), (Names{"a", "b", "c"}));
    EXPECT_EQ(Scenes().GetSceneByHandle(source), nullptr);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, destination);
    EXPECT_EQ(Events(), (Names{"active " + S(source) + " " + S(destination), "unloaded " + S(source),
                               "merged " + S(source) + " " + S(destination)}));
}

namespace
{
    // As a script commonly does: the scene that stopped being active is unloaded at once.
    void UnloadPreviousActiveScene(SceneHandle previous, SceneHandle)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        if (RuntimeScene* scene = scenes.GetSceneByHandle(previous))
            scenes.UnloadScene(*scene, kUnloadSceneNone);
    }

    // Turns away a scene made active in place of another.
    void UnloadNextActiveScene(SceneHandle previous, SceneHandle next)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        if (RuntimeScene* scene = previous != 0 ? scenes.GetSceneByHandle(next) : nullptr)
            scenes.UnloadScene(*scene, kUnloadSceneNone);
    }

    // While the scene just turned away from closes, the third scene is merged
    // into it, the third scene's root moved there, or it is merged into the third.
    enum class IntoTheClosingScene
    {
        kMergeTheThird,
        kMoveTheThirdsRoot,
        kMergeItIntoTheThird,
    };
    int32_t g_Third = 0;
    IntoTheClosingScene g_Way = IntoTheClosingScene::kMergeTheThird;
    int32_t g_MergesHeard = 0;
    void CountMerge(SceneHandle, SceneHandle)
    {
        ++g_MergesHeard;
    }
    void BringTheThirdSceneIntoThePreviousActiveScene(SceneHandle previous, SceneHandle)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        RuntimeScene* closing = scenes.GetSceneByHandle(previous);
        RuntimeScene* third = scenes.GetSceneByHandle(g_Third);
        if (closing == nullptr || third == nullptr)
            return;
        switch (g_Way)
        {
            case IntoTheClosingScene::kMergeTheThird:
                scenes.MergeScenes(*third, *closing);
                return;
            case IntoTheClosingScene::kMergeItIntoTheThird:
                scenes.MergeScenes(*closing, *third);
                return;
            case IntoTheClosingScene::kMoveTheThirdsRoot:
                break;
        }
        auto* root = dynamic_instanceID_cast<GameObject>(third->GetRoots().at(0));
        ASSERT_NE(root, nullptr);
        EXPECT_FALSE(scenes.MoveGameObjectToScene(*root, *closing));
    }
}

// A scene that has let its roots go to close takes in no merge and no root:
// what moved in would be left naming the scene once it is freed. Nor is it
// merged away: it is closing already, and no merge is to be reported.
TEST_F(SceneLoadingTest, AClosedSceneTakesInNoMergeAndNoRoot)
{
    const struct
    {
        const char* name;
        IntoTheClosingScene way;
        bool refusedMerge;
    } cases[] = {
        { "the third merged into it", IntoTheClosingScene::kMergeTheThird, true },
        { "the third's root moved into it", IntoTheClosingScene::kMoveTheThirdsRoot, false },
        { "it merged into the third", IntoTheClosingScene::kMergeItIntoTheThird, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Way = c.way;
        g_MergesHeard = 0;
        WriteLevel(0, {"a"});
        WriteLevel(1, {"b"});
        WriteLevel(2, {"c"});
        const int32_t closing = Load(0, kLoadSceneSingle);
        const int32_t next = Load(1, kLoadSceneAdditive);
        g_Third = Load(2, kLoadSceneAdditive);
        ASSERT_NE(g_Third, 0);
        ASSERT_EQ(Scenes().GetActiveScene()->handle, closing);

        LogCapture log;
        GetGlobalCallbacks().activeSceneChanged.Register(BringTheThirdSceneIntoThePreviousActiveScene);
        GetGlobalCallbacks().scenesMerged.Register(CountMerge);
        EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(closing), kUnloadSceneNone));
        GetGlobalCallbacks().scenesMerged.Unregister(CountMerge);
        GetGlobalCallbacks().activeSceneChanged.Unregister(BringTheThirdSceneIntoThePreviousActiveScene);

        EXPECT_EQ(Scenes().GetSceneByHandle(closing), nullptr);
        EXPECT_EQ(log.Contains("couldn't be merged"), c.refusedMerge);
        EXPECT_EQ(g_MergesHeard, 0);
        ASSERT_NE(Scenes().GetSceneByHandle(g_Third), nullptr);
        EXPECT_EQ(RootNames(g_Third), (Names{"c"}));
        EXPECT_EQ(RootNames(next), (Names{"b"}));
        for (int32_t id : Scenes().GetSceneByHandle(g_Third)->GetRoots())
        {
            auto* root = dynamic_instanceID_cast<GameObject>(id);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(Scenes().FindSceneOfGameObject(*root), Scenes().GetSceneByHandle(g_Third));
        }
        Scenes().UnloadAllScenes();
    }
}

namespace
{
    int32_t g_Announced = 0;
    int32_t g_Other = 0;
    // As the scene is announced unloading, the other scene is merged into it.
    void MergeTheOtherIntoTheAnnouncedScene(SceneHandle handle)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        RuntimeScene* announced = handle == g_Announced ? scenes.GetSceneByHandle(handle) : nullptr;
        RuntimeScene* other = scenes.GetSceneByHandle(g_Other);
        if (announced != nullptr && other != nullptr)
            scenes.MergeScenes(*other, *announced);
    }
}

// A scene announced unloading destroys whatever roots it holds once the
// announcement is over: merged into it then, the last other loaded scene
// would go with it, its objects destroyed and no scene left loaded.
TEST_F(SceneLoadingTest, ASceneAnnouncedUnloadingTakesInNoMerge)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    g_Announced = Load(0, kLoadSceneSingle);
    g_Other = Load(1, kLoadSceneAdditive);
    ASSERT_NE(g_Other, 0);

    LogCapture log;
    GetGlobalCallbacks().didUnloadScene.Register(MergeTheOtherIntoTheAnnouncedScene);
    EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(g_Announced), kUnloadSceneNone));
    GetGlobalCallbacks().didUnloadScene.Unregister(MergeTheOtherIntoTheAnnouncedScene);

    EXPECT_TRUE(log.Contains("couldn't be merged"));
    EXPECT_EQ(Scenes().GetSceneByHandle(g_Announced), nullptr);
    ASSERT_NE(Scenes().GetSceneByHandle(g_Other), nullptr);
    EXPECT_TRUE(Scenes().GetSceneByHandle(g_Other)->IsLoaded());
    EXPECT_EQ(RootNames(g_Other), (Names{"b"}));
    EXPECT_EQ(Scenes().GetActiveScene(), Scenes().GetSceneByHandle(g_Other));
}

// Merging the active scene makes the destination active first; what hears of
// that may unload either scene at once: each closes once, and the merge is
// still reported.
TEST_F(SceneLoadingTest, ScenesUnloadedByTheActiveSceneChangeOfAMergeCloseOnce)
{
    struct Case
    {
        const char* listener;
        void (*unload)(SceneHandle, SceneHandle);
        bool destinationStays;
    };
    for (const Case& c : {Case{"unloads the source", UnloadPreviousActiveScene, true},
                          Case{"unloads the destination", UnloadNextActiveScene, false}})
    {
        WriteLevel(0, {"a"});
        WriteLevel(1, {"b"});
        const int32_t destination = Load(0, kLoadSceneSingle);
        const int32_t source = Load(1, kLoadSceneAdditive);
        Scenes().SetActiveScene(Scenes().GetSceneByHandle(source));
        Events().clear();

        LogCapture log;
        GetGlobalCallbacks().activeSceneChanged.Register(c.unload);
        Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *Scenes().GetSceneByHandle(destination));
        GetGlobalCallbacks().activeSceneChanged.Unregister(c.unload);

        EXPECT_EQ(Scenes().GetSceneByHandle(source), nullptr) << c.listener;
        const Names& events = Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "unloaded " + S(source)), 1) << c.listener;
        ASSERT_FALSE(events.empty()) << c.listener;
        EXPECT_EQ(events.back(), "merged " + S(source) + " " + S(destination)) << c.listener;
        if (c.destinationStays)
        {
            EXPECT_EQ(RootNames(destination), (Names{"a", "b"})) << c.listener;
            ASSERT_NE(Scenes().GetActiveScene(), nullptr) << c.listener;
            EXPECT_EQ(Scenes().GetActiveScene()->handle, destination) << c.listener;
            EXPECT_EQ(events, (Names{"active " + S(source) + " " + S(destination), "unloaded " + S(source),
                                     "merged " + S(source) + " " + S(destination)}));
        }
        else
        {
            EXPECT_EQ(Scenes().GetSceneByHandle(destination), nullptr) << c.listener;
            EXPECT_EQ(std::count(events.begin(), events.end(), "unloaded " + S(destination)), 1) << c.listener;
            EXPECT_EQ(Scenes().GetActiveScene(), nullptr) << c.listener;
        }
        Scenes().UnloadAllScenes();
    }
}

namespace
{
    // A module that reacts to a scene going by unloading what of it reads loaded.
    std::vector<int32_t> g_StatesAnnounced;
    void UnloadAnnouncedSceneIfLoaded(SceneHandle handle)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        RuntimeScene* scene = scenes.GetSceneByHandle(handle);
        g_StatesAnnounced.push_back(scene != nullptr ? scene->loadingState : -1);
        if (scene != nullptr && scene->IsLoaded())
            scenes.UnloadScene(*scene, kUnloadSceneNone);
    }
}

// The source of a merge is announced unloading as it closes, and reads so to
// what hears of it: none can unload it again under the merge.
TEST_F(SceneLoadingTest, AMergedSourceReadsUnloadingWhileItsUnloadIsAnnounced)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    const int32_t destination = Load(0, kLoadSceneSingle);
    const int32_t source = Load(1, kLoadSceneAdditive);
    g_StatesAnnounced.clear();
    Events().clear();

    GetGlobalCallbacks().didUnloadScene.Register(UnloadAnnouncedSceneIfLoaded);
    Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *Scenes().GetSceneByHandle(destination));
    GetGlobalCallbacks().didUnloadScene.Unregister(UnloadAnnouncedSceneIfLoaded);

    EXPECT_EQ(g_StatesAnnounced, (std::vector<int32_t>{RuntimeScene::kUnloading}));
    EXPECT_EQ(Scenes().GetSceneByHandle(source), nullptr);
    EXPECT_EQ(RootNames(destination), (Names{"a", "b"}));
    EXPECT_EQ(Events(), (Names{"unloaded " + S(source), "merged " + S(source) + " " + S(destination)}));
}

namespace
{
    // Turns away the first scene made active while none was.
    void UnloadSceneMadeActiveFromNone(SceneHandle previous, SceneHandle next)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        if (RuntimeScene* scene = previous == 0 ? scenes.GetSceneByHandle(next) : nullptr)
            scenes.UnloadScene(*scene, kUnloadSceneNone);
    }
}

// A loaded scene becomes active when none is; what hears of that may unload
// it at once, and the load's finish then reads nothing of the closed scene.
TEST_F(SceneLoadingTest, ALoadedSceneUnloadedByItsOwnActivationFinishesWithoutIt)
{
    WriteLevel(0, {"a"});
    const RuntimeScene* made = Scenes().CreateScene("Made", {});
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(Scenes().GetActiveScene(), nullptr);

    GetGlobalCallbacks().activeSceneChanged.Register(UnloadSceneMadeActiveFromNone);
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 0, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(operation, nullptr);
    Drain();
    GetGlobalCallbacks().activeSceneChanged.Unregister(UnloadSceneMadeActiveFromNone);

    const int32_t loaded = operation->GetSceneHandle();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    EXPECT_EQ(Scenes().GetSceneByHandle(loaded), nullptr);
    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    EXPECT_EQ(Scenes().GetActiveScene(), made);
    const Names& events = Events();
    const Names tail{"active 0 " + S(loaded), "unloaded " + S(loaded), "active " + S(loaded) + " " + S(made->handle)};
    ASSERT_GE(events.size(), tail.size());
    EXPECT_EQ(Names(events.end() - tail.size(), events.end()), tail);
}

// The scene of the objects kept across loads is no scene to merge away: it
// would be reported unloaded while it keeps holding them.
TEST_F(SceneLoadingTest, MergeRefusesTheSceneOfObjectsKeptAcrossLoads)
{
    WriteLevel(0, {"a", "kept"});
    WriteLevel(1, {"b"});
    const int32_t destination = Load(0, kLoadSceneSingle);
    const int32_t keptID = Scenes().GetSceneByHandle(destination)->GetRoots()[1];
    Scenes().DontDestroyOnLoad(*Object::IDToPointer(keptID));
    RuntimeScene* keep = Scenes().GetDontDestroyOnLoadScene();
    Events().clear();

    LogCapture log;
    Scenes().MergeScenes(*keep, *Scenes().GetSceneByHandle(destination));
    EXPECT_TRUE(log.Contains("The DontDestroyOnLoad scene cannot be merged into another scene."));
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(keep->IsLoaded());
    EXPECT_EQ(RootNames(keep->handle), (Names{"kept"}));
    EXPECT_EQ(RootNames(destination), (Names{"a"}));

    Load(1, kLoadSceneSingle);
    EXPECT_NE(Object::IDToPointer(keptID), nullptr);
    EXPECT_EQ(RootNames(keep->handle), (Names{"kept"}));
}

// A scene still loading takes no part in a merge: moved into it, the roots of
// a loaded scene would go with a load that fails, and merged away, it would
// close under its own load.
TEST_F(SceneLoadingTest, MergeRefusesASceneThatIsStillLoading)
{
    struct Case
    {
        const char* what;
        bool loadingIsSource;
        bool levelExists;
    };
    const Case cases[] = {
        {"into a load that fails", false, false},
        {"into a load that arrives", false, true},
        {"a load that arrives", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteLevel(0, {"a"});
        const int32_t loaded = Load(0, kLoadSceneSingle);
        ASSERT_NE(loaded, 0);
        if (c.levelExists)
            WriteLevel(1, {"b"});
        else
            std::remove(Scenes().GetLevelPath(1).c_str());
        LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 1, {kLoadSceneAdditive, 0}, false);
        ASSERT_NE(operation, nullptr);
        const int32_t loading = operation->GetSceneHandle();

        LogCapture log;
        RuntimeScene& loadedScene = *Scenes().GetSceneByHandle(loaded);
        RuntimeScene& loadingScene = *Scenes().GetSceneByHandle(loading);
        if (c.loadingIsSource)
            Scenes().MergeScenes(loadingScene, loadedScene);
        else
            Scenes().MergeScenes(loadedScene, loadingScene);
        EXPECT_TRUE(log.Contains("because scene Extra is still loading"));
        ASSERT_NE(Scenes().GetActiveScene(), nullptr);
        EXPECT_EQ(Scenes().GetActiveScene()->handle, loaded);
        Drain();
        EXPECT_TRUE(operation->IsDone());
        operation->Release();

        EXPECT_EQ(RootNames(loaded), (Names{"a"}));
        if (c.levelExists)
            EXPECT_EQ(RootNames(loading), (Names{"b"}));
        else
            EXPECT_EQ(Scenes().GetSceneByHandle(loading), nullptr);
        Scenes().UnloadAllScenes();
    }
}

// That scene is never the active one: merging the active scene into it leaves
// another open scene active, and the next replacing load makes its own active.
TEST_F(SceneLoadingTest, MergingTheActiveSceneIntoTheSceneOfKeptObjectsLeavesAnotherOneActive)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    WriteLevel(2, {"c"});
    const int32_t source = Load(0, kLoadSceneSingle);
    const int32_t other = Load(1, kLoadSceneAdditive);
    RuntimeScene* keep = Scenes().GetDontDestroyOnLoadScene();
    ASSERT_EQ(Scenes().GetActiveScene()->handle, source);

    Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *keep);
    EXPECT_EQ(RootNames(keep->handle), (Names{"a"}));
    ASSERT_NE(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, other);

    const int32_t next = Load(2, kLoadSceneSingle);
    ASSERT_NE(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, next);
    EXPECT_EQ(RootNames(keep->handle), (Names{"a"}));
}

// Merged into the scene of kept objects, the last loaded scene would leave
// none loaded and none active, as its refused unload would: the merge is
// refused too, also when the other loaded scene's unload is queued.
TEST_F(SceneLoadingTest, MergingTheLastLoadedSceneIntoTheSceneOfKeptObjectsIsRefused)
{
    const struct
    {
        const char* what;
        bool otherQueuedForUnload;
    } cases[] = {{"the only loaded scene", false}, {"the other loaded scene queued for unloading", true}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int32_t source = Load(0, kLoadSceneSingle);
        ASSERT_NE(source, 0);
        AsyncOperation* unload = nullptr;
        if (c.otherQueuedForUnload)
        {
            const int32_t other = Load(1, kLoadSceneAdditive);
            ASSERT_NE(other, 0);
            unload = Scenes().UnloadSceneAsync(*Scenes().GetSceneByHandle(other), kUnloadSceneNone);
            ASSERT_NE(unload, nullptr);
        }
        RuntimeScene* keep = Scenes().GetDontDestroyOnLoadScene();
        Events().clear();
        LogCapture log;
        Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *keep);
        EXPECT_TRUE(log.Contains("because it is the last loaded scene"));
        EXPECT_TRUE(Events().empty());
        ASSERT_NE(Scenes().GetSceneByHandle(source), nullptr);
        EXPECT_TRUE(Scenes().GetSceneByHandle(source)->IsLoaded());
        EXPECT_EQ(RootNames(source), (Names{"a"}));
        EXPECT_TRUE(RootNames(keep->handle).empty());
        ASSERT_NE(Scenes().GetActiveScene(), nullptr);
        EXPECT_EQ(Scenes().GetActiveScene()->handle, source);
        if (unload != nullptr)
        {
            Drain();
            unload->Release();
        }
    }
}

namespace
{
    // The scene to unload as the first root moves, once.
    SceneHandle g_UnloadAsARootMoves = 0;
    void UnloadASceneAsARootMoves(GameObject*, SceneHandle)
    {
        if (RuntimeScene* scene = GetRuntimeSceneManager().GetSceneByHandle(std::exchange(g_UnloadAsARootMoves, 0)))
            GetRuntimeSceneManager().UnloadScene(*scene, kUnloadSceneNone);
    }
}

// While a scene merges into the scene of kept objects, what hears of a root
// moving may not unload the other loaded scene: the merge closes the source
// at its end, and none would stay loaded or active.
TEST_F(SceneLoadingTest, TheOtherSceneStaysWhileOneMergesIntoTheSceneOfKeptObjects)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    const int32_t source = Load(0, kLoadSceneSingle);
    const int32_t other = Load(1, kLoadSceneAdditive);
    ASSERT_NE(other, 0);
    RuntimeScene* keep = Scenes().GetDontDestroyOnLoadScene();
    g_UnloadAsARootMoves = other;
    GetGlobalCallbacks().gameObjectChangedScene.Register(UnloadASceneAsARootMoves);
    LogCapture log;
    Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *keep);
    GetGlobalCallbacks().gameObjectChangedScene.Unregister(UnloadASceneAsARootMoves);
    EXPECT_TRUE(log.Contains("Unloading the last loaded scene"));
    ASSERT_NE(Scenes().GetSceneByHandle(other), nullptr);
    EXPECT_TRUE(Scenes().GetSceneByHandle(other)->IsLoaded());
    EXPECT_EQ(Scenes().GetSceneByHandle(source), nullptr);
    EXPECT_EQ(RootNames(keep->handle), (Names{"a"}));
    ASSERT_NE(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, other);
}

namespace
{
    // Scenes to act on as roots move, in turn: the first is merged into the
    // scene of kept objects, the second unloaded.
    SceneHandle g_MergeAsARootMoves = 0;
    SceneHandle g_UnloadAsTheNextRootMoves = 0;
    void MergeThenUnloadAsRootsMove(GameObject*, SceneHandle)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        if (RuntimeScene* scene = scenes.GetSceneByHandle(std::exchange(g_MergeAsARootMoves, 0)))
            scenes.MergeScenes(*scene, *scenes.GetDontDestroyOnLoadScene());
        else if (RuntimeScene* other = scenes.GetSceneByHandle(std::exchange(g_UnloadAsTheNextRootMoves, 0)))
            scenes.UnloadScene(*other, kUnloadSceneNone);
    }
}

// A merge into the scene of kept objects started while another such merge
// moves its roots: both sources close at their ends, so what hears of the
// second merge's moves may not unload the last scene that stays.
TEST_F(SceneLoadingTest, TheLastStayingSceneStaysWhileTwoScenesMergeIntoTheSceneOfKeptObjects)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    WriteLevel(2, {"c"});
    const int32_t outer = Load(0, kLoadSceneSingle);
    const int32_t inner = Load(1, kLoadSceneAdditive);
    const int32_t other = Load(2, kLoadSceneAdditive);
    ASSERT_NE(inner, 0);
    ASSERT_NE(other, 0);
    RuntimeScene* keep = Scenes().GetDontDestroyOnLoadScene();
    g_MergeAsARootMoves = inner;
    g_UnloadAsTheNextRootMoves = other;
    GetGlobalCallbacks().gameObjectChangedScene.Register(MergeThenUnloadAsRootsMove);
    LogCapture log;
    Scenes().MergeScenes(*Scenes().GetSceneByHandle(outer), *keep);
    GetGlobalCallbacks().gameObjectChangedScene.Unregister(MergeThenUnloadAsRootsMove);
    EXPECT_TRUE(log.Contains("Unloading the last loaded scene"));
    ASSERT_NE(Scenes().GetSceneByHandle(other), nullptr);
    EXPECT_TRUE(Scenes().GetSceneByHandle(other)->IsLoaded());
    EXPECT_EQ(Scenes().GetSceneByHandle(outer), nullptr);
    EXPECT_EQ(Scenes().GetSceneByHandle(inner), nullptr);
    EXPECT_EQ(RootNames(keep->handle), (Names{"a", "b"}));
    ASSERT_NE(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, other);
}

TEST_F(SceneLoadingTest, UnloadDestroysRootsAndRefusesTheLastLoadedScene)
{
    WriteLevel(0, {"stay"});
    WriteLevel(1, {"leave"});
    const int32_t first = Load(0, kLoadSceneSingle);
    const int32_t second = Load(1, kLoadSceneAdditive);
    const int32_t leaving = Scenes().GetSceneByHandle(second)->GetRoots()[0];

    AsyncOperation* unload = Scenes().UnloadSceneAsync(*Scenes().GetSceneByHandle(second), kUnloadSceneNone);
    ASSERT_NE(unload, nullptr);
    Drain();
    EXPECT_TRUE(unload->IsDone());
    unload->Release();
    EXPECT_EQ(Object::IDToPointer(leaving), nullptr);
    EXPECT_EQ(Scenes().GetSceneByHandle(second), nullptr);
    EXPECT_FALSE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(first), kUnloadSceneNone));
    EXPECT_EQ(RootNames(first), (Names{"stay"}));
}

// A host loads and unloads scenes all through a call: each level file must
// close with the last scene of it, not stay open with its reader for good.
TEST_F(SceneLoadingTest, ALevelFileClosesWithTheLastSceneOfIt)
{
    WriteLevel(0, {"base"});
    WriteLevel(1, {"room"});
    const core::string base = Scenes().GetLevelPath(0);
    const core::string room = Scenes().GetLevelPath(1);
    PersistentManager& files = GetPersistentManager();
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const int32_t first = Load(1, kLoadSceneAdditive);
        const int32_t second = Load(1, kLoadSceneAdditive);
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(first), kUnloadSceneNone));
        EXPECT_TRUE(files.IsFileLoaded(room)) << "another scene of the level is open";
        EXPECT_EQ(RootNames(second), (Names{"room"}));
        EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(second), kUnloadSceneNone));
        EXPECT_FALSE(files.IsFileLoaded(room));
    }
    EXPECT_TRUE(files.IsFileLoaded(base)) << "its scene is open";
}

// A scene replaced by a load closes its level, but not when the load reads
// that same level, nor while a held load of it waits to arrive.
TEST_F(SceneLoadingTest, AReplacedSceneClosesItsLevelUnlessALoadOfItIsUnderWay)
{
    WriteLevel(0, {"old", "kept"});
    WriteLevel(1, {"new"});
    const core::string old = Scenes().GetLevelPath(0);
    PersistentManager& files = GetPersistentManager();
    const int32_t first = Load(0, kLoadSceneSingle);
    ASSERT_NE(first, 0);
    const int32_t keptID = Scenes().GetSceneByHandle(first)->GetRoots()[1];
    Scenes().DontDestroyOnLoad(*Object::IDToPointer(keptID));

    const int32_t again = Load(0, kLoadSceneSingle);
    ASSERT_NE(again, 0);
    EXPECT_EQ(RootNames(again), (Names{"old", "kept"}));
    EXPECT_TRUE(files.IsFileLoaded(old));

    ASSERT_NE(Load(1, kLoadSceneAdditive), 0);
    LoadSceneOperation* held = nullptr;
    ReadAndHoldALoad(m_Preload, 0, held);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(again), kUnloadSceneNone));
    EXPECT_TRUE(files.IsFileLoaded(old)) << "a held load of the level is under way";
    held->SetAllowSceneActivation(true);
    Drain();
    const int32_t heldScene = held->GetSceneHandle();
    held->Release();
    EXPECT_EQ(RootNames(heldScene), (Names{"old", "kept"}));

    ASSERT_NE(Load(1, kLoadSceneSingle), 0);
    EXPECT_FALSE(files.IsFileLoaded(old));
    const auto* kept = dynamic_instanceID_cast<GameObject>(keptID);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetName(), std::string("kept"));
}

// Its scene closed while the load was under way: the load, not the scene,
// closes the level once it stops with it.
TEST_F(SceneLoadingTest, ALevelWhoseSceneClosedWhileLoadingClosesWhenTheLoadEnds)
{
    WriteLevel(0, {"held"});
    WriteLevel(1, {"next"});
    const core::string level = Scenes().GetLevelPath(0);
    LoadSceneOperation* held = Scenes().LoadSceneAsync("", 0, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(held, nullptr);
    held->SetAllowSceneActivation(false);
    WaitUntilPerformed(*held);
    Scenes().UnloadAllScenes();
    EXPECT_TRUE(GetPersistentManager().IsFileLoaded(level)) << "its load is still under way";
    ASSERT_NE(Load(1, kLoadSceneSingle), 0);
    EXPECT_TRUE(held->IsDone());
    held->Release();
    EXPECT_FALSE(GetPersistentManager().IsFileLoaded(level));
}

// An unload the manager would refuse makes no operation: one made would
// report done while the scene stays.
TEST_F(SceneLoadingTest, AsynchronousUnloadRefusesWhatTheUnloadWould)
{
    WriteLevel(0, {"only"});
    const int32_t only = Load(0, kLoadSceneSingle);
    ASSERT_NE(only, 0);
    Scenes().DontDestroyOnLoad(*Object::IDToPointer(Scenes().GetSceneByHandle(only)->GetRoots()[0]));
    WriteLevel(1, {"stay"});
    const int32_t last = Load(1, kLoadSceneSingle);
    ASSERT_NE(last, 0);
    const struct
    {
        const char* what;
        RuntimeScene* scene;
        const char* logged;
    } cases[] = {
        {"the last loaded scene", Scenes().GetSceneByHandle(last), "Unloading the last loaded scene Extra(build index: 1), is not supported."},
        {"the scene of the objects kept across loads", Scenes().GetDontDestroyOnLoadScene(), nullptr},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        LogCapture log;
        EXPECT_EQ(Scenes().UnloadSceneAsync(*test.scene, kUnloadSceneNone), nullptr);
        if (test.logged != nullptr)
        {
            EXPECT_TRUE(log.Contains(test.logged));
        }
        EXPECT_FALSE(m_Preload.IsLoading());
        EXPECT_TRUE(test.scene->IsLoaded());
    }
    EXPECT_EQ(RootNames(last), (Names{"stay"}));
}

namespace
{
    void ThrowAsASceneCloses(int32_t) { throw std::runtime_error("listener failed"); }
    void ThrowAsTheActiveSceneChanges(SceneHandle, SceneHandle) { throw std::runtime_error("listener failed"); }
}

// A listener that throws as a scene is announced unloaded: the throw reaches
// the caller, and the scene closes all the same (left open it could neither
// be unloaded again nor give up its name), the merge that closed it announced.
TEST_F(SceneLoadingTest, AThrowAsASceneIsAnnouncedUnloadedStillClosesIt)
{
    enum class Closing
    {
        Unload,
        UnloadAsync,
        Merge,
    };
    const struct
    {
        const char* name;
        Closing by;
    } cases[] = {{"unloaded", Closing::Unload}, {"unloaded from the queue", Closing::UnloadAsync}, {"merged", Closing::Merge}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t stays = Load(0, kLoadSceneSingle);
        const int32_t goes = Load(1, kLoadSceneAdditive);
        ASSERT_NE(stays, 0);
        ASSERT_NE(goes, 0);
        Events().clear();
        RuntimeScene& going = *Scenes().GetSceneByHandle(goes);
        AsyncOperation* unload = nullptr;
        GetGlobalCallbacks().didUnloadScene.Register(ThrowAsASceneCloses);
        switch (c.by)
        {
        case Closing::Unload:
            EXPECT_THROW(Scenes().UnloadScene(going, kUnloadSceneNone), std::runtime_error);
            break;
        case Closing::UnloadAsync:
            unload = Scenes().UnloadSceneAsync(going, kUnloadSceneNone);
            ASSERT_NE(unload, nullptr);
            EXPECT_THROW(Drain(), std::runtime_error);
            break;
        case Closing::Merge:
            EXPECT_THROW(Scenes().MergeScenes(going, *Scenes().GetSceneByHandle(stays)), std::runtime_error);
            break;
        }
        GetGlobalCallbacks().didUnloadScene.Unregister(ThrowAsASceneCloses);
        EXPECT_EQ(Scenes().GetSceneByHandle(goes), nullptr);
        EXPECT_EQ(Scenes().FindSceneByName("Extra"), nullptr);
        EXPECT_EQ(Scenes().GetSceneCount(), 1);
        if (unload != nullptr)
        {
            EXPECT_TRUE(unload->IsDone());
            EXPECT_FLOAT_EQ(unload->GetProgress(), 1.0f);
            unload->Release();
        }
        if (c.by == Closing::Merge)
        {
            const Names& events = Events();
            EXPECT_EQ(std::count(events.begin(), events.end(), "merged " + S(goes) + " " + S(stays)), 1);
        }
    }
}

// The active scene unloaded, or merged into another, while a listener of the
// active scene changing throws: the throw reaches the caller, and the scene
// still closes, another one active in its place; a merge still moves its
// roots and is announced.
TEST_F(SceneLoadingTest, TheActiveSceneClosedAsAListenerOfTheChangeThrowsStillCloses)
{
    const struct
    {
        const char* how;
        bool merges;
    } cases[] = {{"unloaded", false}, {"merged into the other", true}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        const int32_t active = Load(0, kLoadSceneSingle);
        const int32_t other = Load(1, kLoadSceneAdditive);
        ASSERT_NE(active, 0);
        ASSERT_NE(other, 0);
        ASSERT_EQ(Scenes().GetActiveScene()->handle, active);
        Events().clear();
        RuntimeScene& closing = *Scenes().GetSceneByHandle(active);
        GetGlobalCallbacks().activeSceneChanged.Register(ThrowAsTheActiveSceneChanges);
        if (c.merges)
            EXPECT_THROW(Scenes().MergeScenes(closing, *Scenes().GetSceneByHandle(other)), std::runtime_error);
        else
            EXPECT_THROW(Scenes().UnloadScene(closing, kUnloadSceneNone), std::runtime_error);
        GetGlobalCallbacks().activeSceneChanged.Unregister(ThrowAsTheActiveSceneChanges);
        EXPECT_EQ(Scenes().GetSceneByHandle(active), nullptr);
        EXPECT_EQ(Scenes().FindSceneByName("Main"), nullptr);
        EXPECT_EQ(Scenes().GetSceneCount(), 1);
        ASSERT_NE(Scenes().GetActiveScene(), nullptr);
        EXPECT_EQ(Scenes().GetActiveScene()->handle, other);
        if (c.merges)
        {
            EXPECT_EQ(RootNames(other), (Names{"b", "a"}));
            const Names& events = Events();
            EXPECT_EQ(std::count(events.begin(), events.end(), "merged " + S(active) + " " + S(other)), 1);
        }
    }
}

namespace
{
    void ThrowAsAGameObjectChangesScene(GameObject*, int32_t) { throw std::runtime_error("listener failed"); }
}

// A listener of a root moving that throws as a merge moves the source's roots:
// the throw reaches the caller once every root moved, the source closed and
// the merge was announced.
TEST_F(SceneLoadingTest, AThrowAsAMergeMovesARootStillEndsTheMerge)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b", "c"});
    const int32_t destination = Load(0, kLoadSceneSingle);
    const int32_t source = Load(1, kLoadSceneAdditive);
    ASSERT_NE(destination, 0);
    ASSERT_NE(source, 0);
    Events().clear();
    GetGlobalCallbacks().gameObjectChangedScene.Register(ThrowAsAGameObjectChangesScene);
    EXPECT_THROW(Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *Scenes().GetSceneByHandle(destination)),
                 std::runtime_error);
    GetGlobalCallbacks().gameObjectChangedScene.Unregister(ThrowAsAGameObjectChangesScene);
    EXPECT_EQ(RootNames(destination), (Names{"a", "b", "c"}));
    EXPECT_EQ(Scenes().GetSceneByHandle(source), nullptr);
    const Names& events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "merged " + S(source) + " " + S(destination)), 1);
}

// Every open scene closes, the listener throwing at each: the first throw
// reaches the caller, and no scene is left behind, unloading for good; a single
// load that closes them arrives all the same.
TEST_F(SceneLoadingTest, AThrowAsEachSceneIsAnnouncedUnloadedStillClosesThemAll)
{
    const struct
    {
        const char* name;
        bool byASingleLoad;
    } cases[] = {{"every scene unloaded", false}, {"replaced by a single load", true}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    WriteLevel(2, {"c"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t first = Load(0, kLoadSceneSingle);
        const int32_t second = Load(1, kLoadSceneAdditive);
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        LoadSceneOperation* replacing = nullptr;
        GetGlobalCallbacks().didUnloadScene.Register(ThrowAsASceneCloses);
        if (c.byASingleLoad)
        {
            replacing = Scenes().LoadSceneAsync("", 2, {kLoadSceneSingle, 0}, false);
            ASSERT_NE(replacing, nullptr);
            EXPECT_THROW(Drain(), std::runtime_error);
        }
        else
        {
            EXPECT_THROW(Scenes().UnloadAllScenes(), std::runtime_error);
        }
        GetGlobalCallbacks().didUnloadScene.Unregister(ThrowAsASceneCloses);
        EXPECT_EQ(Scenes().GetSceneByHandle(first), nullptr);
        EXPECT_EQ(Scenes().GetSceneByHandle(second), nullptr);
        if (replacing != nullptr)
        {
            EXPECT_TRUE(replacing->IsDone());
            RuntimeScene* arrived = Scenes().GetSceneByHandle(replacing->GetSceneHandle());
            ASSERT_NE(arrived, nullptr);
            EXPECT_EQ(arrived->loadingState, RuntimeScene::kLoaded);
            EXPECT_EQ(Scenes().GetActiveScene(), arrived);
            EXPECT_EQ(RootNames(arrived->handle), (Names{"c"}));
            replacing->Release();
        }
        EXPECT_EQ(Scenes().GetSceneCount(), c.byASingleLoad ? 1 : 0);
    }
}

// A scene still loading cannot be unloaded yet: both unloads refuse it and say why.
TEST_F(SceneLoadingTest, UnloadingASceneStillLoadingIsRefusedWithAReason)
{
    WriteLevel(0, {"stay"});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    WriteLevel(1, {"coming"});
    LoadSceneOperation* held = Scenes().LoadSceneAsync("", 1, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(held, nullptr);
    held->SetAllowSceneActivation(false);
    RuntimeScene* loading = Scenes().GetSceneByHandle(held->GetSceneHandle());
    ASSERT_NE(loading, nullptr);
    for (bool async : {false, true})
    {
        SCOPED_TRACE(async ? "asynchronous" : "at once");
        LogCapture log;
        if (async)
        {
            EXPECT_EQ(Scenes().UnloadSceneAsync(*loading, kUnloadSceneNone), nullptr);
        }
        else
        {
            EXPECT_FALSE(Scenes().UnloadScene(*loading, kUnloadSceneNone));
        }
        EXPECT_TRUE(log.Contains("Scene Extra couldn't be unloaded because it is still loading."));
    }
    held->SetAllowSceneActivation(true);
    Drain();
    EXPECT_TRUE(loading->IsLoaded());
    EXPECT_EQ(RootNames(held->GetSceneHandle()), (Names{"coming"}));
    held->Release();
}

// Scenes queued for an asynchronous unload do not count as staying: of two
// scenes, one is unloaded and the request that would leave none is refused
// when made, not reported done while its scene stays.
TEST_F(SceneLoadingTest, UnloadsQueuedForEveryLoadedSceneRefuseTheOneThatWouldLeaveNone)
{
    struct Request
    {
        int32_t scene; // 0 the first scene, 1 the second
        bool async;
        bool accepted; // an operation made, or the unload done
    };
    const struct
    {
        const char* what;
        std::vector<Request> requests;
        Names staying;
    } cases[] = {
        {"each scene queued once", {{0, true, true}, {1, true, false}}, {"second"}},
        {"the same scene queued twice", {{0, true, true}, {0, true, true}}, {"second"}},
        {"the other unloaded at once behind a queued one", {{0, true, true}, {1, false, false}}, {"second"}},
        {"one unloaded at once, then the other queued", {{0, false, true}, {1, true, false}}, {"second"}},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        WriteLevel(0, {"first"});
        WriteLevel(1, {"second"});
        const int32_t handles[2] = {Load(0, kLoadSceneSingle), Load(1, kLoadSceneAdditive)};
        ASSERT_NE(handles[0], 0);
        ASSERT_NE(handles[1], 0);
        std::vector<AsyncOperation*> operations;
        for (const Request& request : test.requests)
        {
            RuntimeScene* scene = Scenes().GetSceneByHandle(handles[request.scene]);
            ASSERT_NE(scene, nullptr);
            LogCapture log;
            bool accepted = false;
            if (request.async)
            {
                AsyncOperation* operation = Scenes().UnloadSceneAsync(*scene, kUnloadSceneNone);
                accepted = operation != nullptr;
                if (operation != nullptr)
                    operations.push_back(operation);
            }
            else
            {
                accepted = Scenes().UnloadScene(*scene, kUnloadSceneNone);
            }
            EXPECT_EQ(accepted, request.accepted) << "scene " << request.scene;
            if (!request.accepted)
            {
                EXPECT_TRUE(log.Contains("Unloading the last loaded scene")) << "scene " << request.scene;
            }
        }
        Drain();
        for (AsyncOperation* operation : operations)
        {
            EXPECT_TRUE(operation->IsDone());
            operation->Release();
        }
        Names staying;
        for (const int32_t handle : handles)
        {
            if (Scenes().GetSceneByHandle(handle) != nullptr)
                staying.push_back(RootNames(handle).at(0));
        }
        EXPECT_EQ(staying, test.staying);
    }
}

// A stopped queue never integrates what it still holds: each operation it
// drops, or refuses once stopped, reads done, so that nothing waiting on it
// (a script polling it, a coroutine yielding it) waits for good.
TEST_F(SceneLoadingTest, EveryKindOfOperationTheStoppedQueueDropsOrRefusesReadsDone)
{
    WriteLevel(0, {"stay"});
    WriteLevel(1, {"leaving"});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    const int32_t second = Load(1, kLoadSceneAdditive);
    ASSERT_NE(second, 0);
    const struct
    {
        const char* what;
        AsyncOperation* (*make)(RuntimeSceneManager& scenes, PreloadManager& queue, int32_t scene);
        bool refusedOnceStopped; // no operation is made once the queue has stopped
    } kinds[] = {
        {"a scene unload",
         [](RuntimeSceneManager& scenes, PreloadManager&, int32_t scene) {
             return scenes.UnloadSceneAsync(*scenes.GetSceneByHandle(scene), kUnloadSceneNone);
         },
         true},
        {"an unused-asset unload", [](RuntimeSceneManager&, PreloadManager& queue, int32_t) { return UnloadUnusedAssetsAsync(queue); }, false},
        {"a resource load",
         [](RuntimeSceneManager&, PreloadManager& queue, int32_t) -> AsyncOperation* {
             auto* operation = VISTREL_NEW(LoadResourceOperation, MemLabelId::Resource)("docs/notes", TextAsset::GetTypeInfo());
             queue.AddToQueue(operation);
             return operation;
         },
         false},
        {"an object load",
         [](RuntimeSceneManager&, PreloadManager& queue, int32_t) -> AsyncOperation* {
             auto* operation = VISTREL_NEW(LoadOperation, MemLabelId::SceneLoad)(MemLabelId::SceneLoad);
             queue.AddToQueue(operation);
             return operation;
         },
         false},
    };

    // Queued behind a load whose activation is held: still waiting when the queue stops.
    LoadSceneOperation* held = Scenes().LoadSceneAsync("", 0, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(held, nullptr);
    held->SetAllowSceneActivation(false);
    std::vector<AsyncOperation*> queued;
    for (const auto& kind : kinds)
    {
        queued.push_back(kind.make(Scenes(), m_Preload, second));
        if (queued.back() == nullptr)
        {
            ADD_FAILURE() << kind.what << " was refused";
            return;
        }
    }
    m_Preload.Stop();
    EXPECT_TRUE(held->IsDone());
    held->Release();
    for (size_t i = 0; i < queued.size(); ++i)
    {
        SCOPED_TRACE(kinds[i].what);
        EXPECT_TRUE(queued[i]->IsDone()) << "dropped while queued";
        EXPECT_FLOAT_EQ(queued[i]->GetProgress(), 1.0f);
        queued[i]->Release();
    }
    EXPECT_NE(Scenes().GetSceneByHandle(second), nullptr) << "a dropped unload closes nothing";

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.what);
        AsyncOperation* late = kind.make(Scenes(), m_Preload, second);
        if (kind.refusedOnceStopped)
        {
            EXPECT_EQ(late, nullptr);
            continue;
        }
        ASSERT_NE(late, nullptr);
        EXPECT_TRUE(late->IsDone()) << "refused by the stopped queue";
        late->Release();
    }
}

// A scene's level managers are its own: they go when it closes, however it
// closes, and the manager context never keeps one that is gone.
TEST_F(SceneLoadingTest, AClosedScenesLevelManagersGoWithIt)
{
    FillManagerContextTypes(GetManagerContext());
    auto writeLevel = [this](int32_t buildIndex, const char* rootName) {
        auto* settings = static_cast<RenderSettings*>(Object::CreateOfType(
            RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        WriteObjects(Scenes().GetLevelPath(buildIndex).c_str(), {{&NewGameObject(rootName), 1}, {settings, 2}});
    };
    auto settingsOf = [this](int32_t handle) {
        return Scenes().GetSceneByHandle(handle)->levelManagers[ManagerContext::kRenderSettings - RuntimeScene::kFirstLevelManagerSlot];
    };
    enum Closing
    {
        kReplacedBySingleLoad,
        kUnloaded,
        kMergedAway,
        kClosedWithTheOthers,
        kReplacedByALevelWithoutSettings,
    };
    const std::pair<Closing, const char*> cases[] = {{kReplacedBySingleLoad, "replaced by a single load"},
                                                     {kUnloaded, "unloaded"},
                                                     {kMergedAway, "merged away"},
                                                     {kClosedWithTheOthers, "closed with the others"},
                                                     {kReplacedByALevelWithoutSettings, "replaced by a level without settings"}};
    writeLevel(0, "first");
    writeLevel(1, "second");
    writeLevel(2, "third");
    for (const auto& [closing, name] : cases)
    {
        SCOPED_TRACE(name);
        const int32_t first = Load(0, kLoadSceneSingle);
        const int32_t second = Load(1, kLoadSceneAdditive);
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        // The second scene's settings become current as they would when it is made active.
        Scenes().SetActiveScene(Scenes().GetSceneByHandle(second));
        const int32_t firstSettings = settingsOf(first);
        const int32_t secondSettings = settingsOf(second);
        ASSERT_NE(secondSettings, 0);
        ASSERT_EQ(ManagerContextTryGet(ManagerContext::kRenderSettings), Object::IDToPointer(secondSettings));

        // The scene whose settings should be current afterwards, 0 for none.
        int32_t current = first;
        switch (closing)
        {
        case kReplacedBySingleLoad:
            current = Load(2, kLoadSceneSingle);
            break;
        case kReplacedByALevelWithoutSettings:
            // Last: the third level loses its settings. The replaced scenes'
            // settings must not stay current for the new one.
            std::remove(Scenes().GetLevelPath(2).c_str());
            WriteLevel(2, {"bare"});
            EXPECT_NE(Load(2, kLoadSceneSingle), 0);
            current = 0;
            break;
        case kUnloaded:
            EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(second), kUnloadSceneNone));
            break;
        case kMergedAway:
            Scenes().MergeScenes(*Scenes().GetSceneByHandle(second), *Scenes().GetSceneByHandle(first));
            break;
        case kClosedWithTheOthers:
            Scenes().UnloadAllScenes();
            current = 0;
            break;
        }
        EXPECT_EQ(Object::IDToPointer(secondSettings), nullptr);
        if (Scenes().GetSceneByHandle(first) == nullptr)
        {
            EXPECT_EQ(Object::IDToPointer(firstSettings), nullptr);
        }
        Object* expected = current != 0 ? Object::IDToPointer(settingsOf(current)) : nullptr;
        EXPECT_EQ(ManagerContextTryGet(ManagerContext::kRenderSettings), expected);
        Scenes().UnloadAllScenes();
    }
}

// A damaged level may hold two settings objects of one class: the scene
// keeps the first, and neither outlives the scene.
TEST_F(SceneLoadingTest, ALevelWithTwoSettingsOfOneClassKeepsTheFirst)
{
    FillManagerContextTypes(GetManagerContext());
    auto newSettings = [] {
        return static_cast<RenderSettings*>(Object::CreateOfType(RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0,
                                                                 MemLabelId::BaseObject, kCreateObjectDefault));
    };
    const std::string level = Scenes().GetLevelPath(0).c_str();
    WriteObjects(level, {{&NewGameObject("root"), 1}, {newSettings(), 2}, {newSettings(), 3}});
    const int32_t first = GetPersistentManager().InstanceIDForPathAndLocalID(level.c_str(), 2);
    const int32_t second = GetPersistentManager().InstanceIDForPathAndLocalID(level.c_str(), 3);

    LogCapture log;
    const int32_t scene = Load(0, kLoadSceneSingle);
    ASSERT_NE(scene, 0);
    EXPECT_TRUE(log.Contains("holds more than one RenderSettings"));
    EXPECT_EQ(Scenes().GetSceneByHandle(scene)->levelManagers[ManagerContext::kRenderSettings - RuntimeScene::kFirstLevelManagerSlot],
              first);
    EXPECT_EQ(ManagerContextTryGet(ManagerContext::kRenderSettings), Object::IDToPointer(first));
    EXPECT_EQ(Object::IDToPointer(second), nullptr);
    EXPECT_EQ(Events().front(), "loaded-before " + S(scene) + " mode 0 objects 2") << "the callbacks see only live objects";

    Scenes().UnloadAllScenes();
    EXPECT_EQ(Object::IDToPointer(first), nullptr);
    EXPECT_EQ(Object::IDToPointer(second), nullptr);
}

// Managers stay through an unused-asset collection while the manager context
// or an open scene holds them; one a damaged level brought that nothing takes
// up is an asset like any other, or every load of that level would add one.
TEST_F(SceneLoadingTest, OnlyManagersInUseStayThroughAnUnusedAssetCollection)
{
    FillManagerContextTypes(GetManagerContext());
    auto newOfType = [](const TypeInfo& type) {
        return Object::CreateOfType(type, &type, 0, MemLabelId::BaseObject, kCreateObjectDefault);
    };
    WriteObjects(Scenes().GetLevelPath(0).c_str(), {{&NewGameObject("first"), 1}, {newOfType(RenderSettings::GetTypeInfo()), 2}});
    WriteObjects(Scenes().GetLevelPath(1).c_str(), {{&NewGameObject("second"), 1},
                                                    {newOfType(RenderSettings::GetTypeInfo()), 2},
                                                    {newOfType(ResourceManager::GetTypeInfo()), 3}});
    const std::string secondLevel = Scenes().GetLevelPath(1).c_str();
    const int32_t stray = GetPersistentManager().InstanceIDForPathAndLocalID(secondLevel.c_str(), 3);
    const int32_t first = Load(0, kLoadSceneSingle);
    const int32_t second = Load(1, kLoadSceneAdditive);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    ASSERT_NE(FindLiveObject(stray), nullptr);
    const int32_t slot = ManagerContext::kRenderSettings - RuntimeScene::kFirstLevelManagerSlot;
    const int32_t activeSettings = Scenes().GetSceneByHandle(first)->levelManagers[slot];
    const int32_t otherSettings = Scenes().GetSceneByHandle(second)->levelManagers[slot];
    ASSERT_EQ(ManagerContextTryGet(ManagerContext::kRenderSettings), FindLiveObject(activeSettings));

    UnloadUnusedAssets();
    EXPECT_EQ(FindLiveObject(stray), nullptr);
    EXPECT_NE(FindLiveObject(activeSettings), nullptr) << "the manager context holds it";
    EXPECT_NE(FindLiveObject(otherSettings), nullptr) << "its open scene holds it";
    EXPECT_NE(ManagerContextTryGet(ManagerContext::kBuildSettings), nullptr);

    // A scene whose activation is held has no managers yet: its load holds them.
    LoadSceneOperation* held = Scenes().LoadSceneAsync("", 0, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(held, nullptr);
    held->SetAllowSceneActivation(false);
    WaitUntilPerformed(*held);
    m_Preload.UpdatePreloading();
    UnloadUnusedAssets();
    held->SetAllowSceneActivation(true);
    Drain();
    const RuntimeScene* third = Scenes().GetSceneByHandle(held->GetSceneHandle());
    ASSERT_NE(third, nullptr);
    EXPECT_NE(FindLiveObject(third->levelManagers[slot]), nullptr);
    held->Release();
    Scenes().UnloadAllScenes();
}

// A stop off the main thread may drop loads while an unused-asset collection
// looks for the managers in use: the scenes listed after a dropped one move
// down, and none of them may be passed over, or its settings go as unused.
TEST_F(SceneLoadingTest, LoadsDroppedDuringAnUnusedAssetCollectionLeaveEveryOpenScenesManagers)
{
    std::vector<int32_t> loading;
    for (int32_t i = 0; i < 400; ++i)
        loading.push_back(Scenes().AddLoadingScene("", -1)->handle);
    const int32_t slot = ManagerContext::kRenderSettings - RuntimeScene::kFirstLevelManagerSlot;
    std::vector<int32_t> held;
    for (int32_t i = 0; i < 100; ++i)
    {
        RuntimeScene* open = Scenes().CreateScene(("open " + std::to_string(i)).c_str(), {});
        ASSERT_NE(open, nullptr);
        open->levelManagers[slot] = Object::CreateOfType(RenderSettings::GetTypeInfo(), &RenderSettings::GetTypeInfo(), 0,
                                                         MemLabelId::BaseObject, kCreateObjectDefault)
                                        ->GetInstanceID();
        held.push_back(open->levelManagers[slot]);
    }

    std::atomic<bool> dropping{true};
    std::thread stop([&] {
        for (int32_t handle : loading)
        {
            Scenes().NoteLoadDropped(handle);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        dropping = false;
    });
    while (dropping)
        UnloadUnusedAssets();
    stop.join();
    for (int32_t id : held)
        EXPECT_NE(FindLiveObject(id), nullptr) << id;
    Scenes().UnloadAllScenes();
}

TEST_F(SceneLoadingTest, RootsMoveBetweenScenesWithTheirNotice)
{
    WriteLevel(0, {"mover"});
    const int32_t from = Load(0, kLoadSceneSingle);
    RuntimeScene* to = Scenes().CreateScene("Fresh", {});
    ASSERT_NE(to, nullptr);
    to->cullingMask = 1;
    GameObject* mover = dynamic_instanceID_cast<GameObject>(Scenes().GetSceneByHandle(from)->GetRoots()[0]);
    static int moves, maskChanges;
    moves = maskChanges = 0;
    auto onMove = [](GameObject*, SceneHandle) { ++moves; };
    auto onMask = [](GameObject*) { ++maskChanges; };
    GetGlobalCallbacks().gameObjectChangedScene.Register(onMove);
    GetGlobalCallbacks().gameObjectChangedSceneCullingMask.Register(onMask);

    EXPECT_TRUE(Scenes().MoveGameObjectToScene(*mover, *to));
    EXPECT_TRUE(Scenes().MoveGameObjectToScene(*mover, *to));
    EXPECT_EQ(RootNames(to->handle), (Names{"mover"}));
    EXPECT_TRUE(RootNames(from).empty());
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(maskChanges, 1);
    GameObject& stray = NewGameObject("stray");
    EXPECT_FALSE(Scenes().MoveGameObjectToScene(stray, *to));
    Object::DestroyAndUnregister(&stray);
    GetGlobalCallbacks().gameObjectChangedScene.Unregister(onMove);
    GetGlobalCallbacks().gameObjectChangedSceneCullingMask.Unregister(onMask);
}

// Removed roots leave the list lazily; the order must still be as if each removal were at once.
TEST_F(SceneLoadingTest, RemovedRootsLeaveTheOrderAndReturnLast)
{
    RuntimeScene* scene = Scenes().CreateScene("Roots", {});
    ASSERT_NE(scene, nullptr);
    std::map<std::string, GameObject*> objects;
    for (const char* name : {"a", "b", "c", "d"})
    {
        objects[name] = &NewGameObject(name);
        scene->AddRootGameObject(*objects[name]);
    }
    struct Step
    {
        bool add;
        const char* name;
        Names roots;  // the roots after the step
        bool read;    // whether the step reads the list (reading drops removed ids)
    };
    const Step steps[] = {
        {false, "b", {"a", "c", "d"}, false},
        {false, "d", {"a", "c"}, false},
        {true, "b", {"a", "c", "b"}, true},
        {false, "a", {"c", "b"}, false},
        {true, "a", {"c", "b", "a"}, true},
        {false, "c", {"b", "a"}, true},
        {true, "d", {"b", "a", "d"}, true},
        {true, "d", {"b", "a", "d"}, true},
        {false, "c", {"b", "a", "d"}, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string(step.add ? "add " : "remove ") + step.name);
        if (step.add)
            scene->AddRootGameObject(*objects[step.name]);
        else
            scene->RemoveRootGameObject(*objects[step.name]);
        for (const auto& [name, object] : objects)
            EXPECT_EQ(scene->HasRoot(*object), std::count(step.roots.begin(), step.roots.end(), name) == 1) << name;
        if (step.read)
        {
            EXPECT_EQ(RootNames(scene->handle), step.roots);
        }
    }
    EXPECT_EQ(scene->GetRootCount(), 3);
    for (const auto& [name, object] : objects)
    {
        scene->RemoveRootGameObject(*object);
        Object::DestroyAndUnregister(object);
    }
}

// Many removals and re-additions between reads, of the same and of other roots,
// against a plain ordered list: removing drops a root, adding puts it last.
TEST_F(SceneLoadingTest, RootsKeepTheOrderOfAddingThroughLongRunsOfChanges)
{
    RuntimeScene* scene = Scenes().CreateScene("ManyRoots", {});
    ASSERT_NE(scene, nullptr);
    constexpr int kObjects = 100;
    std::vector<GameObject*> objects;
    std::vector<int32_t> expected;
    for (int i = 0; i < kObjects; ++i)
    {
        objects.push_back(&NewGameObject(("root " + std::to_string(i)).c_str()));
        scene->AddRootGameObject(*objects.back());
        expected.push_back(objects.back()->GetInstanceID());
    }
    for (int step = 0; step < 600; ++step)
    {
        // Runs of 150 steps without a read let removed entries pile up past the bulk drop.
        GameObject& object = *objects[static_cast<size_t>((step * 37 + step / 7) % kObjects)];
        const auto at = std::find(expected.begin(), expected.end(), object.GetInstanceID());
        const bool wasRoot = at != expected.end();
        if (wasRoot)
        {
            expected.erase(at);
            scene->RemoveRootGameObject(object);
        }
        else
        {
            expected.push_back(object.GetInstanceID());
            scene->AddRootGameObject(object);
        }
        ASSERT_EQ(scene->HasRoot(object), !wasRoot) << "step " << step;
        if (step % 150 == 149)
        {
            ASSERT_EQ(scene->GetRoots(), expected) << "step " << step;
        }
    }
    for (GameObject* object : objects)
    {
        scene->RemoveRootGameObject(*object);
        Object::DestroyAndUnregister(object);
    }
    EXPECT_EQ(scene->GetRootCount(), 0);
}

// An object wanted on the main thread while its level waits for activation is
// integrated at once; it still leaves the file and joins the scene with the rest,
// and the scene-load callbacks see every object beside its id, ids ascending.
TEST_F(SceneLoadingTest, AnObjectWantedWhileItsLevelWaitsJoinsTheSceneWithTheRest)
{
    WriteLevel(0, {"a", "b", "c"});
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("Main", -1, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(operation, nullptr);
    operation->SetAllowSceneActivation(false);
    WaitUntilPerformed(*operation);
    dynamic_array<int32_t> mapped;
    GetPersistentManager().GetInstanceIDsOfFile(Scenes().GetLevelPath(0), mapped);
    ASSERT_EQ(mapped.size(), 3u);
    Object* early = GetPersistentManager().LoadObject(mapped[1]);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(Object::IDToPointer(mapped[1]), early);

    static std::vector<std::pair<int32_t, int32_t>> seen;
    seen.clear();
    const auto record = [](SceneHandle, LoadedObjects& loaded, int32_t) {
        for (size_t i = 0; i < loaded.instanceIDs.size(); ++i)
            seen.emplace_back(loaded.instanceIDs[i], i < loaded.objects.size() ? loaded.objects[i]->GetInstanceID() : 0);
    };
    GetGlobalCallbacks().beforeAfterLoad.Register(record);
    operation->SetAllowSceneActivation(true);
    m_Preload.UpdatePreloading();
    GetGlobalCallbacks().beforeAfterLoad.Unregister(record);
    ASSERT_TRUE(operation->IsDone());

    const std::vector<std::pair<int32_t, int32_t>> wanted = {{mapped[0], mapped[0]}, {mapped[1], mapped[1]}, {mapped[2], mapped[2]}};
    EXPECT_EQ(seen, wanted);
    EXPECT_EQ(RootNames(operation->GetSceneHandle()), (Names{"a", "b", "c"}));
    EXPECT_FALSE(early->IsPersistent());
    dynamic_array<int32_t> stillMapped;
    GetPersistentManager().GetInstanceIDsOfFile(Scenes().GetLevelPath(0), stillMapped);
    EXPECT_TRUE(stillMapped.empty());
    operation->Release();
}

// An asset load queued ahead of a level finishes on the main thread while the
// level may already be read; what it takes in must not include the level's
// objects, which would wake still in their file and so never become active.
TEST_F(SceneLoadingTest, ALevelQueuedBehindAnAssetLoadWakesItsActiveObjectsActive)
{
    const std::string assets = Folder() + "/assets";
    for (const bool heldActivation : {false, true})
    {
        SCOPED_TRACE(heldActivation ? "activation held" : "activation allowed");
        GameObject& player = NewGameObject("player");
        player.Activate();
        WriteObjects(Scenes().GetLevelPath(0).c_str(), {{&player, 1}});
        auto* text = static_cast<TextAsset*>(Object::CreateOfType(TextAsset::GetTypeInfo(), &TextAsset::GetTypeInfo(), 0,
                                                                 MemLabelId::BaseObject, kCreateObjectDefault));
        WriteObjects(assets, {{text, 1}});
        const int32_t asset = GetPersistentManager().InstanceIDForPathAndLocalID(assets.c_str(), 1);

        LoadOperation* load = VISTREL_NEW(LoadOperation, MemLabelId::SceneLoad)(MemLabelId::SceneLoad);
        load->GetInstanceIDsToLoad().push_back(asset);
        m_Preload.AddToQueue(load);
        LoadSceneOperation* operation = Scenes().LoadSceneAsync("Main", -1, {kLoadSceneAdditive, 0}, false);
        ASSERT_NE(operation, nullptr);
        operation->SetAllowSceneActivation(!heldActivation);
        // The asset load is read, however slowly; then the loading thread gets the
        // time to read the level too before the asset load is taken in.
        const auto readLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (load->GetState() == PreloadManagerOperation::kQueued && std::chrono::steady_clock::now() < readLimit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(load->GetState(), PreloadManagerOperation::kPerformed);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (operation->GetState() == PreloadManagerOperation::kQueued && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_Preload.UpdatePreloading();
        EXPECT_TRUE(load->IsDone());
        operation->SetAllowSceneActivation(true);
        Drain();

        ASSERT_TRUE(operation->IsDone());
        const std::vector<int32_t> roots = Scenes().GetSceneByHandle(operation->GetSceneHandle())->GetRoots();
        ASSERT_EQ(roots.size(), 1u);
        auto* loaded = dynamic_instanceID_cast<GameObject>(roots[0]);
        ASSERT_NE(loaded, nullptr);
        EXPECT_FALSE(loaded->IsPersistent());
        EXPECT_TRUE(loaded->IsActiveInHierarchy());
        operation->Release();
        load->Release();
        Scenes().UnloadAllScenes();
        GetPersistentManager().MakeObjectUnpersistent(asset, 0);
        Object::DestroyByInstanceID(asset);
    }
}

TEST_F(SceneLoadingTest, CreationAndActivationRefuseWhatCannotBe)
{
    LogCapture log;
    EXPECT_EQ(Scenes().CreateScene("", {}), nullptr);
    EXPECT_TRUE(log.Contains("The input scene name cannot be empty"));
    RuntimeScene* scene = Scenes().CreateScene("Made", {});
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Scenes().CreateScene("Made", {}), nullptr);
    EXPECT_TRUE(log.Contains("Scene with name \"Made\" already exists"));
    EXPECT_FALSE(Scenes().SetActiveScene(Scenes().GetDontDestroyOnLoadScene()));
    EXPECT_FALSE(Scenes().SetActiveScene(nullptr));
    EXPECT_TRUE(Scenes().SetActiveScene(scene));
    EXPECT_EQ(Scenes().GetActiveScene(), scene);
    EXPECT_EQ(FindSceneByHandle(scene->handle), scene) << "lower layers find open scenes by handle";
    EXPECT_EQ(FindSceneByHandle(0), nullptr);
}

// Scripts and queued unloads name scenes by handle: one handed out again
// while its scene is open would make them reach the wrong scene.
TEST_F(SceneLoadingTest, NewScenesGetPositiveHandlesNoOpenSceneHas)
{
    RuntimeScene* kept = Scenes().GetDontDestroyOnLoadScene();
    RuntimeScene* early = Scenes().CreateScene("Early", {});
    ASSERT_NE(early, nullptr);
    struct Case
    {
        const char* what;
        int32_t nextHandle;
    };
    for (const Case& c : {Case{"the counter reaches its top", INT32_MAX}, Case{"the counter comes round to an open scene", early->handle},
                          Case{"the counter comes round to the scene of kept objects", kept->handle}})
    {
        SCOPED_TRACE(c.what);
        Scenes().SetNextHandleForTests(c.nextHandle);
        std::vector<RuntimeScene*> made;
        for (int i = 0; i < 3; ++i)
        {
            made.push_back(Scenes().CreateScene(core::string((std::string(c.what) + std::to_string(i)).c_str()), {}));
            ASSERT_NE(made.back(), nullptr);
        }
        std::vector<int32_t> handles{kept->handle, early->handle};
        for (RuntimeScene* scene : made)
        {
            EXPECT_GT(scene->handle, 0);
            EXPECT_EQ(std::count(handles.begin(), handles.end(), scene->handle), 0) << scene->handle;
            EXPECT_EQ(Scenes().GetSceneByHandle(scene->handle), scene);
            handles.push_back(scene->handle);
        }
        for (RuntimeScene* scene : made)
            Scenes().CloseLoadingScene(*scene);
    }
}

// Scripts ask for the scene at any index they hold; those past either end name none.
TEST_F(SceneLoadingTest, TheSceneAtAnIndexOutsideTheListIsNone)
{
    RuntimeScene* first = Scenes().CreateScene("First", {});
    RuntimeScene* second = Scenes().CreateScene("Second", {});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Scenes().GetSceneAt(0), first);
    EXPECT_EQ(Scenes().GetSceneAt(1), second);
    for (int32_t index : {-1, INT32_MIN, INT32_MIN + 1, 2, INT32_MAX})
        EXPECT_EQ(Scenes().GetSceneAt(index), nullptr) << index;
}

TEST_F(SceneLoadingTest, LoadsOfScenesOutsideTheBuildStartNothing)
{
    struct Case
    {
        const char* name;
        int32_t buildIndex;
    };
    for (const Case& c : {Case{"", -1}, Case{"Missing", 0}, Case{"", 3}, Case{"", 1000}})
    {
        EXPECT_EQ(Scenes().LoadSceneAsync(c.name, c.buildIndex, {kLoadSceneSingle, 0}, false), nullptr) << c.name << c.buildIndex;
        EXPECT_EQ(Scenes().GetSceneCount(), 0);
    }
}

// Once the loading queue has stopped (player shutdown) nothing would ever
// read a level: a load is refused as loads of missing scenes are, instead of
// leaving a scene loading for ever behind an operation never done.
TEST_F(SceneLoadingTest, LoadsAfterTheLoadingQueueStoppedStartNothing)
{
    WriteLevel(0, {"open"});
    const int32_t open = Load(0, kLoadSceneSingle);
    ASSERT_NE(open, 0);
    m_Preload.Stop();
    for (const LoadSceneMode mode : {kLoadSceneSingle, kLoadSceneAdditive, kLoadSceneFirst})
    {
        SCOPED_TRACE(mode);
        LogCapture log;
        EXPECT_EQ(Scenes().LoadSceneAsync("", 0, {mode, 0}, false), nullptr);
        EXPECT_TRUE(log.Contains("couldn't be loaded because scene loading has stopped"));
        EXPECT_EQ(Scenes().GetSceneCount(), 1);
    }
    EXPECT_EQ(RootNames(open), (Names{"open"}));
}

// An unload on a stopped queue never runs, whether asked for after the stop
// (refused) or queued before it (dropped by the stop): its scene stays, and
// counts as staying, so the other scene can still be unloaded at once.
TEST_F(SceneLoadingTest, AsynchronousUnloadsTheLoadingQueueNeverRunsLeaveTheirSceneStaying)
{
    const struct
    {
        const char* what;
        bool queuedBeforeStop;
        bool stoppedOffTheMainThread;
        // The caller let go of it first: the stop's drop releases it last.
        bool releasedBeforeStop;
    } cases[] = {{"asked for after the stop", false, false, false},
                 {"queued before the stop", true, false, false},
                 {"queued before a stop off the main thread", true, true, false},
                 {"let go of before a stop off the main thread", true, true, true}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.what);
        WriteLevel(0, {"first"});
        WriteLevel(1, {"second"});
        const int32_t first = Load(0, kLoadSceneSingle);
        const int32_t second = Load(1, kLoadSceneAdditive);
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        // A queue of the case's own, stopped while the test's goes on running.
        PreloadManager stopping;
        Scenes().SetPreloadManager(&stopping);
        if (test.queuedBeforeStop)
        {
            AsyncOperation* unload = Scenes().UnloadSceneAsync(*Scenes().GetSceneByHandle(first), kUnloadSceneNone);
            ASSERT_NE(unload, nullptr);
            if (test.releasedBeforeStop)
                unload->Release();
            if (test.stoppedOffTheMainThread)
                std::thread([&stopping] { stopping.Stop(); }).join();
            else
                stopping.Stop();
            if (!test.releasedBeforeStop)
            {
                EXPECT_TRUE(unload->IsDone()) << "it ends unrun, as its scene stays";
                unload->Release();
            }
        }
        else
        {
            stopping.Stop();
            LogCapture log;
            EXPECT_EQ(Scenes().UnloadSceneAsync(*Scenes().GetSceneByHandle(first), kUnloadSceneNone), nullptr);
            EXPECT_TRUE(log.Contains("couldn't be unloaded because scene loading has stopped"));
        }
        EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(second), kUnloadSceneNone));
        EXPECT_EQ(RootNames(first), (Names{"first"}));
        // Back on a queue that runs, the unload that never ran no longer counts
        // its scene as going: a scene loaded beside it can still be unloaded.
        Scenes().SetPreloadManager(&m_Preload);
        const int32_t beside = Load(1, kLoadSceneAdditive);
        ASSERT_NE(beside, 0);
        EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(beside), kUnloadSceneNone));
        EXPECT_EQ(RootNames(first), (Names{"first"}));
        Scenes().UnloadAllScenes();
    }
}

// Loads queued before the loading queue stops, and dropped by the stop, end
// as loads that failed do: what waits for them sees them done, and their
// scenes close instead of counting as open until every scene is closed.
TEST_F(SceneLoadingTest, LoadsTheLoadingQueueDropsEndAndCloseTheirScenes)
{
    int32_t open = 0;
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    LoadSceneOperation* queued = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));
    ASSERT_EQ(Scenes().GetSceneCount(), 3);
    Events().clear();

    stopping.Stop();
    Scenes().SetPreloadManager(&m_Preload);
    for (LoadSceneOperation* dropped : {held, queued})
    {
        EXPECT_TRUE(dropped->IsDone());
        EXPECT_EQ(Scenes().GetSceneByHandle(dropped->GetSceneHandle()), nullptr);
        const Names& events = Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "unloaded " + S(dropped->GetSceneHandle())), 1);
        dropped->Release();
    }
    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, open);
    EXPECT_EQ(RootNames(open), (Names{"open"}));
}

// A listener that throws as each scene of the loads a stopping queue drops
// closes: the first throw reaches the stop's caller, and every load is still
// dropped, done and its scene closed.
TEST_F(SceneLoadingTest, AThrowClosingTheScenesOfTheLoadsAStopDropsLeavesEveryLoadEnded)
{
    int32_t open = 0;
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    LoadSceneOperation* queued = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));
    GetGlobalCallbacks().didUnloadScene.Register(ThrowAsASceneCloses);
    EXPECT_THROW(stopping.Stop(), std::runtime_error);
    GetGlobalCallbacks().didUnloadScene.Unregister(ThrowAsASceneCloses);
    Scenes().SetPreloadManager(&m_Preload);
    for (LoadSceneOperation* dropped : {held, queued})
    {
        EXPECT_TRUE(dropped->IsDone());
        EXPECT_FLOAT_EQ(dropped->GetProgress(), 1.0f);
        EXPECT_EQ(Scenes().GetSceneByHandle(dropped->GetSceneHandle()), nullptr);
        dropped->Release();
    }
    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, open);
}

// A stopped queue drops a load that read its level: nothing reads that level
// for it any more, and it closes with the load's scene, wherever the stop ran.
TEST_F(SceneLoadingTest, ALevelReadByADroppedLoadClosesWithItsScene)
{
    for (const bool offTheMainThread : {false, true})
    {
        SCOPED_TRACE(offTheMainThread ? "stopped off the main thread" : "stopped on the main thread");
        int32_t open = 0;
        PreloadManager stopping;
        LoadSceneOperation* held = nullptr;
        LoadSceneOperation* queued = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));
        const core::string level = Scenes().GetLevelPath(1);
        ASSERT_TRUE(GetPersistentManager().IsFileLoaded(level));
        if (offTheMainThread)
        {
            StopOffTheMainThread(stopping);
            // What closes the scenes of loads dropped off the main thread.
            ASSERT_NE(Load(0, kLoadSceneAdditive), 0);
        }
        else
        {
            stopping.Stop();
            Scenes().SetPreloadManager(&m_Preload);
        }
        EXPECT_EQ(Scenes().GetSceneByHandle(held->GetSceneHandle()), nullptr);
        EXPECT_FALSE(GetPersistentManager().IsFileLoaded(level));
        held->Release();
        queued->Release();
        Scenes().UnloadAllScenes();
    }
}

// A queue stopped off the main thread cannot close the scenes its dropped
// loads were filling, but the loads still end: what waits for one would
// otherwise wait for ever, as nothing will read its level any more.
TEST_F(SceneLoadingTest, LoadsDroppedByAStopOffTheMainThreadReadDone)
{
    int32_t open = 0;
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    LoadSceneOperation* queued = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));

    StopOffTheMainThread(stopping);
    for (LoadSceneOperation* dropped : {held, queued})
    {
        EXPECT_TRUE(dropped->IsDone());
        EXPECT_FLOAT_EQ(dropped->GetProgress(), 1.0f);
        dropped->Release();
    }
    EXPECT_EQ(RootNames(open), (Names{"open"}));
    Scenes().UnloadAllScenes();
}

// Until the main thread closes them, the scenes of loads dropped off it are
// held by handle only: counted, listed or found by name, path or build index
// they would read as scenes still to come, which will never load.
TEST_F(SceneLoadingTest, ScenesOfLoadsDroppedOffTheMainThreadAreNotListedBeforeTheyClose)
{
    int32_t open = 0;
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    LoadSceneOperation* queued = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));
    StopOffTheMainThread(stopping);

    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    ASSERT_NE(Scenes().GetSceneAt(0), nullptr);
    EXPECT_EQ(Scenes().GetSceneAt(0)->handle, open);
    EXPECT_EQ(Scenes().GetSceneAt(1), nullptr);
    for (LoadSceneOperation* dropped : {held, queued})
    {
        const RuntimeScene* scene = Scenes().GetSceneByHandle(dropped->GetSceneHandle());
        ASSERT_NE(scene, nullptr);
        SCOPED_TRACE(scene->name.c_str());
        EXPECT_EQ(Scenes().FindSceneByName(scene->name), nullptr);
        EXPECT_EQ(Scenes().FindSceneByPath(scene->path), nullptr);
        EXPECT_EQ(Scenes().FindSceneByBuildIndex(scene->buildIndex), nullptr);
        dropped->Release();
    }
    EXPECT_EQ(Scenes().FindSceneByBuildIndex(0)->handle, open);
    Scenes().UnloadAllScenes();
}

// The scenes of loads a stop off the main thread dropped close once the main
// thread next loads, creates or unloads scenes: left loading, they would
// outlive every replacing load, be counted and found by name and build index,
// take their names from new scenes, and could never be unloaded themselves.
TEST_F(SceneLoadingTest, ScenesOfLoadsDroppedOffTheMainThreadCloseOnTheMainThread)
{
    enum Then
    {
        kLoadTheHeldLevelAgain,
        kUnloadEveryScene,
        kCreateASceneNamedAsTheHeldOne,
        kUnloadTheOpenScene,
        kUnloadTheHeldScene,
        kUnloadTheHeldSceneAsync,
    };
    const struct
    {
        const char* name;
        Then then;
    } cases[] = {
        {"then the held level loaded again", kLoadTheHeldLevelAgain},
        {"then every scene unloaded", kUnloadEveryScene},
        {"then a scene created with the held one's name", kCreateASceneNamedAsTheHeldOne},
        {"then the open scene unloaded", kUnloadTheOpenScene},
        {"then the held scene unloaded", kUnloadTheHeldScene},
        {"then the held scene unloaded by the queue", kUnloadTheHeldSceneAsync},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int32_t open = 0;
        PreloadManager stopping;
        LoadSceneOperation* held = nullptr;
        LoadSceneOperation* queued = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));
        StopOffTheMainThread(stopping);
        Events().clear();
        RuntimeScene* heldScene = Scenes().GetSceneByHandle(held->GetSceneHandle());
        ASSERT_NE(heldScene, nullptr);
        const std::string heldName = heldScene->name.c_str();

        switch (c.then)
        {
        case kLoadTheHeldLevelAgain:
        {
            const int32_t again = Load(1, kLoadSceneAdditive);
            ASSERT_NE(again, 0);
            ASSERT_NE(Scenes().FindSceneByBuildIndex(1), nullptr);
            EXPECT_EQ(Scenes().FindSceneByBuildIndex(1)->handle, again);
            EXPECT_EQ(Scenes().GetSceneCount(), 2);
            break;
        }
        case kUnloadEveryScene:
            Scenes().UnloadAllScenes();
            break;
        case kCreateASceneNamedAsTheHeldOne:
        {
            const RuntimeScene* created = Scenes().CreateScene(heldName.c_str(), {});
            EXPECT_NE(created, nullptr);
            EXPECT_EQ(Scenes().FindSceneByName(heldName.c_str()), created);
            EXPECT_EQ(Scenes().GetSceneCount(), 2);
            break;
        }
        case kUnloadTheOpenScene:
            // Refused still: no other loaded scene would stay.
            EXPECT_FALSE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(open), kUnloadSceneNone));
            EXPECT_EQ(Scenes().GetSceneCount(), 1);
            break;
        case kUnloadTheHeldScene:
            // Closed already, it is no loaded scene to unload.
            EXPECT_FALSE(Scenes().UnloadScene(*heldScene, kUnloadSceneNone));
            EXPECT_EQ(Scenes().GetSceneCount(), 1);
            break;
        case kUnloadTheHeldSceneAsync:
            EXPECT_EQ(Scenes().UnloadSceneAsync(*heldScene, kUnloadSceneNone), nullptr);
            EXPECT_EQ(Scenes().GetSceneCount(), 1);
            break;
        }
        EXPECT_EQ(Scenes().FindSceneByBuildIndex(2), nullptr);
        for (LoadSceneOperation* dropped : {held, queued})
        {
            EXPECT_EQ(Scenes().GetSceneByHandle(dropped->GetSceneHandle()), nullptr);
            const Names& events = Events();
            EXPECT_EQ(std::count(events.begin(), events.end(), "unloaded " + S(dropped->GetSceneHandle())), 1);
            dropped->Release();
        }
        Scenes().UnloadAllScenes();
    }
}

namespace
{
    int32_t s_ThrewClosing = 0;
    void ThrowOnTheFirstUnload(int32_t handle)
    {
        if (s_ThrewClosing != 0)
            return;
        s_ThrewClosing = handle;
        throw std::runtime_error("listener failed");
    }
}

// A listener may throw as the first scene of the loads dropped off the main
// thread closes: the load that closed it hears the throw, and the other scene
// still closes, at the next load.
TEST_F(SceneLoadingTest, AThrowClosingOneSceneOfTheDroppedLoadsLeavesTheOthersToClose)
{
    int32_t open = 0;
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    LoadSceneOperation* queued = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));
    StopOffTheMainThread(stopping);
    s_ThrewClosing = 0;
    GetGlobalCallbacks().didUnloadScene.Register(ThrowOnTheFirstUnload);
    EXPECT_THROW(Scenes().LoadSceneAsync("", 1, {kLoadSceneAdditive, 0}, false), std::runtime_error);
    EXPECT_NE(Load(1, kLoadSceneAdditive), 0);
    GetGlobalCallbacks().didUnloadScene.Unregister(ThrowOnTheFirstUnload);
    ASSERT_TRUE(s_ThrewClosing == held->GetSceneHandle() || s_ThrewClosing == queued->GetSceneHandle());
    LoadSceneOperation* other = s_ThrewClosing == held->GetSceneHandle() ? queued : held;
    EXPECT_EQ(Scenes().GetSceneByHandle(other->GetSceneHandle()), nullptr);
    held->Release();
    queued->Release();
    Scenes().UnloadAllScenes();
}

struct DroppedLoadCase
{
    const char* name;
    bool registeredEarly; // its queue ran while it waited for activation
    bool releasedWhileTheNextWaits;
    bool nextLoadsTheSameLevel; // which then places what it reads, or what it found registered
};

// Each case in a fixture of its own: what one leaves behind cannot fail another.
class DroppedLoadTest : public SceneLoadingTest, public testing::WithParamInterface<DroppedLoadCase>
{
};

// What a load dropped off the main thread read is its own to the end: the
// next load neither wakes it (whether that load integrates before the
// dropped one is released or after), nor loses its own objects when the
// dropped one is released while they wait.
TEST_P(DroppedLoadTest, ObjectsOfALoadDroppedOffTheMainThreadStayOutOfTheNextLoad)
{
    const auto liveNamedHeld = [] {
        dynamic_array<Object*> gameObjects;
        Object::FindObjectsOfType(GameObject::GetTypeInfo(), gameObjects, false);
        return std::count_if(gameObjects.begin(), gameObjects.end(), [](Object* object) { return std::string(object->GetName()) == "held"; });
    };
    const DroppedLoadCase& c = GetParam();
    const bool releasedWhileTheNextWaits = c.releasedWhileTheNextWaits;
    int32_t open = 0;
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    LoadSceneOperation* queued = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenASceneThenHoldALoadWithOneBehind(stopping, open, held, queued));
    // What other tests left is not this one's.
    const auto heldBefore = liveNamedHeld();
    if (c.registeredEarly)
        stopping.UpdatePreloading();
    StopOffTheMainThread(stopping);

    const auto heldAfter = heldBefore + (c.nextLoadsTheSameLevel ? 1 : 0);
    LoadSceneOperation* next = Scenes().LoadSceneAsync("", c.nextLoadsTheSameLevel ? 1 : 2, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(next, nullptr);
    next->SetAllowSceneActivation(!releasedWhileTheNextWaits);
    WaitUntilPerformed(*next);
    const auto releaseDropped = [&] {
        held->Release();
        queued->Release();
    };
    if (releasedWhileTheNextWaits)
    {
        releaseDropped();
        next->SetAllowSceneActivation(true);
    }
    UpdateUntilDone(*next);
    EXPECT_EQ(liveNamedHeld(), heldAfter);
    if (!releasedWhileTheNextWaits)
        releaseDropped();
    EXPECT_EQ(liveNamedHeld(), heldAfter);
    EXPECT_EQ(RootNames(next->GetSceneHandle()), (Names{c.nextLoadsTheSameLevel ? "held" : "queued"}));
    next->Release();
    Scenes().UnloadAllScenes();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedLoadTest,
    testing::Values(DroppedLoadCase{"ReleasedAfterTheNextLoad", false, false, false},
                    DroppedLoadCase{"ReleasedWhileTheNextLoadWaits", false, true, false},
                    DroppedLoadCase{"RegisteredEarlyReleasedWhileTheNextLoadWaits", true, true, false},
                    DroppedLoadCase{"RegisteredEarlyReleasedAfterTheNextLoad", true, false, false},
                    DroppedLoadCase{"TheSameLevelLoadedNextReleasedAfterIt", false, false, true},
                    DroppedLoadCase{"TheSameLevelLoadedNextReleasedWhileItWaits", false, true, true},
                    DroppedLoadCase{"RegisteredEarlyTheSameLevelLoadedNextReleasedWhileItWaits", true, true, true},
                    DroppedLoadCase{"RegisteredEarlyTheSameLevelLoadedNextReleasedAfterIt", true, false, true}),
    [](const testing::TestParamInfo<DroppedLoadCase>& info) { return std::string(info.param.name); });

// A game object of a dropped load wanted on the main thread stays registered
// early, while its components, unregistered, go with the dropped load: the
// next load of the same level reads them anew, and its scene's game object
// keeps them, however early it was registered and whenever the dropped load
// goes.
TEST_F(SceneLoadingTest, ALevelLoadedAgainAfterItsLoadWasDroppedKeepsItsComponents)
{
    struct Case
    {
        const char* name;
        int64_t wanted; // the path id wanted on the main thread; 0: its queue ran, registering all
        int64_t wantedAfterTheStop; // 0: none
        bool releasedWhileTheNextWaits;
        // The early game object asked whether it is active after the stop, which settles its components.
        bool askedAfterTheStop = false;
    };
    WriteLevel(0, {"open"});
    for (const Case& c : {Case{"game object wanted, released after the next load", 1, 0, false},
                          Case{"game object wanted, released while the next load waits", 1, 0, true},
                          Case{"transform wanted, released after the next load", 2, 0, false},
                          Case{"transform wanted, released while the next load waits", 2, 0, true},
                          Case{"all registered early, released after the next load", 0, 0, false},
                          Case{"all registered early, released while the next load waits", 0, 0, true},
                          Case{"game object wanted, its transform after the stop, released after the next load", 1, 2, false},
                          Case{"game object wanted, its transform after the stop, released while the next load waits", 1, 2, true},
                          Case{"game object wanted, asked whether active after the stop, released after the next load", 1, 0, false, true},
                          Case{"game object wanted, asked whether active after the stop, released while the next load waits", 1, 0, true, true}})
    {
        SCOPED_TRACE(c.name);
        GameObject& written = CreateGameObjectWithComponents("held", {"Transform"});
        WriteObjects(Scenes().GetLevelPath(1).c_str(), {{&written, 1}, {written.GetTransform(), 2}});
        ASSERT_NE(Load(0, kLoadSceneSingle), 0);
        PreloadManager stopping;
        LoadSceneOperation* held = nullptr;
        ASSERT_NO_FATAL_FAILURE(ReadAndHoldALoad(stopping, 1, held));
        if (c.wanted == 0)
            stopping.UpdatePreloading();
        else
            ASSERT_NE(GetPersistentManager().LoadObject(GetPersistentManager().InstanceIDForPathAndLocalID(Scenes().GetLevelPath(1), c.wanted)),
                      nullptr);
        StopOffTheMainThread(stopping);
        if (c.wantedAfterTheStop != 0)
        {
            EXPECT_NE(GetPersistentManager().LoadObject(
                          GetPersistentManager().InstanceIDForPathAndLocalID(Scenes().GetLevelPath(1), c.wantedAfterTheStop)),
                      nullptr);
        }
        if (c.askedAfterTheStop)
        {
            GameObject* early = dynamic_instanceID_cast<GameObject>(GetPersistentManager().InstanceIDForPathAndLocalID(Scenes().GetLevelPath(1), 1));
            ASSERT_NE(early, nullptr);
            early->IsActiveInHierarchy();
        }

        LoadSceneOperation* next = Scenes().LoadSceneAsync("", 1, {kLoadSceneAdditive, 0}, false);
        ASSERT_NE(next, nullptr);
        next->SetAllowSceneActivation(!c.releasedWhileTheNextWaits);
        WaitUntilPerformed(*next);
        if (c.releasedWhileTheNextWaits)
        {
            held->Release();
            next->SetAllowSceneActivation(true);
        }
        UpdateUntilDone(*next);
        if (!c.releasedWhileTheNextWaits)
            held->Release();
        ExpectOneRootWithItsTransform(*next);
        next->Release();
        Scenes().UnloadAllScenes();
    }
}

// A game object of a dropped load destroyed after the stop takes along its
// components the dropped load took: none is left to be placed or freed again.
TEST_F(SceneLoadingTest, AGameObjectOfADroppedLoadDestroyedAfterTheStopTakesItsTakenComponents)
{
    WriteLevel(0, {"open"});
    GameObject& written = CreateGameObjectWithComponents("held", {"Transform"});
    WriteObjects(Scenes().GetLevelPath(1).c_str(), {{&written, 1}, {written.GetTransform(), 2}});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReadAndHoldALoad(stopping, 1, held));
    const int32_t gameObjectID = GetPersistentManager().InstanceIDForPathAndLocalID(Scenes().GetLevelPath(1), 1);
    const int32_t transformID = GetPersistentManager().InstanceIDForPathAndLocalID(Scenes().GetLevelPath(1), 2);
    ASSERT_NE(GetPersistentManager().LoadObject(gameObjectID), nullptr);
    StopOffTheMainThread(stopping);

    DestroyObjectWithChecks(Object::IDToPointer(gameObjectID), 0);
    EXPECT_EQ(GetPersistentManager().LoadObject(transformID), nullptr);
    LoadSceneOperation* next = Scenes().LoadSceneAsync("", 1, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(next, nullptr);
    UpdateUntilDone(*next);
    held->Release();
    EXPECT_TRUE(next->IsDone());
    next->Release();
    Scenes().UnloadAllScenes();
}

// Two loads dropped off the main thread, each with a game object of its level
// registered early: releasing one must leave what the other took, so that
// the other's level loaded again still has its game object's components.
TEST_F(SceneLoadingTest, ReleasingADroppedLoadLeavesWhatAnotherDroppedLoadTook)
{
    WriteLevel(0, {"open"});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    LoadSceneOperation* dropped[2] = {};
    for (int32_t level = 1; level <= 2; ++level)
    {
        GameObject& written = CreateGameObjectWithComponents("held", {"Transform"});
        WriteObjects(Scenes().GetLevelPath(level).c_str(), {{&written, 1}, {written.GetTransform(), 2}});
        PreloadManager stopping;
        ASSERT_NO_FATAL_FAILURE(ReadAndHoldALoad(stopping, level, dropped[level - 1]));
        ASSERT_NE(GetPersistentManager().LoadObject(GetPersistentManager().InstanceIDForPathAndLocalID(Scenes().GetLevelPath(level), 1)),
                  nullptr);
        StopOffTheMainThread(stopping);
    }
    dropped[0]->Release();

    LoadSceneOperation* next = Scenes().LoadSceneAsync("", 2, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(next, nullptr);
    UpdateUntilDone(*next);
    dropped[1]->Release();
    ExpectOneRootWithItsTransform(*next);
    next->Release();
    Scenes().UnloadAllScenes();
}

// A game object of another file, read off the main thread with its Transform
// while a level loads, is taken with the dropped load: asked for on the main
// thread after the stop, it wakes with its Transform and keeps it once the
// dropped load's objects go.
TEST_F(SceneLoadingTest, AGameObjectADroppedLoadTookComesBackWithItsComponents)
{
    WriteLevel(0, {"open"});
    WriteLevel(1, {"held"});
    const std::string assets = Folder() + "/shared.assets";
    GameObject& written = CreateGameObjectWithComponents("kept", {"Transform"});
    WriteObjects(assets, {{&written, 1}, {written.GetTransform(), 2}});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    PreloadManager stopping;
    LoadSceneOperation* held = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReadAndHoldALoad(stopping, 1, held));
    const int32_t keptID = GetPersistentManager().InstanceIDForPathAndLocalID(assets.c_str(), 1);
    std::thread([keptID] { GetPersistentManager().LoadObject(keptID); }).join();
    StopOffTheMainThread(stopping);

    GameObject* kept = dynamic_cast<GameObject*>(GetPersistentManager().LoadObject(keptID));
    ASSERT_NE(kept, nullptr);
    held->Release();
    ASSERT_NE(Load(0, kLoadSceneAdditive), 0);
    ASSERT_EQ(dynamic_instanceID_cast<GameObject>(keptID), kept);
    EXPECT_EQ(kept->GetComponentCount(), 1);
    const Transform* transform = kept->GetTransform();
    EXPECT_TRUE(transform != nullptr && transform->GetGameObjectPtr() == kept);
    Scenes().UnloadAllScenes();
}

// What a load dropped off the main thread had read goes on the main thread:
// at its release there or, released last elsewhere (by the stop, the host
// having let go of it before, or by the host on a thread of its own), the
// next time the main thread loads or unloads scenes, whether or not a load
// is integrated then.
TEST_F(SceneLoadingTest, WhatALoadDroppedOffTheMainThreadReadGoesOnTheMainThread)
{
    WriteLevel(0, {"open"});
    GameObject& read = NewGameObject("held");
    Zeroza::Component* counted = static_cast<Zeroza::Component*>(
        Object::CreateOfType(CountsItsEnd::GetTypeInfo(), &CountsItsEnd::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    read.AppendComponent(*counted);
    WriteObjects(Scenes().GetLevelPath(1).c_str(), {{&read, 1}, {counted, 2}});
    WriteLevel(2, {"queued"});
    enum class Then
    {
        LoadAnotherScene,
        StartAnotherLoad, // judged before that load is integrated
        UnloadEveryScene,
    };
    struct Case
    {
        const char* name;
        bool releasedBeforeTheStop;
        bool releasedOffTheMainThread;
        Then then;
    };
    for (const Case& c : {Case{"released on the main thread after the stop", false, false, Then::LoadAnotherScene},
                          Case{"released before the stop", true, false, Then::LoadAnotherScene},
                          Case{"released before the stop, then another load started", true, false, Then::StartAnotherLoad},
                          Case{"released before the stop, then every scene unloaded", true, false, Then::UnloadEveryScene},
                          Case{"released on another thread, then another load started", false, true, Then::StartAnotherLoad},
                          Case{"released on another thread, then every scene unloaded", false, true, Then::UnloadEveryScene}})
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Load(0, kLoadSceneSingle), 0);
        CountsItsEnd::ended = 0;
        PreloadManager stopping;
        LoadSceneOperation* held = nullptr;
        ASSERT_NO_FATAL_FAILURE(ReadAndHoldALoad(stopping, 1, held));
        if (c.releasedBeforeTheStop)
            held->Release();
        StopOffTheMainThread(stopping);
        EXPECT_EQ(CountsItsEnd::ended, 0) << "destroyed off the main thread";
        if (c.releasedOffTheMainThread)
            std::thread([held] { held->Release(); }).join();
        else if (!c.releasedBeforeTheStop)
        {
            held->Release();
            EXPECT_EQ(CountsItsEnd::ended, 1);
        }

        switch (c.then)
        {
            case Then::LoadAnotherScene:
            {
                const int32_t next = Load(2, kLoadSceneAdditive);
                EXPECT_EQ(RootNames(next), (Names{"queued"}));
                EXPECT_EQ(CountsItsEnd::ended, 1);
                break;
            }
            case Then::StartAnotherLoad:
            {
                LoadSceneOperation* next = Scenes().LoadSceneAsync("", 2, {kLoadSceneAdditive, 0}, false);
                ASSERT_NE(next, nullptr);
                EXPECT_EQ(CountsItsEnd::ended, 1);
                UpdateUntilDone(*next);
                EXPECT_EQ(RootNames(next->GetSceneHandle()), (Names{"queued"}));
                next->Release();
                break;
            }
            case Then::UnloadEveryScene:
                break;
        }
        Scenes().UnloadAllScenes();
        EXPECT_EQ(CountsItsEnd::ended, 1);
    }
}

TEST_F(SceneLoadingTest, UnreadableLevelClosesItsSceneAndKeepsTheOpenOnes)
{
    WriteLevel(0, {"safe"});
    const int32_t first = Load(0, kLoadSceneSingle);
    FILE* file = std::fopen(Scenes().GetLevelPath(2).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a serialized file at all", file);
    std::fclose(file);

    EXPECT_EQ(Load(2, kLoadSceneSingle), 0);
    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    EXPECT_EQ(RootNames(first), (Names{"safe"}));
    EXPECT_EQ(Load(1, kLoadSceneAdditive), 0) << "level1 was never written";
}

TEST_F(SceneLoadingTest, FirstSceneLoadsLevelZeroSynchronouslyAndResetEmptiesTheManager)
{
    WriteLevel(0, {"start"});
    AsyncOperation* operation = LoadFirstScene(false);
    ASSERT_NE(operation, nullptr);
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    ASSERT_NE(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(RootNames(Scenes().GetActiveScene()->handle), (Names{"start"}));
    const int32_t root = Scenes().GetActiveScene()->GetRoots()[0];
    Scenes().DontDestroyOnLoad(*Object::IDToPointer(root));

    ResetRuntimeSceneManager();
    EXPECT_EQ(Scenes().GetSceneCount(), 0);
    EXPECT_EQ(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(Object::IDToPointer(root), nullptr);
}

TEST_F(SceneLoadingTest, ScriptComponentsOfALevelComeBackBoundToTheirClass)
{
    auto* script = static_cast<MonoScript*>(
        Object::CreateOfType(MonoScript::GetTypeInfo(), &MonoScript::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    script->InitFromClass(TestScripts::Mover::StaticClass());
    auto* behaviour = static_cast<MonoBehaviour*>(Object::CreateOfType(MonoBehaviour::GetTypeInfo(), &MonoBehaviour::GetTypeInfo(), 0,
                                                                      MemLabelId::BaseObject, kCreateObjectDefault));
    ASSERT_TRUE(behaviour->SetScript(script));
    GameObject& owner = NewGameObject("mover");
    owner.AppendComponent(*behaviour);
    WriteObjects(Scenes().GetLevelPath(0).c_str(), {{&owner, 1}, {behaviour, 2}, {script, 3}});

    const int32_t scene = Load(0, kLoadSceneSingle);
    ASSERT_EQ(RootNames(scene), (Names{"mover"}));
    auto* loaded = static_cast<GameObject*>(Object::IDToPointer(Scenes().GetSceneByHandle(scene)->GetRoots()[0]));
    ASSERT_EQ(loaded->GetComponentCount(), 1);
    auto* component = static_cast<MonoBehaviour*>(loaded->ComponentAt(0));
    EXPECT_EQ(component->GetClass(), TestScripts::Mover::StaticClass()) << "read on the loading thread, bound before awake";
    EXPECT_NE(component->GetInstance(), nullptr);
}

namespace
{
    // A level read in two parts: the owner of a script component, root game
    // objects filling the first part, then the component and its script, so
    // the owner refers into the later part, where the component reads its
    // script before the script's own turn.
    class PartedLevelTest : public SceneLoadingTest
    {
    protected:
        static constexpr int64_t kComponentLocalID = LoadSceneOperation::kObjectsPerPart + 2;
        static constexpr size_t kLevelObjects = LoadSceneOperation::kObjectsPerPart + 3;

        void SetUp() override
        {
            SceneLoadingTest::SetUp();
            auto* script = static_cast<MonoScript*>(Object::CreateOfType(MonoScript::GetTypeInfo(), &MonoScript::GetTypeInfo(), 0,
                                                                         MemLabelId::BaseObject, kCreateObjectDefault));
            script->InitFromClass(TestScripts::Mover::StaticClass());
            auto* behaviour = static_cast<MonoBehaviour*>(Object::CreateOfType(
                MonoBehaviour::GetTypeInfo(), &MonoBehaviour::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
            ASSERT_TRUE(behaviour->SetScript(script));
            GameObject& owner = NewGameObject("mover");
            owner.AppendComponent(*behaviour);
            std::vector<LevelObject> objects = {{&owner, 1}};
            for (int64_t localID = 2; localID < kComponentLocalID; ++localID)
                objects.push_back({&NewGameObject("filler"), localID});
            objects.push_back({behaviour, kComponentLocalID});
            objects.push_back({script, kComponentLocalID + 1});
            WriteObjects(Scenes().GetLevelPath(0).c_str(), objects);
        }

        // Queued with activation held, read through and registered by the updates.
        LoadSceneOperation* StartHeld()
        {
            LoadSceneOperation* operation = Scenes().LoadSceneAsync("Main", -1, {kLoadSceneAdditive, 0}, false);
            EXPECT_NE(operation, nullptr);
            if (operation == nullptr)
                return nullptr;
            operation->SetAllowSceneActivation(false);
            WaitUntilPerformed(*operation);
            // Registration is time-sliced: a loaded machine may need more than one update.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            do
                m_Preload.UpdatePreloading();
            while (!AllRegistered() && std::chrono::steady_clock::now() < deadline);
            return operation;
        }
        static bool AllRegistered()
        {
            const std::vector<int32_t> ids = LevelIDs();
            return std::all_of(ids.begin(), ids.end(), IsRegistered);
        }

        static std::vector<int32_t> LevelIDs()
        {
            dynamic_array<int32_t> ids;
            GetPersistentManager().GetInstanceIDsOfFile(Scenes().GetLevelPath(0), ids);
            return std::vector<int32_t>(ids.begin(), ids.end());
        }
        static RuntimeSceneManager& Scenes() { return GetRuntimeSceneManager(); }
        static bool IsRegistered(int32_t id)
        {
            ObjectLockReadScope lock;
            return GetInstanceIDToObjectMap().find(id) != GetInstanceIDToObjectMap().end();
        }
        static size_t CountOf(const TypeInfo& type)
        {
            dynamic_array<Object*> objects;
            Object::FindObjectsOfType(type, objects, false);
            return objects.size();
        }
        // Without reading it from its file again.
        static bool InMemory(int32_t id) { return Object::LookupInstanceIDShared(id, true) != nullptr; }
    };
}

TEST_F(PartedLevelTest, RegisteredObjectsAreFoundByIdWhileTheSceneWaitsForActivation)
{
    LoadSceneOperation* operation = StartHeld();
    ASSERT_NE(operation, nullptr);
    const std::vector<int32_t> ids = LevelIDs();
    ASSERT_EQ(ids.size(), kLevelObjects);
    for (int32_t id : ids)
        ASSERT_TRUE(IsRegistered(id)) << id;
    const RuntimeScene* scene = Scenes().GetSceneByHandle(operation->GetSceneHandle());
    EXPECT_EQ(scene->loadingState, RuntimeScene::kLoading);
    EXPECT_TRUE(RootNames(scene->handle).empty());
    EXPECT_TRUE(Events().empty());
    // Found by id, so a script may destroy one before the scene integrates.
    Object::DestroyByInstanceID(ids[1]);

    operation->SetAllowSceneActivation(true);
    m_Preload.UpdatePreloading();
    ASSERT_TRUE(operation->IsDone());
    EXPECT_EQ(scene->loadingState, RuntimeScene::kLoaded);
    EXPECT_EQ(RootNames(scene->handle).size(), kLevelObjects - 3);
    EXPECT_EQ(operation->GetLoadedObjects().instanceIDs.size(), kLevelObjects - 1);
    EXPECT_TRUE(LevelIDs().empty()) << "every object left its file";
    operation->Release();
}

TEST_F(PartedLevelTest, ReferencesIntoALaterPartResolveAndNothingIsReadTwice)
{
    const size_t behaviours = CountOf(MonoBehaviour::GetTypeInfo());
    const size_t scripts = CountOf(MonoScript::GetTypeInfo());
    const int32_t handle = Load(0, kLoadSceneSingle);
    ASSERT_NE(handle, 0);
    const std::vector<int32_t>& roots = Scenes().GetSceneByHandle(handle)->GetRoots();
    ASSERT_EQ(roots.size(), kLevelObjects - 2);
    auto* owner = dynamic_instanceID_cast<GameObject>(roots.front());
    ASSERT_NE(owner, nullptr);
    EXPECT_STREQ(owner->GetName(), "mover");
    ASSERT_EQ(owner->GetComponentCount(), 1);
    auto* behaviour = dynamic_cast<MonoBehaviour*>(owner->ComponentAt(0));
    ASSERT_NE(behaviour, nullptr);
    EXPECT_EQ(behaviour->GetGameObjectPtr(), owner);
    EXPECT_EQ(behaviour->GetClass(), TestScripts::Mover::StaticClass());

    EXPECT_EQ(CountOf(MonoBehaviour::GetTypeInfo()), behaviours + 1);
    EXPECT_EQ(CountOf(MonoScript::GetTypeInfo()), scripts + 1);
}

// What a load registered early leaves memory with it when it never integrates.
TEST_F(PartedLevelTest, ALoadThatNeverIntegratesTakesItsRegisteredObjectsAlong)
{
    struct Case
    {
        const char* name;
        bool closeScene;
    };
    const Case cases[] = {{"its scene closed", true}, {"shut down", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Events().clear();
        LoadSceneOperation* operation = StartHeld();
        ASSERT_NE(operation, nullptr);
        const std::vector<int32_t> ids = LevelIDs();
        ASSERT_EQ(ids.size(), kLevelObjects);
        ASSERT_TRUE(InMemory(ids.front()));
        if (c.closeScene)
        {
            Scenes().CloseLoadingScene(*Scenes().GetSceneByHandle(operation->GetSceneHandle()));
            operation->SetAllowSceneActivation(true);
            m_Preload.UpdatePreloading();
            EXPECT_TRUE(operation->IsDone());
        }
        else
            m_Preload.Stop();
        operation->Release();
        for (int32_t id : ids)
            ASSERT_FALSE(InMemory(id)) << id;
        EXPECT_EQ(LevelIDs(), ids) << "the level keeps its ids";
        dynamic_array<int64_t> destroyed;
        GetPersistentManager().GetDestroyedObjects(Scenes().GetLevelPath(0), destroyed);
        EXPECT_TRUE(destroyed.empty()) << "nothing recorded as deleted from the level";
        for (const std::string& event : Events())
            EXPECT_EQ(event.rfind("loaded", 0), std::string::npos) << event;
    }
}

// A root that its own awake keeps across loads, while its level integrates,
// stays out of the level's scene: the next replacing load leaves it alone.
TEST_F(SceneLoadingTest, ARootKeptAcrossLoadsWhileItsLevelWakesStaysOutOfThatScene)
{
    GameObject& keeper = NewGameObject("keeper");
    Zeroza::Component* component = static_cast<Zeroza::Component*>(Object::CreateOfType(
        StayAcrossLoadsOnAwake::GetTypeInfo(), &StayAcrossLoadsOnAwake::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    keeper.AppendComponent(*component);
    WriteObjects(Scenes().GetLevelPath(0).c_str(), {{&keeper, 1}, {component, 2}, {&NewGameObject("plain"), 3}});
    WriteLevel(1, {"next"});

    const int32_t first = Load(0, kLoadSceneSingle);
    RuntimeScene* kept = Scenes().GetDontDestroyOnLoadScene();
    EXPECT_EQ(RootNames(first), (Names{"plain"}));
    ASSERT_EQ(RootNames(kept->handle), (Names{"keeper"}));
    const int32_t keeperID = kept->GetRoots()[0];

    const int32_t second = Load(1, kLoadSceneSingle);
    EXPECT_NE(second, 0);
    EXPECT_NE(Object::IDToPointer(keeperID), nullptr) << "a replacing load does not destroy what is kept across loads";
    EXPECT_EQ(RootNames(kept->handle), (Names{"keeper"}));
}

void CopySelfOnAwake::AwakeFromLoad(int32_t mode)
{
    Super::AwakeFromLoad(mode);
    if (mode != kDidLoadFromDisk)
        return;
    GameObject& gameObject = *GetGameObjectPtr();
    sceneInAwake = gameObject.GetTransform()->GetSceneHandle();
    eventsInAwake = AssetsTest::Events();
    copyID = InstantiateObject(gameObject, Vector3f(0, 0, 0), Quaternionf::Identity())->GetInstanceID();
}

// A loaded awake runs after the scene's before-load callback with its game
// object a root of the scene already (its child is not one), and an unparented
// copy made there joins that scene and goes with its unload.
TEST_F(SceneLoadingTest, ALoadedAwakeSeesItsSceneAndItsCopyLeavesWithThatScene)
{
    WriteLevel(0, {"stay"});
    GameObject& spawner = CreateGameObjectWithComponents("spawner", {"Transform"});
    Zeroza::Component* component = static_cast<Zeroza::Component*>(Object::CreateOfType(
        CopySelfOnAwake::GetTypeInfo(), &CopySelfOnAwake::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    spawner.AppendComponent(*component);
    GameObject& hat = CreateGameObjectWithComponents("hat", {"Transform"});
    hat.GetTransform()->SetParent(spawner.GetTransform());
    WriteObjects(Scenes().GetLevelPath(1).c_str(), {{&hat, 4}, {hat.GetTransform(), 5}, {&spawner, 1}, {spawner.GetTransform(), 2},
                                                    {component, 3}});
    CopySelfOnAwake::sceneInAwake = nullptr;
    CopySelfOnAwake::eventsInAwake.clear();
    CopySelfOnAwake::copyID = 0;

    const int32_t first = Load(0, kLoadSceneSingle);
    Events().clear();
    const int32_t second = Load(1, kLoadSceneAdditive);
    RuntimeScene* loaded = Scenes().GetSceneByHandle(second);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(CopySelfOnAwake::sceneInAwake, loaded) << "the game object's scene during its awake";
    EXPECT_EQ(CopySelfOnAwake::eventsInAwake, (Names{"loaded-before " + S(second) + " mode 1 objects 5"}));
    EXPECT_EQ(RootNames(second), (Names{"spawner", "spawner(Clone)"}));
    const int32_t copyID = CopySelfOnAwake::copyID;
    auto* copy = dynamic_instanceID_cast<GameObject>(copyID);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Scenes().FindSceneOfGameObject(*copy), loaded);

    AsyncOperation* unload = Scenes().UnloadSceneAsync(*loaded, kUnloadSceneNone);
    ASSERT_NE(unload, nullptr);
    Drain();
    unload->Release();
    EXPECT_EQ(Object::IDToPointer(copyID), nullptr) << "the copy goes with its scene";
    EXPECT_EQ(RootNames(first), (Names{"stay"}));
}

// What the before-load callback loads itself (a start-up method fetching an
// asset) is awake when the load returns, though the level's objects are not yet.
TEST_F(SceneLoadingTest, AnObjectLoadedFromTheBeforeLoadCallbackIsAwakeAtOnce)
{
    static std::string assetPath;
    assetPath = Folder() + "/asset";
    GameObject& holder = NewGameObject("holder");
    Zeroza::Component* component = static_cast<Zeroza::Component*>(Object::CreateOfType(
        NotesItsAwake::GetTypeInfo(), &NotesItsAwake::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    holder.AppendComponent(*component);
    WriteObjects(assetPath, {{&holder, 1}, {component, 2}});
    WriteLevel(0, {"camera"});

    static int32_t awakeInCallback = -1;
    awakeInCallback = -1;
    const auto loadAsset = +[](SceneHandle, LoadedObjects&, int32_t) {
        PersistentManager& manager = GetPersistentManager();
        auto* asset = dynamic_cast<NotesItsAwake*>(manager.LoadObject(manager.InstanceIDForPathAndLocalID(assetPath.c_str(), 2)));
        awakeInCallback = asset != nullptr ? asset->awoken : -1;
    };
    GetGlobalCallbacks().beforeAfterLoad.Register(loadAsset);
    const int32_t scene = Load(0, kLoadSceneSingle);
    GetGlobalCallbacks().beforeAfterLoad.Unregister(loadAsset);
    EXPECT_NE(scene, 0);
    EXPECT_EQ(awakeInCallback, 1);
}

namespace
{
    // A module that closes every scene when it hears of one going, as the
    // player's unload of everything run from inside that announcement.
    bool g_ClosingEverything = false;
    void UnloadEverySceneOnAnnouncement(SceneHandle)
    {
        if (g_ClosingEverything)
            return;
        g_ClosingEverything = true;
        GetRuntimeSceneManager().UnloadAllScenes();
        g_ClosingEverything = false;
    }
}

// A scene announced going (unloaded, merged away or replaced by a single load)
// whose listener closes every scene meanwhile: it is closed and announced once,
// the rest go too, and a replacing load whose own scene went with them ends empty.
TEST_F(SceneLoadingTest, EverythingClosedFromTheAnnouncementOfAGoingSceneClosesItOnce)
{
    enum class Going
    {
        Unloaded,
        Merged,
        Replaced,
    };
    const struct
    {
        const char* name;
        Going how;
    } cases[] = {{"unloaded", Going::Unloaded}, {"merged", Going::Merged}, {"replaced", Going::Replaced}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    WriteLevel(2, {"c"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t kept = Load(0, kLoadSceneSingle);
        const int32_t going = Load(1, kLoadSceneAdditive);
        ASSERT_NE(going, 0);
        Events().clear();
        GetGlobalCallbacks().didUnloadScene.Register(UnloadEverySceneOnAnnouncement);
        switch (c.how)
        {
        case Going::Unloaded:
            Scenes().UnloadScene(*Scenes().GetSceneByHandle(going), kUnloadSceneNone);
            break;
        case Going::Merged:
            Scenes().MergeScenes(*Scenes().GetSceneByHandle(going), *Scenes().GetSceneByHandle(kept));
            break;
        case Going::Replaced:
            EXPECT_EQ(Load(2, kLoadSceneSingle), 0);
            break;
        }
        GetGlobalCallbacks().didUnloadScene.Unregister(UnloadEverySceneOnAnnouncement);
        EXPECT_EQ(Scenes().GetSceneCount(), 0);
        EXPECT_EQ(Scenes().GetActiveScene(), nullptr);
        const Names events = Events();
        for (int32_t scene : {kept, going})
            EXPECT_EQ(std::count(events.begin(), events.end(), "unloaded " + S(scene)), 1) << "announced once, scene " << scene;
    }
}

namespace
{
    // The same module, closing every scene when it hears the active scene change.
    void UnloadEverySceneOnActiveChange(SceneHandle, SceneHandle)
    {
        UnloadEverySceneOnAnnouncement(0);
    }
}

// The active scene closing (unloaded, or replaced by a single load) hands the
// active role on; what hears of that may close every scene, the closing one
// too: it closes once and nothing of it is read afterwards.
TEST_F(SceneLoadingTest, EverythingClosedAsAClosingActiveSceneHandsOnClosesItOnce)
{
    const struct
    {
        const char* name;
        bool replaced;
    } cases[] = {{"unloaded", false}, {"replaced", true}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    WriteLevel(2, {"c"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t active = Load(0, kLoadSceneSingle);
        const int32_t other = Load(1, kLoadSceneAdditive);
        ASSERT_NE(other, 0);
        ASSERT_EQ(Scenes().GetActiveScene()->handle, active);
        Events().clear();
        GetGlobalCallbacks().activeSceneChanged.Register(UnloadEverySceneOnActiveChange);
        if (c.replaced)
        {
            EXPECT_EQ(Load(2, kLoadSceneSingle), 0);
        }
        else
        {
            EXPECT_TRUE(Scenes().UnloadScene(*Scenes().GetSceneByHandle(active), kUnloadSceneNone));
        }
        GetGlobalCallbacks().activeSceneChanged.Unregister(UnloadEverySceneOnActiveChange);
        EXPECT_EQ(Scenes().GetSceneCount(), 0);
        EXPECT_EQ(Scenes().GetActiveScene(), nullptr);
        const Names events = Events();
        for (int32_t scene : {active, other})
            EXPECT_EQ(std::count(events.begin(), events.end(), "unloaded " + S(scene)), 1) << "announced once, scene " << scene;
    }
}

namespace
{
    // A module that unloads, the first time a game object changes scene, the
    // scene it left or the one it joined; and notes whose culling mask changed.
    bool g_UnloadJoined = false;
    bool g_UnloadedOnMove = false;
    std::vector<std::string> g_MaskChangedOf;
    void UnloadASceneOfTheMove(GameObject* gameObject, SceneHandle left)
    {
        if (g_UnloadedOnMove)
            return;
        g_UnloadedOnMove = true;
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        RuntimeScene* scene = g_UnloadJoined ? scenes.FindSceneOfGameObject(*gameObject) : scenes.GetSceneByHandle(left);
        ASSERT_NE(scene, nullptr);
        EXPECT_TRUE(scenes.UnloadScene(*scene, kUnloadSceneNone));
    }
    void NoteMaskChange(GameObject* gameObject) { g_MaskChangedOf.push_back(gameObject->GetName()); }
}

// What hears of a root changing scene unloads the scene it left or the one it
// joined: a merge stops there (what it had not moved went with the source, or
// stays in the source with the destination gone), and a moved root destroyed
// with the scene it joined hears of no culling-mask change.
TEST_F(SceneLoadingTest, ASceneUnloadedAsARootChangesSceneIsNotReadAfterwards)
{
    enum class Change
    {
        Merge,
        Move,
        KeepAcrossLoads,
    };
    const struct
    {
        const char* name;
        Change change;
        bool unloadJoined;
        bool leftStays;
        Names joinedRoots; // of the first level's scene, when it stays
        Names leftRoots;   // of the second level's scene, when it stays
        Names maskChangedOf;
    } cases[] = {
        {"merge, source unloaded", Change::Merge, false, false, {"a", "b"}, {}, {"b"}},
        {"merge, destination unloaded", Change::Merge, true, true, {}, {"c"}, {}},
        {"move, scene left unloaded", Change::Move, false, false, {"a", "b"}, {}, {"b"}},
        {"move, scene joined unloaded", Change::Move, true, true, {}, {"c"}, {}},
        {"kept across loads, scene left unloaded", Change::KeepAcrossLoads, false, false, {"a"}, {}, {"b"}},
    };
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b", "c"});
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scenes().UnloadAllScenes(true);
        const int32_t joined = Load(0, kLoadSceneSingle);
        const int32_t left = Load(1, kLoadSceneAdditive);
        ASSERT_NE(left, 0);
        RuntimeScene& leftScene = *Scenes().GetSceneByHandle(left);
        RuntimeScene& joinedScene = *Scenes().GetSceneByHandle(joined);
        leftScene.cullingMask = 2;
        joinedScene.cullingMask = 1;
        GameObject* first = dynamic_instanceID_cast<GameObject>(leftScene.GetRoots()[0]);
        g_UnloadJoined = c.unloadJoined;
        g_UnloadedOnMove = false;
        g_MaskChangedOf.clear();
        callbacks.gameObjectChangedScene.Register(UnloadASceneOfTheMove);
        callbacks.gameObjectChangedSceneCullingMask.Register(NoteMaskChange);
        switch (c.change)
        {
        case Change::Merge:
            Scenes().MergeScenes(leftScene, joinedScene);
            break;
        case Change::Move:
            EXPECT_TRUE(Scenes().MoveGameObjectToScene(*first, joinedScene));
            break;
        case Change::KeepAcrossLoads:
            Scenes().DontDestroyOnLoad(*first);
            break;
        }
        callbacks.gameObjectChangedScene.Unregister(UnloadASceneOfTheMove);
        callbacks.gameObjectChangedSceneCullingMask.Unregister(NoteMaskChange);
        EXPECT_TRUE(g_UnloadedOnMove);
        EXPECT_EQ(g_MaskChangedOf, c.maskChangedOf);
        EXPECT_EQ(Scenes().GetSceneByHandle(left) != nullptr, c.leftStays);
        EXPECT_EQ(Scenes().GetSceneByHandle(joined) == nullptr, c.leftStays);
        EXPECT_EQ(RootNames(joined), c.joinedRoots);
        EXPECT_EQ(RootNames(left), c.leftRoots);
        EXPECT_EQ(Scenes().GetLoadedSceneCount(), 1);
    }
}

// A listener of a root changing scene that throws: the root still hears that
// its culling mask changed, whichever way it moved, before the throw goes on.
TEST_F(SceneLoadingTest, AThrowAsARootChangesSceneStillTellsItsCullingMaskChanged)
{
    enum class Change
    {
        Merge,
        Move,
        KeepAcrossLoads,
    };
    const struct
    {
        const char* name;
        Change change;
    } cases[] = {{"merge", Change::Merge}, {"move", Change::Move}, {"kept across loads", Change::KeepAcrossLoads}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scenes().UnloadAllScenes(true);
        const int32_t joined = Load(0, kLoadSceneSingle);
        const int32_t left = Load(1, kLoadSceneAdditive);
        ASSERT_NE(joined, 0);
        ASSERT_NE(left, 0);
        RuntimeScene& leftScene = *Scenes().GetSceneByHandle(left);
        RuntimeScene& joinedScene = *Scenes().GetSceneByHandle(joined);
        leftScene.cullingMask = 2;
        joinedScene.cullingMask = 1;
        GameObject* root = dynamic_instanceID_cast<GameObject>(leftScene.GetRoots()[0]);
        ASSERT_NE(root, nullptr);
        g_MaskChangedOf.clear();
        callbacks.gameObjectChangedScene.Register(ThrowAsAGameObjectChangesScene);
        callbacks.gameObjectChangedSceneCullingMask.Register(NoteMaskChange);
        switch (c.change)
        {
        case Change::Merge:
            EXPECT_THROW(Scenes().MergeScenes(leftScene, joinedScene), std::runtime_error);
            break;
        case Change::Move:
            EXPECT_THROW(Scenes().MoveGameObjectToScene(*root, joinedScene), std::runtime_error);
            break;
        case Change::KeepAcrossLoads:
            EXPECT_THROW(Scenes().DontDestroyOnLoad(*root), std::runtime_error);
            break;
        }
        callbacks.gameObjectChangedScene.Unregister(ThrowAsAGameObjectChangesScene);
        callbacks.gameObjectChangedSceneCullingMask.Unregister(NoteMaskChange);
        EXPECT_EQ(g_MaskChangedOf, (Names{"b"}));
    }
}

namespace
{
    // A module that, when the first root leaves a scene, takes the next root of
    // that scene elsewhere: into the scene kept across loads, or into another scene.
    RuntimeScene* g_TakeNextRootInto = nullptr;
    bool g_TookNextRoot = false;
    void TakeTheNextRootElsewhere(GameObject* gameObject, SceneHandle left)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        RuntimeScene* scene = scenes.GetSceneByHandle(left);
        if (g_TookNextRoot || scene == nullptr)
            return;
        g_TookNextRoot = true;
        for (int32_t id : std::vector<int32_t>(scene->GetRoots()))
        {
            GameObject* next = dynamic_instanceID_cast<GameObject>(id);
            if (next == nullptr || next == gameObject)
                continue;
            if (g_TakeNextRootInto != nullptr)
                EXPECT_TRUE(scenes.MoveGameObjectToScene(*next, *g_TakeNextRootInto));
            else
                scenes.DontDestroyOnLoad(*next);
            return;
        }
    }
}

// A root of the source that what hears of an earlier root's move takes
// elsewhere stays where it was taken: the merge moves only the source's roots.
TEST_F(SceneLoadingTest, AMergeLeavesARootTakenOutOfTheSourceMeanwhileWhereItWent)
{
    const struct
    {
        const char* name;
        bool intoAnotherScene;
    } cases[] = {{"kept across loads", false}, {"moved into another scene", true}};
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b", "c"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scenes().UnloadAllScenes(true);
        const int32_t destination = Load(0, kLoadSceneSingle);
        const int32_t source = Load(1, kLoadSceneAdditive);
        ASSERT_NE(source, 0);
        RuntimeScene* elsewhere = c.intoAnotherScene ? Scenes().CreateScene("Elsewhere", {}) : Scenes().GetDontDestroyOnLoadScene();
        ASSERT_NE(elsewhere, nullptr);
        g_TakeNextRootInto = c.intoAnotherScene ? elsewhere : nullptr;
        g_TookNextRoot = false;
        GetGlobalCallbacks().gameObjectChangedScene.Register(TakeTheNextRootElsewhere);
        Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *Scenes().GetSceneByHandle(destination));
        GetGlobalCallbacks().gameObjectChangedScene.Unregister(TakeTheNextRootElsewhere);
        EXPECT_TRUE(g_TookNextRoot);
        EXPECT_EQ(Scenes().GetSceneByHandle(source), nullptr);
        EXPECT_EQ(RootNames(destination), (Names{"a", "b"}));
        EXPECT_EQ(RootNames(elsewhere->handle), (Names{"c"}));
    }
}

namespace
{
    void UnloadEverySceneAsTheLoadIntegrates(SceneHandle, LoadedObjects&, int32_t) { GetRuntimeSceneManager().UnloadAllScenes(); }
}

// A listener of a loaded level's integration (before or after its objects
// wake) that closes every scene, the loading one too: the load ends without
// announcing, activating or reading the scene that went.
TEST_F(SceneLoadingTest, EverythingClosedWhileALoadIntegratesEndsTheLoadWithoutItsScene)
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    const struct
    {
        const char* name;
        decltype(callbacks.beforeAfterLoad)& at;
    } cases[] = {{"before the objects wake", callbacks.beforeAfterLoad}, {"after they woke", callbacks.afterAfterLoad}};
    WriteLevel(0, {"a"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.at.Register(UnloadEverySceneAsTheLoadIntegrates);
        EXPECT_EQ(Load(0, kLoadSceneSingle), 0);
        c.at.Unregister(UnloadEverySceneAsTheLoadIntegrates);
        EXPECT_EQ(Scenes().GetSceneCount(), 0);
        EXPECT_EQ(Scenes().GetActiveScene(), nullptr);
    }
}

namespace
{
    void ThrowAsTheLoadIntegrates(SceneHandle, LoadedObjects&, int32_t) { throw std::runtime_error("listener failed"); }
    template<typename Callbacks, typename Callback>
    void Listen(Callbacks& callbacks, Callback callback, bool on)
    {
        if (on)
            callbacks.Register(callback);
        else
            callbacks.Unregister(callback);
    }
    bool g_LoadingShown = false;
    void NoteLoadingShown(bool shown) { g_LoadingShown = shown; }
}

// A listener of a loaded level's integration, or of the active scene it
// makes, that throws: the throw reaches the caller, and the load ends all the
// same, its scene loaded and active and the end of loading announced, so that
// nothing waiting on it waits for ever.
TEST_F(SceneLoadingTest, AThrowWhileALoadIntegratesStillEndsTheLoad)
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    const struct
    {
        const char* name;
        void (*listen)(bool on);
    } cases[] = {
        {"before the objects wake", [](bool on) { Listen(GetGlobalCallbacks().beforeAfterLoad, ThrowAsTheLoadIntegrates, on); }},
        {"after they woke", [](bool on) { Listen(GetGlobalCallbacks().afterAfterLoad, ThrowAsTheLoadIntegrates, on); }},
        {"as its scene becomes active", [](bool on) { Listen(GetGlobalCallbacks().activeSceneChanged, ThrowAsTheActiveSceneChanges, on); }},
    };
    WriteLevel(0, {"a"});
    callbacks.sceneLoadingProgress.Register(NoteLoadingShown);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Events().clear();
        LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
        ASSERT_NE(operation, nullptr);
        c.listen(true);
        EXPECT_THROW(Drain(), std::runtime_error);
        c.listen(false);
        EXPECT_TRUE(operation->IsDone());
        EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
        EXPECT_FALSE(g_LoadingShown);
        RuntimeScene* scene = Scenes().GetSceneByHandle(operation->GetSceneHandle());
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->loadingState, RuntimeScene::kLoaded);
        EXPECT_EQ(Scenes().GetActiveScene(), scene);
        EXPECT_EQ(RootNames(scene->handle), (Names{"a"}));
        const Names& events = Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "finished-mode0"), 1);
        operation->Release();
    }
    callbacks.sceneLoadingProgress.Unregister(NoteLoadingShown);
}

// A listener that throws as the first scene's synchronous load integrates: the throw
// reaches the caller, who gets no operation to release, and none is left behind.
TEST_F(SceneLoadingTest, AThrowWhileTheFirstSceneLoadsSynchronouslyLeavesNoOperationBehind)
{
    WriteLevel(0, {"start"});
    const bool leakedBefore = LeaksFound();
    {
        // A queue of its own: gone before the check, it keeps no stale copy of the operation.
        PreloadManager queue;
        Scenes().SetPreloadManager(&queue);
        GetGlobalCallbacks().afterAfterLoad.Register(ThrowAsTheLoadIntegrates);
        EXPECT_THROW(LoadFirstScene(false), std::runtime_error);
        GetGlobalCallbacks().afterAfterLoad.Unregister(ThrowAsTheLoadIntegrates);
        Scenes().SetPreloadManager(&m_Preload);
    }
    ASSERT_NE(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(RootNames(Scenes().GetActiveScene()->handle), (Names{"start"}));
    EXPECT_FALSE(LeaksFound() && !leakedBefore);
}

namespace
{
    void ThrowAsLoadingIsShown(bool shown)
    {
        if (shown)
            throw std::runtime_error("listener failed");
    }
}

// A listener that throws as the loading of a read level is first shown: the
// level still comes in and the load ends, its scene loaded and active.
TEST_F(SceneLoadingTest, AThrowAsLoadingIsShownStillEndsTheLoad)
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    WriteLevel(0, {"a"});
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(operation, nullptr);
    // Read first, so that only the integration shows the loading.
    operation->SetAllowSceneActivation(false);
    WaitUntilPerformed(*operation);
    operation->SetAllowSceneActivation(true);
    callbacks.sceneLoadingProgress.Register(ThrowAsLoadingIsShown);
    EXPECT_THROW(Drain(), std::runtime_error);
    callbacks.sceneLoadingProgress.Unregister(ThrowAsLoadingIsShown);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    RuntimeScene* scene = Scenes().GetSceneByHandle(operation->GetSceneHandle());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->loadingState, RuntimeScene::kLoaded);
    EXPECT_EQ(Scenes().GetActiveScene(), scene);
    EXPECT_EQ(RootNames(scene->handle), (Names{"a"}));
    operation->Release();
}

namespace
{
    // Closes every scene, the loading one too, as loading is shown; throws as it is hidden.
    void CloseEverythingThenThrowAsLoadingIsHidden(bool shown)
    {
        if (shown)
            GetRuntimeSceneManager().UnloadAllScenes();
        else
            throw std::runtime_error("listener failed");
    }
}

// The loading scene closed by what heard the loading shown, then a throw as it
// is hidden: the load still reaches done progress.
TEST_F(SceneLoadingTest, AThrowAsLoadingIsHiddenAfterItsSceneClosedStillEndsTheLoad)
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    WriteLevel(0, {"a"});
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(operation, nullptr);
    operation->SetAllowSceneActivation(false);
    WaitUntilPerformed(*operation);
    operation->SetAllowSceneActivation(true);
    callbacks.sceneLoadingProgress.Register(CloseEverythingThenThrowAsLoadingIsHidden);
    EXPECT_THROW(Drain(), std::runtime_error);
    callbacks.sceneLoadingProgress.Unregister(CloseEverythingThenThrowAsLoadingIsHidden);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    EXPECT_EQ(Scenes().GetSceneCount(), 0);
    operation->Release();
}

namespace
{
    int g_Completions = 0;
    void CountSceneLoadCompletion(Object*, void*) { ++g_Completions; }
}

// The host's report of a scene's loading time may throw: the load's waiter is
// still told it completed, and the throw reaches the caller.
TEST_F(SceneLoadingTest, AThrowReportingTheLoadingTimeStillCompletesTheLoad)
{
    WriteLevel(0, {"a"});
    GameObject& receiver = NewGameObject("receiver");
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(operation, nullptr);
    g_Completions = 0;
    operation->SetCompletionCallback(&CountSceneLoadCompletion, &receiver, nullptr, nullptr);
    GetSceneLoadingHooks().reportSceneLoadingTime = [](int32_t, const float*, const char*) { throw std::runtime_error("report failed"); };
    EXPECT_THROW(Drain(), std::runtime_error);
    GetSceneLoadingHooks().reportSceneLoadingTime = nullptr;
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(g_Completions, 1);
    operation->Release();
    Object::DestroyAndUnregister(&receiver);
}

namespace
{
    // Unloads, the first time a game object changes scene, the scene it joined.
    bool g_UnloadedJoinedOnMerge = false;
    void UnloadTheSceneJoined(GameObject* gameObject, SceneHandle)
    {
        if (g_UnloadedJoinedOnMerge)
            return;
        g_UnloadedJoinedOnMerge = true;
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        RuntimeScene* joined = scenes.FindSceneOfGameObject(*gameObject);
        ASSERT_NE(joined, nullptr);
        EXPECT_TRUE(scenes.UnloadScene(*joined, kUnloadSceneNone));
    }
}

// A merge whose destination is unloaded by what hears of a move stops with the
// source open, whether or not the move was of the source's last root: closing
// it would leave no scene loaded and announce a merge into a scene that went.
TEST_F(SceneLoadingTest, AMergeWhoseDestinationWentKeepsTheSourceOpenWhateverItHasLeft)
{
    const struct
    {
        const char* name;
        int32_t sourceLevel;
        Names leftInSource;
    } cases[] = {
        {"roots left to move", 1, {"c"}},
        {"the last root moved", 2, {}},
    };
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b", "c"});
    WriteLevel(2, {"b"});
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scenes().UnloadAllScenes(true);
        const int32_t destination = Load(0, kLoadSceneSingle);
        const int32_t source = Load(c.sourceLevel, kLoadSceneAdditive);
        ASSERT_NE(source, 0);
        Events().clear();
        g_UnloadedJoinedOnMerge = false;
        callbacks.gameObjectChangedScene.Register(UnloadTheSceneJoined);
        Scenes().MergeScenes(*Scenes().GetSceneByHandle(source), *Scenes().GetSceneByHandle(destination));
        callbacks.gameObjectChangedScene.Unregister(UnloadTheSceneJoined);
        EXPECT_TRUE(g_UnloadedJoinedOnMerge);
        EXPECT_EQ(Scenes().GetSceneByHandle(destination), nullptr);
        ASSERT_NE(Scenes().GetSceneByHandle(source), nullptr);
        EXPECT_EQ(Scenes().GetLoadedSceneCount(), 1);
        EXPECT_EQ(Scenes().GetActiveScene(), Scenes().GetSceneByHandle(source));
        EXPECT_EQ(RootNames(source), c.leftInSource);
        EXPECT_EQ(std::count(Events().begin(), Events().end(), "merged " + S(source) + " " + S(destination)), 0);
    }
}

namespace
{
    std::vector<bool> g_ProgressTold;
    void UnloadEverySceneAsTheLoadStartsIntegrating(bool starting)
    {
        g_ProgressTold.push_back(starting);
        if (starting)
            GetRuntimeSceneManager().UnloadAllScenes();
    }
}

// A module that closes every scene when told a level starts integrating: the
// load ends without the scene that went, what it read goes, nothing is
// announced loaded, and the module hears the end it was told the start of.
TEST_F(SceneLoadingTest, EverythingClosedAsALoadStartsIntegratingEndsTheLoadWithoutItsScene)
{
    WriteLevel(0, {"a"});
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(operation, nullptr);
    // Read through first: the wait for the loading thread tells the module of work too.
    operation->SetAllowSceneActivation(false);
    WaitUntilPerformed(*operation);
    m_Preload.UpdatePreloading();
    dynamic_array<int32_t> readIDs;
    GetPersistentManager().GetInstanceIDsOfFile(Scenes().GetLevelPath(0), readIDs);
    ASSERT_EQ(readIDs.size(), 1u);
    const int32_t handle = operation->GetSceneHandle();
    g_ProgressTold.clear();
    Events().clear();

    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.sceneLoadingProgress.Register(UnloadEverySceneAsTheLoadStartsIntegrating);
    operation->SetAllowSceneActivation(true);
    UpdateUntilDone(*operation);
    callbacks.sceneLoadingProgress.Unregister(UnloadEverySceneAsTheLoadStartsIntegrating);

    EXPECT_TRUE(operation->IsDone());
    EXPECT_FLOAT_EQ(operation->GetProgress(), 1.0f);
    EXPECT_EQ(Scenes().GetSceneCount(), 0);
    EXPECT_EQ(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(Object::LookupInstanceIDShared(readIDs[0], true), nullptr) << "what the load read goes with it";
    EXPECT_EQ(Events(), (Names{"unloaded " + S(handle)}));
    EXPECT_EQ(g_ProgressTold, (std::vector<bool>{true, false}));
    operation->Release();
}

namespace
{
    size_t g_LevelsMoved = 0;
    void CountMovedLevels(const TransformAccess*, uint32_t count) { g_LevelsMoved += count; }
}

// A deep chain read from a level goes with its scene's unload, whichever way
// the scene closes, without any level below the root being taken out into a
// hierarchy of its own first: that is quadratic in the depth.
TEST_F(SceneLoadingTest, ADeepChainGoesWithItsSceneWithoutAnyLevelMovedOut)
{
    constexpr int kDepth = 300;
    const struct
    {
        const char* what;
        void (*unload)(RuntimeSceneManager&, RuntimeScene&);
    } cases[] = {
        {"unloaded", [](RuntimeSceneManager& scenes, RuntimeScene& scene) { scenes.UnloadScene(scene, kUnloadSceneNone); }},
        {"every scene unloaded", [](RuntimeSceneManager& scenes, RuntimeScene&) { scenes.UnloadAllScenes(); }},
    };
    TransformHierarchyChangeDispatch& dispatch = GetTransformHierarchyChangeDispatch();
    int32_t moved = dispatch.RegisterSystem("moved", kHierarchyChangeAccess, &CountMovedLevels);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteLevel(0, {"stay"});
        std::vector<LevelObject> objects;
        Transform* above = nullptr;
        for (int level = 0; level < kDepth; ++level)
        {
            GameObject& gameObject = CreateGameObjectWithComponents("level", {"Transform"});
            if (above != nullptr)
                gameObject.GetTransform()->SetParent(above);
            above = gameObject.GetTransform();
            objects.push_back({&gameObject, 2 * level + 1});
            objects.push_back({above, 2 * level + 2});
        }
        WriteObjects(Scenes().GetLevelPath(1).c_str(), objects);
        ASSERT_NE(Load(0, kLoadSceneSingle), 0);
        const int32_t handle = Load(1, kLoadSceneAdditive);
        RuntimeScene* scene = Scenes().GetSceneByHandle(handle);
        ASSERT_NE(scene, nullptr);
        ASSERT_EQ(scene->GetRootCount(), 1);
        std::vector<int32_t> ids;
        for (Transform* transform = dynamic_instanceID_cast<GameObject>(scene->GetRoots()[0])->GetTransform(); transform != nullptr;
             transform = transform->GetChildren().empty() ? nullptr : transform->GetChildren()[0])
        {
            ids.push_back(transform->GetGameObjectPtr()->GetInstanceID());
            ids.push_back(transform->GetInstanceID());
            const TransformAccess access = transform->GetTransformAccess();
            SetTransformHierarchySystemInterest(*access.hierarchy, access.index, moved, true);
        }
        ASSERT_EQ(ids.size(), objects.size());
        g_LevelsMoved = 0;

        c.unload(Scenes(), *scene);
        EXPECT_EQ(Scenes().GetSceneByHandle(handle), nullptr);
        EXPECT_EQ(g_LevelsMoved, 0u) << "levels moved out before they went";
        for (int32_t id : ids)
        {
            EXPECT_EQ(Object::LookupInstanceIDShared(id, true), nullptr);
        }
        Scenes().UnloadAllScenes();
    }
    dispatch.UnregisterSystem(moved);
}

namespace
{
    int g_ScenesMadeOnUnload = 0;
    // A module that keeps a scene open: each time it hears one go it opens
    // another. The count only stops a fault from hanging the test.
    void OpenASceneOnEveryUnload(SceneHandle)
    {
        if (++g_ScenesMadeOnUnload > 1000)
            return;
        GetRuntimeSceneManager().CreateScene(("made " + std::to_string(g_ScenesMadeOnUnload)).c_str(), {});
    }
}

// Closing everything while a listener opens a scene for each one that goes
// ends after a few rounds of them, the one left open said so, rather than
// going on for as long as the listener does.
TEST_F(SceneLoadingTest, ClosingEverythingEndsWhenEachSceneThatGoesOpensAnother)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    ASSERT_NE(Load(1, kLoadSceneAdditive), 0);
    g_ScenesMadeOnUnload = 0;
    LogCapture log;
    GetGlobalCallbacks().didUnloadScene.Register(OpenASceneOnEveryUnload);
    Scenes().UnloadAllScenes();
    GetGlobalCallbacks().didUnloadScene.Unregister(OpenASceneOnEveryUnload);
    EXPECT_LE(g_ScenesMadeOnUnload, 64) << "scenes opened while everything closed";
    EXPECT_LE(Scenes().GetSceneCount(), 2);
    EXPECT_TRUE(log.Contains("kept opening scenes"));
}

// A root moved into a scene still loading goes with that scene when its level
// cannot be read, as it would with the scene's unload, rather than living on
// in no scene, out of reach of every later unload and collection.
TEST_F(SceneLoadingTest, ARootMovedIntoASceneWhoseLevelCannotBeReadGoesWithIt)
{
    WriteLevel(0, {"safe"});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    FILE* file = std::fopen(Scenes().GetLevelPath(2).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a serialized file at all", file);
    std::fclose(file);
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 2, {kLoadSceneAdditive, 0}, false);
    ASSERT_NE(operation, nullptr);
    RuntimeScene* loading = Scenes().GetSceneByHandle(operation->GetSceneHandle());
    ASSERT_NE(loading, nullptr);
    GameObject& moved = CreateGameObjectWithComponents("moved", {"Transform"});
    const int32_t id = moved.GetInstanceID();
    ASSERT_TRUE(Scenes().MoveGameObjectToScene(moved, *loading));

    Drain();
    operation->Release();
    EXPECT_EQ(Scenes().GetSceneCount(), 1);
    EXPECT_EQ(Object::IDToPointer(id), nullptr) << "the moved root outlived its scene";
}

// A scene is named as the build settings name its path, whatever characters
// the path holds, so the name it reports loads and finds it again.
TEST_F(SceneLoadingTest, ALoadedScenesNameIsTheOneTheBuildSettingsLoadItBy)
{
    BuildSettings& settings = *GetBuildSettingsPtr();
    const core::string kept = settings.scenes[1];
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    ASSERT_NE(Load(0, kLoadSceneSingle), 0);
    for (const char* path : {"Assets/Odd\\Name.scene", "Assets/Scenes/Two.Dots.scene", "Assets/Scenes/NoExtension", "Assets/v1.2/Level"})
    {
        SCOPED_TRACE(path);
        settings.scenes[1] = core::string(path);
        const int32_t handle = Load(1, kLoadSceneAdditive);
        RuntimeScene* scene = Scenes().GetSceneByHandle(handle);
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(std::string(scene->name.c_str()), std::string(settings.GetSceneNameAt(1).c_str()));
        LoadSceneOperation* again = Scenes().LoadSceneAsync(scene->name, -1, {kLoadSceneAdditive, 0}, false);
        EXPECT_NE(again, nullptr) << "loaded by the name it reports";
        if (again != nullptr)
        {
            Drain();
            again->Release();
        }
        while (RuntimeScene* open = Scenes().FindSceneByBuildIndex(1))
            Scenes().UnloadScene(*open, kUnloadSceneNone);
    }
    settings.scenes[1] = kept;
}
