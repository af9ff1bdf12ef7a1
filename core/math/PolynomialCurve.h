#pragma once

#include <cstdint>

template <class T>
class KeyframeCurve;
using AnimationCurve = KeyframeCurve<float>;

// Closed forms of animation curves over [0, 1] that particle kernels evaluate and integrate
// without searching keys. A segment's value is ((c0 u + c1) u + c2) u + c3, u the time since
// the segment start.

struct MinMaxRange
{
    float min;
    float max;
};

// Widens range to include the four values.
MinMaxRange ExtendRange(MinMaxRange range, const float values[4]);

// Real roots of a x^3 + b x^2 + c x + d = 0; returns their number (0..3).
int SolveCubic(float a, float b, float c, float d, float roots[3]);

struct TwoSegmentPolynomialCurve
{
    float segments[2][4];
    float timeValue;        // end of segment 0, start of segment 1
    float integrationCache; // first integral of segment 0 at timeValue (set by DoubleIntegrate)

    // At most three keys, no weighted key, no step in the last segment, keys spanning 0..1.
    static bool IsValid(const AnimationCurve& curve);
    bool Build(const AnimationCurve& curve, float scale);

    void Integrate();
    void DoubleIntegrate();

    float Evaluate(float t) const;
    float EvaluateIntegrated(float t) const;       // after Integrate
    float EvaluateDoubleIntegrated(float t) const; // after DoubleIntegrate
    MinMaxRange CalcMinMax() const;                // after Integrate
    MinMaxRange CalcDoubleIntegratedMinMax() const; // after DoubleIntegrate
};

struct MultiSegmentPolynomialCurve
{
    static constexpr int kMaxSegments = 8;

    float segments[kMaxSegments][4];
    float integrationCache[kMaxSegments];       // first integral at each segment start
    float doubleIntegrationCache[kMaxSegments]; // second integral at each segment start
    float times[kMaxSegments];                  // end time of each segment, ascending
    int32_t segmentCount;
    float unused[3];

    enum ValidateResult
    {
        kBuildable = 0,
        kFirstKeyNotAtZeroWithRepeat = 1,
        kLastKeyNotAtOneWithRepeat = 2,
        kTooManySegments = 3
    };
    static int Validate(const AnimationCurve& curve);
    // False (out untouched beyond being cleared) when the curve needs more than eight segments.
    bool Build(const AnimationCurve& curve, float scale);

    void Integrate();
    void DoubleIntegrate();

    int FindSegment(float t) const;
    float Evaluate(float t) const;
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;
    MinMaxRange CalcMinMax() const;
    MinMaxRange CalcDoubleIntegratedMinMax() const;

private:
    float SegmentStart(int k) const;
    void FillIntegrationCache();
};

static_assert(sizeof(MultiSegmentPolynomialCurve) == 60 * 4, "particle kernels read this layout");
