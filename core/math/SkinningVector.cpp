/*
 * Builds the same skinning kernels from four-lane SSE and fused multiply-add operations. The
 * shared loop is included between the target headers so that its code is compiled for those
 * instructions, while the ordinary headers come first and stay outside.
 */
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "core/math/Matrix4x4f.h"
#include "core/math/Skinning.h"
#include "core/math/SkinningKernels.h"
#include "core/math/VectorUnitDispatch.h"

#include "core/math/VectorTargetBegin.h"

#include "core/math/SkinningLoop.h"

namespace
{
struct VectorOps
{
    struct Matrix
    {
        __m128 column[4];
    };

    static Matrix Weighted(const Matrix4x4f& bone, float w)
    {
        const __m128 weight = _mm_set1_ps(w);
        Matrix r;
        // The unaligned load spares bone matrices any 16-byte alignment.
        for (int c = 0; c < 4; ++c)
            r.column[c] = _mm_mul_ps(_mm_loadu_ps(bone.m_Data + 4 * c), weight);
        return r;
    }

    static void AddWeighted(Matrix& r, const Matrix4x4f& bone, float w)
    {
        const __m128 weight = _mm_set1_ps(w);
        // Fused operations round once, so results can differ from the scalar kernels in the last
        // bits.
        for (int c = 0; c < 4; ++c)
            r.column[c] = _mm_fmadd_ps(_mm_loadu_ps(bone.m_Data + 4 * c), weight, r.column[c]);
    }

    // Sums the first three columns; the fourth lane is computed along and dropped by Store3.
    static __m128 Direction(const Matrix& r, const float* in)
    {
        __m128 v = _mm_mul_ps(r.column[0], _mm_set1_ps(in[0]));
        v = _mm_fmadd_ps(r.column[1], _mm_set1_ps(in[1]), v);
        return _mm_fmadd_ps(r.column[2], _mm_set1_ps(in[2]), v);
    }

    // Three lanes only: a four-lane store would run past the end of the last vertex.
    static void Store3(float* out, __m128 v)
    {
        // Writes lanes 0 and 1, then movehl brings lane 2 down for the single store.
        _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
        _mm_store_ss(out + 2, _mm_movehl_ps(v, v));
    }

    static void TransformPoint(const Matrix& r, const float* in, float* out)
    {
        Store3(out, _mm_add_ps(Direction(r, in), r.column[3]));
    }

    static void TransformDirection(const Matrix& r, const float* in, float* out)
    {
        Store3(out, Direction(r, in));
    }
};

SkinKernelTable MakeVectorTable()
{
    return skinning::MakeKernelTable<VectorOps>();
}
} // namespace

#include "core/math/VectorTargetEnd.h"

// Defined after the target region ends, so asking for the table does not itself need the vector
// instructions.
const SkinKernelTable* VectorSkinKernels() { return VectorTableIfSupported(&MakeVectorTable); }
