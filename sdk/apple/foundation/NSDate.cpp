#include "sdk/apple/foundation/NSDate.h"

NSDate NSDate::date()
{
    using namespace std::chrono;
    return NSDate(duration<double>(system_clock::now().time_since_epoch()).count());
}

NSDate NSDate::dateWithTimeIntervalSinceNow(NSTimeInterval seconds)
{
    return NSDate(date().seconds_ + seconds);
}

NSTimeInterval NSDate::timeIntervalSinceNow() const
{
    return seconds_ - date().seconds_;
}

std::chrono::steady_clock::time_point NSDate::steadyTime() const
{
    using namespace std::chrono;
    const double fromNow = timeIntervalSinceNow();
    const auto now = steady_clock::now();
    // Dates decades away saturate instead of overflowing the clock's range.
    constexpr double kFarSeconds = 1e9;
    if (fromNow > kFarSeconds)
        return steady_clock::time_point::max();
    if (fromNow < -kFarSeconds)
        return steady_clock::time_point::min();
    return now + duration_cast<steady_clock::duration>(duration<double>(fromNow));
}
