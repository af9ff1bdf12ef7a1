/*
 * Converts between Unix time, 100-nanosecond ticks and calendar fields. The Unix conversions only
 * scale and shift by kUnixEpochTicks, while the calendar one splits ticks into days and time of
 * day, then finds the year and walks the months. Nothing applies a time zone, so fields are in
 * whatever zone the ticks are.
 */
#include "core/utilities/DateTime.h"

#include <sys/time.h>

namespace
{
    constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;

    bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

    // Days from 0001-01-01 to the first day of `year`.
    int64_t DaysBeforeYear(int64_t year)
    {
        // For 1970, 1969 * 365 + 492 - 19 + 4 = 719162 days, which times kTicksPerDay is
        // kUnixEpochTicks.
        const int64_t y = year - 1;
        return y * 365 + y / 4 - y / 100 + y / 400;
    }

    // Rounds down where plain division rounds toward zero: -1 / 86400 gives -1, not 0.
    int64_t FloorDivide(int64_t a, int64_t b)
    {
        const int64_t q = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    }
}

int64_t GetDateTimeTicksNow()
{
    timeval now;
    gettimeofday(&now, nullptr);
    // A microsecond is 10 ticks.
    return static_cast<int64_t>(now.tv_sec) * kTicksPerSecond + static_cast<int64_t>(now.tv_usec) * 10 + kUnixEpochTicks;
}

int64_t SecondsToDateTimeTicks(int64_t unixSeconds)
{
    return unixSeconds * kTicksPerSecond + kUnixEpochTicks;
}

int64_t DateTimeTicksToSeconds(int64_t ticks)
{
    return (ticks - kUnixEpochTicks) / kTicksPerSecond;
}

DateTimeCalendar DateTimeTicksToCalendar(int64_t ticks)
{
    DateTimeCalendar calendar{};
    const int64_t days = FloorDivide(ticks, kTicksPerDay);
    int64_t timeOfDay = ticks - days * kTicksPerDay;
    calendar.remainingTicks = timeOfDay % kTicksPerSecond;
    timeOfDay /= kTicksPerSecond;
    calendar.second = static_cast<int32_t>(timeOfDay % 60);
    calendar.minute = static_cast<int32_t>(timeOfDay / 60 % 60);
    calendar.hour = static_cast<int32_t>(timeOfDay / 3600);

    // The estimate can be one year off either way; step to the year that holds the day.
    int64_t year = FloorDivide(days * 400 + 97, 146097) + 1;
    while (days < DaysBeforeYear(year))
        --year;
    while (days >= DaysBeforeYear(year + 1))
        ++year;
    int64_t dayOfYear = days - DaysBeforeYear(year);

    static const int kMonthDays[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    int month = 0;
    // Stops at December, which takes whatever days are left. Day 59, counted from 0, is 28 after
    // January: February 29 in a leap year, otherwise March 1.
    for (; month < 11; ++month)
    {
        const int length = kMonthDays[month] + (month == 1 && IsLeapYear(year) ? 1 : 0);
        if (dayOfYear < length)
            break;
        dayOfYear -= length;
    }
    calendar.year = static_cast<int32_t>(year);
    calendar.month = month + 1;
    calendar.day = static_cast<int32_t>(dayOfYear) + 1;
    return calendar;
}
