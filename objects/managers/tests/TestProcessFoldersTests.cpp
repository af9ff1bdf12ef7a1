#include "objects/managers/tests/TestProcessFolders.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace
{
// Runs `body` in a forked process, which ends it with _Exit; its exit code, or -1.
int ExitCodeOfChild(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        body();
        std::_Exit(2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A fresh run in this process: its own scope, a folder made in it, and the
// scope's end. Exits 0 when that folder went with the scope.
[[noreturn]] void RunOwnScopeAndExit()
{
    std::string made;
    {
        const ChildProcessFolder folders;
        made = ChildProcessFolder::MakeFolder("own");
    }
    std::error_code ignored;
    std::_Exit(std::filesystem::exists(made, ignored) ? 1 : 0);
}
}  // namespace

// A process a test's child spawns inherits the test's environment but not its
// parent's scope. Trusting the inherited folder sent its folders into one that
// is not its own (or made a removed one again), and its scope then left them.
TEST(ChildProcessFolder, AProcessOutsideTheScopeThatSetTheFolderKeepsItsOwn)
{
    std::error_code ignored;
    {
        SCOPED_TRACE("the scope that set the folder has ended");
        std::string folder;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t helper = -1;
        {
            const ChildProcessFolder scope;
            folder = std::filesystem::path(ChildProcessFolder::MakeFolder("probe")).parent_path().string();
            helper = fork();
            if (helper == 0)
            {
                close(ready[1]);
                char go = 0;
                // Starts once the scope that made the folder is gone.
                (void)!read(ready[0], &go, 1);
                RunOwnScopeAndExit();
            }
            close(ready[0]);
            ASSERT_GT(helper, 0);
        }
        ASSERT_FALSE(std::filesystem::exists(folder, ignored)) << folder;
        const char go = 1;
        (void)!write(ready[1], &go, 1);
        close(ready[1]);
        int status = 0;
        ASSERT_EQ(waitpid(helper, &status, 0), helper);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the helper's folder stayed";
        EXPECT_FALSE(std::filesystem::exists(folder, ignored)) << "the ended scope's folder was made again: " << folder;
        std::filesystem::remove_all(folder, ignored);
    }
    {
        SCOPED_TRACE("the folder was set by a process that is not the parent");
        const ChildProcessFolder scope;
        const std::filesystem::path folder = std::filesystem::path(ChildProcessFolder::MakeFolder("probe")).parent_path();
        const int code = ExitCodeOfChild([] { std::_Exit(ExitCodeOfChild(RunOwnScopeAndExit)); });
        EXPECT_EQ(code, 0) << "the grandchild's folder stayed";
        int entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            entries += entry.path().filename().string().rfind("own-", 0) == 0 ? 1 : 0;
        EXPECT_EQ(entries, 0) << "the grandchild made its folder in " << folder;
    }
}

// The test's process and its children make their folders in one place, and
// they all go when the scope ends, however the children ended.
TEST(ChildProcessFolder, FoldersOfTheTestAndItsChildrenGoWithTheScope)
{
    std::filesystem::path folder;
    std::string childs;
    {
        const ChildProcessFolder scope;
        const std::string own = ChildProcessFolder::MakeFolder("own");
        folder = std::filesystem::path(own).parent_path();
        int made[2];
        ASSERT_EQ(pipe(made), 0);
        const int code = ExitCodeOfChild([&] {
            const std::string path = ChildProcessFolder::MakeFolder("child");
            (void)!write(made[1], path.data(), path.size());
            std::_Exit(0);
        });
        close(made[1]);
        char buffer[4096];
        const ssize_t read_size = read(made[0], buffer, sizeof buffer);
        close(made[0]);
        ASSERT_EQ(code, 0);
        ASSERT_GT(read_size, 0);
        childs.assign(buffer, static_cast<size_t>(read_size));
        EXPECT_EQ(std::filesystem::path(childs).parent_path(), folder);
    }
    std::error_code ignored;
    EXPECT_FALSE(std::filesystem::exists(folder, ignored)) << folder;
}
