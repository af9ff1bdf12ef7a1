/*
 * Supplies four-lane arithmetic in plain C++ to the shared transform loop template and hands out
 * the kernel table made from it, which is built once on the first call and returned by reference.
 */
#include <cmath>
#include <cstring>

#include "core/math/VertexTransformLoop.h"

namespace
{
// Lane by lane with the same fused operations as the vector kernels, so both give equal results.
struct ScalarOps
{
    struct V
    {
        float lane[4];
    };

    static V Load4(const float* p)
    {
        V v;
        std::memcpy(v.lane, p, sizeof(v.lane));
        return v;
    }
    static V Splat(float f) { return V { { f, f, f, f } }; }
    static V Mul(const V& a, const V& b) { return V { { a.lane[0] * b.lane[0], a.lane[1] * b.lane[1], a.lane[2] * b.lane[2], a.lane[3] * b.lane[3] } }; }
    static V Add(const V& a, const V& b) { return V { { a.lane[0] + b.lane[0], a.lane[1] + b.lane[1], a.lane[2] + b.lane[2], a.lane[3] + b.lane[3] } }; }
    // std::fma rounds once, after the addition. A separate multiply and add would round twice and
    // could differ from the vector result in the last bit.
    static V Fma(const V& a, const V& b, const V& c)
    {
        V r;
        for (int i = 0; i < 4; ++i)
            r.lane[i] = std::fma(a.lane[i], b.lane[i], c.lane[i]);
        return r;
    }
    static V WithLane3(V v, float f)
    {
        v.lane[3] = f;
        return v;
    }
    // Copies three floats, so lane 3 is dropped and the memory behind them stays untouched.
    static void Store3(void* out, const V& v) { std::memcpy(out, v.lane, 12); }
    static void Store4(void* out, const V& v) { std::memcpy(out, v.lane, 16); }
};
} // namespace

const VertexTransformKernelTable& ScalarVertexTransformKernels()
{
    static const VertexTransformKernelTable table = vertextransform::MakeVertexTransformTable<ScalarOps>();
    return table;
}
