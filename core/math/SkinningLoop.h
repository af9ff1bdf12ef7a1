#pragma once

// The per-vertex skinning loop shared by the scalar and the vector kernels. Ops supplies the
// arithmetic: blending bone matrices into a Matrix (four columns) and applying it to points
// and directions of three floats. Everything here has internal linkage on purpose: the vector
// kernels compile this header with SSE4.1 and FMA enabled, and no such copy of a function may
// be shared with (and picked by the linker for) the scalar kernels.

#include <cstddef>
#include <cstdint>

#include "core/math/Matrix4x4f.h"
#include "core/math/Skinning.h"
#include "core/math/SkinningKernels.h"

namespace skinning
{
namespace
{
class OneBone
{
public:
    explicit OneBone(const void* influences) : m_Indices(static_cast<const int32_t*>(influences)) {}

    template <class Ops>
    typename Ops::Matrix Blend(const Matrix4x4f* bones, int v) const
    {
        return Ops::Weighted(bones[m_Indices[v]], 1.0f);
    }

private:
    const int32_t* m_Indices;
};

template <class Record, int N>
class FixedBones
{
public:
    explicit FixedBones(const void* influences) : m_Records(static_cast<const Record*>(influences)) {}

    template <class Ops>
    typename Ops::Matrix Blend(const Matrix4x4f* bones, int v) const
    {
        const Record& r = m_Records[v];
        typename Ops::Matrix m = Ops::Weighted(bones[r.boneIndex[0]], r.weight[0]);
        for (int k = 1; k < N; ++k)
            Ops::AddWeighted(m, bones[r.boneIndex[k]], r.weight[k]);
        return m;
    }

private:
    const Record* m_Records;
};

class VariableBones
{
public:
    explicit VariableBones(const void* influences) : m_Table(static_cast<const uint32_t*>(influences)) {}

    template <class Ops>
    typename Ops::Matrix Blend(const Matrix4x4f* bones, int v) const
    {
        const uint32_t begin = m_Table[v], end = m_Table[v + 1];
        typename Ops::Matrix m = Ops::Weighted(bones[m_Table[begin] & 0xFFFFu], Weight(m_Table[begin]));
        for (uint32_t i = begin + 1; i < end; ++i)
            Ops::AddWeighted(m, bones[m_Table[i] & 0xFFFFu], Weight(m_Table[i]));
        return m;
    }

private:
    static float Weight(uint32_t word) { return static_cast<float>(word >> 16) * (1.0f / 65535.0f); }

    const uint32_t* m_Table;
};

template <class Ops, class Influences, int Layout>
void SkinRange(const Matrix4x4f* bones, const void* influences, const uint8_t* source, uint8_t* destination, int first, int count)
{
    const Influences reader(influences);
    constexpr size_t floats = SkinVertexSize(SkinVertexLayout(Layout)) / sizeof(float);
    const float* in = reinterpret_cast<const float*>(source) + floats * first;
    float* out = reinterpret_cast<float*>(destination) + floats * first;
    for (int v = first; v < first + count; ++v, in += floats, out += floats)
    {
        const typename Ops::Matrix m = reader.template Blend<Ops>(bones, v);
        Ops::TransformPoint(m, in, out);
        if (Layout != kSkinPosition)
            Ops::TransformDirection(m, in + 3, out + 3);
        if (Layout == kSkinPositionNormalTangent)
        {
            Ops::TransformDirection(m, in + 6, out + 6);
            out[9] = in[9];
        }
    }
}

template <class Ops, int Layout>
void FillLayout(SkinKernelTable& table)
{
    table.kernels[kSkinOneBone][Layout] = SkinRange<Ops, OneBone, Layout>;
    table.kernels[kSkinTwoBones][Layout] = SkinRange<Ops, FixedBones<BoneWeights2, 2>, Layout>;
    table.kernels[kSkinFourBones][Layout] = SkinRange<Ops, FixedBones<BoneWeights4, 4>, Layout>;
    table.kernels[kSkinVariableBones][Layout] = SkinRange<Ops, VariableBones, Layout>;
}

template <class Ops>
SkinKernelTable MakeKernelTable()
{
    SkinKernelTable table;
    FillLayout<Ops, kSkinPosition>(table);
    FillLayout<Ops, kSkinPositionNormal>(table);
    FillLayout<Ops, kSkinPositionNormalTangent>(table);
    return table;
}
} // namespace
} // namespace skinning
