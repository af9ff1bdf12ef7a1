#include "scripting/runtime/JsonObjectParse.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace
{
// Hands the reader's events to the document, refusing containers past the bound.
class NestingBound
{
public:
    explicit NestingBound(rapidjson::Document& document) : m_Document(document) {}

    bool Null() { return m_Document.Null(); }
    bool Bool(bool value) { return m_Document.Bool(value); }
    bool Int(int value) { return m_Document.Int(value); }
    bool Uint(unsigned value) { return m_Document.Uint(value); }
    bool Int64(int64_t value) { return m_Document.Int64(value); }
    bool Uint64(uint64_t value) { return m_Document.Uint64(value); }
    bool Double(double value) { return m_Document.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) { return m_Document.RawNumber(text, length, copy); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_Document.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_Document.Key(text, length, copy); }
    bool StartObject() { return Enter() && m_Document.StartObject(); }
    bool EndObject(rapidjson::SizeType count) { --m_Depth; return m_Document.EndObject(count); }
    bool StartArray() { return Enter() && m_Document.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { --m_Depth; return m_Document.EndArray(count); }

private:
    bool Enter() { return ++m_Depth <= kMaxJsonNesting; }

    rapidjson::Document& m_Document;
    size_t m_Depth = 0;
};
}

bool ParseJsonObject(rapidjson::Document& document, const char* json, size_t length)
{
    rapidjson::MemoryStream stream(json, length);
    bool complete = false;
    auto parse = [&](rapidjson::Document& target) {
        NestingBound bound(target);
        rapidjson::Reader reader;
        // The stream answers a NUL byte as its end, so the whole text must have been read.
        complete = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, bound).IsError() && stream.Tell() == length;
        return complete;
    };
    document.Populate(parse);
    return complete && document.IsObject();
}
