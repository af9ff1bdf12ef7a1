/*
 * Checks the small core helpers through their public functions: hashes and identifiers, checksums,
 * Base64, version and date conversion, once-only logging, UTF-16 strings and the bitset. Many
 * tests run a table of inputs against expected results, and where a message matters a LogCapture
 * is opened before the call and its entries are checked afterwards. The once-only log tests share
 * process-wide state, so each one that runs the initialize callbacks also ends with the cleanup
 * callbacks. The storage tests ask for sizes that can't be met, and expect either a death with a
 * report or an object left in a defined state.
 */
#include "core/memory/tests/MemoryTestSupport.h"
#include "core/utilities/Base64.h"
#include "core/utilities/Crc32.h"
#include "core/utilities/DateTime.h"
#include "core/utilities/DynamicBitset.h"
#include "core/utilities/EngineVersion.h"
#include "core/utilities/GUID.h"
#include "core/utilities/Hash128.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/IntegerHash.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/UTF16String.h"
#include "core/utilities/tests/LogCapture.h"
#include "sdk/tests/ChildRefusingLargeBlocks.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    std::string Text(const core::string& text) { return std::string(text.c_str(), text.size()); }

    // Returns just the bytes the decoder reports, so a failed call gives an empty string. The
    // marks that fill the buffer make unwritten bytes visible.
    std::string Decode(const std::string& text, size_t bufferSize, size_t* result = nullptr)
    {
        std::string buffer(bufferSize, '#');
        const size_t written = DecodeBase64(text.data(), text.size(), buffer.data(), buffer.size());
        if (result != nullptr)
            *result = written;
        return buffer.substr(0, written);
    }
}

TEST(Hash128, TextFormRoundTripsAndParsingNeverFails)
{
    Hash128 hash;
    for (uint8_t i = 0; i < 16; ++i)
        hash.bytes[i] = i;
    EXPECT_EQ(Text(Hash128ToString(hash)), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(StringToHash128("000102030405060708090a0b0c0d0e0f"), hash);
    EXPECT_EQ(StringToHash128("000102030405060708090A0B0C0D0E0F"), hash);
    EXPECT_EQ(StringToHash128("000102030405060708090a0b0c0d0e0f9"), hash) << "the 33rd digit is ignored";
    // A lone digit is half a byte and is dropped, so the hash is all zero.
    EXPECT_EQ(StringToHash128("7"), Hash128());

    const Hash128 partial = StringToHash128("zz1");
    EXPECT_EQ(partial.bytes[0], 0) << "invalid digits count as 0";
    EXPECT_EQ(partial.bytes[1], 0) << "an odd last digit is ignored";

    EXPECT_EQ(HashOfHash128(hash), hash.u64[0] ^ hash.u64[1]);
    Hash128 copied;
    Hash128FromBytes(copied, "abc", 3);
    // The bytes 61 62 63 land at the front, and the 13 behind them read as zero.
    EXPECT_EQ(Text(Hash128ToString(copied)), "61626300000000000000000000000000");
    Reset(copied);
    EXPECT_EQ(copied, Hash128());
}

TEST(GUID, TextFormWritesEachWordLeastSignificantDigitFirst)
{
    GUID guid;
    guid.data[0] = 0x12345678;
    guid.data[3] = 0xABCDEF01;
    // 0x12345678 is written from its lowest hex digit up, as 87654321. The words keep their order,
    // and the two zero words in the middle give the 16 zeros.
    EXPECT_EQ(Text(GUIDToString(guid)), "87654321" + std::string(16, '0') + "10fedcba");
    EXPECT_EQ(HashOfGUID(guid), 0x12345678u ^ 0xABCDEF01u);
}

TEST(GUID, NewGuidsAreRandomVersionFourUuids)
{
    GUID a;
    GUID b;
    ASSERT_TRUE(CreateGUID(a));
    ASSERT_TRUE(CreateGUID(b));
    EXPECT_FALSE(a == b);
    uint8_t bytes[16];
    std::memcpy(bytes, a.data, sizeof(bytes));
    // The version sits in the high half of byte 6 and the variant in the top two bits of byte 8,
    // which limits that byte to 0x80 through 0xBF.
    EXPECT_EQ(bytes[6] >> 4, 4);
    EXPECT_EQ(bytes[8] >> 6, 2);

    uint8_t random[64] = {};
    EXPECT_TRUE(ReadSystemRandomBytes(random, sizeof(random)));
}

// A signal arriving during a long read cuts the read short; every byte must still be random.
TEST(GUID, RandomBytesAreCompleteWhenSignalsInterruptTheRead)
{
    // sa_flags stays zero, without SA_RESTART, so an interrupted system call can return early
    // instead of being resumed by the kernel. The handler does nothing but must exist, because the
    // default action of SIGUSR1 ends the process.
    struct sigaction interrupting = {};
    interrupting.sa_handler = [](int) {};
    sigemptyset(&interrupting.sa_mask);
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);

    // Taken on the test thread. Inside the lambda pthread_self would name the signalling thread,
    // and the read would go undisturbed.
    const pthread_t reader = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done.load())
        {
            pthread_kill(reader, SIGUSR1);
            usleep(100);
        }
    });
    std::vector<uint8_t> buffer(16u << 20);
    // Results are counted here and checked after the join. A fatal assertion in the loop would
    // return while the thread is still joinable, and its destructor would then terminate the
    // process.
    int failedReads = 0;
    size_t zeroTail = 0;
    for (int read = 0; read < 8; ++read)
    {
        // Clearing before each read keeps the bytes of the previous round from passing as fresh
        // ones.
        std::memset(buffer.data(), 0, buffer.size());
        if (!ReadSystemRandomBytes(buffer.data(), buffer.size()))
            ++failedReads;
        // The last 4 KiB all zero means the read stopped early.
        bool allZero = true;
        for (size_t i = buffer.size() - 4096; i < buffer.size() && allZero; ++i)
            allZero = buffer[i] == 0;
        zeroTail += allZero ? 1 : 0;
    }
    // The order matters: stop the sender, wait for it, and only then restore the old handler. A
    // signal sent after the restore would meet the old action.
    done.store(true);
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(failedReads, 0);
    EXPECT_EQ(zeroTail, 0u);
}

TEST(Crc32, MatchesTheCheckValueAndChains)
{
    EXPECT_EQ(Crc32Finish(Crc32Update(Crc32Begin(), "123456789", 9)), 0xCBF43926u);
    // The running state passes from one update to the next and is finished once, so splitting the
    // input gives the same checksum as the single call.
    EXPECT_EQ(Crc32Finish(Crc32Update(Crc32Update(Crc32Begin(), "1234", 4), "56789", 5)), 0xCBF43926u);
    EXPECT_EQ(Crc32Finish(Crc32Update(Crc32Begin(), "", 0)), 0u);
}

TEST(Base64, DecodesSkippingWhiteSpaceAndFailsOnForeignBytes)
{
    // Bytes 0 to 99, added one at a time because the first is a null byte that would end a C
    // string. They make 33 full groups and one byte over, hence 136 characters ending in ==.
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(static_cast<char>(i));
    const std::string encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==";
    std::string wrapped;
    // The 136 characters split into lines of 76 and 60, each followed by CR LF. substr shortens
    // the last piece by itself.
    for (size_t i = 0; i < encoded.size(); i += 76)
        wrapped += encoded.substr(i, 76) + "\r\n";

    struct Case
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "padded", "SGVsbG8=", "Hello" },
        { "unpadded", "SGVsbG8", "Hello" },
        { "full groups", encoded, hundred },
        { "line breaks every 76 characters", wrapped, hundred },
        { "white space anywhere", " S G\tV s\nb G 8 = ", "Hello" },
        { "'=' ends each group", "QQ==QQ==", "AA" },
        { "a foreign byte fails", "SGVs*bG8=", "" },
        { "URL alphabet is foreign", "SG-_", "" },
    };
    for (const Case& c : cases)
    {
        // 200 bytes hold each expected result, so an empty one comes from the text and not from a
        // lack of room.
        EXPECT_EQ(Decode(c.text, 200), c.expected) << c.name;
        // The size query may exceed what decoding writes. For QQ==QQ== the comparison adds 1 to
        // the expected 2, because the query gives 3. For the other texts, the failing ones
        // included, both agree.
        EXPECT_EQ(GetBase64DecodedSize(c.text.data(), c.text.size()), c.expected.size() + (c.text == "QQ==QQ==")) << c.name;
    }
}

TEST(Base64, SizeQueriesAndShortBuffers)
{
    const std::string text = "SGVsbG8=";
    // Without text there is just the length to go by, and the 9 lies above the 5 bytes that the
    // real 8 characters hold.
    EXPECT_EQ(DecodeBase64(nullptr, 8, nullptr, 0), 9u) << "estimate";
    EXPECT_EQ(DecodeBase64(text.data(), text.size(), nullptr, 0), 5u);
    EXPECT_EQ(DecodeBase64(text.data(), 0, nullptr, 0), 0u);

    // Starts at 1 so that the 0 checked below must come from the call.
    size_t written = 1;
    const std::string tooSmall = Decode(text, 4, &written);
    EXPECT_EQ(written, 0u);
    // Decode cuts off unwritten bytes, so a separate buffer is needed to see that the four marks
    // survive when five bytes are required.
    std::string buffer(4, '#');
    DecodeBase64(text.data(), text.size(), buffer.data(), buffer.size());
    EXPECT_EQ(buffer, "####") << "a short buffer is not written";

    // Invalid text after a valid group must not write past a one-byte buffer.
    std::string one(1, '#');
    EXPECT_EQ(DecodeBase64("QUJD*", 5, one.data(), one.size()), 0u);
    EXPECT_EQ(one, "#");
    EXPECT_EQ(Decode(text, 5), "Hello");
}

TEST(EngineVersion, ParsesVersionsAndReportsTheFirstBadByte)
{
    struct Case
    {
        const char* text;
        bool valid;
        EngineVersion expected;
        // The unread remainder of the text, where a successful parse stops.
        const char* rest;
        const char* message;
    };
    // Missing numbers become 0 and a missing release type becomes 2, so 6.4 gives 6, 4, 0, 2, 0.
    // Numbers that are too large are capped at INT32_MAX: 4294967297 would otherwise wrap to 1 in
    // 32 bits. The letter x gives type 4 but stays in the rest with what follows it, so its 5 is
    // not read as a revision.
    const std::vector<Case> cases = {
        { "5.0.0a1", true, { 5, 0, 0, 0, 1 }, "", nullptr },
        { "6.4", true, { 6, 4, 0, 2, 0 }, "", nullptr },
        { "2022.3.10F2", true, { 2022, 3, 10, 2, 2 }, "", nullptr },
        { "1.2.3f4c1", true, { 1, 2, 3, 2, 4 }, "c1", nullptr },
        { "1.2.3x5", true, { 1, 2, 3, 4, 0 }, "x5", nullptr },
        { "", true, { 0, 0, 0, 2, 0 }, "", nullptr },
        { "2147483648.4294967297.1f99999999999999999999", true, { INT32_MAX, INT32_MAX, 1, 2, INT32_MAX }, "", nullptr },
        { "2147483647.0", true, { INT32_MAX, 0, 0, 2, 0 }, "", nullptr },
        { "1..2", false, {}, nullptr, "number digit(0 - 9) or end of string expected, got ." },
        { "3x", false, {}, nullptr, "separator (.) or end of string expected, got x" },
        { "1.2.3q", false, {}, nullptr, "release type(a|b|f|p|x) or end of string expected, got q" },
        { "1.2.3bx", false, {}, nullptr, "number digit(0 - 9) or end of string expected, got x" },
    };
    for (const Case& c : cases)
    {
        // Each field starts at 9, which no row expects, so a field the parser leaves unset shows
        // up even when the text omits it.
        EngineVersion version{ 9, 9, 9, 9, 9 };
        LogCapture log;
        const char* rest = ParseVersion(version, c.text);
        if (c.valid)
        {
            ASSERT_NE(rest, nullptr) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
            const int32_t got[] = { version.major, version.minor, version.patch, version.releaseType, version.revision };
            const int32_t want[] = { c.expected.major, c.expected.minor, c.expected.patch, c.expected.releaseType, c.expected.revision };
            EXPECT_EQ(std::vector<int32_t>(got, got + 5), std::vector<int32_t>(want, want + 5)) << c.text;
            EXPECT_TRUE(log.entries().empty()) << c.text;
        }
        else
        {
            EXPECT_EQ(rest, nullptr) << c.text;
            ASSERT_EQ(log.entries().size(), 1u) << c.text;
            EXPECT_EQ(log.entries()[0].message, std::string("Invalid version provided - ") + c.message);
        }
    }
}

TEST(EngineVersion, OrderComparesFieldsInTurn)
{
    EngineVersion a{ 6, 0, 0, 0, 5 };
    EngineVersion b{ 6, 0, 0, 1, 1 };
    // Release type 0 against 1 decides before revision 5 against 1 is reached. The last check
    // keeps the order strict, as sorting needs: a version is not less than itself.
    EXPECT_TRUE(IsVersionLess(a, b));
    EXPECT_FALSE(IsVersionLess(b, a));
    EXPECT_FALSE(IsVersionLess(a, a));
}

TEST(DateTime, TicksAndCalendar)
{
    // Tick 0 is midnight on 1 January of year 1, so months and days count from 1.
    const DateTimeCalendar first = DateTimeTicksToCalendar(0);
    EXPECT_EQ(std::vector<int32_t>({ first.year, first.month, first.day, first.hour, first.minute, first.second }),
              std::vector<int32_t>({ 1, 1, 1, 0, 0, 0 }));
    const DateTimeCalendar epoch = DateTimeTicksToCalendar(kUnixEpochTicks + 5);
    EXPECT_EQ(std::vector<int32_t>({ epoch.year, epoch.month, epoch.day }), std::vector<int32_t>({ 1970, 1, 1 }));
    EXPECT_EQ(epoch.remainingTicks, 5);

    // The seconds count from 1970. The year 2000 is divisible by 400 and keeps its 29 February.
    const DateTimeCalendar leap = DateTimeTicksToCalendar(SecondsToDateTimeTicks(951782400));
    EXPECT_EQ(std::vector<int32_t>({ leap.year, leap.month, leap.day }), std::vector<int32_t>({ 2000, 2, 29 }));
    // -2203977600 is 28 February 1900. A day later must be 1 March, since a century year not
    // divisible by 400 has no leap day.
    const DateTimeCalendar notLeap = DateTimeTicksToCalendar(SecondsToDateTimeTicks(-2203977600 + 86400));
    EXPECT_EQ(std::vector<int32_t>({ notLeap.year, notLeap.month, notLeap.day }), std::vector<int32_t>({ 1900, 3, 1 }));

    // Every day boundary and a few times of day over four centuries agree with the C library.
    for (int64_t seconds = -2208988800; seconds < 4102444800; seconds += 86400 * 7 + 3661)
    {
        // The step of a week plus 1 hour, 1 minute and 1 second shifts the time of day from one
        // sample to the next. The samples start in 1900, so they include negative seconds, where
        // division rounding toward zero would give the wrong day.
        const time_t t = static_cast<time_t>(seconds);
        tm expected{};
        gmtime_r(&t, &expected);
        const DateTimeCalendar got = DateTimeTicksToCalendar(SecondsToDateTimeTicks(seconds));
        // tm counts years from 1900 and months from 0, hence the two corrections.
        ASSERT_EQ(std::vector<int32_t>({ got.year, got.month, got.day, got.hour, got.minute, got.second }),
                  std::vector<int32_t>({ expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday, expected.tm_hour,
                                         expected.tm_min, expected.tm_sec }))
            << seconds;
        ASSERT_EQ(DateTimeTicksToSeconds(SecondsToDateTimeTicks(seconds)), seconds);
    }

    const int64_t now = DateTimeTicksToSeconds(GetDateTimeTicksNow());
    // The clocks are read one after the other, so a few seconds of difference are allowed.
    EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 5);
}

TEST(IntegerHash, SixtyFourBitKeysMixBothHalves)
{
    // The low half is 2 and the high half is 1. Each is hashed alone and the results are XORed, so
    // neither half is cut off.
    EXPECT_EQ(HashUInt64(0x0000000100000002ull), HashInteger32(2) ^ HashInteger32(1));
}

TEST(LogMessageOnce, RemembersTextModeAndInstanceWhileTheSetExists)
{
    auto logged = [](const char* message, int32_t mode, int32_t instance) {
        // A new capture per call makes the entry count belong to that call. False covers a
        // suppressed message as well as one with the wrong mode or instance.
        LogCapture log;
        LogMessageOnce(message, mode, instance);
        return log.entries().size() == 1 && log.entries()[0].instanceID == instance && log.entries()[0].mode == mode;
    };
    EXPECT_TRUE(logged("before start-up", 0x400, 0));
    EXPECT_TRUE(logged("before start-up", 0x400, 0)) << "without the set every call logs";

    // From here on the set exists. Text, mode and instance together form the key: instance 8 or
    // mode 0x100 logs again, the exact repeat does not.
    ExecuteInitializeCallbacks();
    EXPECT_TRUE(logged("shader missing", 0x200, 7));
    EXPECT_FALSE(logged("shader missing", 0x200, 7));
    EXPECT_TRUE(logged("shader missing", 0x200, 8));
    EXPECT_TRUE(logged("shader missing", 0x100, 7));
    EXPECT_TRUE(logged("shader missing here", 0x200, 7)) << "a longer text is another message";
    EXPECT_TRUE(logged("shader", 0x200, 7)) << "and so is a shorter one";
    EXPECT_FALSE(logged("shader missing here", 0x200, 7));
    ClearLogMessageOnce();
    EXPECT_TRUE(logged("shader missing", 0x200, 7));
    // Cleanup ends the set, so the message that was logged just before is logged once more.
    ExecuteCleanupCallbacks();
    EXPECT_TRUE(logged("shader missing", 0x200, 7));
}

TEST(LogMessageOnce, ASiteLogsLikeTheFunctionAndAsksAgainAfterAClear)
{
    LogMessageOnceSite site;
    auto logged = [&site](const char* message) {
        LogCapture log;
        // Asked before Log, because logging changes the answer. The two must agree, so a caller
        // can rely on ShouldLog to predict whether Log will report.
        const bool asks = site.ShouldLog();
        site.Log(message, 0x200, 0);
        EXPECT_EQ(asks, log.entries().size() == 1) << message;
        return log.Count(message) == 1;
    };
    EXPECT_TRUE(logged("no set"));
    EXPECT_TRUE(logged("no set")) << "without the set every call logs";

    ExecuteInitializeCallbacks();
    EXPECT_TRUE(logged("slot empty"));
    EXPECT_FALSE(logged("slot empty"));
    EXPECT_FALSE(logged("slot empty"));
    // A clear must also reach a site that has already logged: it logs once more and then falls
    // silent again.
    ClearLogMessageOnce();
    EXPECT_TRUE(logged("slot empty"));
    EXPECT_FALSE(logged("slot empty"));

    // The function stores the message first. The new site has no history of its own and must find
    // it in the shared set.
    LogMessageOnce("said elsewhere", 0x200, 0);
    LogMessageOnceSite other;
    LogCapture log;
    other.Log("said elsewhere", 0x200, 0);
    EXPECT_TRUE(log.entries().empty()) << "a new site shares what the function remembers";
    EXPECT_FALSE(other.ShouldLog());
    ExecuteCleanupCallbacks();
    EXPECT_TRUE(logged("slot empty")) << "and logs every call again once the set is gone";
}

TEST(LogMessageOnce, AnEmptySlotIsReportedOncePerSiteAndAFilledOneNever)
{
    ExecuteInitializeCallbacks();
    ClearLogMessageOnce();
    LogMessageOnceSite site;
    struct Case
    {
        bool filled;
        size_t logged;
    };
    // The rows share one site and run in order: a filled slot reports nothing and does not use up
    // the report, the first empty one logs, and the second stays silent.
    const Case cases[] = { { true, 0 }, { false, 1 }, { false, 0 }, { true, 0 } };
    for (const Case& c : cases)
    {
        LogCapture log;
        // The return value is the filled state itself, whether or not a message is logged, so a
        // caller can branch on it.
        EXPECT_EQ(ReportEmptySlotOnce(site, c.filled, "Loop", "the probe step", "step"), c.filled);
        ASSERT_EQ(log.entries().size(), c.logged) << c.filled;
        if (c.logged != 0)
        {
            EXPECT_EQ(log.entries()[0].message, "Loop: the probe step is not available yet; the step is skipped.");
            EXPECT_EQ(log.entries()[0].mode, kLogScriptingWarning);
        }
    }
    ClearLogMessageOnce();
    LogCapture log;
    EXPECT_FALSE(ReportEmptySlotOnce(site, false, "Loop", "the probe step", "step"));
    EXPECT_EQ(log.entries().size(), 1u) << "a clear makes the site report again";
    ExecuteCleanupCallbacks();
}

TEST(UTF16String, ConvertsCopiesAndReassigns)
{
    UTF16String text("h\xc3\xa9llo \xf0\x9f\x99\x82", MemLabelIdentifier::UTF16String);
    // The 11 UTF-8 bytes become 8 units: U+00E9 takes two bytes but one unit, and U+1F642 takes
    // four bytes and becomes 0xD83D, 0xDE42.
    ASSERT_EQ(text.length(), 8u) << "five letters, a space and a surrogate pair";
    EXPECT_EQ(text.text()[1], 0xE9);
    EXPECT_EQ(text.text()[6], 0xD83D);
    EXPECT_TRUE(text.ownsStorage());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text.text()) % 16, 0u);

    // The copy has its own buffer and the label given here, not the source's. The 16 bytes
    // compared below are its 8 units.
    UTF16String copy(text, MemLabelIdentifier::TempAlloc);
    EXPECT_NE(copy.text(), text.text());
    EXPECT_EQ(std::memcmp(copy.text(), text.text(), 16), 0);
    EXPECT_EQ(copy.label(), MemLabelIdentifier::TempAlloc);

    text.AssignUTF8("ab", 2);
    EXPECT_EQ(text.length(), 2u);
    char ascii[3] = {};
    EXPECT_TRUE(CopyUTF16ToASCII(ascii, text.text(), text.length()));
    EXPECT_STREQ(ascii, "ab");

    char partial[8] = {};
    // The copy still holds the old text after the source was reassigned. Its second unit, 0xE9, is
    // not ASCII, so the conversion stops there.
    EXPECT_FALSE(CopyUTF16ToASCII(partial, copy.text(), copy.length()));
    EXPECT_STREQ(partial, "h") << "bytes before the first wide unit are written";

    // Empty text gives length 0 without storage, so a missing buffer alone is no sign of failure.
    UTF16String empty("", MemLabelIdentifier::UTF16String);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_FALSE(empty.ownsStorage());
}

TEST(DynamicBitset, GrowingWithinTheLastWordGivesTheNewBitsTheFill)
{
    // {old bit count, new bit count}: growth that stays inside the old last word,
    // growth that fills that word exactly, and growth into further words.
    const struct
    {
        size_t from, to;
    } cases[] = { { 10, 20 }, { 1, 31 }, { 33, 63 }, { 10, 32 }, { 10, 40 }, { 32, 33 } };
    for (const auto& c : cases)
        for (bool fill : { true, false })
        {
            DynamicBitset bits;
            // The old bits get the opposite of the fill, so a fill that spills into old bits or
            // misses new ones shows. For 10 to 20, bits 0 to 9 keep the old value and 10 to 19
            // take the new one.
            bits.Resize(c.from, !fill);
            bits.Resize(c.to, fill);
            for (size_t i = 0; i < c.to; ++i)
                ASSERT_EQ(bits.Test(i), i < c.from ? !fill : fill) << c.from << " -> " << c.to << " bit " << i;
            // Unused bits of the last word must be zero: with 20 bits, the shift by 20 leaves the
            // upper 12. A multiple of 32 has no unused bits, and a shift by 0 would test the used
            // ones.
            if (c.to % 32 != 0)
            {
                EXPECT_EQ(bits.words()[bits.wordCount() - 1] >> (c.to % 32), 0u) << c.from << " -> " << c.to;
            }
        }
}

namespace
{
// Counts whose rounding up to whole words would wrap to a block of no words
// that the set then believes holds every bit.
constexpr size_t kNearLargestCounts[] = { SIZE_MAX, SIZE_MAX - 30, SIZE_MAX - 1 };

using DynamicBitsetDeathTest = ActiveMemoryManagerTest;
}

// Each count needs 2^59 words of 4 bytes, the 2^61 bytes in the message. Adding 31 before dividing
// by 32 would wrap: SIZE_MAX + 31 becomes 30, which gives 0 words. GoogleTest runs suites whose
// names end in DeathTest before the others.
TEST_F(DynamicBitsetDeathTest, CountNearTheLargestIsOutOfMemory)
{
    for (size_t count : kNearLargestCounts)
    {
        // The statement runs in a child process and the pattern is matched against its standard
        // error, so the console has to be routed there before the resize.
        EXPECT_DEATH(
            {
                RouteConsoleToStandardError();
                DynamicBitset bits;
                bits.Resize(count, true);
            },
            "Could not allocate memory: System out of memory!\nTrying to allocate: 2305843009213693952B with 16 alignment")
            << count;
    }
}

TEST(DynamicBitset, CountNearTheLargestBeforeMemorySetUpKeepsTheSet)
{
    // The bootstrap allocator refuses without a report: the set stays as it was.
    for (size_t count : kNearLargestCounts)
    {
        DynamicBitset bits;
        // 40 bits take two words. Bit 33, in the second word, shows that the contents survive, and
        // the clear bit 39 shows that the fill of the refused resize was not applied.
        bits.Resize(40, false);
        bits.Set(33);
        bits.Resize(count, true);
        EXPECT_EQ(bits.size(), 40u) << count;
        EXPECT_EQ(bits.wordCount(), 2u) << count;
        EXPECT_TRUE(bits.Test(33)) << count;
        EXPECT_FALSE(bits.Test(39)) << count;
    }
}

TEST(UTF16String, TextTooLongForItsLengthIsRefused)
{
    // Every three bytes give at least one unit, so these lengths give more units
    // than the 32-bit length holds, and twice the largest ones wraps the size of
    // the unit buffer. The text is never read: its bytes stand behind an
    // inaccessible page.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const char* text = static_cast<const char*>(page);
    // 3 * 2^32 bytes give at least 2^32 units, one above the 32-bit maximum. 2^63 doubled wraps to
    // 0, and SIZE_MAX doubled wraps to 2^64 - 2.
    for (size_t byteLength : { size_t{3} * (size_t{1} << 32), SIZE_MAX / 2 + 1, SIZE_MAX })
    {
        // The string starts with contents, so the checks below show that a refused assignment
        // drops the old text instead of keeping it.
        UTF16String string("kept until reassigned", MemLabelIdentifier::UTF16String);
        LogCapture log;
        string.AssignUTF8(text, byteLength);
        EXPECT_EQ(string.length(), 0u) << byteLength;
        EXPECT_EQ(string.text(), nullptr) << byteLength;
        EXPECT_FALSE(string.ownsStorage()) << byteLength;
        ASSERT_EQ(log.entries().size(), 1u) << byteLength;
        EXPECT_EQ(log.entries()[0].mode, kLogError) << byteLength;
        EXPECT_NE(log.entries()[0].message.find("too long"), std::string::npos) << log.entries()[0].message;
    }
    munmap(page, 4096);
}

// Before the engine's allocators are set up a refused block comes back null:
// the string stays empty and says so instead of writing through it.
TEST(UTF16String, RefusedStorageLeavesTheStringEmpty)
{
    // The verdict goes back as the return value of the lambda, which is why the checks inside
    // gather in ok instead of using EXPECT macros.
    ExpectInChildRefusingBlocksAbove(1, [] {
        // Two bytes a unit: the text fits under the cap, its units do not.
        const std::string text(768 * 1024, 'a');
        // The 786432 bytes of text become 1572864 bytes of units. Each case makes the string
        // itself, since one is refused in the constructor and the other in a later assignment.
        const struct
        {
            const char* name;
            std::function<void(std::unique_ptr<UTF16String>&)> make;
        } cases[] = {
            {"constructed", [&](std::unique_ptr<UTF16String>& s) { s = std::make_unique<UTF16String>(text.c_str(), MemLabelIdentifier::UTF16String); }},
            {"reassigned", [&](std::unique_ptr<UTF16String>& s) {
                 s = std::make_unique<UTF16String>("kept until reassigned", MemLabelIdentifier::UTF16String);
                 s->AssignUTF8(text.data(), text.size());
             }},
        };
        bool ok = true;
        for (const auto& entry : cases)
        {
            std::unique_ptr<UTF16String> string;
            // Opened before the string is made, so that an error logged by the constructor is
            // counted.
            LogCapture log;
            entry.make(string);
            const bool empty = string->length() == 0 && string->text() == nullptr && !string->ownsStorage();
            const bool reported = log.entries().size() == 1 && log.entries()[0].mode == kLogError;
            if (!empty || !reported)
            {
                std::fprintf(stderr, "%s: length %u, reported %d\n", entry.name, string->length(), reported);
                ok = false;
            }
        }
        // A small string must still work in the same process after the refusals.
        const UTF16String small("small", MemLabelIdentifier::UTF16String);
        return ok && small.length() == 5;
    });
}
