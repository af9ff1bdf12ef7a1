/*
 * Interpolates, builds and orthonormalises rotations and directions. The quaternion builders work
 * through a Matrix3x3f and convert it at the end, so the matrix versions decide the edge cases.
 * Wherever a rotation axis comes from a cross product, nearly parallel and nearly opposite inputs
 * branch off first, because that product then has almost no length to normalise.
 */
#include "core/math/Rotation.h"

#include <algorithm>
#include <cmath>

#include "core/math/Matrix3x3f.h"
#include "core/math/MatrixQuaternion.h"

namespace
{
const float kPi = 3.1415927f;
// Vectors shorter than this are treated as having no direction.
const float kVectorEpsilon = 1e-5f;
// Cosine of about 0.26 degrees; closer to parallel or opposite than this, a cross product gives no
// reliable axis.
const float kParallelCosine = 0.99999f;

Vector3f RotateAboutAxis(const Vector3f& v, const Vector3f& axis, float angle)
{
    Matrix3x3f m;
    m.SetAxisAngle(axis, angle);
    return m.MultiplyVector3(v);
}

Vector3f Lerp(const Vector3f& a, const Vector3f& b, float t)
{
    return a * (1.0f - t) + b * t;
}
} // namespace

Quaternionf QuaternionSlerp(const Quaternionf& a, const Quaternionf& b, float t)
{
    Quaternionf target = b;
    float d = Dot(a, b);
    // b and -b are the same rotation; flipping to the one with a positive dot product takes the
    // shorter way round.
    if (d < 0.0f)
    {
        target = -target;
        d = -d;
    }
    // Expects unit inputs, as d is used as a cosine. From 0.95 up (about 18 degrees or less) a
    // normalised lerp is close enough and avoids dividing by a sine that reaches 0 when a equals
    // b.
    if (d < 0.95f)
    {
        const float angle = std::acos(d);
        const float inverseSin = 1.0f / std::sin(angle);
        return (a * std::sin((1.0f - t) * angle) + target * std::sin(t * angle)) * inverseSin;
    }
    return Normalize(a + (target - a) * t);
}

Vector3f Vector3Slerp(const Vector3f& a, const Vector3f& b, float t)
{
    const float la = Magnitude(a), lb = Magnitude(b);
    if (la < kVectorEpsilon || lb < kVectorEpsilon)
        return Lerp(a, b, t);
    const float cosine = Dot(a, b) / (la * lb);
    if (cosine > kParallelCosine)
        return Lerp(a, b, t);

    const Vector3f unitA = a / la;
    Vector3f axis;
    float angle;
    // Opposite vectors fix no plane to turn in, so any perpendicular axis serves for the half
    // turn.
    if (cosine < -kParallelCosine)
    {
        axis = AnyPerpendicularVector(unitA);
        angle = t * kPi;
    }
    else
    {
        axis = Normalize(Cross(a, b));
        angle = std::acos(cosine) * t;
    }
    // Direction and length are interpolated separately: between perpendicular vectors of length 2
    // and 4, t = 0.5 turns a by 45 degrees and gives length 3.
    return RotateAboutAxis(unitA, axis, angle) * ((1.0f - t) * la + t * lb);
}

Quaternionf QuaternionBetweenDirections(const Vector3f& from, const Vector3f& to)
{
    const float lf = Magnitude(from), lt = Magnitude(to);
    if (lf < kVectorEpsilon || lt < kVectorEpsilon)
        return Quaternionf::Identity();
    return QuaternionBetweenUnitDirections(from / lf, to / lt);
}

Quaternionf QuaternionBetweenUnitDirections(const Vector3f& from, const Vector3f& to)
{
    Matrix3x3f m;
    FromToRotation(from, to, m);
    return MatrixToQuaternion(m);
}

void FromToRotation(const Vector3f& from, const Vector3f& to, Matrix3x3f& out)
{
    // Moeller and Hughes, 1999.
    const double epsilon = 1e-6f;
    // Cosine of the angle only because both inputs have unit length; nothing here normalises them.
    const float e = Dot(from, to);
    // Nearly equal vectors would make h below a quotient of two values near 0.
    if (e > 1.0 - epsilon)
    {
        out.SetIdentity();
        return;
    }
    if (e < -(1.0 - epsilon))
    {
        // Opposite vectors: a half turn about an axis perpendicular to from.
        Vector3f left(0.0f, from.z, -from.y);
        // With from close to the x axis the first candidate almost vanishes, so a perpendicular in
        // the xz plane replaces it.
        if (left.y * left.y + left.z * left.z < 1e-6f)
            left = Vector3f(-from.z, 0.0f, from.x);
        left = Normalize(left);
        const Vector3f up = Cross(left, from);
        // up, from and left are orthonormal, so this matrix keeps up and negates the other two:
        // the half turn is about up.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                out.Get(r, c) = up[r] * up[c] - from[r] * from[c] - left[r] * left[c];
        return;
    }
    const Vector3f v = Cross(from, to);
    // For unit vectors Dot(v, v) is 1 - e * e, so h equals 1 / (1 + e). From (1, 0, 0) to (0, 1,
    // 0): e = 0, v = (0, 0, 1), h = 1, which gives the quarter turn about z.
    const float h = (1.0f - e) / Dot(v, v);
    out.Get(0, 0) = e + h * v.x * v.x;
    out.Get(1, 1) = e + h * v.y * v.y;
    out.Get(2, 2) = e + h * v.z * v.z;
    out.Get(0, 1) = h * v.x * v.y - v.z;
    out.Get(1, 0) = h * v.x * v.y + v.z;
    out.Get(0, 2) = h * v.x * v.z + v.y;
    out.Get(2, 0) = h * v.x * v.z - v.y;
    out.Get(1, 2) = h * v.y * v.z - v.x;
    out.Get(2, 1) = h * v.y * v.z + v.x;
}

bool MatrixFromLookDirection(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out)
{
    // Negated tests so that a NaN or infinite direction fails instead of giving a NaN basis.
    const float forwardLength = Magnitude(forward);
    if (!(forwardLength >= kVectorEpsilon))
    {
        out.SetIdentity();
        return false;
    }
    const Vector3f f = forward / forwardLength;
    Vector3f right = Cross(up, f);
    const float rightLength = Magnitude(right);
    // right's length is that of up times the sine of the angle to forward, so a very short up
    // fails here just as a parallel one does.
    if (!(rightLength >= kVectorEpsilon))
    {
        out.SetIdentity();
        return false;
    }
    right /= rightLength;
    // Recomputed so the basis is orthogonal even when up leans towards forward.
    const Vector3f newUp = Cross(f, right);
    // An up with infinite components can pass the length test and turn into NaN in the division;
    // the negated comparison rejects it here.
    if (!(std::fabs(SqrMagnitude(newUp) - 1.0f) <= 1e-6f))
        return false;
    out.SetColumn(0, right);
    out.SetColumn(1, newUp);
    out.SetColumn(2, f);
    return true;
}

bool QuaternionFromLookDirection(const Vector3f& forward, const Vector3f& up, Quaternionf& out)
{
    Matrix3x3f m;
    if (!MatrixFromLookDirection(forward, up, m))
        return false;
    out = MatrixToQuaternion(m);
    return true;
}

// The normal keeps its direction; the tangent gives up its part along it, or is replaced by an
// arbitrary perpendicular if nothing is left.
void OrthoNormalize2(Vector3f& normal, Vector3f& tangent)
{
    const float normalLength = Magnitude(normal);
    normal = normalLength > kVectorEpsilon ? normal / normalLength : Vector3f(1, 0, 0);
    tangent -= normal * Dot(normal, tangent);
    const float tangentLength = Magnitude(tangent);
    tangent = tangentLength < kVectorEpsilon ? AnyPerpendicularVector(normal) : tangent / tangentLength;
}

void OrthoNormalize3(Vector3f& normal, Vector3f& tangent, Vector3f& binormal)
{
    OrthoNormalize2(normal, tangent);
    // Both projections are measured before binormal changes; they can be removed together because
    // normal and tangent are already perpendicular. The binormal stays on its own side, so the
    // handedness of the input survives.
    const float alongTangent = Dot(tangent, binormal);
    const float alongNormal = Dot(normal, binormal);
    binormal -= tangent * alongTangent + normal * alongNormal;
    const float binormalLength = Magnitude(binormal);
    binormal = binormalLength > kVectorEpsilon ? binormal / binormalLength : Cross(normal, tangent);
}

Vector3f RotateTowards(const Vector3f& current, const Vector3f& target, float maxRadiansDelta, float maxMagnitudeDelta)
{
    const float lc = Magnitude(current), lt = Magnitude(target);
    const bool bothLong = lc > kVectorEpsilon && lt > kVectorEpsilon;
    const float cosine = bothLong ? Dot(current / lc, target / lt) : 1.0f;
    // Without a usable turning axis the vector moves in a straight line, limited by
    // maxMagnitudeDelta alone.
    if (!bothLong || cosine > kParallelCosine)
    {
        const Vector3f diff = target - current;
        const float distance = Magnitude(diff);
        if (distance * distance <= maxMagnitudeDelta * maxMagnitudeDelta)
            return target;
        if (distance <= kVectorEpsilon)
            return current;
        return current + diff / distance * maxMagnitudeDelta;
    }

    const Vector3f unitCurrent = current / lc;
    Vector3f axis;
    float angle;
    if (cosine < -kParallelCosine)
    {
        axis = AnyPerpendicularVector(unitCurrent);
        angle = maxRadiansDelta;
    }
    else
    {
        axis = Normalize(Cross(unitCurrent, target / lt));
        // The cap at the full angle keeps the turn from passing target.
        angle = std::min(std::acos(cosine), maxRadiansDelta);
    }
    const Vector3f direction = RotateAboutAxis(unitCurrent, axis, angle);
    const float delta = lt - lc;
    // Length moves towards lt without passing it: with a delta of 1, 2 heading for 5 gives 3, and
    // 5 heading for 2 gives 4.
    const float length = delta > 0.0f ? lc + std::min(maxMagnitudeDelta, delta) : lc - std::min(maxMagnitudeDelta, -delta);
    return direction * length;
}

Vector3f NormalizeRescaled(const Vector3f& v, float& invLength, float epsilon)
{
    Vector3f c = v;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(c[i]) <= epsilon)
            c[i] = 0.0f;

    int largest = 0;
    if (std::fabs(c.y) > std::fabs(c[largest]))
        largest = 1;
    if (std::fabs(c.z) > std::fabs(c[largest]))
        largest = 2;
    // Dividing by the largest component keeps the sum under the root between 1 and 3, so squaring
    // can neither overflow nor lose everything to underflow. For (3, 0, 4), m = 4, ra = 0.75 and r
    // = 0.8, giving (0.6, 0, 0.8) and invLength 0.2.
    const float m = std::fabs(c[largest]);
    if (m == 0.0f)
    {
        invLength = 0.0f;
        return Vector3f(0, 1, 0);
    }

    const int a = (largest + 1) % 3, b = (largest + 2) % 3;
    const float ra = c[a] / m, rb = c[b] / m;
    const float r = 1.0f / std::sqrt(ra * ra + rb * rb + 1.0f);
    Vector3f result;
    result[a] = ra * r;
    result[b] = rb * r;
    // m is positive, so ra and rb carry their own signs; only the largest component needs its sign
    // put back.
    result[largest] = c[largest] < 0.0f ? -r : r;
    invLength = r / m;
    return result;
}

Vector3f AnyPerpendicularVector(const Vector3f& n)
{
    // The threshold is 1 / sqrt(2). For a unit n, whichever pair of components is chosen has a
    // length of at least about 0.707, so the divisor stays well away from 0.
    if (std::fabs(n.z) > 0.70710677f)
        return Vector3f(0.0f, -n.z, n.y) / std::sqrt(n.y * n.y + n.z * n.z);
    return Vector3f(-n.y, n.x, 0.0f) / std::sqrt(n.x * n.x + n.y * n.y);
}
