#pragma once
// The one object through which a host starts and stops the embedded player,
// sends it key-and-JSON messages, registers the views it renders and receives
// its events, errors and frames. Every call that changes player state runs on
// the main thread; called from another thread it is queued there and answers
// 0 at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/FrameworkLibAPI.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/PellionVistrel.h"
#include "sdk/apple/coregraphics/CGGeometry.h"

class UIView;
class VistrelEngineDelegate;

class VistrelEngine : public RenderPluginDelegate, public ZerozaFrameworkListener, public NativeCallsProtocol
{
public:
    // Results of the state-changing calls.
    static constexpr int32_t kRefused = -1;
    static constexpr int32_t kViewReferenceRefused = 2;

    static std::shared_ptr<VistrelEngine> sharedInstance();
    // Drops the shared facade, so the next sharedInstance makes a fresh one; the player keeps running.
    static void destroySharedInstance();

    VistrelEngine();
    ~VistrelEngine() override;

    bool zerozaIsInitialized() const;
    // The main-thread funnel.
    int32_t executeZerozaFunc(std::function<int32_t()> block);
    // -1 while started or unloading, and for good once the player quit: a quit cleans it up for the process.
    int32_t initialize();
    int32_t destroy();
    void addObserver();
    void removeObserver();
    void deviceOrientationChanged();

    // Scene views and the host's messages. A key is its text before any NUL; one
    // with no text there is refused at once. The message is read, and passed on,
    // without its NULs.
    int32_t sendMsgToVistrel(const std::string& key, const std::string& jsonMessage);
    std::shared_ptr<UIView> createSceneView(const CGRect& frame);
    int32_t addSceneView(const std::shared_ptr<UIView>& view);
    int32_t removeSceneView(const std::shared_ptr<UIView>& view);
    int32_t enableVideoFrame(const std::shared_ptr<UIView>& view, bool enable);
    int32_t getDisplayIdx();
    void updateDisplayIdx(int32_t index);
    void refreshViewState();
    // Null unless the text is a JSON object; NUL characters are ignored.
    PlistValue dictionaryWithJsonString(const std::string& text) const;

    // Render plug-in delegate: frames of video-enabled views go to the host,
    // each once its GPU work is done.
    void mainDisplayInited(ZerozaDisplaySurfaceBase* surface) override;
    void onFrameResolved(ZerozaDisplaySurfaceBase* surface, UIView* view) override;
    // Framework listener.
    bool respondsToZerozaDidUnload() const override { return true; }
    void zerozaDidUnload(const NSNotification& notification) override;
    void zerozaDidUnload();
    // Messages and errors of the managed product logic.
    void onReceiveMessage(const std::string& key, const std::string& message) override;
    void onErrorMessage(const std::string& message) override;

    // Any thread: frames presented on the render thread read the delegate the host sets on main.
    // A setter returns once the delegate it replaces holds no frame on another thread.
    std::shared_ptr<VistrelEngineDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<VistrelEngineDelegate>& delegate);
    PellionVistrel* framework() const { return framework_.load(std::memory_order_acquire); }
    const std::vector<std::shared_ptr<UIView>>& views() const { return views_; }
    const std::vector<std::shared_ptr<UIView>>& enableSurfaces() const { return enableSurfaces_; }
    uint8_t displayIdxBitmap() const { return displayIdxBitmap_.load(); }
    CGSize videoEncodeResolution() const { return videoEncodeResolution_; }

private:
    struct ViewConfig;
    int32_t handleAddSceneView(const std::string& message);
    int32_t handleEnableSceneVideo(const std::string& message);
    int32_t handleRemoveSceneView(const std::string& message);
    void handleSwitchAvatarMode(const std::string& message);
    int32_t handleMirrorAvatar(const std::string& message);
    void handleSetEncodeParam(const std::string& message);
    void handleSetCameraGyro(const std::string& message);
    void announceSceneView(const std::shared_ptr<UIView>& view, const ViewConfig& config);
    // Renders the view at the encoder's size, when one was set.
    void requestEncodeResolution(const std::shared_ptr<UIView>& view, CGSize encode);
    // Adds the registered view to, or drops it from, the video-enabled views.
    int32_t applyVideoFrame(const std::shared_ptr<UIView>& view, bool enable);
    // Asks the managed logic to let go of the view it knows at that index.
    void askRemoval(const std::shared_ptr<UIView>& view, long index);
    void handleRemoveSceneViewResp(const std::string& message);
    // The removal itself, once the managed logic let go of the view (or none holds it).
    void letViewGo(const std::shared_ptr<UIView>& view);
    // Whether the view was added since the last unload, so that it holds the index of its place.
    bool admittedSinceUnload(int64_t handle) const;
    // Counts an answer to a removal of the view; true when the removal was asked
    // before the view was added again, so the answer must leave it be.
    bool takeRemovalAnswer(int64_t handle);
    void handleUnloadSceneResp();
    void sendToDelegate(const std::string& key, const std::string& message) const;
    void sendToManaged(const std::string& key, const std::string& message) const;
    // Main thread: names the framework (null: none) and holds it meanwhile.
    void setFramework(PellionVistrel* player);
    // Runs the block on the main queue 100 ms from now while the facade lives.
    void runLater(std::function<void(VistrelEngine&)> block);

    std::unordered_map<int64_t, uint32_t> viewCapabilityHash_;
    // Hosts take and give back indices on their own threads, answered at once, while main does too.
    std::atomic<uint8_t> displayIdxBitmap_{0};
    // Set and cleared on main; hosts creating views on other threads read it too.
    std::atomic<PellionVistrel*> framework_{nullptr};
    // Held too: at process exit the framework's own static goes before a static
    // holding this facade, whose destructor still unregisters from it.
    std::shared_ptr<PellionVistrel> heldFramework_;
    std::weak_ptr<VistrelEngineDelegate> delegate_;
    mutable std::mutex delegateMutex_;
    std::vector<std::shared_ptr<UIView>> views_;
    // Changed on the main thread, read by frames presented on the render thread.
    std::vector<std::shared_ptr<UIView>> enableSurfaces_;
    mutable std::mutex enableSurfacesMutex_;
    // A frame the host holds now: its view (null: a "disableVideo"), the delegate it went to and the
    // thread handing it. A stop of a view's video, or of a delegate, waits for those of other threads,
    // so none is the host's after it.
    struct FrameWithHost
    {
        const UIView* view;
        const VistrelEngineDelegate* receiver;
        std::thread::id thread;
        bool operator==(const FrameWithHost&) const = default;
    };
    std::vector<FrameWithHost> framesWithHost_;
    std::condition_variable framesLetGo_;
    // Makes the call to the delegate set now, counted among the frames with the host;
    // a frame (`view` not null) only while its view delivers video, a "disableVideo" only while none does.
    void handToHost(const UIView* view, const std::function<void(VistrelEngineDelegate&)>& call);
    // With the enable-surfaces lock held, after the view (null: every view) left them, or the
    // receiver (null: any) was replaced.
    void waitForFramesWithHost(std::unique_lock<std::mutex>& lock, const UIView* view,
                               const VistrelEngineDelegate* receiver = nullptr);
    // The same for the frames `held` picks.
    void waitForFramesMatching(std::unique_lock<std::mutex>& lock, const std::function<bool(const FrameWithHost&)>& held);
    CGSize videoEncodeResolution_{};
    // Per view handle with delayed enables waiting: the latest video request, by
    // message or direct call (a delayed enable runs only while no later request
    // for its view came), and how many enables still wait; none kept once none waits.
    struct VideoRequests
    {
        uint64_t latest = 0;
        uint32_t waiting = 0;
    };
    std::unordered_map<int64_t, VideoRequests> videoRequests_;
    // Counts a delayed enable as run; true when it is still its view's latest request.
    bool takeVideoRequest(int64_t handle, uint64_t request);
    // Removals asked of the managed logic and not answered yet, per view handle;
    // `stale` of them were asked before the view was added again.
    struct RemovalAnswers
    {
        uint32_t due = 0;
        uint32_t stale = 0;
    };
    std::unordered_map<int64_t, RemovalAnswers> removalAnswers_;
    // While an unload asks its removals: the views whose removal was asked meanwhile.
    std::vector<int64_t>* removalsAskedInUnload_ = nullptr;
    // Per held view, the number of the add that brought it in: an announcement
    // waiting from an earlier stay of the view is not sent.
    std::unordered_map<int64_t, uint64_t> viewAdmissions_;
    uint64_t lastAdmission_ = 0;
    // The views admitted up to this add lost their indices to the last unload.
    uint64_t unloadedAtAdmission_ = 0;
    // Views a destroy dropped while their removal was unanswered: the unload lets go of their displays.
    std::vector<std::shared_ptr<UIView>> unansweredAtDestroy_;
    // Counts the unload answers that let go of every display: an add sees one come while its display is made.
    uint64_t displayCleanups_ = 0;
    bool observing_ = false;
    // Set while a destroy asks its views' removals: an add then is refused, and a destroy left to that one.
    bool refusingAdds_ = false;
};
