#pragma once
// The bridge object between the call's video filter and the engine facade. Per
// camera frame it hands the camera planes to the engine ("setFGVideo", by
// opaque buffer id) and converts the engine's last rendered picture to I420
// into the frame that goes back to the call. It is the facade's delegate, so
// the engine's messages, errors, value changes and frames arrive here and go
// on to the observers of the hub it is given.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/VideoFrameBuffers.h"
#include "api/VistrelEngineDelegate.h"

namespace rtckit
{
struct VideoFrame;
}
class BridgeObserver;
class ObserverHub;
class VistrelEngine;

class VistrelIOS final : public VistrelEngineDelegate, public std::enable_shared_from_this<VistrelIOS>
{
public:
    // Capability masks of the engine's "VistrelCapbility" word.
    static constexpr uint32_t kNeedsFacialData = 6;
    static constexpr uint32_t kNeedsAlpha = 8;
    static constexpr uint32_t kNeedsCameraPlanes = 13;
    // Consecutive frames without facial or alpha data between two reports.
    static constexpr int32_t kMissingDataReportInterval = 180;
    // How long a "createSceneView" query off the main thread waits for the main thread
    // to make the view: 1000 s unless a test sets a shorter wait.
    static void SetSceneViewWait(int64_t nanoseconds);

    VistrelIOS();
    ~VistrelIOS() override;

    int32_t initialize();
    int32_t destroy();
    // The host let go: a start it asked that has not run yet (queued, or waiting for a stop's end) is not made.
    void forgetQueuedStarts();
    void setObservers(ObserverHub* hub);
    // 0, or 2 when the rendered picture could not be converted (the camera frame was sent all the same).
    int32_t renderFrame(const rtckit::VideoFrame& input, rtckit::VideoFrame& output);
    int32_t setProperty(const std::string& key, const std::string& value);
    // 0 answered, 1 no answer yet, 2 refused (no key, no room, a key it does not answer).
    int32_t getProperty(const char* key, void* buffer, unsigned long size);

    void onReceiveMessage(const std::string& key, const std::string& message) override;
    void onErrorMessage(const std::string& message) override;
    void onFrameResolved(UIView* view, CVPixelBufferRef pixelBuffer) override;
    void onValueChange(const std::string& key, const PlistValue& value) override;

    const std::shared_ptr<VistrelEngine>& shareEngine() const { return shareEngine_; }
    void setShareEngine(std::shared_ptr<VistrelEngine> engine) { shareEngine_ = std::move(engine); }

private:
    enum Plane
    {
        kPlaneY,
        kPlaneU,
        kPlaneV,
        kPlaneA,
        kPlaneCount
    };

    // A missing-data error due for the observers, told once the lock is let go.
    struct MissingDataReport
    {
        int32_t code;
        const char* message;
    };
    using MissingDataReports = std::vector<MissingDataReport>;
    // Messages of a camera frame for the engine, sent once the lock is let go.
    using EngineMessages = std::vector<std::pair<const char*, std::string>>;

    // Runs the step on the main thread, at once when called there; not once this object went.
    void onMainThread(std::function<void(VistrelIOS&)> step);
    // Main thread: the host's start and stop, each the request `asked`.
    void startOnMain(const std::shared_ptr<VistrelEngine>& engine, uint64_t asked);
    void stopOnMain(const std::shared_ptr<VistrelEngine>& engine, uint64_t asked);
    // Main thread, the lock let go: a camera frame's messages, its scene data only while `scene` is not closed since.
    void sendFrameMessages(VistrelEngine& engine, uint64_t scene, const EngineMessages& messages);
    // Called with the lock held.
    // The engine still speaks of the run this object stopped, while a start asked since waits for its end.
    bool ofForgottenRun() const;
    std::vector<std::shared_ptr<BridgeObserver>> liveObservers();
    MissingDataReports sendCameraFrame(const rtckit::VideoFrame& input, EngineMessages& messages);
    int32_t sendRenderedPicture(const rtckit::VideoFrame& input, rtckit::VideoFrame& output);
    // Adds the error to `reports` once every kMissingDataReportInterval frames in a row that miss the data.
    void countMissing(bool missing, int32_t& count, int32_t code, const char* message, MissingDataReports& reports);
    // The scene is unloaded: no camera frame goes in and no picture comes out until the next one loaded and rendered;
    // the planes sent last and the copy of its last picture are released.
    void closeScenePaths();
    // The last picture copied no longer goes out: its scene went (unloaded or replaced), or the camera changed its size.
    void dropLastPicture();
    // Logs the first of a run of camera frames whose planes cannot be read.
    void refuseCameraFrame(const char* fault, int32_t width, int32_t height);
    // A plane buffer of `size` bytes that no reader holds; the id sent before is released.
    std::vector<uint8_t>& planeForWriting(Plane plane, size_t size);
    uint64_t publishPlane(Plane plane);
    // The current copy when it has this format and size, else a new buffer the caller owns (null when none can be made).
    CVPixelBufferRef createPixelBuffer(OSType format, int32_t width, int32_t height);
    // The copy, which becomes the current one, or null when nothing was copied (the current one stays).
    CVPixelBufferRef copyPixelBuffer(CVPixelBufferRef source);
    // False when the destination cannot be written; nothing is copied then.
    bool copyPixels(const uint8_t* pixels, size_t bytesPerRow, CVPixelBufferRef destination, int32_t width, int32_t height);

    // Recursive: on the main thread the facade runs a call at once, and what the
    // engine answers (messages, value changes) comes back here before it returns.
    std::recursive_mutex observerLock_;
    ObserverHub* observers_ = nullptr;
    CVPixelBufferRef outputPixelBuffer_ = nullptr;
    int32_t currentBufferIndex_ = 0;
    std::array<std::shared_ptr<std::vector<uint8_t>>, kPlaneCount> cachedFrameBuffer_;
    std::array<uint64_t, kPlaneCount> sentIds_{};
    bool initialized_ = false;
    bool loadSceneDone_ = false;
    bool firstRender_ = false;
    bool enableVideo_ = false;
    uint32_t vistrelCaps_ = 0;
    int32_t cameraFrameHeight_ = 0;
    int32_t cameraFrameWidth_ = 0;
    int32_t gpuRenderCost_ = -1;
    int32_t bsMissingCount_ = 0;
    int32_t alphaMissingCount_ = 0;
    int32_t frameTimeTickCount_ = 0;
    int32_t preferredFps_ = 0;
    bool notifyFpsChange_ = false;
    bool cameraFrameRefused_ = false;
    bool renderedPictureRefused_ = false;
    // Unloads and stops so far: a frame's camera data goes only into the scene it was read for.
    uint64_t sceneClosings_ = 0;
    // Scene views made for "createSceneView" live as long as this object: the host names them by handle.
    std::mutex sceneViewsMutex_;
    std::vector<std::shared_ptr<UIView>> sceneViews_;
    std::shared_ptr<VistrelEngine> shareEngine_;
    // Host starts and stops asked so far, and its letting go: a queued start runs only while it is the latest.
    uint64_t requests_ = 0;
    // A stop this object made has not been reported ended yet ("uninitializeFinish").
    bool stopping_ = false;
    // The start asked meanwhile, made once that stop ended; null when none waits.
    std::shared_ptr<VistrelEngine> startAfterStop_;
    uint64_t startAfterStopAsked_ = 0;
    // Stops asked off the main thread that have not run there yet.
    int32_t stopsQueued_ = 0;
};
