#pragma once

#include <cstdint>

// Four float channels.
struct ColorRGBA
{
    float r, g, b, a;

    constexpr ColorRGBA() : r(0), g(0), b(0), a(0) {}
    constexpr ColorRGBA(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }

    static const char* GetTypeString() { return "ColorRGBA"; }
    // Stored type trees mark a colour's node with 0x200000 (its channels inherit it)
    // and each channel with 1.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (requires { transfer.CurrentNode().m_MetaFlag; })
            transfer.CurrentNode().m_MetaFlag |= 0x200000u;
        transfer.Transfer(r, "r", 1u);
        transfer.Transfer(g, "g", 1u);
        transfer.Transfer(b, "b", 1u);
        transfer.Transfer(a, "a", 1u);
    }
};

inline bool operator==(const ColorRGBA& x, const ColorRGBA& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }

// Four bytes r, g, b, a in memory order; as a little-endian 32-bit word r is the lowest byte.
struct ColorRGBA32
{
    uint8_t r, g, b, a;

    constexpr ColorRGBA32() : r(0), g(0), b(0), a(0) {}
    constexpr ColorRGBA32(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}

    uint32_t AsUInt32() const { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; }
    static ColorRGBA32 FromUInt32(uint32_t v) { return ColorRGBA32(uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)); }
};

inline bool operator==(const ColorRGBA32& x, const ColorRGBA32& y) { return x.AsUInt32() == y.AsUInt32(); }
