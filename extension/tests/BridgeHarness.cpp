#include "extension/tests/BridgeHarness.h"

#include <thread>

#include "api/FrameworkLibAPI.h"
#include "api/VistrelEngine.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"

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
    s_Sent.clear();
    RegisterManagedMessageSender(RecordSent);
    bridge->addObserver(observer);
    std::thread([this] { bridge->initialize(); }).join();
}

BridgeHarness::~BridgeHarness()
{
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
