/*
 * Checks JsonDocument, a wrapper around a cJSON tree, by parsing text or building a tree through
 * the setters and then comparing what the getters or print() give back. The cases pin down what
 * happens at the edges: a missing root, a member of another kind, a text past the length limit,
 * nesting past the depth bound, and numbers that are hard to round. Others follow ownership of
 * cJSON nodes as they are copied, appended, detached and adopted.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/tests/HeapWatch.h"
#include "extension/json/JsonDocument.h"

namespace
{
TEST(JsonDocumentTest, GettersAnswerOnlyForMembersOfTheirKind)
{
    const JsonDocument document(R"({"path":"/m","flag":1,"yes":true,"no":false,"n":7.6,"empty":""})");
    EXPECT_TRUE(document.hasMember("Path")) << "letter case is ignored";
    EXPECT_FALSE(document.hasMember(""));
    EXPECT_FALSE(document.hasMember(nullptr));
    // Asking with both fallbacks tells a fallback from a conversion: a number read as a boolean
    // would give the same answer twice.
    EXPECT_TRUE(document.getBool("flag", true)) << "the number 1 gives the fallback";
    EXPECT_FALSE(document.getBool("flag", false));
    EXPECT_TRUE(document.getBool("yes", false));
    EXPECT_FALSE(document.getBool("no", true));
    // The fraction is cut off, not rounded: 7.6 gives 7, not 8.
    EXPECT_EQ(document.getInt("n", -1), 7);
    EXPECT_EQ(document.getInt("path", -1), -1);
    EXPECT_DOUBLE_EQ(document.getDouble("n", 0), 7.6);
    EXPECT_DOUBLE_EQ(document.getDouble("missing", 2.5), 2.5);

    // A failed read must leave the caller's string alone, whereas an empty member counts as found
    // and overwrites it.
    std::string out = "kept";
    EXPECT_FALSE(document.getString("flag", out));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(document.getString("PATH", out));
    EXPECT_EQ(out, "/m");
    EXPECT_TRUE(document.getString("empty", out));
    EXPECT_EQ(out, "");
}

TEST(JsonDocumentTest, ATextThatDoesNotParseLeavesAnEmptyDocument)
{
    for (const char* text : {"{\"a\":", "", "nonsense"})
    {
        JsonDocument document(text);
        EXPECT_EQ(document.root(), nullptr) << text;
        EXPECT_EQ(document.getInt("a", 3), 3);
        // Without a root the setter has nowhere to put the member and must not create an object,
        // so print() stays empty.
        document.setInt("a", 1);
        EXPECT_EQ(document.print(), "") << text;
    }
    JsonDocument none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.root(), nullptr);
}

// Property values come from the host: a long array of small numbers would cost
// some 30 to 40 times its text in parsed nodes.
TEST(JsonDocumentTest, ATextPastTheLimitIsNotParsedAndCostsNothingWhileOneAtItParses)
{
    const size_t limit = JsonDocument::kMaxTextBytes;
    const std::string head = R"({"path":")", tail = "\"}";
    const std::string atLimit = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(atLimit.size(), limit);
    std::string path;
    EXPECT_TRUE(JsonDocument(atLimit).getString("path", path));
    EXPECT_EQ(path.size(), limit - head.size() - tail.size());
    // The added space would still be valid JSON, so only the length can cause the refusal.
    EXPECT_EQ(JsonDocument(atLimit + " ").root(), nullptr) << "one byte past the limit";

    std::string numbers = "[0";
    while (numbers.size() < 4 * limit)
        numbers += ",0";
    numbers += "]";
    if (!HeapWatch::Available())
        GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
    // The text is built before the watch starts, so its own growth does not count against the
    // bound.
    HeapWatch::Start();
    {
        const JsonDocument document(numbers);
        EXPECT_EQ(document.root(), nullptr);
    }
    EXPECT_LT(HeapWatch::Stop(), size_t(4096)) << "against some 30 times the text in nodes";
}

TEST(JsonDocumentTest, SettersAddReplaceAndDeleteMembersInInsertionOrder)
{
    JsonDocument document;
    document.makeObject();
    document.setInt("code", 3);
    document.setString("message", "text");
    document.setBool("on", true);
    // This is the largest 32-bit unsigned value; passing through a signed int would print -1.
    document.setUnsigned("color", 4294967295u);
    document.setDouble("scale", 1.5);
    EXPECT_EQ(document.print(), R"({"code":3,"message":"text","on":true,"color":4294967295,"scale":1.5})");

    // The replacement keeps the member's position: message stays second although its kind changes.
    document.setInt("message", 4);      // another kind: replaced by a number
    document.setInt("code", 5);         // a number: its value set
    document.setBool("on", true);       // same boolean: stays
    // A null string deletes the member, so scale disappears below, while a name that is absent or
    // null changes nothing.
    document.setString("missing", nullptr);
    document.setString("scale", nullptr);
    document.setInt(nullptr, 1);
    EXPECT_EQ(document.print(), R"({"code":5,"message":4,"on":true,"color":4294967295})");
}

TEST(JsonDocumentTest, ObjectsAreCopiedArraysAppendedAndRootsHandedOver)
{
    JsonDocument inner(R"({"scenePath":"/m/resource/"})");
    JsonDocument outer;
    outer.makeObject();
    outer.setObject("sceneInfo", inner.root());
    outer.setObject("ignored", nullptr);
    inner.reset();
    EXPECT_EQ(outer.print(), R"({"sceneInfo":{"scenePath":"/m/resource/"}})") << "a deep copy outlives its source";

    JsonDocument ids;
    EXPECT_FALSE(ids.appendInt(1));
    ids.makeArray();
    EXPECT_TRUE(ids.appendInt(12));
    EXPECT_TRUE(ids.appendItem(cJSON_CreateString("x")));
    EXPECT_EQ(ids.print(), R"([12,"x"])");

    // After detach() the caller owns the tree, and adopt() passes that duty on; without it the
    // nodes would leak.
    cJSON* root = ids.detach();
    EXPECT_EQ(ids.root(), nullptr);
    JsonDocument adopted;
    adopted.adopt(root);
    EXPECT_EQ(adopted.print(), R"([12,"x"])");

    JsonDocument text;
    text.adopt(cJSON_CreateString("abc"));
    EXPECT_EQ(text.print(), "abc") << "a string root prints without quotes";
}

// Numbers in messages from the host and the peer take the double nearest to
// their text, however long the text or large the exponent of a zero.
TEST(JsonDocumentTest, NumbersReadAsTheNearestDouble)
{
    const struct
    {
        std::string text;
        // Bits are compared because 0.0 == -0.0 would hide a lost sign. With 322 zeros the value
        // is about 1.84e-323, or 3.73 times the smallest subnormal, so it rounds to 4. The last
        // text lies just above the midpoint between 1 and the next double, so it rounds up.
        uint64_t bits;
    } cases[] = {
        { "0.1", 0x3FB999999999999Au },
        { "0E225", 0x0u },
        { "-0e308", 0x8000000000000000u },
        { "0." + std::string(400, '0') + "18446744073709551612", 0x0u },
        { "0." + std::string(322, '0') + "18446744073709551612", 0x4u },
        { "1" + std::string(69, '0'), 0x4E428BC8ABE49F64u },
        { "1.00000000000000011102230246251565404236316680908203126", 0x3FF0000000000001u },
    };
    for (const auto& test : cases)
    {
        const JsonDocument document("{\"n\":" + test.text + "}");
        ASSERT_TRUE(document.hasMember("n")) << test.text;
        const double read = document.getDouble("n", 7);
        uint64_t bits = 0;
        std::memcpy(&bits, &read, sizeof bits);
        EXPECT_EQ(bits, test.bits) << test.text << " read as " << read;
    }
}

// Nesting past the parser's bound leaves the document empty; what it reads
// is printed, copied and freed.
TEST(JsonDocumentTest, DeepNestingIsRefusedPastTheBound)
{
    // The object counts as the first level: nested(3) gives {"a":[[]]}.
    const auto nested = [](size_t depth) {
        std::string text = "{\"a\":";
        text += std::string(depth - 1, '[') + std::string(depth - 1, ']');
        return text + "}";
    };
    {
        const JsonDocument deepest(nested(1000));
        ASSERT_TRUE(deepest.hasMember("a"));
        EXPECT_EQ(deepest.print(), nested(1000));
        JsonDocument copy;
        copy.makeObject();
        copy.setObject("b", deepest.root());
        // Wrapping adds the six characters of {"b":}. The copy is 1001 levels deep, so the bound
        // applies to parsing, not to copying or printing.
        EXPECT_EQ(copy.print().size(), nested(1000).size() + 6);
    }
    std::string objects;
    // Each round adds five bytes, so the text ends at least four short of the limit and is not
    // refused for its length.
    while (objects.size() < JsonDocument::kMaxTextBytes - 8)
        objects += "{\"a\":";
    for (const std::string& text : { nested(1001), std::string(JsonDocument::kMaxTextBytes, '['),
                                     std::string(JsonDocument::kMaxTextBytes / 2, '[') + std::string(JsonDocument::kMaxTextBytes / 2, ']'), objects })
        EXPECT_EQ(JsonDocument(text).root(), nullptr) << text.substr(0, 20);
}
}  // namespace
