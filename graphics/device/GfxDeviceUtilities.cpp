/*
 * Turns a set of shader requirement bits into a shader level, and fits a source's aspect ratio
 * into a target rectangle. The level is found in two stages: nested masks give a base index, then
 * larger masks and single bits raise it, and the final index picks the level from a table. Both
 * calculations are pure integer work without shared state.
 */
#include "graphics/device/GfxDeviceUtilities.h"

namespace
{
bool HasAll(uint32_t bits, uint32_t mask) { return (bits & mask) == mask; }

int32_t BaseShaderLevel(uint32_t r)
{
    // Each mask contains the next one down, so the largest must be tested first.
    if (HasAll(r, 0x13DFEB))
        return 7;
    if (HasAll(r, 0x1FEB))
        return 4;
    if (HasAll(r, 0xFEB))
        return 3;
    if (HasAll(r, 0xE3))
        return 2;
    if (HasAll(r, 0x21))
        return 1;
    return (r & 1) != 0 ? 0 : -1;
}

// Levels 0..7 by index; -1 (nothing required) counts as level 2.
int32_t LevelIndex(uint32_t r)
{
    int32_t level = BaseShaderLevel(r);
    if (level == 7)
        return 7;
    if (level <= 3 && HasAll(r, 0x10CFEB))
        level = 5;
    if (HasAll(r, 0x131FEB))
        level = 6;
    if (HasAll(r, 0x24000))
        return 7;
    // Single features that raise the level on their own.
    if (level <= 1 && (r & 0x8) != 0)
        level = 2;
    // The guards let a feature raise the level but not lower it: bits 0x1001 start at index 0 and
    // end at 4, which is level 40.
    if (level <= 2 && (r & 0xC00) != 0)
        level = 3;
    if (level <= 3 && (r & 0x1000) != 0)
        level = 4;
    if (level <= 4 && (r & (0x4000 | 0x100000)) != 0)
        level = 5;
    if (level <= 5 && (r & 0x20000) != 0)
        level = 6;
    if ((r & 0x40000) != 0)
        return 7;
    return level == -1 ? 2 : level;
}
}  // namespace

int32_t GetShaderLevelForRequirements(uint32_t requirements)
{
    static constexpr int32_t kShaderLevels[8] = {20, 25, 30, 35, 40, 45, 46, 50};
    return kShaderLevels[LevelIndex(requirements)];
}

RectInt GetAspectFitRect(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight)
{
    if (sourceWidth == 0 || sourceHeight == 0)
        return {0, 0, 0, 0};
    // Cross products keep the comparison exact; 64 bits hold any pixel sizes.
    const int64_t heightLimited = int64_t(sourceHeight) * targetWidth;
    // For 1920x1080 in 1000x1000 the products are 1920000 here and 1080000 above, so the width
    // stays 1000, the height becomes 562 and the rectangle starts at y 219.
    const int64_t widthLimited = int64_t(sourceWidth) * targetHeight;
    int32_t width = targetWidth;
    int32_t height = targetHeight;
    if (widthLimited < heightLimited)
        width = int32_t(widthLimited / sourceHeight);
    else
        height = int32_t(heightLimited / sourceWidth);
    return {(targetWidth - width) / 2, (targetHeight - height) / 2, width, height};
}
