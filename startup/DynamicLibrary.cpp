#include "startup/DynamicLibrary.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

#include "core/log/Log.h"
#include "core/utilities/FileUtilities.h"

namespace
{
    // The canonical form of `path` when it lies inside one of the application's
    // folders, else an empty text.
    core::string CanonicalPathInsideApplicationFolders(const char* path)
    {
        if (path == nullptr || *path == '\0')
            return core::string(MemLabelIdentifier::TempAlloc);
        core::string canonical = CanonicalPath(path);
        if (canonical.empty())
            return canonical;
        const core::string folders[] = { GetApplicationPath(), GetApplicationContentsPath() };
        for (const core::string& folder : folders)
        {
            if (!folder.empty() && IsPathInsideFolder(canonical.c_str(), CanonicalPath(folder.c_str()).c_str()))
                return canonical;
        }
        return core::string(MemLabelIdentifier::TempAlloc);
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
    return !CanonicalPathInsideApplicationFolders(path).empty();
}

void* LoadDynamicLibrary(const char* path, bool reportErrors)
{
    const core::string approved = CanonicalPathInsideApplicationFolders(path);
    if (approved.empty())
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
