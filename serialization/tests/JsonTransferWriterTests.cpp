/*
 * Pins down the exact text that the JSON writer prints, compact and pretty. A test feeds values
 * and levels to a writer, then prints the document it has gathered; printing leaves that document
 * unchanged, so one writer can be printed repeatedly. Flags reach a value from three places: the
 * writer's constructor, the stack of pushed meta flags, and the field's own argument. The device
 * description tests go through the same output by way of a whole structure.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <limits>
#include <string>

#include "serialization/InputDeviceDescription.h"
#include "serialization/JsonTransferWriter.h"

namespace
{
std::string Print(const JsonTransferWriter& writer, int32_t outputFlags = 0)
{
    core::string text(MemLabelId::String);
    writer.OutputToString(text, outputFlags);
    // Copied into a std::string up to the first NUL, which loses nothing as long as the writer
    // escapes NULs inside strings.
    return text.c_str();
}

TEST(JsonTransferWriterTest, PrintsNamedMembersInOrderWithDuplicatesKept)
{
    // With no members the pretty form has no line break or indent either.
    JsonTransferWriter empty(0);
    EXPECT_EQ(Print(empty), "{}");
    EXPECT_EQ(Print(empty, JsonTransferWriter::kOutputPretty), "{}");

    JsonTransferWriter writer(0);
    writer.TransferInt(-1, "a", 0);
    writer.TransferInt(2147483647, "b", 0);
    writer.TransferString(core::string("q\"\\\n\x01\xC3\xA9", MemLabelId::String), "a", 0);
    EXPECT_EQ(Print(writer), "{\"a\":-1,\"b\":2147483647,\"a\":\"q\\\"\\\\\\n\\u0001\xC3\xA9\"}");
    EXPECT_EQ(Print(writer, JsonTransferWriter::kOutputPretty),
              "{\n    \"a\": -1,\n    \"b\": 2147483647,\n    \"a\": \"q\\\"\\\\\\n\\u0001\xC3\xA9\"\n}");

    // Starts with old text and is printed into twice: appending instead of replacing would leave
    // the old text or two documents in it.
    core::string reused("old text", MemLabelId::String);
    writer.OutputToString(reused, 0);
    writer.OutputToString(reused, 0);
    EXPECT_EQ(std::string(reused.c_str()), Print(writer)) << "printing replaces and does not change the document";
}

// An engine string holds its length: a NUL inside it is a character to escape,
// not its end.
TEST(JsonTransferWriterTest, StringsKeepTheCharactersAfterANul)
{
    JsonTransferWriter writer(0);
    // The length 4 counts the explicit NUL; without a length the literal would be taken as ending
    // after "pad".
    writer.TransferString(core::string("pad\0", 4, MemLabelId::String), "a", 0);
    writer.TransferString(core::string("x\0y\0z", 5, MemLabelId::String), "b", 0);
    EXPECT_EQ(Print(writer), "{\"a\":\"pad\\u0000\",\"b\":\"x\\u0000y\\u0000z\"}");
}

// Device names come from the platform and may hold any bytes; the reader on the
// other side refuses a document that is not UTF-8, so each malformed sequence
// prints as one replacement character and the rest of the text stays.
TEST(JsonTransferWriterTest, MalformedUtf8PrintsAsReplacementCharacters)
{
    // A sequence cut short yields one replacement and the byte that broke it is kept: E2 82 before
    // "x" prints one replacement, then "x", and a quote there is still escaped. The overlong C0
    // AF, the surrogate ED A0 80 and F4 90 80 80, which lies above U+10FFFF, also yield one each.
    // F8 can't start a sequence, so it and its four continuation bytes yield five. The last row
    // holds valid sequences of two, three and four bytes, which must not change.
    const struct
    {
        std::string text;
        const char* printed;
    } cases[] = {
        {"a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"pad\xFF", "pad\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xE2\x82\"", "\xEF\xBF\xBD\\\""},
        {"\xC0\xAF", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"},
        {"\xF8\x88\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("\xC3\0z", 3), "\xEF\xBF\xBD\\u0000z"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
    {
        JsonTransferWriter writer(0);
        // The size is passed along so that the row with a NUL inside reaches the writer whole.
        writer.TransferString(core::string(c.text.data(), c.text.size(), MemLabelId::String), "s", 0);
        EXPECT_EQ(Print(writer), std::string("{\"s\":\"") + c.printed + "\"}") << c.printed;
        EXPECT_EQ(Print(writer, JsonTransferWriter::kOutputPretty), std::string("{\n    \"s\": \"") + c.printed + "\"\n}");
    }

    InputDeviceDescription description;
    description.interfaceName = "iOS";
    // E9 announces a three-byte sequence, but a space follows: it becomes one replacement and the
    // space stays. FF becomes another.
    description.product = core::string("Pad\xE9 \xFF", MemLabelId::String);
    core::string json(MemLabelId::String);
    WriteInputDeviceDescriptionJson(description, json);
    rapidjson::Document parsed;
    // RapidJSON checks the encoding of strings only when given this flag; without it, malformed
    // bytes could parse without an error.
    parsed.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str(), json.size());
    ASSERT_FALSE(parsed.HasParseError()) << json.c_str();
    EXPECT_STREQ(parsed["product"].GetString(), "Pad\xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST(JsonTransferWriterTest, MarkedFieldsAreLeftOutOnlyWhenTheTransferAsks)
{
    // Only the middle row, with both the writer's flag and the field's mark, drops the member.
    // Either one alone leaves it in.
    const struct
    {
        uint64_t transferFlags;
        int32_t metaFlags;
        const char* printed;
    } cases[] = {
        {0, JsonTransferWriter::kJsonSkippableField, "{\"x\":1}"},
        {JsonTransferWriter::kSkipMarkedFields, JsonTransferWriter::kJsonSkippableField, "{}"},
        {JsonTransferWriter::kSkipMarkedFields, 0, "{\"x\":1}"},
    };
    for (const auto& c : cases)
    {
        JsonTransferWriter writer(c.transferFlags);
        writer.TransferInt(1, "x", c.metaFlags);
        EXPECT_EQ(Print(writer), c.printed) << c.transferFlags << " " << c.metaFlags;
    }
}

TEST(JsonTransferWriterTest, MetaFlagsAreInheritedByNestedLevels)
{
    JsonTransferWriter writer(0);
    writer.PushMetaFlags(0x100);
    // A pushed entry is combined with the one below it, so 0x100 and then 0x1000000 give
    // 0x1000100.
    writer.PushMetaFlags(0x1000000);
    EXPECT_EQ(writer.GetMetaFlags(), 0x1000100);
    writer.PopMetaFlags();
    writer.PopMetaFlags();
    // One pop more than there were pushes; it must leave the bottom entry, which is 0, in place.
    writer.PopMetaFlags();
    EXPECT_EQ(writer.GetMetaFlags(), 0) << "the bottom entry stays";
}

TEST(JsonTransferWriterTest, LevelsAttachToTheEnclosingLevel)
{
    JsonTransferWriter writer(0);
    writer.BeginNode("a");
    writer.TransferInt(1, "x", 0);
    writer.BeginNode("b");
    // The version prints as the string "2", not as a number, and as a member of the level open at
    // that moment, "b".
    writer.WriteSerializedVersion(2);
    writer.EndNode();
    writer.EndNode();
    // Both levels are closed by now, so "y" lands beside "a" in the root.
    writer.TransferInt(3, "y", 0);
    EXPECT_EQ(Print(writer), "{\"a\":{\"x\":1,\"b\":{\"serializedVersion\":\"2\"}},\"y\":3}");
    // No level is open here, so this call has nothing to close and the root must survive it.
    writer.EndNode();
    EXPECT_EQ(Print(writer), "{\"a\":{\"x\":1,\"b\":{\"serializedVersion\":\"2\"}},\"y\":3}") << "an unpaired end changes nothing";
}

TEST(InputDeviceDescriptionTest, PrintsSixStringMembersAndCapabilitiesOnlyWhenSet)
{
    // Members left empty still print as "", while capabilities is absent until it has text.
    InputDeviceDescription description;
    description.interfaceName = "iOS";
    description.type = "Touchscreen";
    core::string json(MemLabelId::String);
    WriteInputDeviceDescriptionJson(description, json);
    EXPECT_STREQ(json.c_str(),
                 "{\"interface\":\"iOS\",\"type\":\"Touchscreen\",\"product\":\"\",\"manufacturer\":\"\",\"serial\":\"\",\"version\":\"\"}");
    // The capabilities are JSON themselves but are stored as a string, so their quotes come out
    // escaped rather than as a nested object.
    description.capabilities = "{\"controllerType\":1}";
    WriteInputDeviceDescriptionJson(description, json);
    EXPECT_STREQ(json.c_str(), "{\"interface\":\"iOS\",\"type\":\"Touchscreen\",\"product\":\"\",\"manufacturer\":\"\",\"serial\":\"\","
                               "\"version\":\"\",\"capabilities\":\"{\\\"controllerType\\\":1}\"}");
}
}  // namespace

namespace
{
TEST(JsonTransferWriterTest, DoublesPrintTheirShortestFormWithNanInfinityAndUnsignedZero)
{
    // NaN and the infinities print as bare words, which standard JSON has no form for, so a reader
    // must accept them specially. Negative zero loses its sign, and a whole number keeps ".0",
    // which marks it as a double.
    const struct
    {
        double value;
        const char* printed;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {-0.0, "0.0"},
        {0.0, "0.0"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-2.5e-300, "-2.5e-300"},
    };
    for (const auto& c : cases)
    {
        JsonTransferWriter writer(0);
        writer.TransferDouble(c.value, "d", 0);
        EXPECT_EQ(Print(writer), std::string("{\"d\":") + c.printed + "}") << c.printed;
        EXPECT_EQ(Print(writer, JsonTransferWriter::kOutputPretty), std::string("{\n    \"d\": ") + c.printed + "\n}") << c.printed;
    }
}

TEST(JsonTransferWriterTest, IntegersKeepTheirWidthAndBytesTurnBooleanUnderTheInheritedFlag)
{
    JsonTransferWriter writer(0);
    // The value is 4294967296 + 5; cut to 32 bits it would print as 5.
    writer.TransferInt64(int64_t(1) << 32 | 5, "wide", 0);
    writer.TransferInt64(std::numeric_limits<int64_t>::min(), "min", 0);
    writer.TransferUInt64(std::numeric_limits<uint64_t>::max(), "max", 0);
    writer.TransferBool(true, "flag", 0);
    writer.TransferUInt8(200, "byte", 0);
    // Pushed before the level opens, so "inner" inherits it: 0 prints as false and 7, like any
    // nonzero byte, as true. Once popped, the byte 1 prints as a number again.
    writer.PushMetaFlags(JsonTransferWriter::kIntegerAsBoolean);
    writer.BeginNode("inner");
    writer.TransferUInt8(0, "off", 0);
    writer.TransferUInt8(7, "on", 0);
    writer.EndNode();
    writer.PopMetaFlags();
    writer.TransferUInt8(1, "after", 0);
    EXPECT_EQ(Print(writer), "{\"wide\":4294967301,\"min\":-9223372036854775808,\"max\":18446744073709551615,\"flag\":true,\"byte\":200,"
                             "\"inner\":{\"off\":false,\"on\":true},\"after\":1}");
}

// Under the flag, of the field or of an enclosing level, both 64-bit kinds print
// their eight bytes least significant first; the readers decode that text.
TEST(JsonTransferWriterTest, SixtyFourBitIntegersPrintAsHexTextUnderTheInheritedFlag)
{
    // For 256 the low byte is 00 and the next is 01, hence "0001000000000000". The flag works the
    // same from the field or from the enclosing level. The boolean flag doesn't touch 64-bit
    // values, so all bits set still prints as -1 when signed.
    const struct
    {
        bool isSigned;
        uint64_t bits;
        int32_t fieldFlags;
        int32_t enclosingFlags;
        const char* printed;
    } cases[] = {
        {true, 1, JsonTransferWriter::kInteger64AsHex, 0, "\"0100000000000000\""},
        {true, 256, 0, JsonTransferWriter::kInteger64AsHex, "\"0001000000000000\""},
        {true, ~uint64_t(0), JsonTransferWriter::kInteger64AsHex, 0, "\"ffffffffffffffff\""},
        {false, 0x0123456789abcdefu, 0, JsonTransferWriter::kInteger64AsHex, "\"efcdab8967452301\""},
        {false, 0, JsonTransferWriter::kInteger64AsHex, 0, "\"0000000000000000\""},
        {true, ~uint64_t(0), 0, JsonTransferWriter::kIntegerAsBoolean, "-1"},
        {false, 256, 0, 0, "256"},
    };
    for (const auto& c : cases)
    {
        JsonTransferWriter writer(0);
        writer.PushMetaFlags(c.enclosingFlags);
        if (c.isSigned)
            writer.TransferInt64(static_cast<int64_t>(c.bits), "v", c.fieldFlags);
        else
            writer.TransferUInt64(c.bits, "v", c.fieldFlags);
        writer.PopMetaFlags();
        EXPECT_EQ(Print(writer), std::string("{\"v\":") + c.printed + "}") << c.printed;
    }
    // The flag is passed with the first field only, so the same value 5 prints as hex text and
    // then as a plain number.
    JsonTransferWriter writer(0);
    writer.TransferUInt64(5, "hex", JsonTransferWriter::kInteger64AsHex);
    writer.TransferUInt64(5, "after", 0);
    EXPECT_EQ(Print(writer), "{\"hex\":\"0500000000000000\",\"after\":5}") << "a field's flag ends with the field";
}
}  // namespace
