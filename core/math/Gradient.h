#pragma once

#include <cstdint>

#include "core/math/ColorRGBA.h"

class SafeBinaryRead;
class StreamedBinaryRead;
class StreamedBinaryWrite;
class TypeTreeBuilder;

struct GradientColorKey
{
    ColorRGBA color;
    float time;
};

struct GradientAlphaKey
{
    float alpha;
    float time;
};

// Up to eight colour keys (r, g, b of an entry) and eight alpha keys (a of an entry) with
// times stored as time * 65535.
class Gradient
{
public:
    static constexpr int kMaxKeys = 8;

    enum Mode
    {
        kBlend = 0,
        kFixed = 1
    };

    ColorRGBA m_Keys[kMaxKeys];
    uint16_t m_ColorTimes[kMaxKeys];
    uint16_t m_AlphaTimes[kMaxKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;
    int32_t m_Mode;

    Gradient();

    // The first eight keys are used; keys are sorted by time, equal times keeping their order.
    // Fewer than two keys become two spanning 0..1 with the colour of the first.
    void SetColorKeys(const GradientColorKey* keys, int count);
    void SetAlphaKeys(const GradientAlphaKey* keys, int count);
    void SetKeys(const GradientColorKey* colorKeys, int colorCount, const GradientAlphaKey* alphaKeys, int alphaCount);
    // Brings a key count into 2..8 (fewer than two become two spanning 0..1 with the first colour).
    void ValidateColorKeys();
    void ValidateAlphaKeys();

    // t in [0, 1].
    ColorRGBA Evaluate(float t) const;

    static bool Equals(const Gradient& a, const Gradient& b);

    // Serialized as "Gradient" version 2; version 1 stored each key as one packed "rgba".
    // Every read ends with both validations. Transfer is instantiated for each pass.
    static const char* GetTypeString() { return "Gradient"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void TransferTypeTree(TypeTreeBuilder& transfer);
    void TransferSafeBinaryRead(SafeBinaryRead& transfer);
    void TransferStreamedRead(StreamedBinaryRead& transfer);
    void TransferStreamedWrite(StreamedBinaryWrite& transfer);
};

// Sixteen sample times with their packed colours, for the particle system's colour lookups.
struct BakedGradient
{
    uint32_t colors[16]; // r in the lowest byte
    float times[16];
    float invSpans[16];
    int32_t count;
    float unused[3];
};

void BakeGradient(const Gradient& gradient, BakedGradient& out);
