#include "core/threads/ThreadedRecordRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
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

// A state of no records reserves nothing (null) and has nothing to publish:
// its commit returns at once and the ring goes on as before.
TEST(ThreadedRecordRing, CommittingNoRecordsReturnsAndLeavesTheRingAsItWas)
{
    // Left alive if the commit never returns: its thread still spins on it.
    auto* ring = new ThreadedRecordRing(64);
    const uint32_t lengths[] = {8};
    void* none = ring->ReserveAll(lengths, 0);
    EXPECT_EQ(none, nullptr);
    auto committed = std::make_shared<std::promise<void>>();
    std::future<void> done = committed->get_future();
    std::thread commit([ring, none, committed] {
        ring->CommitAll(none, 0);
        committed->set_value();
    });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    {
        commit.detach();
        FAIL() << "committing no records never returned";
    }
    commit.join();
    char out[64];
    EXPECT_FALSE(ring->Read(out));
    void* record = ring->ReserveAll(lengths, 1);
    ASSERT_NE(record, nullptr);
    ring->Write(record, "abcdefgh", 0, 8);
    ring->CommitAll(record, 1);
    ASSERT_TRUE(ring->Read(out));
    EXPECT_EQ(std::memcmp(out, "abcdefgh", 8), 0);
    EXPECT_FALSE(ring->Read(out));
    delete ring;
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
// Plays the other writers and the reader while one writer is paused in Reserve:
// from the empty ring that writer saw they write and read one small record, then
// write on until the reserve position is a whole lap on, with 56 bytes unread at 8.
struct WholeLap
{
    static inline int laps = 0;
    static inline bool inLap = false;

    static void Go(ThreadedRecordRing& ring)
    {
        if (inLap || laps > 0)
            return;
        inLap = true;
        ++laps;
        const uint32_t first = 0x11111111u;
        void* record = ring.Reserve(4);
        ASSERT_NE(record, nullptr);
        ring.Commit(record, &first, 0, 4);
        uint32_t out[16];
        ASSERT_TRUE(ring.Read(out));
        for (uint32_t value : {0x22222222u, 0x33333333u})
        {
            const uint32_t payload[6] = {value, value, value, value, value, value};
            record = ring.Reserve(24);
            ASSERT_NE(record, nullptr);
            ring.Commit(record, payload, 0, 24);
        }
        inLap = false;
    }
};

struct PauseInReserve
{
    explicit PauseInReserve(ThreadedRecordRing::ReservePause pause) { ThreadedRecordRing::SetReservePauseForTesting(pause); }
    ~PauseInReserve() { ThreadedRecordRing::SetReservePauseForTesting(nullptr); }
};
} // namespace

// A writer paused between reading the positions and claiming its space while the
// others go a whole lap must see the lap and not claim space still unread.
TEST(ThreadedRecordRing, WritersPausedForAWholeLapNeverOverwriteUnreadRecords)
{
    WholeLap::laps = 0;
    WholeLap::inLap = false;
    ThreadedRecordRing ring(64);
    void* claimed;
    {
        PauseInReserve pause(&WholeLap::Go);
        // 32 bytes at 0 fit the empty ring; after the lap they would cover 8..32.
        claimed = ring.Reserve(28);
    }
    ASSERT_EQ(WholeLap::laps, 1);
    ASSERT_FALSE(WholeLap::inLap) << "the lap itself failed";
    ASSERT_EQ(claimed, nullptr) << "claimed 32 bytes over the unread records at 8";
    uint32_t out[16];
    for (uint32_t value : {0x22222222u, 0x33333333u})
    {
        ASSERT_TRUE(ring.Read(out));
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(out[k], value) << k;
    }
    EXPECT_FALSE(ring.Read(out));
}
