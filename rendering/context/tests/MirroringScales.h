#pragma once
// Scales with none to three mirrored axes, and whether a draw with each must
// flip the winding: only an odd number of mirrored axes turns the triangles round.

#include "core/math/Vector3f.h"

struct MirroringScale
{
    const char* name;
    Vector3f scale;
    bool flipped;
};

inline const MirroringScale kMirroringScales[] = {
    { "positive", Vector3f(1, 2, 1), false },
    { "one mirrored axis", Vector3f(-1, 1, 1), true },
    { "two mirrored axes", Vector3f(-1, -2, 1), false },
    { "three mirrored axes", Vector3f(-2, -2, -2), true },
};
