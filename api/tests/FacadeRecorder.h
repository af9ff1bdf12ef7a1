#pragma once
// What the tests watch of the facade: a host delegate that records what it is
// told, and a managed message sender that records what reaches the managed
// logic and answers a removal the way the product logic does.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/VistrelEngineDelegate.h"

class UIView;

struct RecordedFrame
{
    UIView* view = nullptr;
    size_t width = 0;
    size_t height = 0;
    OSType format = 0;
};

class RecordingDelegate : public VistrelEngineDelegate
{
public:
    void onReceiveMessage(const std::string& key, const std::string& message) override;
    void onErrorMessage(const std::string& message) override;
    void onFrameResolved(UIView* view, CVPixelBufferRef pixelBuffer) override;
    void onValueChange(const std::string& key, const PlistValue& value) override;

    int count(const std::string& key) const;
    // The last "VistrelCapbility" value, -1 before any.
    int lastCapability() const;
    size_t capabilityCount() const;
    std::vector<std::string> errors() const;
    // The newest frame; none before the first.
    RecordedFrame lastFrame() const;

    std::atomic<int> frameCount{0};

private:
    // Frames, and messages such as "disableVideo", arrive on the presenting
    // thread while the main thread records and reads; errors and capability
    // reports may come from any thread the engine calls from.
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Errors;
    std::vector<int> m_Capabilities;
    std::vector<std::pair<std::string, std::string>> m_Messages;
    std::vector<RecordedFrame> m_Frames;
};

// Registers a sender that records every (key, message); a "removeSceneView"
// request is answered at once with "removeSceneViewResp" for its view.
void InstallRecordingManagedLogic();
// From now on removals are answered later, in order, one per AnswerOldestRemoval;
// false when none is waiting.
void HoldRemovalAnswers();
bool AnswerOldestRemoval();
const std::vector<std::pair<std::string, std::string>>& ManagedMessages();
std::vector<std::string> ManagedKeys();
void ClearManagedMessages();

// Pumps the main run loop until a step queued now, due after the facade's
// delayed steps, has run: every delayed step queued before it has run too, so
// what they must not do can be checked. False after `limit`.
bool PumpPastDelayedSteps(std::chrono::seconds limit);

// {"view": "<handle>"} plus the given members (a JSON fragment without braces).
std::string ViewMessage(const UIView& view, const std::string& members = "");
