/*
 * Evaluates keyframe curves of floats, vectors and quaternions, and edits their keys, which stay
 * sorted by time. A lookup first tries the cached cubic segment, then wraps the time into the key
 * range, finds the two surrounding keys and either refills the cache or interpolates directly.
 * Segments with a weighted side are solved as Bezier curves and never cached, while the others are
 * Hermite cubics. An infinite slope marks a step and overrides the interpolated result. The caches
 * hold numbers derived from the keys and wrap modes, so the methods that change either also
 * invalidate the member caches.
 */
#include "core/math/AnimationCurve.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"

namespace
{
// Has two uses: as a slope it marks a stepped component, and as a cache start time it makes the
// range test in EvaluateWithWrap fail for every t.
const float kInfinity = std::numeric_limits<float>::infinity();
// Past 2^53 a double no longer steps by one.
const double kLastExactIndex = 9007199254740992.0;
// Samples one conversion may add: 19 hours at 60 a second. Key times and the rate
// come from files, and far apart keys or a huge rate would ask for billions.
const double kMaxSampledKeys = 4194304.0;

// Component access, so that float, vector and quaternion curves share one implementation.
template <class T>
struct Components;

template <>
struct Components<float>
{
    static const int kCount = 1;
    static const bool kWholeValueSteps = false;
    static float& At(float& v, int) { return v; }
    static float Get(const float& v, int) { return v; }
    static float Fill(float f) { return f; }
};

template <>
struct Components<Vector3f>
{
    static const int kCount = 3;
    static const bool kWholeValueSteps = false;
    static float& At(Vector3f& v, int i) { return v[i]; }
    static float Get(const Vector3f& v, int i) { return v[i]; }
    static Vector3f Fill(float f) { return Vector3f(f, f, f); }
};

// A quaternion is stepped as a whole: a partly held quaternion is not a rotation.
template <>
struct Components<Quaternionf>
{
    static const int kCount = 4;
    static const bool kWholeValueSteps = true;
    static float& At(Quaternionf& v, int i) { return v[i]; }
    static float Get(const Quaternionf& v, int i) { return v[i]; }
    static Quaternionf Fill(float f) { return Quaternionf(f, f, f, f); }
};

// For a quaternion this is (0, 0, 0, 0), not the identity rotation; evaluating an empty curve
// returns it.
template <class T>
T Zero()
{
    return Components<T>::Fill(0.0f);
}

enum StepChoice
{
    kNotStepped,
    kHoldLeft,  // a +infinity slope
    kHoldRight  // a -infinity slope
};

// Which components of a segment are stepped, from the left key's out slope and the right key's in slope.
template <class T>
struct Steps
{
    StepChoice choice[Components<T>::kCount];

    Steps(const T& outSlope, const T& inSlope)
    {
        using C = Components<T>;
        // +infinity on either side is tested first, so it wins: an out slope of -infinity with an
        // in slope of +infinity holds the left key.
        auto classify = [](float a, float b) {
            if (a == kInfinity || b == kInfinity)
                return kHoldLeft;
            if (a == -kInfinity || b == -kInfinity)
                return kHoldRight;
            return kNotStepped;
        };
        if (C::kWholeValueSteps)
        {
            // One stepped component steps all of them. The scan ends at the first kHoldLeft, which
            // also replaces an earlier kHoldRight: not stepped, right, left, not stepped gives
            // left for all four.
            StepChoice whole = kNotStepped;
            for (int i = 0; i < C::kCount && whole != kHoldLeft; ++i)
            {
                const StepChoice c = classify(C::Get(outSlope, i), C::Get(inSlope, i));
                if (c != kNotStepped)
                    whole = c;
            }
            std::fill(std::begin(choice), std::end(choice), whole);
        }
        else
        {
            for (int i = 0; i < C::kCount; ++i)
                choice[i] = classify(C::Get(outSlope, i), C::Get(inSlope, i));
        }
    }

    // Replaces stepped components of value by the held key value.
    void Apply(T& value, const T& left, const T& right) const
    {
        using C = Components<T>;
        for (int i = 0; i < C::kCount; ++i)
            if (choice[i] != kNotStepped)
                C::At(value, i) = C::Get(choice[i] == kHoldLeft ? left : right, i);
    }
};

// Only the two sides facing the segment count: the left key's out side and the right key's in
// side. Flags on the outer sides belong to the neighbouring segments.
template <class T>
bool IsWeightedSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs)
{
    return (lhs.weightedMode & kOutWeighted) != 0 || (rhs.weightedMode & kInWeighted) != 0;
}

// Horner form of the cubic. Here u is the time since the segment start in the curve's own time
// unit, not a 0 to 1 fraction.
template <class T>
T EvaluateCache(const CurveCache<T>& cache, float u)
{
    return ((cache.coeff[0] * u + cache.coeff[1]) * u + cache.coeff[2]) * u + cache.coeff[3];
}

bool IsFinite(float f)
{
    return std::isfinite(f);
}

template <class T>
bool IsFiniteValue(const T& v)
{
    for (int i = 0; i < Components<T>::kCount; ++i)
        if (!IsFinite(Components<T>::Get(v, i)))
            return false;
    return true;
}

template <class T>
bool KeysEqual(const KeyframeTpl<T>& a, const KeyframeTpl<T>& b)
{
    return a.time == b.time && a.value == b.value && a.inSlope == b.inSlope && a.outSlope == b.outSlope &&
           a.weightedMode == b.weightedMode && a.inWeight == b.inWeight && a.outWeight == b.outWeight;
}

// Cube root of |v| with the sign of v.
float SignedCubeRoot(float v)
{
    // Zero needs no special case: its log is -infinity and exp turns that back into 0. An input of
    // -8 gives a root of 2 here and -2 after the sign is restored.
    const float root = static_cast<float>(std::exp(std::log(std::fabs(static_cast<double>(v))) / 3.0));
    return v < 0.0f ? -root : root;
}

// NaN fails both comparisons, so a root that could not be computed is rejected like one out of
// range.
bool InUnitInterval(float s)
{
    return s >= 0.0f && s <= 1.0f;
}
} // namespace

int WrapModeToInternal(int wrapMode)
{
    switch (wrapMode)
    {
        case kWrapPingPong: return kInternalPingPong;
        case kWrapLoop: return kInternalRepeat;
        case kWrapDefault: return kInternalRepeatUncached;
        default: return kInternalClamp;
    }
}

// The round trip does not keep every mode: whatever WrapModeToInternal folds into the clamp comes
// back as kWrapClampForever.
int InternalToWrapMode(int internalMode)
{
    switch (internalMode)
    {
        case kInternalPingPong: return kWrapPingPong;
        case kInternalRepeat: return kWrapLoop;
        case kInternalRepeatUncached: return kWrapDefault;
        default: return kWrapClampForever;
    }
}

template <class T>
KeyframeTpl<T>::KeyframeTpl()
    : time(0), value(Zero<T>()), inSlope(Zero<T>()), outSlope(Zero<T>()), weightedMode(kNotWeighted),
      inWeight(Components<T>::Fill(kDefaultKeyWeight)), outWeight(Components<T>::Fill(kDefaultKeyWeight))
{
}

template <class T>
KeyframeTpl<T>::KeyframeTpl(float time_, const T& value_) : KeyframeTpl()
{
    time = time_;
    value = value_;
}

template <class T>
CurveCache<T>::CurveCache()
{
    Invalidate();
}

template <class T>
void CurveCache<T>::Invalidate()
{
    // The range from +infinity to 0 contains no time, so the next lookup must recompute. Index 0
    // remains usable as a search hint.
    index = 0;
    time = kInfinity;
    timeEnd = 0.0f;
    std::fill(std::begin(coeff), std::end(coeff), Zero<T>());
}

// Finds the Bezier parameter s in 0 to 1 at which the time curve with control points 0, w1, p2 and
// 1 reaches x, by solving a*s^3 + b*s^2 + c*s = x. With w1 = 1/3 and p2 = 2/3, a and b vanish and
// c is 1, so s equals x.
float WeightedBezierSolve(float x, float w1, float p2)
{
    const float a = 3.0f * w1 - 3.0f * p2 + 1.0f;
    const float b = 3.0f * p2 - 6.0f * w1;
    const float c = 3.0f * w1;

    if (std::fabs(a) > 0.001f)
    {
        // Shifting s by e removes the square term and leaves y^3 + 3*p*y - 2*q = 0. The sign of
        // disc then tells how many real roots there are. The division by a is why nearly quadratic
        // cases take the next branch.
        const float e = -b / (3.0f * a);
        const float q = e * e * e + (b * c + 3.0f * a * x) / (6.0f * a * a);
        const float p = c / (3.0f * a) - e * e;
        const float disc = q * q + p * p * p;
        if (disc >= 0.0f)
        {
            const float r = std::sqrt(disc);
            const float s = e + SignedCubeRoot(q + r) + SignedCubeRoot(q - r);
            if (InUnitInterval(s))
                return s;
        }
        else
        {
            // Three real roots exist here, and the trigonometric form gives them a third of a turn
            // apart. Since q * q - disc equals -p^3, rho is the square root of -p. The first root
            // inside the unit interval is taken.
            const float phi = std::atan2(std::sqrt(-disc), q);
            const float rho = SignedCubeRoot(std::sqrt(q * q - disc));
            const float thirdTurn = 2.0943952f;
            for (float offset : { 0.0f, thirdTurn, -thirdTurn })
            {
                const float s = e + 2.0f * rho * std::cos(phi / 3.0f + offset);
                if (InUnitInterval(s))
                    return s;
            }
        }
    }
    else if (std::fabs(b) > 0.001f)
    {
        // A negative value under the root makes d NaN; both candidates then fail the interval test
        // and the fallback at the end answers.
        const float d = std::sqrt(c * c + 4.0f * b * x);
        const float s1 = (-c - d) / (2.0f * b);
        if (InUnitInterval(s1))
            return s1;
        const float s2 = (d - c) / (2.0f * b);
        if (InUnitInterval(s2))
            return s2;
    }
    else
    {
        // With the cubic and square terms negligible the equation is c*s = x; a c near zero would
        // blow up the division, so 0 is returned.
        return std::fabs(c) > 0.001f ? x / c : 0.0f;
    }
    // No root landed in the interval, which rounding can cause near the ends, so the end nearer to
    // x is used.
    return x < 0.5f ? 0.0f : 1.0f;
}

// Evaluates one segment without touching any cache. Both branches work on time scaled to the
// segment length, and stepped components are settled last.
template <class T>
T InterpolateCurveSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float t)
{
    using C = Components<T>;
    const Steps<T> steps(lhs.outSlope, rhs.inSlope);
    const float dx = rhs.time - lhs.time;
    T result;
    if (IsWeightedSegment(lhs, rhs))
    {
        // Guards the division below. The Hermite branch treats keys at one time by leaving u and
        // both tangents at zero.
        if (dx == 0.0f)
            return lhs.value;
        result = lhs.value;
        const float x = (t - lhs.time) / dx;
        for (int i = 0; i < C::kCount; ++i)
        {
            // An infinite slope would spoil the control points, so the component keeps its
            // placeholder until Apply writes the held value.
            if (steps.choice[i] != kNotStepped)
                continue;
            // A side that is not flagged as weighted uses the default weight, whatever its stored
            // weight is.
            const float w1 = (lhs.weightedMode & kOutWeighted) ? C::Get(lhs.outWeight, i) : kDefaultKeyWeight;
            const float w2 = (rhs.weightedMode & kInWeighted) ? C::Get(rhs.inWeight, i) : kDefaultKeyWeight;
            const float s = WeightedBezierSolve(x, w1, 1.0f - w2);
            const float p0 = C::Get(lhs.value, i);
            // The weight sets how far along the tangent the control point lies. With p0 = 1, w1 =
            // 0.5, dx = 2 and an out slope of 3, p1 is 1 + 0.5 * 2 * 3 = 4.
            const float p1 = p0 + w1 * dx * C::Get(lhs.outSlope, i);
            const float p3 = C::Get(rhs.value, i);
            const float p2 = p3 - w2 * dx * C::Get(rhs.inSlope, i);
            const float r = 1.0f - s;
            C::At(result, i) = r * r * r * p0 + 3.0f * r * r * s * p1 + 3.0f * r * s * s * p2 + s * s * s * p3;
        }
    }
    else
    {
        float u = 0.0f;
        T m0 = Zero<T>(), m1 = Zero<T>();
        if (dx != 0.0f)
        {
            u = (t - lhs.time) / dx;
            // Slopes are per unit of time while u runs from 0 to 1, so they are scaled by the
            // segment length.
            m0 = lhs.outSlope * dx;
            m1 = rhs.inSlope * dx;
        }
        const float u2 = u * u, u3 = u2 * u;
        result = lhs.value * (2.0f * u3 - 3.0f * u2 + 1.0f) + m0 * (u3 - 2.0f * u2 + u) + rhs.value * (3.0f * u2 - 2.0f * u3) + m1 * (u3 - u2);
    }
    // This has to come after the interpolation: infinite slopes can leave infinities or NaN in the
    // stepped components, and these are overwritten here.
    steps.Apply(result, lhs.value, rhs.value);
    return result;
}

template <class T>
KeyframeCurve<T>::KeyframeCurve() : m_PreInfinity(kInternalClamp), m_PostInfinity(kInternalClamp), m_RotationOrder(4)
{
}

// Release the result with Destroy, which deletes under the same memory label.
template <class T>
KeyframeCurve<T>* KeyframeCurve<T>::Create(const Key* keys, int count)
{
    KeyframeCurve* curve = VISTREL_NEW(KeyframeCurve, MemLabelId::Animation)();
    curve->Assign(keys, count);
    return curve;
}

template <class T>
void KeyframeCurve<T>::Destroy(KeyframeCurve* curve)
{
    VISTREL_DELETE(curve, MemLabelId::Animation);
}

// Compares keys exactly and in order, then the wrap modes and rotation order. The caches are left
// out, so evaluating a curve does not change the outcome. Two null pointers are equal.
template <class T>
bool KeyframeCurve<T>::Equals(const KeyframeCurve* a, const KeyframeCurve* b)
{
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr || a->m_Curve.size() != b->m_Curve.size())
        return false;
    for (size_t i = 0; i < a->m_Curve.size(); ++i)
        if (!KeysEqual(a->m_Curve[i], b->m_Curve[i]))
            return false;
    return a->m_PreInfinity == b->m_PreInfinity && a->m_PostInfinity == b->m_PostInfinity && a->m_RotationOrder == b->m_RotationOrder;
}

template <class T>
void KeyframeCurve<T>::Assign(const Key* keys, int count)
{
    // A negative count is treated as zero and gives an empty curve.
    m_Curve.assign(keys, keys + std::max(count, 0));
    // Runs before the sort because a NaN time would break the ordering that std::sort requires.
    // Keys that share a time are all kept, unlike in AddKey, and their relative order is not
    // defined.
    RemoveNonFiniteKeys();
    std::sort(m_Curve.begin(), m_Curve.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
    InvalidateCache();
}

// Slopes are not checked, since an infinite slope is a valid step marker.
template <class T>
void KeyframeCurve<T>::RemoveNonFiniteKeys()
{
    Key* kept = std::remove_if(m_Curve.begin(), m_Curve.end(), [](const Key& k) { return !IsFinite(k.time) || !IsFiniteValue(k.value); });
    m_Curve.erase(kept, m_Curve.end());
}

// Reaches only the two member caches. A caller that passes its own cache to Evaluate must
// invalidate it after changing keys or wrap modes.
template <class T>
void KeyframeCurve<T>::InvalidateCache()
{
    m_Cache.Invalidate();
    m_ClampCache.Invalidate();
}

template <class T>
void KeyframeCurve<T>::SetPreInfinity(int wrapMode)
{
    // The cache may cover times before the first key, computed under the old mode, hence the
    // invalidation that follows.
    m_PreInfinity = WrapModeToInternal(wrapMode);
    InvalidateCache();
}

template <class T>
void KeyframeCurve<T>::SetPostInfinity(int wrapMode)
{
    m_PostInfinity = WrapModeToInternal(wrapMode);
    InvalidateCache();
}

// Without a cache argument this writes to m_Cache although the method is const, so threads
// evaluating the same curve at once each need a cache of their own.
template <class T>
T KeyframeCurve<T>::Evaluate(float t, Cache* cache) const
{
    return EvaluateWithWrap(t, cache ? cache : &m_Cache, m_PreInfinity, m_PostInfinity);
}

// Uses a separate member cache because m_Cache can hold looped segments outside the key range, and
// those would answer here in place of the clamped value.
template <class T>
T KeyframeCurve<T>::EvaluateInRange(float t, Cache* cache) const
{
    return EvaluateWithWrap(t, cache ? cache : &m_ClampCache, kInternalClamp, kInternalClamp);
}

template <class T>
T KeyframeCurve<T>::EvaluateSegment(float t, Cache& cache) const
{
    int lhs, rhs;
    FindIndex(&cache, t, lhs, rhs);
    if (IsWeightedSegment(m_Curve[lhs], m_Curve[rhs]))
    {
        // Weighted segments are never cached; the index still speeds up the next search.
        cache.index = lhs;
        // Makes the range test fail, so that the coefficients of an earlier segment are not used
        // for this one.
        cache.time = kInfinity;
        return InterpolateCurveSegment(m_Curve[lhs], m_Curve[rhs], t);
    }
    CalculateCacheData(cache, lhs, rhs, 0.0f);
    return EvaluateCache(cache, t - cache.time);
}

template <class T>
T KeyframeCurve<T>::EvaluateWithWrap(float t, Cache* cache, int preInfinity, int postInfinity) const
{
    const int count = GetKeyCount();
    if (count == 1)
        return m_Curve[0].value;
    // The cached range includes its start but not its end, so a time exactly on a key belongs to
    // the segment that begins there.
    if (cache->time <= t && t < cache->timeEnd)
        return EvaluateCache(*cache, t - cache->time);
    if (count == 0)
        return Zero<T>();
    const float first = m_Curve[0].time, last = m_Curve[count - 1].time;
    if (!IsFinite(first) || !IsFinite(last))
        return Zero<T>();

    // The last key's own time already counts as after the range, so a repeating curve gives its
    // first value there. A NaN t fails both comparisons and goes to EvaluateSegment rather than to
    // the wrapping code.
    const bool after = t >= last;
    if (!after && !(t < first))
        return EvaluateSegment(t, *cache);

    // Keys sharing one time have no period to repeat: every wrapped time maps to that time.
    const float span = last - first;
    // Floor, unlike truncation, also brings times before the first key into range. With keys from
    // 1 to 3, t = 6 gives 5 - 2 * 2 + 1 = 2, and t = 0 gives -1 + 2 + 1 = 2.
    const float repeated = span > 0.0f ? (t - first) - span * std::floor((t - first) / span) + first : first;
    int lhs, rhs;
    switch (after ? postInfinity : preInfinity)
    {
        case kInternalClamp:
        {
            const Key& held = after ? m_Curve[count - 1] : m_Curve[0];
            cache->index = after ? count - 1 : 0;
            // The held value is cached as a constant cubic. After the end it covers everything
            // from the last key on; before the start it reaches 1000 back from t, and an earlier
            // time simply comes through here again.
            cache->time = after ? last : t - 1000.0f;
            cache->timeEnd = after ? kInfinity : first;
            cache->coeff[0] = cache->coeff[1] = cache->coeff[2] = Zero<T>();
            cache->coeff[3] = held.value;
            return held.value;
        }
        case kInternalRepeat:
        {
            // Rounding in the wrap can push the time slightly outside the keys, so it is clamped
            // after the range.
            const float w = after ? std::min(std::max(repeated, first), last) : repeated;
            FindIndex(cache, w, lhs, rhs);
            if (IsWeightedSegment(m_Curve[lhs], m_Curve[rhs]))
            {
                cache->index = lhs;
                cache->time = kInfinity;
                return InterpolateCurveSegment(m_Curve[lhs], m_Curve[rhs], w);
            }
            // The offset moves the segment to where t lies, so following times in this repetition
            // hit the cache. With keys at 1 and 3 and t = 6, w is 2, the offset 4 and the cached
            // range 5 to 7.
            CalculateCacheData(*cache, lhs, rhs, t - w);
            const T value = EvaluateCache(*cache, t - cache->time);
            // The rounded shift can stretch the cached segment over the keys' own range, where it
            // would answer with the other end of the loop; such a segment is not kept.
            if (after ? cache->time < last : cache->timeEnd > first)
                cache->time = kInfinity;
            return value;
        }
        case kInternalPingPong:
        {
            float w = first;
            if (span > 0.0f)
            {
                // The period is twice the span, and p runs from -span to span within it, so the
                // absolute value folds the way back onto the way out. With keys from 1 to 3 and t
                // = 4, p is 3 - 0 - 2 = 1 and w is 2 - 1 + 1 = 2.
                const float p = (t - first) - 2.0f * span * std::floor((t - first) / (2.0f * span)) - span;
                w = span - std::fabs(p) + first;
            }
            // The cache serves only as a search hint here: on the way back time runs in reverse,
            // which a plain time offset cannot express.
            FindIndex(cache, w, lhs, rhs);
            return InterpolateCurveSegment(m_Curve[lhs], m_Curve[rhs], w);
        }
        default:
            // Wraps the time as kInternalRepeat does but interpolates directly and leaves the
            // cache unchanged.
            FindIndex(cache, repeated, lhs, rhs);
            return InterpolateCurveSegment(m_Curve[lhs], m_Curve[rhs], repeated);
    }
}

// Finds the keys around t; the curve must have at least one key. The cached index is only a hint,
// and a stale one costs time rather than correctness, because each candidate is checked against
// the key times.
template <class T>
void KeyframeCurve<T>::FindIndex(const Cache* cache, float t, int& lhs, int& rhs) const
{
    const int count = GetKeyCount();
    const int i = cache ? cache->index : -1;
    if (i >= 0 && i < count)
    {
        if (m_Curve[i].time < t)
        {
            // Look ahead up to three segments from the cached one.
            for (int k = i; k < i + 3 && k + 1 < count; ++k)
                if (t < m_Curve[k + 1].time)
                {
                    lhs = k;
                    rhs = std::min(k + 1, count - 1);
                    return;
                }
        }
        else
        {
            for (int k = i; k >= 0 && k > i - 3; --k)
                if (t >= m_Curve[k].time)
                {
                    lhs = k;
                    rhs = std::min(k + 1, count - 1);
                    return;
                }
        }
    }
    // Before the first key both results are 0, and from the last key on both are count - 1. For
    // keys at 0, 1 and 2, t = 1.5 gives j = 2 and so keys 1 and 2.
    const Key* firstAfter = std::upper_bound(m_Curve.begin(), m_Curve.end(), t, [](float time, const Key& k) { return time < k.time; });
    const int j = static_cast<int>(firstAfter - m_Curve.begin());
    lhs = std::max(j - 1, 0);
    rhs = std::min(j, count - 1);
}

// Turns a Hermite segment into cubic coefficients over the time since its start. Values 0 and 4 at
// times 0 and 2 with flat slopes give -1, 3, 0 and 0; at u = 2 that is -8 + 12 = 4.
template <class T>
void KeyframeCurve<T>::CalculateCacheData(Cache& cache, int lhs, int rhs, float timeOffset) const
{
    const Key& l = m_Curve[lhs];
    const Key& r = m_Curve[rhs];
    cache.index = lhs;
    cache.time = l.time + timeOffset;
    cache.timeEnd = r.time + timeOffset;

    // The lower limit keeps the divisions by dx cubed finite for keys that share a time or nearly
    // do.
    const float dx = std::max(r.time - l.time, 1e-4f);
    const T& m1 = l.outSlope;
    const T& m2 = r.inSlope;
    const T dy = r.value - l.value;
    cache.coeff[0] = (m1 * dx + m2 * dx - dy * 2.0f) * (1.0f / (dx * dx * dx));
    cache.coeff[1] = (dy * 3.0f - m1 * (2.0f * dx) - m2 * dx) * (1.0f / (dx * dx));
    cache.coeff[2] = m1;
    cache.coeff[3] = l.value;

    // Stepped components are constant over the segment.
    const Steps<T> steps(m1, m2);
    using C = Components<T>;
    // Must follow the coefficient formulas, which an infinite slope fills with infinities or NaN.
    for (int i = 0; i < C::kCount; ++i)
        if (steps.choice[i] != kNotStepped)
        {
            C::At(cache.coeff[0], i) = C::At(cache.coeff[1], i) = C::At(cache.coeff[2], i) = 0.0f;
            C::At(cache.coeff[3], i) = C::Get(steps.choice[i] == kHoldLeft ? l.value : r.value, i);
        }
}

// Returns the index the key received in the sorted order, or -1 when it is refused. A key already
// at exactly that time stays as it is.
template <class T>
int KeyframeCurve<T>::AddKey(const Key& key)
{
    // Such a time would land outside the sorted order and leave the curve without a finite range.
    if (!IsFinite(key.time))
        return -1;
    InvalidateCache();
    Key* position = std::lower_bound(m_Curve.begin(), m_Curve.end(), key.time, [](const Key& k, float time) { return k.time < time; });
    if (position != m_Curve.end() && position->time == key.time)
        return -1;
    return static_cast<int>(m_Curve.insert(position, key) - m_Curve.begin());
}

template <class T>
int KeyframeCurve<T>::AddKeySmoothed(float time, const T& value)
{
    const int index = AddKey(Key(time, value));
    if (index < 0)
        return index;
    // The neighbours are smoothed too because their slopes depend on the new key. SmoothTangents
    // reads only times and values, so the order of the three calls does not matter.
    if (index > 0)
        SmoothTangents(index - 1, 0.0f);
    SmoothTangents(index, 0.0f);
    if (index + 1 < GetKeyCount())
        SmoothTangents(index + 1, 0.0f);
    return index;
}

// Takes the key out and inserts it again, so its index can change; the return value is the new
// one.
template <class T>
int KeyframeCurve<T>::MoveKey(int index, const Key& key)
{
    if (index < 0 || index >= GetKeyCount())
        return -1;
    // Must be read before the removal, after which this index refers to another key or to none.
    const float oldTime = m_Curve[index].time;
    RemoveKey(index);

    // Moving onto (or within 1e-5 of) another key keeps the old time rather than losing the key.
    Key moved = key;
    const int count = GetKeyCount();
    if (count > 0)
    {
        const float first = m_Curve[0].time, last = m_Curve[count - 1].time;
        if (moved.time > first && moved.time < last)
        {
            int lhs, rhs;
            FindIndex(nullptr, moved.time, lhs, rhs);
            // The tolerance applies only strictly between the remaining end keys; at or beyond
            // them only an exact match is a collision. Moving the key at 0 to 1.000001, with
            // others at 1 and 2, puts it back at 0.
            auto near = [&](int k) { return k >= 0 && k < count && std::fabs(moved.time - m_Curve[k].time) <= 1e-5f; };
            if (near(lhs - 1) || near(lhs) || near(lhs + 1) || near(count - 1))
                moved.time = oldTime;
        }
        else if (moved.time == first || moved.time == last)
        {
            moved.time = oldTime;
        }
    }
    // A time that no key may have keeps the old one, as a collision does: the key is not lost.
    if (!IsFinite(moved.time))
        moved.time = oldTime;
    return AddKey(moved);
}

// Removes the half-open range from first up to but not including last, after clamping both to the
// curve: -2 and 1 remove just key 0.
template <class T>
void KeyframeCurve<T>::RemoveKeys(int first, int last)
{
    first = std::max(first, 0);
    last = std::min(last, GetKeyCount());
    if (first < last)
        m_Curve.erase(m_Curve.begin() + first, m_Curve.begin() + last);
    InvalidateCache();
}

// An index out of range yields a default key at time 0, which cannot be told from a real key with
// those values.
template <class T>
KeyframeTpl<T> KeyframeCurve<T>::GetKey(int index) const
{
    return index >= 0 && index < GetKeyCount() ? m_Curve[index] : Key();
}

template <class T>
dynamic_array<KeyframeTpl<T>> KeyframeCurve<T>::GetKeys() const
{
    dynamic_array<Key> view;
    // These pointers lead into m_Curve itself. Writing through them would bypass both the sorting
    // and InvalidateCache.
    Key* keys = const_cast<Key*>(m_Curve.data());
    if (keys != nullptr)
        view.AssignExternal(keys, keys + m_Curve.size());
    return view;
}

// Gives a key equal in and out slopes taken from its neighbours, and resets the weights facing
// them without changing weightedMode. A curve with fewer than two keys has no slope to take and is
// left alone.
template <class T>
void KeyframeCurve<T>::SmoothTangents(int index, float weight)
{
    const int count = GetKeyCount();
    if (count < 2 || index < 0 || index >= count)
        return;
    Key& key = m_Curve[index];
    if (index == 0 || index == count - 1)
    {
        // An end key has one neighbour, so it takes the slope of the straight line through its
        // only segment.
        const Key& a = m_Curve[index == 0 ? 0 : count - 2];
        const Key& b = m_Curve[index == 0 ? 1 : count - 1];
        const T slope = (b.value - a.value) * (1.0f / (b.time - a.time));
        key.inSlope = key.outSlope = slope;
        (index == 0 ? key.outWeight : key.inWeight) = Components<T>::Fill(kDefaultKeyWeight);
    }
    else
    {
        const Key& before = m_Curve[index - 1];
        const Key& after = m_Curve[index + 1];
        const float dl = key.time - before.time, dr = after.time - key.time;
        // A neighbour closer than 1e-5 contributes a zero slope instead of a huge quotient.
        const T left = std::fabs(dl) > 1e-5f ? (key.value - before.value) * (1.0f / dl) : Zero<T>();
        const T right = std::fabs(dr) > 1e-5f ? (after.value - key.value) * (1.0f / dr) : Zero<T>();
        // The weight shifts the mix between the sides: 0 averages, 1 takes only the left slope and
        // -1 only the right. Slopes 2 and 4 give 3 at weight 0 and 2 * 0.75 + 4 * 0.25 = 2.5 at
        // weight 0.5.
        key.inSlope = key.outSlope = left * ((1.0f + weight) * 0.5f) + right * ((1.0f - weight) * 0.5f);
        key.inWeight = key.outWeight = Components<T>::Fill(kDefaultKeyWeight);
    }
    InvalidateCache();
}

// Relies on the sorted order. An empty curve returns a start greater than its end, which callers
// can test for.
template <class T>
std::pair<float, float> KeyframeCurve<T>::GetRange() const
{
    if (m_Curve.empty())
        return { kInfinity, -kInfinity };
    return { m_Curve.front().time, m_Curve.back().time };
}

// Looks at the flags of whole keys, so it also counts one on a side without a segment, such as the
// first key's in side.
template <class T>
bool KeyframeCurve<T>::IsWeighted() const
{
    if (m_Curve.size() < 2)
        return false;
    return std::any_of(m_Curve.begin(), m_Curve.end(), [](const Key& k) { return k.weightedMode != kNotWeighted; });
}

// Rebuilds the keys in out with each weighted segment replaced by straight pieces between samples.
// It returns true only if there was such a segment; otherwise out holds no usable result and the
// caller keeps the source. The two curves must be different objects, since out is cleared before
// the source is read. Wrap modes and rotation order are not copied.
template <class T>
bool KeyframeCurve<T>::ConvertWeightedToSampled(const KeyframeCurve& curve, KeyframeCurve& out, float sampleRate)
{
    const int count = curve.GetKeyCount();
    if (count < 2)
        return false;
    out.m_Curve.clear();
    out.InvalidateCache();
    double samples = 0.0;
    for (int k = 0; k + 1 < count; ++k)
    {
        const Key& lhs = curve.m_Curve[k];
        const Key& rhs = curve.m_Curve[k + 1];
        if (!IsWeightedSegment(lhs, rhs))
            continue;
        // Counts the sample steps between the rounded ends before anything is built. Keys at 0 and
        // 1 sampled at 60 a second span 60 steps and add 59 keys between them.
        const double span = std::floor(static_cast<double>(rhs.time) * sampleRate + 0.5) -
                            std::floor(static_cast<double>(lhs.time) * sampleRate + 0.5);
        if (span > 1.0)
            samples += span - 1.0;
    }
    if (samples > kMaxSampledKeys)
    {
        LogFormat(kLogError,
                  "AnimationCurve: sampling its weighted keys at %g per second would add %.0f keys, more than %.0f; "
                  "the curve is left weighted.",
                  static_cast<double>(sampleRate), samples, kMaxSampledKeys);
        return false;
    }
    bool found = false;
    for (int k = 0; k + 1 < count; ++k)
    {
        const Key& lhs = curve.m_Curve[k];
        const Key& rhs = curve.m_Curve[k + 1];
        if (!IsWeightedSegment(lhs, rhs))
        {
            // The left key is already the last one in out, so only the right key is appended.
            // Before the first weighted segment nothing is copied, as the keys may turn out not to
            // be needed.
            if (found)
                out.m_Curve.push_back(rhs);
            continue;
        }
        if (!found)
        {
            // Copies the keys before this segment in one go. The segment's left key is added
            // separately below, with default weights and its out slope left for the first chord to
            // fill.
            out.m_Curve.assign(curve.m_Curve.begin(), curve.m_Curve.begin() + k);
            Key start(lhs.time, lhs.value);
            start.inSlope = lhs.inSlope;
            out.m_Curve.push_back(start);
            found = true;
        }
        // The segment now starts at an unweighted key.
        out.m_Curve.back().weightedMode &= ~kOutWeighted;
        // An index is kept rather than a pointer because appending can move the array.
        const size_t segmentStart = out.m_Curve.size() - 1;

        // Giving both facing slopes the chord's slope makes the unweighted cubic between them a
        // straight line. Values 1 and 2 half a second apart give a slope of 2. The new key must be
        // later than the previous one.
        auto appendChord = [&out](Key next) {
            Key& previous = out.m_Curve.back();
            const T slope = (next.value - previous.value) * (1.0f / (next.time - previous.time));
            previous.outSlope = slope;
            next.inSlope = slope;
            out.m_Curve.push_back(next);
        };
        // Sample indices are doubles: at 60 a second they pass 2^31 near 3.6e7 s. Far from 0 a float
        // time is coarser than the rate, so a sample that does not advance past the last key is
        // skipped (a repeated time would make a 0/0 slope) and the index jumps to the next time
        // a float holds.
        const double endSample = std::floor(rhs.time * sampleRate + 0.5f);
        double i = std::max(static_cast<double>(std::floor(lhs.time * sampleRate + 0.5f)) + 1.0, -kLastExactIndex);
        while (i < endSample && i < kLastExactIndex)
        {
            const float time = static_cast<float>(i) / sampleRate;
            // Rounding to float can bring a sample up to the right key's time; that key is
            // appended exactly after the loop.
            if (!(time < rhs.time))
                break;
            if (time > out.m_Curve.back().time)
                appendChord(Key(time, curve.Evaluate(time)));
            // Just above 2^24 seconds floats are 2 apart, so at 60 a second this moves 120 indices
            // at once instead of trying 120 samples that round to the same time.
            i = std::max(i + 1.0, std::floor(static_cast<double>(std::nextafter(time, kInfinity)) * sampleRate));
        }
        // The right key is taken over exactly rather than sampled. Its out slope is kept for the
        // next segment, and its in slope comes from the last chord.
        Key end(rhs.time, rhs.value);
        end.outSlope = rhs.outSlope;
        appendChord(end);

        // A stepped segment stays stepped.
        const Steps<T> steps(lhs.outSlope, rhs.inSlope);
        using C = Components<T>;
        for (size_t j = segmentStart; j < out.m_Curve.size(); ++j)
            for (int c = 0; c < C::kCount; ++c)
            {
                if (steps.choice[c] == kNotStepped)
                    continue;
                const float step = steps.choice[c] == kHoldLeft ? kInfinity : -kInfinity;
                // The in slope of the first key and the out slope of the last belong to the
                // neighbouring segments, so the two tests leave them alone.
                if (j > segmentStart)
                    C::At(out.m_Curve[j].inSlope, c) = step;
                if (j + 1 < out.m_Curve.size())
                    C::At(out.m_Curve[j].outSlope, c) = step;
            }
    }
    return found;
}

// The template bodies live in this source file, so other code can link only against the types
// instantiated here. A further value type needs a Components specialisation as well as its own
// lines below.
template struct KeyframeTpl<float>;
template struct KeyframeTpl<Vector3f>;
template struct KeyframeTpl<Quaternionf>;
template struct CurveCache<float>;
template struct CurveCache<Vector3f>;
template struct CurveCache<Quaternionf>;
template class KeyframeCurve<float>;
template class KeyframeCurve<Vector3f>;
template class KeyframeCurve<Quaternionf>;
template float InterpolateCurveSegment(const KeyframeTpl<float>&, const KeyframeTpl<float>&, float);
template Vector3f InterpolateCurveSegment(const KeyframeTpl<Vector3f>&, const KeyframeTpl<Vector3f>&, float);
template Quaternionf InterpolateCurveSegment(const KeyframeTpl<Quaternionf>&, const KeyframeTpl<Quaternionf>&, float);
