/*
 * Turns an animation curve into cubic pieces that can be evaluated directly, as a running integral
 * or as a double integral from t = 0. Build stores raw coefficients; Integrate or DoubleIntegrate
 * then rescales them in place, so call just one of the two, once per Build. After that only the
 * matching evaluate and range methods give meaningful results. Each piece is a cubic in local
 * time, measured from the start of its segment.
 */
#include "core/math/PolynomialCurve.h"

#include <algorithm>
#include <cmath>

#include "core/math/AnimationCurve.h"

namespace
{
const double kPi = 3.14159265358979323846;
// Coefficients run from the cubic term down to the constant. Integrating c0 u^3 gives c0 / 4 u^4,
// and integrating again gives c0 / 20 u^5; the powers of u left over are multiplied back in by
// Integrated and DoubleIntegrated.
const float kIntegrateFactors[4] = { 1.0f / 4.0f, 1.0f / 3.0f, 1.0f / 2.0f, 1.0f };
const float kDoubleIntegrateFactors[4] = { 1.0f / 20.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 2.0f };
const int kDoubleIntegratedSamples = 20;

// Horner form: c[0] belongs to u^3, and c[3] is the value at u = 0.
float Cubic(const float c[4], float u)
{
    return ((c[0] * u + c[1]) * u + c[2]) * u + c[3];
}

// The integrated form: u (c3 + u (c2 + u (c1 + u c0))) with pre-scaled coefficients.
float Integrated(const float c[4], float u)
{
    return u * Cubic(c, u);
}

// The double-integrated form: u^2 (c3 + u (c2 + u (c1 + u c0))) with pre-scaled coefficients.
float DoubleIntegrated(const float c[4], float u)
{
    return u * u * Cubic(c, u);
}

// Works in place, so a second call on the same segment would scale it twice.
void ScaleSegment(float c[4], const float factors[4])
{
    for (int i = 0; i < 4; ++i)
        c[i] *= factors[i];
}

// Integral of the unintegrated segment c over [0, u].
float IntegralOf(const float c[4], float u)
{
    // The scaling is done on a copy, because callers still need the raw coefficients afterwards.
    float scaled[4] = { c[0], c[1], c[2], c[3] };
    ScaleSegment(scaled, kIntegrateFactors);
    return Integrated(scaled, u);
}

void SetConstant(float c[4], float value)
{
    c[0] = c[1] = c[2] = 0.0f;
    c[3] = value;
}

void CopyCoefficients(float c[4], const CurveCache<float>& cache)
{
    std::copy(std::begin(cache.coeff), std::end(cache.coeff), c);
}

void Widen(MinMaxRange& range, float value)
{
    range.min = std::min(range.min, value);
    range.max = std::max(range.max, value);
}

// Widens range by the integrated segment c at its local extrema within [0, length) and at length.
template <class Evaluate>
void WidenBySegmentExtrema(MinMaxRange& range, const float c[4], float length, Evaluate evaluateAt)
{
    float roots[3];
    // Multiplying by 4, 3, 2 and 1 undoes the integration factors, giving back the raw cubic,
    // which is the slope of the integral; its roots are the extrema. For the raw segment 2u - 1, c
    // is { 0, 0, 1, -1 }, the root is 0.5 and the integral there is -0.25.
    const int rootCount = SolveCubic(4.0f * c[0], 3.0f * c[1], 2.0f * c[2], c[3], roots);
    for (int i = 0; i < rootCount; ++i)
        if (roots[i] >= 0.0f && roots[i] < length)
            Widen(range, evaluateAt(roots[i]));
    // The end needs its own check, since a monotonic segment has no root inside. The start is
    // covered by the previous segment's end or by the initial 0.
    Widen(range, evaluateAt(length));
}

// Takes the range from samples at t = 0.05, 0.10 and so on up to 1. The slope of a double integral
// is a quartic, which SolveCubic does not handle. The range starts at 0, the value at t = 0.
template <class Evaluate>
MinMaxRange SampledRange(Evaluate evaluateAt)
{
    MinMaxRange range { 0.0f, 0.0f };
    for (int i = 1; i <= kDoubleIntegratedSamples; ++i)
        Widen(range, evaluateAt(static_cast<float>(i) / kDoubleIntegratedSamples));
    return range;
}

// Real roots of a x^2 + b x + c = 0, falling back to the linear equation when a is tiny.
int SolveQuadratic(float a, float b, float c, float* roots)
{
    if (std::fabs(a) < 1e-5f)
    {
        if (std::fabs(b) > 1e-5f)
        {
            roots[0] = -c / b;
            return 1;
        }
        // A constant has no isolated root, so even 0 = 0 reports none.
        return 0;
    }
    const float disc = b * b - 4.0f * a * c;
    if (disc < 0.0f)
        return 0;
    const float root = std::sqrt(disc);
    // A zero discriminant returns the same root twice, which does no harm when widening a range.
    roots[0] = (root - b) / (2.0f * a);
    roots[1] = (-root - b) / (2.0f * a);
    return 2;
}

bool IsInfinite(float f)
{
    return std::isinf(f);
}
} // namespace

MinMaxRange ExtendRange(MinMaxRange range, const float values[4])
{
    for (int i = 0; i < 4; ++i)
        Widen(range, values[i]);
    return range;
}

// Writes the real roots to roots, unsorted, and returns how many; a repeated root may be listed
// more than once. One root is found in closed form, and the quadratic left after dividing it out
// supplies the others.
int SolveCubic(float a, float b, float c, float d, float roots[3])
{
    if (std::fabs(a) >= 0.0001f)
    {
        const double A = a, B = b, C = c, D = d;
        // Substituting x = y - f removes the square term and leaves y^3 + 3g y + 2q = 0. The sign
        // of disc = g^3 + q^2 then tells one real root (positive) from three.
        const double f = B / (3.0 * A);
        const double g = C / (3.0 * A) - f * f;
        const double h = g * g * g;
        const double q = D / (2.0 * A) + f * f * f - C * f / (2.0 * A);
        const double disc = h + q * q;
        double x;
        if (disc > 0.0)
        {
            // Either Cardano term gives the root (their product is -g); take the one that does not
            // cancel, since sqrt(disc) - q is 0 when g is 0 and q positive, and k must not be.
            const double s = q > 0.0 ? -std::sqrt(disc) - q : std::sqrt(disc) - q;
            // pow returns NaN for a negative base with a fractional exponent, so the sign is
            // handled apart.
            const double k = s > 0.0 ? std::pow(s, 1.0 / 3.0) : -std::pow(-s, 1.0 / 3.0);
            x = k - f - g / k;
        }
        else if (h == 0.0)
        {
            x = -f; // triple root: the trigonometric form would divide 0 by 0
        }
        else
        {
            const double rho = std::sqrt(-h);
            // Rounding can push the ratio just past 1, where acos would return NaN.
            const double phi = std::acos(std::clamp(-q / rho, -1.0, 1.0));
            const double cubeRootRho = std::pow(rho, 1.0 / 3.0);
            // Here g is -cubeRootRho^2, so m equals 2 * cubeRootRho.
            const double m = cubeRootRho - g / cubeRootRho;
            x = std::max({ m * std::cos(phi / 3.0) - f, m * std::cos((phi + 2.0 * kPi) / 3.0) - f, m * std::cos((phi + 4.0 * kPi) / 3.0) - f });
        }
        // Deflate by the root found, in single precision.
        const float root = static_cast<float>(x);
        roots[0] = root;
        // For x^3 - 6x^2 + 11x - 6 the largest root is 3, which leaves x^2 - 3x + 2 and the roots
        // 2 and 1.
        return 1 + SolveQuadratic(a, root * a + b, root * b + c + root * root * a, roots + 1);
    }
    return SolveQuadratic(b, c, d, roots);
}

// Accepts at most three unweighted keys; with two or more, the first must lie at time 0 and the
// last at 1, within 1e-4. A lone key may sit at any time.
bool TwoSegmentPolynomialCurve::IsValid(const AnimationCurve& curve)
{
    const int count = curve.GetKeyCount();
    if (count > 3)
        return false;
    if (count >= 2)
    {
        // A step at the very end cannot be represented; one between the two segments can.
        const Keyframe a = curve.GetKey(count - 2), b = curve.GetKey(count - 1);
        if (std::fabs(b.value - a.value) > 1e-9f && (IsInfinite(a.outSlope) || IsInfinite(b.inSlope)))
            return false;
    }
    if (curve.IsWeighted())
        return false;
    if (count < 2)
        return true;
    return std::fabs(curve.GetKey(0).time) <= 1e-4f && std::fabs(curve.GetKey(count - 1).time - 1.0f) <= 1e-4f;
}

// A rejected curve returns false before the reset, so the previous contents survive.
bool TwoSegmentPolynomialCurve::Build(const AnimationCurve& curve, float scale)
{
    if (!IsValid(curve))
        return false;
    *this = TwoSegmentPolynomialCurve {};
    // With fewer than three keys the join stays at 1, so segment 0 covers all of [0, 1].
    timeValue = 1.0f;
    const int count = curve.GetKeyCount();
    if (count == 0)
        return true;
    if (count == 1)
    {
        SetConstant(segments[0], curve.GetKey(0).value * scale);
        SetConstant(segments[1], curve.GetKey(0).value * scale);
        return true;
    }
    CurveCache<float> cache;
    curve.CalculateCacheData(cache, 0, 1, 0.0f);
    CopyCoefficients(segments[0], cache);
    if (count == 2)
    {
        CopyCoefficients(segments[1], cache);
    }
    else
    {
        curve.CalculateCacheData(cache, 1, 2, 0.0f);
        CopyCoefficients(segments[1], cache);
        timeValue = curve.GetKey(1).time;
    }
    // Integration is linear, so scaling the raw coefficients scales both integrals as well.
    for (auto& segment : segments)
        for (float& c : segment)
            c *= scale;
    return true;
}

// Needs raw coefficients from Build; afterwards use EvaluateIntegrated and CalcMinMax, not
// Evaluate.
void TwoSegmentPolynomialCurve::Integrate()
{
    for (auto& segment : segments)
        ScaleSegment(segment, kIntegrateFactors);
}

void TwoSegmentPolynomialCurve::DoubleIntegrate()
{
    // Must come before the rescaling, as IntegralOf expects raw coefficients. This is the first
    // integral at the join, which the second segment carries on as a linear term.
    integrationCache = IntegralOf(segments[0], timeValue);
    for (auto& segment : segments)
        ScaleSegment(segment, kDoubleIntegrateFactors);
}

float TwoSegmentPolynomialCurve::Evaluate(float t) const
{
    return t <= timeValue ? Cubic(segments[0], t) : Cubic(segments[1], t - timeValue);
}

float TwoSegmentPolynomialCurve::EvaluateIntegrated(float t) const
{
    // Before the join the second term is evaluated at 0 and vanishes; after it the first term
    // stays at its full value. With the join at 0.4, t = 0.7 adds segment 0 over 0.4 and segment 1
    // over 0.3.
    return Integrated(segments[0], std::min(t, timeValue)) + Integrated(segments[1], std::max(t - timeValue, 0.0f));
}

float TwoSegmentPolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    const float after = std::max(t - timeValue, 0.0f);
    // For a constant curve of 1 joined at 0.4, t = 1 gives 0.08 + 0.4 * 0.6 + 0.18 = 0.5, which is
    // t^2 / 2.
    return DoubleIntegrated(segments[0], std::min(t, timeValue)) + integrationCache * after + DoubleIntegrated(segments[1], after);
}

// Requires Integrate first. The range always includes 0, the integral at t = 0.
MinMaxRange TwoSegmentPolynomialCurve::CalcMinMax() const
{
    MinMaxRange range { 0.0f, 0.0f };
    const float starts[2] = { 0.0f, timeValue };
    const float ends[2] = { timeValue, 1.0f };
    for (int k = 0; k < 2; ++k)
        WidenBySegmentExtrema(range, segments[k], ends[k] - starts[k], [&](float u) { return EvaluateIntegrated(u + starts[k]); });
    return range;
}

MinMaxRange TwoSegmentPolynomialCurve::CalcDoubleIntegratedMinMax() const
{
    return SampledRange([this](float t) { return EvaluateDoubleIntegrated(t); });
}

// Counts the segments Build would use for two or more keys: one per key interval, plus a flat one
// for each end not at 0 or 1. Keys at 0.2, 0.5 and 0.8 need 2 + 2 = 4. Repeating wrap modes are
// refused at such an end, because a flat segment cannot reproduce them.
int MultiSegmentPolynomialCurve::Validate(const AnimationCurve& curve)
{
    const int count = curve.GetKeyCount();
    if (count == 0)
        return kBuildable;
    int segmentsNeeded = count - 1;
    if (curve.GetKey(0).time != 0.0f)
    {
        const int pre = curve.GetPreInfinity();
        if (pre == kWrapPingPong || pre == kWrapLoop)
            return kFirstKeyNotAtZeroWithRepeat;
        segmentsNeeded = count;
    }
    if (curve.GetKey(count - 1).time != 1.0f)
    {
        const int post = curve.GetPostInfinity();
        if (post == kWrapPingPong || post == kWrapLoop)
            return kLastKeyNotAtOneWithRepeat;
        ++segmentsNeeded;
    }
    return segmentsNeeded <= kMaxSegments ? kBuildable : kTooManySegments;
}

// Wrap modes are not checked here; Validate does that. Unlike the two-segment Build, a false
// return leaves the curve already reset.
bool MultiSegmentPolynomialCurve::Build(const AnimationCurve& curve, float scale)
{
    *this = MultiSegmentPolynomialCurve {};
    segmentCount = 1;
    times[0] = 1.01f;
    const int count = curve.GetKeyCount();
    if (count <= 1)
    {
        // An empty curve counts as the constant 1, so its value is scale.
        SetConstant(segments[0], count == 0 ? scale : curve.GetKey(0).value * scale);
        return true;
    }

    const Keyframe firstKey = curve.GetKey(0), lastKey = curve.GetKey(count - 1);
    const int needed = (count - 1) + (firstKey.time != 0.0f) + (lastKey.time != 1.0f);
    if (needed > kMaxSegments)
        return false;

    segmentCount = 0;
    if (firstKey.time != 0.0f)
    {
        SetConstant(segments[segmentCount], firstKey.value);
        // times[k] is the end of segment k. Keys at 0.2 and 0.8 give ends 0.2, 0.8 and, after the
        // adjustment below, 1.01.
        times[segmentCount++] = firstKey.time;
    }
    CurveCache<float> cache;
    for (int i = 0; i + 1 < count; ++i)
    {
        curve.CalculateCacheData(cache, i, i + 1, 0.0f);
        CopyCoefficients(segments[segmentCount], cache);
        times[segmentCount++] = curve.GetKey(i + 1).time;
    }
    if (lastKey.time != 1.0f)
    {
        SetConstant(segments[segmentCount], lastKey.value);
        times[segmentCount++] = 1.0f;
    }
    // Every t in [0, 1] finds a segment.
    times[segmentCount - 1] = 1.01f;
    // Scaling comes last so that the flat end segments, stored unscaled above, are included.
    for (int k = 0; k < segmentCount; ++k)
        for (float& c : segments[k])
            c *= scale;
    return true;
}

float MultiSegmentPolynomialCurve::SegmentStart(int k) const
{
    return k == 0 ? 0.0f : times[k - 1];
}

// Stores in integrationCache[k] the integral from 0 to the start of segment k, so it must run on
// raw coefficients. A constant 2 with ends 0.2, 0.8 and 1.01 gives 0, 0.4 and 1.6.
void MultiSegmentPolynomialCurve::FillIntegrationCache()
{
    float sum = 0.0f;
    for (int k = 0; k < segmentCount; ++k)
    {
        integrationCache[k] = sum;
        sum += IntegralOf(segments[k], times[k] - SegmentStart(k));
    }
}

void MultiSegmentPolynomialCurve::Integrate()
{
    FillIntegrationCache();
    for (int k = 0; k < segmentCount; ++k)
        ScaleSegment(segments[k], kIntegrateFactors);
}

// The order matters: the first integrals need raw coefficients, while the sums below need them
// rescaled.
void MultiSegmentPolynomialCurve::DoubleIntegrate()
{
    FillIntegrationCache();
    for (int k = 0; k < segmentCount; ++k)
        ScaleSegment(segments[k], kDoubleIntegrateFactors);
    float doubleSum = 0.0f;
    for (int k = 0; k < segmentCount; ++k)
    {
        doubleIntegrationCache[k] = doubleSum;
        const float length = std::max(times[k] - SegmentStart(k), 0.0f);
        // The integral already gathered grows linearly across the segment. For a constant 2 with
        // ends 0.2 and 0.8, the sums are 0.04 and then 0.04 + 0.4 * 0.6 + 0.36 = 0.64.
        doubleSum += integrationCache[k] * length + DoubleIntegrated(segments[k], length);
    }
}

// A time on a boundary belongs to the earlier segment, and one past every end falls to the last.
// Times below 0 use segment 0 with a negative local time.
int MultiSegmentPolynomialCurve::FindSegment(float t) const
{
    for (int k = 0; k < segmentCount - 1; ++k)
        if (times[k] >= t)
            return k;
    return segmentCount - 1;
}

float MultiSegmentPolynomialCurve::Evaluate(float t) const
{
    const int k = FindSegment(t);
    return Cubic(segments[k], t - SegmentStart(k));
}

float MultiSegmentPolynomialCurve::EvaluateIntegrated(float t) const
{
    const int k = FindSegment(t);
    return integrationCache[k] + Integrated(segments[k], t - SegmentStart(k));
}

// Requires DoubleIntegrate, which fills both caches; they hold the value and the slope at the
// segment's start.
float MultiSegmentPolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    const int k = FindSegment(t);
    const float u = t - SegmentStart(k);
    return doubleIntegrationCache[k] + integrationCache[k] * u + DoubleIntegrated(segments[k], u);
}

MinMaxRange MultiSegmentPolynomialCurve::CalcMinMax() const
{
    MinMaxRange range { 0.0f, 0.0f };
    for (int k = 0; k < segmentCount; ++k)
    {
        // The last segment reaches past 1 only so that every t in [0, 1] finds it.
        const float end = std::min(times[k], 1.0f);
        // The cached offset shifts the segment's values but not where its extrema lie, so the
        // roots can be found from the segment alone.
        WidenBySegmentExtrema(range, segments[k], end - SegmentStart(k),
                              [&](float u) { return integrationCache[k] + Integrated(segments[k], u); });
    }
    return range;
}

MinMaxRange MultiSegmentPolynomialCurve::CalcDoubleIntegratedMinMax() const
{
    return SampledRange([this](float t) { return EvaluateDoubleIntegrated(t); });
}
