/*
 * Passes variable-length records from several writers to one reader through a fixed ring of bytes,
 * without a lock. A writer claims space by advancing the reserve position, stores a 4-byte length
 * and the payload, then makes the record visible by advancing the commit position; Read consumes
 * from the read position up to there. Records are committed in the order they were claimed, so one
 * that is reserved but not committed holds up the writers behind it. Reserving returns null when
 * space is short, whereas committing may wait.
 */
#include "core/threads/ThreadedRecordRing.h"

#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "core/threads/Thread.h"

namespace
{
std::atomic<ThreadedRecordRing::ReservePause> s_ReservePause{nullptr};  // set only in tests
}

void ThreadedRecordRing::SetReservePauseForTesting(ReservePause pause)
{
    s_ReservePause.store(pause, std::memory_order_release);
}

// The size must be a power of two, because positions wrap by masking with size - 1.
ThreadedRecordRing::ThreadedRecordRing(int32_t size) : m_Size(size)
{
    m_Start = static_cast<uint8_t*>(MemAllocate(static_cast<size_t>(size), 16, MemLabelId::Thread, AllocateOptions::None, __FILE__, __LINE__));
    m_End = m_Start + size;
}

ThreadedRecordRing::~ThreadedRecordRing()
{
    MemFree(m_Start, MemLabelId::Thread, __FILE__, __LINE__);
}

void* ThreadedRecordRing::Reserve(uint32_t length)
{
    // Refused before sizing: a length near 4 GiB rounds to a record of a few bytes.
    if (length >= static_cast<uint32_t>(m_Size))
        return nullptr;
    const int32_t write = Claim(static_cast<int32_t>(RecordSize(length)));
    if (write < 0)
        return nullptr;
    uint8_t* record = m_Start + write;
    std::memcpy(record, &length, sizeof(length));
    // This is the address of the length slot. The payload starts 4 bytes on and may wrap past the
    // ring's end, so it is filled through Write or Commit.
    return record;
}

void* ThreadedRecordRing::ReserveAll(const uint32_t* lengths, uint32_t count)
{
    // One claim covers the whole batch, so its records are adjacent and no other writer's record
    // falls between them. Checking the sum at each step keeps it from overflowing.
    uint32_t need = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (lengths[i] >= static_cast<uint32_t>(m_Size))
            return nullptr;
        need += RecordSize(lengths[i]);
        if (need >= static_cast<uint32_t>(m_Size))
            return nullptr;
    }
    if (count == 0)
        return nullptr;
    const int32_t write = Claim(static_cast<int32_t>(need));
    if (write < 0)
        return nullptr;
    uint8_t* record = m_Start + write;
    for (uint32_t i = 0; i < count; ++i, record = static_cast<uint8_t*>(NextRecord(record)))
        std::memcpy(record, &lengths[i], sizeof(lengths[i]));
    return m_Start + write;
}

void* ThreadedRecordRing::NextRecord(void* record) const
{
    uint32_t length;
    std::memcpy(&length, record, sizeof(length));
    const uint32_t mask = static_cast<uint32_t>(m_Size) - 1;
    const uint32_t position = static_cast<uint32_t>(static_cast<uint8_t*>(record) - m_Start);
    return m_Start + ((position + RecordSize(length)) & mask);
}

int32_t ThreadedRecordRing::Claim(int32_t need)
{
    const int32_t mask = m_Size - 1;
    for (;;)
    {
        // The reserve position runs free and is masked only where used: after the
        // other writers go a whole lap round the ring it differs from the value
        // loaded here, so the swap fails instead of trusting a stale read position.
        uint32_t raw = m_ReservePosition.load(std::memory_order_acquire);
        const int32_t write = static_cast<int32_t>(raw & static_cast<uint32_t>(mask));
        const int32_t read = m_ReadPosition.load(std::memory_order_acquire);
        // In a ring of 64 with write 48 and read 16, a need of 24 ends at 72, wrapped to 8, and
        // fits; a need of 32 wraps to 16, meets the read position and is refused. Equal positions
        // mean an empty ring, so a full one must not reach them.
        const int32_t end = write + need;
        const int32_t wrappedEnd = end & mask;
        // One 4-byte slot always stays free between the reserve and the read position.
        const bool doesNotFit = need >= m_Size || (read > write && end >= read) || (read <= write && end != wrappedEnd && wrappedEnd >= read);
        if (doesNotFit)
            return -1;
        // Runs between the fit check and the swap, the window in which other writers can overtake
        // this one.
        if (ReservePause pause = s_ReservePause.load(std::memory_order_acquire))
            pause(*this);
        if (m_ReservePosition.compare_exchange_strong(raw, raw + static_cast<uint32_t>(need), std::memory_order_seq_cst))
            return write;
    }
}

void ThreadedRecordRing::CopyIn(uint32_t position, const void* source, uint32_t count)
{
    // In a ring of 64, 20 bytes at position 56 split into 8 at the end and 12 at the start;
    // without a wrap the second copy has length 0.
    const uint32_t first = std::min(count, static_cast<uint32_t>(m_Size) - position);
    std::memcpy(m_Start + position, source, first);
    std::memcpy(m_Start, static_cast<const uint8_t*>(source) + first, count - first);
}

void ThreadedRecordRing::CopyOut(void* destination, uint32_t position, uint32_t count) const
{
    const uint32_t first = std::min(count, static_cast<uint32_t>(m_Size) - position);
    std::memcpy(destination, m_Start + position, first);
    std::memcpy(static_cast<uint8_t*>(destination) + first, m_Start, count - first);
}

void ThreadedRecordRing::Write(void* record, const void* source, uint32_t offset, uint32_t count)
{
    const uint32_t mask = static_cast<uint32_t>(m_Size) - 1;
    const uint32_t payload = static_cast<uint32_t>(static_cast<uint8_t*>(record) - m_Start) + 4;
    CopyIn((payload + offset) & mask, source, count);
}

void ThreadedRecordRing::Commit(void* record, const void* source, uint32_t offset, uint32_t count)
{
    // A null source or zero count publishes what earlier Write calls stored.
    if (source != nullptr && count >= 1)
        Write(record, source, offset, count);
    uint32_t length;
    std::memcpy(&length, record, sizeof(length));
    Publish(record, RecordSize(length));
}

void ThreadedRecordRing::CommitAll(void* first, uint32_t count)
{
    // No records reserved (null from ReserveAll): no position ever comes to wait for.
    if (count == 0)
        return;
    // Adds up the stored lengths so that a single Publish shows the whole batch to the reader at
    // once. The count must match the one given to ReserveAll.
    uint32_t size = 0;
    void* record = first;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t length;
        std::memcpy(&length, record, sizeof(length));
        size += RecordSize(length);
        record = NextRecord(record);
    }
    Publish(first, size);
}

void ThreadedRecordRing::Publish(void* record, uint32_t size)
{
    const int32_t mask = m_Size - 1;
    for (;;)
    {
        int32_t commit = m_CommitPosition.load(std::memory_order_acquire);
        if (m_Start + commit == record)
        {
            const int32_t next = (commit + static_cast<int32_t>(size)) & mask;
            // The release order makes the length and payload visible to the reader's acquiring
            // load of the commit position.
            if (m_CommitPosition.compare_exchange_strong(commit, next, std::memory_order_release))
                return;
        }
        else
        {
            // An earlier writer has not committed yet.
            ThreadSleep(0.000001);
        }
    }
}

bool ThreadedRecordRing::Read(void* destination)
{
    const int32_t read = m_ReadPosition.load(std::memory_order_relaxed);
    if (read == m_CommitPosition.load(std::memory_order_acquire))
        return false;
    uint32_t length;
    std::memcpy(&length, m_Start + read, sizeof(length));
    // Whole 4-byte units are copied, so the destination needs room for the rounded length: a
    // length of 5 writes 8 bytes.
    const uint32_t padded = (length + 3) & ~3u;
    const uint32_t mask = static_cast<uint32_t>(m_Size) - 1;
    CopyOut(destination, (static_cast<uint32_t>(read) + 4) & mask, padded);
    // Stored only after the copy, since writers may reuse the bytes as soon as they see the new
    // position. It is a plain store, not a swap, so only one thread may read at a time.
    m_ReadPosition.store(static_cast<int32_t>((static_cast<uint32_t>(read) + 4 + padded) & mask), std::memory_order_release);
    return true;
}
