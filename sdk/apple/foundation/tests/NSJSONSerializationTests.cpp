#include "sdk/apple/foundation/NSJSONSerialization.h"
#include "sdk/apple/foundation/NSString.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

PlistValue parse(const std::string& text, NSErrorPtr* error = nullptr)
{
    return NSJSONSerialization::JSONObjectWithData(dataUsingEncoding(text), NSJSONReadingMutableContainers, error);
}

std::string write(const PlistValue& object, NSJSONWritingOptions options = 0, NSErrorPtr* error = nullptr)
{
    return stringWithData(NSJSONSerialization::dataWithJSONObject(object, options, error));
}

TEST(NSJSONSerialization, ReadsValuesWithTheirTypeCodes)
{
    NSErrorPtr error;
    const PlistValue message = parse(
        R"({"enable":true,"count":5,"ratio":1.5,"big":18446744073709551615,"neg":-3,"name":"\u00e9t\u00e9","list":[null,{}]})",
        &error);
    ASSERT_EQ(error, nullptr);
    ASSERT_TRUE(message.isDictionary());
    EXPECT_EQ(message.allKeys(), (std::vector<std::string>{"enable", "count", "ratio", "big", "neg", "name", "list"}));
    EXPECT_STREQ(message.objectForKey("enable")->objCType(), "c");
    EXPECT_TRUE(message.objectForKey("enable")->boolValue());
    EXPECT_STREQ(message.objectForKey("count")->objCType(), "q");
    EXPECT_STREQ(message.objectForKey("ratio")->objCType(), "d");
    EXPECT_STREQ(message.objectForKey("big")->objCType(), "Q");
    EXPECT_EQ(message.objectForKey("big")->unsignedLongLongValue(), std::numeric_limits<unsigned long long>::max());
    EXPECT_EQ(message.objectForKey("neg")->intValue(), -3);
    EXPECT_EQ(message.objectForKey("name")->stringValue(), "\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(message.objectForKey("list")->objectAtIndex(0).isNull());
}

TEST(NSJSONSerialization, WritesInInsertionOrderAndRoundTrips)
{
    NSMutableDictionary object = PlistValue::dictionary();
    object.setObject("setFGVideo", "method");
    object.setObject(true, "enable");
    object.setObject(0, "backgroundEffect");
    object.setObject(-2.5, "scale");
    object.setObject("quote\" and \\", "text");
    EXPECT_EQ(write(object),
              R"({"method":"setFGVideo","enable":true,"backgroundEffect":0,"scale":-2.5,"text":"quote\" and \\"})");

    const std::string pretty = write(object, NSJSONWritingPrettyPrinted);
    EXPECT_NE(pretty.find('\n'), std::string::npos);
    const PlistValue back = parse(pretty);
    EXPECT_EQ(back, object);
    EXPECT_STREQ(back.objectForKey("enable")->objCType(), "c");
}

TEST(NSJSONSerialization, RefusesMalformedInputWithAnError)
{
    const std::string bad[] = {
        "",
        "5",                 // fragment
        "\"text\"",          // fragment
        "null",              // fragment
        "{",
        "{\"a\":1,}",
        "{} trailing",
        "[\"\xC3\x28\"]",    // invalid UTF-8
        std::string(100000, '['),
    };
    for (const std::string& text : bad) {
        NSErrorPtr error;
        EXPECT_TRUE(parse(text, &error).isNull()) << text.substr(0, 20);
        ASSERT_NE(error, nullptr) << text.substr(0, 20);
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    // A null error pointer is allowed.
    EXPECT_TRUE(parse("{").isNull());
}

TEST(NSJSONSerialization, RefusesObjectsJSONCannotHold)
{
    NSMutableArray nan = PlistValue::array();
    nan.addObject(std::numeric_limits<double>::quiet_NaN());
    NSMutableArray data = PlistValue::array();
    data.addObject(NSData{1, 2});
    PlistValue deep = PlistValue::array();
    for (int i = 0; i < 1000; ++i) {
        PlistValue outer = PlistValue::array();
        outer.addObject(std::move(deep));
        deep = std::move(outer);
    }

    for (const PlistValue& object : {nan, data, PlistValue(5), PlistValue("text"), deep}) {
        NSErrorPtr error;
        EXPECT_TRUE(write(object, 0, &error).empty());
        EXPECT_NE(error, nullptr);
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(object));
    }
    EXPECT_TRUE(NSJSONSerialization::isValidJSONObject(PlistValue::array()));
}

} // namespace
