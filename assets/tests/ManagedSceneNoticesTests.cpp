/*
 * Checks what scripts are told about active-scene changes when native callbacks interfere with
 * them. The fixture replaces method pointers in the shared CoreScriptingClasses with those of a
 * reflected listener, which appends its notices as text to one static list. Each test loads two
 * levels, clears that list, drives RuntimeSceneManager with a callback registered that unloads a
 * scene or throws, and compares the text heard. The list and the global callbacks outlive a test,
 * so both have to be reset.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "assets/scenes/LoadSceneOperation.h"
#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "assets/tests/AssetsTestEnvironment.h"
#include "core/utilities/GlobalCallbacks.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "sdk/runtime/fixture/TestScripts.h"

namespace AssetsTestScripts
{
    // Stands in for the managed scene manager: notes the active-scene changes it hears.
    class ActiveSceneListener : public System::Object
    {
        RT_CLASS(ActiveSceneListener, System::Object)
    public:
        static void Changed(int32_t previous, int32_t next)
        {
            heard.push_back(std::to_string(previous) + " " + std::to_string(next));
        }
        // The prefix keeps load notices apart from change notices, which share the list. The
        // second argument is not recorded.
        static void Loaded(int32_t handle, int32_t) { heard.push_back("loaded " + std::to_string(handle)); }
        static inline std::vector<std::string> heard;
    };
}

RT_REFLECT(AssetsTestScripts::ActiveSceneListener)
{
    b.Describe("", "ActiveSceneListener", TestScripts::gScriptsImage, rt::kTypePublic);
    // The fixture and the second test find these methods by name and a parameter count of 2, so a
    // new name or signature has to be changed there as well.
    b.Method("Changed", &AssetsTestScripts::ActiveSceneListener::Changed);
    b.Method("Loaded", &AssetsTestScripts::ActiveSceneListener::Loaded);
}

namespace
{
    using Heard = std::vector<std::string>;
    using AssetsTestScripts::ActiveSceneListener;

    class ManagedSceneNoticesTest : public AssetsTest
    {
    protected:
        void SetUp() override
        {
            AssetsTest::SetUp();
            CoreScriptingClasses& classes = *GetCoreScriptingClasses();
            // The whole struct is copied before a field is replaced, so TearDown can put the
            // former methods back for later tests.
            m_Saved = classes;
            classes.sceneManager = ActiveSceneListener::StaticClass();
            classes.sceneManager_Internal_ActiveSceneChanged = ScriptingFindMethod(ActiveSceneListener::StaticClass(), "Changed", 2);
            // With these two null, the list holds change notices alone unless a test sets one of
            // them itself.
            classes.sceneManager_Internal_SceneLoaded = nullptr;
            classes.sceneManager_Internal_SceneUnloaded = nullptr;
            ASSERT_NE(classes.sceneManager_Internal_ActiveSceneChanged, nullptr);
            ActiveSceneListener::heard.clear();
        }
        void TearDown() override
        {
            *GetCoreScriptingClasses() = m_Saved;
            AssetsTest::TearDown();
        }
        // Runs a load to its end and returns the scene's handle. The result is 0 when no operation
        // was made or no scene has that build index afterwards, so callers assert that it is not
        // 0.
        int32_t Load(int32_t buildIndex, LoadSceneMode mode)
        {
            LoadSceneOperation* operation = Scenes().LoadSceneAsync("", buildIndex, {mode, 0}, false);
            if (operation == nullptr)
                return 0;
            Drain();
            operation->Release();
            RuntimeScene* scene = Scenes().FindSceneByBuildIndex(buildIndex);
            return scene != nullptr ? scene->handle : 0;
        }
        // Builds the same text as Changed does, so Change(0, 5) equals the notice "0 5".
        static std::string Change(int32_t previous, int32_t next) { return std::to_string(previous) + " " + std::to_string(next); }

    private:
        CoreScriptingClasses m_Saved;
    };

    void ThrowAsTheActiveSceneChanges(SceneHandle, SceneHandle) { throw std::runtime_error("module failed"); }

    // A module that closes this scene at once when it is made active.
    SceneHandle g_TurnedAway = 0;
    // When the active scene changes back to another one, next differs from g_TurnedAway and
    // nothing is unloaded, so a nested call ends here.
    void UnloadTurnedAwaySceneMadeActive(SceneHandle, SceneHandle next)
    {
        RuntimeSceneManager& scenes = GetRuntimeSceneManager();
        if (RuntimeScene* scene = next == g_TurnedAway ? scenes.GetSceneByHandle(next) : nullptr)
            scenes.UnloadScene(*scene, kUnloadSceneNone);
    }
}

// Scripts hear every change of the active scene in the order it happened, so
// the last they hear names the scene active now, also when a module closed
// the scene just made active as it heard of it.
TEST_F(ManagedSceneNoticesTest, ScriptsLastHearOfTheSceneActiveNow)
{
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    const int32_t first = Load(0, kLoadSceneSingle);
    const int32_t second = Load(1, kLoadSceneAdditive);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    // The additive load adds no entry because the first scene stays active. The 0 is the previous
    // handle when no scene was active before.
    EXPECT_EQ(ActiveSceneListener::heard, (Heard{Change(0, first)}));

    ActiveSceneListener::heard.clear();
    ASSERT_TRUE(Scenes().SetActiveScene(Scenes().GetSceneByHandle(second)));
    ASSERT_TRUE(Scenes().SetActiveScene(Scenes().GetSceneByHandle(first)));
    EXPECT_EQ(ActiveSceneListener::heard, (Heard{Change(first, second), Change(second, first)}));

    ActiveSceneListener::heard.clear();
    g_TurnedAway = second;
    // No assertion stands between Register and Unregister, as an early return there would leave
    // the callback in place for later tests.
    GetGlobalCallbacks().activeSceneChanged.Register(UnloadTurnedAwaySceneMadeActive);
    const bool made = Scenes().SetActiveScene(Scenes().GetSceneByHandle(second));
    GetGlobalCallbacks().activeSceneChanged.Unregister(UnloadTurnedAwaySceneMadeActive);
    // The call still reports success, although the scene it activated is gone when it returns and
    // the first one is active again.
    EXPECT_TRUE(made);
    EXPECT_EQ(Scenes().GetSceneByHandle(second), nullptr);
    ASSERT_NE(Scenes().GetActiveScene(), nullptr);
    EXPECT_EQ(Scenes().GetActiveScene()->handle, first);
    ASSERT_FALSE(ActiveSceneListener::heard.empty());
    EXPECT_EQ(ActiveSceneListener::heard.back(), Change(second, first));
    // The second handle no longer names a scene once the module has run, so this notice must be
    // missing from the whole list, not just from its end.
    for (const std::string& change : ActiveSceneListener::heard)
        EXPECT_NE(change, Change(first, second)) << "heard after the scene it names closed";
}

// A module that throws as it hears of the active scene changing: the throw
// reaches the caller, and scripts still hear of the change, and of the scene
// loaded when a load made it active.
TEST_F(ManagedSceneNoticesTest, ScriptsHearOfTheChangeAndTheLoadAModuleThrewAt)
{
    GetCoreScriptingClasses()->sceneManager_Internal_SceneLoaded = ScriptingFindMethod(ActiveSceneListener::StaticClass(), "Loaded", 2);
    WriteLevel(0, {"a"});
    WriteLevel(1, {"b"});
    const int32_t first = Load(0, kLoadSceneSingle);
    const int32_t second = Load(1, kLoadSceneAdditive);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);

    ActiveSceneListener::heard.clear();
    GetGlobalCallbacks().activeSceneChanged.Register(ThrowAsTheActiveSceneChanges);
    EXPECT_THROW(Scenes().SetActiveScene(Scenes().GetSceneByHandle(second)), std::runtime_error);
    GetGlobalCallbacks().activeSceneChanged.Unregister(ThrowAsTheActiveSceneChanges);
    EXPECT_EQ(ActiveSceneListener::heard, (Heard{Change(first, second)}));

    Scenes().UnloadAllScenes();
    ActiveSceneListener::heard.clear();
    // The operation is made and checked before the throwing callback is registered, so the throw
    // has to come out of Drain, where the scene becomes active.
    LoadSceneOperation* operation = Scenes().LoadSceneAsync("", 0, {kLoadSceneSingle, 0}, false);
    ASSERT_NE(operation, nullptr);
    GetGlobalCallbacks().activeSceneChanged.Register(ThrowAsTheActiveSceneChanges);
    EXPECT_THROW(Drain(), std::runtime_error);
    GetGlobalCallbacks().activeSceneChanged.Unregister(ThrowAsTheActiveSceneChanges);
    // The handle comes from the operation itself, so it must be read before Release.
    const int32_t loaded = operation->GetSceneHandle();
    operation->Release();
    // UnloadAllScenes left no active scene, hence the previous handle 0. The load notice must
    // follow the change notice even though the callback threw between the two steps of the load.
    EXPECT_EQ(ActiveSceneListener::heard, (Heard{Change(0, loaded), "loaded " + std::to_string(loaded)}));
}
