#include "core/math/HalfFloat.h"

namespace
{
constexpr uint32_t Entry(uint32_t halfBits, uint32_t shift)
{
    return halfBits | (shift << 16);
}

constexpr std::array<uint32_t, 256> BuildFloatToHalfTable()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t e = 0; e < 256; ++e)
    {
        if (e <= 101)
            table[e] = Entry(0, 24); // too small for a half
        else if (e <= 112)
            table[e] = Entry(0x400u >> (126 - e - 14), 126 - e - 1); // half subnormals
        else if (e <= 142)
            table[e] = Entry((e - 112) << 11, 12); // half normals
        else if (e <= 254)
            table[e] = Entry(0xF800, 24); // too large: infinity
        else
            table[e] = Entry(0xF800, 12); // infinity and NaN
    }
    return table;
}
} // namespace

// Constant-initialised: ready before any code of the process runs.
constinit const std::array<uint32_t, 256> FloatToHalfTable = BuildFloatToHalfTable();
