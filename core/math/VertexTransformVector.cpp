/*
 * Supplies the same set of operations on SSE registers with FMA to the shared loop template, and
 * returns the resulting table through a pointer that callers compare with null before use.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "core/math/Matrix4x4f.h"
#include "core/math/VectorUnitDispatch.h"
#include "core/math/VertexTransformKernels.h"

#include "core/math/VectorTargetBegin.h"

#include "core/math/VertexTransformLoop.h"

namespace
{
struct VectorOps
{
    using V = __m128;

    // Unaligned load, so p needs no 16-byte alignment.
    static V Load4(const float* p) { return _mm_loadu_ps(p); }
    static V Splat(float f) { return _mm_set1_ps(f); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Fma(V a, V b, V c) { return _mm_fmadd_ps(a, b, c); }
    // Mask 8 is bit 3: lane 3 comes from the splat, lanes 0 to 2 from v.
    static V WithLane3(V v, float f) { return _mm_blend_ps(v, _mm_set1_ps(f), 8); }
    // Three lanes only: a four-lane store would run past the end of the last vertex.
    static void Store3(void* out, V v)
    {
        // Lanes 0 and 1 go out as 8 bytes; movehl then brings lane 2 down to be stored at byte 8.
        _mm_storel_pi(static_cast<__m64*>(out), v);
        _mm_store_ss(static_cast<float*>(out) + 2, _mm_movehl_ps(v, v));
    }
    static void Store4(void* out, V v) { _mm_storeu_ps(static_cast<float*>(out), v); }
};

VertexTransformKernelTable MakeVectorTable()
{
    return vertextransform::MakeVertexTransformTable<VectorOps>();
}
} // namespace

#include "core/math/VectorTargetEnd.h"

const VertexTransformKernelTable* VectorVertexTransformKernels() { return VectorTableIfSupported(&MakeVectorTable); }
