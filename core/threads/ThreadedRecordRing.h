#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A ring of variable-size records written by any number of threads and read by
// one. A record is a 4-byte length followed by its payload padded to 4 bytes; a
// payload may wrap from the end of the buffer to its start. Records become
// readable in reservation order.
class ThreadedRecordRing
{
public:
    // `size` is a power of two.
    explicit ThreadedRecordRing(int32_t size);
    ~ThreadedRecordRing();
    ThreadedRecordRing(const ThreadedRecordRing&) = delete;
    ThreadedRecordRing& operator=(const ThreadedRecordRing&) = delete;

    // A record of `length` payload bytes, or null when it does not fit.
    void* Reserve(uint32_t length);
    // Consecutive records of these payload lengths, taken together so that
    // either every one fits or none is taken: the first, or null. Each is
    // written in turn (NextRecord gives the one after), then CommitAll
    // publishes them together.
    void* ReserveAll(const uint32_t* lengths, uint32_t count);
    void* NextRecord(void* record) const;
    // Copies into the record's payload at `offset`, wrapping at the buffer end.
    void Write(void* record, const void* source, uint32_t offset, uint32_t count);
    // Optionally writes, then publishes the record once every earlier one is published.
    void Commit(void* record, const void* source, uint32_t offset, uint32_t count);
    // Publishes `count` written records from `first` at once: the reader sees all of them or none.
    void CommitAll(void* first, uint32_t count);
    // Copies the next record's payload (rounded up to 4 bytes) into `destination`. One reader only.
    bool Read(void* destination);

    // Bytes a record of `length` payload bytes occupies.
    static uint32_t RecordSize(uint32_t length) { return (length + 7) & ~3u; }

    // Tests only: called by Reserve after it has read the positions and found room,
    // before it claims the space, so a test can move the ring on there; null removes it.
    using ReservePause = void (*)(ThreadedRecordRing& ring);
    static void SetReservePauseForTesting(ReservePause pause);

private:
    // The position of `need` bytes claimed, or -1 when they do not fit.
    int32_t Claim(int32_t need);
    void CopyIn(uint32_t position, const void* source, uint32_t count);
    void CopyOut(void* destination, uint32_t position, uint32_t count) const;
    // Moves the commit position past `size` bytes from `record` once every earlier record is published.
    void Publish(void* record, uint32_t size);

    uint8_t* m_Start;
    uint8_t* m_End;
    int32_t m_Size;
    std::atomic<int32_t> m_ReadPosition{0};
    std::atomic<int32_t> m_CommitPosition{0};
    // Free-running; masked by the ring size where used.
    std::atomic<uint32_t> m_ReservePosition{0};
};
