/*
 * Plays the engine's side of the command exchange: Answer gets a command's key and text and calls
 * ReceiveMessageFromManaged before it returns, so the answer arrives on the sender's thread while
 * the send call is still running. "setFGVideo" gets no answer; its planes are taken and counted
 * instead.
 */
#include "extension/scripted/ScriptedProductLogic.h"

#include <cmath>
#include <string>
#include <vector>

#include "api/FrameworkLibAPI.h"
#include "api/VideoFrameBuffers.h"
#include "extension/json/JsonDocument.h"

std::atomic<int> ScriptedProductLogic::planesTaken{0};
std::atomic<int> ScriptedProductLogic::planesReplaced{0};

namespace
{
std::string ViewAnswer(const JsonDocument& request, const char* member)
{
    std::string view;
    request.getString(member, view);
    JsonDocument answer;
    answer.makeObject();
    answer.setString("viewAddress", view);
    return answer.print();
}

// An id is a whole number the registry handed out; any other number in the
// message (negative, fractional, past 64 bits, infinite) names no buffer.
uint64_t PlaneId(const JsonDocument& video, const char* member)
{
    constexpr double kPastIds = 18446744073709551616.0;  // 2^64
    const double id = video.getDouble(member, 0);
    // The range is tested before the cast, as converting a double outside uint64_t is undefined;
    // NaN fails the first comparison and gives 0.
    return id >= 0 && id < kPastIds && std::trunc(id) == id ? uint64_t(id) : 0;
}

void TakePlanes(const JsonDocument& video)
{
    const int32_t width = video.getInt("width", 0);
    const int32_t height = video.getInt("height", 0);
    const uint64_t y = PlaneId(video, "bufferY");
    // A negative size, or one the Y plane does not hold, is refused before a copy of that size is made.
    bool taken = width >= 0 && height >= 0 && size_t(width) * size_t(height) <= VideoFrameBufferSize(y);
    if (taken)
    {
        const size_t luma = size_t(width) * size_t(height);
        // Chroma sides are halved rounding up: 5 x 3 has 15 luma bytes and 3 * 2 = 6 chroma bytes.
        // Chroma never exceeds luma, so one buffer serves all three planes, each overwriting the
        // last.
        const size_t chroma = (size_t(width) + 1) / 2 * ((size_t(height) + 1) / 2);
        std::vector<uint8_t> plane(luma);
        // Stops at the first plane that cannot be taken. Such a message counts in planesReplaced,
        // as does one refused for its size.
        taken = TakeVideoFrameBuffer(y, plane.data(), luma) && TakeVideoFrameBuffer(PlaneId(video, "bufferU"), plane.data(), chroma) &&
                TakeVideoFrameBuffer(PlaneId(video, "bufferV"), plane.data(), chroma);
    }
    (taken ? ScriptedProductLogic::planesTaken : ScriptedProductLogic::planesReplaced).fetch_add(1);
}

void Answer(const char* key, const char* message)
{
    // Held as a std::string so that == compares the text, not the pointers. Keys not listed below
    // are ignored.
    const std::string name = key;
    const JsonDocument request(message);
    if (name == "loadScene")
        ReceiveMessageFromManaged("loadSceneResp", "{}");
    else if (name == "unloadScene")
        ReceiveMessageFromManaged("unloadSceneResp", "{}");
    else if (name == "addSceneView")
        ReceiveMessageFromManaged("addSceneViewResp", ViewAnswer(request, "viewAddress").c_str());
    else if (name == "removeSceneView")
        ReceiveMessageFromManaged("removeSceneViewResp", ViewAnswer(request, "viewAddress").c_str());
    else if (name == "setFGVideo")
        TakePlanes(request);
}
}  // namespace

void ScriptedProductLogic::install()
{
    RegisterManagedMessageSender(Answer);
}
