#include "core/math/Gradient.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/math/ClampWithNaN.h"

namespace
{
const float kTimeScale = 65535.0f;

uint16_t QuantizeTime(float time)
{
    // NaN counts as 0 rather than reaching the integer conversion.
    const float clamped = time > 0.0f ? std::min(time, 1.0f) : 0.0f;
    return static_cast<uint16_t>(clamped * kTimeScale + 0.5f);
}

// Stable exchange sort on the times, swapping only the channels of the group being set.
template <class SwapKeys>
void SortKeys(uint16_t* times, int count, SwapKeys swapKeys)
{
    int j = 0;
    while (j + 1 < count)
    {
        if (times[j + 1] < times[j])
        {
            std::swap(times[j], times[j + 1]);
            swapKeys(j, j + 1);
            if (j > 0)
                --j;
        }
        else
        {
            ++j;
        }
    }
}

// One channel group (colour or alpha) evaluated at t' = t * 65535. Times read from a file may
// be out of order; the group sees them sorted as the setters would, leaving the stored form alone.
struct KeyGroup
{
    uint16_t times[Gradient::kMaxKeys];
    int entries[Gradient::kMaxKeys];
    int count;

    KeyGroup(const uint16_t* storedTimes, int storedCount) : count(std::min(storedCount, static_cast<int>(Gradient::kMaxKeys)))
    {
        for (int i = 0; i < count; ++i)
        {
            times[i] = storedTimes[i];
            entries[i] = i;
        }
        SortKeys(times, count, [this](int a, int b) { std::swap(entries[a], entries[b]); });
    }

    // Index of the first key at or after scaledTime, clamped into the keys.
    int FindKey(float scaledTime) const
    {
        for (int i = 0; i < count; ++i)
            if (times[i] >= scaledTime)
                return i;
        return count - 1;
    }
};

float BlendChannel(float a, float b, float f)
{
    return a + (b - a) * f;
}

// Hands the group's colour at t to store, which keeps only the group's channels.
template <class Store>
void EvaluateGroup(const Gradient& g, const KeyGroup& group, float t, Store store, ColorRGBA& out)
{
    if (group.count < 2)
    {
        store(out, ColorRGBA(1, 1, 1, 1));
        return;
    }
    const float scaled = std::clamp(t * kTimeScale, static_cast<float>(group.times[0]), static_cast<float>(group.times[group.count - 1]));
    if (g.m_Mode == Gradient::kFixed)
    {
        // The key itself, not a blend with itself: an infinite channel would blend to NaN.
        store(out, g.m_Keys[group.entries[group.FindKey(scaled)]]);
        return;
    }
    const int i = std::max(group.FindKey(scaled), 1);
    const float span = std::max(static_cast<float>(group.times[i] - group.times[i - 1]), 1e-6f);
    const float f = std::min((scaled - group.times[i - 1]) / span, 1.0f);
    const ColorRGBA& a = g.m_Keys[group.entries[i - 1]];
    const ColorRGBA& b = g.m_Keys[group.entries[i]];
    store(out, ColorRGBA(BlendChannel(a.r, b.r, f), BlendChannel(a.g, b.g, f), BlendChannel(a.b, b.b, f), BlendChannel(a.a, b.a, f)));
}

// A NaN channel (a NaN key, or infinite keys blended) packs as 0 instead of reaching the conversion.
uint32_t PackColor(const ColorRGBA& c)
{
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i)
        packed |= static_cast<uint32_t>(ClampWithNaN(c[i], 0.0f, 1.0f, 0.0f) * 255.0f + 0.5f) << (8 * i);
    return packed;
}
} // namespace

Gradient::Gradient() : m_ColorTimes {}, m_AlphaTimes {}, m_NumColorKeys(2), m_NumAlphaKeys(2), m_Mode(kBlend)
{
    m_Keys[0] = m_Keys[1] = ColorRGBA(1, 1, 1, 1);
    for (int i = 2; i < kMaxKeys; ++i)
        m_Keys[i] = ColorRGBA(0, 0, 0, 0);
    m_ColorTimes[1] = m_AlphaTimes[1] = 65535;
}

void Gradient::SetColorKeys(const GradientColorKey* keys, int count)
{
    const int n = std::clamp(count, 0, kMaxKeys);
    for (int i = 0; i < n; ++i)
    {
        m_Keys[i].r = keys[i].color.r;
        m_Keys[i].g = keys[i].color.g;
        m_Keys[i].b = keys[i].color.b;
        m_ColorTimes[i] = QuantizeTime(keys[i].time);
    }
    m_NumColorKeys = static_cast<uint8_t>(n);
    SortKeys(m_ColorTimes, n, [this](int a, int b) {
        std::swap(m_Keys[a].r, m_Keys[b].r);
        std::swap(m_Keys[a].g, m_Keys[b].g);
        std::swap(m_Keys[a].b, m_Keys[b].b);
    });
    ValidateColorKeys();
}

void Gradient::SetAlphaKeys(const GradientAlphaKey* keys, int count)
{
    const int n = std::clamp(count, 0, kMaxKeys);
    for (int i = 0; i < n; ++i)
    {
        m_Keys[i].a = keys[i].alpha;
        m_AlphaTimes[i] = QuantizeTime(keys[i].time);
    }
    m_NumAlphaKeys = static_cast<uint8_t>(n);
    SortKeys(m_AlphaTimes, n, [this](int a, int b) { std::swap(m_Keys[a].a, m_Keys[b].a); });
    ValidateAlphaKeys();
}

void Gradient::SetKeys(const GradientColorKey* colorKeys, int colorCount, const GradientAlphaKey* alphaKeys, int alphaCount)
{
    SetColorKeys(colorKeys, colorCount);
    SetAlphaKeys(alphaKeys, alphaCount);
}

void Gradient::ValidateColorKeys()
{
    // Read data may claim more keys than the arrays hold.
    if (m_NumColorKeys > kMaxKeys)
        m_NumColorKeys = kMaxKeys;
    if (m_NumColorKeys >= 2)
        return;
    m_NumColorKeys = 2;
    m_Keys[1].r = m_Keys[0].r;
    m_Keys[1].g = m_Keys[0].g;
    m_Keys[1].b = m_Keys[0].b;
    m_ColorTimes[0] = 0;
    m_ColorTimes[1] = 65535;
}

void Gradient::ValidateAlphaKeys()
{
    // Read data may claim more keys than the arrays hold.
    if (m_NumAlphaKeys > kMaxKeys)
        m_NumAlphaKeys = kMaxKeys;
    if (m_NumAlphaKeys >= 2)
        return;
    m_NumAlphaKeys = 2;
    m_Keys[1].a = m_Keys[0].a;
    m_AlphaTimes[0] = 0;
    m_AlphaTimes[1] = 65535;
}

ColorRGBA Gradient::Evaluate(float t) const
{
    ColorRGBA result;
    EvaluateGroup(*this, KeyGroup { m_ColorTimes, m_NumColorKeys }, t,
                  [](ColorRGBA& out, const ColorRGBA& c) {
                      out.r = c.r;
                      out.g = c.g;
                      out.b = c.b;
                  },
                  result);
    EvaluateGroup(*this, KeyGroup { m_AlphaTimes, m_NumAlphaKeys }, t, [](ColorRGBA& out, const ColorRGBA& c) { out.a = c.a; }, result);
    return result;
}

bool Gradient::Equals(const Gradient& a, const Gradient& b)
{
    if (a.m_Mode != b.m_Mode || a.m_NumColorKeys != b.m_NumColorKeys || a.m_NumAlphaKeys != b.m_NumAlphaKeys)
        return false;
    if (!std::equal(a.m_ColorTimes, a.m_ColorTimes + a.m_NumColorKeys, b.m_ColorTimes) ||
        !std::equal(a.m_AlphaTimes, a.m_AlphaTimes + a.m_NumAlphaKeys, b.m_AlphaTimes))
        return false;
    const int entries = std::min<int>(std::max(a.m_NumColorKeys, a.m_NumAlphaKeys), kMaxKeys);
    return std::memcmp(a.m_Keys, b.m_Keys, sizeof(ColorRGBA) * entries) == 0;
}

void BakeGradient(const Gradient& gradient, BakedGradient& out)
{
    out = BakedGradient {};
    float* times = out.times;
    int count = 0;
    for (int i = 0; i < gradient.m_NumColorKeys; ++i)
        times[count++] = gradient.m_ColorTimes[i] / kTimeScale;
    for (int i = 0; i < gradient.m_NumAlphaKeys; ++i)
        times[count++] = gradient.m_AlphaTimes[i] / kTimeScale;

    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count;)
        {
            if (times[j] == times[i])
                times[j] = times[--count];
            else
                ++j;
        }

    // In fixed mode each sample lies just before a key.
    if (gradient.m_Mode == Gradient::kFixed)
        for (int i = 0; i < count; ++i)
            times[i] -= 1.0f / kTimeScale;

    std::stable_sort(times, times + count);
    // The last sample is always at time 1; with sixteen distinct times the largest becomes 1.
    if (count <= 15)
        ++count;
    times[count - 1] = 1.0f;
    const int padded = (count + 3) & ~3;
    for (int i = count; i < padded; ++i)
        times[i] = 1.0f;

    for (int i = 0; i < padded; ++i)
        out.colors[i] = PackColor(gradient.Evaluate(times[i]));
    for (int i = 1; i < count; ++i)
        out.invSpans[i] = 1.0f / std::max(times[i] - times[i - 1], 1e-6f);
    out.count = count;
}
