/*
 * Fills one node's constants block by block: one step reduces the declared blocks to those the
 * per-object flags call for, and another writes the blocks of such a mask. Values are first
 * gathered as full-precision Vector4f rows in table order, then one shared writer places them at
 * the layout's offset and packs entries to half precision where both the layout and the entry
 * allow it. Blocks outside the mask leave their output bytes untouched. The same matrix inverse
 * serves the current and the previous transform.
 */
#include "rendering/context/srpbatcher/PerDrawConstants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/SphericalHarmonicsL2.h"
#include "core/math/Vector3f.h"
#include "graphics/shaders/BuiltinBatchingNames.h"
#include "graphics/shaders/PerDrawLayout.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "rendering/context/srpbatcher/PerDrawProbeValues.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"

namespace
{
// Negative scale, as the device's winding inversion reads the transform type.
constexpr uint8_t kTransformOddNegativeScale = 1u << 2;

struct BlockCondition
{
    uint32_t block;
    uint32_t perObjectBits;
};
// Blocks missing from this table do not depend on the flags. Where two bits are listed, either one
// keeps the block.
const BlockCondition kConditionalBlocks[] = {
    {kPerDrawSH, kPerObjectLightProbe},
    {kPerDrawProbeVolume, kPerObjectLightProbeProxyVolume},
    {kPerDrawProbesOcclusion, kPerObjectOcclusionProbe},
    {kPerDrawMotion, kPerObjectMotionVectors},
    {kPerDrawSpecCube0HDR, kPerObjectReflectionProbes},
    {kPerDrawSpecCube1HDR, kPerObjectReflectionProbes},
    {kPerDrawLightData, kPerObjectLightData | kPerObjectLightIndices},
};

float BitsAsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void StoreRow(uint8_t* at, const Vector4f& row, bool half)
{
    if (!half)
    {
        std::memcpy(at, &row, sizeof(row));
        return;
    }
    // A half row takes 8 bytes instead of 16, which is the step the block writer advances by.
    const uint16_t halves[4] = {FloatToHalfBits(row.x), FloatToHalfBits(row.y), FloatToHalfBits(row.z), FloatToHalfBits(row.w)};
    std::memcpy(at, halves, sizeof(halves));
}

// `rows` holds the block's entries in table order, one Vector4f per row.
void WriteBlock(const PerDrawLayout& layout, int32_t block, const Vector4f* rows, uint8_t* out)
{
    uint8_t* base = out + layout.blockOffsets[block];
    if (!layout.halfPrecision)
    {
        // Full-precision entries follow each other row by row.
        std::memcpy(base, rows, size_t(GetPerDrawBlockSize(block, false)));
        return;
    }
    const BuiltinPerDrawProperty* entries = BuiltinPerDrawBlockTable[block].properties;
    // An entry with zero rows ends the table. The source pointer runs on across entries, so the
    // caller's rows must follow the table without gaps, even though the destination offsets may
    // have them.
    for (int32_t entry = 0; entries[entry].rowCount != 0; ++entry)
    {
        const bool half = entries[entry].halfCapable;
        uint8_t* at = base + GetPerDrawEntryOffset(block, entry, true);
        for (int32_t row = 0; row < entries[entry].rowCount; ++row)
        {
            StoreRow(at, *rows++, half);
            at += half ? 8 : 16;
        }
    }
}

// The shaders read a matrix as its four columns.
void MatrixRows(const Matrix4x4f& m, Vector4f* rows)
{
    std::memcpy(rows, m.m_Data, sizeof(m.m_Data));
}

int32_t BlockIndex(uint32_t bit)
{
    // The bit's position is the block's table index: 0x40 gives 6. The argument must not be zero,
    // for which the builtin has no defined result.
    return __builtin_ctz(bit);
}

void WriteTransform(const PerDrawLayout& layout, const PerDrawNodeInputs& in, uint8_t* out)
{
    const RendererRenderData& data = in.node->renderData;
    Vector4f rows[10];
    MatrixRows(data.worldMatrix, rows);
    MatrixRows(PerDrawWorldToObject(data.worldMatrix), rows + 4);
    float fade = in.lodFade.fade / 65535.0f;
    // Clearing the low 12 bits leaves 16 steps: a fade of 0x8FFF is written as about 0.562 and its
    // quantized value, from 0x8000, as about 0.5.
    float quantized = (in.lodFade.fade & ~0xFFFu) / 65535.0f;
    // State 3 is told apart from state 2 by the sign alone; the magnitudes are the same.
    if (in.lodFade.state == 3)
    {
        fade = -fade;
        quantized = -quantized;
    }
    // The word's bits are copied unchanged, not converted to a number, so the shader has to
    // reinterpret them as an integer.
    rows[8] = Vector4f(fade, quantized, BitsAsFloat(in.lodFade.word), 0);
    rows[9] = Vector4f(0, 0, 0, (data.transformType & kTransformOddNegativeScale) ? -1.0f : 1.0f);
    WriteBlock(layout, BlockIndex(kPerDrawTransform), rows, out);
}

void WriteLightmapST(const PerDrawLayout& layout, uint32_t perObjectData, const RendererRenderData& data, uint8_t* out)
{
    Vector4f rows[2] = {};
    // Indices 0xFFFE and 0xFFFF stand for no lightmap in both tests. One valid index is enough to
    // write both rows; otherwise they stay zero.
    const bool lightmapped = data.lightmapIndex < 0xFFFE || data.dynamicLightmapIndex <= 0xFFFD;
    if ((perObjectData & kPerObjectLightmaps) && lightmapped)
    {
        // Static batched nodes get the identity, scale 1 and offset 0, in place of their own scale
        // and offset.
        const bool staticBatched = data.staticBatchSubMeshCount != 0;
        rows[0] = staticBatched ? Vector4f(1, 1, 0, 0) : data.lightmapST;
        rows[1] = staticBatched ? Vector4f(1, 1, 0, 0) : data.dynamicLightmapST;
    }
    WriteBlock(layout, BlockIndex(kPerDrawLightmapST), rows, out);
}

void WriteMotion(const PerDrawLayout& layout, const PerDrawNodeInputs& in, uint8_t* out)
{
    const RendererRenderData& data = in.node->renderData;
    // For a node that did not move, the stored previous matrix is ignored and the current one is
    // used, so the transform contributes no motion.
    const Matrix4x4f& previous = in.movedThisFrame ? data.previousWorldMatrix : data.worldMatrix;
    Vector4f rows[9];
    MatrixRows(previous, rows);
    MatrixRows(PerDrawWorldToObject(previous), rows + 4);
    const uint32_t motionMode = RendererFlags::kMotionVectors.Get(data.flags);
    // Mode 0 gives y = 1 and w = 0, mode 2 gives y = 0 and w = 1, and other modes give 1 for both.
    rows[8] = Vector4f((in.node->GetNodeFlags() & (1u << 9)) ? 1.0f : 0.0f, motionMode == 2 ? 0.0f : 1.0f, -0.001f, motionMode != 0 ? 1.0f : 0.0f);
    WriteBlock(layout, BlockIndex(kPerDrawMotion), rows, out);
}

void WriteLightData(const PerDrawLayout& layout, uint32_t perObjectData, const PerDrawLightRange* lights, uint8_t* out)
{
    Vector4f rows[3] = {};
    if (lights != nullptr)
    {
        rows[0] = Vector4f(float(lights->start), float(lights->count), lights->mainLight ? 1.0f : 0.0f, 0);
        if ((perObjectData & kPerObjectLightIndices) && lights->indices != nullptr)
        {
            float* indices = &rows[1].x;
            // Two rows hold eight indices. With 11 lights the first row still says 11, but only
            // the first eight indices are written; unused places stay zero.
            const int32_t count = lights->count < 8 ? lights->count : 8;
            for (int32_t i = 0; i < count; ++i)
                indices[i] = float(lights->indices[i]);
        }
    }
    WriteBlock(layout, BlockIndex(kPerDrawLightData), rows, out);
}

void WriteProbeVolumeDefaults(const PerDrawLayout& layout, uint8_t* out)
{
    Vector4f rows[7] = {};
    Matrix4x4f identity;
    identity.SetIdentity();
    MatrixRows(identity, rows + 1);
    // Row 0 and row 6 stay zero around the identity matrix in rows 1 to 4.
    rows[5] = Vector4f(1, 1, 1, 0);
    WriteBlock(layout, BlockIndex(kPerDrawProbeVolume), rows, out);
}
}  // namespace

uint32_t ReducePerDrawBlockMask(uint32_t declared, const uint32_t* perObjectData)
{
    if (perObjectData == nullptr)
        return declared & (kPerDrawTransform | kPerDrawRenderingLayer);
    uint32_t mask = declared;
    // For example, declared 0x49 with only the light probe flag keeps transform and SH but drops
    // motion, giving 0x09.
    for (const BlockCondition& condition : kConditionalBlocks)
        if ((*perObjectData & condition.perObjectBits) == 0)
            mask &= ~condition.block;
    return mask;
}

Matrix4x4f PerDrawWorldToObject(const Matrix4x4f& world)
{
    Vector3f axes[3] = {world.GetAxis(0), world.GetAxis(1), world.GetAxis(2)};
    const float meanSquared = (Dot(axes[0], axes[0]) + Dot(axes[1], axes[1]) + Dot(axes[2], axes[2])) / 3.0f;
    Matrix4x4f result;
    std::memset(result.m_Data, 0, sizeof(result.m_Data));
    result.m_Data[15] = 1;
    // The zero-scale result has a zero 3x3 part and no translation, with 1 in the last element;
    // returning here also avoids dividing by zero below.
    if (meanSquared < 1e-30f)
        return result;
    // Normalising keeps the determinant test scale-free.
    const float norm = 1.0f / std::sqrt(meanSquared);
    for (Vector3f& axis : axes)
        axis = axis * norm;
    const float determinant = Dot(axes[0], Cross(axes[1], axes[2]));
    if (std::fabs(determinant) <= 1e-6f)
    {
        Matrix4x4f scaled = world;
        // If the general inverse fails too, the caller gets the same zeroed matrix as for zero
        // axes.
        if (!InvertMatrixGeneral(world, scaled))
            return result;
        return scaled;
    }
    // Rows of the inverse are the cross products of the columns over the determinant.
    const Vector3f rows[3] = {Cross(axes[1], axes[2]), Cross(axes[2], axes[0]), Cross(axes[0], axes[1])};
    // The cross products carry the norm squared and the determinant the norm cubed, so one factor
    // of the norm restores the true scale. With a uniform scale of 2 the norm is 0.5, the
    // determinant 1 and the factor 0.5, which is the inverse scale.
    const float scale = norm / determinant;
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 3; ++column)
            result.Get(row, column) = (&rows[row].x)[column] * scale;
    // The translation is the negated position taken through the inverse 3x3 part, so that part
    // must be complete first.
    const Vector3f position = world.GetPosition();
    for (int32_t row = 0; row < 3; ++row)
        result.Get(row, 3) = -(result.Get(row, 0) * position.x + result.Get(row, 1) * position.y + result.Get(row, 2) * position.z);
    return result;
}

void WritePerDrawConstants(const PerDrawLayout& layout, uint32_t mask, uint32_t perObjectData, const PerDrawNodeInputs& in, uint8_t* out)
{
    const RendererRenderData& data = in.node->renderData;
    if (mask & kPerDrawTransform)
        WriteTransform(layout, in, out);
    if (mask & kPerDrawRenderingLayer)
    {
        const Vector4f row(BitsAsFloat(data.renderingLayerMask), 0, 0, 0);
        WriteBlock(layout, BlockIndex(kPerDrawRenderingLayer), &row, out);
    }
    if (mask & kPerDrawLightmapST)
        WriteLightmapST(layout, perObjectData, data, out);
    if (mask & kPerDrawSH)
    {
        Vector4f rows[SphericalHarmonicsL2::kShaderVectorCount];
        // When the selection has nothing to write, the block's bytes in the output keep whatever
        // they held before.
        if (SelectPerDrawSH(*in.node, in.ambientSH, rows))
            WriteBlock(layout, BlockIndex(kPerDrawSH), rows, out);
    }
    if (mask & kPerDrawProbeVolume)
        WriteProbeVolumeDefaults(layout, out);
    if (mask & kPerDrawProbesOcclusion)
    {
        // Batched nodes carry no property block.
        const Vector4f row = SelectPerDrawProbeOcclusion(*in.node, nullptr);
        WriteBlock(layout, BlockIndex(kPerDrawProbesOcclusion), &row, out);
    }
    if (mask & kPerDrawMotion)
        WriteMotion(layout, in, out);
    if (mask & kPerDrawLightData)
        WriteLightData(layout, perObjectData, in.lights, out);
    // Reflection probes reach drawing later: both probes are empty.
    const Vector4f empty[3] = {};
    for (uint32_t bit : {kPerDrawSpecCube0HDR, kPerDrawSpecCube1HDR, kPerDrawSpecCube0Box, kPerDrawSpecCube1Box})
        if (mask & bit)
            WriteBlock(layout, BlockIndex(bit), empty, out);
}
