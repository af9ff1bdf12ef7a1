#include "sdk/apple/foundation/JSONTreeReader.h"

#include "sdk/apple/foundation/DictionaryEntries.h"
#include "sdk/apple/foundation/JSONNumber.h"

#include <rapidjson/reader.h>
#include <rapidjson/error/en.h>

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
    if (code == rapidjson::kParseErrorNumberTooBig && StandInForLargeLookingNumbers(text, length, standIn))
        return read(standIn.data()) == rapidjson::kParseErrorNone;
    return code == rapidjson::kParseErrorNone;
}
