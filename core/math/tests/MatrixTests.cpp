/*
 * Checks the matrix code by identities that need no stored results: an inverse times its matrix is
 * the identity, a product transforms points like its factors in turn, and a rotation survives the
 * trip through a matrix. Random inputs come from fixed seeds, so a failure can be repeated. Edge
 * cases use hand-picked matrices: singular, near the limits of float, holding NaN or infinity, or
 * mirrored. The helpers wrap the in-place methods, so that products can be written as expressions
 * without changing their operands.
 */
#include <cmath>
#include <limits>

#include "core/math/Matrix3x3f.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/MatrixQuaternion.h"
#include "core/math/PointTransforms.h"
#include "core/math/PolarDecomposition.h"
#include "core/math/tests/MathTestUtilities.h"

namespace
{
Matrix4x4f Identity()
{
    Matrix4x4f m;
    return m.SetIdentity();
}

// Multiplies a copy of a, giving a * b. Applied to a point, b acts first and a second.
Matrix4x4f Product(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f r = a;
    return r.MultiplyInPlace(b);
}

// Takes the values column by column, so the first three are column 0 and not row 0. Pass exactly
// nine: fewer leave the rest unset and more would write past the array.
Matrix3x3f Matrix3(std::initializer_list<float> columnMajor)
{
    Matrix3x3f m;
    int i = 0;
    for (float v : columnMajor)
        m.m_Data[i++] = v;
    return m;
}

// Copies the first three floats of each column; the fourth is padding.
Matrix3x3f FromColumns(const PseudoInverseColumns& p)
{
    Matrix3x3f m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            m.Get(r, c) = p.columns[c][r];
    return m;
}

Matrix3x3f Product3(Matrix3x3f a, const Matrix3x3f& b)
{
    return a.MultiplyInPlace(b);
}

void ExpectMatrix3Near(const Matrix3x3f& expected, const Matrix3x3f& actual, float tolerance)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected.m_Data[i], actual.m_Data[i], tolerance) << "element " << i;
}
} // namespace

TEST(Matrix4x4f, TRSPlacesScaledRotationAndTranslationAndTransformsPoints)
{
    RandomValues random(1);
    const Quaternionf q = random.Rotation();
    const Vector3f t(1, 2, 3), s(2, 3, 4);
    Matrix4x4f trs;
    trs.SetTRS(t, q, s);

    const Vector3f p(0.5f, -1.0f, 2.0f);
    // The order matters: scale along the local axes, then rotate, then add the translation.
    const Vector3f expected = RotateVectorByQuat(q, Vector3f(p.x * s.x, p.y * s.y, p.z * s.z)) + t;
    ExpectNear(expected, trs.MultiplyPoint3(p), 1e-5f);

    // The same as composing translation, rotation and scale matrices.
    Matrix4x4f translate, scale;
    translate.SetTranslate(t);
    scale.SetScale(s);
    // The rightmost matrix acts first, so the scale stands last in the product.
    ExpectMatrixNear(Product(Product(translate, QuaternionToMatrix4x4(q)), scale), trs, 1e-5f);
}

TEST(Matrix4x4f, TRInverseUndoesTR)
{
    RandomValues random(2);
    for (int i = 0; i < 20; ++i)
    {
        const Quaternionf q = random.Rotation();
        const Vector3f t = random.Vector(-10, 10);
        Matrix4x4f tr, inverse;
        tr.SetTR(t, q);
        inverse.SetTRInverse(t, q);
        EXPECT_TRUE(Product(inverse, tr).IsIdentity(1e-5f));
    }
}

TEST(Matrix4x4f, BasisConstructionsPlaceAxesInColumnsOrRows)
{
    const Vector3f x(1, 2, 3), y(4, 5, 6), z(7, 8, 9), p(10, 11, 12);
    Matrix4x4f m;
    m.SetPositionAndAxes(p, x, y, z);
    EXPECT_EQ(x, m.GetAxis(0));
    EXPECT_EQ(z, m.GetAxis(2));
    EXPECT_EQ(p, m.GetPosition());
    EXPECT_EQ(1.0f, m.Get(3, 3));

    // Reuses the matrix filled above on purpose: the old position has to be cleared too. The axes
    // now lie in rows, so (1, 0) is the first component of y, 4, and (0, 1) is the second of x, 2.
    m.SetBasisTransposed(x, y, z);
    EXPECT_EQ(4.0f, m.Get(1, 0));
    EXPECT_EQ(2.0f, m.Get(0, 1));
    EXPECT_EQ(Vector3f(), m.GetPosition());
    EXPECT_EQ(0.0f, m.Get(3, 0));
}

TEST(Matrix4x4f, ProductsAgreeWithComposition)
{
    RandomValues random(3);
    Matrix4x4f a, b;
    a.SetTRS(random.Vector(-5, 5), random.Rotation(), random.Vector(0.5f, 2));
    b.SetTRS(random.Vector(-5, 5), random.Rotation(), random.Vector(0.5f, 2));
    const Vector3f p = random.Vector(-3, 3);

    const Matrix4x4f ab = Product(a, b);
    ExpectNear(a.MultiplyPoint3(b.MultiplyPoint3(p)), ab.MultiplyPoint3(p), 1e-4f);

    Matrix4x4f affine;
    // Both inputs have the bottom row 0, 0, 0, 1, so the affine product has to agree with the full
    // one.
    MultiplyAffineMatrices(a, b, affine);
    ExpectMatrixNear(ab, affine, 1e-5f);

    Matrix4x4f transposed = ab;
    transposed.Transpose();
    EXPECT_EQ(ab.Get(1, 3), transposed.Get(3, 1));
}

TEST(Matrix4x4f, DeterminantOfTRSIsProductOfScales)
{
    RandomValues random(4);
    Matrix4x4f m;
    // A rotation has determinant 1 and the translation adds nothing, which leaves 2 * -3 * 0.5 =
    // -3. The negative sign shows that the matrix mirrors.
    m.SetTRS(random.Vector(-5, 5), random.Rotation(), Vector3f(2, -3, 0.5f));
    EXPECT_NEAR(-3.0f, m.GetDeterminant(), 1e-5f);

    Matrix3x3f m3;
    m3.FromMatrix4x4(m);
    EXPECT_NEAR(-3.0f, m3.GetDeterminant(), 1e-5f);
}

TEST(InvertMatrixGeneral, InvertsAndRoundTrips)
{
    RandomValues random(5);
    for (int i = 0; i < 20; ++i)
    {
        Matrix4x4f m;
        // Fills all sixteen entries, bottom row included, so the inverse can't rely on an affine
        // shape.
        random.Fill(m.m_Data, 16, -2, 2);
        Matrix4x4f inverse;
        ASSERT_TRUE(InvertMatrixGeneral(m, inverse));
        EXPECT_TRUE(Product(m, inverse).IsIdentity(1e-3f));

        // In place gives the same result as a separate destination.
        Matrix4x4f inPlace = m;
        ASSERT_TRUE(InvertMatrixGeneral(inPlace, inPlace));
        // A tolerance of 0 requires identical results: writing the destination must not disturb
        // source entries that are still to be read.
        ExpectMatrixNear(inverse, inPlace, 0.0f);
    }
}

TEST(InvertMatrixGeneral, PermutationInvertsExactlyToItsTranspose)
{
    Matrix4x4f permutation;
    permutation.SetZero();
    // Every diagonal entry is 0 although the matrix is invertible, so an inverse that divided by
    // the diagonal without exchanging rows would fail here. With only zeros and ones involved, the
    // result has to be exact.
    permutation.Get(0, 2) = permutation.Get(1, 0) = permutation.Get(2, 3) = permutation.Get(3, 1) = 1.0f;
    Matrix4x4f inverse, transposed = permutation;
    transposed.Transpose();
    ASSERT_TRUE(InvertMatrixGeneral(permutation, inverse));
    ExpectMatrixNear(transposed, inverse, 0.0f);
}

TEST(InvertMatrixGeneral, SingularMatrixFailsWithZeroResult)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(1, 2, 3), Quaternionf::Identity(), Vector3f(1, 0, 1)); // column 1 is zero
    // Starts from the identity, so a zero result shows that the failing call really wrote its
    // output.
    Matrix4x4f inverse = Identity();
    EXPECT_FALSE(InvertMatrixGeneral(m, inverse));
    Matrix4x4f zero;
    ExpectMatrixNear(zero.SetZero(), inverse, 0.0f);
}

TEST(InvertMatrixAffine, InvertsAndRejectsNearSingularScales)
{
    RandomValues random(6);
    Matrix4x4f m, inverse;
    m.SetTRS(random.Vector(-5, 5), random.Rotation(), Vector3f(2, 3, 0.5f));
    m.Get(3, 0) = 7.0f; // row 3 is ignored
    ASSERT_TRUE(InvertMatrixAffine(m, inverse));
    const Vector3f p(1, 2, 3);
    ExpectNear(p, inverse.MultiplyPoint3(m.MultiplyPoint3(p)), 1e-4f);
    EXPECT_EQ(0.0f, inverse.Get(3, 0));
    EXPECT_EQ(1.0f, inverse.Get(3, 3));

    struct Case { float scale; bool invertible; };
    // The determinants are 1e-15 and 1e-12, and the limit for rejecting a matrix lies between the
    // two.
    for (const Case c : { Case { 1e-5f, false }, Case { 1e-4f, true } })
    {
        m.SetScale(Vector3f(c.scale, c.scale, c.scale));
        // Source and destination are the same matrix, so a failure also replaces the input with
        // zeros.
        EXPECT_EQ(c.invertible, InvertMatrixAffine(m, m)) << c.scale;
        if (!c.invertible)
            ExpectMatrixNear(Matrix4x4f().SetZero(), m, 0.0f);
        else
            EXPECT_NEAR(1.0f / c.scale, m.Get(1, 1), 1.0f);
    }
}

TEST(InvertMatrixAffine, HugeScalesInvertAsTheGeneralInverseDoes)
{
    // The inverse of these is well inside the float range, though the determinant
    // or a cofactor is not: a valid transform must not lose its inverse.
    // Scales this far apart leave no precision for a rotation to round-trip in floats.
    struct Case { Vector3f scale; bool rotated; };
    // Float ends near 3.4e38. The cube of 1e13 is 1e39, past that limit, and for 1e20 the product
    // of two scales, 1e40, is already too large. The inverses stay representable: 1 / 3e37 is
    // about 3.3e-38, just above the smallest normal float.
    const Case cases[] = { { Vector3f(1e13f, 1e13f, 1e13f), true }, { Vector3f(1e20f, 1e20f, 1e20f), true },
                           { Vector3f(1e20f, 1e20f, 1e-20f), false }, { Vector3f(3e37f, 2, 1), false } };
    RandomValues random(11);
    for (const auto& [scale, rotated] : cases)
    {
        Matrix4x4f m;
        m.SetTRS(random.Vector(-5, 5), rotated ? random.Rotation() : Quaternionf::Identity(), scale);
        Matrix4x4f affine = m;
        affine.Get(3, 1) = 4.0f; // row 3 is ignored
        ASSERT_TRUE(InvertMatrixAffine(affine, affine)) << scale.x << " " << scale.z;
        // Multiplies by m, whose bottom row is intact, and not by the altered copy that was
        // inverted.
        const Matrix4x4f roundTrip = Product(affine, m);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(r == c ? 1.0f : 0.0f, roundTrip.Get(r, c), 1e-4f) << scale.x << " " << scale.z;
        // The inverse has to take the matrix's own position back to the origin, which tests its
        // translation column apart from the 3x3 part.
        const Vector3f origin = affine.MultiplyPoint3(m.GetPosition());
        ExpectNear(Vector3f(0, 0, 0), origin, 1e-4f);
        EXPECT_EQ(0.0f, affine.Get(3, 1));
        EXPECT_EQ(1.0f, affine.Get(3, 3));
    }
}

TEST(MatrixInverse, InverseThatNoFiniteMatrixHoldsFailsWithZeroResult)
{
    // Stored scales and corrupt data reach these: a "successful" inverse holding
    // NaN or infinity would spread into every point and normal it transforms.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Huge scales overflow the affine determinant, not the inverse: both invert those.
    struct Case { const char* name; Vector3f scale; int row, column; float entry; bool inverts; };
    // The first two fail because the inverse itself overflows: 1 / 1e-40 is 1e40, beyond the float
    // range. In the scale cases the entry only repeats what the scale already put at (0, 0); in
    // the others it plants the bad value.
    const Case cases[] = {
        { "subnormal scale", Vector3f(1e-40f, 1, 1), 0, 0, 1e-40f, false },
        { "tiny uniform scale", Vector3f(1e-39f, 1e-39f, 1e-39f), 0, 0, 1e-39f, false },
        { "determinant past the float range", Vector3f(1e13f, 1e13f, 1e13f), 0, 0, 1e13f, true },
        { "cofactors past the float range", Vector3f(1e20f, 1e20f, 1e20f), 0, 0, 1e20f, true },
        { "NaN on the diagonal", Vector3f(1, 1, 1), 1, 1, nan, false },
        { "NaN off the diagonal", Vector3f(1, 1, 1), 2, 0, nan, false },
        { "infinite translation", Vector3f(1, 1, 1), 0, 3, inf, false },
        { "infinite diagonal", Vector3f(1, 1, 1), 2, 2, inf, false },
    };
    Matrix4x4f zero;
    zero.SetZero();
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        m.SetTRS(Vector3f(1, 2, 3), Quaternionf::Identity(), c.scale);
        m.Get(c.row, c.column) = c.entry;
        Matrix4x4f general = Identity();
        EXPECT_EQ(c.inverts, InvertMatrixGeneral(m, general)) << c.name;
        // The cases that invert have a uniform scale, so any diagonal entry of the inverse is 1
        // over the planted entry.
        if (c.inverts)
            EXPECT_FLOAT_EQ(1.0f / c.entry, general.Get(1, 1)) << c.name;
        else
            ExpectMatrixNear(zero, general, 0.0f);
        Matrix4x4f affine = Identity();
        EXPECT_EQ(c.inverts, InvertMatrixAffine(m, affine)) << c.name;
        if (c.inverts)
            EXPECT_FLOAT_EQ(1.0f / c.entry, affine.Get(1, 1)) << c.name;
        else
            ExpectMatrixNear(zero, affine, 0.0f);
    }
}

TEST(Matrix3x3f, InvertTransposeGivesNormalMatrixAndZeroOnSingular)
{
    Matrix3x3f m = Matrix3({ 2, 0, 0, 1, 4, 0, 0, 0, 5 });
    ASSERT_TRUE(m.InvertTranspose());
    // inverse of [[2,1,0],[0,4,0],[0,0,5]] is [[0.5,-0.125,0],[0,0.25,0],[0,0,0.2]]; transposed:
    ExpectMatrix3Near(Matrix3({ 0.5f, -0.125f, 0, 0, 0.25f, 0, 0, 0, 0.2f }), m, 1e-6f);

    // Column 1 is twice column 0, so the determinant is 0 and there is no inverse.
    Matrix3x3f singular = Matrix3({ 1, 2, 3, 2, 4, 6, 0, 0, 1 });
    EXPECT_FALSE(singular.InvertTranspose());
    ExpectMatrix3Near(Matrix3x3f().SetZero(), singular, 0.0f);
}

TEST(Matrix4x4f, IdentityAndApproxEqualUseToleranceAndRejectNaN)
{
    Matrix4x4f m = Identity();
    m.Get(2, 1) = 1e-6f;
    EXPECT_TRUE(m.IsIdentity(1e-5f));
    m.Get(2, 1) = 2e-5f;
    EXPECT_FALSE(m.IsIdentity(1e-5f));
    EXPECT_FALSE(ApproxEqual(m, Identity(), 1e-5f));
    // Any comparison with NaN is false, so the check has to ask whether a difference is within the
    // tolerance, not whether it exceeds it. Asked the other way round, NaN would pass. A matrix
    // holding NaN is therefore not even approximately equal to itself.
    m.Get(2, 1) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(m.IsIdentity(1e-5f));
    EXPECT_FALSE(ApproxEqual(m, m, 1e-5f));
}

// The first three entries of row 3 must be exactly 0 and the last exactly 1 or -1. No tolerance
// applies, so even 1e-30 is refused.
TEST(Matrix4x4f, ValidTRSComparesRowThreeExactly)
{
    Matrix4x4f m = Identity();
    EXPECT_TRUE(m.ValidTRS());
    m.Get(3, 3) = -1.0f;
    EXPECT_TRUE(m.ValidTRS());
    m.Get(3, 3) = 0.999f;
    EXPECT_FALSE(m.ValidTRS());
    m.Get(3, 3) = 1.0f;
    m.Get(3, 1) = 1e-30f;
    EXPECT_FALSE(m.ValidTRS());
}

TEST(Matrix4x4f, ClassifyScale)
{
    RandomValues random(7);
    const Quaternionf q = random.Rotation();
    // Expected is 0 for unit scale, 1 for a uniform scale and 2 for the rest. Signs don't count,
    // so (-2, 2, 2) is uniform, while a scale of zero on all three axes is still classed as 2.
    struct Case { Vector3f scale; int expected; };
    const Case cases[] = {
        { Vector3f(1, 1, 1), 0 },
        { Vector3f(2, 2, 2), 1 },
        { Vector3f(-2, 2, 2), 1 },
        { Vector3f(1, 2, 1), 2 },
        { Vector3f(1, 0, 1), 2 },
        { Vector3f(0, 0, 0), 2 },
    };
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        m.SetTRS(Vector3f(1, 2, 3), q, c.scale);
        EXPECT_EQ(c.expected, m.ClassifyScale(1e-5f)) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
}

TEST(Matrix4x4f, LossyScalePutsMirrorSignOnX)
{
    // Pairs of the scale put in and the scale read back. The sizes return as they were, but of the
    // signs only that of the determinant is kept, and it goes on x: one negative axis gives a
    // negative x wherever it was, and two cancel out.
    const Vector3f cases[][2] = {
        { Vector3f(-2, 3, 4), Vector3f(-2, 3, 4) },
        { Vector3f(2, -3, 4), Vector3f(-2, 3, 4) },
        { Vector3f(2, 3, 4), Vector3f(2, 3, 4) },
        { Vector3f(-2, -3, 4), Vector3f(2, 3, 4) },
    };
    for (const auto& c : cases)
    {
        Matrix4x4f m;
        m.SetScale(c[0]);
        ExpectNear(c[1], m.GetLossyScale(), 1e-6f);
    }
}

TEST(Matrix4x4f, DecomposeProjectionRecoversPlanes)
{
    Matrix4x4f m;
    m.SetPerspective(60, 1.5f, 0.3f, 1000);
    FrustumPlanes p = m.DecomposeProjection();
    EXPECT_NEAR(0.3f, p.zNear, 1e-5f);
    // The far plane is more than 3000 times as distant as the near one, so few float digits are
    // left to recover it from; hence the wide tolerance.
    EXPECT_NEAR(1000.0f, p.zFar, 0.5f);
    // The 60 degrees are the full vertical angle, so half of it sets the top edge: 0.3 * tan(30)
    // is about 0.173. The aspect of 1.5 widens that to about 0.26 on either side.
    const float top = 0.3f * std::tan(30.0f * 3.1415927f / 180.0f);
    EXPECT_NEAR(top, p.top, 1e-5f);
    EXPECT_NEAR(-top * 1.5f, p.left, 1e-5f);

    m.SetOrtho(-2, 2, -1, 1, 0.1f, 100);
    p = m.DecomposeProjection();
    const float expected[] = { -2, 2, -1, 1, 0.1f, 100 };
    const float actual[] = { p.left, p.right, p.bottom, p.top, p.zNear, p.zFar };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(expected[i], actual[i], 1e-4f) << i;

    // An off-centre frustum: left isn't minus right, so planes derived from the width and height
    // alone would come out wrong.
    m.SetFrustum(-1, 2, -0.5f, 1.5f, 0.5f, 50);
    p = m.DecomposeProjection();
    EXPECT_NEAR(-1.0f, p.left, 1e-5f);
    EXPECT_NEAR(1.5f, p.top, 1e-5f);
    EXPECT_NEAR(50.0f, p.zFar, 1e-3f);
}

TEST(Matrix4x4f, SetProjectionNearFarKeepsProjectionKind)
{
    Matrix4x4f perspective, expected;
    // Only the planes change. The result has to equal a projection built with the new planes from
    // the start, so the angle and aspect must survive. Depth is computed differently for
    // perspective and orthographic matrices, which is why both kinds are tried.
    perspective.SetPerspective(70, 2, 1, 10).SetProjectionNearFar(0.5f, 200);
    expected.SetPerspective(70, 2, 0.5f, 200);
    ExpectMatrixNear(expected, perspective, 1e-6f);

    Matrix4x4f ortho;
    ortho.SetOrtho(-1, 1, -1, 1, 1, 10).SetProjectionNearFar(0.5f, 200);
    expected.SetOrtho(-1, 1, -1, 1, 0.5f, 200);
    ExpectMatrixNear(expected, ortho, 1e-6f);
}

TEST(Matrix4x4f, GetRotationOfScaledShearedAndMirroredMatrices)
{
    RandomValues random(8);
    const Quaternionf q = random.Rotation();
    Matrix4x4f m;
    m.SetTR(Vector3f(1, 2, 3), q);
    ExpectSameRotation(q, m.GetRotation(), 1e-5f);

    // The unequal scale has to be taken out before the rotation is read; the columns are no longer
    // of unit length.
    m.SetTRS(Vector3f(1, 2, 3), q, Vector3f(2, 3, 4));
    ExpectSameRotation(q, m.GetRotation(), 1e-5f);

    // Mirrored: the polar rotation of diag(-1, 1, 1) R is a proper rotation with a positive determinant.
    m.SetTRS(Vector3f(), q, Vector3f(-1, 2, 2));
    const Quaternionf mirrored = m.GetRotation();
    EXPECT_NEAR(1.0f, Magnitude(mirrored), 1e-5f);
    EXPECT_NEAR(1.0f, QuaternionToMatrix4x4(mirrored).GetDeterminant(), 1e-5f);
}

TEST(MatrixToQuaternion, RoundTripsEveryBranch)
{
    // Half turns about x, y and z exercise the three largest-diagonal branches; the identity the trace branch.
    const Quaternionf cases[] = { Quaternionf(1, 0, 0, 0), Quaternionf(0, 1, 0, 0), Quaternionf(0, 0, 1, 0),
                                  Quaternionf::Identity(), Normalize(Quaternionf(0.3f, -0.8f, 0.1f, 0.2f)) };
    // The last quaternion is no half turn about an axis. The trace of its matrix, 4w² - 1, is
    // about -0.8 and y is its largest component, so it takes the y branch with all components
    // nonzero. Comparing as rotations allows q to come back as -q.
    for (const Quaternionf& q : cases)
    {
        Matrix3x3f m;
        QuaternionToMatrix(q, m);
        ExpectSameRotation(q, MatrixToQuaternion(m), 1e-6f);
    }
}

TEST(PolarDecomposition, PseudoInverseOfInvertibleSingularAndZeroMatrices)
{
    RandomValues random(9);
    for (int i = 0; i < 20; ++i)
    {
        Matrix3x3f a;
        random.Fill(a.m_Data, 9, -2, 2);
        // Leaves out matrices close to singular, whose inverse magnifies rounding errors beyond
        // the tolerance used below.
        if (std::fabs(a.GetDeterminant()) < 0.1f)
            continue;
        const Matrix3x3f p = FromColumns(PseudoInverse3x3(a));
        // For an invertible matrix the pseudo-inverse is the ordinary inverse.
        ExpectMatrix3Near(Matrix3x3f().SetIdentity(), Product3(a, p), 1e-3f);
    }

    const Matrix3x3f rank2 = Matrix3({ 1, 2, 3, 4, 5, 6, 5, 7, 9 }); // column 2 = column 0 + column 1
    const PseudoInverseColumns columns = PseudoInverse3x3(rank2);
    // The fourth float of each column has to be 0, not left over from the computation.
    for (const auto& column : columns.columns)
        EXPECT_EQ(0.0f, column[3]);
    const Matrix3x3f p = FromColumns(columns);
    // A singular matrix times its pseudo-inverse isn't the identity, so the defining property A *
    // P * A = A is checked instead.
    ExpectMatrix3Near(rank2, Product3(Product3(rank2, p), rank2), 1e-3f);

    // The pseudo-inverse of the zero matrix is zero itself, so this input must not lead to a
    // division by zero.
    const Matrix3x3f zero = FromColumns(PseudoInverse3x3(Matrix3x3f().SetZero()));
    ExpectMatrix3Near(Matrix3x3f().SetZero(), zero, 0.0f);
}

// A rotation times a symmetric positive definite matrix is already a polar decomposition, and for
// an invertible matrix that is unique. The rotation found therefore has to be q.
TEST(PolarDecomposition, RotationFactorOfRotationTimesSymmetric)
{
    RandomValues random(10);
    const Quaternionf q = random.Rotation();
    Matrix3x3f r, s = Matrix3({ 2, 0.5f, 0, 0.5f, 3, 0.2f, 0, 0.2f, 1.5f }); // symmetric positive definite
    QuaternionToMatrix(q, r);
    ExpectSameRotation(q, PolarRotationQuaternion(Product3(r, s)), 1e-4f);
}

TEST(PolarDecomposition, RotationFactorDoesNotDependOnHowSmallTheMatrixIs)
{
    // R * diag(scale) has the rotation factor R whatever the size of the scale; such
    // matrices are nearly singular, so GetRotation takes the polar path for them too.
    RandomValues random(12);
    const Quaternionf q = random.Rotation();
    // A uniform 1e-12 gives a determinant of 1e-36, close to the smallest normal float, so a fixed
    // limit on the determinant would take these matrices for singular. The last scale is just as
    // small but uneven.
    const Vector3f scales[] = { { 1e-4f, 1e-4f, 1e-4f }, { 1e-6f, 1e-6f, 1e-6f }, { 1e-8f, 1e-8f, 1e-8f },
                                { 1e-10f, 1e-10f, 1e-10f }, { 1e-12f, 1e-12f, 1e-12f }, { 1e-8f, 2e-8f, 3e-8f } };
    for (const Vector3f& scale : scales)
    {
        Matrix3x3f r;
        QuaternionToMatrix(q, r);
        ExpectSameRotation(q, PolarRotationQuaternion(r.Scale(scale)), 1e-4f);
        ExpectSameRotation(Quaternionf::Identity(), PolarRotationQuaternion(Matrix3x3f().SetIdentity().Scale(scale)), 1e-4f);
        Matrix4x4f trs;
        trs.SetTRS(Vector3f(1, 2, 3), q, scale);
        ExpectSameRotation(q, trs.GetRotation(), 1e-4f);
        // Ends the test at the first scale that fails and names it, because the checks above don't
        // say which scale they ran with.
        if (::testing::Test::HasFailure())
            FAIL() << "scale " << scale.x << " " << scale.y << " " << scale.z;
    }
}

TEST(PointTransforms, AffineAndDirectionsWithStridesAndInPlace)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(10, 20, 30), Quaternionf::Identity(), Vector3f(2, 2, 2));
    m.Get(3, 0) = 5.0f; // no perspective divide, row 3 ignored

    Vector3f points[2] = { Vector3f(1, 2, 3), Vector3f(-1, 0, 1) };
    // Source and destination are the same array, so each point has to be read in full before it is
    // written. The first x becomes 1 * 2 + 10 = 12.
    TransformPointsAffine(m, points, points, 2);
    EXPECT_EQ(Vector3f(12, 24, 36), points[0]);
    EXPECT_EQ(Vector3f(8, 20, 32), points[1]);

    struct Vertex { Vector3f position; float pad; };
    // The input advances by a whole Vertex and the output by a Vector3f. Ignoring the input stride
    // would read the 7 in pad as a coordinate of the second point.
    Vertex in[2] = { { Vector3f(1, 0, 0), 7 }, { Vector3f(0, 1, 0), 7 } };
    Vector3f out[2];
    TransformPointsAffineStrided(m, in, sizeof(Vertex), out, sizeof(Vector3f), 2);
    EXPECT_EQ(Vector3f(12, 20, 30), out[0]);
    // Directions take the scale and rotation but no translation, so (0, 1, 0) becomes (0, 2, 0)
    // and not (10, 22, 30).
    TransformDirectionsStrided(m, in, sizeof(Vertex), out, sizeof(Vector3f), 2);
    EXPECT_EQ(Vector3f(0, 2, 0), out[1]);
    EXPECT_EQ(7.0f, in[1].pad);
}
