/*
 * Gives each test a folder, a preload queue and a record of scene callbacks, on top of an engine
 * started once for the process. The scene manager, the global callbacks and the event list are
 * shared by the whole process, so SetUp points them at the running test and TearDown detaches them
 * again. Tests write levels through WriteLevel, load them through Scenes() and m_Preload, then
 * compare Events() and RootNames() with what they expect.
 */
#include "assets/tests/AssetsTestEnvironment.h"

#include "assets/scenes/LoadedObjects.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "assets/scenes/RuntimeScene.h"
#include "core/log/Console.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/GlobalCallbacks.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/gameobjects/GameObject.h"
#include "objects/managers/BatchDelete.h"
#include "objects/managers/ManagerContext.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "objects/settings/BuildSettings.h"
#include "objects/types/ObjectModelStartup.h"
#include "serialization/tests/FieldTestRuntime.h"

namespace
{
    std::string Base()
    {
        return (TestProcessFolder() / "assets").string();
    }

    void OnBeforeAfterLoad(SceneHandle scene, LoadedObjects& loaded, int32_t mode)
    {
        // Scene 3 loaded additively with two objects gives "loaded-before 3 mode 1 objects 2".
        AssetsTest::Events().push_back("loaded-before " + std::to_string(scene) + " mode " + std::to_string(mode) + " objects " +
                                       std::to_string(loaded.instanceIDs.size()));
    }
    void OnAfterAfterLoad(SceneHandle scene, LoadedObjects&, int32_t)
    {
        AssetsTest::Events().push_back("loaded-after " + std::to_string(scene));
    }
    void OnFinishedMode0() { AssetsTest::Events().push_back("finished-mode0"); }
    void OnUnloaded(SceneHandle scene) { AssetsTest::Events().push_back("unloaded " + std::to_string(scene)); }
    void OnActive(SceneHandle previous, SceneHandle next)
    {
        AssetsTest::Events().push_back("active " + std::to_string(previous) + " " + std::to_string(next));
    }
    void OnMerged(SceneHandle source, SceneHandle destination)
    {
        AssetsTest::Events().push_back("merged " + std::to_string(source) + " " + std::to_string(destination));
    }

    BuildSettings* g_BuildSettings = nullptr;
}

// The recorders above are plain functions without a fixture to reach, so the list is static and
// returned by reference.
std::vector<std::string>& AssetsTest::Events()
{
    static std::vector<std::string> events;
    return events;
}

void AssetsTest::SetUpTestSuite()
{
    // GoogleTest calls this for each suite built on the fixture, but the object model starts once
    // per process: later suites return early.
    static bool started = false;
    if (started)
        return;
    started = true;
    StartObjectModel();
    // The user scripts ("Assembly-CSharp.dll") open, so levels and collections meet real script components.
    ASSERT_TRUE(OpenManagedTestAssemblies("Assembly-CSharp.dll"));
    StartBatchDeleteThread();
    g_BuildSettings = static_cast<BuildSettings*>(Object::CreateOfType(
        BuildSettings::GetTypeInfo(), &BuildSettings::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
    for (const char* path : {"Assets/Scenes/Main.scene", "Assets/Scenes/Extra.scene", "Assets/Scenes/Third.scene"})
        g_BuildSettings->scenes.push_back(core::string(path));
    SetManagerInContext(ManagerContext::kBuildSettings, g_BuildSettings);
}

void AssetsTest::SetUp()
{
    // Counted up before use, so the first test gets "assets/1" and the second "assets/2", and
    // neither meets the other's levels.
    static int counter = 0;
    m_Folder = Base() + "/" + std::to_string(++counter);
    ASSERT_TRUE(CreateDirectoryRecursive(m_Folder.c_str()));
    Scenes().SetPlayerDataFolder(m_Folder.c_str());
    Scenes().SetPreloadManager(&m_Preload);
    // Drops what the previous test's TearDown recorded: its scenes close while the recorders are
    // still registered.
    Events().clear();
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.beforeAfterLoad.Register(OnBeforeAfterLoad);
    callbacks.afterAfterLoad.Register(OnAfterAfterLoad);
    callbacks.didFinishLoadingMode0.Register(OnFinishedMode0);
    callbacks.didUnloadScene.Register(OnUnloaded);
    callbacks.activeSceneChanged.Register(OnActive);
    callbacks.scenesMerged.Register(OnMerged);
}

void AssetsTest::TearDown()
{
    // The queue stops before the scenes go, so no queued load is left to fill a scene being
    // closed.
    m_Preload.Stop();
    Scenes().UnloadAllScenes(true);
    Scenes().Reset();
    // m_Preload dies with the fixture while the manager lives on, so the pointer must not stay.
    Scenes().SetPreloadManager(nullptr);
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.beforeAfterLoad.Unregister(OnBeforeAfterLoad);
    callbacks.afterAfterLoad.Unregister(OnAfterAfterLoad);
    callbacks.didFinishLoadingMode0.Unregister(OnFinishedMode0);
    callbacks.didUnloadScene.Unregister(OnUnloaded);
    callbacks.activeSceneChanged.Unregister(OnActive);
    callbacks.scenesMerged.Unregister(OnMerged);
    DeleteFileOrDirectory(m_Folder.c_str());
}

RuntimeSceneManager& AssetsTest::Scenes()
{
    return GetRuntimeSceneManager();
}

GameObject& AssetsTest::NewGameObject(const char* name)
{
    auto* gameObject = static_cast<GameObject*>(Object::CreateOfType(GameObject::GetTypeInfo(), &GameObject::GetTypeInfo(), 0,
                                                                     MemLabelId::BaseObject, kCreateObjectDefault));
    gameObject->SetName(name);
    return *gameObject;
}

// The writer is a local manager, apart from the process's own. WriteFile gets only the path, so
// the objects must be placed under it first. Afterwards the pointers in `objects` are dangling;
// callers must not use them again.
void AssetsTest::WriteObjects(const std::string& path, const std::vector<LevelObject>& objects)
{
    PersistentManager writer;
    for (const LevelObject& placed : objects)
        writer.MakeObjectPersistent(*placed.object, path.c_str(), placed.localID);
    ASSERT_TRUE(writer.WriteFile(path.c_str()));
    for (const LevelObject& placed : objects)
    {
        // The file now holds the data, so the object stops counting as persistent before it is
        // destroyed.
        Object::SetIsPersistent(*placed.object, false);
        Object::DestroyAndUnregister(placed.object);
    }
}

void AssetsTest::WriteLevel(int32_t buildIndex, const std::vector<std::string>& rootNames)
{
    std::vector<LevelObject> objects;
    // Names {"A", "B"} get ids 1 and 2; a repeated name still makes an object of its own.
    int64_t localID = 1;
    for (const std::string& name : rootNames)
        objects.push_back({&NewGameObject(name.c_str()), localID++});
    WriteObjects(Scenes().GetLevelPath(buildIndex).c_str(), objects);
}

// An unknown handle and a scene without roots both give an empty list. Roots are held as instance
// ids, so each listed one must still resolve to a live object.
std::vector<std::string> AssetsTest::RootNames(int32_t sceneHandle)
{
    std::vector<std::string> names;
    RuntimeScene* scene = GetRuntimeSceneManager().GetSceneByHandle(sceneHandle);
    if (scene == nullptr)
        return names;
    for (int32_t id : scene->GetRoots())
        names.push_back(Object::IDToPointer(id)->GetName());
    return names;
}
