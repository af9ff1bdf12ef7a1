// Text of any bytes through the event log: every line must read back as JSON
// under a validating reader, with the text as the log kept it, and text that
// was UTF-8 already must come back unchanged.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/vistrel-host/EventLog.h"
#include "tools/vistrel-host/JsonText.h"

namespace
{
constexpr unsigned kValidating = rapidjson::kParseValidateEncodingFlag;

bool IsUTF8(const std::string& text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    json.String(text.data(), rapidjson::SizeType(text.size()));
    rapidjson::Document read;
    read.Parse<kValidating>(buffer.GetString(), buffer.GetSize());
    return !read.HasParseError();
}

std::string ReadAll(const std::string& path)
{
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, got);
    std::fclose(file);
    return text;
}

// The log replaces the name it is given, which a memory file's /proc link
// cannot give up: a real file, in a folder of this process's own.
struct ScratchLog
{
    ScratchLog()
    {
        std::error_code failure;
        std::string pattern = (std::filesystem::temp_directory_path(failure) / "event-log-fuzz-XXXXXX").string();
        if (!failure && mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
    }
    ~ScratchLog()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const std::string valid = ValidUTF8(text);
    if (IsUTF8(text) && valid != text)
        __builtin_trap();

    static const ScratchLog scratch;
    if (scratch.folder.empty())
        return 0;
    const std::string path = scratch.folder + "/events.jsonl";
    {
        EventLog log;
        // The folder is this process's own: the log always opens there.
        if (!log.open(path))
            __builtin_trap();
        log.message(1, text, text);
    }
    const std::string line = ReadAll(path);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        __builtin_trap();
    rapidjson::Document read;
    read.Parse<kValidating>(line.data(), line.size() - 1);
    if (read.HasParseError() || !read.IsObject() || !read.HasMember("key") || !read.HasMember("message"))
        __builtin_trap();
    for (const char* field : {"key", "message"})
    {
        const rapidjson::Value& written = read[field];
        if (!written.IsString() || std::string(written.GetString(), written.GetStringLength()) != valid)
            __builtin_trap();
    }
    return 0;
}
