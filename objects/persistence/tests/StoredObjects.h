#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

#include "objects/persistence/PersistentManager.h"
#include "objects/types/Object.h"

// Removes the files TempPath named when the test program ends.
class TempFileCleanup : public ::testing::Environment
{
public:
    static std::vector<std::string>& Paths()
    {
        static std::vector<std::string> paths;
        return paths;
    }
    void TearDown() override
    {
        for (const std::string& path : Paths())
            ::unlink(path.c_str());
    }
};
inline ::testing::Environment* const g_TempFileCleanup = ::testing::AddGlobalTestEnvironment(new TempFileCleanup);

// A new file under the test's temporary folder on every call: a test run
// again (--gtest_repeat) must not meet the files, ids and destroyed-object
// records the manager keeps from its last run.
inline std::string TempPath(const char* name)
{
    static int calls = 0;
    std::string path = ::testing::TempDir() + "vistrel_" + std::to_string(::getpid()) + "_" + std::to_string(++calls) + "_" + name;
    TempFileCleanup::Paths().push_back(path);
    return path;
}

struct Placement
{
    Object* object;
    std::string path;
    int64_t localID;
    // GameObjects and their components are destroyed as a tree by the caller.
    bool destroyAfterWriting = true;
};

// Writes the objects into their files the way a packing tool does, then
// destroys them: what is loaded afterwards comes from the files alone.
inline void WriteAndDestroy(const std::vector<Placement>& placements)
{
    PersistentManager writer;
    std::vector<std::string> paths;
    for (const Placement& placement : placements)
    {
        writer.MakeObjectPersistent(*placement.object, placement.path.c_str(), placement.localID);
        if (std::find(paths.begin(), paths.end(), placement.path) == paths.end())
            paths.push_back(placement.path);
    }
    for (const std::string& path : paths)
        ASSERT_TRUE(writer.WriteFile(path.c_str()));
    for (const Placement& placement : placements)
    {
        if (placement.destroyAfterWriting)
            Object::DestroyAndUnregister(placement.object);
    }
}

// The instance id the process's persistent manager gives that object of that file.
inline int32_t IDFor(const std::string& path, int64_t localID)
{
    return GetPersistentManager().InstanceIDForPathAndLocalID(path.c_str(), localID);
}
