#pragma once

#include "core/math/Matrix4x4f.h"

// The general inverse of the last matrix asked for, kept while the same matrix
// comes back: a camera inverts its unchanged view and projection several times
// a frame, and every frame while it stands still.
class CachedMatrixInverse
{
public:
    const Matrix4x4f& Of(const Matrix4x4f& matrix);

private:
    Matrix4x4f m_Source;
    Matrix4x4f m_Inverse;
    bool m_Valid = false;
};
