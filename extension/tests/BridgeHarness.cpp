/*
 * Lets a test stand on both sides of a bridge and builds camera pictures with unusual layouts.
 * Calls enter through the shared engine's delegate, and what the bridge sends out lands in one
 * process-wide list, so two live harnesses would mix their messages. Frames hold their buffers by
 * reference count.
 */
#include "extension/tests/BridgeHarness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "api/FrameworkLibAPI.h"
#include "api/VistrelEngine.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"

namespace
{
std::vector<std::pair<std::string, std::string>> s_Sent;

void RecordSent(const char* key, const char* message)
{
    s_Sent.emplace_back(key, message);
}
}  // namespace

BridgeHarness::BridgeHarness() : bridge(new VistrelBridge)
{
    // The list outlives a harness, so it is emptied here. The sender is registered before the
    // bridge initialises, so messages from that step are recorded too.
    s_Sent.clear();
    RegisterManagedMessageSender(RecordSent);
    bridge->addObserver(observer);
    std::thread([this] { bridge->initialize(); }).join();
}

BridgeHarness::~BridgeHarness()
{
    // Unhooked first, so nothing sent while the engine is torn down is recorded.
    RegisterManagedMessageSender(nullptr);
    VistrelEngine::destroySharedInstance();
}

VistrelEngineDelegate& BridgeHarness::engine()
{
    return *VistrelEngine::sharedInstance()->delegate();
}

void BridgeHarness::engineSays(const std::string& key, const std::string& message)
{
    engine().onReceiveMessage(key, message);
}

void BridgeHarness::presentFirstPicture(int32_t width, int32_t height)
{
    engineSays("loadSceneResp");
    rtckit::VideoFrame camera = CameraFrame(width, height);
    bridge->renderFrame(camera, camera);
    CVPixelBufferRef picture = nullptr;
    CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_32BGRA, nullptr, &picture);
    engine().onFrameResolved(nullptr, picture);
    CVPixelBufferRelease(picture);
}

void BridgeHarness::capabilities(int32_t bits)
{
    engine().onValueChange("VistrelCapbility", PlistValue(bits));
}

const std::vector<std::pair<std::string, std::string>>& BridgeHarness::sent() const
{
    return s_Sent;
}

std::vector<std::string> BridgeHarness::sentOf(const std::string& key) const
{
    std::vector<std::string> messages;
    for (const auto& [sentKey, message] : s_Sent)
        if (sentKey == key)
            messages.push_back(message);
    return messages;
}

void BridgeHarness::clearSent()
{
    s_Sent.clear();
}

bool RunQueuedOnMain()
{
    // The queued block shares ownership of the flag: if the wait gives up after ten seconds, a
    // late run still writes to live memory.
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    dispatch_async(dispatch_get_main_queue(), [ran] { ran->store(true); });
    return RunLoopCore::main().runUntil([&] { return ran->load(); }, std::chrono::seconds(10));
}

rtckit::VideoFrame CameraFrame(int32_t width, int32_t height, uint8_t seed)
{
    rtckit::RefPtr<rtckit::I420Buffer> buffer = rtckit::I420Buffer::create(width, height);
    uint8_t* bytes = buffer->mutableData();
    const size_t size = size_t(width) * size_t(height) + 2 * size_t(buffer->chromaWidth()) * size_t(buffer->chromaHeight());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i);
    rtckit::VideoFrame frame;
    frame.buffer = buffer;
    return frame;
}

GuardedBytes::GuardedBytes(size_t size) : size_(size)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Whole pages for the bytes plus one guard page at each end. With 4096-byte pages, 5000 bytes
    // map 16384, and the data starts at 7288 so that it ends at 12288, exactly where the last
    // guard begins.
    mapped_ = (size + page - 1) / page * page + 2 * page;
    void* map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        std::abort();
    map_ = static_cast<uint8_t*>(map);
    mprotect(map_, page, PROT_NONE);
    mprotect(map_ + mapped_ - page, page, PROT_NONE);
    data_ = map_ + mapped_ - page - size;
}

GuardedBytes::~GuardedBytes()
{
    munmap(map_, mapped_);
}

GuardedI420Buffer::GuardedI420Buffer(const PlaneShape& shape, size_t lengthY, size_t lengthU, size_t lengthV)
    : shape_(shape), y_(lengthY), u_(lengthU), v_(lengthV)
{
    // Starts of 0, 85 and 170 make the same index differ between planes, so a mixed-up plane
    // shows.
    uint8_t start = 0;
    for (const GuardedBytes* plane : {&y_, &u_, &v_})
    {
        for (size_t i = 0; i < plane->size(); ++i)
            plane->data()[i] = uint8_t(start + i * 7);
        start += 85;
    }
}

const uint8_t* GuardedI420Buffer::FirstRow(const GuardedBytes& plane, int32_t stride, int32_t rowBytes)
{
    // With stride -8, 6-byte rows and 30 bytes, row 0 starts at 24 and row 3 at 0. A plane shorter
    // than one row keeps its start, as the subtraction would wrap.
    if (stride >= 0 || rowBytes < 0 || plane.size() < size_t(rowBytes))
        return plane.data();
    return plane.data() + plane.size() - size_t(rowBytes);
}

// The count starts at 0, so the first reference makes it 1 and the buffer must come from new. A
// result of 1 means references remain, not how many.
int32_t GuardedI420Buffer::release() const
{
    if (--count_ == 0)
    {
        delete this;
        return 0;
    }
    return 1;
}

int32_t ViewedBuffer::release() const
{
    if (--count_ == 0)
    {
        delete this;
        return 0;
    }
    return 1;
}

rtckit::VideoFrame FrameOf(rtckit::VideoFrameBuffer* buffer)
{
    rtckit::VideoFrame frame;
    frame.buffer = rtckit::RefPtr<rtckit::VideoFrameBuffer>(buffer);
    return frame;
}
