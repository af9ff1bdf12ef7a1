/*
 * Checks the start-up store from the parsed text and arguments down to single values, files on
 * disk and process exit. Grammar cases run on local stores through a table and ExpectKeys, which
 * looks only at the public look-ups. ReadFile and the typed parameters work on the one global
 * store, so the tests that fill it in this process clear it again before they end. Limits on
 * memory and on logging are measured with HeapWatch and LogCapture around the single call under
 * test.
 */
#include "core/config/BootConfig.h"
#include "core/utilities/tests/LogCapture.h"
#include "sdk/tests/HeapWatch.h"
#include "sdk/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    // The list of values is exact and in order: an empty list means the key exists but holds no
    // value, which differs from one empty string.
    struct ExpectedKey
    {
        std::string key;
        std::vector<std::string> values;
    };

    // One row of the grammar table: the text and arguments go in together, then `expected` must be
    // found and `absent` must not.
    struct TextCase
    {
        const char* name;
        // A std::string rather than a pointer, so that a row can carry bytes after a NUL.
        std::string text;
        std::vector<const char*> arguments;
        std::vector<ExpectedKey> expected;
        std::vector<std::string> absent;
    };

    // An ASSERT here returns from this helper only, so after a missing key the caller still goes
    // on to its next row.
    void ExpectKeys(const BootConfigData& store, const std::vector<ExpectedKey>& expected, const std::vector<std::string>& absent)
    {
        for (const ExpectedKey& key : expected)
        {
            ASSERT_TRUE(store.HasKey(key.key.c_str())) << "key '" << key.key << "'";
            for (size_t i = 0; i < key.values.size(); ++i)
            {
                const char* value = store.GetValue(key.key.c_str(), i);
                ASSERT_NE(value, nullptr) << "key '" << key.key << "' value " << i;
                EXPECT_EQ(std::string(value), key.values[i]) << "key '" << key.key << "' value " << i;
            }
            // The index just past the expected values must read null. This catches surplus values,
            // and for a key with an empty list it checks that index 0 is null.
            EXPECT_EQ(store.GetValue(key.key.c_str(), key.values.size()), nullptr) << "key '" << key.key << "' has extra values";
        }
        for (const std::string& key : absent)
            EXPECT_FALSE(store.HasKey(key.c_str())) << "key '" << key << "'";
    }
}

TEST(BootConfig, TextGrammarAndArguments)
{
    const std::string longKey(100000, 'k');
    // Some rows look a key up in another letter case than the text has ("a=1" is found as "A"), so
    // they cover case folding as well. An empty string under `absent` shows that blank lines do
    // not create the empty key, which "=v" does create. Only the first '=' splits a line: "k=a=b"
    // gives key "k" and value "a=b".
    const std::vector<TextCase> cases = {
        { "repeated key keeps file order", "a=1\na=2\n", {}, { { "A", { "1", "2" } } }, {} },
        { "blanks around '=' and CR LF", "  key \t=  value  \r\nnext=x\r\n", {}, { { "key", { "value" } }, { "next", { "x" } } }, {} },
        { "last line without line end", "a=1\nb=2", { "-c" }, { { "b", { "2" } }, { "c", {} } }, {} },
        { "trailing blank lines", "a=1\n\n  \n\t\n", { "-c" }, { { "a", { "1" } }, { "c", {} } }, { "" } },
        { "key without value", "flag\nnext=2\n", {}, { { "flag", {} }, { "next", { "2" } } }, {} },
        { "line starting with '='", "=v\n", {}, { { "", { "v" } } }, {} },
        { "blank inside key", "my key = 1\n", {}, { { "my key", { "1" } } }, { "mykey" } },
        { "no comment syntax", "# note=1\n", {}, { { "# note", { "1" } } }, {} },
        { "value holding '='", "k=a=b\n", {}, { { "k", { "a=b" } } }, {} },
        { "empty value", "k=\n", {}, { { "k", { "" } } }, {} },
        { "only white space", " \t\r\n\v\f", {}, {}, { "" } },
        { "form feed and vertical tab end lines", "a=1\fb\vc=3", {}, { { "a", { "1" } }, { "b", {} }, { "c", { "3" } } }, {} },
        { "lone CR ends a key line", "a\rb=2", {}, { { "a", {} }, { "b", { "2" } } }, {} },
        { "text stops at NUL", std::string("a=1\0b=2", 7), {}, { { "a", { "1" } } }, { "b" } },
        { "binary junk is just bytes", "\x01\x02=\xff\xfe\n\x80\x81\n", {}, { { "\x01\x02", { "\xff\xfe" } }, { "\x80\x81", {} } }, {} },
        { "very long key", longKey + "=v\n", {}, { { longKey, { "v" } } }, {} },
        { "options replace file values", "a=9\n", { "-a", "1", "2", "-b" }, { { "a", { "1", "2" } }, { "b", {} } }, {} },
        { "values before any option go to the empty key", "", { "x", "-a" }, { { "", { "x" } }, { "a", {} } }, {} },
        { "double dash keeps one dash", "", { "--long", "v" }, { { "-long", { "v" } } }, { "long" } },
        { "lone dash and negative numbers are values", "", { "-n", "-5", "-", "-x" }, { { "n", { "-5", "-" } }, { "x", {} } }, {} },
        { "non-ASCII after dash is an option", "", { "-\xc3\xa9t\xc3\xa9" }, { { "\xc3\xa9t\xc3\xa9", {} } }, {} },
        { "options match keys case-insensitively", "Job-Worker-Count=4\n", { "-job-worker-count", "2" }, { { "JOB-WORKER-COUNT", { "2" } } }, {} },
    };
    for (const TextCase& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        BootConfigData store;
        const std::string text = testCase.text;
        // The text is passed as a C string, so the 7-byte row "a=1", NUL, "b=2" must yield only
        // "a".
        store.ParseText(text.c_str(), testCase.arguments.data(), testCase.arguments.size());
        ExpectKeys(store, testCase.expected, testCase.absent);
    }
}

TEST(BootConfig, ParsingAgainClearsThePreviousContents)
{
    BootConfigData store;
    store.ParseText("a=1\n", nullptr, 0);
    store.ParseText("b=2\n", nullptr, 0);
    EXPECT_FALSE(store.HasKey("a"));
    // Keys from the first text would survive if ParseText merged instead of clearing, so both the
    // lost key and the new one are checked.
    EXPECT_STREQ(store.GetValue("b"), "2");
}

// An empty argument (a process may be started with "") is a value; each
// argument lives in a block of exactly its own size, so a look past its
// terminator is caught.
TEST(BootConfig, EmptyArgumentsAreValuesAndReadOnlyTheirOwnBytes)
{
    std::vector<char*> arguments;
    // The first "" comes before any option and lands under the empty key; the second follows "-a"
    // and becomes its first value, ahead of "x".
    for (const char* text : { "", "-a", "", "x" })
    {
        // For "" this is a block of one byte, so reading argument[1] before testing argument[0]
        // would already be out of bounds.
        char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::memcpy(copy, text, std::strlen(text) + 1);
        arguments.push_back(copy);
    }
    BootConfigData store;
    store.ApplyArguments(arguments.data(), arguments.size());
    ExpectKeys(store, { { "", { "" } }, { "a", { "", "x" } } }, {});
    for (char* argument : arguments)
        std::free(argument);
}

TEST(BootConfig, AppendAndSetHandleNullKeysAndValues)
{
    BootConfigData store;
    // A null key must be ignored without a crash; nothing is stored that could be checked
    // afterwards.
    store.Append(nullptr, "x");
    // A null value still creates the key, so HasKey is true while GetValue has nothing to return.
    store.Append("k", nullptr);
    EXPECT_TRUE(store.HasKey("k"));
    EXPECT_EQ(store.GetValue("k"), nullptr);
    store.Append("K", "1");
    store.Append("k", "2");
    // By now "K" and "k" have filled one entry with "1" and "2"; Set drops both and leaves "3" at
    // index 0.
    store.Set("k", 1, "3", 1);
    EXPECT_STREQ(store.GetValue("k"), "3");
    EXPECT_EQ(store.GetValue("k", 1), nullptr);
    // Set with a null value empties the list but keeps the key, unlike Clear, which removes the
    // keys as well.
    store.Set("k", 1, nullptr, 0);
    EXPECT_TRUE(store.HasKey("k"));
    EXPECT_EQ(store.GetValue("k"), nullptr);
    // A prefix of a stored key is another key.
    EXPECT_FALSE(store.HasKey("kk"));
    // Adding "kk" must leave "k" without a value, so the two entries share nothing.
    store.Append("kk", "x");
    EXPECT_STREQ(store.GetValue("kk"), "x");
    EXPECT_EQ(store.GetValue("k"), nullptr);
}

TEST(BootConfig, ValueParsers)
{
    struct BoolCase { const char* text; bool expected; };
    for (const BoolCase& c : std::vector<BoolCase>{
             { nullptr, true }, { "", true }, { "true", true }, { "Yes", true }, { "1", true }, { "ON", true },
             { "false", false }, { "No", false }, { "0", false }, { "oFF", false } })
    {
        // The default passed in is the opposite of the expected result, so a row cannot pass by
        // falling back to it. Null and empty text both count as true: a bare key switches its flag
        // on.
        EXPECT_EQ(BootConfigParseBool(c.text, !c.expected), c.expected) << (c.text ? c.text : "(null)");
    }
    // Text that is no known word gives back the default, shown with both defaults. The match is on
    // the whole text, so "yes " with a trailing blank is not "yes".
    for (const char* other : { "maybe", "yes ", "2", "tru" })
    {
        EXPECT_TRUE(BootConfigParseBool(other, true)) << other;
        EXPECT_FALSE(BootConfigParseBool(other, false)) << other;
    }

    // A leading blank is skipped and reading stops at the first character that is no digit, so "
    // 42abc" is 42; the default is used only when no digits are found.
    EXPECT_EQ(BootConfigParseInt32(" 42abc", 7), 42);
    EXPECT_EQ(BootConfigParseInt32("abc", 7), 7);
    EXPECT_EQ(BootConfigParseInt32("", 7), 7);
    EXPECT_EQ(BootConfigParseInt32(nullptr, 7), 7);
    EXPECT_EQ(BootConfigParseInt32("-12", 7), -12);
    // A minus sign is accepted and the result wraps to 32 bits: -1 becomes 2^32 - 1.
    EXPECT_EQ(BootConfigParseUInt32("-1", 7), 4294967295u);
    // The largest 64-bit value must come through whole, which a parse through a signed type would
    // not allow.
    EXPECT_EQ(BootConfigParseUInt64("18446744073709551615", 7), 18446744073709551615ull);
    EXPECT_EQ(BootConfigParseUInt64("\t268435456 bytes", 7), 268435456ull);
    // The string parser hands back null and ignores the default, so the default of a string
    // parameter has to be applied by its caller.
    EXPECT_EQ(BootConfigParseString(nullptr, "default"), nullptr);
    EXPECT_STREQ(BootConfigParseString("v", "default"), "v");
}

TEST(BootConfig, TypedParametersReadTheGlobalStoreWithDefaults)
{
    // These parameters are locals, so they join the global declaration list here and leave it when
    // the test returns.
    BootConfigParameter<bool> flag("test-flag", false);
    BootConfigParameter<uint32_t> size("test-size", 99);
    BootConfigParameter<int32_t> count("test-count", -1);
    BootConfigParameter<uint64_t> big("test-big", 5);
    BootConfigParameter<const char*> mode("test-mode", "native");

    const char* arguments[] = { "-test-count", "3", "4" };
    // The text gives three keys without a value and the arguments give "test-count" the values "3"
    // and "4". "test-big" is left out to show the default of an absent key.
    GetBootConfigData().ParseText("test-flag\ntest-size\ntest-mode\n", arguments, 3);
    // The same bare key reads differently by type: true for the flag, the default 99 for the
    // number.
    EXPECT_TRUE(flag.Get());
    EXPECT_EQ(size.Get(), 99u);
    EXPECT_EQ(count.Get(), 3);
    EXPECT_EQ(count.Get(1), 4);
    // An index past the last value falls back to the default, just as an absent key does.
    EXPECT_EQ(count.Get(2), -1);
    EXPECT_EQ(big.Get(), 5u);
    EXPECT_EQ(mode.Get(), nullptr) << "a key without value reads null, not the default";

    GetBootConfigData().Clear();
    EXPECT_FALSE(flag.Get());
    // With the key gone the string default applies, where the bare key gave null above.
    EXPECT_STREQ(mode.Get(), "native");
    // `mode` was constructed last, so it must be the tail of the list.
    EXPECT_EQ(GetBootConfigParameterList().tail, &mode);
}

TEST(BootConfig, DeclarationsListInOrderAndUnlinkWhenDestroyed)
{
    // The tail left by declarations made earlier; it is null when there are none, hence the test
    // before it is used below.
    const BootConfigParameterBase* before = GetBootConfigParameterList().tail;
    {
        BootConfigParameter<bool> first("first", false);
        BootConfigParameter<bool> second("second", false);
        EXPECT_EQ(first.previous, before);
        EXPECT_EQ(first.next, &second);
        EXPECT_EQ(GetBootConfigParameterList().tail, &second);
    }
    // Locals are destroyed in reverse order, `second` and then `first`, so the tail steps back
    // twice to where it began.
    EXPECT_EQ(GetBootConfigParameterList().tail, before);
    if (before != nullptr)
    {
        // A link left behind here would point at an object that no longer exists.
        EXPECT_EQ(before->next, nullptr);
    }
}

TEST(BootConfig, ReadFileParsesSmallAndLargeFilesAndFailsOnMissingOnes)
{
    const TempFolder scratch;
    const std::string dir = scratch.path();
    std::filesystem::create_directories(dir + "/Data");
    std::string large = "first=1\n";
    // Each filler key is named after the current length, so the keys are distinct: the first is
    // "filler-8", after the 8 bytes of "first=1" and its line end. "last" closes the text, so a
    // read cut short would lose it.
    while (large.size() < 5000)
        large += "filler-" + std::to_string(large.size()) + "=x\n";
    large += "last=2";

    const char* arguments[] = { "-extra" };
    for (const std::string& text : { std::string("first=1\nlast=2\n"), large })
    {
        // The stream is a temporary, flushed and closed at the end of this statement, so the read
        // below sees the whole file.
        std::ofstream(dir + "/Data/boot.config", std::ios::binary) << text;
        ASSERT_TRUE(BootConfigData::ReadFile(arguments, 1, "%s/%s/%s", dir.c_str(), "Data", "boot.config"));
        EXPECT_STREQ(GetBootConfigData().GetValue("first"), "1");
        EXPECT_STREQ(GetBootConfigData().GetValue("last"), "2");
        EXPECT_TRUE(GetBootConfigData().HasKey("extra"));
    }

    EXPECT_FALSE(BootConfigData::ReadFile(nullptr, 0, "%s/missing/boot.config", dir.c_str()));
    EXPECT_STREQ(GetBootConfigData().GetValue("last"), "2") << "a failed read leaves the store as it was";

    // A directory opens but cannot be read as a file.
    EXPECT_FALSE(BootConfigData::ReadFile(nullptr, 0, "%s/Data", dir.c_str()));
    // "extra" came with the last good read and the refused calls pass no arguments, so finding it
    // proves that the store was not cleared.
    EXPECT_TRUE(GetBootConfigData().HasKey("extra"));

    // A named pipe with no writer would block the open for ever: it is no file and is refused at once.
    const std::string pipe = dir + "/Data/pipe.config";
    // mkfifo fails when the name is already taken.
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(BootConfigData::ReadFile(nullptr, 0, "%s", pipe.c_str()));
    EXPECT_TRUE(GetBootConfigData().HasKey("extra"));
    std::filesystem::remove(pipe);

    // A NUL byte would silently end the text: the file is refused and the store left alone.
    std::ofstream(dir + "/Data/boot.config", std::ios::binary) << std::string("first=9\0last=9\n", 15);
    EXPECT_FALSE(BootConfigData::ReadFile(nullptr, 0, "%s/Data/boot.config", dir.c_str()));
    // The old "2" rules out both outcomes of accepting the file: parsing up to the NUL would leave
    // "last" missing, and parsing past it would give "9".
    EXPECT_STREQ(GetBootConfigData().GetValue("last"), "2");

    // Only the arguments remain after this call: "first" from the file must be gone, while "extra"
    // is there again.
    BootConfigData::InitFromArguments(arguments, 1);
    EXPECT_FALSE(GetBootConfigData().HasKey("first"));
    EXPECT_TRUE(GetBootConfigData().HasKey("extra"));
    GetBootConfigData().Clear();
}

// Many keys and many values of one key: each line costs the same, however many came before.
TEST(BootConfig, ManyKeysAndValuesReadInLinearTime)
{
    // Two lines are written per step, 400000 in all: one makes a new key and the other adds a
    // value to the shared key "list".
    constexpr int kLines = 200000;
    std::string text;
    for (int i = 0; i < kLines; ++i)
        text += "Key-" + std::to_string(i) + "=" + std::to_string(i) + "\nlist=" + std::to_string(i) + "\n";
    BootConfigData store;
    store.ParseText(text.c_str(), nullptr, 0);
    // The first two keys, a middle one and the last, looked up in upper case so that the index
    // must fold case at this size too.
    for (int i : { 0, 1, kLines / 2, kLines - 1 })
    {
        const std::string key = "KEY-" + std::to_string(i);
        ASSERT_TRUE(store.HasKey(key.c_str())) << key;
        EXPECT_EQ(std::string(store.GetValue(key.c_str())), std::to_string(i));
    }
    EXPECT_STREQ(store.GetValue("list", 0), "0");
    // Values keep file order, so index i of "list" holds the number i, and index 200000 is one
    // past the end.
    EXPECT_EQ(std::string(store.GetValue("list", kLines - 1)), std::to_string(kLines - 1));
    EXPECT_EQ(store.GetValue("list", kLines), nullptr);
    EXPECT_FALSE(store.HasKey("key-200000"));
}

// Options come from outside (an embedding host builds the vector): a long option
// followed by many values must cost its length once, not once per value.
TEST(BootConfig, ALongOptionWithManyValuesCostsItsLengthOnce)
{
    constexpr size_t kValues = 4000;
    const std::string option = "-" + std::string(8000, 'k');
    std::vector<std::string> values;
    std::vector<const char*> arguments = { option.c_str() };
    // Comes to 8001 bytes for the option and 14890 for the digits of 0 to 3999, 22891 together.
    size_t argumentBytes = option.size();
    for (size_t i = 0; i < kValues; ++i)
    {
        values.push_back(std::to_string(i));
        argumentBytes += values.back().size();
    }
    // The pointers are taken only once `values` is full: growing the vector moves its strings, and
    // a short string may keep its text inside itself.
    for (const std::string& value : values)
        arguments.push_back(value.c_str());

    BootConfigData store;
    // The watch starts after the inputs are built, so their own allocations do not count towards
    // the limit.
    if (!HeapWatch::Start())
        GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
    // With 22891 argument bytes the limit is 4 * 22891 + 16 * 4000 + 4096 = 159660. Copying the
    // 8000-letter key for each value would take 32 million.
    store.ApplyArguments(arguments.data(), arguments.size());
    // A copy of each value and its link, the key twice and the index: against
    // the key's length once per value, 8000 times the values' bytes.
    EXPECT_LT(HeapWatch::Stop(), 4 * argumentBytes + 16 * kValues + 4096);

    // Drops the dash and the first 'k' and puts 'K' in front, which gives the same 8000-letter key
    // in another case.
    const std::string key = "K" + option.substr(2);
    EXPECT_STREQ(store.GetValue(key.c_str(), 0), "0");
    EXPECT_STREQ(store.GetValue(key.c_str(), kValues - 1), values.back().c_str());
    EXPECT_EQ(store.GetValue(key.c_str(), kValues), nullptr);
}

// A boot.config is a few lines: one far larger than any real one (here a
// sparse gigabyte) is refused before it is buffered, the store left as it was.
TEST(BootConfig, AHugeFileIsRefusedWithoutReadingIt)
{
    const TempFolder scratch;
    const std::string path = scratch.path() + "/boot.config";
    std::ofstream(path, std::ios::binary) << "kept=1\n";
    // A good read first, so the store holds something that the refused read could destroy.
    ASSERT_TRUE(BootConfigData::ReadFile(nullptr, 0, "%s", path.c_str()));
    // Growing the file adds a hole that reads as zeros, so the gigabyte takes up next to no disk
    // space.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + (size_t(1) << 30));

    if (!HeapWatch::Start())
        GTEST_SKIP() << "allocations are seen through the sanitizer's hooks";
    EXPECT_FALSE(BootConfigData::ReadFile(nullptr, 0, "%s", path.c_str()));
    // The limit of 1 MiB lies far below the 16 MiB a file may have, so even a buffer of the
    // largest accepted size would be noticed.
    EXPECT_LT(HeapWatch::Stop(), size_t(1) << 20) << "the file was buffered";
    EXPECT_STREQ(GetBootConfigData().GetValue("kept"), "1");
    GetBootConfigData().Clear();
}

// A boot.config that is there but refused must say why: the player's own
// message for a false read is that there is no boot config at all.
TEST(BootConfig, ARefusedFileIsLoggedAsAnErrorNamingIt)
{
    const TempFolder scratch;
    const std::string path = scratch.path() + "/boot.config";
    struct RefusedCase
    {
        const char* name;
        std::string text;
        // Bytes added behind the text by growing the file; 0 leaves its size alone.
        size_t hole;
        // Words the message must contain. Null marks the case in which no file is made and nothing
        // may be logged.
        const char* reason;
    };
    // The first file is 4 + 16777216 bytes, just 4 over the limit. Its hole consists of NUL bytes
    // too, yet the size is the reason expected, so the size has to be checked first.
    const std::vector<RefusedCase> cases = {
        { "over the size limit", "k=1\n", size_t(16) << 20, "larger than" },
        { "holding a NUL byte", std::string("a=1\0b=2\n", 8), 0, "NUL" },
        { "missing", "", 0, nullptr },
    };
    for (const RefusedCase& refused : cases)
    {
        SCOPED_TRACE(refused.name);
        // Takes away the file of the previous case, without which "missing" would find one.
        std::filesystem::remove(path);
        if (refused.reason != nullptr)
        {
            std::ofstream(path, std::ios::binary) << refused.text;
            std::filesystem::resize_file(path, refused.text.size() + refused.hole);
        }
        // A new capture for each case, so that the count below covers this read alone.
        LogCapture log;
        EXPECT_FALSE(BootConfigData::ReadFile(nullptr, 0, "%s", path.c_str()));
        if (refused.reason == nullptr)
        {
            EXPECT_TRUE(log.entries().empty()) << "a missing file is the caller's to report";
            continue;
        }
        // An ASSERT, because the next checks read entry 0 and must not run on an empty list.
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_NE(log.entries()[0].mode & kLogError, 0) << "logged as an error";
        EXPECT_TRUE(log.Contains(path)) << log.entries()[0].message;
        EXPECT_TRUE(log.Contains(refused.reason)) << log.entries()[0].message;
    }
}

// A job worker may still read the store while the process exits.
TEST(BootConfig, StoreStaysReadableWhileTheProcessExits)
{
    // A fresh process: the exit handlers would also check for leaks, and a forked
    // child lacks the threads that own earlier tests' memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so neither the added key nor the finished exit
    // handlers touch this one. The child leaves through _exit, which runs no handlers again, and
    // its status carries the result: 0 when the late read still finds "kept", 3 when the value is
    // missing or different.
    EXPECT_EXIT(
        {
            GetBootConfigData().Append("exit-key", "kept");
            // Every exit handler and static destructor, as exit runs them, before the late read.
            abi::__cxa_finalize(nullptr);
            const char* value = GetBootConfigData().GetValue("exit-key");
            _exit(value != nullptr && std::strcmp(value, "kept") == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
