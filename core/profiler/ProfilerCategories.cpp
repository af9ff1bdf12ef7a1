#include "core/profiler/ProfilerCategories.h"

namespace
{
    const ProfilerCategoryInfo kBuiltinCategories[kBuiltinProfilerCategoryCount] = {
        { 0, 3, 0, 0, "Render" },
        { 1, 1, 1, 0, "Scripts" },
        { 2, 1, 1, 0, "Managed Jobs" },
        { 3, 1, 2, 0, "Fulmen Jobs" },
        { 4, 1, 3, 0, "Gui" },
        { 5, 3, 4, 0, "Physics" },
        { 6, 1, 5, 0, "Animation" },
        { 7, 1, 3, 0, "Ai" },
        { 8, 3, 6, 0, "Audio" },
        { 9, 3, 7, 0, "Audio Job" },
        { 10, 3, 8, 0, "Audio Update Job" },
        { 11, 3, 3, 0, "Video" },
        { 12, 1, 3, 0, "Particles" },
        { 13, 3, 9, 0, "Lighting" },
        { 14, 3, 3, 0, "Network" },
        { 15, 1, 3, 0, "Loading" },
        { 16, 1, 3, 0, "Other" },
        { 17, 1, 10, 0, "GC" },
        { 18, 1, 11, 0, "VSync" },
        { 19, 1, 3, 0, "Overhead" },
        { 20, 1, 3, 0, "PlayerLoop" },
        { 21, 1, 3, 0, "Director" },
        { 22, 1, 3, 0, "Vr" },
        { 23, 3, 12, 0, "Memory" },
        { 24, 1, 13, 0, "Internal" },
        { 25, 1, 3, 0, "FileIO" },
        { 26, 3, 14, 0, "UI Layout" },
        { 27, 3, 14, 0, "UI Render" },
        { 28, 1, 3, 0, "VFX" },
        { 29, 1, 15, 0, "Build Interface" },
        { 30, 1, 16, 0, "Input" },
        { 31, 3, 3, 0, "Virtual Texturing" },
        { 32, 1, 3, 0, "GPU" },
        { 33, 3, 3, 0, "Physics2D" },
        { 34, 3, 3, 0, "Network Operations" },
        { 35, 3, 3, 0, "UI Details" },
        { 36, 3, 3, 0, "Debug" },
    };

    constexpr ProfilerCategoryColor Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        return { static_cast<uint32_t>(r) << 24 | static_cast<uint32_t>(g) << 16 | static_cast<uint32_t>(b) << 8 | a, r, g, b, a };
    }

    const ProfilerCategoryColor kColors[17] = {
        Color(123, 158, 5, 255), Color(52, 136, 167, 255), Color(46, 204, 113, 255), Color(122, 123, 30, 255),
        Color(204, 112, 0, 255), Color(90, 178, 188, 255), Color(80, 160, 93, 255), Color(113, 66, 183, 255),
        Color(162, 66, 183, 255), Color(136, 40, 7, 255), Color(114, 104, 12, 255), Color(197, 162, 6, 255),
        Color(178, 25, 76, 255), Color(100, 100, 100, 191), Color(97, 73, 133, 255), Color(78, 201, 176, 255),
        Color(78, 201, 240, 255),
    };
}

const ProfilerCategoryInfo* GetBuiltinProfilerCategories()
{
    return kBuiltinCategories;
}

const ProfilerCategoryColor& GetProfilerCategoryColor(uint32_t colorIndex)
{
    return kColors[colorIndex < 17 ? colorIndex : 0];
}
