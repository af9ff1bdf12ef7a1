#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/textures/GraphicsFormat.h"

// Decodes an ASTC image (LDR or HDR, linear source format) into a destination of
// destinationWidth x destinationHeight pixels of format 8 (RGBA bytes), 48 (RGBA
// halves), 52 (RGBA floats) or 73 (shared exponent, through halves). The decode
// runs on the job system, one job per pool thread, with a decoder context of the
// format taken from a process-wide pool. Library errors (blocks missing for the
// destination's size among them) are printed and answer false; the destination may
// then be partly written.
bool DecodeASTC(GraphicsFormat sourceFormat, GraphicsFormat destinationFormat, const uint8_t* source, size_t sourceSize,
                int32_t destinationWidth, int32_t destinationHeight, void* destination);

// Idle decoder contexts of a linear source format held by the pool (tests and benchmarks).
size_t GetPooledAstcContextCount(GraphicsFormat sourceFormat);
