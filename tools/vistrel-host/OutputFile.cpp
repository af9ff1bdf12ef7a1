#include "tools/vistrel-host/OutputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace
{
// A plain open of a pipe blocks until a reader comes, past any deadline: it is
// tried without blocking until one has; the writes then wait as WritePipe says.
int OpenPipeForWriting(const std::string& path, const OutputWait& wait)
{
    constexpr auto kRetry = std::chrono::milliseconds(20);
    for (;;)
    {
        const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0)
            return descriptor;
        if (errno != ENXIO)
            return -1;
        const auto left = wait.deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return -1;
        pollfd interrupt{wait.interruptEvent, POLLIN, 0};
        const auto pause = std::min<std::chrono::steady_clock::duration>(left, kRetry);
        if (poll(&interrupt, 1, int(std::chrono::ceil<std::chrono::milliseconds>(pause).count())) > 0)
            return -1;
    }
}

// A pipe's writes wait for its reader as a blocking write would, an
// interrupt included (the reader still gets the whole frame), but no later
// than the deadline: a reader that stopped reading would hold the run for ever.
// Once the run is interrupted, a reader that takes nothing for a while is not
// waited for either: the run is to stop, not to wait out its deadline.
struct PipeStream
{
    int descriptor;
    std::chrono::steady_clock::time_point deadline;
    int interruptEvent;
    size_t* handed;  // null when nobody counts
};

constexpr auto kStallAfterInterrupt = std::chrono::seconds(1);

ssize_t WritePipe(void* cookie, const char* data, size_t size)
{
    const auto& pipe = *static_cast<const PipeStream*>(cookie);
    for (size_t written = 0; written < size;)
    {
        const ssize_t count = write(pipe.descriptor, data + written, size - written);
        if (count > 0)
        {
            written += size_t(count);
            if (pipe.handed != nullptr)
                *pipe.handed += size_t(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        const auto left = pipe.deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
        {
            errno = ETIMEDOUT;  // the run's time, not the file, failed the write
            return -1;          // what was taken is cut short, and the stream fails
        }
        // A negative descriptor (no interrupt event) is never ready.
        pollfd waits[2] = {{pipe.descriptor, POLLOUT, 0}, {pipe.interruptEvent, POLLIN, 0}};
        const bool interrupted = poll(&waits[1], 1, 0) > 0;
        const auto wait = interrupted ? std::min<std::chrono::steady_clock::duration>(left, kStallAfterInterrupt) : left;
        const auto millis = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        if (poll(waits, interrupted ? 1 : 2, int(std::min<long long>(millis, INT_MAX))) == 0 && interrupted)
        {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    return ssize_t(size);
}

int ClosePipe(void* cookie)
{
    const auto* pipe = static_cast<PipeStream*>(cookie);
    const int closed = close(pipe->descriptor);
    delete pipe;
    return closed;
}

std::FILE* OpenPipeStream(int descriptor, const OutputWait& wait, size_t* handed)
{
    if (descriptor < 0)
        return nullptr;
    if (handed != nullptr)
        *handed = 0;
    auto* pipe = new PipeStream{descriptor, wait.deadline, wait.interruptEvent, handed};
    std::FILE* file = fopencookie(pipe, "wb", {.read = nullptr, .write = WritePipe, .seek = nullptr, .close = ClosePipe});
    if (file == nullptr)
        ClosePipe(pipe);
    return file;
}

std::FILE* OpenStream(int descriptor)
{
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr)
        close(descriptor);
    return file;
}
}  // namespace

std::FILE* CreateOutputFile(const std::string& path, const OutputWait& wait, size_t* handed)
{
    // A pipe or a device there is where the user sends the bytes (a reader of
    // the clip as it grows, /dev/null): written as it is, never unlinked. A
    // link to one is replaced as a link to a file is, as IsUserOutput tells.
    struct stat target{};
    const bool exists = lstat(path.c_str(), &target) == 0;
    if (exists && S_ISFIFO(target.st_mode))
        return OpenPipeStream(OpenPipeForWriting(path, wait), wait, handed);
    if (exists && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode))
        return std::fopen(path.c_str(), "wb");
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return nullptr;
    // O_EXCL: a name made again in between, a link included, is never opened.
    return OpenStream(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

std::FILE* CreateOwnOutputFile(const std::string& path)
{
    // A device named, not through a link, is the user's; a pipe goes with the
    // rest, as no reader waits on it in time for a file written at the run's end.
    if (struct stat target{}; lstat(path.c_str(), &target) == 0 && (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)))
        return std::fopen(path.c_str(), "wb");
    // O_EXCL never opens what was planted again in between: the name goes once more.
    for (int tries = 0; tries < 3; ++tries)
    {
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return nullptr;
        const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return OpenStream(descriptor);
    }
    return nullptr;
}

std::string CannotBeWritten(const std::string& path, int reason)
{
    return path + ": cannot be written" + (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
}

std::string NoReaderCame(const std::string& path, bool interrupted)
{
    return path + (interrupted ? ": no reader opened the pipe before the run was interrupted"
                               : ": no reader opened the pipe before the run's time was over");
}

bool IsSameFile(const std::string& first, const std::string& second)
{
    struct stat one{};
    struct stat other{};
    return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool IsUserOutput(const std::string& path)
{
    struct stat entry{};
    return lstat(path.c_str(), &entry) == 0 && (S_ISFIFO(entry.st_mode) || S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode));
}
