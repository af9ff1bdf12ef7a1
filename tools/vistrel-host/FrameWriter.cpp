/*
 * Passes frames from the threads that submit them to one writing thread, through a queue bounded
 * by bytes. start prepares the folders and clips before that thread exists, submit adds frames,
 * and finish lets the queue drain, joins the thread and only then closes the clips and writes the
 * sheet. Errors on the writing thread do not stop it: the first is kept for finish to return.
 */
#include "tools/vistrel-host/FrameWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/png/PngFile.h"
#include "tools/vistrel-host/RunControl.h"
#include "tools/vistrel-host/Y4mWriter.h"

FrameWriter::FrameWriter(const FrameWriterSettings& settings)
    : settings_(settings), sheet_(settings.views, settings.framesPerView, settings.width, settings.height)
{
}

// Finishes for a caller that did not, dropping the error. After an earlier finish the thread is no
// longer joinable, so nothing is written twice.
FrameWriter::~FrameWriter()
{
    std::string ignored;
    finish(ignored);
}

std::string FrameWriter::pngPath(const std::string& out, int view, long number)
{
    char name[32];
    // Frame 7 of view 0 under "run" gives "run/view0/frame-00007.png".
    std::snprintf(name, sizeof(name), "frame-%05ld.png", number);
    return out + "/view" + std::to_string(view) + "/" + name;
}

std::string FrameWriter::clipPath(const std::string& out, int view)
{
    return out + "/view" + std::to_string(view) + ".y4m";
}

std::string FrameWriter::sheetPath(const std::string& out)
{
    return out + "/contact-sheet.png";
}

bool FrameWriter::start(std::string& error)
{
    if (!RemoveEarlierRunFiles(settings_.out, settings_.views, error))
        return false;
    for (int view = 0; view < settings_.views; ++view)
    {
        std::error_code failure;
        const std::string folder = settings_.out + "/view" + std::to_string(view);
        // The frames would go to the folder the link leads to, over what is there.
        std::error_code missing;
        // symlink_status looks at the link itself, not its target. A folder not there yet is no
        // error, as it is made below.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, missing)))
        {
            error = folder + ": a link, not a folder of the run's";
            return false;
        }
        std::filesystem::create_directories(folder, failure);
        if (failure)
        {
            error = folder + ": " + failure.message();
            return false;
        }
        clips_.push_back(std::make_unique<Y4mWriter>());
        if (!clips_.back()->open(clipPath(settings_.out, view), settings_.width, settings_.height, Y4mStreamAt(settings_.fps, settings_.fpsSeconds), error, settings_.wait))
            return false;
    }
    // Set before the thread starts, as run clears it when it ends.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void FrameWriter::submit(HostFrame frame)
{
    {
        std::unique_lock guard(lock_);
        // One frame always fits, so a frame larger than the limit still goes.
        room_.wait(guard, [&] {
            // An ended thread makes no more room, so the wait must not depend on it. At the
            // default limit, 64 frames of 1920x1080 (8294400 bytes each) fit and the 65th waits.
            return !running_ || queue_.empty() || queuedBytes_ + frame.bgra.size() <= settings_.maxQueuedBytes;
        });
        queuedBytes_ += frame.bgra.size();
        queue_.push_back(std::move(frame));
    }
    wake_.notify_one();
}

void FrameWriter::run()
{
    std::unique_lock guard(lock_);
    for (;;)
    {
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        // Woken with nothing queued means stopping, so every frame queued before the stop is
        // written first.
        if (queue_.empty())
        {
            running_ = false;
            room_.notify_all();
            return;
        }
        const HostFrame frame = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        write(frame);
        guard.lock();
        // Counted until written, not until taken off the queue: the frame's memory is held all
        // that time.
        queuedBytes_ -= frame.bgra.size();
        room_.notify_all();
    }
}

void FrameWriter::write(const HostFrame& frame)
{
    std::string error;
    const int stride = frame.width * 4;
    if (!clips_[size_t(frame.view)]->writeFrame(frame.bgra.data(), stride, error))
        fail(error);
    // Numbers start at 1, so with pngEvery 10 frames 1, 11 and 21 get a PNG. pngEvery must not be
    // 0.
    if ((frame.number - 1) % settings_.pngEvery == 0 &&
        !WriteRgbPng(pngPath(settings_.out, frame.view, frame.number), frame.bgra.data(), frame.width, frame.height, stride, error))
        fail(error);
    sheet_.add(frame);
}

void FrameWriter::fail(const std::string& error)
{
    std::lock_guard guard(lock_);
    if (error_.empty())
        error_ = error;
}

bool FrameWriter::readerTooSlow() const
{
    return std::any_of(clips_.begin(), clips_.end(), [](const std::unique_ptr<Y4mWriter>& clip) { return clip->readerTooSlow(); });
}

bool FrameWriter::finish(std::string& error)
{
    if (thread_.joinable())
    {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
        std::string failure;
        for (const auto& clip : clips_)
            if (!clip->close(failure))
                fail(failure);
        if (!sheet_.write(sheetPath(settings_.out), failure))
            fail(failure);
    }
    if (error_.empty())
        return true;
    error = error_;
    return false;
}
