#include "tools/vistrel-host/HostScript.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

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

std::string ReadLine(const rapidjson::Document& line, ScriptedMessage& out)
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
    if (frame == line.MemberEnd() || !frame->value.IsInt64() || frame->value.GetInt64() < 0)
        return "\"atFrame\" must be a whole number of at least 0";
    const auto key = line.FindMember("key");
    if (key == line.MemberEnd() || !key->value.IsString() || key->value.GetStringLength() == 0)
        return "\"key\" must be a non-empty string";
    // The key reaches the engine as C text: a NUL would cut it to another key, or to none.
    out.key.assign(key->value.GetString(), key->value.GetStringLength());
    if (out.key.find('\0') != std::string::npos)
        return "\"key\" holds a NUL character";
    out.atFrame = long(frame->value.GetInt64());
    const auto message = line.FindMember("message");
    if (message == line.MemberEnd())
        return "\"message\" is missing";
    if (message->value.IsString())
        out.message.assign(message->value.GetString(), message->value.GetStringLength());
    else
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
        message->value.Accept(json);
        out.message = buffer.GetString();
    }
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
        if (NestingDepth(line) > kMaxNesting)
            problem = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
        else
        {
            rapidjson::Document document;
            // Bytes that are not UTF-8 would go on to the engine and into events.jsonl.
            document.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
            problem = document.HasParseError() ? rapidjson::GetParseError_En(document.GetParseError()) : ReadLine(document, message);
        }
        if (problem.empty() && !out.empty() && message.atFrame < out.back().atFrame)
            problem = "\"atFrame\" goes back from " + std::to_string(out.back().atFrame);
        if (problem.empty() && message.atFrame > lastFrame)
            problem = "\"atFrame\" " + std::to_string(message.atFrame) + " is past the run's last frame " + std::to_string(lastFrame);
        if (!problem.empty())
        {
            error = fileName + ":" + std::to_string(number) + ": " + problem;
            return false;
        }
        out.push_back(std::move(message));
    }
    return true;
}

bool ReadHostScript(const std::string& path, long lastFrame, std::vector<ScriptedMessage>& out, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    // A folder opens, and reads as an empty script: the run would go on without one.
    std::error_code notThere;
    if (!file || std::filesystem::is_directory(path, notThere))
    {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseHostScript(text.str(), path, lastFrame, out, error);
}
