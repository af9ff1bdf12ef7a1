#pragma once
// Writes the frames of every view on a thread of its own, so the thread that
// delivers them waits for the disk only once the writer is a whole queue
// behind: view<i>/frame-NNNNN.png every K-th frame, view<i>.y4m with every
// frame, and contact-sheet.png at the end.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/vistrel-host/ContactSheet.h"
#include "tools/vistrel-host/HostFrame.h"
#include "tools/vistrel-host/OutputFile.h"

class Y4mWriter;

struct FrameWriterSettings
{
    std::string out;
    int views = 1;
    long framesPerView = 1;
    int width = 0;
    int height = 0;
    int fps = 30;
    int pngEvery = 1;
    int fpsSeconds = 1;  // fps frames in this many seconds
    // The frame bytes the queue holds before a submit waits for room: a disk
    // slower than the frames would otherwise take all memory.
    size_t maxQueuedBytes = size_t(512) << 20;
    // What a clip that is a pipe may wait for its reader.
    OutputWait wait = {};
};

class FrameWriter
{
public:
    explicit FrameWriter(const FrameWriterSettings& settings);
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Clears what an earlier run left, makes the folders, opens the clips and starts the thread.
    bool start(std::string& error);
    // Queues a frame of the settings' size, once the queue has room; any thread.
    void submit(HostFrame frame);
    // Writes what is queued, closes the clips and writes the contact sheet;
    // false with the first error met on the way.
    bool finish(std::string& error);
    // A clip failed as its pipe's reader took no more before the deadline: the run timed out.
    bool readerTooSlow() const;

    static std::string pngPath(const std::string& out, int view, long number);
    static std::string clipPath(const std::string& out, int view);
    static std::string sheetPath(const std::string& out);

private:
    void run();
    void write(const HostFrame& frame);
    void fail(const std::string& error);

    FrameWriterSettings settings_;
    std::vector<std::unique_ptr<Y4mWriter>> clips_;
    ContactSheet sheet_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::deque<HostFrame> queue_;
    size_t queuedBytes_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    std::string error_;
};
