/*
 * Supplies plain float arithmetic to the shared skinning loop and publishes the resulting table,
 * the fallback for processors without the vector features.
 */
#include "core/math/SkinningLoop.h"

namespace
{
struct ScalarOps
{
    struct Matrix
    {
        float m[16];
    };

    static Matrix Weighted(const Matrix4x4f& bone, float w)
    {
        // All 16 elements are scaled, so weights that add up to 1 also blend the translation
        // correctly.
        Matrix r;
        for (int i = 0; i < 16; ++i)
            r.m[i] = bone.m_Data[i] * w;
        return r;
    }

    static void AddWeighted(Matrix& r, const Matrix4x4f& bone, float w)
    {
        for (int i = 0; i < 16; ++i)
            r.m[i] += bone.m_Data[i] * w;
    }

    static void TransformPoint(const Matrix& r, const float* in, float* out)
    {
        // Copied before the first write, so in and out may be the same vertex.
        const float x = in[0], y = in[1], z = in[2];
        for (int i = 0; i < 3; ++i)
            out[i] = r.m[i] * x + r.m[4 + i] * y + r.m[8 + i] * z + r.m[12 + i];
    }

    // Leaves out the translation in elements 12..14 and does not renormalise, so a blended normal
    // can come out shorter than 1.
    static void TransformDirection(const Matrix& r, const float* in, float* out)
    {
        const float x = in[0], y = in[1], z = in[2];
        for (int i = 0; i < 3; ++i)
            out[i] = r.m[i] * x + r.m[4 + i] * y + r.m[8 + i] * z;
    }
};
} // namespace

const SkinKernelTable& ScalarSkinKernels()
{
    static const SkinKernelTable table = skinning::MakeKernelTable<ScalarOps>();
    return table;
}
