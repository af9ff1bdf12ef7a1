#pragma once
// The Metal device's running draw count, kept apart because the Metal draw
// headers cannot be included beside the mesh headers.

#include <cstdint>

// The draws the current device has made, or -1 when it is not the Metal device.
int64_t CurrentMetalDrawCount();
