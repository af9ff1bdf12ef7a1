#include "sdk/apple/foundation/NSDate.h"

#include <cmath>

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
    // No clock duration holds NaN: such a date is now, as a timer's NaN interval is 0.
    if (std::isnan(fromNow))
        return now;
    // Dates decades away saturate instead of overflowing the clock's range.
    constexpr double kFarSeconds = 1e9;
    if (fromNow > kFarSeconds)
        return steady_clock::time_point::max();
    if (fromNow < -kFarSeconds)
        return steady_clock::time_point::min();
    return now + duration_cast<steady_clock::duration>(duration<double>(fromNow));
}
