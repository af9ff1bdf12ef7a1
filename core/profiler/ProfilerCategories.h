#pragma once

#include <cstdint>

// The built-in profiler categories and their colours.

struct ProfilerCategoryInfo
{
    uint16_t id;
    uint16_t flags;
    uint16_t colorIndex;
    uint16_t reserved;
    const char* name;
};

struct ProfilerCategoryColor
{
    uint32_t rgba;
    uint8_t r, g, b, a;
};

enum ProfilerCategoryId : uint16_t
{
    kProfilerCategoryRender = 0,
    kProfilerCategoryScripts = 1,
    kProfilerCategoryLighting = 13,
    kProfilerCategoryOther = 16,
    kProfilerCategoryPlayerLoop = 20,
    kProfilerCategoryMemory = 23,
    kProfilerCategoryInternal = 24,
    kProfilerCategoryAny = 0xFFFF,
};

constexpr uint32_t kBuiltinProfilerCategoryCount = 37;
const ProfilerCategoryInfo* GetBuiltinProfilerCategories();

// Indices above 16 read colour 0.
const ProfilerCategoryColor& GetProfilerCategoryColor(uint32_t colorIndex);
