/*
 * Checks animation curves from evaluation through to editing and conversion. Small curves with
 * values that can be worked out by hand cover wrap modes, stepped and weighted segments and key
 * edits, while seeded random curves compare the cached path with direct interpolation. Several
 * tests evaluate twice or pass in a cache of their own, because a segment remembered from an
 * earlier call must never change a later answer. The last tests turn weighted curves into sampled
 * ones, including times far from 0 and requests too large to serve.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "core/math/AnimationCurve.h"
#include "core/math/tests/CurveTestUtilities.h"
#include "core/math/tests/MathTestUtilities.h"
#include "core/utilities/tests/LogCapture.h"

namespace
{
// Serves both as the slope that marks a stepped segment and as a time no key may have.
const float kInf = std::numeric_limits<float>::infinity();

// Slopes of 1 at both ends make the value equal to the time between 0 and 1, so an expected value
// can be read as the wrapped time.
AnimationCurve Linear01()
{
    return Curve({ Key(0, 0, 1, 1), Key(1, 1, 1, 1) });
}

std::vector<float> Times(const AnimationCurve& curve)
{
    std::vector<float> times;
    for (int i = 0; i < curve.GetKeyCount(); ++i)
        times.push_back(curve.GetKey(i).time);
    return times;
}
} // namespace

// With one key there is no period to repeat, so each mode has to return the key's value at any
// time. A curve without keys evaluates to 0.
TEST(AnimationCurve, SingleKeyAndEmptyCurves)
{
    AnimationCurve one = Curve({ Key(2, 7) });
    for (int mode : { kWrapDefault, kWrapClamp, kWrapLoop, kWrapPingPong, kWrapClampForever })
    {
        one.SetPreInfinity(mode);
        one.SetPostInfinity(mode);
        for (float t : { -100.0f, 0.0f, 2.0f, 3.5f, 1e6f })
            EXPECT_EQ(7.0f, one.Evaluate(t)) << mode << " " << t;
    }
    EXPECT_EQ(0.0f, AnimationCurve().Evaluate(1.0f));
    // The empty range is inverted, from plus to minus infinity, so no time lies inside it.
    EXPECT_EQ(kInf, AnimationCurve().GetRange().first);
    EXPECT_EQ(-kInf, AnimationCurve().GetRange().second);
}

TEST(AnimationCurve, WrapModesOutsideTheKeys)
{
    struct Case { int wrap; float t; float expected; };
    const Case cases[] = {
        { kWrapClamp, 5.0f, 1.0f }, { kWrapClamp, -5.0f, 0.0f }, { kWrapClamp, 1.0f, 1.0f },
        { kWrapLoop, 1.25f, 0.25f }, { kWrapLoop, -0.25f, 0.75f }, { kWrapLoop, 1.0f, 0.0f }, { kWrapLoop, 7.5f, 0.5f },
        { kWrapDefault, 1.25f, 0.25f }, { kWrapDefault, -0.25f, 0.75f }, { kWrapDefault, 1.0f, 0.0f },
        { kWrapPingPong, 1.25f, 0.75f }, { kWrapPingPong, -0.25f, 0.25f }, { kWrapPingPong, 2.5f, 0.5f },
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = Linear01();
        // Both sides get the mode because the cases lie before the first key as well as after the
        // last.
        curve.SetPreInfinity(c.wrap);
        curve.SetPostInfinity(c.wrap);
        EXPECT_NEAR(c.expected, curve.Evaluate(c.t), 1e-5f) << "wrap " << c.wrap << " t " << c.t;
        // Again through the cache the first call filled.
        EXPECT_NEAR(c.expected, curve.Evaluate(c.t), 1e-5f) << "wrap " << c.wrap << " t " << c.t;
        // EvaluateInRange ignores the wrap mode and clamps: negative times give the first value,
        // and the others, all at 1 or later, the last.
        EXPECT_NEAR(c.t < 0 ? 0.0f : 1.0f, curve.EvaluateInRange(c.t), 1e-5f);
    }
}

// Each case gives the mode set, the internal code it becomes and the mode read back. The trip
// loses information: plain clamp and the unknown values 3 and 5 all come back as 8, clamp forever.
TEST(AnimationCurve, WrapModeMapping)
{
    struct Case { int api; int internal; int readBack; };
    const Case cases[] = { { kWrapDefault, 3, 0 }, { kWrapClamp, 2, 8 }, { kWrapLoop, 1, 2 }, { 3, 2, 8 },
                           { kWrapPingPong, 0, 4 }, { 5, 2, 8 }, { kWrapClampForever, 2, 8 } };
    for (const Case& c : cases)
    {
        AnimationCurve curve;
        curve.SetPostInfinity(c.api);
        EXPECT_EQ(c.internal, curve.GetPostInfinityInternal()) << c.api;
        EXPECT_EQ(c.readBack, curve.GetPostInfinity()) << c.api;
    }
    // An unknown internal code also reads as clamp forever.
    EXPECT_EQ(kWrapClampForever, InternalToWrapMode(7));
}

TEST(AnimationCurve, SteppedSegmentsHoldOneSide)
{
    // A plus infinite slope on either side of the segment holds the left value: here the left
    // key's out slope, next the right key's in slope. Minus infinity, in the third check, holds
    // the right value.
    EXPECT_EQ(0.0f, Curve({ Key(0, 0, 0, kInf), Key(1, 1) }).Evaluate(0.7f));
    EXPECT_EQ(0.0f, Curve({ Key(0, 0), Key(1, 1, kInf, 0) }).Evaluate(0.2f));
    EXPECT_EQ(1.0f, Curve({ Key(0, 0, 0, -kInf), Key(1, 1) }).Evaluate(0.2f));

    // Vector curves step per component; quaternion curves as a whole.
    KeyframeTpl<Vector3f> a(0, Vector3f(0, 0, 0)), b(1, Vector3f(1, 1, 1));
    // x holds the left value 0 and z the right value 1, while y with its flat slopes passes the
    // midpoint at 0.5.
    a.outSlope = Vector3f(kInf, 0, -kInf);
    a.inSlope = b.inSlope = b.outSlope = Vector3f(0, 0, 0);
    const KeyframeTpl<Vector3f> vectorKeys[] = { a, b };
    AnimationCurveVec3 vectorCurve;
    vectorCurve.Assign(vectorKeys, 2);
    const Vector3f v = vectorCurve.Evaluate(0.5f);
    EXPECT_EQ(0.0f, v.x);
    EXPECT_NEAR(0.5f, v.y, 1e-6f);
    EXPECT_EQ(1.0f, v.z);

    KeyframeTpl<Quaternionf> qa(0, Quaternionf(0, 0, 0, 1)), qb(1, Quaternionf(0, 1, 0, 0));
    // One infinite component is enough to step the whole rotation. Being negative, it selects the
    // right key, although the time 0.3 is nearer to the left one.
    qa.outSlope = Quaternionf(0, 0, -kInf, 0);
    qa.inSlope = qb.inSlope = qb.outSlope = Quaternionf(0, 0, 0, 0);
    const KeyframeTpl<Quaternionf> quaternionKeys[] = { qa, qb };
    AnimationCurveQuat quaternionCurve;
    quaternionCurve.Assign(quaternionKeys, 2);
    // The cached path and the direct interpolation must agree on the step.
    EXPECT_EQ(Quaternionf(0, 1, 0, 0), quaternionCurve.Evaluate(0.3f));
    EXPECT_EQ(Quaternionf(0, 1, 0, 0), InterpolateCurveSegment(qa, qb, 0.3f));
}

// Compares cached evaluation with a plain linear search followed by direct interpolation, using
// one cache for all times so that each answer depends on what the previous one left behind.
TEST(AnimationCurve, CachedEvaluationMatchesDirectInterpolation)
{
    RandomValues random(30);
    std::vector<Keyframe> keys;
    // Keys are 0.5 apart and move by at most 0.3, so neighbours stay at least about 0.2 apart.
    // They are thus sorted already, and their order matches the index i.
    for (int i = 0; i < 16; ++i)
        keys.push_back(Key(i * 0.5f + random.Uniform(0, 0.3f), random.Uniform(-2, 2), random.Uniform(-3, 3), random.Uniform(-3, 3)));
    const AnimationCurve curve = Curve(keys);
    CurveCache<float> cache;
    // Forward, backward and jumping sweeps exercise the look-ahead, look-back and bisection.
    std::vector<float> times;
    // Stops before the last key's time, which keeps wrapping out of the comparison.
    for (float t = keys.front().time; t < keys.back().time; t += 0.037f)
        times.push_back(t);
    for (float t = keys.back().time - 0.01f; t > keys.front().time; t -= 0.11f)
        times.push_back(t);
    for (int i = 0; i < 200; ++i)
        times.push_back(random.Uniform(keys.front().time, keys.back().time - 1e-3f));
    for (float t : times)
    {
        int segment = 0;
        // Finds the last segment starting at or before t. The bound stops at segment 14, whose end
        // is key 15, so segment + 1 is a valid key index.
        while (segment + 2 < 16 && curve.GetKey(segment + 1).time <= t)
            ++segment;
        const float expected = InterpolateCurveSegment(curve.GetKey(segment), curve.GetKey(segment + 1), t);
        ASSERT_NEAR(expected, curve.Evaluate(t, &cache), 1e-4f) << t;
    }
}

// Before the first key the cache holds a constant stretch, from 1000 before the requested time up
// to the first key. For time 5 that is -995 to 10, so the later request at -900 falls inside it.
TEST(AnimationCurve, ClampCacheAnswersBeforeTheFirstKey)
{
    const AnimationCurve curve = Curve({ Key(10, 3), Key(11, 4) });
    CurveCache<float> cache;
    EXPECT_EQ(3.0f, curve.Evaluate(5.0f, &cache));
    EXPECT_EQ(5.0f - 1000.0f, cache.time);
    EXPECT_EQ(10.0f, cache.timeEnd);
    EXPECT_EQ(3.0f, curve.Evaluate(-900.0f, &cache));
    EXPECT_TRUE(std::isnan(curve.Evaluate(std::numeric_limits<float>::quiet_NaN(), &cache))); // never hits the cache
}

// An answer must not depend on which time filled the cache.
TEST(AnimationCurve, RepeatCacheNeverAnswersInsideTheKeys)
{
    // A stepped-looking loop (flat slopes, the ends apart): the segment cached for a wrapped time,
    // shifted by a rounded period, must not reach the first key's time or fall short of the last's.
    struct Case { float first, last, wrapped, inside; };
    // In the first case -0.15 wraps to 0.55, and the segment moved back by 0.7 ends at about 0,
    // right at the first key. If it still covered 0, the answer there would be near the end value
    // 1 instead of 0. The third case tests the other end with the largest float below 0.2.
    const Case cases[] = {
        { 0.0f, 0.7f, -0.15f, 0.0f },
        { 0.1f, 0.2f, 0.09f, 0.1f },
        { 0.1f, 0.2f, 0.25f, std::nextafter(0.2f, 0.0f) },
    };
    for (const Case& c : cases)
    {
        AnimationCurve curve = Curve({ Key(c.first, 0), Key(c.last, 1) });
        curve.SetPreInfinity(kWrapLoop);
        curve.SetPostInfinity(kWrapLoop);
        // An unused cache gives the reference value, and the comparison below is exact.
        CurveCache<float> fresh;
        const float expected = curve.Evaluate(c.inside, &fresh);
        CurveCache<float> cache;
        curve.Evaluate(c.wrapped, &cache);
        EXPECT_EQ(expected, curve.Evaluate(c.inside, &cache)) << c.first << ".." << c.last << " after " << c.wrapped;
    }
}

// The keys with a NaN and an infinite time go, and the rest are sorted by time. Infinite slopes
// are kept, since they mark stepped segments.
TEST(AnimationCurve, AssignDropsNonFiniteKeysAndSorts)
{
    const AnimationCurve curve = Curve({ Key(2, 1), Key(0, std::numeric_limits<float>::quiet_NaN()), Key(kInf, 1), Key(1, 5, kInf, -kInf), Key(0.5f, 0) });
    EXPECT_EQ((std::vector<float> { 0.5f, 1, 2 }), Times(curve));
    EXPECT_EQ(kInf, curve.GetKey(1).inSlope);
    EXPECT_EQ(std::make_pair(0.5f, 2.0f), curve.GetRange());

    // Create accepts a null key pointer with a count of 0. The curve it returns must be given back
    // through Destroy, which also takes null.
    AnimationCurve* created = AnimationCurve::Create(nullptr, 0);
    EXPECT_EQ(0, created->GetKeyCount());
    EXPECT_FALSE(AnimationCurve::Equals(created, &curve));
    const Keyframe firstKey = curve.GetKey(0);
    // Building the curve key by key must give the same result as one Assign of the whole unsorted
    // list.
    created->Assign(&firstKey, 1);
    for (int i = 1; i < curve.GetKeyCount(); ++i)
        created->AddKey(curve.GetKey(i));
    EXPECT_TRUE(AnimationCurve::Equals(created, &curve));
    // The rotation order counts in the comparison, even when all keys are equal.
    created->SetRotationOrder(0);
    EXPECT_FALSE(AnimationCurve::Equals(created, &curve));
    // Two null curves are equal; a null and a real curve are not.
    EXPECT_TRUE(AnimationCurve::Equals(nullptr, nullptr));
    EXPECT_FALSE(AnimationCurve::Equals(created, nullptr));
    AnimationCurve::Destroy(created);
    AnimationCurve::Destroy(nullptr);
}

// The view points at the curve's own keys, so it must not be used after the curve is gone.
TEST(AnimationCurve, GetKeysIsANonOwningView)
{
    const AnimationCurve curve = Linear01();
    const dynamic_array<Keyframe> view = curve.GetKeys();
    EXPECT_FALSE(view.owns_data());
    ASSERT_EQ(2u, view.size());
    EXPECT_EQ(&curve.GetKeys()[0], &view[0]);
    EXPECT_EQ(0u, AnimationCurve().GetKeys().size());
}

// AddKey and AddKeySmoothed return the index of the new key, or -1 when its time is taken. In that
// case the existing key keeps its value and its neighbours keep their slopes.
TEST(AnimationCurve, AddKeyRejectsDuplicateTimes)
{
    AnimationCurve curve = Curve({ Key(0, 0), Key(1, 5), Key(2, 0) });
    EXPECT_EQ(-1, curve.AddKey(Key(1, 9)));
    EXPECT_EQ(-1, curve.AddKeySmoothed(1, 9));
    EXPECT_EQ(0.0f, curve.GetKey(0).outSlope); // no smoothing happened
    EXPECT_EQ(3, curve.GetKeyCount());
    EXPECT_EQ(5.0f, curve.GetKey(1).value);

    // The new key lands between times 1 and 2, at index 2, and moves the old last key to index 3.
    // That key's slope becomes (0 - 2.5) / 0.5 = -5.
    EXPECT_EQ(2, curve.AddKeySmoothed(1.5f, 2.5f));
    EXPECT_FLOAT_EQ(-5.0f, curve.GetKey(2).inSlope); // (0 - 5) / 1 between its neighbours
    EXPECT_FLOAT_EQ(-5.0f, curve.GetKey(3).inSlope); // last key: chord to the new key
    // A time before all the others is inserted at the front.
    EXPECT_EQ(0, curve.AddKey(Key(-1, 0)));
}

// An edited curve evaluates like a curve built afresh from its new keys: no
// edit leaves the old keys' segment in the curve's own cache.
TEST(AnimationCurve, EditingKeysInvalidatesTheCurvesCache)
{
    AnimationCurve curve = Curve({ Key(0, 0), Key(1, 4), Key(2, 8), Key(3, 0) });
    curve.Evaluate(1.5f); // caches the segment 1..2
    // Time 1.75 lay in the cached segment 1..2, whose end key is now gone. The value must come
    // from the new segment 1..3, which falls towards 0 instead of rising to 8.
    curve.RemoveKey(2);
    EXPECT_FLOAT_EQ(Curve({ Key(0, 0), Key(1, 4), Key(3, 0) }).Evaluate(1.75f), curve.Evaluate(1.75f)) << "RemoveKey";

    curve.Evaluate(2.0f); // caches the segment 1..3
    // Only the value changes, so the time span of the cached segment still fits and cannot reveal
    // that it is stale.
    curve.MoveKey(1, Key(1, 10));
    EXPECT_FLOAT_EQ(Curve({ Key(0, 0), Key(1, 10), Key(3, 0) }).Evaluate(2.0f), curve.Evaluate(2.0f)) << "MoveKey";

    curve.Evaluate(2.0f);
    // The new key splits the cached segment 1..3, and 1.5 lies in both the old and the new one.
    curve.AddKey(Key(2, 1));
    EXPECT_FLOAT_EQ(Curve({ Key(0, 0), Key(1, 10), Key(2, 1), Key(3, 0) }).Evaluate(1.5f), curve.Evaluate(1.5f)) << "AddKey";

    curve.Evaluate(1.5f);
    // The end index is exclusive: of the four keys, those at index 1 and 2 go and the two outer
    // ones stay.
    curve.RemoveKeys(1, 3);
    EXPECT_FLOAT_EQ(Curve({ Key(0, 0), Key(3, 0) }).Evaluate(1.5f), curve.Evaluate(1.5f)) << "RemoveKeys";
}

// A move onto another key's time leaves the key at its old time, so no two keys share one. A
// target 5e-6 below the key at 2 counts as a collision, while one about 1e-6 above it is accepted
// and moves the key to index 2. MoveKey returns the index after sorting.
TEST(AnimationCurve, MoveKeyKeepsTheOldTimeOnCollisions)
{
    struct Case { float to; float keptTime; int index; };
    const Case cases[] = { { 1.999995f, 1, 1 }, { 2.0f, 1, 1 }, { 0.0f, 1, 1 }, { 2.000001f, 2.000001f, 2 }, { 0.5f, 0.5f, 1 }, { -3, -3, 0 } };
    for (const Case& c : cases)
    {
        AnimationCurve curve = Curve({ Key(0, 0), Key(1, 1), Key(2, 2) });
        EXPECT_EQ(c.index, curve.MoveKey(1, Key(c.to, 1))) << c.to;
        EXPECT_EQ(c.keptTime, curve.GetKey(c.index).time) << c.to;
        EXPECT_EQ(3, curve.GetKeyCount());
    }
    AnimationCurve curve = Linear01();
    // An index past the last key gives -1.
    EXPECT_EQ(-1, curve.MoveKey(5, Key(0.5f, 0)));
}

// A key at a time that is not finite has no place among sorted keys: taken in, it left
// the curve answering 0 at every time.
TEST(AnimationCurve, KeysAtNonFiniteTimesAreNotTakenIn)
{
    // NaN compares false with everything, so it could not be sorted, and an infinite time would
    // make a segment of infinite length.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), kInf, -kInf })
    {
        AnimationCurve added = Linear01();
        EXPECT_EQ(-1, added.AddKey(Key(bad, 5))) << bad;
        EXPECT_EQ(-1, added.AddKeySmoothed(bad, 5)) << bad;
        EXPECT_EQ(2, added.GetKeyCount()) << bad;
        EXPECT_FLOAT_EQ(0.5f, added.Evaluate(0.5f)) << bad;

        // A move to such a time keeps the key where it was, with its new value.
        AnimationCurve moved = Linear01();
        EXPECT_EQ(1, moved.MoveKey(1, Key(bad, 3, 3, 3))) << bad;
        ASSERT_EQ(2, moved.GetKeyCount()) << bad;
        EXPECT_EQ(1.0f, moved.GetKey(1).time) << bad;
        EXPECT_EQ(3.0f, moved.GetKey(1).value) << bad;
        // The slopes given with the refused time are taken over too, so the curve matches one
        // built with them.
        EXPECT_FLOAT_EQ(Curve({ Key(0, 0, 1, 1), Key(1, 3, 3, 3) }).Evaluate(0.5f), moved.Evaluate(0.5f)) << bad;
    }
}

// The chords around key 1 have slopes 2 / 1 = 2 and -2 / 0.5 = -4. Weight 1 takes the left one, -1
// the right one, and 0 their average, (2 - 4) / 2 = -1.
TEST(AnimationCurve, SmoothTangentsWeighsTheChords)
{
    struct Case { float weight; float slope; };
    for (const Case& c : { Case { 1, 2 }, Case { -1, -4 }, Case { 0, -1 } })
    {
        AnimationCurve curve = Curve({ Key(0, 0), Key(1, 2), Key(1.5f, 0) });
        curve.SmoothTangents(1, c.weight);
        EXPECT_FLOAT_EQ(c.slope, curve.GetKey(1).inSlope) << c.weight;
        EXPECT_FLOAT_EQ(c.slope, curve.GetKey(1).outSlope) << c.weight;
    }
    AnimationCurve curve = Curve({ Key(0, 0), Key(2, 1) });
    // The first key has no left neighbour, so the chord to the right is used alone: 1 / 2 = 0.5.
    curve.SmoothTangents(0, 0);
    EXPECT_EQ(0.5f, curve.GetKey(0).outSlope);
}

TEST(AnimationCurve, WeightedSegments)
{
    // Weights of 1/3 reproduce the Hermite segment.
    Keyframe a = Key(0, 0, 0, 2), b = Key(1, 1, -1, 0);
    const float hermite[] = { InterpolateCurveSegment(a, b, 0.2f), InterpolateCurveSegment(a, b, 0.7f) };
    // A segment depends on the out handle of its left key and the in handle of its right key, so
    // these two modes are enough.
    a.weightedMode = kOutWeighted;
    b.weightedMode = kInWeighted;
    EXPECT_NEAR(hermite[0], InterpolateCurveSegment(a, b, 0.2f), 1e-5f);
    EXPECT_NEAR(hermite[1], InterpolateCurveSegment(a, b, 0.7f), 1e-5f);

    // Heavy handles bend the curve: it is no longer the Hermite value but stays within the hull.
    a.outWeight = 0.9f;
    const AnimationCurve curve = Curve({ a, b });
    EXPECT_TRUE(curve.IsWeighted());
    const float bent = curve.Evaluate(0.2f);
    EXPECT_GT(std::fabs(bent - hermite[0]), 1e-3f);
    // The second call can be answered from the curve's own cache and must give exactly the same
    // value.
    EXPECT_EQ(bent, curve.Evaluate(0.2f));
    // A single key makes no segment, so its weighted mode has no effect.
    EXPECT_FALSE(Curve({ a }).IsWeighted());
}

// WeightedBezierSolve finds the parameter s at which the time curve with control points 0, w1, 1 -
// w2 and 1 reaches x. The test puts s back into the polynomial and expects x again.
TEST(WeightedBezierSolve, InvertsTheTimeBezier)
{
    RandomValues random(31);
    for (int i = 0; i < 500; ++i)
    {
        const float w1 = random.Uniform(0, 1), w2 = random.Uniform(0, 1), x = random.Uniform(0, 1);
        const float p2 = 1 - w2;
        const float s = WeightedBezierSolve(x, w1, p2);
        const float r = 1 - s;
        ASSERT_NEAR(x, 3 * r * r * s * w1 + 3 * r * s * s * p2 + s * s * s, 2e-3f) << w1 << " " << w2 << " " << x;
    }
    // Control points at 1/3 and 2/3 make time equal to the parameter, and this case must be exact.
    EXPECT_EQ(0.25f, WeightedBezierSolve(0.25f, 1.0f / 3, 2.0f / 3)); // linear
}

TEST(AnimationCurve, ConvertWeightedToSampledInsertsKeysAtTheRate)
{
    Keyframe a = Key(0, 0, 0, 1), b = Key(1, 1, 1, 0), c = Key(2, 3, 2, 2);
    a.weightedMode = kOutWeighted;
    a.outWeight = 0.6f;
    const AnimationCurve curve = Curve({ a, b, c });
    AnimationCurve sampled;
    ASSERT_TRUE(AnimationCurve::ConvertWeightedToSampled(curve, sampled, 30));
    // The first segment yields its start and 29 inserted keys at 1/30 to 29/30; the keys at times
    // 1 and 2 make 32.
    ASSERT_EQ(32, sampled.GetKeyCount());
    EXPECT_FALSE(sampled.IsWeighted());
    for (int i = 1; i < 30; ++i)
    {
        EXPECT_FLOAT_EQ(i / 30.0f, sampled.GetKey(i).time);
        EXPECT_FLOAT_EQ(curve.Evaluate(i / 30.0f), sampled.GetKey(i).value);
        // Both ends of a sampled piece have the same slope, as a straight line between two samples
        // does.
        EXPECT_FLOAT_EQ(sampled.GetKey(i).inSlope, sampled.GetKey(i - 1).outSlope);
    }
    EXPECT_EQ(1.0f, sampled.GetKey(30).time);
    // The last sampled piece ends at the original key, whose out slope of 0 belongs to the next
    // segment and is kept.
    EXPECT_EQ(0.0f, sampled.GetKey(30).outSlope);
    EXPECT_EQ(2.0f, sampled.GetKey(31).inSlope); // the unweighted segment is copied as it was
    EXPECT_NEAR(curve.Evaluate(0.51f), sampled.Evaluate(0.51f), 2e-3f);

    // A curve with no weighted segment needs no conversion, which is reported as false.
    EXPECT_FALSE(AnimationCurve::ConvertWeightedToSampled(Linear01(), sampled, 30));

    // A stepped weighted segment stays stepped.
    a.outSlope = kInf;
    const AnimationCurve stepped = Curve({ a, b });
    ASSERT_TRUE(AnimationCurve::ConvertWeightedToSampled(stepped, sampled, 10));
    // Each sampled piece keeps the infinite slope, so the value is still the left key's 0 shortly
    // before the end at 0.95.
    EXPECT_EQ(kInf, sampled.GetKey(0).outSlope);
    EXPECT_EQ(kInf, sampled.GetKey(5).inSlope);
    EXPECT_EQ(0.0f, sampled.Evaluate(0.95f));
}

// Far from 0 a float time is coarser than the sample rate, and the sample index passes 2^31.
TEST(AnimationCurve, ConvertWeightedToSampledFarFromZero)
{
    struct Case
    {
        float rate, start, end;
    };
    // In the first case 35,791,400 x 60 = 2,147,484,000, just above 2^31 = 2,147,483,648. Floats
    // are 4 s apart there, so many samples in a row round to the same time.
    const Case cases[] = {
        { 60, 35791000, 35791400 },   // the end's sample index passes 2^31
        { 30, 71582000, 71582800 },   // the same at 30 a second
        { 60, -35791400, -35791000 }, // the start's index passes -2^31
        { 60, 1e6f, 1e6f + 2 },       // float steps of 1/16 s against samples every 1/60 s
    };
    // A lambda per case, so that one case's failed assertion does not hide the others.
    auto check = [](const Case& c) {
        Keyframe a = Key(c.start, 0), b = Key(c.end, 1);
        a.weightedMode = kOutWeighted;
        a.outWeight = 0.6f;
        const AnimationCurve curve = Curve({ a, b });
        AnimationCurve sampled;
        ASSERT_TRUE(AnimationCurve::ConvertWeightedToSampled(curve, sampled, c.rate));
        // Shows that the segment really was sampled and not just copied with its two end keys.
        ASSERT_GT(sampled.GetKeyCount(), 10);
        EXPECT_EQ(c.start, sampled.GetKey(0).time);
        EXPECT_EQ(c.end, sampled.GetKey(sampled.GetKeyCount() - 1).time);
        for (int i = 1; i < sampled.GetKeyCount(); ++i)
        {
            const Keyframe& key = sampled.GetKey(i);
            // Two samples that round to one time would make a piece of length 0, and the slope
            // across it would not be finite.
            ASSERT_LT(sampled.GetKey(i - 1).time, key.time) << "key " << i;
            ASSERT_TRUE(std::isfinite(key.inSlope)) << "key " << i;
        }
        for (float f : { 0.2f, 0.5f, 0.8f })
        {
            const float t = c.start + (c.end - c.start) * f;
            EXPECT_NEAR(curve.Evaluate(t), sampled.Evaluate(t), 0.02f) << "at " << f;
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " from " << c.start);
        check(c);
    }
}

// Key times and the rate a file gives may ask for billions of samples: such a
// curve is refused with an error and stays weighted, before any key is made.
TEST(AnimationCurve, ConvertWeightedToSampledRefusesTooManySamples)
{
    struct Case
    {
        float rate;
        std::vector<float> times;
    };
    const Case cases[] = {
        { 60, { 0, 70000 } },               // 4.2 million samples in one segment
        { 60, { 0, 40000, 80000 } },        // 2.4 million in each of two
        { 60, { 0, 3e38f } },               // billions, as far apart as floats go
        { 1e9f, { 0, 1 } },                 // a huge rate
        { std::numeric_limits<float>::max(), { 0, 1 } },
    };
    for (const Case& c : cases)
    {
        std::vector<Keyframe> keys;
        for (float time : c.times)
        {
            // Each value equals its time and all handles are weighted, so each segment would need
            // sampling.
            keys.push_back(Key(time, time));
            keys.back().weightedMode = kBothWeighted;
        }
        const AnimationCurve curve = Curve(keys);
        // Starts with two keys, so the count of 0 after the call shows that a refusal empties the
        // output.
        AnimationCurve sampled = Curve({ Key(0, 0), Key(1, 1) });
        // Created before the conversion so that it catches the message, which must appear exactly
        // once per refused curve.
        LogCapture log;
        EXPECT_FALSE(AnimationCurve::ConvertWeightedToSampled(curve, sampled, c.rate)) << c.rate << " " << c.times.back();
        EXPECT_EQ(0, sampled.GetKeyCount());
        EXPECT_EQ(1, log.Count("the curve is left weighted")) << c.rate << " " << c.times.back();
    }
}
