#pragma once
// A bridge whose engine facade never starts: the bridge is initialised off the
// main thread, so the facade's start waits on a main queue nobody runs, while
// the test, on the main thread, plays the engine through the facade's delegate
// and records what reaches the managed logic.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/VistrelEngineDelegate.h"
#include "extension/bridge/ObserverHub.h"
#include "extension/bridge/VistrelBridge.h"
#include "sdk/kits/rtckit/VideoFrame.h"

struct RecordingObserver : BridgeObserver
{
    void onStartResult(bool, int32_t, const std::string&) override {}
    void onFatalError(int32_t code, const std::string& message) override { errors.emplace_back(code, message); }
    void onEvent(const std::string& key, const std::string& message) override { events.emplace_back(key, message); }

    std::vector<std::pair<int32_t, std::string>> errors;
    std::vector<std::pair<std::string, std::string>> events;
};

struct BridgeHarness
{
    BridgeHarness();
    ~BridgeHarness();

    // The engine's side: messages and value changes as the facade delivers them.
    void engineSays(const std::string& key, const std::string& message = "{}");
    void capabilities(int32_t bits);
    // The scene loaded, a camera frame of this size arrived and the engine
    // presented one picture of it: the bridge now sends rendered pictures.
    void presentFirstPicture(int32_t width, int32_t height);
    VistrelEngineDelegate& engine();
    // Messages the managed logic received, in order, and those of one key.
    const std::vector<std::pair<std::string, std::string>>& sent() const;
    std::vector<std::string> sentOf(const std::string& key) const;
    void clearSent();

    rtckit::RefPtr<VistrelBridge> bridge;
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

// An I420 camera frame whose Y bytes count up from `seed` in reading order.
rtckit::VideoFrame CameraFrame(int32_t width, int32_t height, uint8_t seed = 0);
