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
    explicit TreeBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    bool Null() { return add(PlistValue()); }
    bool Bool(bool value) { return add(PlistValue(value)); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        JSONNumber number;
        if (!ReadJSONNumber(text, length, number)) {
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
    bool String(const char* text, rapidjson::SizeType length, bool) { return add(std::string(text, length)); }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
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
    TreeBuilder builder(maxDepth);
    rapidjson::MemoryStream stream(text, length);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
    if (result.IsError()) {
        const std::string what = result.Code() == rapidjson::kParseErrorTermination && !builder.fault().empty()
                                     ? builder.fault()
                                     : rapidjson::GetParseError_En(result.Code());
        fault = what + " at offset " + std::to_string(result.Offset());
        return false;
    }
    // The stream answers a NUL byte as its end: whatever follows one is not JSON.
    if (stream.Tell() != length) {
        fault = "unexpected NUL byte at offset " + std::to_string(stream.Tell());
        return false;
    }
    out = std::move(builder.root());
    return true;
}
