#include "sdk/kits/rtckit/RtcKitHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace rtckit
{
namespace
{
struct RegisteredEntry
{
    std::string name;
    ProviderEntry entry;
};

struct Registry
{
    std::mutex mutex;
    // Only ever added to: a host runs them in order and keeps how many it has run.
    std::vector<RegisteredEntry> entries;
    std::map<std::string, ProviderVersion> versions;
    // The living hosts' controls, oldest first: the newest holds the kit, and once it
    // ends the one made before it does again.
    std::vector<ExtensionControl*> controls;
};

// The control of the host running plug-in entries on this thread: an entry registers with the
// host that loaded its library, though a newer host may hold the kit.
thread_local ExtensionControl* t_loadingControl = nullptr;

struct LoadingFor
{
    explicit LoadingFor(ExtensionControl* control) : outer(std::exchange(t_loadingControl, control)) {}
    ~LoadingFor() { t_loadingControl = outer; }
    LoadingFor(const LoadingFor&) = delete;
    LoadingFor& operator=(const LoadingFor&) = delete;
    ExtensionControl* const outer;
};

// Never destroyed: plug-ins register from static initialisers in any order.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Entries registered and not run yet for a host that has run the first `ran`, marked as run for it.
// A library stays loaded, so a later host that loads it again runs its entry itself.
std::vector<ProviderEntry> TakeEntriesToRun(size_t& ran)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<ProviderEntry> toRun;
    for (; ran < registry.entries.size(); ++ran)
        toRun.push_back(registry.entries[ran].entry);
    return toRun;
}
}  // namespace

// Records what plug-ins send; counted, held by the host and the plug-ins' objects.
class RtcKitHost::Control final : public ExtensionControl
{
public:
    void addRef() const override { count_.fetch_add(1); }
    // Plug-in objects may outlive the host: the last reference deletes.
    int32_t release() const override
    {
        if (count_.fetch_sub(1) - 1 > 0)
            return 1;
        delete this;
        return 0;
    }
    int32_t reserved3() override { return 0; }
    int32_t reserved5() override { return 0; }
    int32_t reserved7() override { return 0; }
    int32_t reserved10() override { return 0; }

    int32_t log(int32_t /*level*/, const char* text) override
    {
        std::lock_guard lock(mutex_);
        logs_.emplace_back(text != nullptr ? text : "");
        return 0;
    }

    int32_t registerProvider(const char* name, RefPtr<ExtensionProvider> provider) override
    {
        if (name == nullptr || !provider)
            return -1;
        provider->setExtensionControl(this);
        std::lock_guard lock(mutex_);
        providers_.emplace_back(name, std::move(provider));
        return 0;
    }

    int32_t postEvent(const char* key, const char* value) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back({key != nullptr ? key : "", value != nullptr ? value : ""});
        return 0;
    }

    int32_t printLog(int32_t /*level*/, const char* format, ...) override
    {
        if (format == nullptr)
            return -1;
        va_list args;
        va_start(args, format);
        va_list sizing;
        va_copy(sizing, args);
        const int length = std::vsnprintf(nullptr, 0, format, sizing);
        va_end(sizing);
        std::string line(size_t(std::max(length, 0)), '\0');
        std::vsnprintf(line.data(), line.size() + 1, format, args);
        va_end(args);
        std::lock_guard lock(mutex_);
        logs_.push_back(std::move(line));
        return 0;
    }

    int32_t reportCounter(int32_t counterId, int32_t value) override
    {
        std::lock_guard lock(mutex_);
        counters_.push_back({counterId, value});
        return 0;
    }

    // The registry's entries run for this host, guarded by the registry's lock.
    size_t entriesRun_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, RefPtr<ExtensionProvider>>> providers_;
    std::vector<RecordedEvent> events_;
    std::vector<std::string> logs_;
    std::vector<RecordedCounter> counters_;

private:
    mutable std::atomic<int32_t> count_{0};
};

namespace
{
bool IsThisThread(const std::thread& thread)
{
    return thread.get_id() == std::this_thread::get_id();
}

// The host whose run this thread runs. A run's thread joins no other run's:
// two runs whose callbacks waited for each other would wait for good.
thread_local const RtcKitHost* t_runHost = nullptr;

bool IsRunThreadOf(const RtcKitHost* host)
{
    return t_runHost == host;
}

// Frame `index`'s time in units of 1/unitsPerSecond, rounded down, from the
// index itself: a rounded period added up would drift at rates like 30000:1001.
int64_t FrameTime(int32_t index, int32_t fps, int32_t denominator, int64_t unitsPerSecond)
{
    if (fps <= 0)
        return 0;
    const int64_t seconds = int64_t(index) * std::max(denominator, 1);
    const int64_t whole = seconds / fps;
    const int64_t part = (seconds % fps) * unitsPerSecond / fps;
    if (whole > (INT64_MAX - part) / unitsPerSecond)
        return INT64_MAX;
    return whole * unitsPerSecond + part;
}
}  // namespace

RtcKitHost::RtcKitHost() : control_(new Control)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.controls.push_back(control_.get());
}

RtcKitHost::~RtcKitHost()
{
    // A run still going may wait for a camera frame that never comes. Ended
    // from a run's own callback, the other runs are joined too: their threads
    // join none, so none of them waits for this one.
    endRuns();
    // A host made next at this address is not this thread's.
    if (IsRunThreadOf(this))
        t_runHost = nullptr;
    // Ended from a run's own callback: its thread goes on alone, to its end.
    {
        std::lock_guard runs(runsMutex_);
        for (HandedOver& handed : ended_)
            handed.thread.detach();
        if (video_.joinable())
            video_.detach();
    }
    RefPtr<VideoFilter> last;
    {
        std::lock_guard lock(filterMutex_);
        last = std::move(filter_);
    }
    last.reset();
    // Released outside the lock: a provider's last release may log through the control.
    std::vector<std::pair<std::string, RefPtr<ExtensionProvider>>> providers;
    {
        std::lock_guard lock(control_->mutex_);
        providers.swap(control_->providers_);
    }
    providers.clear();
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.controls, control_.get());
}

bool RtcKitHost::loadExtension(const std::string& path, std::string& error)
{
    // The library stays loaded: its objects die later on its own queue.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
    {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot load " + path;
        return false;
    }
    std::vector<ProviderEntry> entries = TakeEntriesToRun(control_->entriesRun_);
    const LoadingFor loading(control_.get());
    for (ProviderEntry entry : entries)
        entry();
    return true;
}

bool RtcKitHost::createFilter(const std::string& name)
{
    std::vector<RefPtr<ExtensionProvider>> providers;
    {
        std::lock_guard lock(control_->mutex_);
        for (const auto& [providerName, provider] : control_->providers_)
            providers.push_back(provider);
    }
    for (const RefPtr<ExtensionProvider>& provider : providers)
    {
        std::vector<ExtensionInfo> infos(8);
        int32_t count = int32_t(infos.size());
        provider->enumerateExtensions(infos.data(), count);
        // A provider of more than the room says how many it has: it is asked again with room for all,
        // within a bound, so a count of billions costs no allocation that cannot be had.
        constexpr int32_t kMostExtensions = 1024;
        if (count > int32_t(infos.size()))
        {
            infos.resize(size_t(std::min(count, kMostExtensions)));
            count = int32_t(infos.size());
            provider->enumerateExtensions(infos.data(), count);
        }
        for (int32_t i = 0; i < std::min(count, int32_t(infos.size())); ++i)
        {
            if (infos[i].type != 1 || infos[i].name == nullptr || name != infos[i].name)
                continue;
            if (RefPtr<VideoFilter> made = provider->createVideoFilter(name.c_str()))
            {
                // A filter that could not start is none: the one before keeps the frames.
                if (made->start(RefPtr<ExtensionControl>(control_.get())) != 0)
                    continue;
                made->setEnabled(true);
                {
                    std::lock_guard lock(filterMutex_);
                    std::swap(filter_, made);
                }
                // The replaced filter goes outside the lock: its last release runs plug-in code.
                made.reset();
                return true;
            }
        }
    }
    return false;
}

VideoFilter* RtcKitHost::filter() const
{
    return currentFilter().get();
}

RefPtr<VideoFilter> RtcKitHost::currentFilter() const
{
    std::lock_guard lock(filterMutex_);
    return filter_;
}

int32_t RtcKitHost::setProperty(const std::string& key, const std::string& value)
{
    const RefPtr<VideoFilter> filter = currentFilter();
    return filter ? filter->setProperty(key.c_str(), value.c_str(), value.size()) : -1;
}

int32_t RtcKitHost::getProperty(const std::string& key, void* buffer, size_t size)
{
    const RefPtr<VideoFilter> filter = currentFilter();
    return filter ? filter->getProperty(key.c_str(), buffer, size) : -1;
}

// What a run's thread shares with the host. The thread holds it too: a host
// ended from the run's own callback leaves it to the thread.
struct RtcKitHost::RunState
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // The source may still be called, so the stop still has something to end.
    bool sourceGoing = false;
    std::function<void()> stop;
    // The thread's last act: past it, it only exits, so a join cannot wait on a callback.
    bool finished = false;

    // The stop is called under the run's lock, so the source's last frame,
    // after which the camera may be freed, waits until it has returned.
    void stopOnce()
    {
        std::lock_guard lock(mutex);
        if (!std::exchange(stopping, true) && sourceGoing && stop)
            stop();
        wake.notify_all();
    }
};

void RtcKitHost::startVideo(VideoRun run)
{
    // From a run's own callback the run going is only stopped: its thread goes
    // to the owner's next wait or stop.
    if (!IsRunThreadOf(this))
        endRuns();
    const auto state = std::make_shared<RunState>();
    state->stop = run.stop;
    state->sourceGoing = run.frames > 0;
    std::vector<std::thread> finished;
    std::unique_lock runs(runsMutex_);
    // Runs chained from their sinks while the owner does not wait would keep
    // every finished thread, and its stack, until that wait.
    std::erase_if(ended_, [&finished](HandedOver& handed) {
        std::lock_guard lock(handed.run->mutex);
        if (!handed.run->finished || IsThisThread(handed.thread))
            return false;
        finished.push_back(std::move(handed.thread));
        return true;
    });
    if (video_.joinable())
        ended_.push_back({std::move(video_), run_});
    // Started while a stop is going: a source that starts a run each time it
    // is stopped would keep the stop going for good.
    state->stopping = endingStops_ > 0;
    const std::shared_ptr<RunState> previous = std::exchange(run_, state);
    // The thread takes the run's lock before its first callback, so a callback
    // that asks whether it runs on video_ finds video_ naming it already.
    std::unique_lock starting(state->mutex);
    video_ = std::thread([this, state, handed = std::move(run)]() mutable {
        t_runHost = this;
        VideoRun run = std::move(handed);
        // Each frame waits for its time, unless the run is stopped first.
        const auto stoppedBy = [&state](std::chrono::steady_clock::time_point due) {
            std::unique_lock lock(state->mutex);
            return state->wake.wait_until(lock, due, [&state] { return state->stopping; });
        };
        const auto sourceEnded = [&state] {
            std::lock_guard lock(state->mutex);
            state->sourceGoing = false;
        };
        // The source may have stopped the run, or ended the host: the host is not touched after it.
        const auto stoppedDuringSource = [&state] {
            std::lock_guard lock(state->mutex);
            return state->stopping;
        };
        const auto start = std::chrono::steady_clock::now();
        const auto dueOf = [&run, start](int32_t index) {
            const int64_t ns = FrameTime(index, run.fps, run.fpsDenominator, 1000000000);
            const auto left = std::chrono::steady_clock::time_point::max() - start;
            return std::chrono::nanoseconds(ns) >= left ? std::chrono::steady_clock::time_point::max() : start + std::chrono::nanoseconds(ns);
        };
        for (int32_t i = 0; i < run.frames && !stoppedBy(dueOf(i)); ++i)
        {
            RefPtr<VideoFrameBuffer> buffer = run.source(i);
            // Marked before the last frame reaches the sink: once its owner has seen it, the camera may be gone.
            if (!buffer || i + 1 == run.frames)
                sourceEnded();
            if (!buffer || stoppedDuringSource())
                break;
            VideoFrame record;
            record.buffer = std::move(buffer);
            record.color = run.color;
            record.timestampUs = FrameTime(i, run.fps, run.fpsDenominator, 1000000);
            record.id = uint16_t(i);
            RefPtr<VideoFrameObject> input(new VideoFrameObject(std::move(record)));
            RefPtr<VideoFrameObject> output;
            int32_t result = 1;
            {
                // Last use of the host in a frame: the filter and sink may end it.
                // Let go of before the sink, so a host ended there has let its filter go too.
                const RefPtr<VideoFilter> filter = currentFilter();
                if (filter)
                    result = filter->adaptVideoFrame(input, output);
            }
            // A filter that answered 0 and gave no frame has none to send: the camera's
            // frame in its place would pass for the filter's.
            const VideoFrame none;
            if (run.sink)
                run.sink(result, result != 0 ? input->frame : output ? output->frame : none);
        }
        sourceEnded();
        // The callbacks go before the flag: none of their captures dies after it.
        run = {};
        std::lock_guard lock(state->mutex);
        state->finished = true;
    });
    starting.unlock();
    runs.unlock();
    if (previous)
        previous->stopOnce();
    for (std::thread& thread : finished)
        thread.join();
}

bool RtcKitHost::joinOneRun()
{
    std::thread other;
    std::shared_ptr<RunState> otherRun;
    {
        std::unique_lock runs(runsMutex_);
        for (;;)
        {
            const auto handedOver =
                std::find_if(ended_.begin(), ended_.end(), [](const HandedOver& handed) { return !IsThisThread(handed.thread); });
            if (handedOver != ended_.end())
            {
                other = std::move(handedOver->thread);
                ended_.erase(handedOver);
            }
            else if (video_.joinable() && !IsThisThread(video_))
            {
                other = std::move(video_);
                otherRun = run_;
            }
            if (other.joinable())
                break;
            // A thread another caller joins is not over yet: it is waited for here too. Not
            // on a run's own thread, which that join may be waiting for.
            if (joining_ == 0 || IsRunThreadOf(this))
                return false;
            joined_.wait(runs);
        }
        ++joining_;
    }
    // Outside the lock: the run's callbacks may start the next run meanwhile.
    other.join();
    std::lock_guard runs(runsMutex_);
    --joining_;
    joined_.notify_all();
    // The run is over: its stop, and the camera it holds, go.
    if (otherRun && run_ == otherRun)
        run_.reset();
    return true;
}

void RtcKitHost::waitVideo()
{
    if (IsRunThreadOf(this))
        return;
    while (joinOneRun())
    {
    }
}

void RtcKitHost::stopVideo()
{
    if (IsRunThreadOf(this))
        stopCurrentRun();
    else
        endRuns();
}

void RtcKitHost::stopCurrentRun()
{
    std::shared_ptr<RunState> run;
    {
        std::lock_guard runs(runsMutex_);
        run = run_;
    }
    if (run)
        run->stopOnce();
}

void RtcKitHost::endRuns()
{
    {
        std::lock_guard runs(runsMutex_);
        ++endingStops_;
    }
    // A callback of the run joined may have started the next: that one is ended too.
    do
        stopCurrentRun();
    while (joinOneRun());
    std::lock_guard runs(runsMutex_);
    --endingStops_;
}

std::vector<RecordedEvent> RtcKitHost::events() const
{
    std::lock_guard lock(control_->mutex_);
    return control_->events_;
}

std::vector<std::string> RtcKitHost::logs() const
{
    std::lock_guard lock(control_->mutex_);
    return control_->logs_;
}

std::vector<RecordedCounter> RtcKitHost::counters() const
{
    std::lock_guard lock(control_->mutex_);
    return control_->counters_;
}

std::vector<std::string> RtcKitHost::providerNames() const
{
    std::lock_guard lock(control_->mutex_);
    std::vector<std::string> names;
    for (const auto& [name, provider] : control_->providers_)
        names.push_back(name);
    return names;
}

RefPtr<VideoFrameBuffer> SyntheticI420Frame(int32_t width, int32_t height, int32_t index)
{
    RefPtr<I420Buffer> buffer = I420Buffer::create(width, height);
    if (!buffer)
        return nullptr;
    uint8_t* y = buffer->mutableData();
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column)
            y[size_t(row) * size_t(width) + size_t(column)] = uint8_t(column + row + index * 4);
    const size_t chroma = size_t(buffer->chromaWidth()) * size_t(buffer->chromaHeight());
    std::memset(y + size_t(width) * size_t(height), 128 - (index & 63), chroma);
    std::memset(y + size_t(width) * size_t(height) + chroma, 64 + (index & 127), chroma);
    return buffer;
}

namespace
{
// Header and FRAME lines carry free-form tags; past this a clip is damaged, not long.
constexpr size_t kMaxClipLineBytes = 65536;
// A frame's planes are first given this much, then doubled as their bytes come:
// a header of a few bytes may claim a picture of hundreds of megabytes.
constexpr size_t kFirstFrameBlockBytes = 1024 * 1024;

// The 4:2:0 tags of one byte per sample; the chroma siting leaves the layout as it is.
bool IsEightBit420(std::string_view tag)
{
    for (std::string_view known : {"420", "420jpeg", "420paldv", "420mpeg2"})
        if (tag == known)
            return true;
    return false;
}

// "30:1", "30000:1001": two positive numbers. "0:0" is a rate nobody can play.
bool IsFrameRate(std::string_view rate)
{
    const size_t colon = rate.find(':');
    if (colon == std::string_view::npos)
        return false;
    for (const std::string_view part : {rate.substr(0, colon), rate.substr(colon + 1)})
    {
        uint32_t value = 0;
        const auto [stop, status] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (status != std::errc() || stop != part.data() + part.size() || value == 0)
            return false;
    }
    return true;
}

// A FRAME line's interlace tag that says its picture is two fields: the header's
// "It", "Ib" or "Im", or the frame's own three letters with a temporal "i".
// Any other is taken as the header's "I?" is: as progressive.
bool IsFieldsTag(std::string_view tag)
{
    return tag == "It" || tag == "Ib" || tag == "Im" || (tag.size() == 4 && tag[2] == 'i');
}

// The number a size tag holds; 0, which no frame has, when it overflows, so a
// huge value cannot wrap into a small one. Empty when the tag is not all one
// number: "W2abc" is no width of 2.
std::optional<int32_t> ParseClipSize(std::string_view digits)
{
    int32_t size = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, status] = std::from_chars(digits.data(), end, size);
    if (status == std::errc::result_out_of_range && stop == end)
        return 0;
    if (status != std::errc() || stop != end)
        return std::nullopt;
    return size;
}
}  // namespace

// The clip's bytes through a buffer. Each wait for more ends at the deadline or
// at the reader's cancel.
class Y4mFrameReader::Clip
{
public:
    Clip(int file, int cancelEvent, std::chrono::steady_clock::time_point deadline)
        : file_(file), cancelEvent_(cancelEvent), deadline_(deadline)
    {
    }
    ~Clip() { ::close(file_); }
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    // The bytes stopped coming because the deadline passed.
    bool late() const { return late_; }

    // One line without its newline (the last may end with the clip, see lineCut()); false
    // past the bound, with the line's first bytes kept.
    bool readLine(std::string& line)
    {
        line.clear();
        lineCut_ = false;
        for (int c = get();; c = get())
        {
            if (c == EOF)
                lineCut_ = true;
            if (c == EOF || c == '\n')
                return true;
            if (line.size() == kMaxClipLineBytes)
                return false;
            line.push_back(char(c));
        }
    }
    // The clip stopped before the last line read had its newline.
    bool lineCut() const { return lineCut_; }

    // The bytes copied: fewer than `size` when the clip stops first.
    size_t read(uint8_t* to, size_t size)
    {
        size_t copied = 0;
        while (copied < size)
        {
            if (begin_ == end_ && !fill())
                break;
            const size_t count = std::min(size - copied, end_ - begin_);
            std::memcpy(to + copied, buffer_.data() + begin_, count);
            begin_ += count;
            copied += count;
        }
        return copied;
    }

    // No byte is left: the clip ended, or stopped (see failure()).
    bool atEnd() { return begin_ == end_ && !fill(); }
    // The errno of a read or wait that failed; 0 while none did.
    int failure() const { return failure_; }
    // Where in the clip the next byte is.
    uint64_t offset() const { return taken_ - (end_ - begin_); }

private:
    // The next byte, or EOF when the clip stops: its end, a failed read, the deadline or the cancel.
    int get()
    {
        if (begin_ == end_ && !fill())
            return EOF;
        return buffer_[begin_++];
    }

    bool fill()
    {
        for (;;)
        {
            // Always polled first: a pipe no writer has opened yet would read as ended at once.
            int wait = -1;
            if (deadline_ != std::chrono::steady_clock::time_point::max())
            {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
                wait = int(std::clamp<long long>(left, 0, INT_MAX));
            }
            pollfd ready[] = {{file_, POLLIN, 0}, {cancelEvent_, POLLIN, 0}};
            const int polled = poll(ready, 2, wait);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                failure_ = errno;
            if (polled < 0 || ready[1].revents != 0)
                return false;
            if (polled == 0)
            {
                late_ = true;
                return false;
            }
            const ssize_t count = ::read(file_, buffer_.data(), buffer_.size());
            if (count > 0)
            {
                begin_ = 0;
                end_ = size_t(count);
                taken_ += uint64_t(count);
                return true;
            }
            if (count == 0)
                return false;
            if (errno != EAGAIN && errno != EINTR)
            {
                failure_ = errno;
                return false;
            }
        }
    }

    const int file_;
    const int cancelEvent_;
    std::chrono::steady_clock::time_point deadline_;
    bool late_ = false;
    bool lineCut_ = false;
    int failure_ = 0;
    uint64_t taken_ = 0;  // bytes read from the file so far
    std::array<uint8_t, 65536> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

Y4mFrameReader::Y4mFrameReader() : cancelEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Y4mFrameReader::~Y4mFrameReader()
{
    clip_.reset();
    if (cancelEvent_ >= 0)
        ::close(cancelEvent_);
}

void Y4mFrameReader::cancel()
{
    cancelled_ = true;
    if (cancelEvent_ >= 0)
        eventfd_write(cancelEvent_, 1);
}

void Y4mFrameReader::close()
{
    clip_.reset();
    width_ = 0;
    height_ = 0;
    color_.reset();
    frameRate_.clear();
    pixelAspect_.clear();
    chroma_.clear();
    frames_ = 0;
    error_.clear();
}

bool Y4mFrameReader::open(const std::string& path, std::string& error, std::chrono::steady_clock::time_point deadline)
{
    // A failed open leaves the reader closed, with nothing of the clip before.
    close();
    if (cancelled_)
    {
        error = path + ": the reader was cancelled";
        return false;
    }
    // Not blocking: the open of a pipe no writer has opened yet would wait for one with no deadline.
    const int file = cancelEvent_ >= 0 ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (file < 0)
    {
        error = "cannot open " + path + (cancelEvent_ >= 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    auto clip = std::make_unique<Clip>(file, cancelEvent_, deadline);
    std::string header;
    const bool whole = clip->readLine(header);
    if (cancelled_ || clip->late())
    {
        error = path + (cancelled_ ? ": the reader was cancelled" : ": no whole header came before the deadline");
        return false;
    }
    if (!header.starts_with("YUV4MPEG2 "))
    {
        // A file that cannot be read (a folder, a failing disk) is no file of another format.
        error = path + (clip->failure() != 0 ? std::string(": the header could not be read: ") + std::strerror(clip->failure())
                                             : std::string(" is no YUV4MPEG2 file"));
        return false;
    }
    if (!whole)
    {
        error = path + ": the header is longer than " + std::to_string(kMaxClipLineBytes) + " bytes";
        return false;
    }
    // Its last tag may have lost bytes: "H480" cut to "H4" is another size.
    if (clip->lineCut())
    {
        error = path + ": the header is cut: the clip " +
                (clip->failure() != 0 ? std::string("could not be read: ") + std::strerror(clip->failure()) : std::string("ends before its newline"));
        return false;
    }
    bool chroma420 = true;
    std::vector<std::string_view> given;  // into the header
    std::string_view tags(header);
    tags.remove_prefix(10);
    while (!tags.empty())
    {
        const std::string_view token = tags.substr(0, tags.find(' '));
        tags.remove_prefix(std::min(tags.size(), token.size() + 1));
        if (token.empty())
            continue;
        // Each parameter once: a second W or C would make the clip another's, its frames cut wrong;
        // a second colour range, its colours.
        const std::string_view parameter = token.starts_with("XCOLORRANGE=") ? token.substr(0, 11) : token.substr(0, 1);
        if (parameter.size() > 1 || std::string_view("WHCIFA").find(token[0]) != std::string_view::npos)
        {
            if (std::find(given.begin(), given.end(), parameter) != given.end())
            {
                close();
                error = path + ": the tag " + std::string(token) + " gives the header's " + std::string(parameter) + " twice";
                return false;
            }
            given.push_back(parameter);
        }
        if (token[0] == 'W' || token[0] == 'H')
        {
            const bool isWidth = token[0] == 'W';
            const std::optional<int32_t> size = ParseClipSize(token.substr(1));
            if (!size)
            {
                close();
                error = path + ": the " + (isWidth ? "width" : "height") + " tag " + std::string(token) + " is not a number";
                return false;
            }
            (isWidth ? width_ : height_) = *size;
        }
        else if (token[0] == 'C')
        {
            chroma_ = token.substr(1);
            chroma420 = IsEightBit420(chroma_);
        }
        else if (token[0] == 'I' && token != "Ip" && token != "I?")
        {
            // Fields would be played as one picture, each frame combed.
            close();
            error = path + ": the interlace tag " + std::string(token) + " is not progressive; only progressive frames are read";
            return false;
        }
        else if (token[0] == 'F' && !IsFrameRate(token.substr(1)))
        {
            close();
            error = path + ": the frame rate tag " + std::string(token) + " is no rate of two positive numbers";
            return false;
        }
        else if (token[0] == 'F')
            frameRate_ = token.substr(1);
        else if (token[0] == 'A')
            pixelAspect_ = token.substr(1);
        else if (const bool full = token == "XCOLORRANGE=FULL"; full || token == "XCOLORRANGE=LIMITED")
            color_ = ColorDescription{.range = full ? 1 : 0};
    }
    if (width_ < 1 || height_ < 1 || width_ > 16384 || height_ > 16384 || !chroma420)
    {
        close();
        error = path + ": only 4:2:0 frames of a valid size are read";
        return false;
    }
    // A camera gives its frames at its own pace: only the header has a deadline.
    clip->setDeadline(std::chrono::steady_clock::time_point::max());
    clip_ = std::move(clip);
    path_ = path;
    return true;
}

RefPtr<VideoFrameBuffer> Y4mFrameReader::next()
{
    // Past damage the clip's bytes no longer line up with its frames.
    if (!clip_ || cancelled_ || !error_.empty())
        return nullptr;
    const std::string frame = "frame " + std::to_string(frames_ + 1) + ", byte " + std::to_string(clip_->offset());
    const std::string damaged = path_ + ": damaged at " + frame + ": ";
    if (clip_->atEnd())
    {
        // Its clean end, unless a read failed.
        if (clip_->failure() != 0 && !cancelled_)
            error_ = path_ + ": reading " + frame + " failed: " + std::strerror(clip_->failure());
        return nullptr;
    }
    // "FRAME", alone or with its parameters after a space: any other line is damage, not a frame.
    std::string marker;
    if (!clip_->readLine(marker))
    {
        error_ = damaged + "its FRAME line is longer than " + std::to_string(kMaxClipLineBytes) + " bytes";
        return nullptr;
    }
    if (marker != "FRAME" && !marker.starts_with("FRAME "))
    {
        if (!cancelled_)
            error_ = damaged + "no FRAME line starts it";
        return nullptr;
    }
    for (std::string_view tags = std::string_view(marker).substr(std::min<size_t>(marker.size(), 6)); !tags.empty();)
    {
        const std::string_view token = tags.substr(0, tags.find(' '));
        tags.remove_prefix(std::min(tags.size(), token.size() + 1));
        // Fields would be played as one picture, combed, as at the header.
        if (!token.empty() && token[0] == 'I' && IsFieldsTag(token))
        {
            error_ = path_ + ": " + frame + " is interlaced (" + std::string(token) + "); only progressive frames are read";
            return nullptr;
        }
    }
    // The open bounds the size to 16384 × 16384: its three planes stay far inside 32-bit sizes.
    const size_t chroma = size_t((width_ + 1) / 2) * size_t((height_ + 1) / 2);
    const size_t size = size_t(width_) * size_t(height_) + 2 * chroma;
    std::unique_ptr<uint8_t[]> pixels;
    for (size_t filled = 0; filled < size;)
    {
        const size_t capacity = std::min(size, filled == 0 ? kFirstFrameBlockBytes : 2 * filled);
        // Out of memory is no frame: a throw would end the video thread, and the process with it.
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
        if (!grown)
        {
            error_ = path_ + ": no memory for " + frame + " (" + std::to_string(width_) + "x" + std::to_string(height_) + ")";
            return nullptr;
        }
        if (filled > 0)
            std::memcpy(grown.get(), pixels.get(), filled);
        pixels = std::move(grown);
        const size_t read = clip_->read(pixels.get() + filled, capacity - filled);
        if (read < capacity - filled)
        {
            if (cancelled_)
                return nullptr;
            error_ = damaged + "the frame is cut after " + std::to_string(filled + read) + " of its " + std::to_string(size) + " bytes" +
                     (clip_->failure() != 0 ? std::string(", where reading failed: ") + std::strerror(clip_->failure()) : "");
            return nullptr;
        }
        filled = capacity;
    }
    ++frames_;
    return RefPtr<I420Buffer>(new I420Buffer(width_, height_, std::move(pixels)));
}
}  // namespace rtckit

extern "C" {

int32_t registerProviderEntry(const char* name, rtckit::ProviderEntry entry)
{
    if (name == nullptr || entry == nullptr)
        return -1;
    rtckit::Registry& registry = rtckit::TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.entries.push_back({name, entry});
    return 0;
}

void declareProviderVersion(const char* name, const rtckit::ProviderVersion& version)
{
    if (name == nullptr)
        return;
    rtckit::Registry& registry = rtckit::TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.versions[name] = version;
}

rtckit::ExtensionControl* getPellionExtensionControl()
{
    rtckit::Registry& registry = rtckit::TheRegistry();
    if (rtckit::t_loadingControl != nullptr)
        return rtckit::t_loadingControl;
    std::lock_guard lock(registry.mutex);
    return registry.controls.empty() ? nullptr : registry.controls.back();
}
}
