#include "sdk/apple/foundation/JSONTreeReader.h"

#include "sdk/apple/foundation/DictionaryEntries.h"
#include "sdk/apple/foundation/JSONNumber.h"

#include <rapidjson/reader.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Builds values from the reader's events with an explicit stack of open containers.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    TreeBuilder(std::size_t maxDepth, const char* text, const rapidjson::MemoryStream& stream)
        : maxDepth_(maxDepth), text_(text), stream_(stream)
    {
    }

    bool Null() { return add(PlistValue()); }
    bool Bool(bool value) { return add(PlistValue(value)); }
    // The number is read from the caller's text, which ends where the stream stands:
    // the parser may have been given a stand-in for it.
    bool RawNumber(const char*, rapidjson::SizeType length, bool)
    {
        JSONNumber number;
        if (!ReadJSONNumber(text_ + (stream_.Tell() - length), length, number)) {
            fault_ = "number too large for a double";
            return false;
        }
        switch (number.kind) {
        case JSONNumber::Kind::Signed:
            return add(PlistValue(number.signedValue));
        case JSONNumber::Kind::Unsigned:
            return add(PlistValue(number.unsignedValue));
        case JSONNumber::Kind::Real:
            break;
        }
        return add(PlistValue(number.realValue));
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return pairsItsSurrogates(text, length) && add(std::string(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (!pairsItsSurrogates(text, length))
            return false;
        open_.back().entries.emplace_back(std::string(text, length), PlistValue());
        return true;
    }
    bool StartObject() { return start(false); }
    bool StartArray() { return start(true); }
    bool EndObject(rapidjson::SizeType) { return add(closeDictionary()); }
    bool EndArray(rapidjson::SizeType)
    {
        PlistValue array(std::move(open_.back().items));
        open_.pop_back();
        return add(std::move(array));
    }

    PlistValue& root() { return root_; }
    const std::string& fault() const { return fault_; }

private:
    struct Container {
        bool isArray;
        PlistValue::Array items;
        PlistValue::Dictionary entries;
    };

    // RapidJSON refuses a high surrogate escape with no low one after it, but keeps
    // a lone low one as its three-byte form, which is not UTF-8. The input itself
    // is validated, so only an escape can have put those bytes there.
    bool pairsItsSurrogates(const char* text, rapidjson::SizeType length)
    {
        for (rapidjson::SizeType i = 0; i + 1 < length; ++i) {
            if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
                fault_ = "unpaired surrogate escape in string";
                return false;
            }
        }
        return true;
    }

    bool start(bool isArray)
    {
        if (open_.size() >= maxDepth_) {
            fault_ = "nesting too deep";
            return false;
        }
        open_.push_back(Container{isArray, {}, {}});
        return true;
    }

    bool add(PlistValue value)
    {
        if (open_.empty())
            root_ = std::move(value);
        else if (open_.back().isArray)
            open_.back().items.push_back(std::move(value));
        else
            open_.back().entries.back().second = std::move(value);
        return true;
    }

    PlistValue closeDictionary()
    {
        PlistValue::Dictionary entries = std::move(open_.back().entries);
        open_.pop_back();
        return PlistValue(WithUniqueKeys(std::move(entries)));
    }

    std::size_t maxDepth_;
    const char* text_;
    const rapidjson::MemoryStream& stream_;
    std::vector<Container> open_;
    PlistValue root_;
    std::string fault_;
};

// The end of the JSON number starting at `begin`, or null if none starts there.
const char* numberEnd(const char* begin, const char* end)
{
    const auto digits = [end](const char* at) {
        while (at != end && *at >= '0' && *at <= '9')
            ++at;
        return at;
    };
    const char* at = begin;
    if (at != end && *at == '-')
        ++at;
    if (at == end || *at < '0' || *at > '9')
        return nullptr;
    at = *at == '0' ? at + 1 : digits(at);
    if (at != end && *at == '.') {
        const char* fraction = digits(at + 1);
        if (fraction == at + 1)
            return nullptr;
        at = fraction;
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end && (*at == '+' || *at == '-'))
            ++at;
        const char* exponent = digits(at);
        if (exponent == at)
            return nullptr;
        at = exponent;
    }
    return at;
}

// RapidJSON refuses as too large, while scanning, some numbers with a positive
// exponent or over 300 integer digits whose value a double holds (0e400,
// 1[400 zeros]e-390). Each such number is given to it as "0.000..." of the same
// length, so places are kept; the builder reads the real text. Answers whether
// any was replaced in `copy`.
bool standInForLargeLookingNumbers(const char* text, std::size_t length, std::string& copy)
{
    const char* const end = text + length;
    bool inString = false;
    for (const char* at = text; at != end;) {
        const char c = *at;
        if (inString) {
            at += c == '\\' && at + 1 != end ? 2 : 1;
            inString = c != '"';
            continue;
        }
        if (c == '"' || (c != '-' && (c < '0' || c > '9'))) {
            inString = c == '"';
            ++at;
            continue;
        }
        const char* last = at;
        while (last != end && (*last == '-' || *last == '+' || *last == '.' || *last == 'e' || *last == 'E' ||
                               (*last >= '0' && *last <= '9')))
            ++last;
        // Only a whole valid number: anything else the parser must see as written.
        const char* const number = numberEnd(at, last);
        const std::size_t size = static_cast<std::size_t>(last - at);
        if (number == last) {
            const char* const digits = at + (c == '-');
            const char* integerEnd = digits;
            while (integerEnd != last && *integerEnd >= '0' && *integerEnd <= '9')
                ++integerEnd;
            const char* const e = std::find_if(digits, last, [](char x) { return x == 'e' || x == 'E'; });
            const bool positiveExponent = e != last && e[1] != '-';
            JSONNumber value;
            if ((positiveExponent || integerEnd - digits > 300) && ReadJSONNumber(at, size, value)) {
                if (copy.empty())
                    copy.assign(text, length);
                const std::size_t place = static_cast<std::size_t>(at - text);
                copy.replace(place, size, size, '0');
                copy[place + 1] = '.';
            }
        }
        at = last;
    }
    return !copy.empty();
}

} // namespace

bool ReadJSONTree(const char* text, std::size_t length, std::size_t maxDepth, PlistValue& out, std::string& fault)
{
    // Numbers arrive as text and are converted here: RapidJSON's own full-precision
    // conversion crashes or answers at random on some valid numbers (zero
    // significands with exponents, long fractions).
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseNumbersAsStringsFlag;
    const auto read = [&](const char* parsed) {
        rapidjson::MemoryStream stream(parsed, length);
        TreeBuilder builder(maxDepth, text, stream);
        rapidjson::Reader reader;
        const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
        if (result.IsError()) {
            const std::string what = result.Code() == rapidjson::kParseErrorTermination && !builder.fault().empty()
                                         ? builder.fault()
                                         : rapidjson::GetParseError_En(result.Code());
            fault = what + " at offset " + std::to_string(result.Offset());
            return result.Code();
        }
        // The stream answers a NUL byte as its end: whatever follows one is not JSON.
        if (stream.Tell() != length) {
            fault = "unexpected NUL byte at offset " + std::to_string(stream.Tell());
            return rapidjson::kParseErrorDocumentRootNotSingular;
        }
        out = std::move(builder.root());
        fault.clear();
        return rapidjson::kParseErrorNone;
    };
    const rapidjson::ParseErrorCode code = read(text);
    std::string standIn;
    if (code == rapidjson::kParseErrorNumberTooBig && standInForLargeLookingNumbers(text, length, standIn))
        return read(standIn.data()) == rapidjson::kParseErrorNone;
    return code == rapidjson::kParseErrorNone;
}
