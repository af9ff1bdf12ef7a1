/*
 * Converts between JSON text and PlistValue trees. Reading hands the bytes to ReadJSONTree and
 * accepts only a container at the top. Writing recurses through toJson, and the first value
 * without a JSON form stops it, so the buffer is used only when the whole tree succeeded.
 * Validation is the same writing pass with its output dropped, which keeps the two answers in
 * step.
 */
#include "sdk/apple/foundation/NSJSONSerialization.h"

#include "sdk/apple/foundation/JSONTreeReader.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace {

// Containers nest at most this deep, read or written: writing recurses.
constexpr int kMaxDepth = 512;

// NSPropertyListReadCorruptError and NSPropertyListWriteInvalidError.
constexpr NSInteger kReadCorrupt = 3840;
constexpr NSInteger kWriteInvalid = 3851;

// A null error means the caller wants no details. It is written only on failure, so after a
// success the caller's pointer is as it was.
void fail(NSErrorPtr* error, NSInteger code, const std::string& description)
{
    if (error)
        *error = NSError::errorWithDomain(NSCocoaErrorDomain, code, description);
}

// Strings and keys that are not UTF-8 are refused, as the platform cannot encode
// them. By length: a NUL is a character of the string.
bool isUtf8(const std::string& text)
{
    // Validate copies what it reads to an output stream; this one drops it, as only the verdict
    // matters.
    struct Discard {
        void Put(char) {}
    } discard;
    rapidjson::MemoryStream in(text.data(), text.size());
    // Each call consumes one character. A sequence cut off at the end of the text reads a NUL
    // where a continuation byte belongs, and is refused.
    while (in.Tell() < text.size())
        if (!rapidjson::UTF8<>::Validate(in, discard))
            return false;
    return true;
}

// A float is written with the digits that name it as a float (0.1, not the
// 0.10000000149011612 of its double), as the platform writes one.
double shortestOfFloat(double real)
{
    // The float 0.1 arrives as 0.10000000149011612. Narrowing recovers the float, to_chars prints
    // it as 0.1, and reading that back as a double gives the value whose shortest digits are 0.1.
    const float single = static_cast<float>(real);
    // A value that changes when narrowed, such as the double 0.1, is not a float's value and keeps
    // its own digits.
    if (static_cast<double>(single) != real)
        return real;
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, single);
    double shortest = real;
    if (written.ec != std::errc() || std::from_chars(digits, written.ptr, shortest).ec != std::errc())
        return real;
    return shortest;
}

// Writes value and everything below it, answering false at the first part refused. depth counts
// the containers around value, 0 at the top. Of 512 nested arrays the innermost has depth 511 and
// its scalars 512, so scalars are tested with > and containers with >=.
template <class Writer>
bool toJson(const PlistValue& value, Writer& writer, int depth)
{
    if (depth > kMaxDepth)
        return false;
    switch (value.kind()) {
    case PlistValue::Kind::Null:
        return writer.Null();
    case PlistValue::Kind::Number: {
        const char type = value.objCType()[0];
        // Tested before the type codes, or a boolean would be written as 1 or 0 by the integer
        // path.
        if (value.isBooleanNumber())
            return writer.Bool(value.boolValue());
        if (type == 'f' || type == 'd') {
            const double real = value.doubleValue();
            return std::isfinite(real) && writer.Double(type == 'f' ? shortestOfFloat(real) : real);
        }
        // Unsigned types take their own path, so 18446744073709551615 is not written as -1.
        if (type == 'C' || type == 'S' || type == 'I' || type == 'L' || type == 'Q')
            return writer.Uint64(value.unsignedLongLongValue());
        return writer.Int64(value.longLongValue());
    }
    case PlistValue::Kind::String:
        // The length is passed along, so text after a NUL is written too instead of being cut off.
        return isUtf8(value.stringValue()) &&
            writer.String(value.stringValue().data(), static_cast<rapidjson::SizeType>(value.stringValue().size()));
    case PlistValue::Kind::Data:
        return false;
    case PlistValue::Kind::Array:
        if (depth >= kMaxDepth)
            return false;
        writer.StartArray();
        for (const PlistValue& item : value.arrayValue())
            if (!toJson(item, writer, depth + 1))
                return false;
        return writer.EndArray();
    case PlistValue::Kind::Dictionary:
        if (depth >= kMaxDepth)
            return false;
        writer.StartObject();
        for (const auto& [key, item] : value.dictionaryValue()) {
            if (!isUtf8(key) || !writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())) ||
                !toJson(item, writer, depth + 1))
                return false;
        }
        return writer.EndObject();
    }
    return false;
}

bool isContainer(const PlistValue& value)
{
    return value.isArray() || value.isDictionary();
}

template <class Writer>
bool write(const PlistValue& object, rapidjson::StringBuffer& buffer)
{
    Writer writer(buffer);
    return toJson(object, writer, 0);
}

} // namespace

PlistValue NSJSONSerialization::JSONObjectWithData(const NSData& data, NSJSONReadingOptions, NSErrorPtr* error)
{
    // A whole UTF-8 byte-order mark is skipped; a part of one is malformed input.
    static constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    std::size_t start = 0;
    // The size is tested first, so the comparison cannot run past the end of shorter input.
    if (data.size() >= sizeof(kByteOrderMark) && std::equal(std::begin(kByteOrderMark), std::end(kByteOrderMark), data.begin()))
        start = sizeof(kByteOrderMark);
    const char* text = reinterpret_cast<const char*>(data.data()) + start;
    const std::size_t length = data.size() - start;

    PlistValue result;
    std::string fault;
    if (!ReadJSONTree(text, length, kMaxDepth, result, fault)) {
        fail(error, kReadCorrupt, "The data couldn't be read: " + fault);
        return {};
    }
    // Fragments stop here. A lone null in particular would look just like the null answered for a
    // failure.
    if (!result.isArray() && !result.isDictionary()) {
        fail(error, kReadCorrupt, "The data couldn't be read: the top level is neither an array nor an object");
        return {};
    }
    return result;
}

NSData NSJSONSerialization::dataWithJSONObject(const PlistValue& object, NSJSONWritingOptions options,
                                               NSErrorPtr* error)
{
    rapidjson::StringBuffer buffer;
    // A scalar is refused before anything is written. The option is tested as a bit, so other bits
    // have no effect.
    const bool written = isContainer(object) &&
        ((options & NSJSONWritingPrettyPrinted)
             ? write<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(object, buffer)
             : write<rapidjson::Writer<rapidjson::StringBuffer>>(object, buffer));
    // A tree refused midway leaves partial text in the buffer, which is dropped here.
    if (!written) {
        fail(error, kWriteInvalid, "Invalid object for JSON: not an array or dictionary of JSON values");
        return {};
    }
    const char* text = buffer.GetString();
    return NSData(text, text + buffer.GetSize());
}

// Costs as much as writing the object, since the compact text is built in full for a valid one.
bool NSJSONSerialization::isValidJSONObject(const PlistValue& object)
{
    rapidjson::StringBuffer buffer;
    return isContainer(object) && write<rapidjson::Writer<rapidjson::StringBuffer>>(object, buffer);
}
