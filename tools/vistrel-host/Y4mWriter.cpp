#include "tools/vistrel-host/Y4mWriter.h"

#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

namespace
{
constexpr const char* kFrameLine = "FRAME\n";
constexpr const char* kReaderTooSlow = ": the pipe's reader took no more before the run's time was over";

const libyuv::YuvConstants& Matrix(I420Colour colour)
{
    switch (colour)
    {
    case I420Colour::Bt601Full: return libyuv::kYuvJPEGConstants;
    case I420Colour::Bt709Studio: return libyuv::kYuvH709Constants;
    case I420Colour::Bt709Full: return libyuv::kYuvF709Constants;
    case I420Colour::Bt601Studio: break;
    }
    return libyuv::kYuvI601Constants;
}

// The pipe at `path` had no reader by the wait's end (ENXIO from its open): its deadline, or the run's interrupt.
std::string NoReaderOpened(const std::string& path, const OutputWait& wait)
{
    pollfd interrupt{wait.interruptEvent, POLLIN, 0};
    return NoReaderCame(path, wait.interruptEvent >= 0 && poll(&interrupt, 1, 0) > 0);
}

// A chroma sample covers 2 x 2 pixels: an odd last column or row has one of its own.
int ChromaSide(int pixels)
{
    return (pixels + 1) / 2;
}
}  // namespace

Y4mStream Y4mStreamAt(int frames, int seconds)
{
    const int common = std::gcd(frames, seconds);
    return Y4mStream{.rate = std::to_string(frames / common) + ":" + std::to_string(seconds / common)};
}

Y4mWriter::~Y4mWriter()
{
    std::string ignored;
    close(ignored);
}

bool Y4mWriter::open(const std::string& path, int width, int height, const Y4mStream& stream, std::string& error, const OutputWait& wait)
{
    path_ = path;
    width_ = width;
    height_ = height;
    file_ = CreateOutputFile(path, wait, &pipeHanded_);
    const int header = file_ == nullptr ? -1
                                        : std::fprintf(file_, "YUV4MPEG2 W%d H%d F%s Ip A%s C%s\n", width, height, stream.rate.c_str(),
                                                       stream.pixelAspect.c_str(), stream.chroma.c_str());
    if (header < 0)
    {
        const int reason = errno;
        struct stat made{};
        const bool unread = file_ == nullptr && reason == ENXIO && lstat(path.c_str(), &made) == 0 && S_ISFIFO(made.st_mode);
        error = unread ? NoReaderOpened(path, wait) : CannotBeWritten(path, reason);
        return false;
    }
    headerBytes_ = size_t(header);
    bytes_ = headerBytes_;
    i420_.resize(size_t(width) * size_t(height) + 2 * size_t(ChromaSide(width)) * size_t(ChromaSide(height)));
    return true;
}

bool Y4mWriter::writeFrame(const uint8_t* bgra, int stride, std::string& error)
{
    const int chromaWidth = ChromaSide(width_);
    uint8_t* y = i420_.data();
    uint8_t* u = y + size_t(width_) * size_t(height_);
    uint8_t* v = u + size_t(chromaWidth) * size_t(ChromaSide(height_));
    // libyuv's "ARGB" is B, G, R, A in memory.
    libyuv::ARGBToI420(bgra, stride, y, width_, u, chromaWidth, v, chromaWidth, width_, height_);
    return writeConverted(error);
}

bool Y4mWriter::writeI420Frame(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
                               std::string& error, I420Colour colour)
{
    if (colour != I420Colour::Bt601Studio)
    {
        bgra_.resize(size_t(width_) * size_t(height_) * 4);
        // libyuv's "ARGB" is B, G, R, A in memory.
        libyuv::I420ToARGBMatrix(y, strideY, u, strideU, v, strideV, bgra_.data(), width_ * 4, &Matrix(colour), width_, height_);
        return writeFrame(bgra_.data(), width_ * 4, error);
    }
    const int chromaWidth = ChromaSide(width_);
    uint8_t* toY = i420_.data();
    uint8_t* toU = toY + size_t(width_) * size_t(height_);
    uint8_t* toV = toU + size_t(chromaWidth) * size_t(ChromaSide(height_));
    libyuv::I420Copy(y, strideY, u, strideU, v, strideV, toY, width_, toU, chromaWidth, toV, chromaWidth, width_, height_);
    return writeConverted(error);
}

bool Y4mWriter::writeConverted(std::string& error)
{
    // A failed write may have left part of a frame: one after it would be read from the wrong place.
    if (std::ferror(file_) != 0)
    {
        error = readerTooSlow_ ? path_ + kReaderTooSlow : CannotBeWritten(path_, failure_);
        return false;
    }
    // A flush that fails drops what the stream held: only what went before it surely reached the clip.
    // A frame that does not fit beside those bytes has them flushed on their own first, so a failure
    // of its own bytes after them still counts the frames they ended.
    const size_t pending = __fpending(file_);
    size_t handed = bytes_ - std::min(pending, bytes_);
    errno = 0;
    if (pending + std::strlen(kFrameLine) + i420_.size() > __fbufsize(file_) && std::fflush(file_) == 0)
        handed = bytes_;
    if (std::ferror(file_) != 0 || std::fputs(kFrameLine, file_) < 0 || std::fwrite(i420_.data(), 1, i420_.size(), file_) != i420_.size())
    {
        handedBeforeFailure_ = handed;
        failed(error);
        return false;
    }
    bytes_ += std::strlen(kFrameLine) + i420_.size();
    ++frames_;
    return true;
}

void Y4mWriter::failed(std::string& error)
{
    readerTooSlow_ = readerTooSlow_ || errno == ETIMEDOUT;
    if (failure_ == 0)
        failure_ = errno;
    error = readerTooSlow_ ? path_ + kReaderTooSlow : CannotBeWritten(path_, failure_);
}

bool Y4mWriter::close(std::string& error)
{
    if (file_ == nullptr)
        return true;
    // What the stream still holds has not reached the clip: a flush that fails may lose it.
    const size_t pending = __fpending(file_);
    errno = 0;
    const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const int writeErrno = errno;
    // Kept past the close, which may still write what the flush could not, or
    // fail after a good flush (a network file system sends the bytes on as it
    // closes). A pipe's stream has no descriptor of its own: none is kept.
    const int descriptor = dup(fileno(file_));
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    const int closeErrno = errno;
    file_ = nullptr;
    // A failed flush may have handed a pipe some of what it drops: the pipe's count says how much.
    if (!(written && closed))
        endOnWholeFrame(descriptor, pipeHanded_ != SIZE_MAX ? pipeHanded_
                                    : written                ? bytes_
                                                             : std::min(bytes_ - std::min(pending, bytes_), handedBeforeFailure_));
    if (descriptor >= 0)
        ::close(descriptor);
    if (written && closed)
        return true;
    errno = written ? closeErrno : writeErrno;
    failed(error);
    return false;
}

void Y4mWriter::endOnWholeFrame(int descriptor, size_t handedOver)
{
    // Only a file the run made is cut: a pipe's reader or a device has the bytes already.
    struct stat status{};
    const bool regular = descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const size_t held = regular ? size_t(std::max<off_t>(status.st_size, 0)) : handedOver;
    const size_t frameBytes = std::strlen(kFrameLine) + i420_.size();
    frames_ = std::min(frames_, held < headerBytes_ ? 0 : long((held - headerBytes_) / frameBytes));
    const off_t whole = off_t(headerBytes_ + size_t(frames_) * frameBytes);
    // The run has failed already: a cut that fails leaves the clip as the disk took it.
    if (regular && held >= headerBytes_ && whole < status.st_size)
    {
        [[maybe_unused]] const int ignored = ftruncate(descriptor, whole);
    }
}
