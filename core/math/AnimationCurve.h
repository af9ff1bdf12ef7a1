#pragma once

#include <cstdint>
#include <utility>

#include "core/math/Quaternionf.h"
#include "core/math/Vector3f.h"
#include "core/strings/DynamicArray.h"

// Keyframed curves evaluated as cubic Hermite (or weighted cubic Bezier) segments, with wrap
// modes outside the keys and a one-segment cache. Instantiated for float, Vector3f and
// Quaternionf in AnimationCurve.cpp only.

enum WeightedMode
{
    kNotWeighted = 0,
    kInWeighted = 1,
    kOutWeighted = 2,
    kBothWeighted = 3
};

const float kDefaultKeyWeight = 1.0f / 3.0f;

template <class T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;  // +/-infinity marks a stepped segment
    T outSlope;
    int32_t weightedMode;
    T inWeight;
    T outWeight;

    KeyframeTpl();
    KeyframeTpl(float time, const T& value);
};

using Keyframe = KeyframeTpl<float>;

template <class T>
struct CurveCache
{
    int32_t index;
    float time;    // start of the covered interval; +infinity when invalid
    float timeEnd; // exclusive
    T coeff[4];    // value(t) = ((c0 u + c1) u + c2) u + c3 with u = t - time

    CurveCache();
    void Invalidate();
};

// Wrap modes as the scripting API names them.
enum WrapMode
{
    kWrapDefault = 0,
    kWrapClamp = 1, // also Once
    kWrapLoop = 2,
    kWrapPingPong = 4,
    kWrapClampForever = 8
};

// Internal wrap modes stored by curves.
enum InternalWrapMode
{
    kInternalPingPong = 0,
    kInternalRepeat = 1,
    kInternalClamp = 2,
    kInternalRepeatUncached = 3
};

int WrapModeToInternal(int wrapMode);
int InternalToWrapMode(int internalMode);

template <class T>
class KeyframeCurve
{
public:
    using Key = KeyframeTpl<T>;
    using Cache = CurveCache<T>;

    KeyframeCurve();

    // A curve allocated under the "Animation" label, holding a copy of the keys (see Assign).
    static KeyframeCurve* Create(const Key* keys, int count);
    static void Destroy(KeyframeCurve* curve);
    static bool Equals(const KeyframeCurve* a, const KeyframeCurve* b);

    // Copies the keys, drops those whose time or value is not finite, sorts by time.
    void Assign(const Key* keys, int count);
    void RemoveNonFiniteKeys();

    // cache may be null: the curve's own cache is used.
    T Evaluate(float t, Cache* cache = nullptr) const;
    // Always clamps outside the keys; the curve must have keys.
    T EvaluateInRange(float t, Cache* cache = nullptr) const;

    // Index of the inserted key, or -1 when a key has exactly that time.
    int AddKey(const Key& key);
    int AddKeySmoothed(float time, const T& value);
    int MoveKey(int index, const Key& key);
    void RemoveKeys(int first, int last);
    void RemoveKey(int index) { RemoveKeys(index, index + 1); }
    // A key of zeros (weights 1/3) when index is out of range.
    Key GetKey(int index) const;
    // A view of the keys that does not own them.
    dynamic_array<Key> GetKeys() const;
    int GetKeyCount() const { return static_cast<int>(m_Curve.size()); }
    void SmoothTangents(int index, float weight);

    // (first key time, last key time), or (+infinity, -infinity) without keys.
    std::pair<float, float> GetRange() const;
    bool IsWeighted() const;

    // Replaces weighted segments by keys sampled at sampleRate; false when there are none
    // (out is then meaningless).
    static bool ConvertWeightedToSampled(const KeyframeCurve& curve, KeyframeCurve& out, float sampleRate);

    // Scripting API wrap modes (mapped to and from the internal ones).
    void SetPreInfinity(int wrapMode);
    void SetPostInfinity(int wrapMode);
    int GetPreInfinity() const { return InternalToWrapMode(m_PreInfinity); }
    int GetPostInfinity() const { return InternalToWrapMode(m_PostInfinity); }
    int GetPreInfinityInternal() const { return m_PreInfinity; }
    int GetPostInfinityInternal() const { return m_PostInfinity; }
    int GetRotationOrder() const { return m_RotationOrder; }
    void SetRotationOrder(int order) { m_RotationOrder = order; }

    void InvalidateCache();

    // Building blocks of evaluation, shared with the polynomial curve forms.
    void FindIndex(const Cache* cache, float t, int& lhs, int& rhs) const;
    void CalculateCacheData(Cache& cache, int lhs, int rhs, float timeOffset) const;

private:
    T EvaluateWithWrap(float t, Cache* cache, int preInfinity, int postInfinity) const;
    T EvaluateSegment(float t, Cache& cache) const;

    mutable Cache m_Cache;
    mutable Cache m_ClampCache;
    dynamic_array<Key> m_Curve;
    int32_t m_PreInfinity;
    int32_t m_PostInfinity;
    int32_t m_RotationOrder;
};

using AnimationCurve = KeyframeCurve<float>;
using AnimationCurveVec3 = KeyframeCurve<Vector3f>;
using AnimationCurveQuat = KeyframeCurve<Quaternionf>;

// Evaluates one segment without a cache.
template <class T>
T InterpolateCurveSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float t);

// Parameter s in [0, 1] of the Bezier with control points 0, w1, p2, 1 at which it equals x.
float WeightedBezierSolve(float x, float w1, float p2);

extern template struct KeyframeTpl<float>;
extern template struct KeyframeTpl<Vector3f>;
extern template struct KeyframeTpl<Quaternionf>;
extern template struct CurveCache<float>;
extern template struct CurveCache<Vector3f>;
extern template struct CurveCache<Quaternionf>;
extern template class KeyframeCurve<float>;
extern template class KeyframeCurve<Vector3f>;
extern template class KeyframeCurve<Quaternionf>;
