/*
 * Converts between Euler angles and quaternions for six rotation orders. Both quaternion-to-Euler
 * routes start from ComputeTerms, which yields atan2 arguments for the two outer angles and the
 * sine of the middle one, then branch when the middle angle nears 90 degrees and the outer two are
 * no longer separable. The precise route calls the math library per angle, while the fast one
 * solves all three in one four-lane SSE atan2. They put the leftover rotation on different axes in
 * gimbal lock, so their angles differ there.
 */
#include "core/math/EulerAngles.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace
{
const float kPi = 3.1415927f;

struct AxisOrder
{
    int first, middle, last;
};

// Indexed by the RotationOrder value, so the rows must keep the enum's order.
const AxisOrder kAxes[6] = {
    { 0, 1, 2 }, // XYZ
    { 0, 2, 1 }, // XZY
    { 1, 2, 0 }, // YZX
    { 1, 0, 2 }, // YXZ
    { 2, 0, 1 }, // ZXY
    { 2, 1, 0 }, // ZYX
};

Quaternionf AxisRotation(int axis, float angle)
{
    // A quaternion holds half the angle: 90 degrees about y gives (0, 0.7071, 0, 0.7071).
    Quaternionf q(0, 0, 0, std::cos(angle * 0.5f));
    q[axis] = std::sin(angle * 0.5f);
    return q;
}

// The expressions both conversions share: atan2 arguments of the two outer angles and the sine
// of the middle angle (the argument of asin).
struct EulerTerms
{
    float numerator[3];
    float denominator[3];
    float sine;
};

// Reads the terms off the rotation matrix of q. Each outer pair carries the cosine of the middle
// angle as a common factor, which atan2 cancels; near 90 degrees both parts shrink to zero and the
// pair is useless. The sine is only true for a unit q, because it scales with the squared length.
EulerTerms ComputeTerms(const Quaternionf& q, RotationOrder order)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
    // The middle axis keeps zeros in its slots; QuaternionToEuler fills them in later.
    EulerTerms t {};
    auto outer = [&t](int axis, float n, float d) { t.numerator[axis] = n; t.denominator[axis] = d; };
    switch (order)
    {
        case kOrderXYZ:
            outer(0, 2 * (y * z + x * w), ww - xx - yy + zz);
            t.sine = 2 * (y * w - x * z);
            outer(2, 2 * (x * y + z * w), ww + xx - yy - zz);
            break;
        case kOrderXZY:
            outer(0, 2 * (x * w - y * z), ww - xx + yy - zz);
            outer(1, 2 * (y * w - x * z), ww + xx - yy - zz);
            t.sine = 2 * (x * y + z * w);
            break;
        case kOrderYZX:
            outer(0, 2 * (y * z + x * w), ww - xx + yy - zz);
            outer(1, 2 * (x * z + y * w), ww + xx - yy - zz);
            t.sine = 2 * (z * w - x * y);
            break;
        case kOrderYXZ:
            t.sine = 2 * (y * z + x * w);
            outer(1, 2 * (y * w - x * z), ww - xx - yy + zz);
            outer(2, 2 * (z * w - x * y), ww - xx + yy - zz);
            break;
        case kOrderZXY:
            t.sine = 2 * (x * w - y * z);
            outer(1, 2 * (x * z + y * w), ww - xx - yy + zz);
            outer(2, 2 * (x * y + z * w), ww - xx + yy - zz);
            break;
        case kOrderZYX:
            outer(0, 2 * (x * w - y * z), ww - xx - yy + zz);
            t.sine = 2 * (x * z + y * w);
            outer(2, 2 * (z * w - x * y), ww + xx - yy - zz);
            break;
    }
    return t;
}

// atan2 arguments of the last-applied angle in gimbal lock when the first-applied angle is 0.
void GimbalLockTerms(const Quaternionf& q, RotationOrder order, float& n, float& d)
{
    // These are half matrix elements. For a unit q at exact lock, n and d come out as a quarter of
    // the sine and cosine of the wanted angle, and atan2 ignores the common factor.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float r = x * z + y * w, t = x * y + z * w, u = z * w - x * y, v = x * z - y * w;
    const float D = x * w - y * z, G = y * z + x * w, l = y * w - x * z;
    n = 0.0f;
    d = 1.0f;
    switch (order)
    {
        case kOrderXYZ: n = v * D + G * r; d = D * G - r * v; break;
        case kOrderXZY: n = t * G - D * u; d = D * G + t * u; break;
        case kOrderYZX: n = r * t - u * l; d = r * l + t * u; break;
        case kOrderYXZ: n = G * r - l * D; d = r * l + G * D; break;
        case kOrderZXY: n = t * G - D * u; d = D * G + t * u; break;
        case kOrderZYX: n = r * t + u * v; d = u * t - r * v; break;
    }
}

// Reciprocal estimate refined by two Newton steps.
__m128 Reciprocal(__m128 v)
{
    const __m128 two = _mm_set1_ps(2.0f);
    __m128 r = _mm_rcp_ps(v);
    r = _mm_mul_ps(r, _mm_sub_ps(two, _mm_mul_ps(v, r)));
    r = _mm_mul_ps(r, _mm_sub_ps(two, _mm_mul_ps(v, r)));
    return r;
}

// sqrt(v) as v * rsqrt(v) with the estimate refined by two Newton steps; 0 stays 0.
__m128 SquareRoot(__m128 v)
{
    const __m128 half = _mm_set1_ps(0.5f), three = _mm_set1_ps(3.0f);
    __m128 r = _mm_rsqrt_ps(v);
    r = _mm_mul_ps(_mm_mul_ps(half, r), _mm_sub_ps(three, _mm_mul_ps(_mm_mul_ps(v, r), r)));
    r = _mm_mul_ps(_mm_mul_ps(half, r), _mm_sub_ps(three, _mm_mul_ps(_mm_mul_ps(v, r), r)));
    // For v = 0 the estimate is infinite and 0 times infinity is NaN, so the mask forces that lane
    // to 0.
    const __m128 nonZero = _mm_cmpgt_ps(v, _mm_setzero_ps());
    return _mm_and_ps(nonZero, _mm_mul_ps(v, r));
}

__m128 Select(__m128 mask, __m128 ifTrue, __m128 ifFalse)
{
    return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
}

// atan2 over four lanes: atan(a) = a P(a^2) on [0, 1], reflected for the other octants.
__m128 Atan2(__m128 n, __m128 d)
{
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 an = _mm_andnot_ps(signMask, n);
    const __m128 ad = _mm_andnot_ps(signMask, d);
    const __m128 lo = _mm_min_ps(an, ad);
    // The floor keeps atan2(0, 0) at 0 instead of producing NaN.
    const __m128 hi = _mm_max_ps(_mm_max_ps(an, ad), _mm_set1_ps(1e-30f));
    const __m128 a = _mm_mul_ps(lo, Reciprocal(hi));
    const __m128 s = _mm_mul_ps(a, a);

    __m128 p = _mm_set1_ps(0.007862508f);
    const float coefficients[] = { -0.037013143f, 0.08387136f, -0.13487266f, 0.19881524f, -0.3332646f, 0.99999946f };
    for (float c : coefficients)
        p = _mm_add_ps(_mm_mul_ps(p, s), _mm_set1_ps(c));
    __m128 angle = _mm_mul_ps(a, p);

    const __m128 halfPi = _mm_set1_ps(kPi * 0.5f), pi = _mm_set1_ps(kPi);
    // The swap past 45 degrees must precede the reflection for negative d. For n = -2, d = -1:
    // atan(0.5) = 0.4636, then 1.1071, then 2.0344, and the sign of n makes it -2.0344.
    angle = Select(_mm_cmpgt_ps(an, ad), _mm_sub_ps(halfPi, angle), angle);
    angle = Select(_mm_cmplt_ps(d, _mm_setzero_ps()), _mm_sub_ps(pi, angle), angle);
    return _mm_or_ps(angle, _mm_and_ps(n, signMask));
}

bool IsValidOrder(RotationOrder order)
{
    // The unsigned cast turns negative values into huge ones, so one comparison checks both ends.
    return static_cast<unsigned>(order) <= kOrderZYX;
}
} // namespace

// An order outside 0..5 gives the identity (or zero angles) instead of reading past the tables.
Quaternionf EulerToQuaternion(const Vector3f& euler, RotationOrder order)
{
    if (!IsValidOrder(order))
        return Quaternionf::Identity();
    const AxisOrder& axes = kAxes[order];
    // The rightmost factor acts first on a vector; kOrderZXY therefore builds qy * qx * qz.
    return AxisRotation(axes.last, euler[axes.last]) * AxisRotation(axes.middle, euler[axes.middle]) * AxisRotation(axes.first, euler[axes.first]);
}

Vector3f QuaternionToEulerPrecise(const Quaternionf& q, RotationOrder order)
{
    if (!IsValidOrder(order))
        return Vector3f();
    const AxisOrder& axes = kAxes[order];
    const EulerTerms t = ComputeTerms(q, order);
    Vector3f euler;
    // Rounding can push the sine slightly past 1, where asin would return NaN.
    euler[axes.middle] = std::asin(std::clamp(t.sine, -1.0f, 1.0f));
    // Equivalent to |sine| >= 0.999998, about 0.002 radians from 90 degrees.
    if (std::fabs(t.sine * 0.5f) >= 0.499999f)
    {
        float n, d;
        GimbalLockTerms(q, order, n, d);
        euler[axes.first] = 0.0f;
        euler[axes.last] = std::atan2(n, d);
    }
    else
    {
        euler[axes.first] = std::atan2(t.numerator[axes.first], t.denominator[axes.first]);
        euler[axes.last] = std::atan2(t.numerator[axes.last], t.denominator[axes.last]);
    }
    return euler;
}

Vector3f QuaternionToEuler(const Quaternionf& q, RotationOrder order)
{
    if (!IsValidOrder(order))
        return Vector3f();
    const AxisOrder& axes = kAxes[order];
    EulerTerms t = ComputeTerms(q, order);

    // asin(s) = atan2(s, sqrt(1 - s^2)) puts the middle angle in the same lanes as the outer two.
    const bool gimbalLock = t.sine * t.sine >= 0.99999595f;
    const float sine = std::clamp(t.sine, -1.0f, 1.0f);
    float cosine;
    // The middle angle lies within 90 degrees of zero, so its cosine is the non-negative root.
    _mm_store_ss(&cosine, SquareRoot(_mm_set_ss(std::max(1.0f - sine * sine, 0.0f))));
    t.numerator[axes.middle] = sine;
    t.denominator[axes.middle] = cosine;

    float halfAngleScale[3] = { 1.0f, 1.0f, 1.0f };
    if (gimbalLock)
    {
        // The last-applied angle is 0, so q = qMiddle * qFirst: qFirst = conj(qMiddle) * q.
        float halfTerms[4];
        // Half-angle identities: sin^2(h/2) = (1 - cos h) / 2 and cos^2(h/2) = (1 + cos h) / 2.
        // The sine's sign is restored below.
        _mm_storeu_ps(halfTerms, SquareRoot(_mm_setr_ps((1.0f - cosine) * 0.5f, (1.0f + cosine) * 0.5f, 0.0f, 0.0f)));
        Quaternionf middle(0, 0, 0, halfTerms[1]);
        middle[axes.middle] = sine < 0.0f ? -halfTerms[0] : halfTerms[0];
        Quaternionf first = Conjugate(middle) * q;
        // q and -q are the same rotation. A non-negative w keeps the half angle within 90 degrees,
        // so the doubled angle stays within 180: a half angle of 100 degrees becomes -80, giving
        // -160 rather than 200.
        if (first.w < 0.0f)
            first = -first;
        t.numerator[axes.first] = first[axes.first];
        t.denominator[axes.first] = first.w;
        // Here atan2 returns half the angle, so this lane is doubled afterwards.
        halfAngleScale[axes.first] = 2.0f;
        t.numerator[axes.last] = 0.0f;
        t.denominator[axes.last] = 1.0f;
    }

    // The fourth lane is padding; its 0 and 1 evaluate to a harmless angle of 0.
    const __m128 angles = _mm_mul_ps(
        Atan2(_mm_setr_ps(t.numerator[0], t.numerator[1], t.numerator[2], 0.0f),
              _mm_setr_ps(t.denominator[0], t.denominator[1], t.denominator[2], 1.0f)),
        _mm_setr_ps(halfAngleScale[0], halfAngleScale[1], halfAngleScale[2], 1.0f));
    float lanes[4];
    _mm_storeu_ps(lanes, angles);
    return Vector3f(lanes[0], lanes[1], lanes[2]);
}
