/*
 * Resolves the application's folders and wraps a few file system calls. The home folder is worked
 * out on each call, from the override first and then the environment, and the search paths are
 * built on it. The file manager uses the error_code overloads, so a file system error becomes
 * false instead of an exception.
 */
#include "sdk/apple/foundation/NSPathUtilities.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

std::mutex homeMutex;

// The system calls read a path up to its first NUL: one holding a NUL would be
// answered for, or made as, another path than the one named.
bool holdsNul(const std::string& path)
{
    return path.find('\0') != std::string::npos;
}

std::string& homeOverride()
{
    static auto* home = new std::string;
    return *home;
}

} // namespace

std::string NSHomeDirectory()
{
    {
        std::lock_guard lock(homeMutex);
        if (!homeOverride().empty())
            return homeOverride();
    }
    if (const char* vistrelHome = std::getenv("VISTREL_HOME"); vistrelHome && *vistrelHome)
        return vistrelHome;
    const char* home = std::getenv("HOME");
    // An empty variable counts as unset. With neither variable set, the answer is
    // "/tmp/.local/share/vistrel-home".
    return std::string(home && *home ? home : "/tmp") + "/.local/share/vistrel-home";
}

// An empty path removes the override, and the environment decides again.
void NSSetHomeDirectory(const std::string& path)
{
    std::lock_guard lock(homeMutex);
    homeOverride() = path;
}

std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                            NSSearchPathDomainMask domains, bool expandTilde)
{
    // domains is a bit mask: further bits change nothing as long as the user bit is set.
    if (!(domains & NSUserDomainMask))
        return {};
    const char* relative = nullptr;
    switch (directory) {
    case NSDocumentDirectory: relative = "Documents"; break;
    case NSLibraryDirectory: relative = "Library"; break;
    case NSCachesDirectory: relative = "Library/Caches"; break;
    default: return {};
    }
    // With the home "/home/u", the caches folder is "/home/u/Library/Caches", or
    // "~/Library/Caches" unexpanded.
    return {(expandTilde ? NSHomeDirectory() : std::string("~")) + "/" + relative};
}

NSFileManager& NSFileManager::defaultManager()
{
    static NSFileManager manager;
    return manager;
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const
{
    if (holdsNul(path))
        return false;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return false;
    // Written only when the path exists; on a false answer the caller's variable keeps its old
    // value.
    if (isDirectory)
        *isDirectory = std::filesystem::is_directory(status);
    return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const
{
    if (holdsNul(path))
        return false;
    std::error_code error;
    if (withIntermediateDirectories) {
        std::filesystem::create_directories(path, error);
        // create_directories also returns false when the folder was already there, so its result
        // cannot tell success. Checking the path afterwards covers both a new and an existing
        // folder.
        return !error && std::filesystem::is_directory(path, error);
    }
    // Without intermediates a folder already there is a failure, as on the platform.
    return std::filesystem::create_directory(path, error) && !error;
}
