#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/VideoFrameBuffers.h"
#include "extension/fuzz/FuzzInput.h"
#include "extension/json/JsonDocument.h"
#include "extension/tests/BridgeHarness.h"
#include "sdk/apple/foundation/NSLog.h"

// Camera pictures come from the call kit with whatever sizes, strides, chroma
// rows and planes it declares. A picture whose planes hold the rows the copy
// reads is sent packed, byte for byte; its planes end right after the last
// byte the copy needs, against an unreadable page. Any other picture is
// refused with one log line per run of them and nothing of it is sent; its
// planes are a few bytes each, so a read of them faults too.
// Input: a capability byte, then runs of bytes per frame (see Frame).
namespace
{
// Planes past this are not made: such pictures are skipped, not sent.
constexpr uint64_t kLargestPicture = uint64_t(4) << 20;

const int32_t kEdges[] = {0, 1, 2, 3, 15, 16, 17, -1, -2, INT32_MAX, INT32_MAX - 1, INT32_MIN, 1 << 15, (1 << 16) + 1};

// A frame's first byte; bits 2-4 are the planes left out.
enum FrameFlags : uint8_t
{
    kViewed = 1,        // the I420 view is another buffer than the picture
    kNoView = 2,        // ...and there is none
    kWithAlpha = 32,
    kViewResized = 64,  // the picture declares another size than its view
};
constexpr int kMissingShift = 2;

struct Frame
{
    rtckit::VideoFrame frame;
    int32_t width = 0, height = 0;  // the picture's own size
    bool hasView = true;
    bool readable = false;  // its view holds the rows a copy reads
    PlaneShape shape{};
};

uint64_t NeededBytes(int64_t stride, int64_t rows, int64_t rowBytes)
{
    return uint64_t(std::abs(stride) * (rows - 1) + rowBytes);
}

// False when the picture is readable but too large to make.
bool NextFrame(FuzzInput& in, Frame& out)
{
    const uint8_t flags = in.byte();
    PlaneShape& shape = out.shape;
    shape.width = in.extent(0x3F);
    shape.height = in.extent(0x3F);
    const int64_t chromaWidth = (int64_t(shape.width) + 1) / 2;
    const int64_t chromaHeight = (int64_t(shape.height) + 1) / 2;
    shape.strideY = in.near(shape.width);
    shape.strideU = in.near(chromaWidth);
    shape.strideV = in.near(chromaWidth);
    shape.chromaRows = in.near(chromaHeight);
    shape.missing = uint8_t((flags >> kMissingShift) & 7);
    const bool viewed = (flags & kViewed) != 0;
    out.hasView = !viewed || (flags & kNoView) == 0;
    out.width = shape.width;
    out.height = shape.height;
    if (viewed && (flags & kViewResized) != 0)
    {
        out.width = in.near(shape.width);
        out.height = in.near(shape.height);
    }
    // A negative stride reads the rows up through memory: its length must hold a row.
    out.readable = shape.width >= 1 && shape.height >= 1 && shape.missing == 0 && std::abs(int64_t(shape.strideY)) >= shape.width &&
                   std::abs(int64_t(shape.strideU)) >= chromaWidth && std::abs(int64_t(shape.strideV)) >= chromaWidth &&
                   shape.chromaRows >= chromaHeight;
    size_t lengths[3];
    if (out.readable)
    {
        const uint64_t y = NeededBytes(shape.strideY, shape.height, shape.width);
        const uint64_t u = NeededBytes(shape.strideU, chromaHeight, chromaWidth);
        const uint64_t v = NeededBytes(shape.strideV, chromaHeight, chromaWidth);
        if (y > kLargestPicture || u > kLargestPicture || v > kLargestPicture)
        {
            return false;
        }
        lengths[0] = size_t(y), lengths[1] = size_t(u), lengths[2] = size_t(v);
    }
    else
    {
        lengths[0] = in.byte(), lengths[1] = in.byte(), lengths[2] = in.byte();
    }
    rtckit::RefPtr<rtckit::I420BufferInterface> view(new GuardedI420Buffer(shape, lengths[0], lengths[1], lengths[2]));
    if (viewed)
    {
        out.frame = FrameOf(new ViewedBuffer(out.width, out.height, out.hasView ? view : nullptr));
    }
    else
    {
        out.frame = FrameOf(view.get());
    }
    if ((flags & kWithAlpha) != 0)
    {
        const uint64_t pixels = out.width >= 1 && out.height >= 1 ? uint64_t(out.width) * uint64_t(out.height) : 0;
        const int32_t length = in.near(int64_t(pixels <= kLargestPicture ? pixels : 0));
        std::vector<uint8_t> alpha(length >= 0 && uint64_t(length) <= kLargestPicture ? size_t(length) : 0);
        for (size_t i = 0; i < alpha.size(); ++i)
        {
            alpha[i] = uint8_t(i * 3 + 1);
        }
        out.frame.metadata.alpha = rtckit::RefPtr<rtckit::AlphaBlock>(new rtckit::AlphaBlock(std::move(alpha)));
    }
    return true;
}

uint64_t Id(const JsonDocument& message, const char* name)
{
    return uint64_t(message.getDouble(name, 0));
}

// The plane sent under `name` holds `rows` rows of `rowBytes` from `source` at `stride`, packed.
void CheckPlane(const JsonDocument& message, const char* name, const uint8_t* source, int64_t stride, int64_t rows, int64_t rowBytes)
{
    const uint64_t id = Id(message, name);
    const size_t size = size_t(rows * rowBytes);
    if (VideoFrameBufferSize(id) != size)
    {
        __builtin_trap();
    }
    std::vector<uint8_t> sent(size);
    if (!TakeVideoFrameBuffer(id, sent.data(), size))
    {
        __builtin_trap();
    }
    for (int64_t row = 0; row < rows; ++row)
    {
        if (std::memcmp(sent.data() + row * rowBytes, source + row * stride, size_t(rowBytes)) != 0)
        {
            __builtin_trap();
        }
    }
}

void CheckSent(BridgeHarness& harness, const Frame& picture, uint32_t caps)
{
    const std::vector<std::string> sent = harness.sentOf("setFGVideo");
    if (sent.size() != 1)
    {
        __builtin_trap();
    }
    const JsonDocument message(sent[0]);
    if (message.getInt("width", 0) != picture.width || message.getInt("height", 0) != picture.height)
    {
        __builtin_trap();
    }
    const rtckit::RefPtr<rtckit::I420BufferInterface> view = picture.frame.buffer->toI420();
    const int64_t chromaWidth = (int64_t(picture.width) + 1) / 2;
    const int64_t chromaHeight = (int64_t(picture.height) + 1) / 2;
    CheckPlane(message, "bufferY", view->dataY(), view->strideY(), picture.height, picture.width);
    CheckPlane(message, "bufferU", view->dataU(), view->strideU(), chromaHeight, chromaWidth);
    CheckPlane(message, "bufferV", view->dataV(), view->strideV(), chromaHeight, chromaWidth);
    const size_t pixels = size_t(picture.width) * size_t(picture.height);
    const rtckit::AlphaBlock* alpha = picture.frame.metadata.alpha.get();
    const bool alphaSent = Id(message, "bufferA") != 0;
    if (alphaSent != (alpha != nullptr && (caps & 8) != 0 && alpha->length() >= pixels))
    {
        __builtin_trap();
    }
    if (alphaSent)
    {
        // The plane holds the picture's pixels of the block, however long the block is.
        CheckPlane(message, "bufferA", alpha->data(), int64_t(pixels), 1, int64_t(pixels));
    }
}
}  // namespace

// Starting the bridge and its engine facade costs far more than a run of frames: one for all inputs.
BridgeHarness* s_Harness = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NSLogSetCapture([](const std::string&) {});
    s_Harness = new BridgeHarness;
    s_Harness->engineSays("loadSceneResp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size, kEdges, sizeof kEdges / sizeof kEdges[0]);
    const uint32_t caps = in.byte() & 15u;
    const bool planesWanted = (caps & 13u) != 0;
    int refusedLines = 0;
    const NSLogCapture previous = NSLogSetCapture([&refusedLines](const std::string& line) {
        refusedLines += line.find("camera frame refused") != std::string::npos ? 1 : 0;
    });
    {
        BridgeHarness& harness = *s_Harness;
        // A picture copied ends any run of refused ones the input before left.
        harness.capabilities(1);
        rtckit::VideoFrame start = CameraFrame(1, 1);
        harness.bridge->renderFrame(start, start);
        harness.capabilities(int32_t(caps));
        bool inRefusedRun = false;
        for (int frames = 0; frames < 16 && !in.empty(); ++frames)
        {
            Frame picture;
            if (!NextFrame(in, picture))
            {
                continue;
            }
            const bool sized = picture.width >= 1 && picture.height >= 1;
            const bool viewMatches = picture.width == picture.shape.width && picture.height == picture.shape.height;
            // A bridge that wants no planes reads none, so it has nothing to refuse.
            const bool refused = planesWanted && (!sized || (picture.hasView && !(picture.readable && viewMatches)));
            const bool copied = sized && planesWanted && picture.hasView && picture.readable && viewMatches;
            harness.clearSent();
            refusedLines = 0;
            if (harness.bridge->renderFrame(picture.frame, picture.frame) != 0)
            {
                __builtin_trap();  // no rendered picture yet: the camera frame is all there is
            }
            if (copied)
            {
                CheckSent(harness, picture, caps);
            }
            else if (!harness.sentOf("setFGVideo").empty())
            {
                __builtin_trap();
            }
            if (refusedLines != (refused && !inRefusedRun ? 1 : 0))
            {
                __builtin_trap();
            }
            inRefusedRun = refused || (inRefusedRun && !copied);
        }
    }
    NSLogSetCapture(previous);
    return 0;
}
