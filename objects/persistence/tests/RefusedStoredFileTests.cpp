#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/PreloadData.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/persistence/tests/StoredObjects.h"

// A stored file that is there but may not be read is no missing file: every
// way that reaches it says why it cannot be opened, once, and reads nothing.
TEST(RefusedStoredFile, AFileRefusedByPermissionIsReportedAsSuch)
{
    const struct
    {
        const char* name;
        std::function<void(PersistentManager&, const std::string&)> reach;
    } cases[] = {
        {"object by id", [](PersistentManager& manager, const std::string& path) {
             EXPECT_EQ(manager.LoadObject(manager.InstanceIDForPathAndLocalID(path.c_str(), 1)), nullptr);
         }},
        {"whole file", [](PersistentManager& manager, const std::string& path) { EXPECT_NE(manager.LoadFileCompletely(path.c_str()), 0); }},
        {"in batches", [](PersistentManager& manager, const std::string& path) {
             EXPECT_NE(manager.LoadFileInBatches(path.c_str(), 4, nullptr, nullptr), 0);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("refused");
        // What it holds is never read.
        std::ofstream(path, std::ios::binary) << "stored";
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        if (const int opened = ::open(path.c_str(), O_RDONLY); opened >= 0)
        {
            ::close(opened);
            GTEST_SKIP() << "permissions do not refuse the superuser";
        }
        PersistentManager manager;
        LogCapture log;
        c.reach(manager, path);
        c.reach(manager, path);
        EXPECT_FALSE(manager.IsFileLoaded(path.c_str()));
        EXPECT_EQ(log.Count("Cannot open serialized file '" + path + "': access is denied"), 1);
        EXPECT_EQ(log.entries().size(), 1u);
        ::chmod(path.c_str(), 0600);
    }
}

namespace
{
std::string FileBytes(const std::string& path)
{
    std::ifstream stored(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>());
}
}

// What a stored file that cannot be read holds is not known, so neither is
// what of it is not in memory: writing over it would lose that.
TEST(RefusedStoredFile, AFileThatCannotBeReadIsNotWrittenOver)
{
    const std::string path = TempPath("unread");
    WriteAndDestroy({{NewObject<PreloadData>(), path, 1}, {NewObject<PreloadData>(), path, 2}});
    const std::string before = FileBytes(path);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (const int opened = ::open(path.c_str(), O_RDONLY); opened >= 0)
    {
        ::close(opened);
        ::chmod(path.c_str(), 0600);
        GTEST_SKIP() << "permissions do not refuse the superuser";
    }
    PersistentManager manager;
    PreloadData* const added = NewObject<PreloadData>();
    manager.MakeObjectPersistent(*added, path.c_str(), 1);
    {
        LogCapture log;
        EXPECT_FALSE(manager.WriteFile(path.c_str()));
        EXPECT_EQ(log.Count("Cannot write '" + path + "'"), 1);
    }
    ::chmod(path.c_str(), 0600);
    EXPECT_TRUE(FileBytes(path) == before) << "the file was written over";
    Object::DestroyAndUnregister(added);
}
