#include "core/threads/PieceStoreChooser.h"

#include <algorithm>

namespace
{
// A window interrupted by the system would otherwise count for many.
constexpr uint64_t kLongestCountedFactor = 2;
// The form in use follows each window by an eighth of the difference. A
// trial, rare, moves its form's average half way up, or all the way down:
// nothing makes a copy seem faster than it is.
constexpr uint64_t kInUseWeight = 8;
constexpr uint64_t kTrialWeight = 2;
} // namespace

bool PieceStoreChooser::NextWindowPastCache()
{
    m_WindowIsTrial = true;
    if (m_Estimate[0] == 0)
        m_WindowPastCache = false;
    else if (m_Estimate[1] == 0)
        m_WindowPastCache = true;
    else
    {
        const bool faster = m_Estimate[1] < m_Estimate[0];
        m_WindowIsTrial = ++m_Windows % kWindowsPerTrial == 0;
        m_WindowPastCache = m_WindowIsTrial ? !faster : faster;
    }
    return m_WindowPastCache;
}

void PieceStoreChooser::RecordWindow(uint64_t nanoseconds)
{
    uint64_t& estimate = m_Estimate[m_WindowPastCache];
    if (estimate == 0 || (m_WindowIsTrial && nanoseconds < estimate))
    {
        estimate = std::max<uint64_t>(nanoseconds, 1);
        return;
    }
    const int64_t sample = static_cast<int64_t>(std::min(nanoseconds, kLongestCountedFactor * estimate));
    const int64_t step = (sample - static_cast<int64_t>(estimate)) / static_cast<int64_t>(m_WindowIsTrial ? kTrialWeight : kInUseWeight);
    estimate = std::max<uint64_t>(static_cast<uint64_t>(static_cast<int64_t>(estimate) + step), 1);
}
