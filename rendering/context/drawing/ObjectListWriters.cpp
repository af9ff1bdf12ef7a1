/*
 * Puts a node's light and reflection-probe ranges where the shaders of the standard draw path read
 * them. A writer compares the incoming range with the one it remembers and returns early on a
 * match. Otherwise it flushes queued draws where needed and stores the new vectors twice, in the
 * device's built-in values and in the batcher's per-instance sheet. Nodes must therefore be handed
 * over in draw order, ahead of their draw request.
 */
#include "rendering/context/drawing/ObjectListWriters.h"

#include <algorithm>

#include "core/math/Vector3f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/DynamicPropertySheet.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"

namespace
{
    // "zeroza_LightData", "zeroza_LightIndices0", "zeroza_LightIndices1", "zeroza_ReflectionProbeData".
    constexpr int32_t kLightDataVector = 115;
    constexpr int32_t kLightIndices0Vector = 116;
    constexpr int32_t kLightIndices1Vector = 117;
    constexpr int32_t kReflectionProbeDataVector = 118;

    // Packs four consecutive list entries as floats, with 0 in the lanes past the end. With six
    // lights, `first` = 4 gives entries 4 and 5 followed by two zeros; a null list gives four
    // zeros. A 0 can also be a real index, so the count decides which lanes hold lights.
    Vector4f IndicesFrom(const PerDrawLightRange& lights, int32_t first)
    {
        float values[4] = {};
        for (int32_t i = 0; i < 4; ++i)
            values[i] = first + i < lights.count && lights.indices != nullptr ? float(lights.indices[first + i]) : 0.0f;
        return Vector4f(values[0], values[1], values[2], values[3]);
    }
}

bool ObjectLightDataWriter::SameAsLast(const PerDrawLightRange& lights) const
{
    if (!m_Written || lights.count != m_Count || lights.mainLight != m_MainLight)
        return false;
    // Position by position: a pipeline lights an object with the first of its
    // lights up to its own limit, so the same lights in another order differ.
    return std::equal(lights.indices, lights.indices + lights.count, lights.count > kCachedIndices ? m_Entries : m_Indices);
}

void ObjectLightDataWriter::SetForNode(const PerDrawLightRange& lights)
{
    if (SameAsLast(lights))
        return;
    m_Written = true;
    m_Count = lights.count;
    m_MainLight = lights.mainLight;
    // Kept as a pointer, not a copy, so a list above eight lights must stay alive and unchanged
    // for as long as this writer is in use.
    m_Entries = lights.indices;
    for (int32_t i = 0; i < std::min(lights.count, kCachedIndices); ++i)
        m_Indices[i] = lights.indices[i];
    // Pending draws keep the values they were queued with.
    m_Batcher.FlushDrawRequests();
    BuiltinShaderParamValues& builtins = m_Batcher.GetBuiltins();
    DynamicPropertySheet& sheet = m_Batcher.GetPerInstanceSheet();
    if (m_LightIndices)
    {
        const Vector4f first = IndicesFrom(lights, 0);
        const Vector4f second = IndicesFrom(lights, 4);
        SetBuiltinVectorProperty(sheet, kLightIndices0Vector, first, false);
        SetBuiltinVectorProperty(sheet, kLightIndices1Vector, second, false);
        builtins.vectors[kLightIndices0Vector] = first;
        if (lights.count > 4)
            builtins.vectors[kLightIndices1Vector] = second;
    }
    const Vector4f data(float(lights.start), float(lights.count), lights.mainLight ? 1.0f : 0.0f, 0.0f);
    builtins.vectors[kLightDataVector] = data;
    builtins.paramsDirty = true;
    SetBuiltinVectorProperty(sheet, kLightDataVector, data, false);
}

void ObjectProbeDataWriter::SetForNode(const PerDrawLightRange& probes)
{
    if (m_Written && probes.count == m_Count && std::equal(probes.indices, probes.indices + probes.count, m_Indices))
        return;
    m_Written = true;
    m_Count = probes.count;
    // No entries are copied here, whatever the count: the next comparison reads the previous
    // node's list through this pointer.
    m_Indices = probes.indices;
    DynamicPropertySheet& sheet = m_Batcher.GetPerInstanceSheet();
    // An empty sheet holds no values that a queued draw could lose, so the open batch is left to
    // grow.
    if (sheet.GetPropertyCount() != 0 || sheet.HasDynamicEntries())
        m_Batcher.FlushDrawRequests();
    // Probe starts count from the first probe entry; adding the light entries turns them into
    // positions in the combined buffer. With 40 light entries, a start of 3 is written as 43.
    const Vector4f data(float(probes.start + m_LightEntryCount), float(probes.count), 0.0f, 0.0f);
    BuiltinShaderParamValues& builtins = m_Batcher.GetBuiltins();
    builtins.vectors[kReflectionProbeDataVector] = data;
    builtins.paramsDirty = true;
    SetBuiltinVectorProperty(sheet, kReflectionProbeDataVector, data, false);
}
