#include "extension/bridge/VistrelIOS.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <libyuv/planar_functions.h>

#include "api/MessageLog.h"
#include "api/VistrelEngine.h"
#include "extension/bridge/ObserverHub.h"
#include "extension/frames/ConvertToI420.h"
#include "extension/frames/GlobalBufferPool.h"
#include "extension/frames/PooledI420Buffer.h"
#include "extension/json/JsonDocument.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSThread.h"
#include "sdk/apple/uikit/UIView.h"
#include "sdk/kits/rtckit/VideoFrame.h"

namespace
{
constexpr OSType kFormatARGB = 32;  // kCVPixelFormatType_32ARGB
std::atomic<int64_t> s_SceneViewWaitNs{1000 * NSEC_PER_SEC};
constexpr int32_t kRendersTimerPassEvery = 5;
// The "%p" text of a 64-bit pointer with its terminating zero: "0x" and up to 16 digits.
constexpr unsigned long kSceneViewAnswerBytes = 19;
// How rendered pictures are converted for the call: BT.601, full range.
constexpr uint8_t kOutputMatrixId = 5;
constexpr int32_t kOutputFullRange = 1;

bool IsCopiedFormat(OSType format)
{
    return format == kCVPixelFormatType_32BGRA || format == kFormatARGB;
}

// Why the planes of a camera picture cannot be copied as width × height
// (both at least 1), or null. The interface tells no plane lengths: a plane is
// taken to hold its chroma or luma rows at its stride, as the picture declares them.
const char* UnreadablePlanes(const rtckit::I420BufferInterface& i420, int32_t width, int32_t height)
{
    if (i420.width() != width || i420.height() != height)
        return "its I420 view has another size";
    if (i420.dataY() == nullptr || i420.dataU() == nullptr || i420.dataV() == nullptr)
        return "a plane is missing";
    const int64_t chromaWidth = (int64_t(width) + 1) / 2;
    const int64_t chromaHeight = (int64_t(height) + 1) / 2;
    // A negative stride reads the rows up through memory, first row stored last: its length is what must hold a row.
    if (std::abs(int64_t(i420.strideY())) < width || std::abs(int64_t(i420.strideU())) < chromaWidth ||
        std::abs(int64_t(i420.strideV())) < chromaWidth)
        return "a stride is shorter than its plane's rows";
    if (i420.chromaHeight() < chromaHeight)
        return "its chroma planes have too few rows";
    // The copies count a plane's bytes in 32 bits: packed rows are copied as one
    // row of width times height, which would wrap past the copy's end.
    if (int64_t(width) * height > INT32_MAX)
        return "its luma plane is larger than 32-bit sizes reach";
    return nullptr;
}

// Rows go to the row copies and conversions at 32-bit strides: longer ones would
// wrap to negative strides and run the other way through memory.
bool RowsFitTheirStrides(CVPixelBufferRef picture)
{
    return CVPixelBufferGetBytesPerRow(picture) <= size_t(INT32_MAX);
}

// A surface's format code may name 32-bit pixels while its rows hold fewer bytes:
// read at 4 bytes a pixel, such rows would run past the surface.
bool RowsHoldTheirPixels(CVPixelBufferRef picture)
{
    return RowsFitTheirStrides(picture) && CVPixelBufferGetBytesPerRow(picture) / 4 >= CVPixelBufferGetWidth(picture);
}

// The copy counts rows in 32 bits: a taller picture would be copied at its wrapped
// height, its top rows alone passing for a whole picture of a smaller size.
bool RowsCountIn32Bits(CVPixelBufferRef picture)
{
    return CVPixelBufferGetHeight(picture) <= size_t(INT32_MAX);
}

void TellFatalError(const std::vector<std::shared_ptr<BridgeObserver>>& observers, int32_t code, const std::string& message)
{
    for (const auto& observer : observers)
        observer->onFatalError(code, message);
    NSLog("onErrorMessage \n");
}
}  // namespace

void VistrelIOS::SetSceneViewWait(int64_t nanoseconds)
{
    s_SceneViewWaitNs = nanoseconds;
}

VistrelIOS::VistrelIOS()
{
    NSLog("VistrelEngine init");
}

VistrelIOS::~VistrelIOS()
{
    std::lock_guard lock(observerLock_);
    // Only a run this object started and did not stop: the engine is shared, and a
    // later filter may have started it again before this one went, or taken the
    // running engine over (it is the facade's delegate then; this one's is gone).
    // While its own stop still ends the run, a start it holds never began: a second
    // stop would only pause and resume the engine inside its unload. A stop asked off
    // the main thread that has not run yet is made here, once, whatever was asked after it.
    if (shareEngine_ != nullptr && (initialized_ || stopsQueued_ > 0) && !stopping_ && shareEngine_->delegate() == nullptr)
        shareEngine_->destroy();
    if (outputPixelBuffer_ != nullptr)
        CVPixelBufferRelease(outputPixelBuffer_);
    observers_ = nullptr;
    for (const uint64_t id : sentIds_)
        ReleaseVideoFrameBuffer(id);
}

int32_t VistrelIOS::initialize()
{
    const std::shared_ptr<VistrelEngine> engine = VistrelEngine::sharedInstance();
    uint64_t asked = 0;
    {
        std::lock_guard lock(observerLock_);
        // A facade made afresh since was never told the camera's size, which sizes its video views.
        if (shareEngine_ != engine)
            notifyFpsChange_ = true;
        shareEngine_ = engine;
        engine->setDelegate(shared_from_this());
        // Before the start: a stop the kit answers with meanwhile is not undone when it returns.
        initialized_ = true;
        asked = ++requests_;
    }
    onMainThread([engine, asked](VistrelIOS& self) { self.startOnMain(engine, asked); });
    return 0;
}

int32_t VistrelIOS::destroy()
{
    std::shared_ptr<VistrelEngine> engine;
    const bool onMain = NSThread::isMainThread();
    uint64_t asked = 0;
    {
        std::lock_guard lock(observerLock_);
        engine = shareEngine_;
        if (engine != nullptr && !onMain)
            ++stopsQueued_;
        // Before the stop: a start the kit answers with meanwhile is not undone when it returns.
        initialized_ = false;
        firstRender_ = false;
        // The run's scene ends with it: the next run's own answer reopens the paths.
        closeScenePaths();
        // As does its frame time: the call would be told it for frames nothing measured.
        gpuRenderCost_ = -1;
        asked = ++requests_;
    }
    if (engine == nullptr)
        return 0;
    if (onMain)
    {
        stopOnMain(engine, asked);
        return 0;
    }
    // Once this object went, its going makes the stop: it knows whether a stop is under way or a start was asked since.
    const std::weak_ptr<VistrelIOS> weakSelf = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weakSelf, engine, asked] {
        if (const auto self = weakSelf.lock())
        {
            {
                std::lock_guard lock(self->observerLock_);
                --self->stopsQueued_;
            }
            self->stopOnMain(engine, asked);
        }
    });
    return 0;
}

void VistrelIOS::forgetQueuedStarts()
{
    std::lock_guard lock(observerLock_);
    // A start goes only while it is the latest request.
    ++requests_;
}

void VistrelIOS::onMainThread(std::function<void(VistrelIOS&)> step)
{
    if (NSThread::isMainThread())
    {
        step(*this);
        return;
    }
    // Queued here rather than by the facade: on the main thread this object learns
    // what the stop did before a start asked after it runs.
    const std::weak_ptr<VistrelIOS> weakSelf = weak_from_this();
    dispatch_async(dispatch_get_main_queue(), [weakSelf, step = std::move(step)] {
        if (const auto self = weakSelf.lock())
            step(*self);
    });
}

void VistrelIOS::startOnMain(const std::shared_ptr<VistrelEngine>& engine, uint64_t asked)
{
    {
        std::lock_guard lock(observerLock_);
        // A stop or start asked since has the last word.
        if (asked != requests_)
            return;
        // The engine refuses a start while the run this object stopped still unloads,
        // and a stop asked before it off the main thread would end it: the start waits for that run's end.
        if (stopping_ || stopsQueued_ > 0)
        {
            startAfterStop_ = engine;
            startAfterStopAsked_ = asked;
            return;
        }
    }
    // Started with the lock let go: on the main thread the facade starts at once and
    // its "initializeFinish" reaches the kit, which may set a property that waits
    // for the render thread, which hands frames here under the lock.
    engine->initialize();
}

void VistrelIOS::stopOnMain(const std::shared_ptr<VistrelEngine>& engine, uint64_t asked)
{
    {
        std::lock_guard lock(observerLock_);
        // A start asked after this stop (from the main thread, while it was queued) waits for the run's end.
        if (startAfterStopAsked_ < asked)
            startAfterStop_ = nullptr;
        // The run this object stopped still ends, and a start asked since never began:
        // a second stop would only pause and resume the engine inside its unload.
        if (stopping_)
            return;
        // Set before: the end may be reported before the stop returns.
        stopping_ = true;
    }
    // Stopped with the lock let go: on the main thread the facade stops at once and
    // the views it removes are answered to the kit, which may add a view that waits
    // for the render thread, which hands frames here under the lock.
    if (engine->destroy() == 0)
        return;
    std::shared_ptr<VistrelEngine> waiting;
    uint64_t waitingAsked = 0;
    {
        std::lock_guard lock(observerLock_);
        stopping_ = false;
        // No run ends: a start that waited for one goes now.
        waiting = std::exchange(startAfterStop_, nullptr);
        waitingAsked = startAfterStopAsked_;
    }
    if (waiting != nullptr)
        startOnMain(waiting, waitingAsked);
}

bool VistrelIOS::ofForgottenRun() const
{
    // Until a stop asked before the start has run on the main thread and its run ended,
    // the engine's answers are of that run: it reaches the main thread in its own order.
    return initialized_ && (stopping_ || stopsQueued_ > 0);
}

void VistrelIOS::setObservers(ObserverHub* hub)
{
    std::lock_guard lock(observerLock_);
    observers_ = hub;
}

int32_t VistrelIOS::renderFrame(const rtckit::VideoFrame& input, rtckit::VideoFrame& output)
{
    MissingDataReports reports;
    EngineMessages messages;
    std::shared_ptr<VistrelEngine> engine;
    std::vector<std::shared_ptr<BridgeObserver>> observers;
    uint64_t scene = 0;
    int32_t result = 0;
    {
        std::lock_guard lock(observerLock_);
        if (initialized_ && shareEngine_ != nullptr && loadSceneDone_)
        {
            reports = sendCameraFrame(input, messages);
            engine = shareEngine_;
            scene = sceneClosings_;
        }
        if (!reports.empty())
            observers = liveObservers();
    }
    // Sent on the main thread, where the facade runs them anyway: there no closing
    // step can come between the check of a message and its send but its own answer.
    if (!messages.empty())
        onMainThread([weakEngine = std::weak_ptr<VistrelEngine>(engine), scene, messages = std::move(messages)](VistrelIOS& self) {
            if (const auto live = weakEngine.lock())
                self.sendFrameMessages(*live, scene, messages);
        });
    {
        std::lock_guard lock(observerLock_);
        // The camera frame first: a picture that does not go out leaves it, not what the caller's record held.
        if (&output != &input)
            output = input;
        if (outputPixelBuffer_ != nullptr && loadSceneDone_ && enableVideo_)
            result = sendRenderedPicture(input, output);
    }
    // Told with the lock let go: the kit may answer on this thread by waiting for the
    // main thread, which may be waiting for the lock (or for the render thread, which hands frames here).
    for (const MissingDataReport& report : reports)
        TellFatalError(observers, report.code, report.message);
    return result;
}

void VistrelIOS::sendFrameMessages(VistrelEngine& engine, uint64_t scene, const EngineMessages& messages)
{
    for (const auto& [key, text] : messages)
    {
        {
            std::lock_guard lock(observerLock_);
            // The encode size is the call's; the camera data is of the scene, which an
            // answer to an earlier message (or a step queued before) may have closed.
            if (sceneClosings_ != scene && std::strcmp(key, "setEncodeParam") != 0)
                continue;
        }
        // Sent with the lock let go: the engine runs it at once, and its answer
        // reaches the kit, which may wait for a thread that calls this object.
        engine.sendMsgToVistrel(key, text);
    }
}

void VistrelIOS::countMissing(bool missing, int32_t& count, int32_t code, const char* message, MissingDataReports& reports)
{
    if (!missing)
    {
        count = 0;
        return;
    }
    if (++count % kMissingDataReportInterval == 0)
    {
        reports.push_back({code, message});
        count = 0;
    }
}

VistrelIOS::MissingDataReports VistrelIOS::sendCameraFrame(const rtckit::VideoFrame& input, EngineMessages& messages)
{
    MissingDataReports reports;
    const std::string facial = input.metadata.facialExpression;
    const rtckit::RefPtr<rtckit::AlphaBlock> alpha = input.metadata.alpha;
    const rtckit::RefPtr<rtckit::VideoFrameBuffer> buffer = input.buffer;
    // The planes of the frame before go whatever of this one is sent, even when it
    // has no picture: an alpha plane it lacks, or planes no longer asked for, must
    // not stay readable by id.
    for (uint64_t& sent : sentIds_)
        ReleaseVideoFrameBuffer(std::exchange(sent, 0));
    const int32_t matrix = input.color ? input.color->matrix : 2;
    const int32_t range = input.color ? input.color->range : 0;
    const uint32_t caps = vistrelCaps_;

    // A frame without a picture, or with one below one pixel, has no size to announce (nor
    // planes): the engine would size its video views to nothing. Its facial data is the scene's all the same.
    const int32_t width = buffer != nullptr ? buffer->width() : 0;
    const int32_t height = buffer != nullptr ? buffer->height() : 0;
    const bool sized = width > 0 && height > 0;
    // An alpha block shorter than the picture would be read past its end: it is not
    // sent, so the engine misses the alpha as it does without a block.
    const size_t alphaSize = sized ? size_t(width) * size_t(height) : 0;
    const bool alphaUsable = alpha != nullptr && alpha->length() >= alphaSize;

    countMissing((caps & kNeedsFacialData) != 0 && facial.empty(), bsMissingCount_, 1, "metainfo missing facial data!", reports);
    countMissing((caps & kNeedsAlpha) != 0 && !alphaUsable, alphaMissingCount_, 2, "metainfo missing alpha data!", reports);

    const bool resized = sized && (width != cameraFrameWidth_ || height != cameraFrameHeight_);
    // The copy kept is of the size before: were the camera to come back to it before the
    // engine presented again, that copy would go out after the frames of the new size.
    if (resized)
        dropLastPicture();
    if (resized || (sized && notifyFpsChange_))
    {
        cameraFrameWidth_ = width;
        cameraFrameHeight_ = height;
        JsonDocument encode;
        encode.makeObject();
        encode.setInt("width", width);
        encode.setInt("height", height);
        encode.setInt("fps", preferredFps_);
        if (const std::string text = encode.print(); !text.empty())
            messages.emplace_back("setEncodeParam", text);
    }
    // Kept for the next frame that has a picture.
    if (sized)
        notifyFpsChange_ = false;

    if (!facial.empty() && (caps & kNeedsFacialData) != 0)
        messages.emplace_back("facialExpression", facial.c_str());

    if (buffer == nullptr || (caps & kNeedsCameraPlanes) == 0)
        return reports;
    if (!sized)
    {
        refuseCameraFrame("its size is below one pixel", width, height);
        return reports;
    }
    const rtckit::RefPtr<rtckit::I420BufferInterface> i420 = buffer->toI420();
    if (i420 == nullptr)
        return reports;
    if (const char* fault = UnreadablePlanes(*i420, width, height))
    {
        refuseCameraFrame(fault, width, height);
        return reports;
    }
    cameraFrameRefused_ = false;
    ++currentBufferIndex_;
    const int32_t chromaWidth = int32_t((int64_t(width) + 1) / 2);
    const int32_t chromaHeight = int32_t((int64_t(height) + 1) / 2);
    libyuv::CopyPlane(i420->dataY(), i420->strideY(), planeForWriting(kPlaneY, size_t(width) * size_t(height)).data(), width, width,
                      height);
    libyuv::CopyPlane(i420->dataU(), i420->strideU(), planeForWriting(kPlaneU, size_t(chromaWidth) * size_t(chromaHeight)).data(),
                      chromaWidth, chromaWidth, chromaHeight);
    libyuv::CopyPlane(i420->dataV(), i420->strideV(), planeForWriting(kPlaneV, size_t(chromaWidth) * size_t(chromaHeight)).data(),
                      chromaWidth, chromaWidth, chromaHeight);

    JsonDocument video;
    video.makeObject();
    video.setInt("width", width);
    video.setInt("height", height);
    video.setDouble("bufferY", double(publishPlane(kPlaneY)));
    video.setDouble("bufferU", double(publishPlane(kPlaneU)));
    video.setDouble("bufferV", double(publishPlane(kPlaneV)));
    video.setInt("matrixId", matrix);
    video.setInt("rangeId", range);
    // The plane holds the picture's alpha alone, as the others hold their picture's rows:
    // the bytes of a longer block past it would keep an earlier frame's alpha.
    if (alphaUsable && (caps & kNeedsAlpha) != 0)
    {
        std::memcpy(planeForWriting(kPlaneA, alphaSize).data(), alpha->data(), alphaSize);
        video.setDouble("bufferA", double(publishPlane(kPlaneA)));
    }
    if (const std::string text = video.print(); !text.empty())
        messages.emplace_back("setFGVideo", text);
    return reports;
}

void VistrelIOS::refuseCameraFrame(const char* fault, int32_t width, int32_t height)
{
    // Once per run of refused frames: the camera sends the same picture kind at its frame rate.
    if (!std::exchange(cameraFrameRefused_, true))
        NSLog("camera frame refused, nothing of it is read: %s (%d x %d)", fault, width, height);
}

std::vector<uint8_t>& VistrelIOS::planeForWriting(Plane plane, size_t size)
{
    // The frame before is replaced: its id goes, and a reader still copying keeps its own reference.
    ReleaseVideoFrameBuffer(std::exchange(sentIds_[plane], 0));
    std::shared_ptr<std::vector<uint8_t>>& cached = cachedFrameBuffer_[plane];
    if (cached == nullptr || IsVideoFrameBufferShared(cached))
        cached = std::make_shared<std::vector<uint8_t>>(size);
    else if (cached->size() != size)
        cached->resize(size);
    return *cached;
}

uint64_t VistrelIOS::publishPlane(Plane plane)
{
    sentIds_[plane] = RegisterVideoFrameBuffer(cachedFrameBuffer_[plane]);
    return sentIds_[plane];
}

int32_t VistrelIOS::sendRenderedPicture(const rtckit::VideoFrame& input, rtckit::VideoFrame& output)
{
    CVPixelBufferRef picture = outputPixelBuffer_;
    if (CVPixelBufferLockBaseAddress(picture, 0) != kCVReturnSuccess)
        return 2;
    const int32_t width = int32_t(CVPixelBufferGetWidth(picture));
    const int32_t height = int32_t(CVPixelBufferGetHeight(picture));
    const OSType format = CVPixelBufferGetPixelFormatType(picture);
    // Measured against this frame too: when its camera planes were not sent (the scene
    // loaded between the two locks) the last size sent is an earlier frame's.
    const bool ofThisFrame = input.buffer != nullptr && input.buffer->width() == width && input.buffer->height() == height;
    rtckit::RefPtr<PooledI420Buffer> target;
    if (ofThisFrame && width == cameraFrameWidth_ && height == cameraFrameHeight_ && IsCopiedFormat(format))
        target = GlobalBufferPool::instance().getI420Buffer(width, height);
    const auto* pixels = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(picture));
    const int32_t bytesPerRow = int32_t(CVPixelBufferGetBytesPerRow(picture));
    const auto convert = format == kCVPixelFormatType_32BGRA ? convertBGRAToI420 : convertARGBToI420;
    // A refused conversion leaves the pooled buffer with an earlier frame's pixels: it is not sent.
    const bool converted = target != nullptr &&
                           convert(pixels, bytesPerRow, target->mutableDataY(), target->strideY(), target->mutableDataU(), target->strideU(),
                                   target->mutableDataV(), target->strideV(), width, height, kOutputFullRange, kOutputMatrixId) == 0;
    CVPixelBufferUnlockBaseAddress(picture, 0);
    if (!converted)
        return 2;
    output = input.withBuffer(target);
    // The camera's colour description carried over would misname the converted pixels.
    rtckit::ColorDescription colour = output.color.value_or(rtckit::ColorDescription{});
    colour.matrix = kOutputMatrixId;
    colour.range = kOutputFullRange;
    output.color = colour;
    return 0;
}

int32_t VistrelIOS::setProperty(const std::string& key, const std::string& value)
{
    NSLog("setProperty key =%s,value=%s", LoggableMessageKey(key).c_str(), LoggableMessageText(value).c_str());
    std::shared_ptr<VistrelEngine> engine;
    {
        std::lock_guard lock(observerLock_);
        if (key == "vistrel_param")
        {
            const JsonDocument param(value);
            if (const int32_t fps = param.getInt("preferred_fps", 0); fps > 0)
            {
                preferredFps_ = fps;
                notifyFpsChange_ = true;
            }
            return 0;
        }
        if (shareEngine_ == nullptr)
            return 0;
        if (key == "unloadScene")
            closeScenePaths();
        engine = shareEngine_;
    }
    // Sent with the lock let go: on the main thread the facade may wait for the
    // render thread (a view's new surface), which hands frames here under the lock.
    return engine->sendMsgToVistrel(key, value);
}

int32_t VistrelIOS::getProperty(const char* key, void* buffer, unsigned long size)
{
    if (key == nullptr || key[0] == '\0' || size == 0 || buffer == nullptr)
        return 2;
    const std::string name = key;
    if (name == "GPURenderFrameTime")
    {
        if (size < sizeof(int32_t))
            return 2;
        int32_t cost;
        {
            std::lock_guard lock(observerLock_);
            cost = gpuRenderCost_;
        }
        if (cost < 0)
            return 1;
        std::memcpy(buffer, &cost, sizeof cost);
        return 0;
    }
    // A caller reads the buffer of a 0: a key nothing answers is refused.
    if (name != "createSceneView")
        return 2;
    // Making the view resizes the main rendering view: a buffer that cannot hold the answer is refused first.
    if (size < kSceneViewAnswerBytes)
        return 2;

    // The engine this object started: the shared facade may have been dropped or replaced since.
    std::shared_ptr<VistrelEngine> engine;
    {
        std::lock_guard lock(observerLock_);
        engine = shareEngine_;
    }
    if (engine == nullptr)
        return 1;
    const CGRect frame = CGRectMake(0, 0, 100, 100);
    std::shared_ptr<UIView> view;
    if (NSThread::isMainThread())
        view = engine->createSceneView(frame);
    else
    {
        // One completion per request: a late answer cannot satisfy a later query.
        struct Request
        {
            dispatch_semaphore_t done = dispatch_semaphore_create(0);
            std::mutex mutex;
            std::shared_ptr<UIView> view;
            // Set by the main thread as it comes to the request, or first by a query that gave up.
            std::atomic<bool> claimed{false};
            // Answered without a view while the main thread was making it.
            bool abandoned = false;
        };
        const auto request = std::make_shared<Request>();
        dispatch_async(dispatch_get_main_queue(), [request, engine, frame] {
            // Making the view resizes the main rendering view: not for a query answered without one.
            if (request->claimed.exchange(true))
                return;
            const std::shared_ptr<ZerozaView> mainView = GetMainRenderingView();
            const CGRect before = mainView != nullptr ? mainView->frame() : CGRect{};
            std::shared_ptr<UIView> made = engine->createSceneView(frame);
            bool abandoned = false;
            {
                std::lock_guard lock(request->mutex);
                abandoned = request->abandoned;
                if (!abandoned)
                    request->view = made;
            }
            if (!abandoned)
                dispatch_semaphore_signal(request->done);
            // The query gave up meanwhile: the main rendering view goes back to its frame.
            else if (made != nullptr && made == mainView)
                engine->createSceneView(before);
        });
        // One the main thread claimed as the wait ended is answered as it stands, with no
        // further wait: the main thread may be waiting for this one.
        if (dispatch_semaphore_wait(request->done, dispatch_time(DISPATCH_TIME_NOW, s_SceneViewWaitNs)) == 0 ||
            request->claimed.exchange(true))
        {
            std::lock_guard lock(request->mutex);
            view = request->view;
            request->abandoned = view == nullptr;
        }
    }
    if (view == nullptr)
        return 1;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(uintptr_t(view->handle())));
    if (length < 0 || size_t(length) + 1 > size)
        return 2;
    std::memcpy(buffer, text, size_t(length) + 1);
    std::lock_guard lock(sceneViewsMutex_);
    // The engine answers the same main view again and again: keep it once.
    if (std::find(sceneViews_.begin(), sceneViews_.end(), view) == sceneViews_.end())
        sceneViews_.push_back(std::move(view));
    return 0;
}

void VistrelIOS::onFrameResolved(UIView* /*view*/, CVPixelBufferRef pixelBuffer)
{
    std::vector<std::shared_ptr<BridgeObserver>> firstRenderObservers;
    {
        std::lock_guard lock(observerLock_);
        // The engine stops on the main thread after the host's destroy: a frame presented in between is late.
        if (pixelBuffer == nullptr || !loadSceneDone_ || !initialized_ || ofForgottenRun())
            return;
        if (!firstRender_ && observers_ != nullptr)
        {
            firstRenderObservers = observers_->liveObservers();
            firstRender_ = true;
        }
        const bool copied = IsCopiedFormat(CVPixelBufferGetPixelFormatType(pixelBuffer));
        const bool whole = RowsHoldTheirPixels(pixelBuffer) && RowsCountIn32Bits(pixelBuffer);
        if (copied && whole)
        {
            renderedPictureRefused_ = false;
            // A copy that fails leaves the way out as it was: after "disableVideo" the copy
            // kept is older than the camera frames the call got since.
            if (copyPixelBuffer(pixelBuffer) != nullptr)
                enableVideo_ = true;
        }
        else
        {
            // Once per run of them: the engine presents the same surface at its frame rate.
            if (copied && !std::exchange(renderedPictureRefused_, true))
                NSLog("rendered picture refused, nothing of it is read: its %zu rows of %zu bytes do not hold %zu pixels of 4 bytes at a "
                      "32-bit stride and row count",
                      CVPixelBufferGetHeight(pixelBuffer), CVPixelBufferGetBytesPerRow(pixelBuffer), CVPixelBufferGetWidth(pixelBuffer));
            // Not converted: the copy made before shows an older picture, which would go out again and again.
            enableVideo_ = false;
        }
    }
    // Told with the lock let go: the kit may answer on the render thread by waiting
    // for the main thread, which may be waiting for the lock.
    for (const auto& observer : firstRenderObservers)
        observer->onEvent("firstRender", "{}");
}

CVPixelBufferRef VistrelIOS::copyPixelBuffer(CVPixelBufferRef source)
{
    // An unlocked source may be under a GPU write: the last copy stays as it was.
    if (source == nullptr || CVPixelBufferLockBaseAddress(source, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess)
        return nullptr;
    // A source locked without a base address has no pixels to read: the last copy stays too.
    const auto* pixels = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(source));
    if (pixels == nullptr)
    {
        CVPixelBufferUnlockBaseAddress(source, kCVPixelBufferLock_ReadOnly);
        return nullptr;
    }
    const int32_t width = int32_t(CVPixelBufferGetWidth(source));
    const int32_t height = int32_t(CVPixelBufferGetHeight(source));
    CVPixelBufferRef destination = createPixelBuffer(CVPixelBufferGetPixelFormatType(source), width, height);
    const bool copied = destination != nullptr && copyPixels(pixels, CVPixelBufferGetBytesPerRow(source), destination, width, height);
    CVPixelBufferUnlockBaseAddress(source, kCVPixelBufferLock_ReadOnly);
    // A new copy that could not be written would send a blank picture: the last one copied stays.
    if (!copied)
    {
        if (destination != nullptr && destination != outputPixelBuffer_)
            CVPixelBufferRelease(destination);
        return nullptr;
    }
    if (destination != outputPixelBuffer_)
    {
        if (outputPixelBuffer_ != nullptr)
            CVPixelBufferRelease(outputPixelBuffer_);
        outputPixelBuffer_ = destination;
    }
    return destination;
}

bool VistrelIOS::copyPixels(const uint8_t* pixels, size_t bytesPerRow, CVPixelBufferRef destination, int32_t width, int32_t height)
{
    if (!RowsFitTheirStrides(destination) || CVPixelBufferLockBaseAddress(destination, 0) != kCVReturnSuccess)
        return false;
    auto* target = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(destination));
    if (target != nullptr)
        libyuv::CopyPlane(pixels, int(bytesPerRow), target, int(CVPixelBufferGetBytesPerRow(destination)), width * 4, height);
    CVPixelBufferUnlockBaseAddress(destination, 0);
    return target != nullptr;
}

CVPixelBufferRef VistrelIOS::createPixelBuffer(OSType format, int32_t width, int32_t height)
{
    if (outputPixelBuffer_ != nullptr && int32_t(CVPixelBufferGetWidth(outputPixelBuffer_)) == width &&
        int32_t(CVPixelBufferGetHeight(outputPixelBuffer_)) == height && CVPixelBufferGetPixelFormatType(outputPixelBuffer_) == format)
        return outputPixelBuffer_;
    PlistValue attributes = PlistValue::dictionary();
    attributes.setObject(PlistValue(true), kCVPixelBufferCGImageCompatibilityKey);
    attributes.setObject(PlistValue(true), kCVPixelBufferCGBitmapContextCompatibilityKey);
    attributes.setObject(PlistValue::dictionary(), kCVPixelBufferIOSurfacePropertiesKey);
    CVPixelBufferRef made = nullptr;
    if (CVPixelBufferCreate(kCFAllocatorDefault, size_t(width), size_t(height), format, &attributes, &made) != kCVReturnSuccess)
        return nullptr;
    return made;
}

void VistrelIOS::closeScenePaths()
{
    ++sceneClosings_;
    loadSceneDone_ = false;
    // The last copied picture shows the scene that goes, and goes with it.
    dropLastPicture();
    // No reader of the scene that goes takes the planes sent last (a message not yet
    // gone is dropped): they would stay readable by id until the next scene's first frame.
    for (uint64_t& sent : sentIds_)
        ReleaseVideoFrameBuffer(std::exchange(sent, 0));
}

void VistrelIOS::dropLastPicture()
{
    // Were the next picture unreadable, the copy kept would go out in its place (a scene
    // gone, or a camera size left). The next picture copied reopens the way out.
    enableVideo_ = false;
    if (outputPixelBuffer_ != nullptr)
        CVPixelBufferRelease(std::exchange(outputPixelBuffer_, nullptr));
}

void VistrelIOS::onReceiveMessage(const std::string& key, const std::string& message)
{
    std::vector<std::shared_ptr<BridgeObserver>> observers;
    {
        std::lock_guard lock(observerLock_);
        if (key == "uninitializeFinish" && stopping_)
        {
            stopping_ = false;
            // The run the host restarted ended: the start it asked goes now, and the
            // end it is not told, as nothing else of that run since the restart.
            if (std::shared_ptr<VistrelEngine> engine = std::exchange(startAfterStop_, nullptr))
            {
                // Queued: the facade reports the end from inside the player's unload.
                const std::weak_ptr<VistrelIOS> weakSelf = weak_from_this();
                const uint64_t asked = startAfterStopAsked_;
                dispatch_async(dispatch_get_main_queue(), [weakSelf, engine, asked] {
                    if (const auto self = weakSelf.lock())
                        self->startOnMain(engine, asked);
                });
                return;
            }
        }
        if (ofForgottenRun())
            return;
        if (key == "disableVideo")
        {
            enableVideo_ = false;
            return;
        }
        if (key == "RendersTimerResp")
        {
            const JsonDocument times(message);
            if (times.root() != nullptr)
            {
                const double gpu = times.getDouble("gpuFrameTime", -1);
                const double cpu = times.getDouble("cpuFrameTime", -1);
                // Held at the top of the range: a wrapped time would read as none or as a small one.
                // One the run stopped since reports is of no frame the call gets.
                if (gpu > 0 && cpu > 0 && initialized_)
                    gpuRenderCost_ = int32_t(std::lround(std::min(gpu, double(INT32_MAX))));
                if (++frameTimeTickCount_ % kRendersTimerPassEvery != 0)
                    return;
                frameTimeTickCount_ = 0;
            }
        }
        // A scene the run loaded after the host stopped it goes with that run: the next run opens the paths with its own.
        if (key == "loadSceneResp")
        {
            // A material loaded without an unload replaces the scene shown.
            dropLastPicture();
            loadSceneDone_ = initialized_;
        }
        else if (key == "unloadSceneResp")
            closeScenePaths();
        observers = liveObservers();
    }
    // Told with the lock let go: on the main thread the kit may answer by setting a
    // property that waits for the render thread, which hands frames here under the lock.
    for (const auto& observer : observers)
        observer->onEvent(key, message);
    NSLog("onReceiveZerozaMessage key=%s,message=%s", LoggableMessageKey(key).c_str(), LoggableMessageText(message).c_str());
}

void VistrelIOS::onErrorMessage(const std::string& message)
{
    std::vector<std::shared_ptr<BridgeObserver>> observers;
    {
        std::lock_guard lock(observerLock_);
        // The kit would take it for the run it restarted.
        if (ofForgottenRun())
            return;
        observers = liveObservers();
    }
    // Told with the lock let go, as the messages are.
    TellFatalError(observers, -1, message);
}

std::vector<std::shared_ptr<BridgeObserver>> VistrelIOS::liveObservers()
{
    return observers_ != nullptr ? observers_->liveObservers() : std::vector<std::shared_ptr<BridgeObserver>>();
}

void VistrelIOS::onValueChange(const std::string& key, const PlistValue& value)
{
    {
        std::lock_guard lock(observerLock_);
        if (key == "VistrelCapbility" && value.isNumber())
            vistrelCaps_ = uint32_t(value.intValue());
    }
    // The key is the engine's text, escaped and bounded as its message keys are.
    NSLog("onValueChange key=%s, value=%d \n", LoggableMessageKey(key).c_str(), value.isNumber() ? value.intValue() : 0);
}
