#pragma once
// A YUV4MPEG2 clip of 4:2:0 frames, BT.601 studio range (what a header without
// a colour tag means): converted from BGRA, or taken as I420 and converted when
// its colours are described otherwise.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vistrel-host/OutputFile.h"

// How an I420 frame's bytes encode colour.
enum class I420Colour
{
    Bt601Studio,
    Bt601Full,
    Bt709Studio,
    Bt709Full,
};

// What a clip's header says of its frames: the frame rate, pixel aspect and chroma siting tags.
struct Y4mStream
{
    std::string rate = "30:1";
    std::string pixelAspect = "1:1";
    // The 2x2 average of a converted frame sits between the luma samples.
    std::string chroma = "420jpeg";
};

// `frames` frames in `seconds` seconds.
Y4mStream Y4mStreamAt(int frames, int seconds = 1);

class Y4mWriter
{
public:
    Y4mWriter() = default;
    ~Y4mWriter();
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;

    // Writes the stream header; an odd width or height has its chroma rounded up. A pipe at `path`
    // is waited for as `wait` allows.
    bool open(const std::string& path, int width, int height, const Y4mStream& stream, std::string& error, const OutputWait& wait = {});
    // One frame of the clip's size; `stride` is the distance between rows in bytes.
    // Once a write failed, every later frame fails too and writes nothing.
    bool writeFrame(const uint8_t* bgra, int stride, std::string& error);
    // One I420 frame of the clip's size: copied as it stands when it is BT.601
    // studio range, else converted to it through BGRA.
    bool writeI420Frame(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV, std::string& error,
                        I420Colour colour = I420Colour::Bt601Studio);
    // Flushes and closes; false when a write failed on the way.
    bool close(std::string& error);
    // A write failed only as the reader of the clip's pipe took no more before the deadline.
    bool readerTooSlow() const { return readerTooSlow_; }
    // The whole frames the clip holds: those written, or after a close that
    // failed, those that reached the file (a pipe or a device: those handed to it).
    long frames() const { return frames_; }

private:
    bool writeConverted(std::string& error);
    void failed(std::string& error);
    // Cuts a regular file's partial last frame, which a failed write or close left, and
    // counts the whole frames left; `handedOver` stands in for the size of anything
    // else, a pipe's stream without a `descriptor` (-1) included.
    void endOnWholeFrame(int descriptor, size_t handedOver);

    std::FILE* file_ = nullptr;
    std::string path_;
    int width_ = 0;
    int height_ = 0;
    size_t headerBytes_ = 0;
    size_t bytes_ = 0;  // given to the stream, the header's included
    long frames_ = 0;
    size_t handedBeforeFailure_ = SIZE_MAX;  // what had left the stream before a write failed
    size_t pipeHanded_ = SIZE_MAX;           // what a pipe's reader was handed; SIZE_MAX for other files
    std::vector<uint8_t> i420_;
    std::vector<uint8_t> bgra_;  // frames of other colours on their way to the clip's
    bool readerTooSlow_ = false;
    int failure_ = 0;  // the errno of the first failed write, for what is said of it
};
