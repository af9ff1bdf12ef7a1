#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the heap in use (its interface header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "assets/tests/AssetsTestEnvironment.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/CloneObject.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/GameObjectUtility.h"
#include "objects/managers/DelayedCallManager.h"
#include "objects/managers/ManagerContext.h"
#include "objects/transforms/Transform.h"

// Unloads a scene when it is disabled, as a script may: from inside the
// deactivation pass, which lets nothing destroy its game object.
class UnloadSceneOnDisable : public Zeroza::Component
{
    VISTREL_CLASS(UnloadSceneOnDisable, Zeroza::Component)
public:
    explicit UnloadSceneOnDisable(MemLabelId label) : Zeroza::Component(label) {}
    void Deactivate(int32_t) override
    {
        if (RuntimeScene* unloading = std::exchange(scene, nullptr))
            unloaded = GetRuntimeSceneManager().UnloadScene(*unloading, kUnloadSceneNone);
    }
    RuntimeScene* scene = nullptr;
    bool unloaded = false;
};

VISTREL_IMPLEMENT_CLASS(UnloadSceneOnDisable, 902502, {});

// Runs a handler as its game object is destroyed, as a script's OnDestroy does.
class RunOnDestroy : public Zeroza::Component
{
    VISTREL_CLASS(RunOnDestroy, Zeroza::Component)
public:
    explicit RunOnDestroy(MemLabelId label) : Zeroza::Component(label) {}
    void BeforeRemove() override
    {
        if (std::function<void()> run = std::exchange(onDestroy, nullptr))
            run();
    }
    std::function<void()> onDestroy;
};

VISTREL_IMPLEMENT_CLASS(RunOnDestroy, 902506, {});

// Roots that come and go outside the scene manager (copies, re-parenting)
// keep the scenes' root lists right, so a scene's unload takes exactly its own.
namespace
{
    class SceneRootMembershipTest : public AssetsTest
    {
    protected:
        void SetUp() override
        {
            AssetsTest::SetUp();
            GetGlobalCallbacks().gameObjectChangedScene.Register(&CountMove);
            OpenScenes();
        }
        void TearDown() override
        {
            GetGlobalCallbacks().gameObjectChangedScene.Unregister(&CountMove);
            AssetsTest::TearDown();
        }
        // Two loaded scenes of nothing, so either may be unloaded; the ones before go.
        void OpenScenes()
        {
            Scenes().UnloadAllScenes(true);
            Scenes().Reset();
            first = Scenes().CreateScene("First", {});
            second = Scenes().CreateScene("Second", {});
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            first->cullingMask = 0x1;
            second->cullingMask = 0x2;
            moves = 0;
        }

        // A root of the scene, with a child named "<name> child".
        GameObject& Root(RuntimeScene& scene, const char* name)
        {
            GameObject& root = CreateGameObjectWithComponents(name, {"Transform"});
            const std::string childName = std::string(name) + " child";
            GameObject& child = CreateGameObjectWithComponents(childName.c_str(), {"Transform"});
            child.GetTransform()->SetParent(root.GetTransform());
            scene.AddRootGameObject(root);
            return root;
        }
        static GameObject& ChildOf(GameObject& root) { return *root.GetTransform()->GetChildren().at(0)->GetGameObjectPtr(); }
        static bool Alive(int32_t id) { return Object::IDToPointer(id) != nullptr; }

        static void CountMove(GameObject*, SceneHandle) { ++moves; }
        static inline int moves = 0;
        RuntimeScene* first = nullptr;
        RuntimeScene* second = nullptr;
    };
}

TEST_F(SceneRootMembershipTest, AnUnparentedCopyIsARootOfItsSourcesSceneAndLeavesWithIt)
{
    const struct
    {
        const char* how;
        std::function<Object*(GameObject&)> copy;
    } cases[] = {
        {"clone", [](GameObject& source) { return CloneObject(source); }},
        {"instantiate", [](GameObject& source) { return InstantiateObject(source, Vector3f(1, 2, 3), Quaternionf::Identity()); }},
    };
    for (const auto& c : cases)
    {
        OpenScenes();
        GameObject& source = Root(*first, "source");
        auto* copy = dynamic_cast<GameObject*>(c.copy(source));
        ASSERT_NE(copy, nullptr) << c.how;
        EXPECT_EQ(RootNames(first->handle), (std::vector<std::string>{"source", "source(Clone)"})) << c.how;
        EXPECT_EQ(copy->GetSceneCullingMask(), 0x1u) << c.how;
        EXPECT_EQ(moves, 1) << c.how;

        const int32_t copyID = copy->GetInstanceID();
        const int32_t copiedChildID = ChildOf(*copy).GetInstanceID();
        ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone)) << c.how;
        EXPECT_FALSE(Alive(copyID)) << c.how << ": the copy goes with its scene";
        EXPECT_FALSE(Alive(copiedChildID)) << c.how;
    }
}

// A root of no scene (made by code) moves into a scene like any other root
// and then leaves with it; a child or a game object without a Transform stays.
TEST_F(SceneRootMembershipTest, ARootOfNoSceneMovesIntoASceneAndLeavesWithIt)
{
    GameObject& loose = CreateGameObjectWithComponents("loose", {"Transform"});
    ASSERT_EQ(Scenes().FindSceneOfGameObject(loose), nullptr);
    EXPECT_TRUE(Scenes().MoveGameObjectToScene(loose, *second));
    EXPECT_EQ(RootNames(second->handle), (std::vector<std::string>{"loose"}));
    EXPECT_EQ(loose.GetSceneCullingMask(), 0x2u);
    EXPECT_EQ(moves, 1);

    GameObject& child = ChildOf(Root(*first, "root"));
    GameObject& bare = NewGameObject("bare");
    EXPECT_FALSE(Scenes().MoveGameObjectToScene(child, *second));
    EXPECT_FALSE(Scenes().MoveGameObjectToScene(bare, *second));
    EXPECT_EQ(RootNames(second->handle), (std::vector<std::string>{"loose"}));
    Object::DestroyAndUnregister(&bare);

    const int32_t looseID = loose.GetInstanceID();
    ASSERT_TRUE(Scenes().UnloadScene(*second, kUnloadSceneNone));
    EXPECT_FALSE(Alive(looseID)) << "it goes with the scene it was moved into";
}

// An asset's root (persistent, of no scene) is refused: the scene's unload
// would destroy the asset with the scene's roots.
TEST_F(SceneRootMembershipTest, AnAssetsRootIsNotMovedIntoAScene)
{
    GameObject& asset = CreateGameObjectWithComponents("asset", {"Transform"});
    Object::SetIsPersistent(asset, true);
    EXPECT_FALSE(Scenes().MoveGameObjectToScene(asset, *second));
    EXPECT_EQ(Scenes().FindSceneOfGameObject(asset), nullptr);
    EXPECT_EQ(RootNames(second->handle), (std::vector<std::string>{}));
    EXPECT_EQ(moves, 0);

    const int32_t assetID = asset.GetInstanceID();
    ASSERT_TRUE(Scenes().UnloadScene(*second, kUnloadSceneNone));
    ASSERT_TRUE(Alive(assetID)) << "the asset outlives the scene";
    Object::SetIsPersistent(asset, false);
    DestroyObjectWithChecks(&asset, 0);
}

// Kept across loads, an asset's root (or its component's) would be destroyed
// with the kept objects; it is left in no scene, while a root of no scene made
// by code is kept.
TEST_F(SceneRootMembershipTest, AnAssetsRootIsNotKeptAcrossLoads)
{
    const struct
    {
        const char* passed;
        std::function<Object&(GameObject&)> pick;
    } cases[] = {
        {"the root", [](GameObject& root) -> Object& { return root; }},
        {"its Transform", [](GameObject& root) -> Object& { return *root.GetTransform(); }},
    };
    for (const auto& c : cases)
    {
        OpenScenes();
        GameObject& asset = CreateGameObjectWithComponents("asset", {"Transform"});
        Object::SetIsPersistent(asset, true);
        GameObject& loose = CreateGameObjectWithComponents("loose", {"Transform"});
        Scenes().DontDestroyOnLoad(c.pick(asset));
        Scenes().DontDestroyOnLoad(loose);
        EXPECT_EQ(Scenes().FindSceneOfGameObject(asset), nullptr) << c.passed;
        EXPECT_EQ(RootNames(Scenes().GetDontDestroyOnLoadScene()->handle), (std::vector<std::string>{"loose"})) << c.passed;
        EXPECT_EQ(moves, 1) << c.passed;

        const int32_t assetID = asset.GetInstanceID();
        const int32_t looseID = loose.GetInstanceID();
        Scenes().UnloadAllScenes(true);
        EXPECT_FALSE(Alive(looseID)) << c.passed << ": the kept object goes with everything";
        ASSERT_TRUE(Alive(assetID)) << c.passed << ": the asset outlives the kept objects";
        EXPECT_EQ(Scenes().FindSceneOfGameObject(asset), nullptr) << c.passed;
        Object::SetIsPersistent(asset, false);
        DestroyObjectWithChecks(&asset, 0);
    }
}

TEST_F(SceneRootMembershipTest, ACopyUnderAParentJoinsTheParentsSceneButNoRootList)
{
    GameObject& source = Root(*first, "source");
    GameObject& parent = Root(*second, "parent");
    auto* copy = dynamic_cast<GameObject*>(CloneObjectWithParent(source, *parent.GetTransform(), false));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RootNames(first->handle), (std::vector<std::string>{"source"}));
    EXPECT_EQ(RootNames(second->handle), (std::vector<std::string>{"parent"}));
    EXPECT_EQ(copy->GetSceneCullingMask(), 0x2u);
    EXPECT_EQ(moves, 1);
    const int32_t copyID = copy->GetInstanceID();
    ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone));
    EXPECT_TRUE(Alive(copyID));
}

TEST_F(SceneRootMembershipTest, ARootMovedUnderAnotherScenesTreeLeavesItsRootList)
{
    for (int32_t options : {Transform::kWorldPositionStays, Transform::kLocalPositionStays})
    {
        OpenScenes();
        GameObject& mover = Root(*first, "mover");
        GameObject& parent = Root(*second, "parent");
        ASSERT_TRUE(mover.GetTransform()->SetParent(parent.GetTransform(), options));
        EXPECT_TRUE(RootNames(first->handle).empty()) << options;
        EXPECT_EQ(RootNames(second->handle), (std::vector<std::string>{"parent"})) << options;
        EXPECT_EQ(moves, 1) << options;

        const int32_t moverID = mover.GetInstanceID();
        ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone)) << options;
        ASSERT_TRUE(Alive(moverID)) << options << ": it lives in the other scene now";
        EXPECT_EQ(mover.GetSceneCullingMask(), 0x2u) << options;
    }
}

TEST_F(SceneRootMembershipTest, AChildMadeARootJoinsItsOldRootsSceneAndLeavesWithIt)
{
    const struct
    {
        const char* how;
        std::function<void(Transform& child)> detach;
    } cases[] = {
        {"parent set to none, world pose kept", [](Transform& child) { child.SetParent(nullptr, Transform::kWorldPositionStays); }},
        {"parent set to none, local pose kept", [](Transform& child) { child.SetParent(nullptr, Transform::kLocalPositionStays); }},
        {"parent's children detached", [](Transform& child) { child.GetParent()->DetachChildren(); }},
    };
    for (const auto& c : cases)
    {
        OpenScenes();
        GameObject& root = Root(*first, "root");
        GameObject& child = ChildOf(root);
        c.detach(*child.GetTransform());
        ASSERT_EQ(child.GetTransform()->GetParent(), nullptr) << c.how;
        EXPECT_EQ(RootNames(first->handle), (std::vector<std::string>{"root", "root child"})) << c.how;
        EXPECT_EQ(child.GetSceneCullingMask(), 0x1u) << c.how;
        EXPECT_EQ(moves, 0) << c.how << ": it stayed in its scene";

        const int32_t childID = child.GetInstanceID();
        ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone)) << c.how;
        EXPECT_FALSE(Alive(childID)) << c.how;
    }
}

// Nothing of the object model destroys a Transform before its children, but
// should they outlive it they are roots of its scene and leave with it.
TEST_F(SceneRootMembershipTest, ChildrenOutlivingTheirParentsTransformAreRootsOfItsScene)
{
    GameObject& root = Root(*first, "root");
    GameObject& child = ChildOf(root);
    Transform* transform = root.GetTransform();
    root.EraseComponentAt(0);
    Object::DestroyAndUnregister(transform);
    ASSERT_EQ(child.GetTransform()->GetParent(), nullptr);
    EXPECT_EQ(RootNames(first->handle), (std::vector<std::string>{"root", "root child"}));
    EXPECT_EQ(child.GetSceneCullingMask(), 0x1u);
    EXPECT_EQ(moves, 0);

    const int32_t childID = child.GetInstanceID();
    ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone));
    EXPECT_FALSE(Alive(childID));
}

TEST_F(SceneRootMembershipTest, ARootThatOutlivesItsScenesUnloadHoldsNothingOfTheClosedScene)
{
    GameObject& root = Root(*first, "root");
    auto& unloader = *static_cast<UnloadSceneOnDisable*>(Object::CreateOfType(
        UnloadSceneOnDisable::GetTypeInfo(), &UnloadSceneOnDisable::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    root.AppendComponent(unloader);
    root.Activate();
    unloader.scene = first;

    LogCapture log;
    root.SetActive(false);
    ASSERT_TRUE(unloader.unloaded);
    EXPECT_TRUE(log.Contains("Cannot destroy GameObject while it is being activated or deactivated."));
    ASSERT_TRUE(Alive(root.GetInstanceID()));
    EXPECT_EQ(root.GetTransform()->GetSceneHandle(), nullptr) << "the scene it names is gone";
    EXPECT_EQ(Scenes().FindSceneOfGameObject(root), nullptr);
    EXPECT_EQ(root.GetSceneCullingMask(), second->cullingMask) << "read from the current scene";
    DestroyObjectWithChecks(&root, 0);
}

// A camera that is culling or rendering may not be destroyed: a script that
// unloads its scene meanwhile leaves it to its renderer, out of the scene.
TEST_F(SceneRootMembershipTest, ARootMarkedNotDestroyableNowOutlivesItsScenesUnload)
{
    GameObject& root = Root(*first, "camera");
    const int32_t childID = ChildOf(root).GetInstanceID();
    {
        NotDestroyableScope rendering(*root.GetTransform());
        LogCapture log;
        ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone));
        EXPECT_TRUE(log.Contains("Destroying object \"camera\" is not allowed at this time."));
        EXPECT_FALSE(log.Contains("root object(s) alive"));
        ASSERT_TRUE(Alive(root.GetInstanceID()));
        EXPECT_TRUE(Alive(childID));
        EXPECT_EQ(root.GetTransform()->GetSceneHandle(), nullptr);
    }
    DestroyObjectWithChecks(&root, 0);
}

// Left alive by its scene's unload only while marked, a root goes with the next
// delayed-call pass, unless it was placed in a scene meanwhile or is marked still.
TEST_F(SceneRootMembershipTest, ARootLeftByItsScenesUnloadWhileMarkedGoesOnceTheMarkLifts)
{
    const struct
    {
        const char* how;
        bool movedToAScene;
        bool markedAtThePass;
        bool destroyed;
    } cases[] = {
        {"left in no scene", false, false, true},
        {"moved into a scene meanwhile", true, false, false},
        {"marked still at the pass", false, true, false},
    };
    auto* delayedCalls = static_cast<DelayedCallManager*>(Object::CreateOfType(
        DelayedCallManager::GetTypeInfo(), &DelayedCallManager::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    Object* saved = ManagerContextTryGet(ManagerContext::kDelayedCallManager);
    SetManagerInContext(ManagerContext::kDelayedCallManager, delayedCalls);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        OpenScenes();
        GameObject& root = Root(*first, "camera");
        const int32_t rootID = root.GetInstanceID();
        const int32_t childID = ChildOf(root).GetInstanceID();
        std::optional<NotDestroyableScope> rendering(*root.GetTransform());
        ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone));
        ASSERT_TRUE(Alive(rootID));
        if (!c.markedAtThePass)
            rendering.reset();
        if (c.movedToAScene)
        {
            EXPECT_TRUE(Scenes().MoveGameObjectToScene(root, *second));
        }
        delayedCalls->RunDueCalls(kRunDynamicFrameRate);
        EXPECT_EQ(Alive(rootID), !c.destroyed);
        EXPECT_EQ(Alive(childID), !c.destroyed);
        rendering.reset();
        if (Alive(rootID))
            DestroyObjectWithChecks(&root, 0);
    }
    SetManagerInContext(ManagerContext::kDelayedCallManager, saved);
    Object::DestroyAndUnregister(delayedCalls);
}

// A root's destroy handler that moves a later root of the unloading scene
// elsewhere (another scene, under another scene's tree, kept across loads)
// has it live there: the unload takes only what is still its own.
TEST_F(SceneRootMembershipTest, ARootMovedAwayByAnotherRootsDestroyHandlerOutlivesTheUnload)
{
    const struct
    {
        const char* how;
        std::function<void(GameObject& moved, RuntimeScene& other, GameObject& otherRoot)> move;
        bool kept; // in the scene of objects kept across loads, else in `other`
    } cases[] = {
        {"moved to the other scene", [](GameObject& moved, RuntimeScene& other, GameObject&) {
             EXPECT_TRUE(GetRuntimeSceneManager().MoveGameObjectToScene(moved, other));
         }, false},
        {"kept across loads", [](GameObject& moved, RuntimeScene&, GameObject&) {
             GetRuntimeSceneManager().DontDestroyOnLoad(moved);
         }, true},
        {"kept across loads by its component", [](GameObject& moved, RuntimeScene&, GameObject&) {
             GetRuntimeSceneManager().DontDestroyOnLoad(*moved.GetTransform());
         }, true},
        {"placed under the other scene's root", [](GameObject& moved, RuntimeScene&, GameObject& otherRoot) {
             EXPECT_TRUE(moved.GetTransform()->SetParent(otherRoot.GetTransform()));
         }, false},
    };
    for (const auto& c : cases)
    {
        OpenScenes();
        GameObject& otherRoot = Root(*second, "stays");
        GameObject& mover = Root(*first, "mover");
        GameObject& moved = Root(*first, "moved");
        auto& handler = *static_cast<RunOnDestroy*>(Object::CreateOfType(RunOnDestroy::GetTypeInfo(), &RunOnDestroy::GetTypeInfo(), 0,
                                                                         MemLabelId::BaseObject, kCreateObjectDefault));
        mover.AppendComponent(handler);
        RuntimeScene& other = *second;
        handler.onDestroy = [&] { c.move(moved, other, otherRoot); };
        const int32_t movedID = moved.GetInstanceID();
        const int32_t movedChildID = ChildOf(moved).GetInstanceID();

        ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone)) << c.how;
        if (!Alive(movedID))
        {
            ADD_FAILURE() << c.how << ": destroyed with the scene it left";
            continue;
        }
        EXPECT_TRUE(Alive(movedChildID)) << c.how;
        RuntimeScene* expected = c.kept ? Scenes().GetDontDestroyOnLoadScene() : second;
        EXPECT_EQ(moved.GetTransform()->GetSceneHandle(), expected) << c.how;
        EXPECT_EQ(moved.GetSceneCullingMask(), expected->cullingMask) << c.how;

        const int32_t otherRootID = otherRoot.GetInstanceID();
        Scenes().UnloadAllScenes(true);
        EXPECT_FALSE(Alive(movedID)) << c.how << ": it goes with the scene it lives in";
        EXPECT_FALSE(Alive(otherRootID)) << c.how;
    }
}

// A root's destroy handler that throws as its scene unloads: the throw reaches
// the caller, and the scene's other roots go and the scene closes all the same
// (left, they would outlive every unload in no scene).
TEST_F(SceneRootMembershipTest, ARootsDestroyHandlerThatThrowsLeavesTheRestOfTheSceneToGo)
{
    const struct
    {
        const char* how;
        std::function<void(RuntimeScene&)> close;
    } cases[] = {
        {"unloaded", [](RuntimeScene& scene) { GetRuntimeSceneManager().UnloadScene(scene, kUnloadSceneNone); }},
        {"every scene unloaded", [](RuntimeScene&) { GetRuntimeSceneManager().UnloadAllScenes(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        OpenScenes();
        GameObject& before = Root(*first, "before");
        GameObject& thrower = Root(*first, "thrower");
        GameObject& after = Root(*first, "after");
        auto& handler = *static_cast<RunOnDestroy*>(Object::CreateOfType(RunOnDestroy::GetTypeInfo(), &RunOnDestroy::GetTypeInfo(), 0,
                                                                         MemLabelId::BaseObject, kCreateObjectDefault));
        thrower.AppendComponent(handler);
        handler.onDestroy = [] { throw std::runtime_error("handler failed"); };
        const int32_t handle = first->handle;
        const int32_t ids[] = {before.GetInstanceID(), ChildOf(before).GetInstanceID(), after.GetInstanceID(), ChildOf(after).GetInstanceID()};
        EXPECT_THROW(c.close(*first), std::runtime_error);
        for (int32_t id : ids)
            EXPECT_FALSE(Alive(id)) << id;
        EXPECT_EQ(Scenes().GetSceneByHandle(handle), nullptr);
    }
}

// Closing everything, the objects kept across loads included, takes also what
// a destroy handler kept across loads while the scenes were closing.
TEST_F(SceneRootMembershipTest, ClosingEverythingTakesWhatADestroyHandlerKeptMeanwhile)
{
    GameObject& mover = Root(*first, "mover");
    GameObject& moved = Root(*first, "moved");
    auto& handler = *static_cast<RunOnDestroy*>(Object::CreateOfType(RunOnDestroy::GetTypeInfo(), &RunOnDestroy::GetTypeInfo(), 0,
                                                                     MemLabelId::BaseObject, kCreateObjectDefault));
    mover.AppendComponent(handler);
    handler.onDestroy = [&moved] { GetRuntimeSceneManager().DontDestroyOnLoad(moved); };
    const int32_t movedID = moved.GetInstanceID();

    Scenes().UnloadAllScenes(true);
    EXPECT_FALSE(Alive(movedID));
    EXPECT_TRUE(RootNames(Scenes().GetDontDestroyOnLoadScene()->handle).empty());
}

namespace
{
    RunOnDestroy& AddDestroyHandler(GameObject& gameObject, std::function<void()> run)
    {
        auto& handler = *static_cast<RunOnDestroy*>(Object::CreateOfType(RunOnDestroy::GetTypeInfo(), &RunOnDestroy::GetTypeInfo(), 0,
                                                                         MemLabelId::BaseObject, kCreateObjectDefault));
        gameObject.AppendComponent(handler);
        handler.onDestroy = std::move(run);
        return handler;
    }
}

// What a destroy handler brings into a scene while it unloads, after its root
// list was read, goes with it too instead of living on in no scene.
TEST_F(SceneRootMembershipTest, ARootThatJoinsTheUnloadingSceneMeanwhileGoesWithIt)
{
    // Each arranges the scenes and answers the game objects that must go.
    const struct
    {
        const char* how;
        std::function<std::vector<GameObject*>()> arrange;
        bool closeEverything; // else the first scene alone unloads
    } cases[] = {
        {"another scene's root moved in", [this] {
             GameObject& incoming = Root(*second, "incoming");
             RuntimeScene* closing = first;
             AddDestroyHandler(Root(*first, "mover"), [&incoming, closing] {
                 EXPECT_TRUE(GetRuntimeSceneManager().MoveGameObjectToScene(incoming, *closing));
             });
             return std::vector<GameObject*>{&incoming, &ChildOf(incoming)};
         }, false},
        {"a child its root detached", [this] {
             GameObject& root = Root(*first, "root");
             GameObject& child = ChildOf(root);
             AddDestroyHandler(root, [&child] { child.GetTransform()->SetParent(nullptr); });
             return std::vector<GameObject*>{&child};
         }, false},
        {"closing everything, an earlier scene's root moved into the closing one", [this] {
             GameObject& early = Root(*first, "early");
             RuntimeScene* closing = second;
             AddDestroyHandler(Root(*second, "mover"), [&early, closing] {
                 EXPECT_TRUE(GetRuntimeSceneManager().MoveGameObjectToScene(early, *closing));
             });
             return std::vector<GameObject*>{&early, &ChildOf(early)};
         }, true},
        {"closing everything, kept across loads by a kept object's handler", [this] {
             GameObject& keeper = CreateGameObjectWithComponents("keeper", {"Transform"});
             Scenes().DontDestroyOnLoad(keeper);
             GameObject& loose = CreateGameObjectWithComponents("loose", {"Transform"});
             AddDestroyHandler(keeper, [&loose] { GetRuntimeSceneManager().DontDestroyOnLoad(loose); });
             return std::vector<GameObject*>{&loose};
         }, true},
    };
    for (const auto& c : cases)
    {
        OpenScenes();
        std::vector<int32_t> ids;
        for (GameObject* going : c.arrange())
            ids.push_back(going->GetInstanceID());
        LogCapture log;
        if (c.closeEverything)
            Scenes().UnloadAllScenes(true);
        else
            ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone)) << c.how;
        for (int32_t id : ids)
        {
            EXPECT_FALSE(Alive(id)) << c.how << ": " << Object::IDToPointer(id)->GetName();
            if (Alive(id))
                DestroyObjectWithChecks(Object::IDToPointer(id), 0);
        }
        EXPECT_FALSE(log.Contains("root object(s) alive")) << c.how;
        EXPECT_TRUE(RootNames(Scenes().GetDontDestroyOnLoadScene()->handle).empty()) << c.how;
    }
}

namespace
{
    // A module that, hearing a scene go, moves a root into it as it heard.
    int32_t g_MovedIntoAnnounced = 0;
    void MoveIntoAnnouncedScene(SceneHandle handle)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        auto* gameObject = dynamic_instanceID_cast<GameObject>(std::exchange(g_MovedIntoAnnounced, 0));
        if (RuntimeScene* scene = scenes.GetSceneByHandle(handle); scene != nullptr && gameObject != nullptr)
        {
            EXPECT_TRUE(scenes.MoveGameObjectToScene(*gameObject, *scene));
        }
    }
}

// What hears a scene go may still move a root into it: the closing scene
// takes that root along instead of leaving it alive in no scene at all.
TEST_F(SceneRootMembershipTest, ARootMovedIntoASceneAsItsUnloadIsAnnouncedGoesWithIt)
{
    const struct
    {
        const char* how;
        std::function<void()> close;
    } cases[] = {
        {"unloaded", [this] { ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone)); }},
        {"merged away", [this] { Scenes().MergeScenes(*first, *second); }},
        {"everything closed", [this] { Scenes().UnloadAllScenes(true); }},
    };
    for (const auto& c : cases)
    {
        OpenScenes();
        GameObject& incoming = Root(*second, "incoming");
        const int32_t ids[] = {incoming.GetInstanceID(), ChildOf(incoming).GetInstanceID()};
        g_MovedIntoAnnounced = incoming.GetInstanceID();
        GetGlobalCallbacks().didUnloadScene.Register(MoveIntoAnnouncedScene);
        c.close();
        GetGlobalCallbacks().didUnloadScene.Unregister(MoveIntoAnnouncedScene);
        EXPECT_EQ(g_MovedIntoAnnounced, 0) << c.how;
        for (int32_t id : ids)
            EXPECT_FALSE(Alive(id)) << c.how << ": " << Object::IDToPointer(id)->GetName();
        if (Alive(ids[0]))
            DestroyObjectWithChecks(Object::IDToPointer(ids[0]), 0);
    }
}

// The unload ends, however the destroy handlers go on adding roots: one not
// destroyable now leaves the list each time it is brought back, and handlers
// that make a new root each time are stopped (logged).
TEST_F(SceneRootMembershipTest, DestroyHandlersThatKeepAddingRootsLetTheUnloadEnd)
{
    {
        GameObject& camera = Root(*first, "camera");
        RuntimeScene* closing = first;
        AddDestroyHandler(Root(*first, "mover"), [&camera, closing] {
            EXPECT_TRUE(GetRuntimeSceneManager().MoveGameObjectToScene(camera, *closing));
        });
        {
            NotDestroyableScope rendering(*camera.GetTransform());
            LogCapture log;
            ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone));
            ASSERT_TRUE(Alive(camera.GetInstanceID()));
            EXPECT_EQ(camera.GetTransform()->GetSceneHandle(), nullptr);
            EXPECT_FALSE(log.Contains("root object(s) alive"));
        }
        DestroyObjectWithChecks(&camera, 0);
    }

    OpenScenes();
    // Past this many, a walk that never stops fails instead of hanging.
    constexpr int kGiveUpAfter = 1000;
    int made = 0;
    int32_t lastID = 0;
    RunOnDestroy* lastHandler = nullptr;
    RuntimeScene* closing = first;
    std::function<void()> respawn = [&] {
        if (++made > kGiveUpAfter)
            return;
        GameObject& next = CreateGameObjectWithComponents("respawned", {"Transform"});
        EXPECT_TRUE(GetRuntimeSceneManager().MoveGameObjectToScene(next, *closing));
        lastHandler = &AddDestroyHandler(next, respawn);
        lastID = next.GetInstanceID();
    };
    AddDestroyHandler(Root(*first, "respawner"), respawn);
    LogCapture log;
    ASSERT_TRUE(Scenes().UnloadScene(*first, kUnloadSceneNone));
    EXPECT_LT(made, kGiveUpAfter);
    EXPECT_TRUE(log.Contains("Scene 'First' unloaded leaving 1 root object(s) alive"));
    ASSERT_TRUE(Alive(lastID)) << "the one made by the last pass";
    auto& last = *static_cast<GameObject*>(Object::IDToPointer(lastID));
    EXPECT_EQ(last.GetTransform()->GetSceneHandle(), nullptr);
    lastHandler->onDestroy = nullptr;
    DestroyObjectWithChecks(&last, 0);
}

// Closing everything announces each loaded scene unloading as it is marked,
// before any root goes; a scene still loading is announced as it closes.
// Each is announced once.
TEST_F(SceneRootMembershipTest, ClosingEverythingAnnouncesTheLoadedScenesBeforeAnyRootGoes)
{
    RuntimeScene* loading = Scenes().AddLoadingScene("", -1);
    const std::pair<RuntimeScene*, const char*> roots[] = {{first, "a"}, {second, "b"}, {loading, "c"}};
    for (const auto& [scene, name] : roots)
        AddDestroyHandler(Root(*scene, name), [name = std::string(name)] { Events().push_back("destroyed " + name); });
    const std::string firstHandle = std::to_string(first->handle);
    const std::string secondHandle = std::to_string(second->handle);
    const std::string loadingHandle = std::to_string(loading->handle);
    Events().clear();

    Scenes().UnloadAllScenes(true);
    EXPECT_EQ(Events(), (std::vector<std::string>{"unloaded " + firstHandle, "unloaded " + secondHandle, "destroyed c",
                                                  "unloaded " + loadingHandle, "destroyed b", "destroyed a"}));
}

// A scene that copies and destroys roots all the time (shots, effects) while
// nothing asks for its roots keeps its root list as small as what lives.
TEST_F(SceneRootMembershipTest, RootsCopiedAndDestroyedOverAndOverDoNotPileUpInTheirScene)
{
#if defined(__SANITIZE_ADDRESS__)
    GameObject& source = Root(*first, "source");
    const auto copyAndDestroy = [&source](int times) {
        for (int i = 0; i < times; ++i)
            DestroyObjectWithChecks(CloneObject(source), 0);
    };
    constexpr int kCopies = 1000;
    copyAndDestroy(kCopies);
    const size_t settled = __sanitizer_get_current_allocated_bytes();
    copyAndDestroy(4 * kCopies);
    const size_t grown = __sanitizer_get_current_allocated_bytes();
    // Destroyed roots kept (id, stamp, lookup entry) come to some 180 KiB for these copies; none kept, to nothing.
    EXPECT_LT(grown, settled + 48 * 1024) << "memory grew with every copy that came and went";
    EXPECT_EQ(RootNames(first->handle), (std::vector<std::string>{"source"}));
#else
    GTEST_SKIP() << "the heap is measured by the address sanitizer";
#endif
}

// A root's destroy handler that closes every scene while its scene unloads (by
// itself, for a replacing load, or with everything): the roots after it go too,
// every scene closes once, and one of them not destroyable now (a camera
// rendering) outlives it in no scene instead of naming the one that went.
TEST_F(SceneRootMembershipTest, ADestroyHandlerClosingEverythingAsItsSceneUnloadsLeavesNothingBehind)
{
    enum class Unload
    {
        Scene,
        ReplacingLoad,
        Everything,
    };
    const struct
    {
        const char* how;
        Unload unload;
    } cases[] = {{"its scene unloaded", Unload::Scene}, {"replaced by a load", Unload::ReplacingLoad}, {"everything closed", Unload::Everything}};
    WriteLevel(0, {"arriving"});
    for (const auto& c : cases)
    {
        OpenScenes();
        RuntimeScene& closing = c.unload == Unload::Everything ? *second : *first;
        AddDestroyHandler(Root(closing, "closer"), [] { GetRuntimeSceneManager().UnloadAllScenes(); });
        GameObject& camera = Root(closing, "camera");
        const int32_t cameraChildID = ChildOf(camera).GetInstanceID();
        GameObject& after = Root(closing, "after");
        const int32_t afterID = after.GetInstanceID();
        GameObject& detached = ChildOf(after);
        const int32_t detachedID = detached.GetInstanceID();
        AddDestroyHandler(after, [&detached] { detached.GetTransform()->SetParent(nullptr); });
        const int32_t scenes[] = {first->handle, second->handle};
        Events().clear();
        LogCapture log;
        std::optional<NotDestroyableScope> rendering(*camera.GetTransform());
        switch (c.unload)
        {
        case Unload::Scene:
            EXPECT_TRUE(Scenes().UnloadScene(closing, kUnloadSceneNone)) << c.how;
            break;
        case Unload::ReplacingLoad:
            if (LoadSceneOperation* load = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false))
            {
                Drain();
                EXPECT_TRUE(load->IsDone()) << c.how;
                load->Release();
            }
            break;
        case Unload::Everything:
            Scenes().UnloadAllScenes();
            break;
        }
        EXPECT_EQ(Scenes().GetSceneCount(), 0) << c.how;
        EXPECT_FALSE(Alive(afterID)) << c.how;
        EXPECT_FALSE(log.Contains("root object(s) alive")) << c.how;
        const std::vector<std::string> events = Events();
        for (int32_t scene : scenes)
            EXPECT_EQ(std::count(events.begin(), events.end(), "unloaded " + std::to_string(scene)), 1) << c.how << ", scene " << scene;

        rendering.reset();
        ASSERT_TRUE(Alive(camera.GetInstanceID())) << c.how;
        EXPECT_TRUE(Alive(cameraChildID)) << c.how;
        EXPECT_TRUE(log.Contains("Destroying object \"camera\" is not allowed at this time.")) << c.how;
        // So too a child a later root's destroy handler made a root with the scene gone.
        ASSERT_TRUE(Alive(detachedID)) << c.how;
        for (GameObject* outliving : {&camera, &detached})
        {
            EXPECT_EQ(outliving->GetTransform()->GetSceneHandle(), nullptr) << c.how << ": " << outliving->GetName();
            EXPECT_EQ(Scenes().FindSceneOfGameObject(*outliving), nullptr) << c.how << ": " << outliving->GetName();
        }
        EXPECT_EQ(ChildOf(camera).GetSceneCullingMask(), ~0ull) << c.how << ": no scene is open";
        EXPECT_EQ(detached.GetSceneCullingMask(), ~0ull) << c.how;
        DestroyObjectWithChecks(&camera, 0);
        DestroyObjectWithChecks(&detached, 0);
    }
}
