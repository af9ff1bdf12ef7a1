#include "core/math/PolarDecomposition.h"

#include <algorithm>
#include <cmath>

#include "core/math/Matrix3x3f.h"
#include "core/math/MatrixQuaternion.h"

// Singular value decomposition of 3x3 matrices with minimal branching (McAdams, Selle, Tamstorf,
// Teran and Sifakis, 2011): Jacobi eigenanalysis of A^T A gives V, Givens QR of A V gives U and
// the singular values. Branches are selects, so the cost does not depend on the data.

namespace
{
const float kFourGammaSquared = 5.8284273f; // 3 + 2 sqrt(2)
const float kCosPiOver8 = 0.9238795f;
const float kSinPiOver8 = 0.38268343f;
const float kQrEpsilon = 1e-15f;
const int kJacobiSweeps = 5;

void CondSwap(bool c, float& x, float& y)
{
    const float z = x;
    x = c ? y : x;
    y = c ? z : y;
}

void CondNegSwap(bool c, float& x, float& y)
{
    const float z = -x;
    x = c ? y : x;
    y = c ? z : y;
}

// Symmetric matrix, lower triangle.
struct Symmetric
{
    float s11, s21, s22, s31, s32, s33;
};

// One Jacobi step on the (1, 2) pair of s; the matrix is then re-labelled so that the next
// call works on the next pair. (x, y, z) is the cyclic axis permutation of that pair.
void JacobiConjugation(int x, int y, int z, Symmetric& s, float qV[4])
{
    float ch = 2.0f * (s.s11 - s.s22);
    float sh = s.s21;
    const bool accurate = kFourGammaSquared * sh * sh < ch * ch;
    const float w = 1.0f / std::sqrt(ch * ch + sh * sh);
    ch = accurate ? w * ch : kCosPiOver8;
    sh = accurate ? w * sh : kSinPiOver8;

    const float scale = ch * ch + sh * sh;
    const float a = (ch * ch - sh * sh) / scale;
    const float b = (2.0f * sh * ch) / scale;

    const Symmetric o = s;
    const float s11 = a * (a * o.s11 + b * o.s21) + b * (a * o.s21 + b * o.s22);
    const float s21 = a * (-b * o.s11 + a * o.s21) + b * (-b * o.s21 + a * o.s22);
    const float s22 = -b * (-b * o.s11 + a * o.s21) + a * (-b * o.s21 + a * o.s22);
    const float s31 = a * o.s31 + b * o.s32;
    const float s32 = -b * o.s31 + a * o.s32;
    const float s33 = o.s33;

    // qV = qV * (sh on axis z, ch)
    const float tmp[3] = { qV[0] * sh, qV[1] * sh, qV[2] * sh };
    sh *= qV[3];
    qV[0] *= ch;
    qV[1] *= ch;
    qV[2] *= ch;
    qV[3] *= ch;
    qV[z] += sh;
    qV[3] -= tmp[z];
    qV[x] += tmp[y];
    qV[y] -= tmp[x];

    s = Symmetric { s22, s32, s33, s21, s31, s11 };
}

void QuaternionToColumns(const float q[4], float m[3][3])
{
    Matrix3x3f r;
    QuaternionToMatrix(Quaternionf(q[0], q[1], q[2], q[3]), r);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m[row][col] = r.Get(row, col);
}

// Givens rotation (as cos/sin of the half angle) that annihilates a2 against the pivot a1.
void QrGivens(float a1, float a2, float& ch, float& sh)
{
    const float rho = std::sqrt(a1 * a1 + a2 * a2);
    sh = rho > kQrEpsilon ? a2 : 0.0f;
    ch = std::fabs(a1) + std::max(rho, kQrEpsilon);
    CondSwap(a1 < 0.0f, sh, ch);
    const float w = 1.0f / std::sqrt(ch * ch + sh * sh);
    ch *= w;
    sh *= w;
}

// Applies the rotation (cos, sin) of the row pair (p, q) to b from the left as its transpose,
// and accumulates it into u from the right.
void ApplyGivens(float b[3][3], float u[3][3], int p, int q, float ch, float sh)
{
    const float c = 1.0f - 2.0f * sh * sh;
    const float s = 2.0f * ch * sh;
    for (int col = 0; col < 3; ++col)
    {
        const float bp = b[p][col], bq = b[q][col];
        b[p][col] = c * bp + s * bq;
        b[q][col] = -s * bp + c * bq;
    }
    for (int row = 0; row < 3; ++row)
    {
        const float up = u[row][p], uq = u[row][q];
        u[row][p] = c * up + s * uq;
        u[row][q] = -s * up + c * uq;
    }
}

struct Svd
{
    float u[3][3];
    float sigma[3];
    float v[3][3];
};

Svd Decompose(const Matrix3x3f& a)
{
    float m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = a.Get(r, c);

    // S = A^T A
    float ata[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            ata[r][c] = m[0][r] * m[0][c] + m[1][r] * m[1][c] + m[2][r] * m[2][c];

    Symmetric s { ata[0][0], ata[1][0], ata[1][1], ata[2][0], ata[2][1], ata[2][2] };
    float qV[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep)
    {
        JacobiConjugation(0, 1, 2, s, qV);
        JacobiConjugation(1, 2, 0, s, qV);
        JacobiConjugation(2, 0, 1, s, qV);
    }

    // The half-angle pairs are only as unit as their rounding (or an underflowing ch^2 + sh^2
    // for tiny matrices) allows; V must be a rotation, so its quaternion is normalised.
    const float inverseLength = 1.0f / std::sqrt(qV[0] * qV[0] + qV[1] * qV[1] + qV[2] * qV[2] + qV[3] * qV[3]);
    for (float& component : qV)
        component *= inverseLength;

    Svd result;
    QuaternionToColumns(qV, result.v);

    // B = A V
    float b[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            b[r][c] = m[r][0] * result.v[0][c] + m[r][1] * result.v[1][c] + m[r][2] * result.v[2][c];

    // Sort the columns by decreasing length; negating one column of each swap keeps V a rotation.
    float rho[3];
    for (int c = 0; c < 3; ++c)
        rho[c] = b[0][c] * b[0][c] + b[1][c] * b[1][c] + b[2][c] * b[2][c];
    const int pairs[3][2] = { { 0, 1 }, { 0, 2 }, { 1, 2 } };
    for (const auto& pair : pairs)
    {
        const int i = pair[0], j = pair[1];
        const bool swap = rho[i] < rho[j];
        for (int r = 0; r < 3; ++r)
        {
            CondNegSwap(swap, b[r][i], b[r][j]);
            CondNegSwap(swap, result.v[r][i], result.v[r][j]);
        }
        CondSwap(swap, rho[i], rho[j]);
    }

    // QR by three Givens rotations: B = U R, R upper triangular with the singular values on its diagonal.
    float u[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    float ch, sh;
    QrGivens(b[0][0], b[1][0], ch, sh);
    ApplyGivens(b, u, 0, 1, ch, sh);
    QrGivens(b[0][0], b[2][0], ch, sh);
    ApplyGivens(b, u, 0, 2, ch, sh);
    QrGivens(b[1][1], b[2][1], ch, sh);
    ApplyGivens(b, u, 1, 2, ch, sh);

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result.u[r][c] = u[r][c];
    for (int i = 0; i < 3; ++i)
        result.sigma[i] = b[i][i];
    return result;
}
} // namespace

PseudoInverseColumns PseudoInverse3x3(const Matrix3x3f& a)
{
    const Svd svd = Decompose(a);
    float inverseSigma[3];
    for (int i = 0; i < 3; ++i)
        inverseSigma[i] = std::fabs(svd.sigma[i]) < 1e-6f ? 0.0f : 1.0f / svd.sigma[i];

    // P = V diag(1/sigma) U^T
    PseudoInverseColumns p {};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
        {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k)
                sum += svd.v[r][k] * inverseSigma[k] * svd.u[c][k];
            p.columns[c][r] = sum;
        }
    return p;
}

Quaternionf PolarRotationQuaternion(const Matrix3x3f& a)
{
    const Svd svd = Decompose(a);
    // R = U V^T
    Matrix3x3f r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.Get(row, col) = svd.u[row][0] * svd.v[col][0] + svd.u[row][1] * svd.v[col][1] + svd.u[row][2] * svd.v[col][2];
    return MatrixToQuaternion(r);
}
