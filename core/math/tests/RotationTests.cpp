/*
 * Checks rotation and direction helpers on known angles, seeded random values and degenerate
 * input. The Euler tests loop over six rotation orders and use axis tables, indexed by the order,
 * to find which component turns first, in the middle and last. Other tests apply a quaternion to a
 * vector, or compare it with one built from an axis and an angle. Where the input has no usable
 * direction, or two directions are parallel, the tests pin down the fallback: an identity, a
 * replacement axis or an output left untouched.
 */
#include <cmath>
#include <limits>

#include "core/math/EulerAngles.h"
#include "core/math/Matrix3x3f.h"
#include "core/math/MatrixQuaternion.h"
#include "core/math/Rotation.h"
#include "core/math/tests/MathTestUtilities.h"

namespace
{
const float kPi = 3.1415927f;
// The three axis tables are indexed by the enum value, so they rely on the values 0 to 5 following
// this sequence. ZXY, with value 4, reads axes 2, 0, 1.
const RotationOrder kAllOrders[] = { kOrderXYZ, kOrderXZY, kOrderYZX, kOrderYXZ, kOrderZXY, kOrderZYX };

// Index of the axis each order applies first, second and last.
const int kFirstAxis[] = { 0, 0, 1, 1, 2, 2 };
const int kMiddleAxis[] = { 1, 2, 2, 0, 0, 1 };
const int kLastAxis[] = { 2, 1, 0, 2, 1, 0 };

// The axis may have any nonzero length, as it is normalised first. The parts are axis * sin(angle
// / 2) and w = cos(angle / 2), so 90 degrees about y gives about (0, 0.707, 0, 0.707).
Quaternionf AxisAngle(Vector3f axis, float angle)
{
    axis = Normalize(axis);
    const float s = std::sin(angle * 0.5f);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}
} // namespace

TEST(EulerAngles, ComposesAxisRotationsInOrder)
{
    // ZXY applies z first, then x, then y: 90 degrees about z takes (1, 0, 0) to y, about x
    // takes y to z, about y takes z back to x.
    const Vector3f euler(kPi / 2, kPi / 2, kPi / 2);
    const Vector3f v = RotateVectorByQuat(EulerToQuaternion(euler, kOrderZXY), Vector3f(1, 0, 0));
    ExpectNear(Vector3f(1, 0, 0), v, 1e-6f);
    // XYZ: (1,0,0) unchanged by x, to (0,0,-1) by y, unchanged by z.
    ExpectNear(Vector3f(0, 0, -1), RotateVectorByQuat(EulerToQuaternion(euler, kOrderXYZ), Vector3f(1, 0, 0)), 1e-6f);
}

TEST(EulerAngles, BothConversionsRoundTripEveryOrder)
{
    // A fixed seed makes a failing sample number repeatable.
    RandomValues random(11);
    for (RotationOrder order : kAllOrders)
        for (int i = 0; i < 200; ++i)
        {
            const Quaternionf q = random.Rotation();
            const Vector3f precise = QuaternionToEulerPrecise(q, order);
            const Vector3f fast = QuaternionToEuler(q, order);
            // Rotations are compared here and not quaternion components, because q and -q describe
            // the same rotation.
            ExpectSameRotation(q, EulerToQuaternion(precise, order), 1e-5f);
            ExpectSameRotation(q, EulerToQuaternion(fast, order), 2e-5f);
            // Several angle triples can describe one rotation, so this also requires both
            // conversions to choose the same one.
            ExpectNear(precise, fast, 1e-5f);
            // FAIL returns from the test, so the first bad sample is named and the remaining ones
            // do not flood the log.
            if (::testing::Test::HasFailure())
                FAIL() << "order " << order << " sample " << i;
        }
}

// With the middle angle at 90 degrees either way, the first and last axes fall on one line, and
// only the sum or difference of their angles can be recovered. The 0.3 and 0.2 put in are
// therefore not expected back. The precise conversion sets the first angle to exactly 0 and the
// fast one the last, so their angles differ although both give the same rotation.
TEST(EulerAngles, GimbalLockKeepsTheRotationInEveryOrder)
{
    for (RotationOrder order : kAllOrders)
        for (float middle : { kPi / 2, -kPi / 2 })
        {
            Vector3f euler;
            euler[kFirstAxis[order]] = 0.3f;
            euler[kMiddleAxis[order]] = middle;
            euler[kLastAxis[order]] = 0.2f;
            const Quaternionf q = EulerToQuaternion(euler, order);

            const Vector3f precise = QuaternionToEulerPrecise(q, order);
            EXPECT_EQ(0.0f, precise[kFirstAxis[order]]);
            EXPECT_NEAR(middle, precise[kMiddleAxis[order]], 2e-3f);
            ExpectSameRotation(q, EulerToQuaternion(precise, order), 1e-3f);

            const Vector3f fast = QuaternionToEuler(q, order);
            EXPECT_EQ(0.0f, fast[kLastAxis[order]]);
            EXPECT_NEAR(middle, fast[kMiddleAxis[order]], 2e-3f);
            ExpectSameRotation(q, EulerToQuaternion(fast, order), 1e-3f);
            if (::testing::Test::HasFailure())
                FAIL() << "order " << order << " middle " << middle;
        }
}

TEST(EulerAngles, GimbalLockExampleAndInvalidOrder)
{
    const Quaternionf q = EulerToQuaternion(Vector3f(0.3f, kPi / 2, 0.2f), kOrderXYZ);
    const Vector3f precise = QuaternionToEulerPrecise(q, kOrderXYZ);
    EXPECT_EQ(0.0f, precise.x);
    EXPECT_NEAR(kPi / 2, precise.y, 2e-3f);
    EXPECT_NEAR(-0.1f, precise.z, 1e-3f); // z - x about the shared axis
    // The fast form puts the same turn on x with the opposite sign: 0.3 - 0.2 = 0.1, where the
    // precise form has 0.2 - 0.3 = -0.1 on z.
    const Vector3f fast = QuaternionToEuler(q, kOrderXYZ);
    EXPECT_EQ(0.0f, fast.z);
    EXPECT_NEAR(0.1f, fast.x, 1e-3f);

    // In ZXY order y turns last and the middle axis is x, so 90 degrees about y is no gimbal lock
    // and comes back within the tight tolerance.
    const Vector3f up = QuaternionToEulerPrecise(EulerToQuaternion(Vector3f(0, kPi / 2, 0), kOrderZXY), kOrderZXY);
    ExpectNear(Vector3f(0, kPi / 2, 0), up, 1e-6f);

    // Six is one past the last order. Conversions then give zero angles or the identity.
    const RotationOrder invalid = static_cast<RotationOrder>(6);
    EXPECT_EQ(Vector3f(), QuaternionToEuler(q, invalid));
    EXPECT_EQ(Vector3f(), QuaternionToEulerPrecise(q, invalid));
    EXPECT_EQ(Quaternionf::Identity(), EulerToQuaternion(Vector3f(1, 2, 3), invalid));
}

TEST(QuaternionSlerp, InterpolatesTheShortWayWithBothForms)
{
    // The quaternions a and -a are the same rotation, so the blend has to stay put for each t.
    const Quaternionf a = Quaternionf::Identity();
    for (float t : { 0.0f, 0.3f, 1.0f })
        ExpectSameRotation(a, QuaternionSlerp(a, -a, t), 1e-6f);

    // cos(half angle) 0.94 takes the trigonometric path, 0.96 the normalised blend; both land on the geodesic.
    for (float d : { 0.94f, 0.96f })
    {
        // The dot product with the identity is cos(angle / 2), hence the factor 2: 0.94 gives
        // about 0.70 radians and 0.96 about 0.57.
        const float angle = 2.0f * std::acos(d);
        const Quaternionf b = AxisAngle(Vector3f(0, 1, 0), angle);
        // Negating b makes the dot product negative, so both paths must also flip a sign to go the
        // short way.
        const Quaternionf half = QuaternionSlerp(a, -b, 0.5f);
        ExpectSameRotation(AxisAngle(Vector3f(0, 1, 0), angle / 2), half, 1e-5f);
        EXPECT_NEAR(1.0f, Magnitude(half), 1e-5f);
    }
    // t is not clamped.
    const Quaternionf b = AxisAngle(Vector3f(1, 0, 0), 1.0f);
    // Going from 0 to 1 radian, t = 2 carries on to 2 radians.
    ExpectSameRotation(AxisAngle(Vector3f(1, 0, 0), 2.0f), QuaternionSlerp(a, b, 2.0f), 1e-5f);
}

TEST(FromToRotation, RotatesFromOntoToIncludingOpposites)
{
    RandomValues random(12);
    for (int i = 0; i < 50; ++i)
    {
        // Neither vector has unit length, so the function has to cope with unnormalised input;
        // only the comparison normalises.
        const Vector3f from = random.Vector(-1, 1), to = random.Vector(-1, 1);
        ExpectNear(Normalize(to), RotateVectorByQuat(QuaternionBetweenDirections(from, to), Normalize(from)), 1e-5f);
    }

    // The cross product of opposite vectors is zero and yields no axis, so one has to be chosen.
    // Any axis perpendicular to x will do, and w = cos(90 degrees) = 0.
    const Quaternionf halfTurn = QuaternionBetweenDirections(Vector3f(1, 0, 0), Vector3f(-1, 0, 0));
    EXPECT_NEAR(0.0f, halfTurn.w, 1e-6f);
    EXPECT_NEAR(0.0f, halfTurn.x, 1e-6f); // axis perpendicular to x
    ExpectNear(Vector3f(-1, 0, 0), RotateVectorByQuat(halfTurn, Vector3f(1, 0, 0)), 1e-6f);
    const Quaternionf aboutX = QuaternionBetweenDirections(Vector3f(0, 0, 1), Vector3f(0, 0, -1));
    ExpectNear(Vector3f(0, 0, -1), RotateVectorByQuat(aboutX, Vector3f(0, 0, 1)), 1e-6f);

    // A zero or nearly zero vector has no direction, and the result is then exactly the identity.
    EXPECT_EQ(Quaternionf::Identity(), QuaternionBetweenDirections(Vector3f(), Vector3f(1, 0, 0)));
    EXPECT_EQ(Quaternionf::Identity(), QuaternionBetweenDirections(Vector3f(1, 0, 0), Vector3f(0, 1e-6f, 0)));
}

TEST(LookDirection, BuildsRightUpForwardAndLeavesOutputOnFailure)
{
    Quaternionf q;
    ASSERT_TRUE(QuaternionFromLookDirection(Vector3f(1, 0, 0), Vector3f(0, 1, 0), q));
    // The rotation takes +z to forward and +y to up.
    ExpectNear(Vector3f(1, 0, 0), RotateVectorByQuat(q, Vector3f(0, 0, 1)), 1e-6f);
    ExpectNear(Vector3f(0, 1, 0), RotateVectorByQuat(q, Vector3f(0, 1, 0)), 1e-6f);

    const Quaternionf marker(0.1f, 0.2f, 0.3f, 0.4f);
    // A forward parallel to up leaves the right vector undefined, and a zero forward has no
    // direction at all.
    for (const Vector3f& forward : { Vector3f(0, 3, 0), Vector3f() })
    {
        q = marker;
        EXPECT_FALSE(QuaternionFromLookDirection(forward, Vector3f(0, 1, 0), q));
        EXPECT_EQ(marker, q);
        Matrix3x3f m;
        // Both forms report failure but treat their output differently: the quaternion keeps its
        // old value while the matrix becomes the identity. Starting from zeros shows that the 1
        // was written by the failing call.
        m.SetZero();
        EXPECT_FALSE(MatrixFromLookDirection(forward, Vector3f(0, 1, 0), m));
        EXPECT_EQ(1.0f, m.Get(1, 1));
    }
}

TEST(LookDirection, NonFiniteDirectionsFailWithTheIdentity)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN makes every ordered comparison false, so a check such as length < epsilon lets it
    // through, and dividing infinity by infinity yields NaN. Both vectors are tried, as either can
    // spoil the result.
    const struct
    {
        Vector3f forward, up;
    } cases[] = {
        {Vector3f(nan, 0, 1), Vector3f(0, 1, 0)},
        {Vector3f(nan, nan, nan), Vector3f(0, 1, 0)},
        {Vector3f(inf, 0, 0), Vector3f(0, 1, 0)},
        {Vector3f(0, 0, 1), Vector3f(nan, 1, 0)},
        {Vector3f(0, 0, 1), Vector3f(inf, 1, 0)},
    };
    const Quaternionf marker(0.1f, 0.2f, 0.3f, 0.4f);
    for (const auto& c : cases)
    {
        Matrix3x3f m;
        m.SetZero();
        EXPECT_FALSE(MatrixFromLookDirection(c.forward, c.up, m)) << c.forward.x << " " << c.up.x;
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                EXPECT_EQ(r == col ? 1.0f : 0.0f, m.Get(r, col));
        Quaternionf q = marker;
        EXPECT_FALSE(QuaternionFromLookDirection(c.forward, c.up, q));
        EXPECT_EQ(marker, q);
    }
}

TEST(OrthoNormalize, ProducesOrthonormalSetsAndFallbacks)
{
    // t is parallel to n, so nothing of it is left once its part along n is removed, and a
    // perpendicular vector takes its place.
    Vector3f n(0, 0, 2), t(0, 0, 5);
    OrthoNormalize2(n, t);
    EXPECT_EQ(Vector3f(0, 0, 1), n);
    ExpectNear(Vector3f(0, -1, 0), t, 1e-6f);

    n = Vector3f(1, 1, 0);
    t = Vector3f(0, 1, 0);
    // Removing the parts along n and t leaves (0, 0, 3), which is then scaled to unit length.
    Vector3f b(3, 3, 3);
    OrthoNormalize3(n, t, b);
    EXPECT_NEAR(1.0f, Magnitude(b), 1e-6f);
    EXPECT_NEAR(0.0f, Dot(n, t), 1e-6f);
    EXPECT_NEAR(0.0f, Dot(n, b), 1e-6f);
    EXPECT_NEAR(0.0f, Dot(t, b), 1e-6f);

    // A zero n falls back to the x axis. As b equals t, nothing of it remains and it becomes the
    // cross product of n and t, here (0, 0, 1).
    n = Vector3f();
    t = Vector3f(0, 1, 0);
    b = Vector3f(0, 1, 0); // lies in the plane of n and t
    OrthoNormalize3(n, t, b);
    EXPECT_EQ(Vector3f(1, 0, 0), n);
    ExpectNear(Cross(n, t), b, 1e-6f);
}

TEST(RotateTowards, TurnsAndStretchesByBoundedSteps)
{
    const Vector3f r = RotateTowards(Vector3f(1, 0, 0), Vector3f(0, 2, 0), kPi / 4, 0.5f);
    // The vectors are 90 degrees apart, so the turn stops halfway at 45. The length grows from 1
    // by at most 0.5 towards 2, giving 1.5.
    const float c = std::cos(kPi / 4) * 1.5f;
    ExpectNear(Vector3f(c, c, 0), r, 1e-5f);

    // Parallel vectors move linearly by at most maxMagnitudeDelta, or snap when within it.
    ExpectNear(Vector3f(1.5f, 0, 0), RotateTowards(Vector3f(1, 0, 0), Vector3f(3, 0, 0), 1, 0.5f), 1e-6f);
    EXPECT_EQ(Vector3f(3, 0, 0), RotateTowards(Vector3f(1, 0, 0), Vector3f(3, 0, 0), 1, 5));
    // Opposite vectors turn about some perpendicular axis.
    const Vector3f turned = RotateTowards(Vector3f(1, 0, 0), Vector3f(-1, 0, 0), kPi / 2, 0);
    EXPECT_NEAR(0.0f, turned.x, 1e-6f);
    EXPECT_NEAR(1.0f, Magnitude(turned), 1e-6f);
}

TEST(Vector3Slerp, InterpolatesDirectionAndLength)
{
    // Halfway is 45 degrees, with the lengths 1 and 2 averaged to 1.5.
    ExpectNear(Vector3f(1.5f * 0.70710677f, 1.5f * 0.70710677f, 0), Vector3Slerp(Vector3f(1, 0, 0), Vector3f(0, 2, 0), 0.5f), 1e-5f);
    // A zero vector has no direction to turn from, so the result is the plain linear blend,
    // compared here without tolerance.
    ExpectNear(Vector3f(0.5f, 0, 0), Vector3Slerp(Vector3f(), Vector3f(1, 0, 0), 0.5f), 0.0f);
    const Vector3f opposite = Vector3Slerp(Vector3f(1, 0, 0), Vector3f(-1, 0, 0), 0.5f);
    EXPECT_NEAR(0.0f, opposite.x, 1e-6f);
    EXPECT_NEAR(1.0f, Magnitude(opposite), 1e-6f);
}

TEST(NormalizeRescaled, KeepsPrecisionAndHandlesZero)
{
    struct Case { Vector3f v; Vector3f expected; float invLength; };
    // Squaring 3e-30 underflows to 0 and squaring 3e30 overflows a float, so a plain length would
    // fail; the vector has to be scaled first. The second case has length 5e-30 and inverse 2e29,
    // the last 5e30 and 2e-31.
    const Case cases[] = {
        { Vector3f(1e-20f, 0, 0), Vector3f(0, 1, 0), 0.0f },
        { Vector3f(-3e-30f, 4e-30f, 0), Vector3f(-0.6f, 0.8f, 0), 2e29f },
        { Vector3f(0, -2, 0), Vector3f(0, -1, 0), 0.5f },
        { Vector3f(3e30f, 0, -4e30f), Vector3f(0.6f, 0, -0.8f), 2e-31f },
    };
    for (const Case& c : cases)
    {
        // The start value -1 matches no case, so a call that leaves the inverse length unwritten
        // is caught.
        float invLength = -1.0f;
        // Only the first case gets a threshold. Its length 1e-20 is below 1e-16, so it counts as
        // zero and gives the y axis with inverse length 0, while the still shorter second vector
        // is normalised.
        const float epsilon = c.v.x == 1e-20f ? 1e-16f : 0.0f;
        ExpectNear(c.expected, NormalizeRescaled(c.v, invLength, epsilon), 1e-6f);
        // The tolerance is relative because the inverses run from 2e-31 to 2e29; for the expected
        // 0 it demands an exact match.
        EXPECT_NEAR(c.invLength, invLength, std::fabs(c.invLength) * 1e-5f);
    }
}

TEST(AnyPerpendicularVector, IsUnitAndPerpendicular)
{
    RandomValues random(13);
    for (int i = 0; i < 50; ++i)
    {
        const Vector3f n = Normalize(random.Vector(-1, 1));
        const Vector3f p = AnyPerpendicularVector(n);
        EXPECT_NEAR(1.0f, Magnitude(p), 1e-5f);
        EXPECT_NEAR(0.0f, Dot(n, p), 1e-5f);
    }
}
