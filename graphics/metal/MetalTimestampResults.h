#pragma once
// The CPU copy of the resolved timestamps, filled by resolves that complete on
// a Metal thread. Frames in flight resolve the same index again: a resolve
// writes only the indices no later resolve has claimed since, so a late
// earlier round never makes a new round read as resolved.

#include <cstdint>
#include <memory>
#include <mutex>

class MetalTimestampResults
{
public:
    MetalTimestampResults();
    ~MetalTimestampResults();
    MetalTimestampResults(const MetalTimestampResults&) = delete;
    MetalTimestampResults& operator=(const MetalTimestampResults&) = delete;

    // Marks [first, first + count) unresolved and claims it for a new resolve, whose ticket it answers.
    uint64_t Claim(uint32_t first, uint32_t count);
    // A resolve's values, kept for the indices its ticket still holds.
    void Deliver(uint64_t ticket, uint32_t first, uint32_t count, const uint64_t* values);
    // Copies the range; false when any of it is unresolved (all ones).
    bool Read(uint64_t* out, uint32_t first, uint32_t count) const;

private:
    mutable std::mutex m_Mutex;
    uint64_t m_LastTicket = 0;
    uint64_t* m_Values = nullptr;
    // Per index: the ticket of the resolve that may write it.
    std::unique_ptr<uint64_t[]> m_Claims;
};
