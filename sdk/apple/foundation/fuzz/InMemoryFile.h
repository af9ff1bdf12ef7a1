#pragma once

// Fuzz targets whose parser takes a path: the input as an in-memory file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

class InMemoryFile {
public:
    InMemoryFile(const std::uint8_t* bytes, std::size_t size) : fd_(memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        if (fd_ >= 0 && write(fd_, bytes, size) != static_cast<ssize_t>(size)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~InMemoryFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    InMemoryFile(const InMemoryFile&) = delete;
    InMemoryFile& operator=(const InMemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};
