/*
 * Measures seconds from a base the first call captures, subtracting whole nanoseconds before
 * converting.
 */
#include "scripting/playerloop/TimeSinceStartup.h"

#include "core/memory/Groundlib.h"

double GetTimeSinceStartup()
{
    static const uint64_t base = Groundlib_Timer_NowNanoseconds();
    return static_cast<double>(Groundlib_Timer_NowNanoseconds() - base) * 1e-9;
}
