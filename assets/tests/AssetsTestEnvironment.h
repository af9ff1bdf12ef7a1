#pragma once
// Real level files in a folder of the test's own, the process's scene manager
// over a preload manager of the test's own, and a trace of the scene callbacks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/loading/PreloadManager.h"

class GameObject;
class Object;
class RuntimeSceneManager;

// An object to write into a level: placed under its local id.
struct LevelObject
{
    Object* object;
    int64_t localID;
};

class AssetsTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The folder of this test's level files and cache.
    const std::string& Folder() const { return m_Folder; }
    // Writes a level of root game objects with these names (local ids 1, 2, ...).
    void WriteLevel(int32_t buildIndex, const std::vector<std::string>& rootNames);
    // Writes the objects into `path` with the engine's writer, then destroys them.
    static void WriteObjects(const std::string& path, const std::vector<LevelObject>& objects);
    static GameObject& NewGameObject(const char* name);
    // Root names of the scene, in root order.
    static std::vector<std::string> RootNames(int32_t sceneHandle);
    // Runs the queue until it is empty.
    void Drain() { m_Preload.WaitForAllAsyncOperationsToComplete(); }

    RuntimeSceneManager& Scenes();
    PreloadManager m_Preload;

public:
    // Scene callbacks as they fire: "loaded-before <scene>", "loaded-after <scene>",
    // "finished-mode0", "unloaded <scene>", "active <prev> <new>", "merged <src> <dst>".
    static std::vector<std::string>& Events();

private:
    std::string m_Folder;
};
