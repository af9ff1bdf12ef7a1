// Property-list files from outside that libplist cannot be trusted with: they
// are refused before parsing, quickly, and the process lives on.
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSUserDefaults.h"
#include "sdk/apple/foundation/PlistInputCheck.h"
#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/tests/TempFolder.h"

#include "cmake/fuzz/SourceFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

PlistValue readBytes(const TempFolder& folder, const std::string& bytes)
{
    const std::string path = folder.path("list.plist");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return PlistValue::dictionaryWithContentsOfFile(path);
}

// A binary list: `objects` are the encoded objects (references one byte wide,
// offsets four), the first of them the top object.
std::string binaryList(const std::vector<std::string>& objects, std::uint8_t referenceSize = 1)
{
    std::string bytes = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        bytes += object;
    }
    const std::uint64_t table = bytes.size();
    for (std::uint32_t offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>(offset >> shift);
    std::string trailer(6, '\0');
    trailer += static_cast<char>(4);
    trailer += static_cast<char>(referenceSize);
    for (std::uint64_t value : {std::uint64_t{objects.size()}, std::uint64_t{0}, table})
        for (int shift = 56; shift >= 0; shift -= 8)
            trailer += static_cast<char>(value >> shift);
    return bytes + trailer;
}

std::string ascii(const std::string& text)
{
    return static_cast<char>(0x50 | text.size()) + text;
}

TEST(PlistFileBounds, RefusesTheReproducers)
{
    for (const char* name : {"plist_bin_utf16_string_with_nul.plist", "plist_bin_utf16_key_with_nul.plist",
                             "plist_bin_dag_2pow20_324bytes.plist", "plist_bin_dag_2pow40.plist"}) {
        const std::string bytes = ReadSourceFile(std::string("sdk/apple/foundation/fuzz/repro/foundation_plist_fuzz/") + name);
        ASSERT_FALSE(bytes.empty()) << name;
        TempFolder folder;
        EXPECT_TRUE(readBytes(folder, bytes).isNull()) << name;
    }
}

// Each public way in reads `bytes`: true when it logs the list refused and gives
// nothing of it (`key` is a top-level key the list would give).
struct RefusedEverywhere {
    std::vector<std::string> readers; // the ways in that did not refuse it
};

RefusedEverywhere readEverywhere(const std::string& bytes, const std::string& key)
{
    RefusedEverywhere result;
    const auto refuses = [&result](const char* reader, const auto& read) {
        std::string logged;
        const NSLogCapture previous = NSLogSetCapture([&logged](const std::string& message) { logged += message; });
        const bool empty = read();
        NSLogSetCapture(previous);
        if (!empty || logged.find("refused") == std::string::npos)
            result.readers.push_back(reader);
    };
    TempFolder folder;
    const std::string file = folder.path("list.plist");
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    refuses("bytes", [&] { return PlistValue::propertyListWithData(bytes).isNull(); });
    refuses("file", [&] { return PlistValue::dictionaryWithContentsOfFile(file).isNull(); });
    refuses("user defaults", [&] { return !NSUserDefaults(file).objectForKey(key).has_value(); });
    TempFolder bundleFolder;
    std::ofstream(bundleFolder.path("Info.plist"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    refuses("bundle info", [&] {
        const NSBundlePtr bundle = NSBundle::bundleWithPath(bundleFolder.path());
        return bundle && bundle->infoDictionary().count() == 0;
    });
    return result;
}

TEST(PlistFileBounds, EveryWayInRefusesTheReproducersAndDeepNesting)
{
    const auto deepXml = [](int depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
        for (int i = 0; i < depth; ++i)
            text += "<array>";
        for (int i = 0; i < depth; ++i)
            text += "</array>";
        return text + "</dict></plist>";
    };
    const auto reproducer = [](const char* name) {
        return ReadSourceFile(std::string("sdk/apple/foundation/fuzz/repro/foundation_plist_fuzz/") + name);
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* key;
    } cases[] = {
        {"UTF-16 string with U+0000", reproducer("plist_bin_utf16_string_with_nul.plist"), "a"},
        {"UTF-16 key with U+0000", reproducer("plist_bin_utf16_key_with_nul.plist"), "k"},
        {"2^20 shared arrays", reproducer("plist_bin_dag_2pow20_324bytes.plist"), "a"},
        {"2^40 shared arrays", reproducer("plist_bin_dag_2pow40.plist"), "a"},
        {"XML a million levels deep", deepXml(1000000), "a"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        ASSERT_FALSE(entry.bytes.empty());
        EXPECT_EQ(readEverywhere(entry.bytes, entry.key).readers, std::vector<std::string>{});
    }
    // The same ways in read a list that is sound.
    const std::string sound = deepXml(3);
    EXPECT_EQ(readEverywhere(sound, "a").readers.size(), 4u);
}

std::string bigEndian32(std::uint32_t value)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(value >> shift);
    return bytes;
}

// Lists of a few megabytes with hundreds of thousands of entries read in linear time.
TEST(PlistFileBounds, ReadsWideContainersInLinearTime)
{
    constexpr std::uint32_t kCount = 200000;
    // {"0": 0, "1": 1, ...}: every key and value its own object.
    std::string dictionary = "\xDF\x12" + bigEndian32(kCount);
    for (std::uint32_t object = 1; object <= 2 * kCount; ++object)
        dictionary += bigEndian32(object);
    std::vector<std::string> objects = {dictionary};
    for (std::uint32_t key = 0; key < kCount; ++key)
        objects.push_back(ascii(std::to_string(key)));
    for (std::uint32_t value = 0; value < kCount; ++value)
        objects.push_back("\x12" + bigEndian32(value));

    TempFolder folder;
    const PlistValue wide = readBytes(folder, binaryList(objects, 4));
    ASSERT_EQ(wide.count(), kCount);
    EXPECT_EQ(wide.dictionaryValue().back().first, std::to_string(kCount - 1));
    EXPECT_EQ(wide.dictionaryValue().back().second.intValue(), static_cast<int>(kCount - 1));

    // {"k": [true, true, ...]}: a million items, each its own object.
    constexpr std::uint32_t kItems = 1u << 20;
    std::vector<std::string> listed = {std::string("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9), "\x51k"};
    std::string array = "\xAF\x12" + bigEndian32(kItems);
    for (std::uint32_t item = 0; item < kItems; ++item)
        array += bigEndian32(3 + item);
    listed.push_back(array);
    listed.resize(3 + kItems, "\x09");
    const PlistValue holder = readBytes(folder, binaryList(listed, 4));
    ASSERT_TRUE(holder.isDictionary());
    ASSERT_NE(holder.objectForKey("k"), nullptr);
    EXPECT_EQ(holder.objectForKey("k")->count(), kItems);

    // {"a": 1, "b": 2, "a": 3}: a repeated key keeps its first place and takes the last value.
    const PlistValue repeated = readBytes(folder, binaryList({std::string("\xD3\x01\x02\x01\x03\x04\x05", 7), ascii("a"),
                                                              ascii("b"), "\x10\x01", "\x10\x02", "\x10\x03"}));
    EXPECT_EQ(repeated.allKeys(), (std::vector<std::string>{"a", "b"}));
    ASSERT_NE(repeated.objectForKey("a"), nullptr);
    EXPECT_EQ(repeated.objectForKey("a")->intValue(), 3);
}

TEST(PlistFileBounds, ReadsSharedLeavesAndRefusesSharedSubtreesThatMultiply)
{
    TempFolder folder;
    // {"a": "v", "b": "v"}: one string object referenced twice, as writers share equal values.
    const PlistValue shared = readBytes(folder, binaryList({std::string("\xD2\x01\x02\x03\x03", 5), ascii("a"), ascii("b"), ascii("v")}));
    ASSERT_TRUE(shared.isDictionary());
    EXPECT_EQ(shared.objectForKey("b")->stringValue(), "v");

    // {"k": level 0}, each level an array holding the next level twice: 2^24 values for 30 objects.
    std::vector<std::string> objects = {std::string("\xD1\x01\x02", 3), ascii("k")};
    for (int level = 0; level < 24; ++level) {
        const char next = static_cast<char>(objects.size() + 1);
        objects.push_back(std::string("\xA2", 1) + next + next);
    }
    objects.push_back(ascii("leaf"));
    EXPECT_TRUE(readBytes(folder, binaryList(objects)).isNull());
}

// One string or data object of a megabyte, shared by 100,000 references or more:
// each reference is read as a copy of its own, 200 GB from a file of 2 MB.
TEST(PlistFileBounds, RefusesSharedLeavesThatMultiplyTheirBytes)
{
    constexpr std::uint32_t kReferences = 200000;
    constexpr std::uint32_t kBytes = 1u << 20;
    std::string items = "\xAF\x12" + bigEndian32(kReferences);
    for (std::uint32_t item = 0; item < kReferences; ++item)
        items += bigEndian32(3);
    // Half as many keys: a value each, and as many values as the list builds in all.
    constexpr std::uint32_t kKeys = kReferences / 2;
    std::string valuesOnly = "\xDF\x12" + bigEndian32(kKeys);
    for (std::uint32_t key = 0; key < kKeys; ++key)
        valuesOnly += bigEndian32(4 + key);
    for (std::uint32_t key = 0; key < kKeys; ++key)
        valuesOnly += bigEndian32(3);
    const struct {
        const char* name;
        std::string leaf;
    } leaves[] = {
        {"ASCII string", "\x5F\x12" + bigEndian32(kBytes) + std::string(kBytes, 'x')},
        {"UTF-16 string", "\x6F\x12" + bigEndian32(kBytes / 2) + std::string(kBytes, 'x')},
        {"data", "\x4F\x12" + bigEndian32(kBytes) + std::string(kBytes, 'x')},
    };
    for (const auto& leaf : leaves) {
        SCOPED_TRACE(leaf.name);
        // {"k": [leaf, leaf, ...]}
        const std::string inArray = binaryList({std::string("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9), "\x51k", items, leaf.leaf}, 4);
        // {"0": leaf, "1": leaf, ...}
        std::vector<std::string> objects = {valuesOnly, "", "", leaf.leaf};
        for (std::uint32_t key = 0; key < kKeys; ++key)
            objects.push_back(ascii(key == 0 ? "k" : std::to_string(key)));
        const std::string asValues = binaryList(objects, 4);
        for (const std::string* bytes : {&inArray, &asValues}) {
            std::string fault;
            // Checked first: reading such a list unchecked would exhaust the memory.
            ASSERT_FALSE(CheckPlistBeforeParsing(bytes->data(), bytes->size(), fault));
            EXPECT_NE(fault.find("expands beyond its bounds"), std::string::npos) << fault;
            EXPECT_EQ(readEverywhere(*bytes, "k").readers, std::vector<std::string>{});
        }
    }
    // Sharing within the bound is read: a kilobyte string in 1,000 items.
    std::string few = "\xAF\x11" + std::string("\x03\xE8", 2);
    few.append(1000, '\x03');
    const PlistValue shared = PlistValue::propertyListWithData(
        binaryList({std::string("\xD1\x01\x02", 3), "\x51k", few, "\x5F\x11\x04" + std::string(1, '\0') + std::string(1024, 'y')}));
    ASSERT_TRUE(shared.isDictionary());
    ASSERT_NE(shared.objectForKey("k"), nullptr);
    EXPECT_EQ(shared.objectForKey("k")->count(), 1000u);
}

// Writers keep one object per distinct value (libplist's own does): a list of
// 300,000 zeros is 300 KB of references to one integer, and reads whole.
TEST(PlistFileBounds, ReadsWideContainersOfOneSharedValue)
{
    constexpr std::uint32_t kItems = 300000;
    // {"k": [0, 0, ...]}
    std::string items = "\xAF\x12" + bigEndian32(kItems);
    items.append(kItems, '\x03');
    const std::string zeros = binaryList({std::string("\xD1\x01\x02", 3), "\x51k", items, std::string("\x10\x00", 2)});
    // {"k": true, "1": true, ...}
    constexpr std::uint32_t kKeys = 200000;
    std::string dictionary = "\xDF\x12" + bigEndian32(kKeys);
    for (std::uint32_t key = 0; key < kKeys; ++key)
        dictionary += bigEndian32(2 + key);
    for (std::uint32_t key = 0; key < kKeys; ++key)
        dictionary += bigEndian32(1);
    std::vector<std::string> objects = {dictionary, "\x09"};
    for (std::uint32_t key = 0; key < kKeys; ++key)
        objects.push_back(ascii(key == 0 ? "k" : std::to_string(key)));
    const std::string truths = binaryList(objects, 4);

    const struct {
        const char* name;
        std::string bytes;
        std::size_t count;
    } cases[] = {
        {"array of one shared zero", zeros, kItems},
        {"dictionary of one shared true", truths, kKeys},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::string fault;
        EXPECT_TRUE(CheckPlistBeforeParsing(entry.bytes.data(), entry.bytes.size(), fault)) << fault;
        const PlistValue read = PlistValue::propertyListWithData(entry.bytes);
        EXPECT_TRUE(read.isDictionary());
        const PlistValue* k = read.isDictionary() ? read.objectForKey("k") : nullptr;
        EXPECT_NE(k, nullptr);
        if (k)
        {
            EXPECT_EQ(read.count() == 1 ? k->count() : read.count(), entry.count);
        }
    }
}

// Objects of a binary list are found through its offset table, and many may be
// given the same offset: each is a container of its own with the same references.
// Two levels of 10,000 such arrays are 140 KB and ask for 200 million references
// walked.
TEST(PlistFileBounds, RefusesContainersThatShareTheirBytes)
{
    constexpr std::uint16_t kWide = 10000;
    const auto array = [](std::uint32_t count, const auto& reference) {
        std::string bytes = "\xAF\x11" + bigEndian32(count).substr(2);
        for (std::uint32_t i = 0; i < count; ++i)
            bytes += bigEndian32(reference(i)).substr(2);
        return bytes;
    };
    // Object 0 holds objects 1..kWide, all one array holding objects kWide+1..2*kWide,
    // all one array holding the last object, true, kWide times.
    std::string bytes = "bplist00";
    const std::uint32_t top = bytes.size();
    bytes += array(kWide, [](std::uint32_t i) { return 1 + i; });
    const std::uint32_t first = bytes.size();
    bytes += array(kWide, [](std::uint32_t i) { return kWide + 1 + i; });
    const std::uint32_t second = bytes.size();
    bytes += array(kWide, [](std::uint32_t) { return 2 * kWide + 1; });
    const std::uint32_t leaf = bytes.size();
    bytes += "\x09";
    const std::uint64_t table = bytes.size();
    bytes += bigEndian32(top);
    for (std::uint32_t i = 0; i < kWide; ++i)
        bytes += bigEndian32(first);
    for (std::uint32_t i = 0; i < kWide; ++i)
        bytes += bigEndian32(second);
    bytes += bigEndian32(leaf);
    std::string trailer(6, '\0');
    trailer += "\x04\x02";
    for (std::uint64_t value : {std::uint64_t{2u * kWide + 2}, std::uint64_t{0}, table})
        for (int shift = 56; shift >= 0; shift -= 8)
            trailer += static_cast<char>(value >> shift);
    bytes += trailer;

    std::string fault;
    EXPECT_FALSE(CheckPlistBeforeParsing(bytes.data(), bytes.size(), fault));
    EXPECT_NE(fault.find("overlap"), std::string::npos) << fault;

    // Two objects at one offset are read when they are few: {"k": [a, b]}, a and b one array.
    // One string of a megabyte given to 2,000 objects, all in one array: 2 GB to
    // search for NUL characters in a file of 1 MB.
    for (const char marker : {'\x5F', '\x6F'}) {
        SCOPED_TRACE(marker == '\x5F' ? "ASCII" : "UTF-16");
        constexpr std::uint32_t kObjects = 2000;
        constexpr std::uint32_t kBytes = 1u << 20;
        std::string list = "bplist00";
        list += "\xAF\x11" + bigEndian32(kObjects).substr(2);
        for (std::uint32_t i = 0; i < kObjects; ++i)
            list += bigEndian32(1 + i).substr(2);
        const std::uint32_t text = list.size();
        list += std::string(1, marker) + "\x12" + bigEndian32(marker == '\x5F' ? kBytes : kBytes / 2) + std::string(kBytes, 'x');
        const std::uint64_t offsets = list.size();
        list += bigEndian32(8);
        for (std::uint32_t i = 0; i < kObjects; ++i)
            list += bigEndian32(text);
        std::string tail(6, '\0');
        tail += "\x04\x02";
        for (std::uint64_t value : {std::uint64_t{kObjects + 1}, std::uint64_t{0}, offsets})
            for (int shift = 56; shift >= 0; shift -= 8)
                tail += static_cast<char>(value >> shift);
        list += tail;
        std::string refused;
        EXPECT_FALSE(CheckPlistBeforeParsing(list.data(), list.size(), refused));
        EXPECT_NE(refused.find("overlap"), std::string::npos) << refused;
    }

    // Object 3, empty, has the offset of object 4.
    const std::string twice = binaryList({std::string("\xD1\x01\x02", 3), "\x51k", "\xA2\x03\x04", "", "\xA1\x05", "\x09"});
    const PlistValue read = PlistValue::propertyListWithData(twice);
    ASSERT_TRUE(read.isDictionary());
    ASSERT_NE(read.objectForKey("k"), nullptr);
    EXPECT_EQ(read.objectForKey("k")->count(), 2u);
    // Data may hold NUL bytes, strings not.
    const PlistValue data = PlistValue::propertyListWithData(binaryList({std::string("\xD1\x01\x02", 3), "\x51k", std::string("\x42\x00\x00", 3)}));
    ASSERT_TRUE(data.isDictionary());
    ASSERT_NE(data.objectForKey("k"), nullptr);
    EXPECT_EQ(data.objectForKey("k")->dataValue(), NSData(2, 0));
}

// Dates are read as seconds since 2001-01-01, whole and signed, in both forms;
// a date past 2069 or before 1933 is out of 32-bit seconds.
TEST(PlistFileBounds, ReadsDatesOutsideThirtyTwoBitSeconds)
{
    const auto binaryDate = [](double seconds) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        std::string date = "\x33";
        for (int shift = 56; shift >= 0; shift -= 8)
            date += static_cast<char>(bits >> shift);
        return binaryList({std::string("\xD1\x01\x02", 3), "\x51k", date});
    };
    const auto xmlDate = [](const char* text) {
        return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><date>") + text +
               "</date></dict></plist>";
    };
    const struct {
        const char* name;
        std::string bytes;
        double seconds;
    } cases[] = {
        {"binary 2001", binaryDate(0), 0},
        {"binary half a second after", binaryDate(0.5), 0.5},
        {"binary a second and a half before", binaryDate(-1.5), -1.5},
        {"binary 4001 (the distant future)", binaryDate(63113904000.0), 63113904000.0},
        {"binary year 1 (the distant past)", binaryDate(-63114076800.0), -63114076800.0},
        {"XML 2001", xmlDate("2001-01-01T00:00:00Z"), 0},
        {"XML 2100", xmlDate("2100-01-01T00:00:00Z"), 3124137600.0},
        {"XML 1900", xmlDate("1900-01-01T00:00:00Z"), -3187296000.0},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const PlistValue read = PlistValue::propertyListWithData(entry.bytes);
        const PlistValue* date = read.isDictionary() ? read.objectForKey("k") : nullptr;
        EXPECT_NE(date, nullptr);
        if (date)
        {
            EXPECT_EQ(date->doubleValue(), entry.seconds);
        }
    }
}

TEST(PlistFileBounds, RefusesNestingBeyondTheBound)
{
    const auto xml = [](int depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
        for (int i = 1; i < depth; ++i)
            text += "<array>";
        for (int i = 1; i < depth; ++i)
            text += "</array>";
        return text + "</dict></plist>";
    };
    TempFolder folder;
    EXPECT_TRUE(readBytes(folder, xml(256)).isDictionary());
    EXPECT_TRUE(readBytes(folder, xml(257)).isNull());
    // Neither a million levels of XML nor 100,000 of binary exhaust the stack.
    EXPECT_TRUE(readBytes(folder, xml(1000000)).isNull());
    std::vector<std::string> levels = {std::string("\xD1\x00\x00\x00\x01\x00\x00\x00\x02", 9), "\x51k"};
    for (std::uint32_t object = 2; object < 100000; ++object) {
        std::string array = "\xA1";
        for (int shift = 24; shift >= 0; shift -= 8)
            array += static_cast<char>((object + 1) >> shift);
        levels.push_back(array);
    }
    levels.push_back(std::string("\xA0", 1));
    EXPECT_TRUE(readBytes(folder, binaryList(levels, 4)).isNull());
}

// libplist reads an XML integer's text in any base and stops at the first byte
// it cannot take: "010" was 8, "5x" 5, empty text 0, and a number out of range
// saturated or changed its sign. Such a list is refused; sound integers read as written.
TEST(PlistFileBounds, XmlIntegersReadAsWrittenOrAreRefused)
{
    const auto xml = [](const std::string& integer) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>" + integer + "</dict></plist>";
    };
    const struct {
        const char* text;
        long long value;
        bool unsignedAbove;
    } sound[] = {
        {"0", 0, false},
        {"-0", 0, false},
        {"7", 7, false},
        {"+5", 5, false},
        {"-5", -5, false},
        {" \n\t12\r\n ", 12, false},
        {"0x10", 16, false},
        {"0XfF", 255, false},
        {"-9223372036854775808", std::numeric_limits<long long>::min(), false},
        {"9223372036854775807", std::numeric_limits<long long>::max(), false},
        {"18446744073709551615", -1, true},
    };
    TempFolder folder;
    for (const auto& entry : sound) {
        SCOPED_TRACE(entry.text);
        const PlistValue read = readBytes(folder, xml(std::string("<integer>") + entry.text + "</integer>"));
        const PlistValue* number = read.isDictionary() ? read.objectForKey("k") : nullptr;
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->longLongValue(), entry.value);
        EXPECT_EQ(number->objCType()[0] == 'Q', entry.unsignedAbove);
    }
    for (const char* refused : {"<integer></integer>", "<integer/>", "<integer> </integer>", "<integer>5x</integer>",
                                "<integer>1e3</integer>", "<integer>1.5</integer>", "<integer>abc</integer>",
                                "<integer>-</integer>", "<integer>0x</integer>", "<integer>010</integer>",
                                "<integer>--5</integer>", "<integer>5 5</integer>", "<integer>&#53;</integer>",
                                "<integer>18446744073709551616</integer>", "<integer>99999999999999999999</integer>",
                                "<integer>-9223372036854775809</integer>", "<integer>-99999999999999999999</integer>",
                                "<integer>0x10000000000000000</integer>", "<integer>5<!-- x --></integer>"}) {
        SCOPED_TRACE(refused);
        const std::string bytes = xml(refused);
        std::string fault;
        EXPECT_FALSE(CheckPlistBeforeParsing(bytes.data(), bytes.size(), fault));
        EXPECT_NE(fault.find("integer"), std::string::npos) << fault;
        EXPECT_TRUE(readBytes(folder, bytes).isNull());
    }
}

// libplist reads an XML dictionary in time quadratic in its keys: a million
// keys, 24 MB, took it half a minute.
TEST(PlistFileBounds, BoundsTheKeysOfEachXmlDictionary)
{
    const auto dictionary = [](std::size_t keys, std::size_t from) {
        std::string text = "<dict>";
        for (std::size_t key = from; key < from + keys; ++key)
            text += "<key>" + std::to_string(key) + "</key><true/>";
        return text + "</dict>";
    };
    const auto xml = [](const std::string& root) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + root + "</plist>";
    };
    constexpr std::size_t kHalf = kMaxPlistXmlDictionaryKeys / 2 + 1;
    TempFolder folder;
    EXPECT_EQ(readBytes(folder, xml(dictionary(kMaxPlistXmlDictionaryKeys, 0))).count(), kMaxPlistXmlDictionaryKeys);
    // Each dictionary counts its own keys.
    const std::string nested = "<dict><key>a</key>" + dictionary(kHalf, 0) + "<key>b</key>" + dictionary(kHalf, kHalf) + "</dict>";
    EXPECT_EQ(readBytes(folder, xml(nested)).count(), 2u);

    std::string logged;
    const NSLogCapture previous = NSLogSetCapture([&logged](const std::string& message) { logged += message; });
    const PlistValue refused = readBytes(folder, xml(dictionary(kMaxPlistXmlDictionaryKeys + 1, 0)));
    NSLogSetCapture(previous);
    EXPECT_TRUE(refused.isNull());
    EXPECT_NE(logged.find("holds more than"), std::string::npos) << logged;
}

// libplist unescapes the character references of a key or string in place,
// moving the rest of its text down per reference: 100,000 "&amp;" in one
// string, 500 KB, took it 12 seconds in the sanitizer build.
TEST(PlistFileBounds, ReadsXmlTextOfManyCharacterReferencesInLinearTime)
{
    const auto processorSeconds = [](const auto& work) {
        const std::clock_t start = std::clock();
        work();
        return double(std::clock() - start) / CLOCKS_PER_SEC;
    };
    const auto repeated = [](const std::string& unit, std::size_t times) {
        std::string text;
        text.reserve(unit.size() * times);
        for (std::size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    TempFolder folder;
    const struct {
        const char* name;
        const char* key; // the key read, or null where the key is the text
        std::string text;
    } reproducers[] = {
        {"plist_xml_amp_entities_500KB.plist", "k", repeated("&", 100000)},
        {"plist_xml_lt_entities_in_key_800KB.plist", nullptr, repeated("<", 200000)},
        {"plist_xml_numeric_refs_1MB.plist", "k", repeated("A", 200000)},
    };
    for (const auto& entry : reproducers) {
        SCOPED_TRACE(entry.name);
        const std::string bytes = ReadSourceFile(std::string("sdk/apple/foundation/fuzz/repro/foundation_plist_fuzz/") + entry.name);
        ASSERT_FALSE(bytes.empty());
        PlistValue read;
        EXPECT_LT(processorSeconds([&] { read = readBytes(folder, bytes); }), 1.0);
        ASSERT_EQ(read.count(), 1u);
        if (entry.key) {
            ASSERT_NE(read.objectForKey(entry.key), nullptr);
            EXPECT_TRUE(read.objectForKey(entry.key)->stringValue() == entry.text);
        } else {
            EXPECT_TRUE(read.dictionaryValue().front().first == entry.text);
        }
    }

    {
        // As many as the largest list read holds, in one string.
        const std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>";
        const std::string tail = "</string></dict></plist>";
        const std::size_t times = (kMaxPlistFileBytes - head.size() - tail.size()) / 5;
        const std::string bytes = head + repeated("&amp;", times) + tail;
        PlistValue read;
        EXPECT_LT(processorSeconds([&] { read = PlistValue::propertyListWithData(bytes); }), 5.0);
        ASSERT_NE(read.objectForKey("k"), nullptr);
        EXPECT_TRUE(read.objectForKey("k")->stringValue() == repeated("&", times));
    }

    // Each form of reference, 80,000 times in each element that holds text.
    const struct {
        const char* reference;
        const char* text;
    } forms[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;&quot;&apos;", ">\"'"}, {"&#65;", "A"},
        {"&#x4a;", "J"}, {"&#X4A;", "J"}, {"a&#10;b", "a\nb"},
    };
    constexpr std::size_t kTimes = 80000;
    for (const auto& form : forms) {
        const std::string references = repeated(form.reference, kTimes);
        const std::string text = repeated(form.text, kTimes);
        for (const char* element : {"key", "string", "data", "date", "integer", "real"}) {
            SCOPED_TRACE(std::string(form.reference) + " in " + element);
            const std::string body = std::string(element) == "key"
                ? "<key>" + references + "</key><true/>"
                : std::string("<key>k</key><") + element + ">" + references + "</" + element + ">";
            const std::string bytes = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
            PlistValue read;
            EXPECT_LT(processorSeconds([&] { read = PlistValue::propertyListWithData(bytes); }), 1.0);
            if (std::string(element) == "key") {
                ASSERT_EQ(read.count(), 1u);
                EXPECT_TRUE(read.dictionaryValue().front().first == text);
            } else if (std::string(element) == "string") {
                ASSERT_NE(read.objectForKey("k"), nullptr);
                EXPECT_TRUE(read.objectForKey("k")->stringValue() == text);
            }
        }
    }
}

// Keys and strings of references among other text, comments and character
// data read the same text however many they hold.
TEST(PlistFileBounds, ReadsCharacterReferencesAmongOtherText)
{
    const struct {
        const char* written;
        const char* text;
    } units[] = {
        {"&amp;", "&"},
        {"a;&lt;b;", "a;<b;"},
        {"&#x41;<![CDATA[&amp;;]]>", "A&amp;;"},
        {"&quot;<!-- &amp; -->&apos;", "\"'"},
        {"x &#233;&gt; ", "x \xC3\xA9> "},
    };
    for (const auto& unit : units) {
        for (std::size_t times : {1, 3, 15, 16, 17, 33, 1000}) {
            SCOPED_TRACE(std::string(unit.written) + " x" + std::to_string(times));
            std::string written, text;
            for (std::size_t i = 0; i < times; ++i) {
                written += unit.written;
                text += unit.text;
            }
            const std::string bytes = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + written +
                                      "</key><string>" + written + "</string><key>k</key><data>QUJD</data></dict></plist>";
            const PlistValue read = PlistValue::propertyListWithData(bytes);
            ASSERT_EQ(read.count(), 2u);
            EXPECT_EQ(read.dictionaryValue().front().first, text);
            EXPECT_EQ(read.dictionaryValue().front().second.stringValue(), text);
            ASSERT_NE(read.objectForKey("k"), nullptr);
            EXPECT_EQ(read.objectForKey("k")->dataValue().size(), 3u);
        }
    }
}

// Markup that hides a closing tag where the parser sees none: each level opens
// an array that a scan ending the markup at its first '>' would close again.
TEST(PlistFileBounds, CountsNestingThroughMarkupThatHidesClosingTags)
{
    const char* levels[] = {
        "<array x=\"></array>\">",
        "<array><true x=\"></array>\"/>",
        "<array><? > </array> ?>",
        "<array><?x \"?></array>\" ?>",
        "<array><!DOCTYPE x \"></array>\">",
        "<array><!DOCTYPE x [ \"]>\" </array> ]>",
    };
    const auto xml = [](const std::string& level, int depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
        for (int i = 0; i < depth; ++i)
            text += level;
        for (int i = 0; i < depth; ++i)
            text += "</array>";
        return text + "</dict></plist>";
    };
    TempFolder folder;
    for (const char* level : levels) {
        SCOPED_TRACE(level);
        const PlistValue shallow = readBytes(folder, xml(level, 2));
        ASSERT_TRUE(shallow.isDictionary());
        ASSERT_NE(shallow.objectForKey("k"), nullptr);
        EXPECT_TRUE(shallow.objectForKey("k")->isArray());
        std::string logged;
        const NSLogCapture previous = NSLogSetCapture([&logged](const std::string& message) { logged += message; });
        const PlistValue deep = readBytes(folder, xml(level, 400000));
        NSLogSetCapture(previous);
        EXPECT_TRUE(deep.isNull());
        EXPECT_NE(logged.find("nests too deep"), std::string::npos) << logged;
    }
}

TEST(PlistFileBounds, RefusesMalformedBinaryListsAndNulCharacters)
{
    const std::string nulInXml = std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>a") +
                                 '\0' + "b</string></dict></plist>";
    const std::string valid = binaryList({std::string("\xD1\x01\x02", 3), ascii("k"), ascii("v")});
    std::string badReference = valid;
    badReference[10] = 9; // past the object count
    std::string selfReference = binaryList({std::string("\xD1\x01\x00", 3), ascii("k")});
    const std::string truncated = valid.substr(0, valid.size() - 1);
    const std::string nulInAscii = binaryList({std::string("\xD1\x01\x02", 3), ascii("k"), ascii(std::string("a\0b", 3))});

    TempFolder folder;
    EXPECT_TRUE(readBytes(folder, valid).isDictionary());
    for (const std::string& bytes : {nulInXml, badReference, selfReference, truncated, nulInAscii})
        EXPECT_TRUE(readBytes(folder, bytes).isNull());
}

} // namespace
