// Memory files ("mem:/...") spelled as paths from outside spell them: doubled
// separators, "." and "..", trailing separators. The same steps run on a disk
// folder and on a memory folder, and each must succeed or fail on both and
// leave both holding the same files and folders. Input: steps of an opcode
// byte, then per path a length byte and that many component bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/utilities/FileUtilities.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/MemoryFileSystemHandler.h"
#include "files/fuzz/FuzzSample.h"
#include "sdk/tests/TempFolder.h"

namespace
{
constexpr size_t kMostSteps = 24;
const std::string kMemoryRoot = "mem:/paths-fuzz/top";
std::string g_DiskRoot;

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Empty() const { return m_At >= m_Size; }
    uint8_t Next() { return m_At < m_Size ? m_Data[m_At++] : 0; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

// The part below a root. A ".." is only written where the names before it
// stay inside the folder, so that no step on disk reaches outside it.
std::string NextBelow(Input& input)
{
    static const char* const kComponents[] = { "a", "b", "c", ".", "..", "" };
    std::string below;
    int depth = 0;
    for (int n = input.Next() % 5; n > 0; --n)
    {
        std::string component = kComponents[input.Next() % 6];
        if (component == "..")
        {
            if (depth == 0)
                component = ".";
            else
                --depth;
        }
        else if (component != "." && !component.empty())
            ++depth;
        below += "/" + component;
    }
    return below;
}

bool WriteByte(const std::string& path, uint8_t value)
{
    FileAccessor file;
    if (!file.OpenPath(path.c_str(), kFileOpenWrite))
        return false;
    size_t written = 0;
    const bool wrote = file.Write(1, &value, &written) && written == 1;
    return file.Close() && wrote;
}

// Every file and folder below a root, as names relative to it with each file's size.
std::vector<std::string> Tree(const std::string& root)
{
    dynamic_array<core::string> listed;
    GetFileSystem().Enumerate(root.c_str(), listed, kEnumerateFiles | kEnumerateDirectories | kEnumerateRecursive);
    std::vector<std::string> tree;
    for (const core::string& path : listed)
    {
        std::string name(path.c_str());
        FileSystemEntry entry(name.c_str());
        name = name.substr(std::min(name.size(), root.size()));
        tree.push_back(name + (entry.IsDirectory() ? "/" : " " + std::to_string(entry.Size())));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

// What a listing names below the root: both storages spell it as the caller did.
std::vector<std::string> Names(const dynamic_array<core::string>& listed, const std::string& root)
{
    std::vector<std::string> names;
    for (const core::string& path : listed)
    {
        const std::string name(path.c_str());
        names.push_back(name.starts_with(root) ? name.substr(root.size()) : "<outside the root> " + name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Differ(const char* step, const std::string& below)
{
    std::fprintf(stderr, "disk and memory differ: %s \"%s\"\n", step, below.c_str());
    __builtin_trap();
}

void Reset()
{
    GetFileSystem().Delete("mem:/paths-fuzz", true);
    FileSystemEntry("mem:/paths-fuzz").CreateAsDirectory();
    FileSystemEntry(kMemoryRoot.c_str()).CreateAsDirectory();
    GetFileSystem().Delete(g_DiskRoot.c_str(), true);
    FileSystemEntry(g_DiskRoot.c_str()).CreateAsDirectory();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceConsole();
    MemoryFileSystemHandler::EnsureMounted();
    const std::string base = MakeUniqueFolder(TestFilesRoot(), "memory-paths-fuzz");
    if (base.empty())
    {
        std::perror("cannot make the disk folder");
        std::exit(1);
    }
    static std::string s_Base = base;
    std::atexit([] { DeleteFileOrDirectory(s_Base.c_str()); });
    g_DiskRoot = base + "/top";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reset();
    Input input(data, size);
    const std::string roots[2] = { g_DiskRoot, kMemoryRoot };
    for (size_t step = 0; step < kMostSteps && !input.Empty(); ++step)
    {
        const uint8_t op = input.Next();
        const std::string below = NextBelow(input);
        int64_t results[2][4] = {};
        std::vector<std::string> listings[2];
        const char* name = "";
        switch (op % 7)
        {
        case 0:
            name = "create folder";
            for (int r = 0; r < 2; ++r)
                results[r][0] = FileSystemEntry((roots[r] + below).c_str()).CreateAsDirectory();
            break;
        case 1:
            name = "create file";
            for (int r = 0; r < 2; ++r)
                results[r][0] = FileSystemEntry((roots[r] + below).c_str()).CreateEmptyFile();
            break;
        case 2:
            name = "write";
            for (int r = 0; r < 2; ++r)
                results[r][0] = WriteByte(roots[r] + below, op);
            break;
        case 3:
            name = "delete";
            for (int r = 0; r < 2; ++r)
                results[r][0] = FileSystemEntry((roots[r] + below).c_str()).Delete((op & 8) != 0);
            break;
        case 4:
        {
            name = "move";
            const std::string to = NextBelow(input);
            const int32_t mode = (op & 8) != 0 ? kMoveReplaceExisting : kMoveFailIfExists;
            for (int r = 0; r < 2; ++r)
            {
                FileSystemEntry from((roots[r] + below).c_str());
                FileSystemEntry destination((roots[r] + to).c_str());
                results[r][0] = GetFileSystem().Move(from, destination, mode);
            }
            break;
        }
        case 5:
            name = "query";
            for (int r = 0; r < 2; ++r)
            {
                FileSystemEntry entry((roots[r] + below).c_str());
                results[r][0] = entry.Exists();
                results[r][1] = entry.IsFile();
                results[r][2] = entry.IsDirectory();
                // A folder's size is the storage's own: only a file's is compared.
                results[r][3] = results[r][1] ? entry.Size() : -1;
            }
            break;
        default:
        {
            name = "list";
            const uint32_t flags = ((op & 8) != 0 ? uint32_t{kEnumerateFiles} : 0u) | ((op & 16) != 0 ? uint32_t{kEnumerateDirectories} : 0u) |
                                   ((op & 32) != 0 ? uint32_t{kEnumerateRecursive} : 0u);
            for (int r = 0; r < 2; ++r)
            {
                dynamic_array<core::string> listed;
                results[r][0] = GetFileSystem().Enumerate((roots[r] + below).c_str(), listed, flags);
                listings[r] = Names(listed, roots[r]);
            }
            break;
        }
        }
        if (!std::equal(results[0], results[0] + 4, results[1]) || listings[0] != listings[1])
            Differ(name, below);
        if (Tree(roots[0]) != Tree(roots[1]))
            Differ("the files after", below);
    }
    return 0;
}
