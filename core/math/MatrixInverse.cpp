#include <cmath>
#include <utility>

#include "core/math/Matrix4x4f.h"

namespace
{
using Row = float[8];

// Subtracts multiplier * pivot from row over the left columns [first, 4) and the right half.
// Right-half columns where the pivot row is exactly zero are skipped, so that exact
// inputs (permutations) stay exact.
void EliminateRow(Row& row, const Row& pivot, float multiplier, int first)
{
    for (int c = first; c < 4; ++c)
        row[c] -= multiplier * pivot[c];
    for (int c = 4; c < 8; ++c)
        if (pivot[c] != 0.0f)
            row[c] -= multiplier * pivot[c];
}

void SwapIfLarger(Row*& upper, Row*& lower, int column)
{
    if (std::fabs((*lower)[column]) > std::fabs((*upper)[column]))
        std::swap(upper, lower);
}

// Removes the rows below (below[k] pivots column + 1 + k), lowest first, then scales the
// right half by 1/row[column].
void BackSubstitute(Row& row, int column, Row* const* below, int belowCount)
{
    for (int k = belowCount - 1; k >= 0; --k)
    {
        const float m = row[column + 1 + k];
        for (int c = 4; c < 8; ++c)
            row[c] -= (*below[k])[c] * m;
    }
    const float s = 1.0f / row[column];
    for (int c = 4; c < 8; ++c)
        row[c] *= s;
}

bool InvertGaussJordan(const Matrix4x4f& src, Matrix4x4f& dst)
{
    Row storage[4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            storage[r][c] = src.Get(r, c);
            storage[r][c + 4] = r == c ? 1.0f : 0.0f;
        }
    Row* r0 = &storage[0];
    Row* r1 = &storage[1];
    Row* r2 = &storage[2];
    Row* r3 = &storage[3];

    SwapIfLarger(r2, r3, 0);
    SwapIfLarger(r1, r2, 0);
    SwapIfLarger(r0, r1, 0);
    if ((*r0)[0] == 0.0f)
        return false;
    for (Row* r : { r1, r2, r3 })
        EliminateRow(*r, *r0, (*r)[0] / (*r0)[0], 1);

    SwapIfLarger(r2, r3, 1);
    SwapIfLarger(r1, r2, 1);
    if ((*r1)[1] == 0.0f)
        return false;
    for (Row* r : { r2, r3 })
        EliminateRow(*r, *r1, (*r)[1] / (*r1)[1], 2);

    SwapIfLarger(r2, r3, 2);
    if ((*r2)[2] == 0.0f)
        return false;
    const float m3 = (*r3)[2] / (*r2)[2];
    for (int c = 3; c < 8; ++c)
        (*r3)[c] -= m3 * (*r2)[c];
    if ((*r3)[3] == 0.0f)
        return false;

    BackSubstitute(*r3, 3, nullptr, 0);
    Row* const below2[] = { r3 };
    BackSubstitute(*r2, 2, below2, 1);
    Row* const below1[] = { r2, r3 };
    BackSubstitute(*r1, 1, below1, 2);
    Row* const below0[] = { r1, r2, r3 };
    BackSubstitute(*r0, 0, below0, 3);

    Row* const rows[] = { r0, r1, r2, r3 };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            dst.Get(r, c) = (*rows[r])[c + 4];
    return true;
}

bool IsFinite(const Matrix4x4f& m)
{
    for (float value : m.m_Data)
        if (!std::isfinite(value))
            return false;
    return true;
}
} // namespace

bool InvertMatrixGeneral(const Matrix4x4f& src, Matrix4x4f& dst)
{
    // The elimination works on its own copy, so src and dst may be the same matrix.
    // A matrix holding NaN or infinity has no inverse, and a pivot whose reciprocal
    // overflows leaves NaN or infinity in the result: both fail like a zero pivot.
    if (!IsFinite(src) || !InvertGaussJordan(src, dst) || !IsFinite(dst))
    {
        dst.SetZero();
        return false;
    }
    return true;
}

namespace
{
// The general inverse of src with row 3 taken as (0, 0, 0, 1); it fails on NaN or infinity.
bool InvertAffineByElimination(const Matrix4x4f& src, Matrix4x4f& dst)
{
    Matrix4x4f affine = src;
    affine.Get(3, 0) = affine.Get(3, 1) = affine.Get(3, 2) = 0.0f;
    affine.Get(3, 3) = 1.0f;
    return InvertMatrixGeneral(affine, dst);
}
} // namespace

bool InvertMatrixAffine(const Matrix4x4f& src, Matrix4x4f& dst)
{
    const Vector3f a = src.GetAxis(0);
    const Vector3f b = src.GetAxis(1);
    const Vector3f c = src.GetAxis(2);
    const Vector3f t = src.GetPosition();
    const float det = Dot(a, Cross(b, c));
    const float detSquared = det * det;
    if (static_cast<double>(detSquared) < 1e-25)
    {
        dst.SetZero();
        return false;
    }
    // A huge scale can take the determinant or a cofactor past the float range while
    // the inverse itself fits; the elimination never forms those products.
    if (!std::isfinite(det))
        return InvertAffineByElimination(src, dst);
    const float inverseDet = 1.0f / det;
    const Vector3f rows[3] = { Cross(b, c) * inverseDet, Cross(c, a) * inverseDet, Cross(a, b) * inverseDet };
    Matrix4x4f inverse;
    for (int r = 0; r < 3; ++r)
    {
        inverse.Get(r, 0) = rows[r].x;
        inverse.Get(r, 1) = rows[r].y;
        inverse.Get(r, 2) = rows[r].z;
        inverse.Get(r, 3) = -Dot(rows[r], t);
        inverse.Get(3, r) = 0.0f;
    }
    inverse.Get(3, 3) = 1.0f;
    // Kept apart from dst until checked: src may be dst, and the fallback reads it.
    if (!IsFinite(inverse))
        return InvertAffineByElimination(src, dst);
    dst = inverse;
    return true;
}
