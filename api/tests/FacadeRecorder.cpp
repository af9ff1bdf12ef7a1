#include "api/tests/FacadeRecorder.h"

#include <algorithm>
#include <deque>

#include "api/FrameworkLibAPI.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/uikit/UIView.h"

namespace
{
std::vector<std::pair<std::string, std::string>> s_Managed;
bool s_HoldRemovalAnswers = false;
std::deque<std::string> s_HeldRemovalAnswers;

void RecordAndAnswer(const char* key, const char* message)
{
    s_Managed.emplace_back(key, message);
    if (std::string(key) != "removeSceneView")
        return;
    const std::string requestText = message;
    const PlistValue request = NSJSONSerialization::JSONObjectWithData(NSData(requestText.begin(), requestText.end()), 0, nullptr);
    // A request naming no view, as a host's own text would be, goes unanswered.
    const PlistValue* address = request.isDictionary() ? request.objectForKey("viewAddress") : nullptr;
    if (address == nullptr)
        return;
    PlistValue answer = PlistValue::dictionary();
    answer.setObject(*address, "viewAddress");
    const NSData json = NSJSONSerialization::dataWithJSONObject(answer, 0, nullptr);
    const std::string text = std::string(json.begin(), json.end());
    if (s_HoldRemovalAnswers)
        s_HeldRemovalAnswers.push_back(text);
    else
        ReceiveMessageFromManaged("removeSceneViewResp", text.c_str());
}
}  // namespace

void RecordingDelegate::onReceiveMessage(const std::string& key, const std::string& message)
{
    const std::lock_guard lock(m_Mutex);
    m_Messages.emplace_back(key, message);
}

void RecordingDelegate::onFrameResolved(UIView* view, CVPixelBufferRef pixelBuffer)
{
    {
        const std::lock_guard lock(m_Mutex);
        m_Frames.push_back({view, CVPixelBufferGetWidth(pixelBuffer), CVPixelBufferGetHeight(pixelBuffer),
                            CVPixelBufferGetPixelFormatType(pixelBuffer)});
    }
    frameCount.fetch_add(1);
}

RecordedFrame RecordingDelegate::lastFrame() const
{
    const std::lock_guard lock(m_Mutex);
    return m_Frames.empty() ? RecordedFrame() : m_Frames.back();
}

void RecordingDelegate::onErrorMessage(const std::string& message)
{
    const std::lock_guard lock(m_Mutex);
    m_Errors.push_back(message);
}

void RecordingDelegate::onValueChange(const std::string& key, const PlistValue& value)
{
    if (key != "VistrelCapbility")
        return;
    const std::lock_guard lock(m_Mutex);
    m_Capabilities.push_back(value.intValue());
}

int RecordingDelegate::lastCapability() const
{
    const std::lock_guard lock(m_Mutex);
    return m_Capabilities.empty() ? -1 : m_Capabilities.back();
}

size_t RecordingDelegate::capabilityCount() const
{
    const std::lock_guard lock(m_Mutex);
    return m_Capabilities.size();
}

std::vector<std::string> RecordingDelegate::errors() const
{
    const std::lock_guard lock(m_Mutex);
    return m_Errors;
}

int RecordingDelegate::count(const std::string& key) const
{
    const std::lock_guard lock(m_Mutex);
    return int(std::count_if(m_Messages.begin(), m_Messages.end(), [&key](const auto& entry) { return entry.first == key; }));
}

void InstallRecordingManagedLogic()
{
    s_Managed.clear();
    s_HoldRemovalAnswers = false;
    s_HeldRemovalAnswers.clear();
    RegisterManagedMessageSender(RecordAndAnswer);
}

void HoldRemovalAnswers()
{
    s_HoldRemovalAnswers = true;
}

bool AnswerOldestRemoval()
{
    if (s_HeldRemovalAnswers.empty())
        return false;
    const std::string answer = s_HeldRemovalAnswers.front();
    s_HeldRemovalAnswers.pop_front();
    ReceiveMessageFromManaged("removeSceneViewResp", answer.c_str());
    return true;
}

const std::vector<std::pair<std::string, std::string>>& ManagedMessages()
{
    return s_Managed;
}

std::vector<std::string> ManagedKeys()
{
    std::vector<std::string> keys;
    for (const auto& [key, message] : s_Managed)
        keys.push_back(key);
    return keys;
}

void ClearManagedMessages()
{
    s_Managed.clear();
}

bool PumpPastDelayedSteps(std::chrono::seconds limit)
{
    // The facade delays by 100 ms; timers fire by due time, then in the order
    // queued, and the main queue runs its blocks in order.
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 200 * NSEC_PER_MSEC), dispatch_get_main_queue(), [ran] { ran->store(true); });
    return RunLoopCore::main().runUntil([&ran] { return ran->load(); }, limit);
}

std::string ViewMessage(const UIView& view, const std::string& members)
{
    return "{\"view\": \"" + std::to_string(view.handle()) + "\"" + (members.empty() ? "" : ", " + members) + "}";
}
