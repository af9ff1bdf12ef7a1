// Names of bundled resources ("res:<name>") from outside: whatever the name,
// nothing outside the resource folder is found or read. The name is every byte
// of the input: one with a NUL inside names no file at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/utilities/FileUtilities.h"
#include "files/filesystem/AssetCatalogFileSystemHandler.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/fuzz/FuzzSample.h"
#include "sdk/tests/TempFolder.h"

namespace
{
constexpr char kSecret[] = "outside the resource folder";
AssetCatalogFileSystemHandler* g_Resources = nullptr;
// The folder of this process's resources, removed when it exits.
std::string g_Base;

void WriteText(const std::string& path, const char* text)
{
    std::ofstream(path, std::ios::binary) << text;
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    g_Base = MakeUniqueFolder(TestFilesRoot(), "resource-names-fuzz");
    if (g_Base.empty())
    {
        std::perror("cannot make the resource folder");
        std::exit(1);
    }
    std::atexit([] { DeleteFileOrDirectory(g_Base.c_str()); });
    const std::string& base = g_Base;
    CreateDirectoryRecursive((base + "/bundle/sub").c_str());
    WriteText(base + "/bundle/a.txt", "alpha");
    WriteText(base + "/bundle/sub/b.txt", "beta");
    WriteText(base + "/secret.txt", kSecret);
    WriteText(base + "/bundle-sibling.txt", kSecret);
    g_Resources = new AssetCatalogFileSystemHandler((base + "/bundle").c_str());
    GetFileSystem().MountHandler(*g_Resources);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = "res:" + std::string(reinterpret_cast<const char*>(data), size);
    const core::string_ref path(name.data(), name.size());
    FileSystemEntry entry(path);
    if (name.find('\0') != std::string::npos && (entry.Handler() != nullptr || entry.Path()[0] != '\0'))
        std::abort(); // the storage would see a shorter path than its owner was chosen by
    entry.Exists();
    entry.IsDirectory();
    entry.Size();
    dynamic_array<core::string> found;
    GetFileSystem().Enumerate(path, found, kEnumerateFiles | kEnumerateDirectories);

    FileAccessor file;
    if (file.Open(entry, kFileOpenRead))
    {
        char buffer[sizeof(kSecret)] = {};
        size_t read = 0;
        file.Read(sizeof(buffer) - 1, buffer, &read);
        if (std::strcmp(buffer, kSecret) == 0)
            std::abort(); // a name left the resource folder
        file.Close();
    }
    return 0;
}
