#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/utilities/tests/AsNobody.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/tests/TestComponents.h"
#include "objects/managers/PreloadData.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/persistence/tests/StoredObjects.h"

namespace
{
constexpr int kPermissionsDoNotRefuse = 3;

// Permissions do not refuse root: there the steps run in a child as an
// unprivileged user, and what they expect fails the child's exit code.
// The steps get a folder of their own, removed after; they answer
// kPermissionsDoNotRefuse when a file of mode 0 opens all the same.
void RunWherePermissionsRefuse(const std::function<int(const std::string& folder)>& steps)
{
    if (::geteuid() == 0)
    {
        const int exitCode = ExitCodeAsNobody([&steps](const std::string& top) {
            const int answer = steps(top);
            return ::testing::Test::HasFailure() ? 1 : answer;
        });
        if (exitCode == kPermissionsDoNotRefuse)
            GTEST_SKIP() << "permissions do not refuse an unprivileged user here";
        EXPECT_EQ(exitCode, 0) << "1: an expectation failed (printed above), 2: the user could not be changed, 4: no folder, 5: the child did not end";
        return;
    }
    const std::string folder = MakeUniqueFolder(std::filesystem::temp_directory_path(), "refused");
    ASSERT_FALSE(folder.empty());
    if (steps(folder) == kPermissionsDoNotRefuse)
        GTEST_SKIP() << "permissions do not refuse this user";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Whether a file of mode 0 stays closed to this process.
bool PermissionsRefuse(const std::string& path)
{
    const int opened = ::open(path.c_str(), O_RDONLY);
    if (opened < 0)
        return true;
    ::close(opened);
    return false;
}
}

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
    RunWherePermissionsRefuse([&cases](const std::string& folder) {
        int next = 0;
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            const std::string path = folder + "/refused" + std::to_string(++next);
            // What it holds is never read.
            std::ofstream(path, std::ios::binary) << "stored";
            if (::chmod(path.c_str(), 0) != 0 || !PermissionsRefuse(path))
                return kPermissionsDoNotRefuse;
            PersistentManager manager;
            LogCapture log;
            c.reach(manager, path);
            c.reach(manager, path);
            EXPECT_FALSE(manager.IsFileLoaded(path.c_str()));
            EXPECT_EQ(log.Count("Cannot open serialized file '" + path + "': access is denied"), 1);
            EXPECT_EQ(log.entries().size(), 1u);
        }
        return 0;
    });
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
    RunWherePermissionsRefuse([](const std::string& folder) {
        const std::string path = folder + "/unread";
        WriteAndDestroy({{NewObject<PreloadData>(), path, 1}, {NewObject<PreloadData>(), path, 2}});
        const std::string before = FileBytes(path);
        EXPECT_FALSE(before.empty());
        if (::chmod(path.c_str(), 0) != 0 || !PermissionsRefuse(path))
            return kPermissionsDoNotRefuse;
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
        return 0;
    });
}
