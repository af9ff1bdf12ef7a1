#include "core/threads/ThreadedRecordRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

TEST(ThreadedRecordRing, OneSlotStaysFreeAndReservationWraps)
{
    ThreadedRecordRing ring(8192);
    EXPECT_EQ(ThreadedRecordRing::RecordSize(1), 8u);
    const char byte = 'x';
    for (int i = 0; i < 1023; ++i)
    {
        void* record = ring.Reserve(1);
        ASSERT_NE(record, nullptr);
        ring.Commit(record, &byte, 0, 1);
    }
    // Read 0, reserve 8184: a record would end on the read position.
    EXPECT_EQ(ring.Reserve(1), nullptr);
    char out[4];
    ASSERT_TRUE(ring.Read(out));
    EXPECT_EQ(out[0], 'x');
    void* wrapped = ring.Reserve(1);
    ASSERT_NE(wrapped, nullptr);
    ring.Commit(wrapped, &byte, 0, 1);
    EXPECT_EQ(ring.Reserve(1), nullptr);
}

TEST(ThreadedRecordRing, PayloadsWrapAcrossTheEnd)
{
    ThreadedRecordRing ring(64);
    char out[64];
    // Move the positions to 40 first.
    for (int i = 0; i < 2; ++i)
    {
        void* record = ring.Reserve(16);
        ring.Commit(record, "0123456789abcdef", 0, 16);
        ASSERT_TRUE(ring.Read(out));
    }
    void* record = ring.Reserve(30);
    ASSERT_NE(record, nullptr);
    ring.Write(record, "abcdefghijklmno", 0, 15);
    ring.Commit(record, "pqrstuvwxyz1234", 15, 15);
    ASSERT_TRUE(ring.Read(out));
    EXPECT_EQ(std::memcmp(out, "abcdefghijklmnopqrstuvwxyz1234", 30), 0);
    EXPECT_FALSE(ring.Read(out));
}

TEST(ThreadedRecordRing, LengthsPastTheRingAreRefusedEvenWhereTheirRecordSizeWraps)
{
    const uint32_t lengths[] = {64, 1000, 0x7FFFFFFCu, 0xFFFFFF00u, 0xFFFFFFF9u, 0xFFFFFFFCu, 0xFFFFFFFFu};
    for (uint32_t length : lengths)
    {
        ThreadedRecordRing ring(64);
        EXPECT_EQ(ring.Reserve(length), nullptr) << length << " bytes cannot fit in 64";
        char out[64];
        EXPECT_FALSE(ring.Read(out)) << length;
        void* record = ring.Reserve(56);
        ASSERT_NE(record, nullptr) << "the ring is still empty after refusing " << length;
        ring.Commit(record, "0123456789abcdef0123456789abcdef0123456789abcdef01234567", 0, 56);
        ASSERT_TRUE(ring.Read(out));
        EXPECT_EQ(std::memcmp(out, "0123456789abcdef0123456789abcdef0123456789abcdef01234567", 56), 0);
    }
}

TEST(ThreadedRecordRing, ManyWritersOneReaderKeepRecordsWhole)
{
    ThreadedRecordRing ring(1024);
    constexpr int kWriters = 4;
    constexpr int kRecords = 5000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRecords; ++i)
            {
                const uint32_t length = 4 + static_cast<uint32_t>(i % 5) * 4;
                uint32_t payload[6];
                for (uint32_t& word : payload)
                    word = static_cast<uint32_t>(w * kRecords + i);
                void* record;
                while ((record = ring.Reserve(length)) == nullptr)
                    std::this_thread::yield();
                ring.Commit(record, payload, 0, length);
            }
        });
    std::vector<int> lastPerWriter(kWriters, -1);
    int received = 0;
    uint32_t out[8];
    while (received < kWriters * kRecords)
    {
        if (!ring.Read(out))
            continue;
        const uint32_t value = out[0];
        const int writer = static_cast<int>(value / kRecords);
        const int index = static_cast<int>(value % kRecords);
        const uint32_t words = 1 + static_cast<uint32_t>(index % 5);
        for (uint32_t k = 1; k < words; ++k)
            ASSERT_EQ(out[k], value);
        ASSERT_GT(index, lastPerWriter[writer]);
        lastPerWriter[writer] = index;
        ++received;
    }
    for (std::thread& writer : writers)
        writer.join();
}
