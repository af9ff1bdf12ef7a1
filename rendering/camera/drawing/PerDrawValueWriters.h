#pragma once

#include <cstdint>

#include "core/math/Vector3f.h"

class DrawBatcher;
struct BuiltinShaderParamValues;
class ShaderKeywordSet;
class DynamicPropertySheet;

constexpr int32_t kSHVectorCount = 7;

// Writes a builtin vector into the per-instance sheet: found entries are
// overwritten, new ones queued; a colour is made linear in linear colour space.
void SetBuiltinVectorProperty(DynamicPropertySheet& sheet, int32_t vectorIndex, const Vector4f& value, bool color);

void SetWorldTransformSign(BuiltinShaderParamValues& builtins, bool negative);
void SetSHVectors(BuiltinShaderParamValues& builtins, ShaderKeywordSet& keywords, const Vector4f* sh, bool enable);
void SetLODFadeDirect(BuiltinShaderParamValues& builtins, ShaderKeywordSet& keywords, uint16_t value, uint8_t mode);
void SetLODCrossFadeKeyword(ShaderKeywordSet& keywords, bool on);

// Each writer remembers what it wrote last; a changed value first draws the
// batcher's pending requests, then goes into the device values and the sheet.
class SHWriter
{
public:
    SHWriter(DrawBatcher& batcher, ShaderKeywordSet& keywords);
    void Set(const Vector4f* sh, bool enable);
    // Nothing when the vectors and the flag are unchanged and nothing is instanced.
    void Update(const Vector4f* sh, bool noSH);
    // Someone else wrote the device values: the next Update writes whatever it gets.
    void Forget() { m_Known = false; }

private:
    DrawBatcher& m_Batcher;
    ShaderKeywordSet& m_Keywords;
    Vector4f m_Last[kSHVectorCount];
    bool m_LastNoSH = true;
    bool m_Known = true;
};

class LODFadeWriter
{
public:
    explicit LODFadeWriter(DrawBatcher& batcher);
    void Set(uint16_t value, uint8_t mode);

private:
    DrawBatcher& m_Batcher;
    uint16_t m_LastValue = 0;
    uint8_t m_LastMode = 0;
};

class RenderingLayerWriter
{
public:
    explicit RenderingLayerWriter(DrawBatcher& batcher);
    void Set(uint32_t mask);

private:
    DrawBatcher& m_Batcher;
    uint32_t m_LastMask = 0;
};

// Shared by the batched writers: flush, write the device value, add it to the sheet.
void WriteBatchedVector(DrawBatcher& batcher, int32_t vectorIndex, const Vector4f& value);
