#include "rendering/camera/CachedMatrixInverse.h"

#include <cstring>

const Matrix4x4f& CachedMatrixInverse::Of(const Matrix4x4f& matrix)
{
    // Bit for bit: the inverse is a function of the exact input, NaNs and signed zeros included.
    if (m_Valid && std::memcmp(&m_Source, &matrix, sizeof(Matrix4x4f)) == 0)
        return m_Inverse;
    m_Source = matrix;
    InvertMatrixGeneral(matrix, m_Inverse);
    m_Valid = true;
    return m_Inverse;
}
