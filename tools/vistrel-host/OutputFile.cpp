#include "tools/vistrel-host/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::FILE* CreateOutputFile(const std::string& path)
{
    // A pipe or a device there is where the user sends the bytes (a reader of
    // the clip as it grows, /dev/null): written as it is, never unlinked.
    struct stat target{};
    if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        return std::fopen(path.c_str(), "wb");
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return nullptr;
    // O_EXCL: a name made again in between, a link included, is never opened.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr)
        close(descriptor);
    return file;
}

bool IsUserOutput(const std::string& path)
{
    struct stat entry{};
    return lstat(path.c_str(), &entry) == 0 && (S_ISFIFO(entry.st_mode) || S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode));
}
