#pragma once

#include <unistd.h>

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
// without running its clean-up. A child, forked or started afresh, finds it
// through the environment and makes none itself; a value its parent did not
// set (an outer run's, or one a spawned process inherited) is not trusted,
// since nobody removes what goes there. The children's TempFolders share it.
class ChildProcessFolder
{
public:
    // A fresh folder named from `prefix` inside the test's folder; ends the
    // child with a message when the test made none.
    static std::string MakeFolder(const std::string& prefix)
    {
        std::filesystem::path folder = ChildTempFoldersKeptBy(getpid());
        if (folder.empty())
            folder = ChildTempFoldersKeptBy(getppid());
        if (folder.empty())
            ExitComparing("no folder for child processes: the test needs a ChildProcessFolder", "");
        const std::string made = MakeUniqueFolder(folder, prefix);
        if (made.empty())
            ExitComparing("cannot make a folder in " + folder.string(), "");
        return made;
    }

private:
    ChildProcessTempFolders m_Folder;
};
