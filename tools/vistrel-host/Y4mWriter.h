#pragma once
// A YUV4MPEG2 clip of 4:2:0 frames converted from BGRA (BT.601, studio range).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class Y4mWriter
{
public:
    Y4mWriter() = default;
    ~Y4mWriter();
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;

    // Writes the stream header; `width` and `height` are even.
    bool open(const std::string& path, int width, int height, int fps, std::string& error);
    // One frame of the clip's size; `stride` is the distance between rows in bytes.
    bool writeFrame(const uint8_t* bgra, int stride, std::string& error);
    // Flushes and closes; false when a write failed on the way.
    bool close(std::string& error);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> i420_;
};
