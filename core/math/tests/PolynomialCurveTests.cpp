/*
 * Checks a cubic root finder and two piecewise-cubic forms of an animation curve, one with up to
 * two segments and one with up to eight, against source curves and known values. The usual path is
 * to build a polynomial from keys and a scale, evaluate it, and compare it with the curve. For
 * integrals, a shared helper copies the polynomial, integrates the copies in place and compares
 * them with Simpson sums over the original. An integrated evaluator or range function is called
 * only after the matching integration call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/math/AnimationCurve.h"
#include "core/math/tests/CurveTestUtilities.h"
#include "core/math/PolynomialCurve.h"

namespace
{
const float kInf = std::numeric_limits<float>::infinity();

// Numeric integral of f over [0, t] by Simpson's rule.
template <class F>
double Integral(F f, double t)
{
    // Simpson's rule needs an even number of intervals, so that the interior weights run 4, 2,
    // ..., 4 between two ends of weight 1.
    const int n = 2000;
    const double h = t / n;
    double sum = f(0.0) + f(t);
    for (int i = 1; i < n; ++i)
        sum += f(i * h) * (i % 2 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

// Checks the integrated forms against numeric integrals of the value form, and the range of the
// first integral against a dense sampling.
template <class Polynomial>
void ExpectIntegralsMatch(const Polynomial& value, double tolerance)
{
    Polynomial once = value, twice = value;
    once.Integrate();
    twice.DoubleIntegrate();
    // The samples go through the float evaluator, so each carries float rounding although the sum
    // is kept in double; the tolerance has to cover that.
    auto f = [&](double t) { return static_cast<double>(value.Evaluate(static_cast<float>(t))); };
    for (float t = 0.05f; t <= 1.0f; t += 0.05f)
    {
        EXPECT_NEAR(Integral(f, t), once.EvaluateIntegrated(t), tolerance) << t;
        // The double integral as one integral of (t - u) f(u) (Cauchy's formula).
        auto weighted = [&](double u) { return (t - u) * f(u); };
        EXPECT_NEAR(Integral(weighted, t), twice.EvaluateDoubleIntegrated(t), tolerance) << t;
    }
    // The first integral is 0 at t = 0, so its range must contain 0 and both ends can start there.
    float lo = 0, hi = 0;
    for (float t = 0; t <= 1.0f; t += 0.001f)
    {
        lo = std::min(lo, once.EvaluateIntegrated(t));
        hi = std::max(hi, once.EvaluateIntegrated(t));
    }
    const MinMaxRange range = once.CalcMinMax();
    EXPECT_NEAR(lo, range.min, tolerance);
    EXPECT_NEAR(hi, range.max, tolerance);

    // The double integral's range comes from twenty samples and starts from 0.
    const MinMaxRange doubleRange = twice.CalcDoubleIntegratedMinMax();
    // Samples can miss a peak that lies between them, so this range is not compared with a dense
    // one. It must only enclose 0 and the value at t = 1, and that without a tolerance.
    EXPECT_LE(doubleRange.min, std::min(0.0f, twice.EvaluateDoubleIntegrated(1.0f)));
    EXPECT_GE(doubleRange.max, std::max(0.0f, twice.EvaluateDoubleIntegrated(1.0f)));
}

const std::vector<Keyframe> kThreeKeys = { Key(0, 1, 0, -2), Key(0.4f, 0.5f, 1, 1), Key(1, -1, -3, 0) };
} // namespace

TEST(SolveCubic, RootsOfEachDegree)
{
    float roots[3];
    // Coefficients run from the highest power down: this is (x - 1)(x - 2)(x - 3). The roots are
    // expected largest first.
    ASSERT_EQ(3, SolveCubic(1, -6, 11, -6, roots));
    EXPECT_NEAR(3.0f, roots[0], 1e-5f);
    EXPECT_NEAR(2.0f, roots[1], 1e-4f);
    EXPECT_NEAR(1.0f, roots[2], 1e-4f);

    ASSERT_EQ(1, SolveCubic(1, 0, 1, -2, roots)); // (x - 1)(x^2 + x + 2)
    EXPECT_NEAR(1.0f, roots[0], 1e-5f);

    // A triple root counts as three roots, so the caller's array needs room for three even here.
    ASSERT_EQ(3, SolveCubic(1, -3, 3, -1, roots)); // (x - 1)^3
    EXPECT_NEAR(1.0f, roots[0], 1e-5f);

    // Zero leading coefficients lower the degree instead of causing a division by zero: 2x - 1
    // gives 0.5, x^2 - 3x + 2 gives 2 and then 1, and x^2 + 1 or a bare constant gives no root.
    EXPECT_EQ(0, SolveCubic(0, 0, 0, 1, roots));
    ASSERT_EQ(1, SolveCubic(0, 0, 2, -1, roots));
    EXPECT_EQ(0.5f, roots[0]);
    ASSERT_EQ(2, SolveCubic(0, 1, -3, 2, roots));
    EXPECT_EQ(2.0f, roots[0]);
    EXPECT_EQ(1.0f, roots[1]);
    EXPECT_EQ(0, SolveCubic(0, 1, 0, 1, roots));
}

TEST(SolveCubic, OneRealRootWhenTheDepressedCubicHasNoLinearTerm)
{
    // a x^3 + b x^2 + c x + d with a single real root; for these the shifted cubic has
    // (almost) no linear term, so the two Cardano terms nearly cancel.
    const struct
    {
        float a, b, c, d, root;
    } cases[] = {
        { 1, 0, 0, 1, -1 },           // x^3 + 1
        { 1, 0, 0, 8, -2 },           // x^3 + 8
        { 1, 3, 3, 2, -2 },           // (x + 1)^3 + 1
        { 2, 0, 0, 16, -2 },          // 2 (x^3 + 8)
        { 1, 0, 1e-6f, 1, -0.99999967f },
        { 1, 0, 0, -8, 2 },           // x^3 - 8: the other sign already worked
    };
    // For example, x = y - 1 turns x^3 + 3x^2 + 3x + 2 into y^3 + 1, so y = -1 and x = -2. With
    // the tiny linear term 1e-6, the root moves from -1 by about 1e-6 / 3.
    for (const auto& c : cases)
    {
        float roots[3];
        ASSERT_EQ(1, SolveCubic(c.a, c.b, c.c, c.d, roots)) << c.a << " " << c.b << " " << c.c << " " << c.d;
        EXPECT_NEAR(c.root, roots[0], 1e-5f) << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

TEST(ExtendRange, WidensToIncludeValues)
{
    const float values[4] = { -2, 5, 0, 1 };
    const MinMaxRange r = ExtendRange(MinMaxRange { 0, 0 }, values);
    EXPECT_EQ(-2.0f, r.min);
    EXPECT_EQ(5.0f, r.max);
}

TEST(TwoSegmentPolynomialCurve, Validity)
{
    EXPECT_TRUE(TwoSegmentPolynomialCurve::IsValid(Curve({})));
    EXPECT_TRUE(TwoSegmentPolynomialCurve::IsValid(Curve({ Key(0.3f, 2) })));
    EXPECT_TRUE(TwoSegmentPolynomialCurve::IsValid(Curve(kThreeKeys)));
    // Four keys span three segments, one more than this form holds.
    EXPECT_FALSE(TwoSegmentPolynomialCurve::IsValid(Curve({ Key(0, 0), Key(0.3f, 0), Key(0.6f, 0), Key(1, 0) })));
    // A lone key may sit at any time, as the curve is then constant, but with two keys a first
    // time of 0.01 is already too late.
    EXPECT_FALSE(TwoSegmentPolynomialCurve::IsValid(Curve({ Key(0.01f, 0), Key(1, 0) })));
    // An infinite slope is refused between two keys of different value, yet accepted when both
    // hold the same value or when a third key follows.
    EXPECT_FALSE(TwoSegmentPolynomialCurve::IsValid(Curve({ Key(0, 0, 0, kInf), Key(1, 1) })));
    EXPECT_TRUE(TwoSegmentPolynomialCurve::IsValid(Curve({ Key(0, 1, 0, kInf), Key(1, 1) })));
    EXPECT_TRUE(TwoSegmentPolynomialCurve::IsValid(Curve({ Key(0, 0, 0, kInf), Key(0.5f, 1), Key(1, 1) })));
    Keyframe weighted = Key(1, 1);
    // One weighted side is enough for refusal, since a weighted segment is in general no longer a
    // cubic in time.
    weighted.weightedMode = kInWeighted;
    EXPECT_FALSE(TwoSegmentPolynomialCurve::IsValid(Curve({ Key(0, 0), weighted })));
}

TEST(TwoSegmentPolynomialCurve, BuildMatchesTheCurveAndScales)
{
    TwoSegmentPolynomialCurve p;
    ASSERT_TRUE(p.Build(Curve({ Key(0, 0, 1, 1), Key(1, 1, 1, 1) }), 2));
    // The keys describe the line y = t, which the scale 2 turns into 2t. Coefficients are stored
    // from the cubic term down, so the 2 is in the third place.
    const float linear[4] = { 0, 0, 2, 0 };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(linear[i], p.segments[0][i], 1e-5f);
    EXPECT_EQ(1.0f, p.timeValue);

    const AnimationCurve curve = Curve(kThreeKeys);
    ASSERT_TRUE(p.Build(curve, 3));
    // timeValue is where the first segment ends: the middle key's time here, and 1 above, where
    // one segment covers everything.
    EXPECT_EQ(0.4f, p.timeValue);
    for (float t = 0; t <= 1.0f; t += 0.05f)
        EXPECT_NEAR(3 * curve.Evaluate(t), p.Evaluate(t), 1e-4f) << t;

    // A single key becomes a constant, 4 * 0.5 = 2 at any time.
    ASSERT_TRUE(p.Build(Curve({ Key(0.5f, 4) }), 0.5f));
    EXPECT_EQ(2.0f, p.Evaluate(0.9f));
    EXPECT_FALSE(p.Build(Curve({ Key(0.5f, 4), Key(0.7f, 1) }), 1));
}

TEST(TwoSegmentPolynomialCurve, IntegralsAndTheirRanges)
{
    TwoSegmentPolynomialCurve value;
    ASSERT_TRUE(value.Build(Curve(kThreeKeys), 1));
    ExpectIntegralsMatch(value, 1e-4);
    // The helper integrated its own copies, so value still holds the plain polynomial and can be
    // integrated here.
    TwoSegmentPolynomialCurve once = value;
    once.Integrate();
    EXPECT_GT(once.CalcMinMax().max, 0.2f); // the integral peaks inside a segment, not at an end
}

TEST(MultiSegmentPolynomialCurve, Validate)
{
    std::vector<Keyframe> nine;
    // Nine keys from 0 to 1 give exactly eight segments. Moving them to 0.1 through 1 adds a
    // constant lead-in, a ninth segment, and the result becomes 3.
    for (int i = 0; i < 9; ++i)
        nine.push_back(Key(i / 8.0f, 0));
    EXPECT_EQ(0, MultiSegmentPolynomialCurve::Validate(Curve(nine)));
    for (int i = 0; i < 9; ++i)
        nine[i].time = 0.1f + i * 0.9f / 8.0f;
    EXPECT_EQ(3, MultiSegmentPolynomialCurve::Validate(Curve(nine)));
    EXPECT_EQ(0, MultiSegmentPolynomialCurve::Validate(Curve({})));

    // The gap before the first key is filled with a constant, which cannot stand for a looping
    // curve. The gap after the last key has the same limit and its own code, and clamping removes
    // the objection.
    AnimationCurve late = Curve({ Key(0.2f, 0), Key(1, 1) });
    late.SetPreInfinity(kWrapLoop);
    EXPECT_EQ(1, MultiSegmentPolynomialCurve::Validate(late));
    AnimationCurve early = Curve({ Key(0, 0), Key(0.8f, 1) });
    early.SetPostInfinity(kWrapPingPong);
    EXPECT_EQ(2, MultiSegmentPolynomialCurve::Validate(early));
    early.SetPostInfinity(kWrapClamp);
    EXPECT_EQ(0, MultiSegmentPolynomialCurve::Validate(early));
}

TEST(MultiSegmentPolynomialCurve, BuildPadsWithConstantsAndRefusesTooMany)
{
    const AnimationCurve curve = Curve({ Key(0.2f, 1, 0, 2), Key(0.6f, 2, -1, 0) });
    MultiSegmentPolynomialCurve p;
    ASSERT_TRUE(p.Build(curve, 2));
    ASSERT_EQ(3, p.segmentCount);
    // times holds the end of each segment: constant up to 0.2, a cubic up to 0.6, then constant
    // again. The last end lies past 1 so that t = 1 still falls inside a segment.
    EXPECT_EQ(0.2f, p.times[0]);
    EXPECT_EQ(0.6f, p.times[1]);
    EXPECT_EQ(1.01f, p.times[2]);
    for (float t = 0; t <= 1.0f; t += 0.05f)
        EXPECT_NEAR(2 * curve.Evaluate(t), p.Evaluate(t), 1e-4f) << t;

    // An empty curve acts as the constant 1, so the result is the scale itself.
    ASSERT_TRUE(p.Build(Curve({}), 3));
    EXPECT_EQ(3.0f, p.Evaluate(0.5f));
    EXPECT_EQ(1.01f, p.times[0]);

    std::vector<Keyframe> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(Key(i / 9.0f, 0));
    EXPECT_FALSE(p.Build(Curve(ten), 1));
}

TEST(MultiSegmentPolynomialCurve, IntegralsAcrossSegments)
{
    // Four keys strictly inside 0 to 1 make five segments with the two constant ends. An integral
    // that failed to carry its total over a boundary would drift from the numeric one.
    const AnimationCurve curve = Curve({ Key(0.1f, 1, 0, 3), Key(0.3f, -1, 2, -2), Key(0.55f, 0.5f, 0, 0), Key(0.9f, -0.5f, 1, 1) });
    MultiSegmentPolynomialCurve value;
    ASSERT_TRUE(value.Build(curve, 1.5f));
    ExpectIntegralsMatch(value, 1e-3);
}
