#include "tools/vistrel-pack/SourceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/utilities/RegularFileOpen.h"

std::filesystem::path ResolveInsideFolder(const std::filesystem::path& folder, const std::string& relative)
{
    std::error_code failure;
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, failure);
    if (failure)
        return {};
    const std::filesystem::path joined = root / relative;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(joined, failure);
    if (failure)
        return {};
    const auto [inRoot, inResolved] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (inRoot != root.end())
        return {};
    // Past a missing name the ".." are dropped by spelling alone, so "missing/../link"
    // would become "link"; the system opens no such path, and neither may the caller.
    return std::filesystem::exists(joined, failure) ? resolved : joined;
}

bool ReadSourceFile(const std::filesystem::path& path, std::uintmax_t maximumSize, std::vector<uint8_t>& bytes)
{
    const int file = OpenRegularFile(path.c_str(), O_RDONLY, 0);
    if (file < 0)
        return false;
    struct stat status{};
    bool whole = fstat(file, &status) == 0 && uintmax_t(status.st_size) <= maximumSize;
    bytes.clear();
    uint8_t buffer[65536];
    // Only the end of the file ends the read: a failed read is no end, and a
    // file that grows as it is read (or tells no size) is stopped past the limit.
    while (whole)
    {
        const ssize_t count = read(file, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0)
        {
            whole = errno == EINTR;
            continue;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
        whole = bytes.size() <= maximumSize;
    }
    close(file);
    return whole;
}

bool ReadDescriptionText(const std::string& path, std::string& text, std::string& error)
{
    const int file = OpenRegularFile(path.c_str(), O_RDONLY, 0);
    if (file < 0)
    {
        const int failure = errno;
        error = path + (failure == EISDIR   ? ": is a directory, not a description file"
                        : failure == EINVAL ? ": not a regular file"
                                            : ": cannot be read: " + std::string(std::strerror(failure)));
        return false;
    }
    text.clear();
    struct stat status{};
    bool tooLarge = fstat(file, &status) == 0 && uintmax_t(status.st_size) > kMaxDescriptionBytes;
    char buffer[65536];
    ssize_t count = 0;
    // A file that grows as it is read, or tells no size, is stopped past the limit too.
    while (!tooLarge && ((count = read(file, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)))
    {
        if (count > 0)
            text.append(buffer, size_t(count));
        tooLarge = text.size() > kMaxDescriptionBytes;
    }
    const int failure = errno;
    close(file);
    if (tooLarge)
    {
        text.clear();
        error = path + ": larger than " + std::to_string(kMaxDescriptionBytes >> 20) + " MiB, more than a description holds";
        return false;
    }
    if (count < 0)
    {
        error = path + ": cannot be read: " + std::strerror(failure);
        return false;
    }
    return true;
}
