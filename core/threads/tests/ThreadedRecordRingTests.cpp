#include "core/threads/ThreadedRecordRing.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "core/threads/tests/TestWatchdog.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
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

namespace
{
// Stalls the signalled writer wherever it happens to be, so some stalls land
// between Reserve's loads and its claim while the other writers go round the ring.
void StallWriter(int)
{
    // Spins rather than sleeps: the stall stays short and the thread keeps its core.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (timespec now = start; (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 20000;)
        clock_gettime(CLOCK_MONOTONIC, &now);
}
} // namespace

// A writer paused between reading the positions and claiming its space while the
// others fill a whole lap and the reader drains it must not claim unread space.
// A tiny ring makes laps quick; a corrupted record shows as a wrong payload or,
// through a garbage length, as an overflow of the reader's buffer.
TEST(ThreadedRecordRing, WritersPausedForAWholeLapNeverOverwriteUnreadRecords)
{
    TestWatchdog watchdog(60);
    struct sigaction stall = {};
    stall.sa_handler = StallWriter;
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGUSR2, &stall, &previous), 0);
    ThreadedRecordRing ring(64);
    constexpr uint32_t kWriters = 2;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (uint32_t sequence = 0; !stop.load(std::memory_order_relaxed); ++sequence)
            {
                const uint32_t words = 1 + (sequence + w) % 6;
                void* record = ring.Reserve(words * 4);
                if (record == nullptr)
                {
                    std::this_thread::yield();
                    continue;
                }
                uint32_t payload[6];
                payload[0] = (w << 24) | (words << 20) | (sequence & 0xfffff);
                for (uint32_t k = 1; k < words; ++k)
                    payload[k] = payload[0] * 31 + k;
                ring.Commit(record, payload, 0, words * 4);
            }
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t out[64 / 4];
    bool corrupt = false;
    for (uint64_t reads = 0; !corrupt && std::chrono::steady_clock::now() < deadline;)
    {
        if (!ring.Read(out))
            continue;
        if (++reads % 4 == 0)
            pthread_kill(writers[(reads / 4) % kWriters].native_handle(), SIGUSR2);
        const uint32_t writer = out[0] >> 24;
        const uint32_t words = (out[0] >> 20) & 15;
        corrupt = writer >= kWriters || words < 1 || words > 6;
        for (uint32_t k = 1; !corrupt && k < words; ++k)
            corrupt = out[k] != out[0] * 31 + k;
    }
    stop = true;
    for (std::thread& writer : writers)
        writer.join();
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_FALSE(corrupt) << "record " << std::hex << out[0] << " " << out[1];
}
