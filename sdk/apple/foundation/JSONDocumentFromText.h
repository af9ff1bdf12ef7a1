#pragma once

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstddef>

#include "sdk/apple/foundation/JSONNumber.h"

// Hands a RapidJSON reader's events to a document, each number read from the
// text itself (ReadJSONNumber): the reader's own conversion refuses some numbers
// a double holds (0e400) and rounds some long ones to a neighbour of the nearest
// double. Parse with kParseNumbersAsStringsFlag and kParseValidateEncodingFlag.
// The text ends where the stream stands: the reader may have been given a
// stand-in for it (StandInForLargeLookingNumbers).
class JSONDocumentFromText {
public:
    JSONDocumentFromText(rapidjson::Document& document, const char* text, const rapidjson::MemoryStream& stream)
        : document_(document), text_(text), stream_(stream)
    {
    }

    bool Null() { return document_.Null(); }
    bool Bool(bool value) { return document_.Bool(value); }
    bool Int(int value) { return document_.Int(value); }
    bool Uint(unsigned value) { return document_.Uint(value); }
    bool Int64(int64_t value) { return document_.Int64(value); }
    bool Uint64(uint64_t value) { return document_.Uint64(value); }
    bool Double(double value) { return document_.Double(value); }
    bool RawNumber(const char*, rapidjson::SizeType length, bool)
    {
        JSONNumber number;
        tooBig_ = !ReadJSONNumber(text_ + (stream_.Tell() - length), length, number);
        return !tooBig_ && HandJSONNumberTo(document_, number);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) { return PairsItsSurrogates(text, length) && document_.String(text, length, copy); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return PairsItsSurrogates(text, length) && document_.Key(text, length, copy); }
    bool StartObject() { return document_.StartObject(); }
    bool EndObject(rapidjson::SizeType count) { return document_.EndObject(count); }
    bool StartArray() { return document_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { return document_.EndArray(count); }

    // A number beyond the range of a double stopped the read.
    bool TooBig() const { return tooBig_; }
    // An escaped low surrogate with no high one before it stopped the read.
    bool UnpairedSurrogate() const { return unpairedSurrogate_; }

private:
    // The reader refuses an escaped high surrogate with no low one after it, but
    // keeps a lone low one as its three-byte form, which is not UTF-8. The text is
    // validated, so only such an escape can have put those bytes there.
    bool PairsItsSurrogates(const char* text, rapidjson::SizeType length)
    {
        for (rapidjson::SizeType i = 0; i + 1 < length; ++i)
            if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0)
                unpairedSurrogate_ = true;
        return !unpairedSurrogate_;
    }

    rapidjson::Document& document_;
    const char* text_;
    const rapidjson::MemoryStream& stream_;
    bool tooBig_ = false;
    bool unpairedSurrogate_ = false;
};
