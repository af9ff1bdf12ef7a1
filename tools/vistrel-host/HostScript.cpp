#include "tools/vistrel-host/HostScript.h"

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "sdk/apple/foundation/JSONDocumentFromText.h"
#include "sdk/apple/foundation/NSJSONSerialization.h"

namespace
{
// The parser and the writer recurse once per level: deeper lines are refused
// before parsing, at the depth the engine's own JSON reader stops at.
constexpr size_t kMaxNesting = 512;

size_t NestingDepth(const std::string& line)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : line)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

// The line's parse error, empty when it is one JSON value.
std::string ParseLine(const std::string& line, rapidjson::Document& document)
{
    const std::string* parsed = &line;
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    auto parse = [&](rapidjson::Document& target) {
        // Bytes that are not UTF-8 would go on to the engine and into events.jsonl.
        constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
        // The document's own stream: a byte-order mark at the start is skipped.
        rapidjson::MemoryStream bytes(parsed->data(), parsed->size());
        JSONDocumentFromText numbers(target, line.data(), bytes);
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
        rapidjson::Reader reader;
        code = reader.Parse<kFlags>(stream, numbers).Code();
        if (numbers.TooBig())
            code = rapidjson::kParseErrorNumberTooBig;
        else if (numbers.UnpairedSurrogate())
            code = rapidjson::kParseErrorStringUnicodeSurrogateInvalid;
        return code == rapidjson::kParseErrorNone;
    };
    document.Populate(parse);
    std::string standIn;
    if (code == rapidjson::kParseErrorNumberTooBig && StandInForLargeLookingNumbers(line.data(), line.size(), standIn))
    {
        parsed = &standIn;
        document.Populate(parse);
    }
    return code == rapidjson::kParseErrorNone ? "" : rapidjson::GetParseError_En(code);
}

std::string PastLastFrame(const std::string& frame, long lastFrame)
{
    return "\"atFrame\" " + frame + " is past the run's last frame " + std::to_string(lastFrame);
}

std::string JsonTextOf(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    value.Accept(json);
    return buffer.GetString();
}

std::string ReadLine(const rapidjson::Document& line, long lastFrame, ScriptedMessage& out)
{
    if (!line.IsObject())
        return "not a JSON object";
    // The look-ups below take a key's first value: a second one would go unsent without a word.
    std::vector<std::string> seen;
    for (const auto& member : line.GetObject())
    {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        if (name != "atFrame" && name != "key" && name != "message")
            return "unknown key \"" + name + "\"";
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return "\"" + name + "\" is given twice";
        seen.push_back(name);
    }
    const auto frame = line.FindMember("atFrame");
    // 10.0 is the whole number 10, though JSON spells it as a real.
    const double real = frame != line.MemberEnd() && frame->value.IsNumber() ? frame->value.GetDouble() : -1;
    if (real < 0 || (!frame->value.IsInt64() && !frame->value.IsUint64() && std::floor(real) != real))
        return "\"atFrame\" must be a whole number of at least 0";
    // Past what a frame count holds, and so past any run's last frame.
    if (!frame->value.IsInt64() && real >= 0x1p63)
        return PastLastFrame(JsonTextOf(frame->value), lastFrame);
    const auto key = line.FindMember("key");
    if (key == line.MemberEnd() || !key->value.IsString() || key->value.GetStringLength() == 0)
        return "\"key\" must be a non-empty string";
    // The key reaches the engine as C text: a NUL would cut it to another key, or to none.
    out.key.assign(key->value.GetString(), key->value.GetStringLength());
    if (out.key.find('\0') != std::string::npos)
        return "\"key\" holds a NUL character";
    out.atFrame = frame->value.IsInt64() ? long(frame->value.GetInt64()) : long(real);
    const auto message = line.FindMember("message");
    if (message == line.MemberEnd())
        return "\"message\" is missing";
    if (message->value.IsString())
        out.message.assign(message->value.GetString(), message->value.GetStringLength());
    else
        out.message = JsonTextOf(message->value);
    return "";
}
}  // namespace

bool ParseHostScript(const std::string& text, const std::string& fileName, long lastFrame, std::vector<ScriptedMessage>& out,
                     std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        ScriptedMessage message;
        std::string problem;
        // The reader takes a NUL for the end of its input and would leave the rest unread.
        if (line.find('\0') != std::string::npos)
            problem = "holds a NUL byte";
        else if (NestingDepth(line) > kMaxNesting)
            problem = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
        else
        {
            rapidjson::Document document;
            problem = ParseLine(line, document);
            if (problem.empty())
                problem = ReadLine(document, lastFrame, message);
        }
        message.line = number;
        if (problem.empty() && !out.empty() && message.atFrame < out.back().atFrame)
            problem = "\"atFrame\" goes back from " + std::to_string(out.back().atFrame);
        if (problem.empty() && message.atFrame > lastFrame)
            problem = PastLastFrame(std::to_string(message.atFrame), lastFrame);
        if (!problem.empty())
        {
            error = fileName + ":" + std::to_string(number) + ": " + problem;
            return false;
        }
        out.push_back(std::move(message));
    }
    return true;
}

namespace
{
// The message as the engine reads it, NULs dropped, through the engine's own
// reader: it takes numbers whose text only looks too large, and a repeated
// key's last value. Null when it is no object the engine would take.
PlistValue ReadAsTheEngine(const ScriptedMessage& step)
{
    std::string text = step.message;
    std::erase(text, '\0');
    PlistValue message = NSJSONSerialization::JSONObjectWithData(NSData(text.begin(), text.end()), 0, nullptr);
    return message.isDictionary() ? message : PlistValue();
}

// True when `object` gives a "width" or "height" that is not the run's whole
// number (320.0 is 320 to the engine).
bool ResizesAway(const PlistValue& object, int width, int height)
{
    for (const auto& [name, value] : object.dictionaryValue())
    {
        const int wanted = name == "width" ? width : name == "height" ? height : 0;
        if (wanted != 0 && !(value.isNumber() && value.doubleValue() == wanted))
            return true;
    }
    return false;
}
}  // namespace

bool ScriptKeepsFrameSize(const std::vector<ScriptedMessage>& script, const std::string& fileName, int width, int height,
                          std::string& error)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (const ScriptedMessage& step : script)
    {
        const bool encode = step.key == "setEncodeParam";
        if (!encode && step.key != "addSceneView")
            continue;
        const PlistValue message = ReadAsTheEngine(step);
        if (message.isNull())
            continue;  // no size the engine would take
        // A view's add resizes it to its "config"'s size.
        const PlistValue* config = message.objectForKey("config");
        const bool resizes = encode ? ResizesAway(message, width, height)
                                    : config != nullptr && config->isDictionary() && ResizesAway(*config, width, height);
        if (!resizes)
            continue;
        error = fileName + ":" + std::to_string(step.line) + ": \"" + step.key + "\" may not resize the views: the run keeps frames of --size " +
                size + " only (a clip holds one size), so its " + (encode ? "" : "\"config\"'s ") + "\"width\" and \"height\" must be " +
                std::to_string(width) + " and " + std::to_string(height);
        return false;
    }
    return true;
}

bool ScriptKeepsEveryView(const std::vector<ScriptedMessage>& script, const std::string& fileName, std::string& error)
{
    for (const ScriptedMessage& step : script)
    {
        const bool removal = step.key == "removeSceneView";
        if (!removal && step.key != "enableSceneVideo")
            continue;
        const PlistValue message = ReadAsTheEngine(step);
        if (message.isNull())
            continue;
        // A removal the engine takes either stops the view's frames or waits for
        // an answer no scene logic of a host run gives, the view drawing on.
        if (removal && message.objectForKey("view") != nullptr)
        {
            error = fileName + ":" + std::to_string(step.line) +
                    ": \"removeSceneView\" may not remove a view: the run ends once every view has had its --frames";
            return false;
        }
        // The engine turns a view's video off for any "enable" number below 1, false included.
        const PlistValue* enable = message.objectForKey("enable");
        if (enable == nullptr || !enable->isNumber() || enable->doubleValue() >= 1)
            continue;
        error = fileName + ":" + std::to_string(step.line) +
                ": \"enableSceneVideo\" may not turn a view's video off: the run ends once every view has had its --frames";
        return false;
    }
    return true;
}

bool ReadHostScript(const std::string& path, long lastFrame, std::chrono::steady_clock::time_point deadline,
                    std::vector<ScriptedMessage>& out, std::string& error, bool& late, int stopEvent)
{
    late = false;
    // Not blocking: the open of a pipe no writer has opened yet would wait
    // for one with no deadline.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info{};
    // A folder opens, and reads as an empty script: the run would go on without one.
    if (file < 0 || fstat(file, &info) != 0 || S_ISDIR(info.st_mode))
    {
        const int reason = file >= 0 && S_ISDIR(info.st_mode) ? EISDIR : errno;
        if (file >= 0)
            close(file);
        error = path + ": cannot be read: " + std::strerror(reason);
        return false;
    }
    std::string text;
    bool failed = false;
    int reason = 0;
    bool tooLarge = false;
    bool stopped = false;
    for (;;)
    {
        // A pipe no writer has opened yet is neither readable nor ended: its
        // read would answer an end of file at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready[] = {{file, POLLIN, 0}, {stopEvent, POLLIN, 0}};
        const int polled = left > 0 ? poll(ready, 2, int(std::min<long long>(left, INT_MAX))) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        stopped = polled > 0 && ready[1].revents != 0;
        late = polled == 0 || stopped;
        failed = polled < 0;
        if (late || failed)
        {
            reason = errno;
            break;
        }
        char buffer[65536];
        const ssize_t count = read(file, buffer, sizeof(buffer));
        tooLarge = count > 0 && text.size() + size_t(count) > kMaxHostScriptBytes;
        if (tooLarge)
            break;
        if (count > 0)
            text.append(buffer, size_t(count));
        else if (count == 0 || (errno != EAGAIN && errno != EINTR))
        {
            failed = count < 0;
            reason = errno;
            break;
        }
    }
    close(file);
    if (tooLarge)
    {
        error = path + ": larger than " + std::to_string(kMaxHostScriptBytes >> 20) + " MiB";
        return false;
    }
    if (late || failed)
    {
        error = path + (stopped ? ": not read to its end before the run was interrupted"
                        : late  ? ": not read to its end before the run's timeout"
                                : ": cannot be read: " + std::string(std::strerror(reason)));
        return false;
    }
    return ParseHostScript(text, path, lastFrame, out, error);
}
