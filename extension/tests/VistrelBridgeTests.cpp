#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/FrameworkLibAPI.h"
#include "api/VideoFrameBuffers.h"
#include "api/VistrelEngine.h"
#include "extension/CountedObject.h"
#include "extension/bridge/VistrelIOS.h"
#include "extension/frames/AlignedMalloc.h"
#include "extension/frames/ConvertToI420.h"
#include "extension/json/JsonDocument.h"
#include "extension/tests/BridgeHarness.h"
#include "extension/tests/UnpooledHeight.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/kits/tevl/tevl.h"

namespace
{
std::atomic<CVPixelBufferRef> s_RefusedLock{nullptr};
std::atomic<bool> s_NoBaseAddress{false};
std::atomic<CVPixelBufferRef> s_NoBaseAddressOf{nullptr};
// The bridge locks its own copy for writing and the presented picture read-only.
std::atomic<bool> s_RefusedWriteLocks{false};
std::atomic<CVPixelBufferRef> s_OnlyBaseAddressOf{nullptr};
// Rows past 32 bits, for one buffer or for every buffer but one.
std::atomic<CVPixelBufferRef> s_WideRowsOf{nullptr};
std::atomic<CVPixelBufferRef> s_WideRowsBesides{nullptr};
// Rows past 32 bits of counting, for one buffer.
std::atomic<CVPixelBufferRef> s_TallOf{nullptr};
}  // namespace

// The stand-in's lock never fails: the call the bridge makes into the
// framework library is interposed here to refuse it for one chosen buffer,
// or for every lock for writing.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags)
{
    const bool forWriting = (flags & kCVPixelBufferLock_ReadOnly) == 0;
    if (buffer != nullptr && (buffer == s_RefusedLock.load() || (forWriting && s_RefusedWriteLocks.load())))
        return kCVReturnError;
    using Lock = CVReturn (*)(CVPixelBufferRef, CVPixelBufferLockFlags);
    static const auto lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "_Z28CVPixelBufferLockBaseAddressP15__CVPixelBufferm"));
    return lock(buffer, flags);
}

// The platform may answer no base address for a buffer it locked; the stand-in
// always has one, so the answer is interposed as the lock's is.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer)
{
    const CVPixelBufferRef only = s_OnlyBaseAddressOf.load();
    if (s_NoBaseAddress.load() || (buffer != nullptr && buffer == s_NoBaseAddressOf.load()) || (only != nullptr && buffer != only))
        return nullptr;
    using Address = void* (*)(CVPixelBufferRef);
    static const auto address = reinterpret_cast<Address>(dlsym(RTLD_NEXT, "_Z27CVPixelBufferGetBaseAddressP15__CVPixelBuffer"));
    return address(buffer);
}

// No surface of the stand-in is large enough to have rows past 32 bits: the
// answer is interposed for the chosen buffers.
size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer)
{
    const CVPixelBufferRef besides = s_WideRowsBesides.load();
    if (buffer != nullptr && (buffer == s_WideRowsOf.load() || (besides != nullptr && buffer != besides)))
        return size_t(INT32_MAX) + 1;
    using BytesPerRow = size_t (*)(CVPixelBufferRef);
    static const auto bytesPerRow = reinterpret_cast<BytesPerRow>(dlsym(RTLD_NEXT, "_Z27CVPixelBufferGetBytesPerRowP15__CVPixelBuffer"));
    return bytesPerRow(buffer);
}

// Nor is any tall enough to have more rows than 32 bits count: its height is
// interposed for the chosen buffer, as its row length is.
size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer)
{
    using Height = size_t (*)(CVPixelBufferRef);
    static const auto height = reinterpret_cast<Height>(dlsym(RTLD_NEXT, "_Z22CVPixelBufferGetHeightP15__CVPixelBuffer"));
    return height(buffer) + (buffer != nullptr && buffer == s_TallOf.load() ? size_t(UINT32_MAX) + 1 : 0);
}

namespace
{
uint64_t Id(const JsonDocument& message, const char* name)
{
    return uint64_t(message.getDouble(name, 0));
}

// A camera frame sent through the bridge as the filter sends it, one record both
// ways: whether it came back holding its own buffer (it passed untouched) rather
// than a rendered picture. The bridge answers 0 either way.
bool CameraFrameComesBackAsItWent(VistrelBridge& bridge, rtckit::VideoFrame frame)
{
    const rtckit::VideoFrameBuffer* camera = frame.buffer.get();
    EXPECT_EQ(bridge.renderFrame(frame, frame), 0);
    return frame.buffer.get() == camera;
}

TEST(VistrelBridgeTest, FramesPassUntouchedAndNothingIsSentBeforeTheSceneLoaded)
{
    BridgeHarness harness;
    harness.capabilities(1);
    EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(64, 36)));
    EXPECT_TRUE(harness.sent().empty());
}

TEST(VistrelBridgeTest, CameraPlanesGoByIdsTheEngineTakesOncePackedToTheirWidth)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(1);
    rtckit::VideoFrame frame = CameraFrame(641, 361, 5);
    ASSERT_EQ(harness.bridge->renderFrame(frame, frame), 0);
    ASSERT_EQ(harness.sentOf("setEncodeParam"), std::vector<std::string>{R"({"width":641,"height":361,"fps":0})"});
    ASSERT_EQ(harness.sentOf("setFGVideo").size(), 1u);
    const JsonDocument video(harness.sentOf("setFGVideo")[0]);
    EXPECT_EQ(video.getInt("width", 0), 641);
    EXPECT_EQ(video.getInt("matrixId", 0), 2) << "no colour description";
    EXPECT_EQ(video.getInt("rangeId", -1), 0);
    EXPECT_FALSE(video.hasMember("bufferA"));
    EXPECT_EQ(VideoFrameBufferSize(Id(video, "bufferY")), 231401u);
    EXPECT_EQ(VideoFrameBufferSize(Id(video, "bufferU")), 58101u);
    EXPECT_EQ(VideoFrameBufferSize(Id(video, "bufferV")), 58101u);

    std::vector<uint8_t> u(58101);
    ASSERT_TRUE(TakeVideoFrameBuffer(Id(video, "bufferU"), u.data(), u.size()));
    const auto i420 = frame.buffer->toI420();
    EXPECT_EQ(0, std::memcmp(u.data(), i420->dataU(), u.size()));
    EXPECT_FALSE(TakeVideoFrameBuffer(Id(video, "bufferU"), u.data(), 1)) << "taken once";

    harness.clearSent();
    rtckit::VideoFrame next = CameraFrame(641, 361, 9);
    harness.bridge->renderFrame(next, next);
    EXPECT_TRUE(harness.sentOf("setEncodeParam").empty()) << "same size";
    EXPECT_EQ(VideoFrameBufferSize(Id(video, "bufferY")), 0u) << "a newer frame replaces the ids sent before";
}

// Each plane holds exactly the rows it declares at its stride, so a read past
// them is a read past the plane's end.
size_t DeclaredBytes(int32_t stride, int32_t rows)
{
    return size_t(std::abs(stride)) * size_t(std::abs(rows));
}

rtckit::VideoFrame DeclaredFrame(const PlaneShape& shape)
{
    return FrameOf(new GuardedI420Buffer(shape, DeclaredBytes(shape.strideY, shape.height), DeclaredBytes(shape.strideU, shape.chromaRows),
                                         DeclaredBytes(shape.strideV, shape.chromaRows)));
}

// Camera planes are copied at the picture's strides only when its declared
// rows hold what the copy reads; any other picture is refused with one log
// line per run and its planes are not sent.
TEST(VistrelBridgeTest, CameraPicturesWhosePlanesCannotHoldTheirRowsAreRefused)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(1);
    std::vector<std::string> lines;
    const NSLogCapture previous = NSLogSetCapture([&lines](const std::string& line) { lines.push_back(line); });
    const auto refusedLines = [&lines] {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("camera frame refused") != std::string::npos; });
    };
    const struct
    {
        const char* what;
        rtckit::VideoFrame frame;
    } refused[] = {
        {"a Y stride below the width", DeclaredFrame({16, 8, 12, 8, 8, 4})},
        {"a U stride below the chroma width", DeclaredFrame({16, 8, 16, 6, 8, 4})},
        {"a V stride below the chroma width", DeclaredFrame({16, 8, 16, 8, 7, 4})},
        {"chroma rows of an even height for an odd one", DeclaredFrame({16, 9, 16, 8, 8, 4})},
        {"no V plane", DeclaredFrame({16, 8, 16, 8, 8, 4, PlaneShape::kMissingV})},
        {"a negative height", DeclaredFrame({16, -8, 16, 8, 8, 4})},
        {"a negative width", DeclaredFrame({-16, 8, 16, 8, 8, 4})},
        {"an I420 view smaller than the picture", FrameOf(new ViewedBuffer(32, 16, DeclaredFrame({16, 8, 16, 8, 8, 4}).buffer->toI420()))},
    };
    for (const auto& row : refused)
    {
        // A readable picture first: its rows are copied packed from the wider strides.
        rtckit::VideoFrame readable = DeclaredFrame({16, 9, 20, 12, 12, 5});
        harness.clearSent();
        ASSERT_EQ(harness.bridge->renderFrame(readable, readable), 0) << row.what;
        ASSERT_EQ(harness.sentOf("setFGVideo").size(), 1u) << row.what;
        std::vector<uint8_t> y(16 * 9);
        ASSERT_TRUE(TakeVideoFrameBuffer(Id(JsonDocument(harness.sentOf("setFGVideo")[0]), "bufferY"), y.data(), y.size()));
        EXPECT_EQ(0, std::memcmp(y.data() + 16 * 8, readable.buffer->toI420()->dataY() + 20 * 8, 16)) << row.what;

        lines.clear();
        harness.clearSent();
        rtckit::VideoFrame frame = row.frame;
        EXPECT_EQ(harness.bridge->renderFrame(frame, frame), 0) << row.what;
        EXPECT_TRUE(harness.sentOf("setFGVideo").empty()) << row.what;
        EXPECT_EQ(refusedLines(), 1) << row.what;
        harness.bridge->renderFrame(frame, frame);
        EXPECT_EQ(refusedLines(), 1) << row.what << ": once per run";
    }
    NSLogSetCapture(previous);
}

// A camera may store a plane's rows bottom up, its first row last: such a plane
// has a negative stride and is copied like any other, packed in picture order.
TEST(VistrelBridgeTest, CameraPlanesRunningUpThroughMemoryAreSentInPictureOrder)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(1);
    const struct
    {
        const char* what;
        PlaneShape shape;
    } pictures[] = {
        {"every plane", {16, 9, -20, -12, -8, 5}},
        {"the luma plane alone", {16, 9, -16, 8, 8, 5}},
        {"the chroma planes alone, with more rows than the picture", {15, 8, 16, -8, -9, 6}},
    };
    for (const auto& row : pictures)
    {
        harness.clearSent();
        rtckit::VideoFrame frame = DeclaredFrame(row.shape);
        ASSERT_EQ(harness.bridge->renderFrame(frame, frame), 0) << row.what;
        ASSERT_EQ(harness.sentOf("setFGVideo").size(), 1u) << row.what;
        const JsonDocument video(harness.sentOf("setFGVideo")[0]);
        const auto i420 = frame.buffer->toI420();
        const int32_t chromaWidth = (row.shape.width + 1) / 2;
        const int32_t chromaHeight = (row.shape.height + 1) / 2;
        const struct
        {
            const char* name;
            const uint8_t* data;
            int32_t stride, width, height;
        } planes[] = {
            {"bufferY", i420->dataY(), i420->strideY(), row.shape.width, row.shape.height},
            {"bufferU", i420->dataU(), i420->strideU(), chromaWidth, chromaHeight},
            {"bufferV", i420->dataV(), i420->strideV(), chromaWidth, chromaHeight},
        };
        for (const auto& plane : planes)
        {
            std::vector<uint8_t> sent(size_t(plane.width) * size_t(plane.height));
            ASSERT_TRUE(TakeVideoFrameBuffer(Id(video, plane.name), sent.data(), sent.size())) << row.what << ": " << plane.name;
            for (int32_t y = 0; y < plane.height; ++y)
                EXPECT_EQ(0, std::memcmp(sent.data() + y * plane.width, plane.data + std::ptrdiff_t(y) * plane.stride, size_t(plane.width)))
                    << row.what << ": " << plane.name << " row " << y;
        }
    }
}

namespace
{
// Contiguous planes in one read-only mapping that is never written: its zero
// pages cost no memory, however large the picture declares itself.
class ZeroPagesI420Buffer final : public rtckit::I420BufferInterface
{
public:
    ZeroPagesI420Buffer(int32_t width, int32_t height)
        : width_(width), height_(height), lumaBytes_(size_t(width) * size_t(height)),
          chromaBytes_(size_t(chromaWidth()) * size_t(chromaHeight())), mapped_(lumaBytes_ + 2 * chromaBytes_)
    {
        void* map = mmap(nullptr, mapped_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        map_ = map == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(map);
    }
    ~ZeroPagesI420Buffer() override
    {
        if (map_ != nullptr)
            munmap(const_cast<uint8_t*>(map_), mapped_);
    }
    bool mapped() const { return map_ != nullptr; }
    void addRef() const override { ++count_; }
    int32_t release() const override
    {
        const int32_t left = --count_;
        if (left == 0)
            delete this;
        return left;
    }
    Type type() const override { return Type::kI420; }
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    rtckit::RefPtr<rtckit::I420BufferInterface> toI420() override { return rtckit::RefPtr<rtckit::I420BufferInterface>(this); }
    rtckit::RefPtr<rtckit::VideoFrameBuffer> mappedBuffer(Type) const override { return nullptr; }
    int32_t chromaWidth() const override { return (width_ + 1) / 2; }
    int32_t chromaHeight() const override { return (height_ + 1) / 2; }
    int32_t strideY() const override { return width_; }
    int32_t strideU() const override { return chromaWidth(); }
    int32_t strideV() const override { return chromaWidth(); }
    const uint8_t* dataY() const override { return map_; }
    const uint8_t* dataU() const override { return map_ + lumaBytes_; }
    const uint8_t* dataV() const override { return map_ + lumaBytes_ + chromaBytes_; }

private:
    mutable std::atomic<int32_t> count_{0};
    int32_t width_, height_;
    size_t lumaBytes_, chromaBytes_, mapped_;
    const uint8_t* map_ = nullptr;
};
}  // namespace

// The plane copies count a plane's bytes in 32 bits, and take packed rows as
// one row of width times height: a picture past that is refused, as the kit
// refuses to make one, instead of being copied with a wrapped length.
TEST(VistrelBridgeTest, CameraPicturesPastThirtyTwoBitPlaneSizesAreRefused)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(1);
    int refusedLines = 0;
    const NSLogCapture previous = NSLogSetCapture([&refusedLines](const std::string& line) {
        refusedLines += line.find("camera frame refused") != std::string::npos ? 1 : 0;
    });
    auto* picture = new ZeroPagesI420Buffer(65536, 32769);  // 2^31 + 65536 luma bytes
    rtckit::VideoFrame frame = FrameOf(picture);
    ASSERT_TRUE(picture->mapped());
    EXPECT_EQ(harness.bridge->renderFrame(frame, frame), 0);
    EXPECT_TRUE(harness.sentOf("setFGVideo").empty());
    EXPECT_EQ(refusedLines, 1);
    NSLogSetCapture(previous);
}

// Only the plane copy refuses a frame without a readable picture: its facial
// data still reaches the engine, and none of them announces an encode size: the
// engine would size its video views to nothing.
TEST(VistrelBridgeTest, AFrameWithoutAReadablePictureStillPassesItsFacialData)
{
    rtckit::VideoFrame withoutBuffer = CameraFrame(16, 8);
    withoutBuffer.buffer = nullptr;
    const struct
    {
        const char* frame;
        rtckit::VideoFrame picture;
    } cases[] = {
        {"a picture below one pixel", DeclaredFrame({0, 8, 16, 8, 8, 4})},
        {"a picture of a negative height", DeclaredFrame({16, -8, 16, 8, 8, 4})},
        {"no buffer", withoutBuffer},
    };
    for (const auto& [name, picture] : cases)
    {
        BridgeHarness harness;
        harness.engineSays("loadSceneResp");
        harness.capabilities(2 | 8);
        rtckit::VideoFrame readable = CameraFrame(16, 8);
        harness.bridge->renderFrame(readable, readable);
        harness.clearSent();
        const std::string fps = R"({"preferred_fps":30})";
        harness.bridge->setProperty("vistrel_param", fps.data(), fps.size());
        rtckit::VideoFrame frame = picture;
        frame.metadata.facialExpression = "blink:0.5";
        harness.bridge->renderFrame(frame, frame);
        EXPECT_EQ(harness.sentOf("facialExpression"), std::vector<std::string>{"blink:0.5"}) << name;
        EXPECT_TRUE(harness.sentOf("setFGVideo").empty()) << name;
        EXPECT_TRUE(harness.sentOf("setEncodeParam").empty()) << name;

        harness.bridge->renderFrame(readable, readable);
        EXPECT_EQ(harness.sentOf("setEncodeParam"), std::vector<std::string>{R"({"width":16,"height":8,"fps":30})"})
            << name << ": the frame rate waits for the next picture";
    }
}

TEST(VistrelBridgeTest, APreferredFrameRateIsAnnouncedWithTheNextFrame)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    for (const auto& [param, announced] : {std::pair{R"({"preferred_fps":0})", false}, {R"({"preferred_fps":30})", true}, {"{", false}})
    {
        rtckit::VideoFrame frame = CameraFrame(32, 16);
        harness.bridge->renderFrame(frame, frame);  // the first frame announces its size
        harness.clearSent();
        const std::string value = param;
        EXPECT_EQ(harness.bridge->setProperty("vistrel_param", value.data(), value.size()), 0);
        harness.bridge->renderFrame(frame, frame);
        EXPECT_EQ(harness.sentOf("setEncodeParam"),
                  announced ? std::vector<std::string>{R"({"width":32,"height":16,"fps":30})"} : std::vector<std::string>{})
            << param;
        EXPECT_TRUE(harness.sentOf("vistrel_param").empty()) << "not passed to the engine";
    }
}

// A frame without a picture still misses its facial and alpha data.
TEST(VistrelBridgeTest, FramesWithoutABufferCountTowardsTheMissingDataReports)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(2 | 8);
    for (int i = 0; i < 180; ++i)
    {
        rtckit::VideoFrame frame = CameraFrame(8, 4);
        frame.buffer = nullptr;
        harness.bridge->renderFrame(frame, frame);
    }
    EXPECT_EQ(harness.observer->errors, (std::vector<std::pair<int32_t, std::string>>{{1, "metainfo missing facial data!"},
                                                                                      {2, "metainfo missing alpha data!"}}));
}

TEST(VistrelBridgeTest, MissingFacialDataIsReportedEvery180FramesAndShortAlphaIsNotSent)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(2 | 8);
    for (int i = 0; i < 360; ++i)
    {
        rtckit::VideoFrame frame = CameraFrame(8, 4);
        harness.bridge->renderFrame(frame, frame);
    }
    EXPECT_EQ(harness.observer->errors,
              (std::vector<std::pair<int32_t, std::string>>{{1, "metainfo missing facial data!"},
                                                             {2, "metainfo missing alpha data!"},
                                                             {1, "metainfo missing facial data!"},
                                                             {2, "metainfo missing alpha data!"}}));
    EXPECT_TRUE(harness.sentOf("setFGVideo").size() == 360u) << "bit 8 asks for the planes";

    harness.clearSent();
    rtckit::VideoFrame frame = CameraFrame(8, 4);
    frame.metadata.facialExpression = "blink:0.5";
    frame.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::vector<uint8_t>(31, 200)));
    harness.bridge->renderFrame(frame, frame);
    EXPECT_EQ(harness.sentOf("facialExpression"), std::vector<std::string>{"blink:0.5"});
    EXPECT_FALSE(JsonDocument(harness.sentOf("setFGVideo").at(0)).hasMember("bufferA")) << "31 bytes for 8 × 4";

    harness.clearSent();
    frame.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::vector<uint8_t>(32, 200)));
    harness.bridge->renderFrame(frame, frame);
    const JsonDocument video(harness.sentOf("setFGVideo").at(0));
    std::vector<uint8_t> alpha(32);
    ASSERT_TRUE(TakeVideoFrameBuffer(Id(video, "bufferA"), alpha.data(), alpha.size()));
    EXPECT_EQ(alpha, std::vector<uint8_t>(32, 200));
}

// An alpha block shorter than its picture is not sent: the engine that asks for
// alpha gets none, so such frames count towards the missing-alpha report as
// frames without a block do; a block that holds the picture's alpha does not.
TEST(VistrelBridgeTest, AlphaBlocksShorterThanTheirPictureCountAsMissing)
{
    const struct
    {
        size_t length;
        bool reported;
    } cases[] = {{0, true}, {31, true}, {32, false}, {40, false}};
    for (const auto& entry : cases)
    {
        BridgeHarness harness;
        harness.engineSays("loadSceneResp");
        harness.capabilities(8);
        for (int i = 0; i < 180; ++i)
        {
            rtckit::VideoFrame frame = CameraFrame(8, 4);
            frame.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::vector<uint8_t>(entry.length, 200)));
            harness.bridge->renderFrame(frame, frame);
        }
        const std::vector<std::pair<int32_t, std::string>> expected =
            entry.reported ? std::vector<std::pair<int32_t, std::string>>{{2, "metainfo missing alpha data!"}}
                           : std::vector<std::pair<int32_t, std::string>>{};
        EXPECT_EQ(harness.observer->errors, expected) << entry.length << " bytes for 8 × 4";
    }
}

// An alpha block may run past its picture: the plane sent holds the picture's
// alpha, width × height bytes, and nothing of a larger frame sent before it.
TEST(VistrelBridgeTest, AnAlphaBlockLongerThanItsPictureSendsThePicturesAlphaOnly)
{
    const auto withAlpha = [](rtckit::VideoFrame frame, size_t bytes, uint8_t value) {
        frame.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::vector<uint8_t>(bytes, value)));
        return frame;
    };
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(8);
    rtckit::VideoFrame larger = withAlpha(CameraFrame(16, 4), 64, 100);
    harness.bridge->renderFrame(larger, larger);
    harness.clearSent();
    rtckit::VideoFrame frame = withAlpha(CameraFrame(8, 4), 64, 50);
    harness.bridge->renderFrame(frame, frame);
    const uint64_t id = Id(JsonDocument(harness.sentOf("setFGVideo").at(0)), "bufferA");
    std::vector<uint8_t> alpha(VideoFrameBufferSize(id));
    ASSERT_TRUE(TakeVideoFrameBuffer(id, alpha.data(), alpha.size()));
    EXPECT_EQ(alpha.size(), 32u) << "8 × 4";
    EXPECT_EQ(std::count(alpha.begin(), alpha.end(), 100), 0) << "bytes of the larger frame";
    EXPECT_EQ(std::count(alpha.begin(), alpha.end(), 50), 32);
}

// A newer camera frame lets go of every plane sent before, the alpha plane too,
// whatever of it goes to the engine: an id the engine holds never names an older frame's plane.
TEST(VistrelBridgeTest, ANewerFrameReleasesThePlanesSentBeforeItEvenWhenItSendsNone)
{
    const auto withAlpha = [](rtckit::VideoFrame frame, size_t bytes) {
        frame.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::vector<uint8_t>(bytes, 200)));
        return frame;
    };
    const auto withoutBuffer = [](rtckit::VideoFrame frame) {
        frame.buffer = nullptr;
        return frame;
    };
    const struct
    {
        const char* next;
        int32_t capabilities;
        rtckit::VideoFrame frame;
    } cases[] = {
        {"without alpha", 8, CameraFrame(8, 4)},
        {"with too short an alpha", 8, withAlpha(CameraFrame(8, 4), 31)},
        {"once alpha is no longer asked for", 1, withAlpha(CameraFrame(8, 4), 32)},
        {"once no planes are asked for", 2, withAlpha(CameraFrame(8, 4), 32)},
        {"refused as below one pixel", 8, withAlpha(DeclaredFrame({0, 8, 16, 8, 8, 4}), 32)},
        {"without a buffer", 8, withoutBuffer(withAlpha(CameraFrame(8, 4), 32))},
    };
    for (const auto& c : cases)
    {
        BridgeHarness harness;
        harness.engineSays("loadSceneResp");
        harness.capabilities(8);
        rtckit::VideoFrame first = withAlpha(CameraFrame(8, 4), 32);
        harness.bridge->renderFrame(first, first);
        const JsonDocument video(harness.sentOf("setFGVideo").at(0));
        ASSERT_EQ(VideoFrameBufferSize(Id(video, "bufferA")), 32u) << c.next;

        harness.capabilities(c.capabilities);
        rtckit::VideoFrame next = c.frame;
        harness.bridge->renderFrame(next, next);
        for (const char* plane : {"bufferY", "bufferU", "bufferV", "bufferA"})
        {
            EXPECT_EQ(VideoFrameBufferSize(Id(video, plane)), 0u) << plane << " of the frame before one " << c.next;
        }
    }
}

// The engine copies a plane out on its own thread while the next frames come
// in: a plane it took is not rewritten under its copy, so it reads one frame.
TEST(VistrelBridgeTest, APlaneTheEngineCopiesIsNotRewrittenUnderItsCopy)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    harness.capabilities(8);
    constexpr int32_t kWidth = 64, kHeight = 32;
    constexpr size_t kSize = size_t(kWidth) * kHeight;
    // Relaxed: the hand-over between the threads is the registry's alone.
    std::atomic<uint64_t> published{0};
    std::atomic<bool> done{false};
    std::atomic<int> copies{0}, torn{0};
    std::thread engine([&] {
        std::vector<uint8_t> copy(kSize);
        for (uint64_t last = 0; !done.load(std::memory_order_relaxed);)
        {
            const uint64_t id = published.load(std::memory_order_relaxed);
            if (id == last || !TakeVideoFrameBuffer(id, copy.data(), copy.size()))
                continue;
            last = id;
            ++copies;
            torn += size_t(std::count(copy.begin(), copy.end(), copy[0])) != kSize ? 1 : 0;
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        rtckit::VideoFrame frame = CameraFrame(kWidth, kHeight);
        frame.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::vector<uint8_t>(kSize, uint8_t(i))));
        harness.clearSent();
        harness.bridge->renderFrame(frame, frame);
        published.store(Id(JsonDocument(harness.sentOf("setFGVideo").at(0)), "bufferA"), std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    done = true;
    engine.join();
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(VistrelBridgeTest, OneFrameTimeMessageInFivePassesOnAndTheCostIsKeptFromAll)
{
    BridgeHarness harness;
    int32_t cost = 0;
    EXPECT_EQ(harness.bridge->getProperty("GPURenderFrameTime", &cost, 4), 1) << "no time reported yet";
    for (int i = 1; i <= 5; ++i)
        harness.engineSays("RendersTimerResp", R"({"gpuFrameTime":)" + std::to_string(i) + R"(.6,"cpuFrameTime":2})");
    EXPECT_EQ(harness.observer->events.size(), 1u);
    EXPECT_EQ(harness.bridge->getProperty("GPURenderFrameTime", &cost, 4), 0);
    EXPECT_EQ(cost, 6);
    EXPECT_EQ(harness.bridge->getProperty("GPURenderFrameTime", &cost, 2), 2) << "no room for the answer";
    EXPECT_EQ(harness.bridge->getProperty("", &cost, 4), 2);
    EXPECT_EQ(harness.bridge->getProperty("other", &cost, 4), 2) << "a key nothing answers";
    EXPECT_EQ(cost, 6);
    harness.engineSays("RendersTimerResp", "not json");
    EXPECT_EQ(harness.observer->events.size(), 2u) << "a message that does not parse passes at once";
    harness.engineSays("disableVideo", "");
    EXPECT_EQ(harness.observer->events.size(), 2u);
}

// A frame time is of the run that measured it: after a stop the call is told
// none, also when the stopped run reports one more before the engine stops on
// the main thread, until the next run measures its own.
TEST(VistrelBridgeTest, AStoppedRunsFrameTimeIsNotTheNextRuns)
{
    BridgeHarness harness;
    const auto cost = [&harness] {
        int32_t answer = -1;
        return harness.bridge->getProperty("GPURenderFrameTime", &answer, 4) == 0 ? answer : -1;
    };
    const auto measured = [&harness](int gpu) {
        harness.engineSays("RendersTimerResp", R"({"gpuFrameTime":)" + std::to_string(gpu) + R"(,"cpuFrameTime":2})");
    };
    measured(6);
    EXPECT_EQ(cost(), 6);
    std::thread([&] { harness.bridge->destroy(); }).join();
    EXPECT_EQ(cost(), -1) << "after the stop";
    measured(9);
    EXPECT_EQ(cost(), -1) << "a time the stopped run reported after the stop";
    ASSERT_TRUE(RunQueuedOnMain());
    std::thread([&] { harness.bridge->initialize(); }).join();
    EXPECT_EQ(cost(), -1) << "before the new run measured one";
    measured(4);
    EXPECT_EQ(cost(), 4) << "the new run's own";
}

// Times past the 32-bit range are kept at its top, not wrapped into "no time yet" or a small cost.
TEST(VistrelBridgeTest, FrameTimesBeyondTheIntRangeAreKeptAtItsTop)
{
    const struct
    {
        const char* gpu;
        int32_t cost;
    } cases[] = {{"2147483646.6", INT32_MAX}, {"2147483648", INT32_MAX}, {"4294967302", INT32_MAX}, {"1e300", INT32_MAX}, {"1e400", INT32_MAX}};
    for (const auto& entry : cases)
    {
        BridgeHarness harness;
        harness.engineSays("RendersTimerResp", std::string(R"({"gpuFrameTime":)") + entry.gpu + R"(,"cpuFrameTime":2})");
        int32_t cost = 0;
        EXPECT_EQ(harness.bridge->getProperty("GPURenderFrameTime", &cost, 4), 0) << entry.gpu;
        EXPECT_EQ(cost, entry.cost) << entry.gpu;
    }
}

TEST(VistrelBridgeTest, RenderedPicturesReturnAsI420OfTheCameraSizeAfterTheFirstRender)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    rtckit::VideoFrame frame = CameraFrame(48, 20);
    harness.bridge->renderFrame(frame, frame);

    CVPixelBufferRef picture = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 48, 20, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(picture, 0);
    auto* pixels = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(picture));
    const size_t bytesPerRow = CVPixelBufferGetBytesPerRow(picture);
    for (size_t row = 0; row < 20; ++row)
        for (size_t byte = 0; byte < 48 * 4; ++byte)
            pixels[row * bytesPerRow + byte] = uint8_t(row * 11 + byte);
    harness.engine().onFrameResolved(nullptr, picture);
    harness.engine().onFrameResolved(nullptr, picture);

    rtckit::VideoFrame out = CameraFrame(48, 20);
    out.timestampUs = 4242;
    ASSERT_EQ(harness.bridge->renderFrame(out, out), 0);
    EXPECT_EQ(out.timestampUs, 4242);
    const auto i420 = out.buffer->toI420();
    ASSERT_EQ(i420->width(), 48);
    std::vector<uint8_t> y(48 * 20), u(24 * 10), v(24 * 10);
    convertBGRAToI420(pixels, int32_t(bytesPerRow), y.data(), 48, u.data(), 24, v.data(), 24, 48, 20, 1, 5);
    EXPECT_EQ(0, std::memcmp(i420->dataY() + i420->strideY() * 19, y.data() + 48 * 19, 48));
    EXPECT_EQ(0, std::memcmp(i420->dataV() + i420->strideV() * 9, v.data() + 24 * 9, 24));
    CVPixelBufferUnlockBaseAddress(picture, 0);
    CVPixelBufferRelease(picture);
    EXPECT_EQ(harness.observer->events, (std::vector<std::pair<std::string, std::string>>{{"loadSceneResp", "{}"}, {"firstRender", "{}"}}))
        << "announced once";

    rtckit::VideoFrame larger = CameraFrame(64, 20);
    EXPECT_EQ(harness.bridge->renderFrame(larger, larger), 0) << "the wrapper answers 0";
    EXPECT_EQ(larger.buffer->width(), 64) << "a picture of the old size is not sent";
}

// Without memory for the I420 pixels the call keeps its camera frame and the
// frame's result says so; with memory again the picture goes out.
TEST(VistrelBridgeTest, APictureWithoutMemoryForItsPixelsLeavesTheCameraFrameAndFails)
{
    BridgeHarness harness;
    const int32_t height = UnpooledHeight(40, 12);
    harness.presentFirstPicture(40, height);

    rtckit::VideoFrame frame = CameraFrame(40, height, 7);
    const rtckit::VideoFrameBuffer* cameraBuffer = frame.buffer.get();
    const BlockAllocator previous = setBlockAllocator([](size_t) -> void* { return nullptr; });
    // The bridge answers 0 whatever its object did; the object's result is the frame's.
    VistrelIOS& object = dynamic_cast<VistrelIOS&>(harness.engine());
    const int32_t result = object.renderFrame(frame, frame);
    setBlockAllocator(previous);
    EXPECT_EQ(result, 2);
    ASSERT_EQ(frame.buffer.get(), cameraBuffer) << "the camera frame goes on untouched";
    EXPECT_EQ(frame.buffer->toI420()->dataY()[1], 8);

    EXPECT_EQ(object.renderFrame(frame, frame), 0);
    EXPECT_NE(frame.buffer.get(), cameraBuffer);
    EXPECT_NE(frame.buffer->toI420()->dataY(), nullptr);
}

// A rendered picture the conversion refuses (here: no base address) leaves the
// camera frame to the call and fails the frame, instead of sending a pooled
// buffer that still holds an earlier frame's pixels.
TEST(VistrelBridgeTest, APictureTheConversionRefusesLeavesTheCameraFrameAndFails)
{
    BridgeHarness harness;
    harness.presentFirstPicture(40, 12);
    VistrelIOS& object = dynamic_cast<VistrelIOS&>(harness.engine());
    rtckit::VideoFrame frame = CameraFrame(40, 12, 7);
    const rtckit::VideoFrameBuffer* cameraBuffer = frame.buffer.get();
    s_NoBaseAddress = true;
    const int32_t result = object.renderFrame(frame, frame);
    s_NoBaseAddress = false;
    EXPECT_EQ(result, 2);
    ASSERT_EQ(frame.buffer.get(), cameraBuffer) << "the camera frame goes on untouched";
    EXPECT_EQ(frame.buffer->toI420()->dataY()[1], 8);

    EXPECT_EQ(object.renderFrame(frame, frame), 0);
    EXPECT_NE(frame.buffer.get(), cameraBuffer);
}

// A presented picture whose base address cannot be locked may be under a GPU
// write, and one that locks without a base address has no pixels to read: it
// is not read, and the last picture copied goes out instead.
TEST(VistrelBridgeTest, APictureThatCannotBeLockedIsNotCopied)
{
    enum class Presented
    {
        kReadable,
        kLockRefused,
        kNoBaseAddress,
    };
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    rtckit::VideoFrame camera = CameraFrame(32, 8);
    harness.bridge->renderFrame(camera, camera);
    const auto present = [&](uint8_t shade, Presented how) {
        CVPixelBufferRef picture = nullptr;
        ASSERT_EQ(CVPixelBufferCreate(nullptr, 32, 8, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
        ASSERT_EQ(CVPixelBufferLockBaseAddress(picture, 0), kCVReturnSuccess);
        std::memset(CVPixelBufferGetBaseAddress(picture), shade, CVPixelBufferGetDataSize(picture));
        CVPixelBufferUnlockBaseAddress(picture, 0);
        if (how == Presented::kLockRefused)
            s_RefusedLock = picture;
        if (how == Presented::kNoBaseAddress)
            s_NoBaseAddressOf = picture;
        harness.engine().onFrameResolved(nullptr, picture);
        s_RefusedLock = nullptr;
        s_NoBaseAddressOf = nullptr;
        CVPixelBufferRelease(picture);
    };
    const auto sentLuma = [&] {
        rtckit::VideoFrame out = CameraFrame(32, 8);
        harness.bridge->renderFrame(out, out);
        return out.buffer->toI420()->dataY()[0];
    };
    uint8_t shade = 40;
    present(shade, Presented::kReadable);
    for (const Presented unreadable : {Presented::kLockRefused, Presented::kNoBaseAddress})
    {
        const uint8_t sent = sentLuma();
        shade = uint8_t(shade + 80);
        present(shade, unreadable);
        EXPECT_EQ(sentLuma(), sent) << "presented " << int(unreadable);
        present(shade, Presented::kReadable);
        EXPECT_NE(sentLuma(), sent) << "a picture that locks is copied";
    }
}

// When the bridge's own copy cannot be written (its lock refused, or locked
// without a base address), nothing is written through it and the last picture
// copied goes on out, also when the new picture's format would need a new copy.
TEST(VistrelBridgeTest, ACopyThatCannotBeWrittenKeepsTheLastPictureCopied)
{
    enum class Refused
    {
        kWriteLock,
        kBaseAddress,
    };
    const struct
    {
        Refused refused;
        OSType format;
    } cases[] = {{Refused::kWriteLock, kCVPixelFormatType_32BGRA},
                 {Refused::kWriteLock, kCVPixelFormatType_32ARGB},
                 {Refused::kBaseAddress, kCVPixelFormatType_32BGRA},
                 {Refused::kBaseAddress, kCVPixelFormatType_32ARGB}};
    for (const auto& entry : cases)
    {
        const std::string named = std::string(entry.refused == Refused::kWriteLock ? "write lock" : "base address") + " refused, format " +
                                  std::to_string(entry.format);
        BridgeHarness harness;
        harness.engineSays("loadSceneResp");
        rtckit::VideoFrame camera = CameraFrame(32, 8);
        harness.bridge->renderFrame(camera, camera);
        const auto present = [&](uint8_t shade, OSType format, std::optional<Refused> refused) {
            CVPixelBufferRef picture = nullptr;
            ASSERT_EQ(CVPixelBufferCreate(nullptr, 32, 8, format, nullptr, &picture), kCVReturnSuccess);
            ASSERT_EQ(CVPixelBufferLockBaseAddress(picture, 0), kCVReturnSuccess);
            std::memset(CVPixelBufferGetBaseAddress(picture), shade, CVPixelBufferGetDataSize(picture));
            CVPixelBufferUnlockBaseAddress(picture, 0);
            s_RefusedWriteLocks = refused == Refused::kWriteLock;
            s_OnlyBaseAddressOf = refused == Refused::kBaseAddress ? picture : nullptr;
            harness.engine().onFrameResolved(nullptr, picture);
            s_RefusedWriteLocks = false;
            s_OnlyBaseAddressOf = nullptr;
            CVPixelBufferRelease(picture);
        };
        const auto sentLuma = [&] {
            rtckit::VideoFrame out = CameraFrame(32, 8);
            const rtckit::VideoFrameBuffer* cameraBuffer = out.buffer.get();
            harness.bridge->renderFrame(out, out);
            return out.buffer.get() == cameraBuffer ? -1 : int(out.buffer->toI420()->dataY()[0]);
        };
        present(200, kCVPixelFormatType_32BGRA, std::nullopt);
        const int sent = sentLuma();
        ASSERT_GT(sent, 100) << named;
        present(40, entry.format, entry.refused);
        EXPECT_EQ(sentLuma(), sent) << named;
        present(40, entry.format, std::nullopt);
        EXPECT_LT(sentLuma(), 100) << named << ": a copy that can be written is";
    }
}

// The rendered picture is converted as BT.601 full range whatever the camera
// frame said; the frame that goes to the call says so, keeping the camera's
// primaries and transfer.
TEST(VistrelBridgeTest, ARenderedFrameCarriesTheColourOfItsConversion)
{
    BridgeHarness harness;
    harness.presentFirstPicture(16, 8);
    const std::optional<rtckit::ColorDescription> cameraColours[] = {
        std::nullopt,
        rtckit::ColorDescription{1, 1, 1, 0},  // BT.709 limited, as cameras deliver video
        rtckit::ColorDescription{6, 6, 6, 1},
    };
    for (const auto& cameraColour : cameraColours)
    {
        rtckit::VideoFrame frame = CameraFrame(16, 8);
        frame.color = cameraColour;
        const rtckit::VideoFrameBuffer* cameraBuffer = frame.buffer.get();
        harness.bridge->renderFrame(frame, frame);
        ASSERT_NE(frame.buffer.get(), cameraBuffer);
        ASSERT_TRUE(frame.color.has_value());
        const rtckit::ColorDescription expected = cameraColour.value_or(rtckit::ColorDescription{});
        EXPECT_EQ(std::vector<int>({frame.color->primaries, frame.color->transfer, frame.color->matrix, frame.color->range}),
                  std::vector<int>({expected.primaries, expected.transfer, 5, 1}))
            << "camera matrix " << int(expected.matrix) << " range " << expected.range;
    }
}

// The engine renders at the size of the camera's buffer as it lies, from the
// camera planes as they lie: the frame that goes to the call keeps the camera's
// rotation, so a receiver turns the rendered picture as it would the camera's.
TEST(VistrelBridgeTest, ARenderedFrameKeepsTheCameraRotation)
{
    BridgeHarness harness;
    harness.presentFirstPicture(16, 8);
    for (const int32_t cameraRotation : {0, 90, 180, 270})
    {
        rtckit::VideoFrame frame = CameraFrame(16, 8);
        frame.rotation = cameraRotation;
        const rtckit::VideoFrameBuffer* cameraBuffer = frame.buffer.get();
        ASSERT_EQ(harness.bridge->renderFrame(frame, frame), 0);
        ASSERT_NE(frame.buffer.get(), cameraBuffer);
        EXPECT_EQ(frame.rotation, cameraRotation) << "a rendered frame";
    }
    for (const int32_t cameraRotation : {0, 90, 180, 270})
    {
        rtckit::VideoFrame otherSize = CameraFrame(18, 8);
        otherSize.rotation = cameraRotation;
        harness.bridge->renderFrame(otherSize, otherSize);
        EXPECT_EQ(otherSize.rotation, cameraRotation) << "a camera frame that goes on untouched";
    }
}

// The camera size is announced once per size, not once per engine run: across
// "destroy" and a new "initialize" the facade keeps the encode size it was
// told, which is what sizes the new run's video views. A facade made afresh
// meanwhile was never told it, and would render the views at another size, so
// no picture would ever go out: the next frame tells it.
TEST(VistrelBridgeTest, ANewEngineRunKnowsTheEncodeSizeOfTheCameraFrames)
{
    const struct
    {
        const char* facade;
        bool dropped;
        size_t announcements;
    } cases[] = {
        {"the same facade", false, 0},
        {"a facade made afresh", true, 1},
    };
    for (const auto& [facade, dropped, announcements] : cases)
    {
        BridgeHarness harness;
        harness.engineSays("loadSceneResp");
        rtckit::VideoFrame frame = CameraFrame(64, 36);
        harness.bridge->renderFrame(frame, frame);
        ASSERT_EQ(harness.sentOf("setEncodeParam").size(), 1u) << facade;
        std::thread([&] { harness.bridge->destroy(); }).join();
        ASSERT_TRUE(RunQueuedOnMain());
        std::thread([&] {
            if (dropped)
                VistrelEngine::destroySharedInstance();
            harness.bridge->initialize();
        }).join();
        harness.engineSays("loadSceneResp");
        harness.clearSent();
        harness.bridge->renderFrame(frame, frame);
        EXPECT_EQ(harness.sentOf("setEncodeParam").size(), announcements) << facade;
        const CGSize encode = VistrelEngine::sharedInstance()->videoEncodeResolution();
        EXPECT_EQ(std::vector<double>({encode.width, encode.height}), std::vector<double>({64, 36})) << facade;
    }
}

// The kit deletes a bridge on its own main queue once the host let go of it,
// which on a busy machine comes after the app's main thread ran what the bridge
// queued: a start asked before the host let go would run an engine for nobody.
// In a child: there a start runs the player, which quits the process for want of its data.
TEST(VistrelBridgeTest, AStartQueuedBeforeTheHostLetGoOfTheBridgeIsNotMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The kit's main queue stays busy until the app's main thread ran its queue.
            std::promise<void> gate;
            PostReleaseTask([opened = gate.get_future().share()] { opened.wait(); });
            {
                BridgeHarness harness;
            }
            RunQueuedOnMain();
            gate.set_value();
            tevl_mpq_drain(tevl_mpq_main());
            RunQueuedOnMain();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A stop ends the run with its scene: until the next run's scene loaded, no
// camera data goes in and no picture the new run presents comes out, also when
// the stopped run finished loading a scene after the host's stop.
TEST(VistrelBridgeTest, AfterARestartNothingGoesInOrOutUntilTheNewRunsSceneLoaded)
{
    const struct
    {
        const char* path;
        std::function<bool(BridgeHarness&)> used;  // whether the way was taken
    } cases[] = {
        {"camera planes in",
         [](BridgeHarness& harness) {
             harness.clearSent();
             rtckit::VideoFrame frame = CameraFrame(16, 8);
             harness.bridge->renderFrame(frame, frame);
             return !harness.sentOf("setFGVideo").empty();
         }},
        {"a picture out",
         [](BridgeHarness& harness) {
             CVPixelBufferRef picture = nullptr;
             CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_32BGRA, nullptr, &picture);
             harness.engine().onFrameResolved(nullptr, picture);
             CVPixelBufferRelease(picture);
             return !CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8));
         }},
    };
    for (const auto& [path, used] : cases)
        for (const bool lateLoad : {false, true})
        {
            BridgeHarness harness;
            harness.capabilities(VistrelIOS::kNeedsCameraPlanes);
            harness.presentFirstPicture(16, 8);
            ASSERT_TRUE(used(harness)) << path << " while the scene is loaded";
            std::thread([&] { harness.bridge->destroy(); }).join();
            if (lateLoad)
                harness.engineSays("loadSceneResp");
            ASSERT_TRUE(RunQueuedOnMain());
            std::thread([&] { harness.bridge->initialize(); }).join();
            EXPECT_FALSE(used(harness)) << path << " before the new run's scene loaded"
                                        << (lateLoad ? ", the stopped run's loaded after the stop" : "");
            harness.engineSays("loadSceneResp");
            EXPECT_TRUE(used(harness)) << path << " once it loaded";
        }
}

// The engine stops on the main thread some time after the host's "destroy": a
// frame it presents in between must not reopen the way to the call.
TEST(VistrelBridgeTest, AFramePresentedAfterTheHostStoppedTheEngineStaysOutOfTheCall)
{
    BridgeHarness harness;
    harness.engineSays("loadSceneResp");
    rtckit::VideoFrame camera = CameraFrame(16, 8);
    harness.bridge->renderFrame(camera, camera);
    CVPixelBufferRef picture = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
    harness.engine().onFrameResolved(nullptr, picture);
    EXPECT_FALSE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << "the rendered picture goes out while the engine runs";

    std::thread([&] { harness.bridge->destroy(); }).join();
    harness.engine().onFrameResolved(nullptr, picture);
    CVPixelBufferRelease(picture);
    EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8)))
        << "the camera frame passes untouched once the host stopped the engine";
    EXPECT_EQ(std::count(harness.observer->events.begin(), harness.observer->events.end(), std::pair<std::string, std::string>{"firstRender", "{}"}),
              1);
}

// A picture the bridge cannot convert (10-bit wide colour) is not copied: the
// copy made before is an older picture, and the call keeps its camera frames
// instead of that one repeated, until a picture it can convert comes again.
TEST(VistrelBridgeTest, APictureOfAFormatNotCopiedLeavesNoOlderPictureGoingOut)
{
    BridgeHarness harness;
    harness.presentFirstPicture(16, 8);
    CVPixelBufferRef wide = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_30RGB, nullptr, &wide), kCVReturnSuccess);
    harness.engine().onFrameResolved(nullptr, wide);
    CVPixelBufferRelease(wide);
    EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8)));

    harness.presentFirstPicture(16, 8);
    EXPECT_FALSE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << "a picture it converts goes out again";
}

// A surface's own format code may name 32-bit pixels while its rows hold fewer
// bytes: copied as 4 bytes a pixel, its rows would be read past the surface.
TEST(VistrelBridgeTest, APictureWhoseRowsAreShorterThanItsPixelsIsNotCopied)
{
    BridgeHarness harness;
    for (const size_t bytesPerElement : {size_t(1), size_t(2), size_t(3)})
    {
        harness.presentFirstPicture(16, 8);
        IOSurfaceProperties properties;
        properties.width = 1024;
        properties.height = 16;
        properties.pixelFormat = kCVPixelFormatType_32BGRA;
        properties.bytesPerElement = bytesPerElement;
        CVPixelBufferRef narrow = new __CVPixelBuffer(IOSurface::create(properties));
        harness.engine().onFrameResolved(nullptr, narrow);
        CVPixelBufferRelease(narrow);
        // Nor does the older picture, which would go out again and again.
        for (const auto& [width, height] : {std::pair{1024, 16}, {16, 8}})
        {
            EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(width, height)))
                << bytesPerElement << " bytes a pixel, a frame " << width << " wide";
        }
    }
}

// Rows are copied and converted at 32-bit strides: rows longer than those reach
// would wrap to negative strides and run the other way through memory.
TEST(VistrelBridgeTest, APictureWhoseRowsPass32BitsIsNotCopied)
{
    const struct
    {
        const char* whose;
        std::atomic<CVPixelBufferRef>* wide;
    } cases[] = {{"the presented picture's", &s_WideRowsOf}, {"the bridge's copy's", &s_WideRowsBesides}};
    for (const auto& [whose, wide] : cases)
    {
        BridgeHarness harness;
        harness.engineSays("loadSceneResp");
        rtckit::VideoFrame camera = CameraFrame(16, 8);
        harness.bridge->renderFrame(camera, camera);
        CVPixelBufferRef picture = nullptr;
        ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
        wide->store(picture);
        harness.engine().onFrameResolved(nullptr, picture);
        wide->store(nullptr);
        EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << whose << " rows";

        harness.engine().onFrameResolved(nullptr, picture);
        CVPixelBufferRelease(picture);
        EXPECT_FALSE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << whose << " rows: a picture that fits goes out";
    }
}

// A picture taller than 32 bits count would be copied at its wrapped height:
// only its top rows, in a copy that looks like a whole picture of a smaller size.
TEST(VistrelBridgeTest, APictureWithMoreRowsThan32BitsCountIsNotCopied)
{
    BridgeHarness harness;
    harness.presentFirstPicture(16, 8);
    CVPixelBufferRef picture = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
    s_TallOf.store(picture);
    harness.engine().onFrameResolved(nullptr, picture);
    s_TallOf.store(nullptr);
    // Nor does the older picture, which would go out again and again.
    EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8)));

    harness.engine().onFrameResolved(nullptr, picture);
    CVPixelBufferRelease(picture);
    EXPECT_FALSE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << "a picture that fits goes out";
}

// The last picture copied shows the scene that was unloaded: once another scene
// loaded, the call keeps its camera frames until that scene's first picture.
// The picture goes out only in a frame of its own size, also when the frame's
// camera planes were not sent and the last size sent is an earlier frame's (as
// when the scene loads on another thread while the frame is under way).
TEST(VistrelBridgeTest, APictureGoesOutOnlyInAFrameOfItsSize)
{
    const struct
    {
        const char* frame;
        std::function<void(BridgeHarness&)> before;
        int32_t width, height;
    } cases[] = {
        {"a frame without pixels", [](BridgeHarness&) {}, 0, 0},
        {"a larger frame whose planes were not sent", [](BridgeHarness& harness) { static_cast<VistrelIOS&>(harness.engine()).setShareEngine(nullptr); }, 32, 18},
    };
    for (const auto& [frame, before, width, height] : cases)
    {
        BridgeHarness harness;
        harness.presentFirstPicture(16, 8);
        before(harness);
        EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, width > 0 ? CameraFrame(width, height) : rtckit::VideoFrame{}))
            << frame << ": it goes back as it came";
    }
}

// The camera changed its size and the call got camera frames of the new size:
// when it comes back to the old size before the engine presented a picture
// since, the copy kept from before the change is older than those frames.
TEST(VistrelBridgeTest, APictureFromBeforeTheCameraChangedItsSizeStaysOutWhenTheSizeComesBack)
{
    BridgeHarness harness;
    harness.presentFirstPicture(16, 8);
    const auto goesOut = [&](int32_t width, int32_t height) { return !CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(width, height)); };
    ASSERT_TRUE(goesOut(16, 8));
    EXPECT_FALSE(goesOut(32, 18));
    EXPECT_FALSE(goesOut(16, 8)) << "the picture from before the change went out";

    CVPixelBufferRef picture = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
    harness.engine().onFrameResolved(nullptr, picture);
    CVPixelBufferRelease(picture);
    EXPECT_TRUE(goesOut(16, 8)) << "a picture presented since goes out";
    EXPECT_EQ(harness.sentOf("setEncodeParam").size(), 3u) << "each size is announced";
}

// A caller may hand a frame record of its own for the answer: it receives the
// rendered picture, or the camera frame when no picture of its size can go out,
// never what the record held before.
TEST(VistrelBridgeTest, AnOutputRecordOfItsOwnReceivesThePictureOrTheCameraFrame)
{
    const struct
    {
        const char* frame;
        int32_t width, height;
        bool rendered;
    } cases[] = {
        {"a frame of the picture's size", 16, 8, true},
        {"a frame of another size", 32, 18, false},
    };
    for (const auto& [frame, width, height, rendered] : cases)
    {
        BridgeHarness harness;
        harness.presentFirstPicture(16, 8);
        const rtckit::VideoFrame camera = CameraFrame(width, height);
        rtckit::VideoFrame output = CameraFrame(8, 4, 7);
        const rtckit::VideoFrameBuffer* held = output.buffer.get();
        harness.bridge->renderFrame(camera, output);
        ASSERT_NE(output.buffer, nullptr) << frame;
        EXPECT_NE(output.buffer.get(), held) << frame << ": the record's own frame stays behind";
        EXPECT_EQ(output.buffer.get() == camera.buffer.get(), !rendered) << frame;
        EXPECT_EQ(output.buffer->width(), width) << frame;
    }
}

// A scene loaded, after an unload or over the scene before, shows nothing of
// that scene: the call gets its camera frames until the new scene presents.
TEST(VistrelBridgeTest, AReloadedSceneSendsNoPictureOfTheSceneUnloadedBefore)
{
    const struct
    {
        const char* how;
        std::function<void(BridgeHarness&)> unload;
    } unloads[] = {
        {"the engine unloaded it", [](BridgeHarness& harness) { harness.engineSays("unloadSceneResp"); }},
        {"the host unloaded it", [](BridgeHarness& harness) { harness.bridge->setProperty("unloadScene", "{}", 2); }},
        {"another material loaded over it", [](BridgeHarness&) {}},
    };
    for (const auto& [how, unload] : unloads)
    {
        BridgeHarness harness;
        harness.presentFirstPicture(16, 8);
        unload(harness);
        harness.engineSays("loadSceneResp");
        EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << how;

        harness.presentFirstPicture(16, 8);
        EXPECT_FALSE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << how << ": the new scene's picture goes out";
    }
}

// The first picture a reloaded scene presents may not be readable (under a GPU
// write, or locked without a base address): the copy kept from the scene
// unloaded or replaced before must not go out in its place.
TEST(VistrelBridgeTest, AReloadedScenesUnreadableFirstPictureSendsNoneOfTheSceneBefore)
{
    const struct
    {
        const char* how;
        std::function<void(BridgeHarness&)> unload;
    } unloads[] = {
        {"the engine unloaded it", [](BridgeHarness& harness) { harness.engineSays("unloadSceneResp"); }},
        {"the host unloaded it", [](BridgeHarness& harness) { harness.bridge->setProperty("unloadScene", "{}", 2); }},
        {"another material loaded over it", [](BridgeHarness&) {}},
    };
    const struct
    {
        const char* how;
        std::atomic<CVPixelBufferRef>* refuse;
    } unreadable[] = {{"its lock refused", &s_RefusedLock}, {"no base address", &s_NoBaseAddressOf}};
    for (const auto& [unloaded, unload] : unloads)
        for (const auto& [refused, refuse] : unreadable)
        {
            BridgeHarness harness;
            harness.presentFirstPicture(16, 8);
            unload(harness);
            harness.engineSays("loadSceneResp");
            rtckit::VideoFrame camera = CameraFrame(16, 8);
            harness.bridge->renderFrame(camera, camera);

            CVPixelBufferRef picture = nullptr;
            ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
            refuse->store(picture);
            harness.engine().onFrameResolved(nullptr, picture);
            refuse->store(nullptr);

            EXPECT_TRUE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8))) << unloaded << ", " << refused;

            harness.engine().onFrameResolved(nullptr, picture);
            CVPixelBufferRelease(picture);
            EXPECT_FALSE(CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8)))
                << unloaded << ", " << refused << ": a picture that reads goes out";
        }
}

// Once the engine said "disableVideo", or presented a picture of a format not
// copied, the call gets its camera frames: a picture presented next whose copy
// fails (its lock or the bridge's own copy refused) must not send the copy kept
// from before, which is older than those frames.
TEST(VistrelBridgeTest, APictureWhoseCopyFailsAfterTheWayOutClosedSendsNoneFromBefore)
{
    const struct
    {
        const char* how;
        std::function<void(BridgeHarness&)> close;
    } closings[] = {
        {"disableVideo", [](BridgeHarness& harness) { harness.engineSays("disableVideo", ""); }},
        {"a picture of a format not copied",
         [](BridgeHarness& harness) {
             CVPixelBufferRef wide = nullptr;
             CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_30RGB, nullptr, &wide);
             harness.engine().onFrameResolved(nullptr, wide);
             CVPixelBufferRelease(wide);
         }},
    };
    const struct
    {
        const char* how;
        std::function<void(CVPixelBufferRef)> refuse;
    } failures[] = {
        {"its lock refused", [](CVPixelBufferRef picture) { s_RefusedLock = picture; }},
        {"no base address", [](CVPixelBufferRef picture) { s_NoBaseAddressOf = picture; }},
        {"the copy's lock refused", [](CVPixelBufferRef) { s_RefusedWriteLocks = true; }},
        {"the copy without a base address", [](CVPixelBufferRef picture) { s_OnlyBaseAddressOf = picture; }},
    };
    for (const auto& [closed, close] : closings)
        for (const auto& [how, refuse] : failures)
        {
            BridgeHarness harness;
            harness.presentFirstPicture(16, 8);
            const auto goesOut = [&] { return !CameraFrameComesBackAsItWent(*harness.bridge, CameraFrame(16, 8)); };
            ASSERT_TRUE(goesOut()) << closed << ", " << how;
            close(harness);
            EXPECT_FALSE(goesOut()) << closed << ", " << how;

            CVPixelBufferRef picture = nullptr;
            ASSERT_EQ(CVPixelBufferCreate(nullptr, 16, 8, kCVPixelFormatType_32BGRA, nullptr, &picture), kCVReturnSuccess);
            refuse(picture);
            harness.engine().onFrameResolved(nullptr, picture);
            s_RefusedLock = nullptr;
            s_NoBaseAddressOf = nullptr;
            s_RefusedWriteLocks = false;
            s_OnlyBaseAddressOf = nullptr;
            EXPECT_FALSE(goesOut()) << closed << ", " << how << ": the copy from before went out";

            harness.engine().onFrameResolved(nullptr, picture);
            CVPixelBufferRelease(picture);
            EXPECT_TRUE(goesOut()) << closed << ", " << how << ": a picture copied goes out";
        }
}
}  // namespace

namespace
{
TEST(ObserverHubTest, KeepsOneEntryPerObserverAndDropsTheDeadAtTheNextReport)
{
    ObserverHub hub;
    const auto kept = std::make_shared<RecordingObserver>();
    auto gone = std::make_shared<RecordingObserver>();
    EXPECT_TRUE(hub.add(kept));
    EXPECT_TRUE(hub.add(kept));
    EXPECT_TRUE(hub.add(gone));
    EXPECT_FALSE(hub.add(nullptr));
    EXPECT_EQ(hub.size(), 2u);
    gone.reset();
    EXPECT_EQ(hub.liveObservers(), std::vector<std::shared_ptr<BridgeObserver>>{kept});
    EXPECT_EQ(hub.size(), 1u);
    EXPECT_TRUE(hub.remove(kept.get()));
    EXPECT_FALSE(hub.remove(kept.get()));
    EXPECT_FALSE(hub.remove(nullptr));
}

TEST(VistrelBridgeTest, PropertiesGoToTheEngineAsTheirBytesAndBadKeysAreRefused)
{
    BridgeHarness harness;
    const char value[] = "{\"a\":1}";
    EXPECT_EQ(harness.bridge->setProperty("", value, sizeof value), 2);
    EXPECT_EQ(harness.bridge->setProperty(nullptr, value, sizeof value), 2);
    EXPECT_EQ(harness.bridge->setProperty("key", nullptr, 1), 2);
    EXPECT_EQ(harness.bridge->checkKey("key", 0), 2);
    EXPECT_EQ(harness.bridge->checkKey("key", 3), 0);
    EXPECT_EQ(harness.bridge->setProperty("switchScene", value, 0), 0);
    EXPECT_EQ(harness.bridge->setProperty("switchScene", value, 3), 0);
    EXPECT_EQ(harness.sentOf("switchScene"), (std::vector<std::string>{"", "{\"a"}));

    harness.engineSays("loadSceneResp");
    harness.bridge->setProperty("unloadScene", "{}", 2);
    harness.capabilities(1);
    rtckit::VideoFrame frame = CameraFrame(8, 8);
    harness.bridge->renderFrame(frame, frame);
    EXPECT_TRUE(harness.sentOf("setFGVideo").empty()) << "\"unloadScene\" closes the camera path at once";
}

// A key set by the host or said by the engine reaches the other side whole, but
// the bridge's log lines name a huge one by its start and length only.
TEST(VistrelBridgeTest, AHugeKeyGoesWholeButIsLoggedShort)
{
    BridgeHarness harness;
    const std::string key(1 << 20, 'k');
    std::vector<std::string> lines;
    const NSLogCapture previous = NSLogSetCapture([&lines](const std::string& line) { lines.push_back(line); });
    harness.bridge->setProperty(key.c_str(), "{}", 2);
    harness.engineSays(key);
    NSLogSetCapture(previous);
    EXPECT_EQ(harness.sentOf(key).size(), 1u);
    ASSERT_FALSE(harness.observer->events.empty());
    EXPECT_EQ(harness.observer->events.back().first, key);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
    {
        EXPECT_LT(line.size(), 300u) << line.substr(0, 100);
        if (line.find("key") != std::string::npos)
        {
            EXPECT_NE(line.find("<1048576 bytes>"), std::string::npos) << line.substr(0, 100);
        }
    }
}
}  // namespace

namespace
{
TEST(VistrelBridgeTest, ASceneViewQueryOnTheMainThreadAnswersAtOnceAndWritesNothingWithoutAView)
{
    BridgeHarness harness;
    char text[32] = "untouched";
    EXPECT_EQ(harness.bridge->getProperty("createSceneView", text, sizeof text), 1) << "no player runs: no view";
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(harness.bridge->getProperty("createSceneView", text, 0), 2);
}
}  // namespace

namespace
{
// A managed logic that answers "loadScene" before its send returns, as it may.
void AnswerAtOnce(const char* key, const char*)
{
    if (std::string(key) == "loadScene")
        ReceiveMessageFromManaged("loadSceneResp", "{}");
}

// On the main thread the facade runs a call at once, so what the engine answers
// (a value change, a managed reply) comes back into the bridge before the
// property call returns. Exits 0 when the reply reached the observers; a
// deadlock ends the child with SIGALRM.
[[noreturn]] void SetPropertiesOnTheMainThread()
{
    alarm(30);
    BridgeHarness harness;
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(VistrelEngine::sharedInstance());
    const struct
    {
        const char* key;
        const char* value;
        ManagedMessageSender managed;
    } cases[] = {
        {"switchAvatarMode", R"({"viewAddress":"1","mode":1})", nullptr},  // reports the capabilities
        {"loadScene", "{}", AnswerAtOnce},
    };
    for (const auto& entry : cases)
    {
        std::fprintf(stderr, "setting %s\n", entry.key);
        RegisterManagedMessageSender(entry.managed);
        harness.bridge->setProperty(entry.key, entry.value, std::strlen(entry.value));
    }
    const bool passedOn = !harness.observer->events.empty() && harness.observer->events.back().first == "loadSceneResp";
    std::fprintf(stderr, "reply passed on: %d\n", int(passedOn));
    std::_Exit(passedOn ? 0 : 1);
}

TEST(VistrelBridgeTest, PropertiesSetOnTheMainThreadTakeTheEnginesAnswersAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SetPropertiesOnTheMainThread(), ::testing::ExitedWithCode(0), "");
}
}  // namespace

namespace
{
// The kit's side of an engine report: it answers by waiting for another of its
// threads, which asks the bridge for the frame time.
struct QueryingKit final : BridgeObserver
{
    explicit QueryingKit(VistrelBridge& bridge) : bridge(bridge) {}
    void onStartResult(bool, int32_t, const std::string&) override {}
    void onFatalError(int32_t, const std::string&) override {}
    void onEvent(const std::string& key, const std::string&) override
    {
        if (key != "AvatarDressInfo")
            return;
        std::thread([this] {
            int32_t cost = 0;
            bridge.getProperty("GPURenderFrameTime", &cost, sizeof cost);
        }).join();
        ++answered;
    }

    VistrelBridge& bridge;
    int answered = 0;
};

std::atomic<const char*> s_AnsweredKey{nullptr};

// A managed logic that answers one of a camera frame's messages before its send returns.
void AnswerCameraMessage(const char* key, const char*)
{
    if (const char* answered = s_AnsweredKey.load(); answered != nullptr && std::strcmp(key, answered) == 0)
        ReceiveMessageFromManaged("AvatarDressInfo", "{}");
}

// A camera frame handed over on the main thread has its messages run in the
// engine at once; an answer reaching the kit, which waits for a thread that
// calls the bridge, must not find the frame holding the bridge object's lock.
// Exits 0 when every answer completed; a deadlock ends the child with SIGALRM,
// naming the message last answered.
[[noreturn]] void AnswerCameraMessagesOnTheMainThread()
{
    alarm(30);
    BridgeHarness harness;
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(VistrelEngine::sharedInstance());
    const auto kit = std::make_shared<QueryingKit>(*harness.bridge);
    harness.bridge->addObserver(kit);
    harness.capabilities(VistrelIOS::kNeedsFacialData | VistrelIOS::kNeedsCameraPlanes);
    harness.engineSays("loadSceneResp");
    RegisterManagedMessageSender(AnswerCameraMessage);
    int32_t width = 32;
    for (const char* key : {"setEncodeParam", "facialExpression", "setFGVideo"})
    {
        std::fprintf(stderr, "%s answered\n", key);
        s_AnsweredKey = key;
        rtckit::VideoFrame frame = CameraFrame(width += 2, 16);  // a new size is announced
        frame.metadata.facialExpression = "blink:0.5";
        harness.bridge->renderFrame(frame, frame);
    }
    std::fprintf(stderr, "answered %d\n", kit->answered);
    std::_Exit(kit->answered == 3 ? 0 : 1);
}

TEST(VistrelBridgeTest, AnAnswerToACameraFramesMessageReachesTheKitWithoutTheBridgeLocked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AnswerCameraMessagesOnTheMainThread(), ::testing::ExitedWithCode(0), "answered 3");
}
}  // namespace

namespace
{
std::vector<std::string> s_KeysSent;
std::function<void()> s_OnEncodeParam;

// Records the keys, and plays one step of the host's or the engine's the
// moment a camera frame's first message reaches the engine.
void RecordKeyAndActOnEncodeParam(const char* key, const char*)
{
    s_KeysSent.emplace_back(key);
    if (std::strcmp(key, "setEncodeParam") == 0 && s_OnEncodeParam != nullptr)
        std::exchange(s_OnEncodeParam, nullptr)();
}

// On the main thread a camera frame's messages run in the engine one by one: a
// step that closes the scene after the first must keep the frame's camera data
// out of the engine, as it would had it come first.
TEST(VistrelBridgeTest, ASceneClosedWhileAFramesMessagesGoOutKeepsItsCameraDataOut)
{
    const struct
    {
        const char* step;
        std::function<void(BridgeHarness&)> act;
    } cases[] = {
        {"the host unloads the scene", [](BridgeHarness& harness) { harness.bridge->setProperty("unloadScene", "{}", 2); }},
        {"the engine reports the scene unloaded", [](BridgeHarness& harness) { harness.engineSays("unloadSceneResp"); }},
        {"the host stops the engine", [](BridgeHarness& harness) { harness.bridge->destroy(); }},
    };
    for (const auto& [step, act] : cases)
    {
        BridgeHarness harness;
        harness.capabilities(VistrelIOS::kNeedsFacialData | VistrelIOS::kNeedsCameraPlanes);
        harness.engineSays("loadSceneResp");
        s_KeysSent.clear();
        RegisterManagedMessageSender(RecordKeyAndActOnEncodeParam);
        s_OnEncodeParam = [&harness, act = act] { act(harness); };
        const size_t registered = RegisteredVideoFrameBufferCount();
        rtckit::VideoFrame frame = CameraFrame(32, 16);
        frame.metadata.facialExpression = "blink:0.5";
        harness.bridge->renderFrame(frame, frame);
        EXPECT_EQ(s_OnEncodeParam, nullptr) << step << ": the step ran";
        EXPECT_EQ(RegisteredVideoFrameBufferCount(), registered) << step << ": the planes no reader will take are released";
        EXPECT_EQ(std::count(s_KeysSent.begin(), s_KeysSent.end(), "setFGVideo"), 0) << step;
        EXPECT_EQ(std::count(s_KeysSent.begin(), s_KeysSent.end(), "facialExpression"), 0) << step;
        EXPECT_EQ(std::count(s_KeysSent.begin(), s_KeysSent.end(), "setEncodeParam"), 1) << step << ": the encode size still goes";
        s_OnEncodeParam = nullptr;
    }
}
}  // namespace

// The engine's value keys are texts from outside, like its message keys: each
// logs as one line of its own, and a huge one does not flood the log.
TEST(VistrelBridgeTest, AValueChangeLogsItsKeyAsOneShortLine)
{
    BridgeHarness harness;
    const std::string keys[] = {"VistrelCapbility\nforged line", "Vistrel\rCapbility", "Vistrel\xE2\x80\xA8" "Capbility",
                                std::string(100000, 'k')};
    for (const std::string& key : keys)
    {
        std::vector<std::string> lines;
        const NSLogCapture previous = NSLogSetCapture([&lines](const std::string& line) { lines.push_back(line); });
        harness.engine().onValueChange(key, PlistValue(1));
        NSLogSetCapture(previous);
        ASSERT_EQ(lines.size(), 1u) << key.substr(0, 20);
        std::string line = lines[0];
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line.substr(0, 60);
        EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos) << line.substr(0, 60);
        EXPECT_LT(line.size(), 200u) << line.substr(0, 60);
    }
}
