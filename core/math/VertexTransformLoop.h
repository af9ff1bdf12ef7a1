#pragma once

// The vertex-transform and matrix loops shared by the scalar and the vector kernels. Ops supplies
// four-lane arithmetic (Load4, Splat, Mul, Add, Fma(a, b, c) = a * b + c, WithLane3, Store3, Store4). As with
// the skinning loop, everything has internal linkage: the vector kernels compile this header with
// SSE4.1 and FMA enabled, and no such copy may be picked by the linker for the scalar kernels.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/math/Matrix4x4f.h"
#include "core/math/VertexTransformKernels.h"

namespace vertextransform
{
namespace
{
template <class Ops>
struct Columns
{
    typename Ops::V c[4];

    Columns() = default;
    explicit Columns(const Matrix4x4f& m)
    {
        for (int i = 0; i < 4; ++i)
            c[i] = Ops::Load4(m.m_Data + 4 * i);
    }

    // Column j of this times the column b[4j..4j+3]: C0 * b0, then fused C1 * b1, C2 * b2, C3 * b3.
    typename Ops::V Times(const float* b) const
    {
        typename Ops::V t = Ops::Mul(c[0], Ops::Splat(b[0]));
        t = Ops::Fma(c[1], Ops::Splat(b[1]), t);
        t = Ops::Fma(c[2], Ops::Splat(b[2]), t);
        return Ops::Fma(c[3], Ops::Splat(b[3]), t);
    }

    typename Ops::V Direction(const float* d) const
    {
        typename Ops::V t = Ops::Mul(c[0], Ops::Splat(d[0]));
        t = Ops::Fma(c[1], Ops::Splat(d[1]), t);
        return Ops::Fma(c[2], Ops::Splat(d[2]), t);
    }

    // The positions-only kernels add the y and z products separately, the others chain them.
    typename Ops::V PointSplit(const float* p) const
    {
        typename Ops::V t = Ops::Fma(c[0], Ops::Splat(p[0]), c[3]);
        t = Ops::Add(t, Ops::Mul(c[1], Ops::Splat(p[1])));
        return Ops::Add(t, Ops::Mul(c[2], Ops::Splat(p[2])));
    }

    typename Ops::V PointChain(const float* p) const
    {
        return Ops::Fma(c[2], Ops::Splat(p[2]), Ops::Fma(c[1], Ops::Splat(p[1]), Ops::Fma(c[0], Ops::Splat(p[0]), c[3])));
    }
};

template <class Ops>
void Multiply(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    const Columns<Ops> columns(a);
    typename Ops::V result[4];
    for (int j = 0; j < 4; ++j)
        result[j] = columns.Times(b.m_Data + 4 * j);
    for (int j = 0; j < 4; ++j)
        Ops::Store4(out.m_Data + 4 * j, result[j]);
}

template <class Ops>
void MultiplyArrayWithBase(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count)
{
    const Columns<Ops> baseColumns(base);
    for (size_t i = 0; i < count; ++i)
    {
        Columns<Ops> t;
        for (int j = 0; j < 4; ++j)
            t.c[j] = baseColumns.Times(a[i].m_Data + 4 * j);
        typename Ops::V result[4];
        for (int j = 0; j < 4; ++j)
            result[j] = t.Times(b[i].m_Data + 4 * j);
        for (int j = 0; j < 4; ++j)
            Ops::Store4(out[i].m_Data + 4 * j, result[j]);
    }
}

// Source vertices may sit at any byte offset, so they are read through copies.
template <int Floats>
struct Floats4
{
    float f[Floats];
    explicit Floats4(const uint8_t* bytes) { std::memcpy(f, bytes, sizeof(f)); }
};

template <class Ops, int Set, int ExtraWords>
void TransformStrided(const uint8_t* source, size_t count, size_t stride, const uint8_t* extra, const Matrix4x4f& matrix,
                      uint8_t* destination)
{
    const Columns<Ops> m(matrix);
    for (size_t v = 0; v < count; ++v, source += stride)
    {
        const Floats4<Set == kTransformXYZ ? 3 : Set == kTransformXYZN ? 6 : 10> in(source);
        Ops::Store3(destination, Set == kTransformXYZ ? m.PointSplit(in.f) : m.PointChain(in.f));
        destination += 12;
        if (Set != kTransformXYZ)
        {
            Ops::Store3(destination, m.Direction(in.f + 3));
            destination += 12;
        }
        if (Set == kTransformXYZNT)
        {
            Ops::Store3(destination, m.Direction(in.f + 6));
            std::memcpy(destination + 12, &in.f[Set == kTransformXYZNT ? 9 : 0], 4);
            destination += 16;
        }
        if (ExtraWords > 0)
        {
            std::memcpy(destination, extra + v * stride, 4 * ExtraWords);
            destination += 4 * ExtraWords;
        }
    }
}

// Sprite records are written as whole 16-byte vectors, the constant lanes prepared once:
// XYZ {p, colour}{uv}, XYZN {p, n.x}{n.yz, colour, u}{v}, XYZNT {p, n.x}{n.yz, t.xy}{t.zw, colour, u}{v}.
template <class Ops, int Set>
void TransformSprite(const uint8_t* source, size_t count, const Matrix4x4f& matrix, uint8_t* destination, uint32_t color)
{
    const Columns<Ops> m(matrix);
    float colorBits;
    std::memcpy(&colorBits, &color, 4);
    const float* c0 = matrix.m_Data;
    const float* c2 = matrix.m_Data + 8;
    const float lane3 = Set == kTransformXYZ ? colorBits : -c2[0];
    const float middle[4] = { -c2[1], -c2[2], Set == kTransformXYZN ? colorBits : c0[0], Set == kTransformXYZN ? 0.0f : c0[1] };
    const float tail[4] = { c0[2], -1.0f, colorBits, 0.0f };
    const typename Ops::V middleVector = Ops::Load4(middle);
    const typename Ops::V tailVector = Ops::Load4(tail);
    for (size_t v = 0; v < count; ++v, source += 20)
    {
        const Floats4<5> in(source);
        Ops::Store4(destination, Ops::WithLane3(m.PointSplit(in.f), lane3));
        if (Set == kTransformXYZ)
        {
            std::memcpy(destination + 16, in.f + 3, 8);
            destination += 24;
            continue;
        }
        if (Set == kTransformXYZN)
        {
            Ops::Store4(destination + 16, Ops::WithLane3(middleVector, in.f[3]));
            std::memcpy(destination + 32, in.f + 4, 4);
            destination += 36;
            continue;
        }
        Ops::Store4(destination + 16, middleVector);
        Ops::Store4(destination + 32, Ops::WithLane3(tailVector, in.f[3]));
        std::memcpy(destination + 48, in.f + 4, 4);
        destination += 52;
    }
}

template <class Ops, int Set>
void FillStridedSet(VertexTransformKernelTable& table)
{
    table.strided[Set][0] = TransformStrided<Ops, Set, 0>;
    table.strided[Set][1] = TransformStrided<Ops, Set, 1>;
    table.strided[Set][2] = TransformStrided<Ops, Set, 2>;
    table.strided[Set][3] = TransformStrided<Ops, Set, 3>;
    table.strided[Set][4] = TransformStrided<Ops, Set, 4>;
    table.strided[Set][5] = TransformStrided<Ops, Set, 5>;
    table.sprite[Set] = TransformSprite<Ops, Set>;
}

template <class Ops>
VertexTransformKernelTable MakeVertexTransformTable()
{
    VertexTransformKernelTable table;
    table.multiply = Multiply<Ops>;
    table.multiplyArrayWithBase = MultiplyArrayWithBase<Ops>;
    FillStridedSet<Ops, kTransformXYZ>(table);
    FillStridedSet<Ops, kTransformXYZN>(table);
    FillStridedSet<Ops, kTransformXYZNT>(table);
    return table;
}
} // namespace
} // namespace vertextransform
