/*
 * Applies a matrix to arrays of vectors. The three public functions forward to one loop that steps
 * both pointers by byte strides, so bytes between the output vectors stay untouched.
 */
#include "core/math/PointTransforms.h"

#include <cstring>

#include "core/math/Matrix4x4f.h"

namespace
{
// WithTranslation picks MultiplyPoint3 or MultiplyVector3 at compile time. A count of zero or less
// does nothing.
template <bool WithTranslation>
void TransformStrided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count)
{
    const char* src = static_cast<const char*>(in);
    char* dst = static_cast<char*>(out);
    for (int i = 0; i < count; ++i, src += inStride, dst += outStride)
    {
        // Copied through locals: strided vertex data need not be aligned, and in may alias out.
        Vector3f v;
        std::memcpy(&v, src, sizeof v);
        const Vector3f r = WithTranslation ? m.MultiplyPoint3(v) : m.MultiplyVector3(v);
        // Written only after its own input is read, so working in place needs equal strides.
        std::memcpy(dst, &r, sizeof r);
    }
}
} // namespace

void TransformPointsAffine(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count)
{
    TransformStrided<true>(m, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

void TransformPointsAffineStrided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count)
{
    TransformStrided<true>(m, in, inStride, out, outStride, count);
}

void TransformDirectionsStrided(const Matrix4x4f& m, const void* in, size_t inStride, void* out, size_t outStride, int count)
{
    TransformStrided<false>(m, in, inStride, out, outStride, count);
}
