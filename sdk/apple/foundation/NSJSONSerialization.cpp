#include "sdk/apple/foundation/NSJSONSerialization.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

namespace {

// Nesting deeper than this is refused: conversion and writing recurse.
constexpr int kMaxDepth = 512;

// NSPropertyListReadCorruptError and NSPropertyListWriteInvalidError.
constexpr NSInteger kReadCorrupt = 3840;
constexpr NSInteger kWriteInvalid = 3851;

void fail(NSErrorPtr* error, NSInteger code, const std::string& description)
{
    if (error)
        *error = NSError::errorWithDomain(NSCocoaErrorDomain, code, description);
}

bool fromJson(const rapidjson::Value& json, PlistValue& out, int depth)
{
    if (depth > kMaxDepth)
        return false;
    switch (json.GetType()) {
    case rapidjson::kNullType:
        out = PlistValue();
        return true;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        out = PlistValue(json.GetBool());
        return true;
    case rapidjson::kNumberType:
        if (json.IsInt64())
            out = PlistValue(static_cast<long long>(json.GetInt64()));
        else if (json.IsUint64())
            out = PlistValue(static_cast<unsigned long long>(json.GetUint64()));
        else
            out = PlistValue(json.GetDouble());
        return true;
    case rapidjson::kStringType:
        out = PlistValue(std::string(json.GetString(), json.GetStringLength()));
        return true;
    case rapidjson::kArrayType: {
        PlistValue array = PlistValue::array();
        for (const auto& item : json.GetArray()) {
            PlistValue value;
            if (!fromJson(item, value, depth + 1))
                return false;
            array.addObject(std::move(value));
        }
        out = std::move(array);
        return true;
    }
    case rapidjson::kObjectType: {
        PlistValue dictionary = PlistValue::dictionary();
        for (const auto& member : json.GetObject()) {
            PlistValue value;
            if (!fromJson(member.value, value, depth + 1))
                return false;
            dictionary.setObject(std::move(value),
                                 std::string(member.name.GetString(), member.name.GetStringLength()));
        }
        out = std::move(dictionary);
        return true;
    }
    }
    return false;
}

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
        if (type == 'c')
            return writer.Bool(value.boolValue());
        if (type == 'f' || type == 'd') {
            const double real = value.doubleValue();
            return std::isfinite(real) && writer.Double(real);
        }
        if (type == 'C' || type == 'S' || type == 'I' || type == 'L' || type == 'Q')
            return writer.Uint64(value.unsignedLongLongValue());
        return writer.Int64(value.longLongValue());
    }
    case PlistValue::Kind::String:
        return writer.String(value.stringValue().data(), static_cast<rapidjson::SizeType>(value.stringValue().size()));
    case PlistValue::Kind::Data:
        return false;
    case PlistValue::Kind::Array:
        writer.StartArray();
        for (const PlistValue& item : value.arrayValue())
            if (!toJson(item, writer, depth + 1))
                return false;
        return writer.EndArray();
    case PlistValue::Kind::Dictionary:
        writer.StartObject();
        for (const auto& [key, item] : value.dictionaryValue()) {
            writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
            if (!toJson(item, writer, depth + 1))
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
    rapidjson::Document document;
    const std::string text(data.begin(), data.end());
    // Iterative parsing: deep nesting in outside input cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                   rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
    if (document.HasParseError()) {
        fail(error, kReadCorrupt,
             std::string("The data couldn't be read: ") + rapidjson::GetParseError_En(document.GetParseError()) +
                 " at offset " + std::to_string(document.GetErrorOffset()));
        return {};
    }
    if (!document.IsArray() && !document.IsObject()) {
        fail(error, kReadCorrupt, "The data couldn't be read: the top level is neither an array nor an object");
        return {};
    }
    PlistValue result;
    if (!fromJson(document, result, 0)) {
        fail(error, kReadCorrupt, "The data couldn't be read: nesting too deep");
        return {};
    }
    return result;
}

NSData NSJSONSerialization::dataWithJSONObject(const PlistValue& object, NSJSONWritingOptions options,
                                               NSErrorPtr* error)
{
    rapidjson::StringBuffer buffer;
    const bool written = isContainer(object) &&
        ((options & NSJSONWritingPrettyPrinted)
             ? write<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(object, buffer)
             : write<rapidjson::Writer<rapidjson::StringBuffer>>(object, buffer));
    if (!written) {
        fail(error, kWriteInvalid, "Invalid object for JSON: not an array or dictionary of JSON values");
        return {};
    }
    const char* text = buffer.GetString();
    return NSData(text, text + buffer.GetSize());
}

bool NSJSONSerialization::isValidJSONObject(const PlistValue& object)
{
    rapidjson::StringBuffer buffer;
    return isContainer(object) && write<rapidjson::Writer<rapidjson::StringBuffer>>(object, buffer);
}
