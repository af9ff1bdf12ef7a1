#pragma once
// The extension's own logic between the host's material commands and the
// engine: it loads a material folder when the host asks, has the engine load
// its scene, asks for a scene view for every registered host view once the
// scene has loaded, configures each view once the engine added it, and removes
// the views and unloads the scene on request. Engine messages are noted at
// once (state flags) and handled later on the video thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extension/CountedObject.h"
#include "extension/material/MaterialFiles.h"

class VistrelBridge;

class MaterialController : public CountedObject<rtckit::RefCountInterface>
{
public:
    enum StateFlag : uint32_t
    {
        kEngineReady = 1,
        kSceneLoaded = 2,
        kSceneViewAdded = 4,
    };
    // Pending-table kind of the views that wait for their scene view.
    static constexpr int32_t kViewsAwaitingScene = 2;
    // "material.json" and the files its views name are read up to this size.
    static constexpr long kMaxConfigFileBytes = 4 * 1024 * 1024;

    void setBridge(const rtckit::RefPtr<VistrelBridge>& bridge);
    void setControl(const rtckit::RefPtr<rtckit::ExtensionControl>& control);
    // 0 taken, 1 engine not ready, 2 "material.json" missing, unreadable or empty.
    int32_t loadMaterialAtPath(int64_t viewId, const std::string& path);
    int32_t unloadMaterialAtPath(const std::string& path);
    void noteEngineState(const std::string& key, const std::string& message);
    void handleEngineMessage(const std::string& key, const std::string& message);
    // As handleEngineMessage, unless the run was forgotten since `run` was read
    // from engineRun(): the answer of a stopped run changes nothing.
    void handleEngineMessageOfRun(uint64_t run, const std::string& key, const std::string& message);
    // Counts the runs forgotten.
    uint64_t engineRun() const { return engineRun_.load(); }
    // Whether handleEngineMessage acts on `key`: the filter queues only those
    // for its next frame, as the engine's other messages would pile up while no frame comes.
    static bool HandlesEngineMessage(const std::string& key);
    // A view id written wholly as a decimal number (an optional '+'), else 0 (no view):
    // a text with more around its digits is damaged and must not name the view they do.
    static int64_t ReadViewId(const std::string& text);
    // The engine run is being stopped: what waits for its answers is dropped,
    // as a stopped run never gives them and a batch kept would block the next.
    void forgetEngineRun();
    // The host unloads the scene itself, past the material commands: what waits
    // for the scene is dropped as for an unloaded material.
    void noteHostUnload();
    // The filter dropped the engine messages it had not handled yet: unloads and
    // views whose answer was among them wait for it no more.
    void forgetQueuedMessages();

    // With the material lock held: a whole text file under `folder`; empty, with
    // a log line queued, when it cannot be read.
    std::string loadConfigAtPath(const std::string& folder, const std::string& name);
    void logEvent(const std::string& key, const std::string& message);
    // With the material lock held: the line goes to the kit once the lock is let go,
    // before the queued commands. The kit may answer a log line by calling back.
    void queueLog(const std::string& key, std::string message);
    void reportEvent(const std::string& key, const std::string& message);
    // Hands a command to the bridge: the text with its terminating zero; empty texts are not sent.
    void sendCommand(const char* key, const std::string& text);
    // With the material lock held: the command goes to the bridge once the lock is let go.
    // The bridge object's lock may be held by a thread that waits for the material lock.
    void queueCommand(const char* key, std::string text);

    const std::string& basePath() const { return basePath_; }
    uint32_t stateFlags() const { return stateFlags_.load(); }

private:
    using QueuedCommands = std::vector<std::pair<const char*, std::string>>;
    using QueuedLogs = std::vector<std::pair<std::string, std::string>>;
    // Those still of `run` (from engineRun()), each checked as it goes.
    void sendCommands(uint64_t run, const QueuedCommands& commands);
    void printLogs(const QueuedLogs& logs);
    // The kit is called with no lock of this object held: it may call back.
    rtckit::RefPtr<rtckit::ExtensionControl> currentControl();
    // With the material lock held: reads the material and notes it; 0, or why it is refused.
    int32_t takeMaterial(int64_t viewId, const std::string& path, std::string& loadScene);
    // With the material lock held: a scene is loaded, or a load asked for it is not answered yet.
    bool sceneLoadedOrLoading() const;
    // With the material lock held, as an unload of the loaded scene is sent.
    void forgetGoingScene();
    void handleLoadSceneResp();
    void handleAddSceneViewResp(const std::string& message);
    // The view's index among the registered views (in the order they came), or -1.
    int64_t registeredPosition(int64_t viewId) const;
    const ViewConfig* viewConfiguration(int64_t position) const;

    rtckit::RefPtr<VistrelBridge> bridge_;
    rtckit::RefPtr<rtckit::ExtensionControl> control_;
    std::mutex controlLock_;
    std::mutex materialLock_;
    std::atomic<uint32_t> stateFlags_{0};
    // Moved on under the material lock; read without it as a message is taken.
    std::atomic<uint64_t> engineRun_{0};
    std::string basePath_;
    std::string resourcePath_;
    MaterialInfo material_;
    // In the order the host registered them: a view's place picks its configuration.
    std::vector<int64_t> registeredViews_;
    std::unordered_map<int32_t, std::unordered_set<int64_t>> pending_;
    QueuedCommands queuedCommands_;  // guarded by the material lock
    QueuedLogs queuedLogs_;          // guarded by the material lock
    // "unloadScene" commands sent whose answer has not been handled.
    int32_t unloadsUnanswered_ = 0;
    // An unload is counted for the last scene asked to load: another one before
    // the next load finds no scene, and nothing answers it.
    bool unloadCounted_ = false;
    // The "loadScene"s asked whose answers have not been handled: an unload meanwhile is of the scene
    // they load. A load asked again before the first was answered is still loading at that answer.
    int32_t loadsUnanswered_ = 0;
    // Cleared by an unload: scene views added from then on are of a scene that
    // goes, until a scene loads with no unload still unanswered.
    bool sceneViewsCurrent_ = true;
};
