#pragma once

#include <cstdint>

struct QualityLevel;

// The current quality level's settings; the defaults while no quality settings exist.
const QualityLevel& CurrentStreamingQuality();
// The largest reduction the current quality level leaves a texture whose top
// `mipsStripped` levels were stripped at build time (negative when none is left).
int32_t StreamingReductionLeft(int32_t mipsStripped);
