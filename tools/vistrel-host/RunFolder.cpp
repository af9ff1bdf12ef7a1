#include "tools/vistrel-host/RunFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "tools/vistrel-host/HostOptions.h"

namespace fs = std::filesystem;

namespace
{
// The scratch folders of the runs in progress. The player may end the process
// itself (it exits when it cannot start from the bundle's data), which runs no
// destructor, so they are removed at exit too.
struct LiveFolders
{
    std::mutex lock;
    std::vector<std::string> roots;
};

// Never destroyed: the exit handler reads it after static destructors may have run.
LiveFolders& Live()
{
    static LiveFolders* live = new LiveFolders;
    return *live;
}

void RemoveLiveFolders()
{
    LiveFolders& live = Live();
    std::lock_guard guard(live.lock);
    for (const std::string& root : live.roots)
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    live.roots.clear();
}

void RemoveAtExit(const std::string& root)
{
    static const bool registered = std::atexit(RemoveLiveFolders) == 0;
    (void)registered;
    LiveFolders& live = Live();
    std::lock_guard guard(live.lock);
    live.roots.push_back(root);
}

void Forget(const std::string& root)
{
    LiveFolders& live = Live();
    std::lock_guard guard(live.lock);
    std::erase(live.roots, root);
}

// The key of one "boot.config" line as the player reads it: blanks around it
// dropped, up to the '=' or the line's end.
std::string BootKeyOf(const std::string& line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    std::string key = line.substr(start, line.find_first_of("=\n\r\v\f", start) - start);
    key.erase(key.find_last_not_of(" \t") + 1);
    return key;
}

// The bundle's options without its threading lines, which would win over the
// forced one: the player takes a key's first value and the strongest forcing
// key. It takes no option of a file holding a NUL, so neither does this.
std::string WithoutThreadingLines(const std::string& boot)
{
    if (boot.find('\0') != std::string::npos)
        return "";
    std::string kept;
    for (size_t start = 0; start < boot.size();)
    {
        const size_t end = std::min(boot.find_first_of("\n\r\v\f", start), boot.size() - 1) + 1;
        const std::string line = boot.substr(start, end - start);
        if (!IsThreadingBootKey(BootKeyOf(line)))
            kept += line;
        start = end;
    }
    return kept;
}
}  // namespace

namespace
{
// The folder temp_directory_path looks at, in its order: it gives back no
// name for one it cannot use.
std::string TemporaryFolderName()
{
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const char* folder = std::getenv(variable))
            return std::string(folder) + " (" + variable + ")";
    return "/tmp";
}

// The folder as the file system reaches it, links resolved as far as it exists.
fs::path Resolved(const std::string& folder, std::error_code& failure)
{
    fs::path resolved = fs::weakly_canonical(fs::absolute(folder, failure), failure);
    if (resolved.filename().empty() && resolved.has_relative_path())
        resolved = resolved.parent_path();
    return resolved;
}
}  // namespace

std::string RunOutputFolder(const std::string& requested, std::error_code& failure)
{
    return fs::absolute(requested, failure).lexically_normal().string();
}

bool OutputOutsideBundle(const std::string& out, const std::string& bundle, std::string& error)
{
    // A folder that cannot be looked at is reported by the step that needs it.
    std::error_code failure;
    // The folder the run writes: a ".." after a link leaves the link's name,
    // not the folder it leads to, so the links are followed only after that.
    const std::string written = RunOutputFolder(out, failure);
    if (failure)
        return true;
    const fs::path resolvedOut = Resolved(written, failure);
    const fs::path resolvedBundle = Resolved(bundle, failure);
    if (failure || std::mismatch(resolvedBundle.begin(), resolvedBundle.end(), resolvedOut.begin(), resolvedOut.end()).first !=
                       resolvedBundle.end())
        return true;
    error = "--out " + out + " lies in the bundle " + bundle + ", which the run never changes";
    return false;
}

RunFolder::~RunFolder()
{
    if (root_.empty())
        return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    Forget(root_);
}

bool RunFolder::make(const std::string& bundle, const std::string& bootLine, std::string& error)
{
    std::error_code failure;
    const fs::path source = fs::absolute(fs::path(bundle) / "Data", failure);
    if (failure || !fs::is_regular_file(source / "globalgamemanagers", failure))
    {
        error = bundle + ": not a player bundle (no Data/globalgamemanagers; --bundle names the folder that holds the Data folder "
                         "vistrel-pack writes)";
        return false;
    }
    const fs::path temporary = fs::temp_directory_path(failure);
    if (failure)
    {
        error = "cannot make a scratch folder: the temporary folder " + TemporaryFolderName() + ": " + failure.message();
        return false;
    }
    std::string pattern = (temporary / "vistrel-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        error = "cannot make a scratch folder under " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    root_ = pattern;
    RemoveAtExit(root_);
    const fs::path data = fs::path(bundlePath()) / "Data";
    if (!fs::create_directories(data, failure) || !fs::create_directories(homePath(), failure))
    {
        error = "cannot make " + data.string() + ": " + failure.message();
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(source, failure))
    {
        if (entry.path().filename() == "boot.config")
            continue;
        fs::create_symlink(entry.path(), data / entry.path().filename(), failure);
        if (failure)
            break;
    }
    if (failure)
    {
        error = "cannot link the bundle's data into " + data.string() + ": " + failure.message();
        return false;
    }
    std::string boot;
    // The player takes only a regular file for its options; a pipe or a device
    // there would block this read or never end it.
    const fs::path bootFile = source / "boot.config";
    std::error_code notRegular;
    if (fs::is_regular_file(bootFile, notRegular))
    {
        // The player takes no option of a larger file, and reading one whole
        // (a sparse file given by mistake) would take all memory.
        constexpr size_t kMaxBootConfigBytes = size_t(16) << 20;
        std::ifstream file(bootFile, std::ios::binary);
        char buffer[65536];
        while (boot.size() <= kMaxBootConfigBytes && file.read(buffer, sizeof(buffer)).gcount() > 0)
            boot.append(buffer, size_t(file.gcount()));
        if (boot.size() > kMaxBootConfigBytes)
        {
            error = bootFile.string() + ": larger than the " + std::to_string(kMaxBootConfigBytes >> 20) + " MiB the player reads";
            return false;
        }
    }
    if (!bootLine.empty())
    {
        boot = WithoutThreadingLines(boot);
        boot += (boot.empty() || boot.back() == '\n' ? "" : "\n") + bootLine + "\n";
    }
    errno = 0;
    std::ofstream config(data / "boot.config", std::ios::binary);
    config << boot;
    // The options fit the stream's buffer: a full disk shows only when it is flushed.
    config.close();
    if (!config)
    {
        const int reason = errno;
        error = "cannot write " + (data / "boot.config").string() + (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
        return false;
    }
    return true;
}
