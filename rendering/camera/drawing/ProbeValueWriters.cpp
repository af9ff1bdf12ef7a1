/*
 * Turns light-probe proxy volumes and pairs of reflection probes into the builtin vectors, matrix
 * and textures that draws read. The writers send the same values to the device values and to the
 * batcher's per-instance sheet, after drawing the pending requests. ReflectionProbeWriter skips
 * data identical to its last, while ProbeVolumeWriter writes on each call and leaves it to the
 * caller to avoid repeats. ApplyReflectionProbeState shares the packing code but touches only the
 * device values.
 */
#include "rendering/camera/drawing/ProbeValueWriters.h"

#include <cmath>
#include <cstring>

#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/textures/BuiltinTextures.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"

namespace
{
    constexpr float kMinimumExtentsSquared = 9.9999994e-11f;
    constexpr int32_t kProbeVectorCount = 8;

    Vector4f Point(const Vector3f& p, float w)
    {
        return Vector4f(p.x, p.y, p.z, w);
    }

    FastPropertyName BuiltinTextureName(int32_t index)
    {
        return BuiltinPropertyName(FastPropertyName::kBuiltinTextureTag, index);
    }

    // Vectors 100 to 107 in order: probe 0's HDR, box max, box min, position, then probe 1's.
    void ReflectionProbeVectors(const ReflectionProbeData& data, Vector4f out[kProbeVectorCount])
    {
        const ReflectionProbeSample& a = data.probes[0];
        const ReflectionProbeSample& b = data.probes[1];
        // Gives 1, 0 or -1: orders 3 and 1 give 1, equal orders give 0. Comparing instead of
        // subtracting cannot overflow.
        const float order = float((a.order > b.order) - (a.order < b.order));
        out[0] = a.hdrDecode;
        out[1] = Point(a.boxCenter + a.boxExtents, a.boxMaxW);
        // The spare w lanes carry scalars of the pair: blend here, the order sign in probe 1's box
        // min. A centre of (1, 0, 0) with extents (2, 2, 2) gives max (3, 2, 2) and min (-1, -2,
        // -2).
        out[2] = Point(a.boxCenter - a.boxExtents, data.blend);
        out[3] = a.position;
        out[4] = b.hdrDecode;
        out[5] = Point(b.boxCenter + b.boxExtents, b.boxMaxW);
        out[6] = Point(b.boxCenter - b.boxExtents, order);
        out[7] = b.position;
    }

    void WriteReflectionProbeDevice(BuiltinShaderParamValues& builtins, const ReflectionProbeData& data, const Vector4f* vectors)
    {
        for (int32_t i = 0; i < kProbeVectorCount; ++i)
            WriteBuiltinVector(builtins, kPerDrawSpecCube0HDR + i, vectors[i]);
        WriteBuiltinTexture(builtins, kPerDrawSpecCube0, TextureID(data.probes[0].cubeTexture), kTexDimCube);
        WriteBuiltinTexture(builtins, kPerDrawSpecCube1, TextureID(data.probes[1].cubeTexture), kTexDimCube);
    }
}

void SetDefaultProxyVolumeParams(ProbeVolumeParams& params)
{
    params.texture = params.secondTexture = GetDefaultTextureIDForDimension(kTexDim3D);
    params.parameter = 1;
    params.boxCenter = Vector3f(0, 0, 0);
    params.boxExtents = Vector3f(INFINITY, INFINITY, INFINITY);
    params.worldToObject.SetIdentity();
    params.flags[0] = params.flags[1] = 1;
}

void GetProxyVolumeParams(const dynamic_array<ProbeVolumeParams>& volumes, int32_t index, ProbeVolumeParams& out)
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index >= 0 && size_t(index) < volumes.size())
        out = volumes[size_t(index)];
    else
        SetDefaultProxyVolumeParams(out);
}

ProbeVolumeWriter::ProbeVolumeWriter(DrawBatcher& batcher, const ProbeVolumeParams& defaults) : m_Batcher(batcher)
{
    BuiltinShaderParamValues& builtins = batcher.GetBuiltins();
    WriteBuiltinVector(builtins, kPerDrawProbeVolumeMin, Point(defaults.boxCenter - defaults.boxExtents, 0));
    WriteBuiltinVector(builtins, kPerDrawProbeVolumeSizeInv, Vector4f(1, 1, 1, 0));
    // The lanes are set one by one; x, where Set puts the enabled flag, keeps what the builtins
    // already held.
    Vector4f& params = builtins.vectors[kPerDrawProbeVolumeParams];
    params.y = defaults.flags[0] != 0 ? 1.0f : 0.0f;
    params.z = defaults.parameter;
    params.w = 0;
    builtins.matrices[kPerDrawProbeVolumeWorldToObject] = defaults.worldToObject;
    WriteBuiltinTexture(builtins, kPerDrawProbeVolumeSH, GetDefaultTextureIDForDimension(kTexDim3D), kTexDim3D);
}

void ProbeVolumeWriter::Set(const ProbeVolumeParams& volume, int32_t kind, bool enabled)
{
    const Vector3f& e = volume.boxExtents;
    // Extents near zero would make the divisions below blow up, so such a box gets a scale of 1,
    // as a disabled volume does. Infinite extents pass the test and give a scale of 0.
    const bool sized = enabled && Dot(e, e) > kMinimumExtentsSquared;
    // This first write draws the pending requests. The matrix and texture below are written
    // without a flush of their own and so must stay after it.
    WriteBatchedVector(m_Batcher, kPerDrawProbeVolumeMin, Point(volume.boxCenter - e, 0));
    // Half over the extents is one over the box size: extents (2, 1, 4) give (0.25, 0.5, 0.125),
    // which maps an offset from the box min to 0..1 inside the box.
    WriteBatchedVector(m_Batcher, kPerDrawProbeVolumeSizeInv, sized ? Vector4f(0.5f / e.x, 0.5f / e.y, 0.5f / e.z, 0) : Vector4f(1, 1, 1, 0));
    WriteBatchedVector(m_Batcher, kPerDrawProbeVolumeParams,
                       Vector4f(enabled ? 1.0f : 0.0f, volume.flags[0] != 0 ? 1.0f : 0.0f, volume.parameter, 0));
    BuiltinShaderParamValues& builtins = m_Batcher.GetBuiltins();
    builtins.matrices[kPerDrawProbeVolumeWorldToObject] = volume.worldToObject;
    m_Batcher.GetPerInstanceSheet().SetMatrix(BuiltinPropertyName(FastPropertyName::kBuiltinMatrixTag, kPerDrawProbeVolumeWorldToObject),
                                              volume.worldToObject, 0);
    const TextureID texture = kind == 3 ? volume.secondTexture : volume.texture;
    WriteBuiltinTexture(builtins, kPerDrawProbeVolumeSH, texture, kTexDim3D);
    m_Batcher.GetPerInstanceSheet().SetTextureRaw(BuiltinTextureName(kPerDrawProbeVolumeSH), texture, kTexDim3D, 0);
}

void ApplyReflectionProbeState(BuiltinShaderParamValues& builtins, const ReflectionProbeData& data)
{
    Vector4f vectors[kProbeVectorCount];
    ReflectionProbeVectors(data, vectors);
    WriteReflectionProbeDevice(builtins, data, vectors);
}

void ReflectionProbeWriter::Set(const ReflectionProbeData& data)
{
    // m_HasLast lets a first call with all-zero data through, although it equals the zeroed
    // m_Last. A byte difference such as -0 against 0 only costs an extra write.
    if (m_HasLast && std::memcmp(&data, &m_Last, sizeof(data)) == 0)
        return;
    m_Last = data;
    m_HasLast = true;
    // Must come before the device values and the sheet change, or the pending requests would be
    // drawn with the new probes.
    m_Batcher.FlushDrawRequests();
    Vector4f vectors[kProbeVectorCount];
    ReflectionProbeVectors(data, vectors);
    WriteReflectionProbeDevice(m_Batcher.GetBuiltins(), data, vectors);
    DynamicPropertySheet& sheet = m_Batcher.GetPerInstanceSheet();
    for (int32_t i = 0; i < kProbeVectorCount; ++i)
        SetBuiltinVectorProperty(sheet, kPerDrawSpecCube0HDR + i, vectors[i], false);
    sheet.SetTextureRaw(BuiltinTextureName(kPerDrawSpecCube0), TextureID(data.probes[0].cubeTexture), kTexDimCube, 0);
    sheet.SetTextureRaw(BuiltinTextureName(kPerDrawSpecCube1), TextureID(data.probes[1].cubeTexture), kTexDimCube, 0);
}
