#pragma once

struct QualityLevel;

// The current quality level's settings; the defaults while no quality settings exist.
const QualityLevel& CurrentStreamingQuality();
