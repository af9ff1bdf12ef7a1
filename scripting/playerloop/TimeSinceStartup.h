#pragma once

// Seconds on the monotonic clock since its first reading in this process.
double GetTimeSinceStartup();
