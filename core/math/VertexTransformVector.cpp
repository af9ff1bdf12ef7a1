// Every header but the shared loop is included before the target switch below, so only the
// kernels of this file use SSE4.1 and FMA; none of them runs before the processor was checked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "core/math/Matrix4x4f.h"
#include "core/math/VectorUnitDispatch.h"
#include "core/math/VertexTransformKernels.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1,fma")
#endif

#include "core/math/VertexTransformLoop.h"

namespace
{
struct VectorOps
{
    using V = __m128;

    static V Load4(const float* p) { return _mm_loadu_ps(p); }
    static V Splat(float f) { return _mm_set1_ps(f); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    static V Fma(V a, V b, V c) { return _mm_fmadd_ps(a, b, c); }
    static V WithLane3(V v, float f) { return _mm_blend_ps(v, _mm_set1_ps(f), 8); }
    // Three lanes only: a four-lane store would run past the end of the last vertex.
    static void Store3(void* out, V v)
    {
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

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const VertexTransformKernelTable* VectorVertexTransformKernels() { return VectorTableIfSupported(&MakeVectorTable); }
