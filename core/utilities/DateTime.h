#pragma once

#include <cstdint>

// Date-time ticks: 100-nanosecond intervals since 0001-01-01 00:00:00 in the
// proleptic Gregorian calendar.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochTicks = 621355968000000000;

int64_t GetDateTimeTicksNow();
int64_t SecondsToDateTimeTicks(int64_t unixSeconds);
// Whole seconds since the Unix epoch, truncated.
int64_t DateTimeTicksToSeconds(int64_t ticks);

struct DateTimeCalendar
{
    int32_t year;   // from 1
    int32_t month;  // 1 to 12
    int32_t day;    // 1 to 31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int64_t remainingTicks;
};
DateTimeCalendar DateTimeTicksToCalendar(int64_t ticks);
