/*
 * Parses JSON text into a RapidJSON document with the iterative reader. NestingBound sits between
 * reader and document, forwarding events and stopping the parse by returning false. When the
 * reader finds a number too big, ParseJsonObject may run a second pass over a substitute text,
 * while number values still come from the original.
 */
#include "scripting/runtime/JsonObjectParse.h"

#include "sdk/apple/foundation/JSONNumber.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>

namespace
{
// Hands the reader's events to the document, refusing containers past the bound.
// Each number is read from the file's text, which ends where the stream stands:
// the reader may have been given a stand-in for it.
class NestingBound
{
public:
    NestingBound(rapidjson::Document& document, const char* json, const rapidjson::MemoryStream& stream)
        : m_Document(document), m_Json(json), m_Stream(stream)
    {
    }

    bool Null() { return m_Document.Null(); }
    bool Bool(bool value) { return m_Document.Bool(value); }
    // The reader needs these typed number events to compile, but with kParseNumbersAsStringsFlag
    // numbers arrive through RawNumber.
    bool Int(int value) { return m_Document.Int(value); }
    bool Uint(unsigned value) { return m_Document.Uint(value); }
    bool Int64(int64_t value) { return m_Document.Int64(value); }
    bool Uint64(uint64_t value) { return m_Document.Uint64(value); }
    bool Double(double value) { return m_Document.Double(value); }
    bool RawNumber(const char*, rapidjson::SizeType length, bool)
    {
        JSONNumber number;
        // In "[12]" the stream stands at 3 after the number, so 3 - 2 gives its start, 1. The
        // substitute text must therefore keep every number at its original position.
        if (!ReadJSONNumber(m_Json + (m_Stream.Tell() - length), length, number))
            return false;
        return HandJSONNumberTo(m_Document, number);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_Document.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_Document.Key(text, length, copy); }
    // Enter runs first, so a refused container never reaches the document.
    bool StartObject() { return Enter() && m_Document.StartObject(); }
    bool EndObject(rapidjson::SizeType count) { --m_Depth; return m_Document.EndObject(count); }
    bool StartArray() { return Enter() && m_Document.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { --m_Depth; return m_Document.EndArray(count); }

private:
    // The 512th open container is accepted and the 513th refused.
    bool Enter() { return ++m_Depth <= kMaxJsonNesting; }

    rapidjson::Document& m_Document;
    const char* m_Json;
    const rapidjson::MemoryStream& m_Stream;
    size_t m_Depth = 0;
};
}

bool ParseJsonObject(rapidjson::Document& document, const char* json, size_t length)
{
    const char* parsed = json;
    bool complete = false;
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    auto parse = [&](rapidjson::Document& target) {
        rapidjson::MemoryStream stream(parsed, length);
        NestingBound bound(target, json, stream);
        rapidjson::Reader reader;
        code = reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, bound).Code();
        // The stream answers a NUL byte as its end, so the whole text must have been read.
        complete = code == rapidjson::kParseErrorNone && stream.Tell() == length;
        return complete;
    };
    // Populate takes over the parsed root only when the callback returns true, so a failed pass
    // leaves the document's previous value in place. That is why `complete` is also checked at the
    // end.
    document.Populate(parse);
    std::string standIn;
    if (code == rapidjson::kParseErrorNumberTooBig && StandInForLargeLookingNumbers(json, length, standIn))
    {
        parsed = standIn.data();
        document.Populate(parse);
    }
    return complete && document.IsObject();
}
