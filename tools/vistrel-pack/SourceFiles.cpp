#include "tools/vistrel-pack/SourceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/utilities/RegularFileOpen.h"

std::filesystem::path ResolveInsideFolder(const std::filesystem::path& folder, const std::string& relative, bool* unresolvable)
{
    std::error_code failure;
    if (unresolvable != nullptr)
        *unresolvable = false;
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, failure);
    const std::filesystem::path joined = root / relative;
    const std::filesystem::path resolved = failure ? std::filesystem::path() : std::filesystem::weakly_canonical(joined, failure);
    if (failure)
    {
        if (unresolvable != nullptr)
            *unresolvable = true;
        return {};
    }
    const auto [inRoot, inResolved] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (inRoot != root.end())
        return {};
    // Past a missing name the ".." are dropped by spelling alone, so "missing/../link"
    // would become "link"; the system opens no such path, and neither may the caller.
    return std::filesystem::exists(joined, failure) ? resolved : joined;
}

namespace
{
enum class CappedRead
{
    kWhole,
    kTooLarge,
    kFailed,
};

// The open file read to its end into `bytes`. Only the end of the file ends the
// read: a failed read is no end, and a file that grows as it is read (or tells
// no size) is stopped past the limit.
template <class Bytes>
CappedRead ReadToEndWithin(int file, std::uintmax_t maximumSize, Bytes& bytes)
{
    bytes.clear();
    struct stat status{};
    if (fstat(file, &status) != 0)
        return CappedRead::kFailed;
    if (uintmax_t(status.st_size) > maximumSize)
        return CappedRead::kTooLarge;
    char buffer[65536];
    for (;;)
    {
        const ssize_t count = read(file, buffer, sizeof buffer);
        if (count == 0)
            return CappedRead::kWhole;
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            return CappedRead::kFailed;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
        if (bytes.size() > maximumSize)
            return CappedRead::kTooLarge;
    }
}
}  // namespace

bool ReadSourceFile(const std::filesystem::path& path, std::uintmax_t maximumSize, std::vector<uint8_t>& bytes, std::string& why)
{
    why.clear();
    const int file = OpenRegularFile(path.c_str(), O_RDONLY, 0);
    if (file < 0)
    {
        why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
        return false;
    }
    const CappedRead outcome = ReadToEndWithin(file, maximumSize, bytes);
    const int failure = errno;
    close(file);
    constexpr std::uintmax_t kMebibyte = std::uintmax_t(1) << 20;
    if (outcome == CappedRead::kTooLarge)
        why = "larger than " + (maximumSize >= kMebibyte && maximumSize % kMebibyte == 0 ? std::to_string(maximumSize >> 20) + " MiB"
                                                                                          : std::to_string(maximumSize) + " bytes");
    else if (outcome == CappedRead::kFailed)
        why = std::strerror(failure);
    return outcome == CappedRead::kWhole;
}

bool ReadDescriptionText(const std::string& path, std::string& text, std::string& error)
{
    // Every other message starts with the path, which would leave this one headless.
    if (path.empty())
    {
        error = "the description file argument is empty";
        return false;
    }
    const int file = OpenRegularFile(path.c_str(), O_RDONLY, 0);
    if (file < 0)
    {
        const int failure = errno;
        error = path + (failure == EISDIR   ? ": is a directory, not a description file"
                        : failure == EINVAL ? ": not a regular file"
                                            : ": cannot be read: " + std::string(std::strerror(failure)));
        return false;
    }
    const CappedRead outcome = ReadToEndWithin(file, kMaxDescriptionBytes, text);
    const int failure = errno;
    close(file);
    if (outcome == CappedRead::kWhole)
        return true;
    text.clear();
    error = outcome == CappedRead::kTooLarge
                ? path + ": larger than " + std::to_string(kMaxDescriptionBytes >> 20) + " MiB, more than a description holds"
                : path + ": cannot be read: " + std::strerror(failure);
    return false;
}
