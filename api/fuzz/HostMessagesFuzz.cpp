/*
 * Plays each input line by line against a fresh facade and aborts at the first line after which a
 * check fails. Keys starting with '!' go to Drive, the rest to sendMsgToVistrel. Removal requests
 * the facade sends out reach AnswerRemovals, which echoes them back as answers, at once or later,
 * through two file-wide variables. The sender, delegate, API registration and views must be in
 * place before the first line runs, and process-wide registrations are undone at the end so that
 * the next input starts from the same state.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/FrameworkLibAPI.h"
#include "api/MessageLog.h"
#include "api/VistrelEngine.h"
#include "api/VistrelEngineDelegate.h"
#include "platform/ios/DisplayManager.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/uikit/UIView.h"

// The host's messages, whatever their keys and texts, and the managed logic's
// answers to them, run through the facade with no player: none may crash it or
// leave its view lists inconsistent, and every text logs as one clean line.
// Input: lines "key\tmessage"; "@0" to "@3" in a message stand for the handles
// of four host views. Keys starting with '!' drive the facade directly:
// "!enable N", "!disable N", "!add N", "!remove N", "!hold" (removal answers
// wait), "!answer" (the oldest waiting one comes), "!resp N", "!unload".
namespace
{
// At most 10, since WithHandles reads a single digit after the '@'.
constexpr size_t kViews = 4;

struct SilentDelegate : VistrelEngineDelegate
{
    void onReceiveMessage(const std::string&, const std::string&) override {}
    void onErrorMessage(const std::string&) override {}
    void onFrameResolved(UIView*, CVPixelBufferRef) override {}
    void onValueChange(const std::string&, const PlistValue&) override {}
};

// File-wide because the sender is a plain function with no context argument; each input resets
// both.
bool s_Holding = false;
std::vector<std::string> s_Held;

void AnswerRemovals(const char* key, const char* message)
{
    if (std::string(key) != "removeSceneView")
        return;
    // When not holding, the answer arrives nested inside the facade's own removal call, so this
    // path also exercises re-entry.
    if (s_Holding)
        s_Held.emplace_back(message);
    else
        ReceiveMessageFromManaged("removeSceneViewResp", message);
}

std::string WithHandles(std::string text, const std::vector<std::shared_ptr<UIView>>& views)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
        if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] < char('0' + kViews))
        {
            const std::string handle = std::to_string(views[size_t(text[at + 1] - '0')]->handle());
            text.replace(at, 2, handle);
            // Moves to the handle's last character, so the search resumes just behind it: "@1" at
            // 5 replaced by "4096" sets at to 8, and the next find starts at 9. An '@' without a
            // valid digit stays as it is.
            at += handle.size() - 1;
        }
    return text;
}

// Escaped text holds no control, no C1 control or Unicode line separator, and is valid UTF-8.
bool LogsAsOneLine(const std::string& logged)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(logged.data());
    for (size_t at = 0; at < logged.size();)
    {
        const unsigned char lead = bytes[at];
        if (lead < 0x20 || lead == 0x7F)
            return false;
        if (lead < 0x80)
        {
            ++at;
            continue;
        }
        // Stray continuation bytes also get length 2 here; the range check below rejects them.
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead > 0xF4 || at + length > logged.size())
            return false;
        // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
        // 4. E2 80 A8 thus decodes to 0x2028, which is refused as a line separator.
        char32_t point = lead & (0xFF >> (length + 1));
        for (size_t i = 1; i < length; ++i)
        {
            if ((bytes[at + i] & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (bytes[at + i] & 0x3F);
        }
        // A smaller value was encoded in more bytes than it needs: E0 80 80 decodes to 0, below
        // 0x800.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) || point <= 0x9F || point == 0x2028 ||
            point == 0x2029)
            return false;
        at += length;
    }
    return true;
}

bool Consistent(const VistrelEngine& engine)
{
    const auto& views = engine.views();
    if (views.size() > 7)
        return false;
    // Compares pointers, so a view listed twice fails, and so would two null entries.
    for (size_t i = 0; i < views.size(); ++i)
        if (std::find(views.begin() + long(i) + 1, views.end(), views[i]) != views.end())
            return false;
    for (const auto& enabled : engine.enableSurfaces())
        if (std::find(views.begin(), views.end(), enabled) == views.end())
            return false;
    return true;
}

void Drive(VistrelEngine& engine, const std::vector<std::shared_ptr<UIView>>& views, const std::string& key, const std::string& argument)
{
    // An empty argument names view 0; otherwise the first character's code modulo 4 picks one, so
    // '0' to '3' map to 0 to 3 and no byte goes out of range.
    const auto named = [&]() -> const std::shared_ptr<UIView>& { return views[argument.empty() ? 0 : size_t(argument[0]) % kViews]; };
    if (key == "!enable" || key == "!disable")
        engine.enableVideoFrame(named(), key == "!enable");
    else if (key == "!add")
        engine.addSceneView(named());
    else if (key == "!remove")
        engine.removeSceneView(named());
    else if (key == "!hold")
        s_Holding = true;
    else if (key == "!answer" && !s_Held.empty())
    {
        // Copied out and erased before the call, because handling the answer may append to s_Held.
        const std::string answer = s_Held.front();
        s_Held.erase(s_Held.begin());
        ReceiveMessageFromManaged("removeSceneViewResp", answer.c_str());
    }
    else if (key == "!resp")
        ReceiveMessageFromManaged("removeSceneViewResp", ("{\"viewAddress\": \"" + std::to_string(named()->handle()) + "\"}").c_str());
    else if (key == "!unload")
        ReceiveMessageFromManaged("unloadSceneResp", "{}");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NSLogSetCapture([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    s_Holding = false;
    s_Held.clear();
    RegisterManagedMessageSender(AnswerRemovals);
    const auto engine = std::make_shared<VistrelEngine>();
    const auto host = std::make_shared<SilentDelegate>();
    engine->setDelegate(host);
    FrameworkLibAPI::sharedInstance().registerAPIForNativeCalls(engine);
    std::vector<std::shared_ptr<UIView>> views;
    for (size_t i = 0; i < kViews; ++i)
    {
        views.push_back(std::make_shared<UIView>(CGRectMake(0, 0, 64, 64)));
        DisplayManager::Instance().registerView(views.back());
    }

    // With <= an empty input still runs one empty line, as does the end of an input that closes
    // with a newline.
    for (size_t start = 0; start <= input.size();)
    {
        const size_t end = std::min(input.find('\n', start), input.size());
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.find('\t');
        const std::string key = line.substr(0, tab);
        const std::string message = tab == std::string::npos ? "" : WithHandles(line.substr(tab + 1), views);
        if (!key.empty() && key[0] == '!')
            Drive(*engine, views, key, message);
        else
            engine->sendMsgToVistrel(key, message);
        if (!LogsAsOneLine(LoggableText(key)) || !LogsAsOneLine(LoggableText(message)) || !Consistent(*engine))
            std::abort();
    }

    // The delayed steps that are due run; those of facades gone do nothing.
    RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::now());
    // Comes after the run loop, whose steps may still send messages, and before the teardown,
    // which then no longer reaches AnswerRemovals.
    RegisterManagedMessageSender(nullptr);
    DisplayManager::Destroy();
    return 0;
}
