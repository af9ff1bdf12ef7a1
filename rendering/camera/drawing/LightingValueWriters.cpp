/*
 * Writes per-object lighting values (lightmap placement, probe occlusion, main light colour) while
 * draws are being batched, skipping writes that would change nothing. Each writer remembers what
 * it last wrote and chooses between two routes. When the batcher reports the value as instanced,
 * it usually goes straight into the builtin values; otherwise it goes through WriteBatchedVector
 * or follows an explicit flush, since pending draws depend on the old value. The writers hold a
 * reference to the batcher, which must outlive them.
 */
#include "rendering/camera/drawing/LightingValueWriters.h"

#include <cmath>
#include <cstring>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"

namespace
{
    // Compared with the length of the four-component difference, not with each component: a change
    // of 1e-5 in all four gives 2e-5 and is written.
    constexpr float kProbeOcclusionTolerance = 1e-5f;
    constexpr float kMainLightFadeTolerance = 1e-6f;
    const Vector4f kDefaultST(1, 1, 0, 0);

    void WriteDevice(DrawBatcher& batcher, int32_t index, const Vector4f& value)
    {
        WriteBuiltinVector(batcher.GetBuiltins(), index, value);
    }

    float Distance(const Vector4f& a, const Vector4f& b)
    {
        const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z, w = a.w - b.w;
        return std::sqrt(x * x + y * y + z * z + w * w);
    }
}

LightmapScaleOffsetWriter::LightmapScaleOffsetWriter(DrawBatcher& batcher) : m_Batcher(batcher)
{
    // Sets the device values only. m_DefaultsWritten stays false, so the first node without a
    // lightmap still goes through Write.
    WriteDevice(batcher, kPerDrawLightmapST, kDefaultST);
    WriteDevice(batcher, kPerDrawDynamicLightmapST, kDefaultST);
}

void LightmapScaleOffsetWriter::SetForNode(const NodeLightmapST& node)
{
    // Statically batched nodes get the identity placement, just like nodes without a lightmap. A
    // run of such nodes causes one write, until a lightmapped node or Forget clears the flag.
    if (node.hasLightmap && !node.staticallyBatched)
    {
        Write(node.staticST, node.dynamicST, node.extraVertexStream);
        m_DefaultsWritten = false;
    }
    else if (!m_DefaultsWritten)
    {
        Write(kDefaultST, kDefaultST, node.extraVertexStream);
        m_DefaultsWritten = true;
    }
}

void LightmapScaleOffsetWriter::Write(const Vector4f& staticST, const Vector4f& dynamicST, const void* extraStream)
{
    // The direct route also needs an unchanged extra vertex stream; a new stream takes the batched
    // route even when the placement is instanced.
    if (m_Batcher.HasInstanced(kInstancedLightmapST) && extraStream == m_LastExtraStream)
    {
        WriteDevice(m_Batcher, kPerDrawLightmapST, staticST);
        WriteDevice(m_Batcher, kPerDrawDynamicLightmapST, dynamicST);
        return;
    }
    m_LastExtraStream = extraStream;
    WriteBatchedVector(m_Batcher, kPerDrawLightmapST, staticST);
    WriteBatchedVector(m_Batcher, kPerDrawDynamicLightmapST, dynamicST);
}

void SetVertexLitLightmapMatrix(DrawBatcher& batcher, const NodeLightmapST& node)
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    // Scale goes on the diagonal and offset into column 3. A placement of (0.5, 0.5, 0.25, 0)
    // takes u = 1 to 0.75 and v = 1 to 0.5.
    if (node.hasLightmap && !node.staticallyBatched)
    {
        matrix.Get(0, 0) = node.staticST.x;
        matrix.Get(1, 1) = node.staticST.y;
        matrix.Get(0, 3) = node.staticST.z;
        matrix.Get(1, 3) = node.staticST.w;
    }
    Matrix4x4f& current = batcher.GetBuiltins().matrices[kPerDrawLightmapMatrix];
    if (std::memcmp(&current, &matrix, sizeof matrix) == 0)
        return;
    // The draws batched so far were added under the previous matrix.
    batcher.FlushDrawRequests();
    current = matrix;
    // The matrix is written directly, without a helper that marks the values dirty, so the flag is
    // set by hand.
    batcher.GetBuiltins().paramsDirty = true;
}

Vector4f SelectProbeOcclusion(bool lit, int32_t ambientMode, const ShaderPropertySheet* block, const Vector4f& interpolated)
{
    constexpr int32_t kAmbientCustomProbes = 5;
    if (!lit || ambientMode < 2)
        return Vector4f(1, 1, 1, 1);
    if (ambientMode == kAmbientCustomProbes && block != nullptr)
    {
        const int32_t index =
            block->FindPropertyIndex(BuiltinPropertyName(FastPropertyName::kBuiltinVectorTag, kPerDrawProbesOcclusion), kShaderPropertyVector);
        // A block without this vector property falls through to the interpolated value.
        if (index >= 0)
            return block->GetVectorAt(index);
    }
    return interpolated;
}

ProbeOcclusionWriter::ProbeOcclusionWriter(DrawBatcher& batcher) : m_Batcher(batcher)
{
    // Puts the initial zeros on the device, so that m_Last matches it before the first comparison
    // in Set.
    WriteDevice(batcher, kPerDrawProbesOcclusion, m_Last);
}

void ProbeOcclusionWriter::Set(const Vector4f& occlusion)
{
    if (m_Batcher.HasInstanced(kInstancedProbeOcclusion))
    {
        m_Last = occlusion;
        WriteDevice(m_Batcher, kPerDrawProbesOcclusion, occlusion);
    }
    else if (Distance(occlusion, m_Last) > kProbeOcclusionTolerance)
    {
        // Updated only when a value is written, so small steps add up against the last written
        // value and cannot drift unnoticed.
        m_Last = occlusion;
        WriteBatchedVector(m_Batcher, kPerDrawProbesOcclusion, occlusion);
    }
}

void MainLightColorWriter::SetBeforeDraw(bool hasMainLight, float fade, const ColorRGBA& color)
{
    if (m_Batcher.HasInstanced(kInstancedObjectData))
    {
        // An instanced draw carries the fade in the w of the SHC vector, and the light colour
        // stays unfaded; SetAfterPass writes that colour.
        m_Fade = fade;
        m_Batcher.GetBuiltins().vectors[kPerDrawSHC].w = fade;
        m_Batcher.GetBuiltins().paramsDirty = true;
        return;
    }
    // The fade alone is compared; a change of color or hasMainLight does not cause a write.
    if (std::fabs(fade - m_Fade) <= kMainLightFadeTolerance)
        return;
    m_Fade = fade;
    // Without instancing the fade is multiplied in: colour (1, 0.5, 0, 1) at fade 0.5 becomes
    // (0.5, 0.25, 0, 0.5).
    const Vector4f faded = hasMainLight ? Vector4f(color.r * fade, color.g * fade, color.b * fade, color.a * fade) : Vector4f(0, 0, 0, 0);
    m_Batcher.FlushDrawRequests();
    WriteDevice(m_Batcher, kPerDrawLightColor0, faded);
    SetBuiltinVectorProperty(m_Batcher.GetPerInstanceSheet(), kPerDrawLightColor0, faded, false);
}

void MainLightColorWriter::SetAfterPass(const ColorRGBA& color)
{
    if (!m_Batcher.HasInstanced(kInstancedObjectData))
        return;
    m_Batcher.FlushDrawRequests();
    const Vector4f value(color.r, color.g, color.b, color.a);
    WriteDevice(m_Batcher, kPerDrawLightColor0, value);
    // Repeats the fade last given to SetBeforeDraw, which belongs with the unfaded colour.
    m_Batcher.GetBuiltins().vectors[kPerDrawSHC].w = m_Fade;
    SetBuiltinVectorProperty(m_Batcher.GetPerInstanceSheet(), kPerDrawLightColor0, value, false);
}
