/*
 * Writes each camera frame to one clip as the kit takes it, and each frame that comes back from
 * the filter to another, timing the latter. open() has to succeed before frames flow; camera() and
 * call() then do the work, done() tells when the run is over, and finish() closes the clips and
 * fits the timing to what the call clip holds. The first failure message is a latch: once set,
 * camera() gives no more frames, call() stops counting and done() is true.
 */
#include "tools/vistrel-host/CallRecorder.h"

#include <algorithm>
#include <filesystem>

#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/OutputFile.h"
#include "tools/vistrel-host/RunControl.h"

namespace
{
bool WriteI420(Y4mWriter& clip, rtckit::VideoFrameBuffer& buffer, std::string& error, I420Colour colour = I420Colour::Bt601Studio)
{
    // Held until the write returns, as the plane pointers below belong to this buffer, which may
    // be a converted copy.
    const rtckit::RefPtr<rtckit::I420BufferInterface> i420 = buffer.toI420();
    return clip.writeI420Frame(i420->dataY(), i420->strideY(), i420->dataU(), i420->strideU(), i420->dataV(), i420->strideV(), error,
                               colour);
}
}  // namespace

I420Colour ColourOf(const std::optional<rtckit::ColorDescription>& description)
{
    if (!description.has_value())
        return I420Colour::Bt601Studio;
    // Any range but 1 counts as studio and any matrix but 1 as Bt601: range 1 with matrix 6 gives
    // Bt601Full.
    const bool full = description->range == 1;
    if (description->matrix == 1)
        return full ? I420Colour::Bt709Full : I420Colour::Bt709Studio;
    return full ? I420Colour::Bt601Full : I420Colour::Bt601Studio;
}

CallRecorder::CallRecorder(EventLog& log, int width, int height, int frames, I420Colour cameraColour)
    : log_(log), width_(width), height_(height), frames_(frames), cameraColour_(cameraColour)
{
}

bool CallRecorder::open(const std::string& out, const Y4mStream& stream, std::string& error, const OutputWait& wait)
{
    // Stops at the first step that fails, so `error` is that step's. Clearing comes before
    // opening, or it could take the new clips with it.
    return RemoveEarlierRunFiles(out, 0, error) && camera_.open(cameraClipPath(out), width_, height_, stream, error, wait) &&
           call_.open(callClipPath(out), width_, height_, stream, error, wait);
}

bool CallRecorder::apartFromCamera(const std::string& out, const std::string& camera, std::string& error)
{
    // A clip's file that is not a pipe or a device is replaced by the run's own, leaving the camera's.
    for (const std::string& clip : {cameraClipPath(out), callClipPath(out)})
        if (IsUserOutput(clip) && IsSameFile(clip, camera))
        {
            error = camera + ": the call writes its own " + std::filesystem::path(clip).filename().string() +
                    " there as it stands (a pipe or a device), so it cannot be the camera";
            return false;
        }
    return true;
}

std::string CallRecorder::cameraClipPath(const std::string& out)
{
    return out + "/camera.y4m";
}

std::string CallRecorder::callClipPath(const std::string& out)
{
    return out + "/call.y4m";
}

void CallRecorder::started()
{
    std::lock_guard lock(lock_);
    // The same clock as the arrival times in call(), so the two can be subtracted.
    timing_.enabledAt = log_.secondsSinceOpen();
}

rtckit::RefPtr<rtckit::VideoFrameBuffer> CallRecorder::camera(rtckit::RefPtr<rtckit::VideoFrameBuffer> frame)
{
    std::lock_guard lock(lock_);
    if (frame == nullptr || stopped_ || !failure_.empty())
    {
        // Lets done() turn true once the frames already sent are back, even if fewer than frames_
        // were asked for.
        ended_ = true;
        return {};
    }
    ++sent_;
    if (frame->width() != width_ || frame->height() != height_)
        fail("a camera frame is " + std::to_string(frame->width()) + "x" + std::to_string(frame->height()));
    else if (std::string error; !WriteI420(camera_, *frame, error, cameraColour_))
        fail(error);
    return failure_.empty() ? frame : rtckit::RefPtr<rtckit::VideoFrameBuffer>();
}

void CallRecorder::call(int32_t result, const rtckit::VideoFrame& frame)
{
    std::lock_guard lock(lock_);
    // Counts from 0, while the messages count from 1.
    const long index = timing_.frames;
    if (result != 0)
    {
        // The kit hands the call the camera frame itself then: it did not go through the filter.
        const std::string answered = "the filter answered " + std::to_string(result) + " for frame " + std::to_string(index + 1);
        log_.error(index, answered);
        fail(answered);
    }
    else if (frame.buffer == nullptr || frame.buffer->width() != width_ || frame.buffer->height() != height_)
        fail("frame " + std::to_string(index + 1) + " came back without the camera's size");
    else if (std::string error; !WriteI420(call_, *frame.buffer, error, ColourOf(frame.color)))
        fail(error);
    // Only a frame the call clip holds is one the call kept.
    if (!failure_.empty())
        return;
    const double now = log_.secondsSinceOpen();
    if (index == 0)
        timing_.firstFrameAt = now;
    else
        timing_.worstInterval = std::max(timing_.worstInterval, now - timing_.lastFrameAt);
    timing_.lastFrameAt = now;
    timing_.frames = index + 1;
    // One entry for each counted frame, so frame n arrived at arrivals_[n - 1]; finish() relies on
    // this.
    arrivals_.push_back(now);
}

bool CallRecorder::done() const
{
    std::lock_guard lock(lock_);
    // With 5 frames sent, the camera ended and 3 back, this stays false until the other two
    // arrive.
    return timing_.frames >= frames_ || !failure_.empty() || (ended_ && timing_.frames >= sent_);
}

void CallRecorder::stop()
{
    std::lock_guard lock(lock_);
    // Only a flag: done() does not change until the next camera() call sees it and sets ended_.
    stopped_ = true;
}

std::string CallRecorder::finish()
{
    // Both close here, whichever fails: a clip left to the destructor would
    // close only after the summary was written, its failure never told.
    std::string cameraError;
    std::string callError;
    if (!camera_.close(cameraError))
        fail(cameraError);
    if (!call_.close(callError))
        fail(callError);
    // Frames the stream held when the disk failed are not in the clip.
    const std::lock_guard lock(lock_);
    if (call_.frames() < timing_.frames)
    {
        // Arrivals at 0.0, 0.1 and 0.5 with 2 frames in the clip give a last frame at 0.1 and a
        // worst interval of 0.1, not 0.4.
        timing_.frames = call_.frames();
        timing_.lastFrameAt = timing_.frames > 0 ? arrivals_[size_t(timing_.frames - 1)] : 0;
        timing_.worstInterval = 0;
        for (size_t i = 1; i < size_t(timing_.frames); ++i)
            timing_.worstInterval = std::max(timing_.worstInterval, arrivals_[i] - arrivals_[i - 1]);
    }
    return failure_;
}

ViewTiming CallRecorder::timing() const
{
    std::lock_guard lock(lock_);
    return timing_;
}

void CallRecorder::fail(const std::string& what)
{
    // Later failures are often results of the first, so only that one is kept. No lock is taken
    // here: camera() and call() already hold lock_, which a thread cannot lock twice.
    if (failure_.empty())
        failure_ = what;
}
