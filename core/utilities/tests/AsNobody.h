#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "sdk/tests/TempFolder.h"

// Runs `step` as an unprivileged user in a child, for whom missing rights
// count, in a folder of the system's temporary one that this user may
// reach. The child's exit code, or -1 to skip: root is needed, or 3 when
// the user cannot reach the folder.
inline int ExitCodeAsNobody(const std::function<int(const std::string& top)>& step)
{
    const uid_t nobody = 65534;
    if (::geteuid() != 0)
        return -1;
    const std::string top = MakeUniqueFolder(std::filesystem::temp_directory_path(), "unprivileged");
    if (top.empty() || ::chmod(top.c_str(), 0755) != 0 || ::chown(top.c_str(), nobody, nobody) != 0)
        return 4;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::alarm(60);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        ::_exit(step(top));
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    std::error_code ignored;
    std::filesystem::permissions(top + "/tree", std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(top, ignored);
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}
