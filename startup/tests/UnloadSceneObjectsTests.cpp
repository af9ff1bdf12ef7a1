/*
 * Checks which roots UnloadSceneObjects destroys, in what order, and what it calls around the
 * destruction. Destroy events, scene hooks and the console print all append to s_Trace, so one
 * comparison covers both the set of calls and their order. Some cases add a handler to b that
 * keeps a root, moves one or throws while the unload is running. The unload frees objects the
 * fixture still has references to, so survivors are looked up by instance id before they are
 * touched.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "core/log/Console.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/gameobjects/DestroyObject.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "startup/UnloadSceneObjects.h"

namespace
{
    std::vector<std::string> s_Trace;
    std::vector<std::string> s_ConsoleFormats;
    std::vector<std::string> s_ConsoleTexts;

    int32_t RecordConsole(int32_t, const char* format, va_list args)
    {
        // vsnprintf cuts a longer text at 255 characters and still terminates it. The format is
        // stored apart from the text because the text holds a time that differs from run to run.
        char text[256];
        std::vsnprintf(text, sizeof(text), format, args);
        s_ConsoleFormats.push_back(format);
        s_ConsoleTexts.push_back(text);
        s_Trace.push_back("print");
        return 0;
    }

    void TraceDestroyed(void*, Object* object, int32_t mode)
    {
        // The name is copied into the trace during the event, while the object can still be read.
        if (mode == kObjectEventDestroyed)
            s_Trace.push_back(std::string("~") + object->GetName());
    }

    // a ─ a1 ─ a2, b, kept (persistent) ─ k1, hidden (hide flag 4); all roots active.
    class UnloadSceneObjectsTest : public ::testing::Test
    {
    protected:
        UnloadSceneObjectsTest() : m_SavedHooks(GetSceneUnloadHooks())
        {
            s_Trace.clear();
            s_ConsoleFormats.clear();
            s_ConsoleTexts.clear();
            SetConsolePrintHook(&RecordConsole);
            // Replaces the process-wide hooks; the copy taken in the initializer list goes back in
            // the destructor.
            GetSceneUnloadHooks() = SceneUnloadHooks{};
            // Filled, so the log of an empty slot stays out of the console trace.
            GetSceneUnloadHooks().releaseFrameGraphicsAllocations = [] {};
            GetSceneUnloadHooks().markLoadedScenesUnloading = [] {};
            GetSceneUnloadHooks().finishUnloadingScenes = [] {};
            // Only kept is marked. k1 is not, so it survives through its root alone.
            Object::SetIsPersistent(kept, true);
            hidden.SetHideFlags(4);
            // The order here fixes the indexes passed to Alive: a 0, a1 1, a2 2, b 3, kept 4, k1
            // 5, hidden 6.
            for (GameObject* gameObject : { &a, &a1, &a2, &b, &kept, &k1, &hidden })
            {
                gameObject->AddEvent(&TraceDestroyed, nullptr);
                ids.push_back(gameObject->GetInstanceID());
            }
            for (GameObject* root : { &a, &b, &kept, &hidden })
                root->Activate();
        }
        ~UnloadSceneObjectsTest() override
        {
            SetConsolePrintHook(nullptr);
            GetSceneUnloadHooks() = m_SavedHooks;
            // This pass finishes before anything is destroyed, because destroying a root takes its
            // children along. Survivors lose the trace handler first, so the fixture's own cleanup
            // records nothing.
            for (int32_t id : ids)
            {
                if (Object* left = Object::IDToPointer(id); left != nullptr && left->Is<GameObject>())
                {
                    left->RemoveEvent(&TraceDestroyed, nullptr);
                    Object::SetIsPersistent(*left, false);
                }
            }
            // Each id is looked up afresh: once a is gone, the ids of a1 and a2 lead to no object,
            // where pointers collected earlier would dangle.
            for (int32_t id : ids)
                DestroyObjectWithChecks(Object::IDToPointer(id), 0);
        }
        // Compares addresses and never reads gameObject, which may already be destroyed. The index
        // must be that object's place in ids.
        bool Alive(const GameObject& gameObject, size_t index) const { return Object::IDToPointer(ids[index]) == &gameObject; }

        // Members are initialized in declaration order, so a parent has to stand before its
        // children. Moving b ahead of a would also change their ids and with them the expected
        // traces.
        GameObject& a = MakeGameObject("a");
        GameObject& a1 = MakeGameObject("a1", &a);
        GameObject& a2 = MakeGameObject("a2", &a1);
        GameObject& b = MakeGameObject("b");
        GameObject& kept = MakeGameObject("kept");
        GameObject& k1 = MakeGameObject("k1", &kept);
        GameObject& hidden = MakeGameObject("hidden");
        std::vector<int32_t> ids;

    private:
        SceneUnloadHooks m_SavedHooks;
    };
}

TEST_F(UnloadSceneObjectsTest, RootsGoWithTheirChildrenPersistentAndHideFlag4RootsStay)
{
    UnloadSceneObjects();
    // b has the lower id and goes before a; within a the deepest child is reported first, then a1,
    // then a itself.
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "~b", "~a2", "~a1", "~a", "print" }));
    EXPECT_TRUE(Alive(kept, 4));
    EXPECT_TRUE(Alive(k1, 5));
    EXPECT_TRUE(Alive(hidden, 6));
    EXPECT_EQ(k1.GetTransform()->GetParent(), kept.GetTransform());
}

// A root kept across loads (moved to the scene that outlives them) stays with
// its children; a root of a loaded scene still goes.
TEST_F(UnloadSceneObjectsTest, ARootKeptAcrossLoadsStaysWithItsChildren)
{
    RuntimeSceneManager& scenes = GetRuntimeSceneManager();
    // The scenes let go of the roots before the fixture destroys them.
    struct ResetScenes
    {
        // As a destructor this also runs when an ASSERT below leaves the test early.
        ~ResetScenes() { GetRuntimeSceneManager().Reset(); }
    } resetScenes;
    RuntimeScene* loaded = scenes.CreateScene("Loaded", CreateSceneParameters{});
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(scenes.MoveGameObjectToScene(b, *loaded));
    scenes.DontDestroyOnLoad(a);
    ASSERT_EQ(scenes.FindSceneOfGameObject(a), scenes.GetDontDestroyOnLoadScene());

    UnloadSceneObjects();
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "~b", "print" }));
    EXPECT_TRUE(Alive(a, 0));
    ASSERT_TRUE(Alive(a2, 2));
    EXPECT_EQ(a2.GetTransform()->GetParent(), a1.GetTransform());
}

// A root a destroy handler keeps across loads during the unload stays too.
TEST_F(UnloadSceneObjectsTest, ARootKeptAcrossLoadsDuringTheUnloadStays)
{
    struct ResetScenes
    {
        ~ResetScenes() { GetRuntimeSceneManager().Reset(); }
    } resetScenes;
    // Newer objects have lower ids: b goes first and keeps a.
    b.AddEvent([](void* data, Object*, int32_t mode) {
        if (mode == kObjectEventDestroyed)
            GetRuntimeSceneManager().DontDestroyOnLoad(*static_cast<GameObject*>(data));
    }, &a);
    UnloadSceneObjects();
    // a was an ordinary root when the unload began, so its absence here shows that a root's fate
    // is settled when its turn comes, not before the first destruction.
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "~b", "print" }));
    ASSERT_TRUE(Alive(a, 0));
    EXPECT_EQ(GetRuntimeSceneManager().FindSceneOfGameObject(a), GetRuntimeSceneManager().GetDontDestroyOnLoadScene());
    ASSERT_TRUE(Alive(a2, 2));
    EXPECT_EQ(a2.GetTransform()->GetParent(), a1.GetTransform());
}

// Once under hidden, a is no longer a root, and hidden itself survives. A single pass over the
// roots would leave a alive there, so the expected trace needs a further look after the first
// pass.
TEST_F(UnloadSceneObjectsTest, ARootMovedUnderASurvivorDuringTheFirstPassStillGoes)
{
    struct Move
    {
        Transform* child;
        Transform* parent;
    } move{ a.GetTransform(), hidden.GetTransform() };
    // Newer objects have lower ids: b goes first and moves a, which the first pass then skips.
    b.AddEvent([](void* data, Object*, int32_t mode) {
        // The entry is written only if SetParent succeeds, so a refused move fails the comparison
        // instead of passing unnoticed.
        if (mode == kObjectEventDestroyed && static_cast<Move*>(data)->child->SetParent(static_cast<Move*>(data)->parent))
            s_Trace.push_back("a moved under hidden");
    }, &move);
    UnloadSceneObjects();
    // The move stands before "~b" because the handler added last to b runs before the fixture's
    // own.
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "a moved under hidden", "~b", "~a2", "~a1", "~a", "print" }));
    EXPECT_TRUE(Alive(hidden, 6));
    EXPECT_TRUE(hidden.GetTransform()->GetChildren().empty());
}

TEST_F(UnloadSceneObjectsTest, ScenesAreToldAroundTheDestructionAndTheTimeIsPrinted)
{
    SceneUnloadHooks& hooks = GetSceneUnloadHooks();
    hooks.releaseFrameGraphicsAllocations = [] { s_Trace.push_back("releaseFrameAllocations"); };
    hooks.markLoadedScenesUnloading = [] { s_Trace.push_back("scenesUnloading"); };
    hooks.finishUnloadingScenes = [] { s_Trace.push_back("scenesUnloaded"); };
    auto didUnload = [] { s_Trace.push_back("didUnloadSceneObjects"); };
    GetGlobalCallbacks().didUnloadSceneObjects.Register(didUnload);
    UnloadSceneObjects();
    // Taken out before the checks: the ASSERT below can leave the test early, and the callback
    // would then stay in the global list.
    GetGlobalCallbacks().didUnloadSceneObjects.Unregister(didUnload);

    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "releaseFrameAllocations", "scenesUnloading", "~b", "~a2", "~a1", "~a",
                                                  "scenesUnloaded", "didUnloadSceneObjects", "print" }));
    ASSERT_EQ(s_ConsoleFormats.size(), 1u);
    EXPECT_EQ(s_ConsoleFormats[0], "UnloadTime: %f ms\n");
    // The time varies, so only its shape is checked: %f writes six decimals, as in "1.500000", and
    // regex_match has to cover the whole text with its line break.
    EXPECT_TRUE(std::regex_match(s_ConsoleTexts[0], std::regex("UnloadTime: [0-9]+\\.[0-9]{6} ms\n"))) << s_ConsoleTexts[0];
}

// A destroy callback that throws (a script's OnDestroy) leaves no other scene
// object alive and the scenes told of the end; the caller gets the throw after.
TEST_F(UnloadSceneObjectsTest, AThrowingDestroyLeavesTheOtherRootsToGoAndTheScenesTold)
{
    SceneUnloadHooks& hooks = GetSceneUnloadHooks();
    // The other two hooks stay the fixture's empty ones, which is why the expected trace has no
    // entry for them.
    hooks.finishUnloadingScenes = [] { s_Trace.push_back("scenesUnloaded"); };
    auto didUnload = [] { s_Trace.push_back("didUnloadSceneObjects"); };
    GetGlobalCallbacks().didUnloadSceneObjects.Register(didUnload);
    // Newer objects have lower ids: b goes first.
    b.AddEvent([](void*, Object*, int32_t mode) {
        if (mode == kObjectEventDestroyed)
            throw std::runtime_error("OnDestroy failed");
    }, nullptr);
    EXPECT_THROW(UnloadSceneObjects(), std::runtime_error);
    GetGlobalCallbacks().didUnloadSceneObjects.Unregister(didUnload);

    // b's throwing handler runs before the tracing one, so "~b" shows that the remaining handlers
    // of b are still called after the throw. The print is still expected too.
    EXPECT_EQ(s_Trace, (std::vector<std::string>{ "~b", "~a2", "~a1", "~a", "scenesUnloaded", "didUnloadSceneObjects", "print" }));
    EXPECT_FALSE(Alive(a, 0));
    EXPECT_TRUE(Alive(kept, 4));
}
