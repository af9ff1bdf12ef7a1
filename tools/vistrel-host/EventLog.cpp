/*
 * Turns each event into one line of JSON and appends it to the log. The public calls differ only
 * in the type name and in which fields they point at; they all end in write, which builds the line
 * in a buffer of its own and takes the lock just for the file. After the first line that fails,
 * later ones are dropped, as are those sent while no file is open.
 */
#include "tools/vistrel-host/EventLog.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>

#include "tools/vistrel-host/JsonText.h"

// Points at the caller's own arguments, so it must not outlive the call to write. A null pointer
// leaves its field out of the line.
struct EventLog::Fields
{
    const std::string* key = nullptr;
    const std::string* message = nullptr;
    const std::string* value = nullptr;
    bool valueIsNumber = false;
    const int* result = nullptr;
};

namespace
{
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(JsonWriter& json, const char* name, const std::string& text)
{
    const std::string valid = ValidUTF8(text);
    json.Key(name);
    // The length is passed, so a NUL inside the text does not cut it short.
    json.String(valid.data(), rapidjson::SizeType(valid.size()));
}
}  // namespace

EventLog::~EventLog()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool EventLog::open(const std::string& path, const OutputWait& wait)
{
    // The run's time includes the wait for a pipe's reader.
    opened_ = std::chrono::steady_clock::now();
    file_ = CreateOutputFile(path, wait);
    return file_ != nullptr;
}

double EventLog::secondsSinceOpen() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
}

void EventLog::message(long frame, const std::string& key, const std::string& text)
{
    write(frame, "message", {.key = &key, .message = &text});
}

void EventLog::error(long frame, const std::string& text)
{
    write(frame, "error", {.message = &text});
}

void EventLog::value(long frame, const std::string& key, const std::string& value, bool isNumber)
{
    write(frame, "value", {.key = &key, .value = &value, .valueIsNumber = isNumber});
}

void EventLog::sent(long frame, const std::string& key, const std::string& text, int result)
{
    write(frame, "sent", {.key = &key, .message = &text, .result = &result});
}

void EventLog::host(long frame, const std::string& text)
{
    write(frame, "host", {.message = &text});
}

void EventLog::write(long frame, const char* type, const Fields& fields)
{
    rapidjson::StringBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    json.Key("time");
    json.Double(secondsSinceOpen());
    json.Key("frame");
    json.Int64(frame);
    json.Key("type");
    json.String(type);
    if (fields.key != nullptr)
        WriteString(json, "key", *fields.key);
    if (fields.message != nullptr)
        WriteString(json, "message", *fields.message);
    if (fields.value != nullptr)
    {
        if (fields.valueIsNumber)
        {
            json.Key("value");
            // Goes in unquoted and unchecked: the text must already be a JSON number, or the line
            // is not JSON.
            json.RawValue(fields.value->data(), fields.value->size(), rapidjson::kNumberType);
        }
        else
            WriteString(json, "value", *fields.value);
    }
    if (fields.result != nullptr)
    {
        json.Key("result");
        json.Int(*fields.result);
    }
    json.EndObject();
    std::lock_guard guard(lock_);
    // A failed write may have left part of a line: the next would join onto it.
    if (file_ == nullptr || failed())
        return;
    // Cleared so that an older error is not taken for this line's. If the failure sets none,
    // failed() is true while failure() gives 0.
    errno = 0;
    if (std::fputs(buffer.GetString(), file_) < 0 || std::fputc('\n', file_) == EOF || std::fflush(file_) != 0)
        failure_ = errno != 0 ? errno : kUnknownFailure;
}
