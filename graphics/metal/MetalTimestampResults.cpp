/*
 * Holds resolved counter values behind one mutex. A claim resets a range and stamps it with a new
 * ticket, a delivery writes only where that ticket still stands, and a read copies the range and
 * tells whether all of it has arrived.
 */
#include "graphics/metal/MetalTimestampResults.h"

#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "graphics/metal/MetalCounters.h"

namespace
{
constexpr uint64_t kUnresolved = ~uint64_t(0);
constexpr size_t kResultsBytes = size_t(metal::kCounterSampleCount) * sizeof(uint64_t);
}  // namespace

MetalTimestampResults::MetalTimestampResults()
    : m_Values(static_cast<uint64_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::GfxDevice, kResultsBytes, 16))),
      m_Claims(std::make_unique<uint64_t[]>(metal::kCounterSampleCount))
{
    // All bytes 0xFF make each 64-bit value kUnresolved, so a read before the first claim answers
    // false.
    std::memset(m_Values, 0xFF, kResultsBytes);
}

MetalTimestampResults::~MetalTimestampResults() { VISTREL_FREE(MemLabelId::GfxDevice, m_Values); }

uint64_t MetalTimestampResults::Claim(uint32_t first, uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Tickets start at 1, so the zero-filled claims match none.
    const uint64_t ticket = ++m_LastTicket;
    std::fill_n(m_Values + first, count, kUnresolved);
    std::fill_n(m_Claims.get() + first, count, ticket);
    return ticket;
}

void MetalTimestampResults::Deliver(uint64_t ticket, uint32_t first, uint32_t count, const uint64_t* values)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // If ticket 1 claims 0 to 3 and ticket 2 then claims 2 and 3, delivering ticket 1 writes only
    // 0 and 1.
    for (uint32_t i = 0; i < count; ++i)
        if (m_Claims[first + i] == ticket)
            m_Values[first + i] = values[i];
}

bool MetalTimestampResults::Read(uint64_t* out, uint32_t first, uint32_t count) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::copy_n(m_Values + first, count, out);
    return std::none_of(out, out + count, [](uint64_t value) { return value == kUnresolved; });
}
