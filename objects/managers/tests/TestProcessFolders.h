#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "objects/managers/tests/ChildProcessTrace.h"
#include "sdk/tests/TempFolder.h"

// A folder for the files of one test process and of the children it forks,
// made on first use and removed when that process ends; a forked child that
// ends normally leaves it to the process that made it.
inline const std::filesystem::path& TestProcessFolder()
{
    struct Folder
    {
        Folder()
        {
            const std::string made = MakeUniqueFolder(path, "vistrel-process");
            owned = !made.empty();
            if (owned)
                path = made;
        }
        ~Folder()
        {
            std::error_code ignored;
            if (owned && getpid() == owner)
                std::filesystem::remove_all(path, ignored);
        }
        const pid_t owner = getpid();
        std::filesystem::path path = TestFilesRoot();
        bool owned = false;
    };
    static const Folder folder;
    return folder.path;
}

// The folder the child processes of one test write their files in. The test's
// own process makes it and removes it when the test ends, since a child ends
// without running its clean-up. A child inherits the path through the
// environment, whether it was forked or started afresh, and makes none itself.
class ChildProcessFolder
{
public:
    ChildProcessFolder()
    {
        if (std::getenv(kVariable) != nullptr)
            return;
        m_Owned = MakeUniqueFolder(TestFilesRoot(), "vistrel-children");
        if (m_Owned.empty())
            return;
        setenv(kVariable, m_Owned.c_str(), 1);
    }
    ~ChildProcessFolder()
    {
        if (m_Owned.empty())
            return;
        unsetenv(kVariable);
        std::error_code ignored;
        std::filesystem::remove_all(m_Owned, ignored);
    }
    ChildProcessFolder(const ChildProcessFolder&) = delete;
    ChildProcessFolder& operator=(const ChildProcessFolder&) = delete;

    // A fresh folder named from `prefix` inside the test's folder; ends the
    // child with a message when the test made none.
    static std::string MakeFolder(const std::string& prefix)
    {
        const char* folder = std::getenv(kVariable);
        if (folder == nullptr)
            ExitComparing("no folder for child processes: the test needs a ChildProcessFolder", "");
        const std::string made = MakeUniqueFolder(folder, prefix);
        if (made.empty())
            ExitComparing("cannot make a folder in " + std::string(folder), "");
        return made;
    }

private:
    static constexpr const char* kVariable = "VISTREL_CHILD_PROCESS_FOLDER";
    std::string m_Owned;
};
