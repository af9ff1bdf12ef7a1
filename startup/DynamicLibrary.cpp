#include "startup/DynamicLibrary.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "core/log/Log.h"
#include "core/utilities/FileUtilities.h"

namespace
{
    // True when the canonical path lies inside one of the application's folders.
    bool IsCanonicalInsideApplicationFolders(const core::string& canonical)
    {
        const core::string folders[] = { GetApplicationPath(), GetApplicationContentsPath() };
        for (const core::string& folder : folders)
        {
            if (!folder.empty() && IsPathInsideFolder(canonical.c_str(), CanonicalPath(folder.c_str()).c_str()))
                return true;
        }
        return false;
    }
}

core::string CanonicalPath(const char* path)
{
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr)
        return core::string(MemLabelIdentifier::TempAlloc);
    core::string result(resolved, MemLabelIdentifier::TempAlloc);
    ::free(resolved);
    return result;
}

bool IsPathInsideFolder(const char* path, const char* folder)
{
    const size_t folderLength = std::strlen(folder);
    // The root holds every file of the system: as the application's folder it
    // would let any library in, so it lets none in.
    if (folderLength == 0 || (folderLength == 1 && folder[0] == '/'))
        return false;
    if (std::strlen(path) <= folderLength || std::strncmp(path, folder, folderLength) != 0)
        return false;
    return folder[folderLength - 1] == '/' || path[folderLength] == '/';
}

bool IsInsideApplicationFolders(const char* path)
{
    if (path == nullptr || *path == '\0')
        return false;
    const core::string canonical = CanonicalPath(path);
    return !canonical.empty() && IsCanonicalInsideApplicationFolders(canonical);
}

void* LoadDynamicLibrary(const char* path, bool reportErrors)
{
    const bool named = path != nullptr && *path != '\0';
    const core::string approved = named ? CanonicalPath(path) : core::string(MemLabelIdentifier::TempAlloc);
    // Nothing by that name on the disk: a library that cannot be opened, not
    // one from elsewhere.
    if (named && approved.empty())
    {
        const int error = errno;
        if (reportErrors)
            LogFormat(kLogAssetWarning, "Plugins: Couldn't open %s, error: %s", path, std::strerror(error));
        return nullptr;
    }
    if (approved.empty() || !IsCanonicalInsideApplicationFolders(approved))
    {
        LogFormat(kLogError, "Plugins: Refused to open %s: only libraries inside the application's folders may be loaded",
                  path != nullptr ? path : "(null)");
        return nullptr;
    }
    // The approved file itself: the loader would look a name without a folder
    // up along its search path instead.
    void* handle = ::dlopen(approved.c_str(), RTLD_NOW);
    if (handle == nullptr && reportErrors)
    {
        const char* error = ::dlerror();
        LogFormat(kLogAssetWarning, "Plugins: Couldn't open %s, error: %s", path, error != nullptr ? error : "");
    }
    return handle;
}

void UnloadDynamicLibrary(void* handle)
{
    if (handle != nullptr)
        ::dlclose(handle);
}

void* LookupSymbol(void* handle, const char* name)
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return ::dlsym(handle, name);
}
