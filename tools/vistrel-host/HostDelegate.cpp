/*
 * Takes the engine's callbacks, logs its messages, errors and values, and copies its frames into
 * packed buffers for the writer. One lock covers the callbacks and the calls the host makes to
 * follow progress, since both use the same views, timings and received keys. setViews has to come
 * before the frames, as a frame of an unlisted view is dropped. stopFrames ends only the frames,
 * while detach silences every callback.
 */
#include "tools/vistrel-host/HostDelegate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/apple/foundation/NSJSONSerialization.h"

#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/FrameWriter.h"

namespace
{
// A number's JSON text in its own type (a real keeps its fraction, an unsigned
// its top bit); empty for NaN and infinities, which JSON cannot carry.
std::string NumberText(const PlistValue& number)
{
    // Wrapped in an array, which the serializer takes at the top level where a bare number may be
    // refused. "[2.5]" loses its brackets below and gives "2.5".
    const NSData text = NSJSONSerialization::dataWithJSONObject(PlistValue::Array{number}, 0, nullptr);
    if (text.size() < 2)
        return "";
    return std::string(text.begin() + 1, text.end() - 1);
}

// Unlocks on every way out of the copy.
class ReadLock
{
public:
    explicit ReadLock(CVPixelBufferRef buffer)
        : buffer_(buffer), locked_(CVPixelBufferLockBaseAddress(buffer_, kCVPixelBufferLock_ReadOnly) == kCVReturnSuccess)
    {
    }
    ~ReadLock()
    {
        // Only a lock that succeeded may be undone.
        if (locked_)
            CVPixelBufferUnlockBaseAddress(buffer_, kCVPixelBufferLock_ReadOnly);
    }
    // A copy would unlock the same buffer a second time.
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

    // Null unless locked: an unlocked buffer's memory may be under a GPU write.
    const uint8_t* pixels() const { return locked_ ? static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer_)) : nullptr; }

private:
    // Borrowed without a retain: the buffer must outlive this object.
    CVPixelBufferRef buffer_;
    const bool locked_;
};
}  // namespace

HostDelegate::HostDelegate(EventLog& log, FrameWriter& writer, int width, int height, long framesPerView)
    : log_(log), writer_(writer), width_(width), height_(height), framesPerView_(framesPerView)
{
}

// A view's position in this list is its number in the timings, the log and the writer's file
// names. Calling this again starts the timings afresh but keeps the keys received.
void HostDelegate::setViews(const std::vector<UIView*>& views)
{
    std::lock_guard guard(lock_);
    views_ = views;
    timings_.assign(views.size(), ViewTiming{});
    wrongFrameLogged_.assign(views.size(), false);
}

// The view must be an index into the list given to setViews; it is not checked.
void HostDelegate::markEnabled(int view)
{
    std::lock_guard guard(lock_);
    timings_[size_t(view)].enabledAt = log_.secondsSinceOpen();
}

// The lock waits out a frame callback already under way, so none submits a frame once this has
// returned.
void HostDelegate::stopFrames()
{
    std::lock_guard guard(lock_);
    framesStopped_ = true;
}

void HostDelegate::detach()
{
    std::lock_guard guard(lock_);
    detached_ = true;
}

// Compares addresses only and gives -1 for a view not listed. The caller holds lock_.
int HostDelegate::indexOf(const UIView* view) const
{
    const auto found = std::find(views_.begin(), views_.end(), view);
    return found == views_.end() ? -1 : int(found - views_.begin());
}

void HostDelegate::onReceiveMessage(const std::string& key, const std::string& message)
{
    std::lock_guard guard(lock_);
    if (detached_)
        return;
    log_.message(fewestFrames(), key, message);
    // Each key is kept once, so repeated messages do not grow the list.
    if (std::find(keysReceived_.begin(), keysReceived_.end(), key) == keysReceived_.end())
        keysReceived_.push_back(key);
}

void HostDelegate::onErrorMessage(const std::string& message)
{
    std::lock_guard guard(lock_);
    if (detached_)
        return;
    errors_.fetch_add(1);
    log_.error(fewestFrames(), message);
}

void HostDelegate::onValueChange(const std::string& key, const PlistValue& value)
{
    std::lock_guard guard(lock_);
    if (detached_)
        return;
    // NaN and the infinities are logged as quoted strings. A value neither number nor string is
    // logged with empty text, so the change still shows.
    if (value.isNumber())
    {
        const std::string text = NumberText(value);
        const double real = value.doubleValue();
        if (!text.empty())
            log_.value(fewestFrames(), key, text, true);
        else
            log_.value(fewestFrames(), key, std::isnan(real) ? "NaN" : real > 0 ? "Infinity" : "-Infinity", false);
    }
    else
        log_.value(fewestFrames(), key, value.isString() ? value.stringValue() : "", false);
}

void HostDelegate::onFrameResolved(UIView* view, CVPixelBufferRef pixelBuffer)
{
    std::lock_guard guard(lock_);
    const int index = indexOf(view);
    // The index is tested before it is used on the timings. Frames past the view's quota are
    // dropped uncopied and untimed.
    if (detached_ || framesStopped_ || index < 0 || timings_[size_t(index)].frames >= framesPerView_)
        return;
    const size_t row = size_t(width_) * 4;
    const size_t stride = CVPixelBufferGetBytesPerRow(pixelBuffer);
    // Rows narrower than the frame's would be read into one another and past the buffer's end.
    const bool expected = CVPixelBufferGetPixelFormatType(pixelBuffer) == kCVPixelFormatType_32BGRA &&
                          CVPixelBufferGetWidth(pixelBuffer) == size_t(width_) && CVPixelBufferGetHeight(pixelBuffer) == size_t(height_) &&
                          stride >= row;
    // Taken before the copy and the submit, so neither counts as a delay of this frame.
    const double now = log_.secondsSinceOpen();
    HostFrame frame{index, 0, width_, height_, {}};
    if (expected)
    {
        const ReadLock read(pixelBuffer);
        if (const uint8_t* source = read.pixels(); source != nullptr)
        {
            frame.bgra.resize(row * size_t(height_));
            // The source advances by its stride and the copy by the packed row, which drops any
            // padding. At width 100 with a stride of 448, row 2 is read from byte 896 and lands at
            // 800.
            for (int y = 0; y < height_; ++y)
                std::memcpy(frame.bgra.data() + row * size_t(y), source + stride * size_t(y), row);
        }
    }
    if (frame.bgra.empty())
    {
        // Logged once per view, or a steady stream of such frames would flood the log.
        if (!wrongFrameLogged_[size_t(index)])
            log_.host(fewestFrames(), "view" + std::to_string(index) + ": skipping frames that are not " + std::to_string(width_) + "x" +
                                          std::to_string(height_) + " BGRA with rows of at least " + std::to_string(row) +
                                          " bytes, or cannot be read");
        wrongFrameLogged_[size_t(index)] = true;
        return;
    }
    ViewTiming& timing = timings_[size_t(index)];
    // The first frame has none before it to measure from. Arrivals at 1.00, 1.04 and 1.14 give
    // intervals of 0.04 and 0.10, of which the larger is kept.
    if (timing.frames == 0)
        timing.firstFrameAt = now;
    else
        timing.worstInterval = std::max(timing.worstInterval, now - timing.lastFrameAt);
    timing.lastFrameAt = now;
    // Only frames copied whole get a number, so skipped ones leave no gap.
    frame.number = ++timing.frames;
    // Submitted under the lock, which keeps a view's frames queued in number order. While the
    // queue is full, the other callbacks wait too.
    writer_.submit(std::move(frame));
}

// Expects lock_ to be held, as in the callbacks; framesOfEveryView takes it for outside callers.
// Views at 12 and 9 frames give 9.
long HostDelegate::fewestFrames() const
{
    if (timings_.empty())
        return 0;
    return std::min_element(timings_.begin(), timings_.end(), [](const ViewTiming& a, const ViewTiming& b) {
               return a.frames < b.frames;
           })->frames;
}

long HostDelegate::framesOfEveryView() const
{
    std::lock_guard guard(lock_);
    return fewestFrames();
}

bool HostDelegate::received(const std::string& key) const
{
    std::lock_guard guard(lock_);
    return std::find(keysReceived_.begin(), keysReceived_.end(), key) != keysReceived_.end();
}

// Returns a copy, so the caller can read it while frames still arrive.
std::vector<ViewTiming> HostDelegate::timings() const
{
    std::lock_guard guard(lock_);
    return timings_;
}
