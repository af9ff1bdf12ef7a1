/*
 * Puts per-draw shader values (SH lighting, LOD fade, rendering layer, transform sign) where the
 * next draws read them. The free functions that take the builtins write the device values at once;
 * the writer classes also feed the batcher's per-instance sheet. A writer compares a new value
 * with its last one, and on a change the pending requests are drawn before anything is
 * overwritten. An instanced value goes to the device values alone and leaves the pending requests
 * undrawn.
 */
#include "rendering/camera/drawing/PerDrawValueWriters.h"

#include <algorithm>
#include <bit>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/ShaderKeywordSet.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"

namespace
{
    constexpr float kLODFadeScale = 1.0f / 65535.0f;

    Vector4f LODFadeVector(uint16_t value, uint8_t mode)
    {
        // Mode 3 negates both lanes. y keeps only the top four bits of value: 0x1230 in mode 1
        // gives x = 4656 / 65535 and y = 4096 / 65535, about 0.071 and 0.0625.
        const float scale = mode == 3 ? -kLODFadeScale : kLODFadeScale;
        return Vector4f(float(value) * scale, float(value & 0xF000) * scale, 0, 0);
    }

    bool SameVectors(const Vector4f* a, const Vector4f* b)
    {
        return std::equal(a, a + kSHVectorCount, b, [](const Vector4f& x, const Vector4f& y) {
            return x.x == y.x && x.y == y.y && x.z == y.z && x.w == y.w;
        });
    }
}

void SetBuiltinVectorProperty(DynamicPropertySheet& sheet, int32_t vectorIndex, const Vector4f& value, bool color)
{
    const FastPropertyName name = BuiltinPropertyName(FastPropertyName::kBuiltinVectorTag, vectorIndex);
    // An entry still in the queue is merged first, so that the lookup below finds and overwrites
    // it instead of queueing the same name twice. Colours skip the queue because
    // AddPendingProperty takes no flags.
    if (sheet.FindPendingProperty(name, kShaderPropertyVector) >= 0)
        sheet.FlushPendingProperties();
    if (color || sheet.FindPropertyIndex(name, kShaderPropertyVector) >= 0)
        sheet.SetVector(name, &value.x, color ? uint32_t(kShaderPropertyColor) : 0u);
    else
        sheet.AddPendingProperty(name, kShaderPropertyVector, 1, &value.x);
}

void WriteBatchedVector(DrawBatcher& batcher, int32_t vectorIndex, const Vector4f& value)
{
    // The pending requests were collected under the old value, so they must be drawn before either
    // store changes.
    batcher.FlushDrawRequests();
    WriteBuiltinVector(batcher.GetBuiltins(), vectorIndex, value);
    SetBuiltinVectorProperty(batcher.GetPerInstanceSheet(), vectorIndex, value, false);
}

void SetWorldTransformSign(BuiltinShaderParamValues& builtins, bool negative)
{
    builtins.vectors[kPerDrawWorldTransformParams].w = negative ? -1.0f : 1.0f;
    // Only w is changed, past WriteBuiltinVector, so the dirty flag is raised by hand.
    builtins.paramsDirty = true;
}

void SetSHVectors(BuiltinShaderParamValues& builtins, ShaderKeywordSet& keywords, const Vector4f* sh, bool enable)
{
    keywords.Set(kKeywordLightprobeSH, enable);
    for (int32_t i = 0; i < kSHVectorCount; ++i)
        WriteBuiltinVector(builtins, kPerDrawSHAr + i, sh[i]);
}

void SetLODFadeDirect(BuiltinShaderParamValues& builtins, ShaderKeywordSet& keywords, uint16_t value, uint8_t mode)
{
    WriteBuiltinVector(builtins, kPerDrawLODFade, LODFadeVector(value, mode));
    SetLODCrossFadeKeyword(keywords, mode == 2 || mode == 3);
}

void SetLODCrossFadeKeyword(ShaderKeywordSet& keywords, bool on)
{
    keywords.Set(kKeywordLODFadeCrossfade, on);
}

SHWriter::SHWriter(DrawBatcher& batcher, ShaderKeywordSet& keywords) : m_Batcher(batcher), m_Keywords(keywords)
{
    std::fill_n(m_Last, kSHVectorCount, Vector4f(0, 0, 0, 0));
    // These defaults match m_LastNoSH = true and m_Known = true, so a first Update with the same
    // vectors and no SH writes nothing.
    m_Last[kSHVectorCount - 1].w = 1;
    SetSHVectors(batcher.GetBuiltins(), keywords, m_Last, false);
}

void SHWriter::Set(const Vector4f* sh, bool enable)
{
    m_Keywords.Set(kKeywordLightprobeSH, enable);
    for (int32_t i = 0; i < kSHVectorCount; ++i)
    {
        WriteBuiltinVector(m_Batcher.GetBuiltins(), kPerDrawSHAr + i, sh[i]);
        SetBuiltinVectorProperty(m_Batcher.GetPerInstanceSheet(), kPerDrawSHAr + i, sh[i], false);
    }
}

void SHWriter::Update(const Vector4f* sh, bool noSH)
{
    const bool instanced = m_Batcher.HasInstanced(kInstancedObjectData);
    // The comparison is exact, so a NaN component counts as a change on each call.
    if (!instanced && m_Known && noSH == m_LastNoSH && SameVectors(sh, m_Last))
        return;
    if (instanced)
        SetSHVectors(m_Batcher.GetBuiltins(), m_Keywords, sh, !noSH);
    else
    {
        m_Batcher.FlushDrawRequests();
        Set(sh, !noSH);
    }
    std::copy_n(sh, kSHVectorCount, m_Last);
    m_LastNoSH = noSH;
    m_Known = true;
}

LODFadeWriter::LODFadeWriter(DrawBatcher& batcher) : m_Batcher(batcher)
{
    WriteBuiltinVector(batcher.GetBuiltins(), kPerDrawLODFade, Vector4f(0, 0, 0, 0));
}

void LODFadeWriter::Set(uint16_t value, uint8_t mode)
{
    const Vector4f fade = LODFadeVector(value, mode);
    if (m_Batcher.HasInstanced(kInstancedLODFade))
    {
        WriteBuiltinVector(m_Batcher.GetBuiltins(), kPerDrawLODFade, fade);
        m_LastValue = value;
        m_LastMode = mode;
        return;
    }
    // Only the bits a mode's shaders read count as a change.
    const int shift = mode == 2 || mode == 3 ? 12 : (mode == 1 ? 4 : 16);
    // A shift of 16 leaves only the mode to compare. In mode 1, 0x1230 and 0x123F both shift to
    // 0x123 and are skipped; in mode 2, 0x1FFF and 0x2000 give 1 and 2 and are written.
    const bool changed = mode != m_LastMode || (shift < 16 && (value >> shift) != (m_LastValue >> shift));
    if (!changed)
        return;
    WriteBatchedVector(m_Batcher, kPerDrawLODFade, fade);
    m_LastValue = value;
    m_LastMode = mode;
}

RenderingLayerWriter::RenderingLayerWriter(DrawBatcher& batcher) : m_Batcher(batcher)
{
    WriteBuiltinVector(batcher.GetBuiltins(), kPerDrawRenderingLayer, Vector4f(0, 0, 0, 0));
}

void RenderingLayerWriter::Set(uint32_t mask)
{
    // The mask's bits are kept, not its numeric value: a float has 24 bits of precision and would
    // round large masks.
    const Vector4f value(std::bit_cast<float>(mask), 0, 0, 0);
    if (m_Batcher.HasInstanced(kInstancedRenderingLayer))
        WriteBuiltinVector(m_Batcher.GetBuiltins(), kPerDrawRenderingLayer, value);
    else if (mask != m_LastMask)
        WriteBatchedVector(m_Batcher, kPerDrawRenderingLayer, value);
    m_LastMask = mask;
}
