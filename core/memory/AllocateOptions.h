#pragma once

#include <cstdint>

// Flags passed to the allocation entry points.
enum class AllocateOptions : uint32_t
{
    None = 0,
    // Out of memory returns null without a report; a size overflow is then a warning.
    ReturnNullIfOutOfMemory = 1u << 0,
};

constexpr bool HasOption(AllocateOptions options, AllocateOptions option)
{
    return (static_cast<uint32_t>(options) & static_cast<uint32_t>(option)) != 0;
}
