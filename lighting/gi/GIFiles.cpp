#include "lighting/gi/GIFiles.h"

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/Hash128.h"
#include "core/utilities/ModuleInterfaces.h"
#include "core/utilities/PathUtilities.h"
#include "files/archives/ArchiveFileSystem.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"

namespace
{
constexpr int32_t kReadMode = 0;
constexpr uint32_t kReadFlags = 3;

// The joined path, made absolute unless a mounted handler owns the folder.
core::string FullGIPath(core::string_ref folder, core::string_ref relativePath)
{
    core::string path = AppendPathComponent(folder, relativePath);
    FileSystem& fileSystem = GetFileSystem();
    if (&fileSystem.HandlerFor(folder) == &fileSystem.LocalHandler())
        path = fileSystem.ToAbsolutePath(path);
    return path;
}

bool StartsWith(core::string_ref text, core::string_ref prefix)
{
    return text.size() >= prefix.size() && core::string_ref(text.data(), prefix.size()) == prefix;
}

// Reads exactly `size` bytes.
bool ReadExactly(FileAccessor& file, void* buffer, size_t size)
{
    size_t read = 0;
    return file.Read(size, buffer, &read) && read == size;
}
}

const char* GetGISolverName(int32_t index)
{
    switch (index)
    {
        case -1:
        case 5:
            return "neo";
        case 0:
            return "ref";
        case 1:
            return "sse";
        default:
            return "nil";
    }
}

core::string GetGIFileRelativePath(const Hash128& hash, core::string_ref extension)
{
    const core::string digits = Hash128ToString(hash);
    core::string path(digits.c_str(), 2);
    path += "/";
    path += digits;
    if (!extension.empty())
    {
        path += ".";
        path.append(extension.data(), extension.size());
    }
    return path;
}

bool OpenGIFile(FileAccessor& file, core::string_ref baseFolder, core::string_ref relativePath, bool quiet)
{
    core::string tried = FullGIPath(baseFolder, relativePath);
    bool open = file.OpenPath(tried.c_str(), kReadMode, kReadFlags);
    if (!open && GetAssetBundleInterface() != nullptr && StartsWith(baseFolder, ArchiveFileSystem::kPrefix))
    {
        core::string lightmaps(DeleteLastPathComponents(baseFolder, 2));
        lightmaps += "/Lightmaps";
        // A folder too short for two levels up would give "/Lightmaps", a local folder outside the archive.
        if (StartsWith(lightmaps, ArchiveFileSystem::kPrefix))
        {
            tried = FullGIPath(lightmaps, relativePath);
            open = file.OpenPath(tried.c_str(), kReadMode, kReadFlags);
        }
    }
    if (!open && !quiet)
    {
        const core::string relative(relativePath);
        LogFormat(kLogError, "Failed opening GI file at relative path: '%s'. Absolute path: '%s'.\n", relative.c_str(), tried.c_str());
    }
    return open;
}

GIChartIndexMap* GIChartIndexMap::Create(int32_t width, int32_t height)
{
    auto* map = static_cast<GIChartIndexMap*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GI, sizeof(GIChartIndexMap), 16));
    if (map == nullptr)
        return nullptr;
    map->values = nullptr;
    map->width = width;
    map->height = height;
    const int64_t area = int64_t(width) * height;
    if (width > 0 && height > 0 && area > 0)
        map->values = static_cast<int32_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GI, size_t(area) * sizeof(int32_t), 16));
    return map;
}

void GIChartIndexMap::Destroy(GIChartIndexMap* map)
{
    if (map == nullptr)
        return;
    VISTREL_FREE(MemLabelId::GI, map->values);
    VISTREL_FREE(MemLabelId::GI, map);
}

bool GIChartIndexMap::Read(GIChartIndexMap& map, FileAccessor& file)
{
    // Into locals: a refused file must not leave the map a size its values do not have.
    int32_t width = 0, height = 0;
    if (!ReadExactly(file, &width, sizeof(width)) || !ReadExactly(file, &height, sizeof(height)))
        return false;
    // A negative side is no size at all: the file is damaged, whatever the other side says.
    if (width < 0 || height < 0)
        return false;
    const int64_t area = int64_t(width) * height;
    if (area == 0)
    {
        map.width = width;
        map.height = height;
        return true;
    }
    const uint64_t bytes = uint64_t(area) * sizeof(int32_t);
    // The declared size comes from the file: never allocate more than it holds.
    if (bytes > file.Size() - file.Tell())
        return false;
    auto* values = static_cast<int32_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GI, size_t(bytes), 16));
    if (values == nullptr || !ReadExactly(file, values, size_t(bytes)))
    {
        VISTREL_FREE(MemLabelId::GI, values);
        return false;
    }
    VISTREL_FREE(MemLabelId::GI, map.values);
    map.values = values;
    map.width = width;
    map.height = height;
    return true;
}
