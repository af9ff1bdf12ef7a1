/*
 * Fills instancing constant buffers for a run of instances, one layout entry at a time, so the
 * writer and the material lookup are settled once per entry instead of once per instance. Builtins
 * come from the render node or from the vectors that follow it in its batch slots. Other
 * properties come from the node's own sheet, then the material, then zeros. Entries with no usable
 * writer or a mismatched builtin are logged and zeroed.
 */
#include <cstring>

#include "core/log/Log.h"
#include "graphics/device/InstancingBufferFill.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/device/InstancingValueWriters.h"
#include "graphics/shaders/BuiltinInstancedProperties.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
// As wide as the widest writer reads, so falling back here stays in bounds for every component
// count.
constexpr float kZeros[kMaxInstancedValueFloats] = {};
constexpr float kOnes[4] = {1.0f, 1.0f, 1.0f, 1.0f};

const ShaderPropertySheet* SheetOf(const InstancedRenderNode& node)
{
    return node.sheets != nullptr ? node.sheets[0] : nullptr;
}

const float* FirstElement(const ShaderPropertySheet* sheet, FastPropertyName name, int32_t type, uint32_t components)
{
    // The writer reads `components` floats from the result, so a narrower element counts as
    // missing and the caller falls back: 16 bytes hold 4 floats, too few for an entry of 8
    // components.
    if (sheet == nullptr || uint32_t(GetShaderPropertyElementSize(type) / 4) < components)
        return nullptr;
    const int32_t index = sheet->FindPropertyIndex(name, type);
    return index < 0 ? nullptr : reinterpret_cast<const float*>(sheet->GetValueData() + ShaderPropertyDescriptor::Offset(sheet->GetDescriptor(index)));
}

int32_t SheetType(uint8_t shape)
{
    return shape == kInstancedMatrix ? kShaderPropertyMatrix : shape == kInstancedVector ? kShaderPropertyVector : kShaderPropertyFloat;
}

// The values of builtin `builtin` for one instance; null when the node has none to give.
const float* BuiltinValue(uint8_t builtin, const InstancedNodeSource& source, uint32_t instance, float* scratch)
{
    // The first slot of an instance holds its node index: at 3 slots per instance, instance 2
    // starts at slot 6.
    const InstancedBatchSlot* slots = source.slots + size_t(instance) * source.slotsPerInstance;
    const InstancedRenderNode& node = source.nodes[slots[0].item.nodeIndex];
    switch (builtin)
    {
    // Copies the bits as they are; a numeric conversion to float would change the pattern.
    case 0: std::memcpy(scratch, &node.renderingLayer, 4); return scratch;
    case 1:
    {
        const float sign = node.fadeMode == 3 ? -1.0f : 1.0f;
        scratch[0] = sign * float(node.lodFade) / 65535.0f;
        // The same fade in coarse steps, keeping bits 12 to 15: a fade of 0x8FFF gives about
        // 0.5625 above and 0x8000 / 65535, about 0.5, here.
        scratch[1] = sign * float(node.lodFade & 0xF000) / 65535.0f;
        return scratch;
    }
    case 2:
        scratch[0] = node.spriteData != nullptr ? 1.0f - 2.0f * node.spriteData[0] : 1.0f;
        scratch[1] = node.spriteData != nullptr ? 1.0f - 2.0f * node.spriteData[1] : 1.0f;
        return scratch;
    case 3: return node.spriteData != nullptr ? node.spriteData + 2 : kOnes;
    // Zero can stand for "absent" because slot 0 of an instance is taken by its item.
    case 11: return source.probeOcclusionSlot != 0 ? slots[source.probeOcclusionSlot].vector : kOnes;
    case 12:
    case 13: return source.lightmapSlot != 0 ? slots[source.lightmapSlot + builtin - 12].vector : kZeros;
    case 14: return node.worldMatrix;
    case 16: return node.previousWorldMatrix;
    case 15:
    case 17:
        InvertAffineForInstancing(builtin == 15 ? node.worldMatrix : node.previousWorldMatrix, scratch);
        return scratch;
    // Builtins 4 to 10 arrive here and read slots 1 to 7 of the instance.
    default: return source.hasSH ? slots[1 + builtin - 4].vector : kZeros;
    }
}
}  // namespace

void FillInstancingBuffersFromNodes(const InstancingFillTarget& target, uint32_t first, uint32_t count, const ShaderPropertySheet* material,
                                    const InstancedNodeSource& source)
{
    const BuiltinInstancedProperty* builtins = GetBuiltinInstancedProperties();
    for (uint32_t e = 0; e < target.entryCount; ++e)
    {
        const InstancedPropertyEntry& entry = target.entries[e];
        uint8_t* buffer = static_cast<uint8_t*>(target.data[entry.bufferIndex]);
        if (buffer == nullptr)
            continue;
        buffer += entry.offset;
        const InstancedValueWriter writer = FindInstancedValueWriter(entry.ScalarKind(), entry.components);
        // BuiltinValue gives a set number of floats per builtin, so an entry declaring another
        // count is refused below; a larger one would make the writer read past the value.
        const bool builtin = entry.builtinIndex != kNotBuiltinInstanced;
        if (writer == nullptr || (builtin && (entry.builtinIndex >= kBuiltinInstancedPropertyCount ||
                                              entry.components != uint32_t(builtins[entry.builtinIndex].FloatCount()))))
        {
            if (writer == nullptr)
                LogFormat(kLogScriptingWarning, "Instancing: Ignore property '%s' because the data type is not supported. Values are undefined.",
                          entry.name.GetName());
            else
                LogFormat(kLogScriptingWarning, "Instancing: Unhandled property '%s'. Values are undefined.", entry.name.GetName());
            // Zero is one of the undefined values, and keeps frames reproducible.
            for (uint32_t k = 0; k < count; ++k)
                std::memset(buffer + size_t(k) * entry.stride, 0, entry.ValueSize());
            continue;
        }
        const int32_t type = SheetType(entry.Shape());
        const float* fromMaterial = builtin ? nullptr : FirstElement(material, entry.name, type, entry.components);
        // A node without a sheet also compares equal to this null, so the loop forces a lookup at
        // k == 0; otherwise `lastValue` would still be null when written.
        const ShaderPropertySheet* lastSheet = nullptr;
        const float* lastValue = nullptr;
        for (uint32_t k = 0; k < count; ++k)
        {
            float scratch[16];
            // Sources are indexed from `first`, the buffer from zero: with `first` at 100,
            // instance 100 fills element 0.
            const uint32_t instance = first + k;
            const float* value;
            if (builtin)
                value = BuiltinValue(entry.builtinIndex, source, instance, scratch);
            else
            {
                const InstancedBatchSlot& item = source.slots[size_t(instance) * source.slotsPerInstance];
                const ShaderPropertySheet* sheet = SheetOf(source.nodes[item.item.nodeIndex]);
                // Consecutive instances sharing a sheet reuse the lookup.
                if (k == 0 || sheet != lastSheet)
                {
                    const float* own = FirstElement(sheet, entry.name, type, entry.components);
                    lastValue = own != nullptr ? own : fromMaterial != nullptr ? fromMaterial : kZeros;
                    lastSheet = sheet;
                }
                value = lastValue;
            }
            writer(buffer + size_t(k) * entry.stride, entry.stride, value, 0, 1);
        }
    }
}
