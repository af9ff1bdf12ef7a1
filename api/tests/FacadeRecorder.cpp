#include "api/tests/FacadeRecorder.h"

#include <algorithm>

#include "api/FrameworkLibAPI.h"
#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/uikit/UIView.h"

namespace
{
std::vector<std::pair<std::string, std::string>> s_Managed;

void RecordAndAnswer(const char* key, const char* message)
{
    s_Managed.emplace_back(key, message);
    if (std::string(key) != "removeSceneView")
        return;
    const std::string text = message;
    const PlistValue request = NSJSONSerialization::JSONObjectWithData(NSData(text.begin(), text.end()), 0, nullptr);
    PlistValue answer = PlistValue::dictionary();
    answer.setObject(*request.objectForKey("viewAddress"), "viewAddress");
    const NSData json = NSJSONSerialization::dataWithJSONObject(answer, 0, nullptr);
    ReceiveMessageFromManaged("removeSceneViewResp", std::string(json.begin(), json.end()).c_str());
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

void RecordingDelegate::onValueChange(const std::string& key, const PlistValue& value)
{
    if (key == "VistrelCapbility")
        capabilities.push_back(value.intValue());
}

int RecordingDelegate::count(const std::string& key) const
{
    const std::lock_guard lock(m_Mutex);
    return int(std::count_if(m_Messages.begin(), m_Messages.end(), [&key](const auto& entry) { return entry.first == key; }));
}

void InstallRecordingManagedLogic()
{
    s_Managed.clear();
    RegisterManagedMessageSender(RecordAndAnswer);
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

std::string ViewMessage(const UIView& view, const std::string& members)
{
    return "{\"view\": \"" + std::to_string(view.handle()) + "\"" + (members.empty() ? "" : ", " + members) + "}";
}
