/*
 * Builds the buffer that gives each visible instance of a batch its own data. One form stores four
 * integers per instance for shaders that look up their values through metadata; the other copies
 * matrices and property values into a fixed stride at offsets the shader declares.
 * BuildBatchInstanceBuffer chooses the form, and returns a reference-counted record, or null when
 * the batch needs none or its shader cannot use it. A record it returns must be given back through
 * ReleaseInstanceBuffer.
 */
#include "rendering/context/srpbatcher/BatchInstanceData.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/FormatToString.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"

namespace
{
// One resolved property: its source values and where each instance's copy goes.
struct ResolvedCopy
{
    // Points into the property sheet's own storage, so it is valid only while that sheet stays
    // unchanged; the build uses it and drops it before returning.
    const uint8_t* source;
    int32_t sourceCount;
    uint32_t offset;
    uint32_t bytes;
};

// Returns null with count 0 when the sheet or the property is missing. Otherwise the count is at
// least 1, so a caller may read element 0 without a check.
const uint8_t* SheetValues(const ShaderPropertySheet* sheet, FastPropertyName name, int32_t type, int32_t& count)
{
    count = 0;
    if (sheet == nullptr)
        return nullptr;
    const int32_t offset = sheet->GetPropertyOffset(name, type);
    if (offset < 0)
        return nullptr;
    count = type == kShaderPropertyMatrix ? sheet->GetMatrixArraySize(name)
            : type == kShaderPropertyFloat ? sheet->GetFloatArraySize(name)
                                           : sheet->GetVectorArraySize(name);
    // A property that is not an array reports no array size but still holds one value.
    if (count <= 0)
        count = 1;
    return sheet->GetValueData() + offset;
}

bool Resolve(const InstancedProperty& property, const CopiedInstanceSources& sources, ResolvedCopy& out)
{
    const uint32_t kind = property.packed & kInstancedKindMask;
    const int32_t type = kind == kInstancedMatrix ? kShaderPropertyMatrix
                         : (kind == kInstancedScalar || kind == kInstancedScalarArray) ? kShaderPropertyFloat
                                                                                       : kShaderPropertyVector;
    out.bytes = type == kShaderPropertyMatrix ? 64 : type == kShaderPropertyFloat ? 4 : 16;
    out.offset = property.packed & kInstancedOffsetMask;
    // Array kinds and matrices look in the property block first and fall back to the metadata
    // sheet. Other kinds skip the block, so a value set there under the same name has no effect on
    // them.
    const bool fromBlockFirst = kind == kInstancedScalarArray || kind == kInstancedVectorArray || kind == kInstancedMatrix;
    out.source = fromBlockFirst ? SheetValues(sources.propertyBlock, property.name, type, out.sourceCount) : nullptr;
    if (out.source == nullptr)
        out.source = SheetValues(sources.instanceMetadata, property.name, type, out.sourceCount);
    return out.source != nullptr;
}

// The first stage with a non-empty list decides alone; lists are not merged. The fallback may be
// null, which the caller has to check.
const dynamic_array<InstancedProperty>* FirstPropertyList(const CopiedInstanceSources& sources)
{
    for (int32_t stage = 0; stage < sources.stageCount; ++stage)
        if (sources.stageProperties[stage] != nullptr && !sources.stageProperties[stage]->empty())
            return sources.stageProperties[stage];
    return sources.specialStageProperties;
}
}  // namespace


InstanceBufferRecord* CreateInstanceBuffer()
{
    return VISTREL_NEW(InstanceBufferRecord, MemLabelId::TempJobAlloc)();
}

void ReleaseInstanceBuffer(InstanceBufferRecord* record)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes done by other holders visible before the memory is
    // freed.
    if (record == nullptr || record->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // A record whose build was refused has no data yet. The data goes back under the record's own
    // label, while the record itself uses the label it was created with.
    if (record->data != nullptr)
        VISTREL_FREE(record->label, record->data);
    VISTREL_DELETE(record, MemLabelId::TempJobAlloc);
}

// With second values, instance 7 paired with 3 is stored as 7, 3, 0, 0; without them it is 7, 7,
// 7, 7. The record must be new, because its data pointer is overwritten without being freed.
void BuildMetadataInstanceBuffer(InstanceBufferRecord& record, int32_t visibleCount, const int32_t* visible, const int32_t* secondValues)
{
    record.instanceCount = visibleCount;
    record.stride = 16;
    record.data = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(record.label, size_t(visibleCount) * 16, 16));
    int32_t* words = reinterpret_cast<int32_t*>(record.data);
    for (int32_t i = 0; i < visibleCount; ++i, words += 4)
    {
        words[0] = visible[i];
        words[1] = secondValues != nullptr ? secondValues[i] : visible[i];
        words[2] = secondValues != nullptr ? 0 : visible[i];
        words[3] = secondValues != nullptr ? 0 : visible[i];
    }
}

// Refuses before allocating, so after false the record still has no data and can simply be
// released.
bool BuildCopiedInstanceBuffer(InstanceBufferRecord& record, const CopiedInstanceSources& sources, int32_t visibleCount, const int32_t* visible)
{
    const dynamic_array<InstancedProperty>* properties = FirstPropertyList(sources);
    if (properties == nullptr || (sources.instancingFlags & kInstancingUnusable) != 0 || sources.stride <= 0)
        return false;
    record.instanceCount = visibleCount;
    record.stride = sources.stride;
    record.data = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(record.label, size_t(visibleCount) * size_t(sources.stride), 16));
    // Properties that were not found and matrices that are skipped leave gaps, which must read as
    // zero and not as old memory.
    std::memset(record.data, 0, size_t(visibleCount) * size_t(sources.stride));

    dynamic_array<ResolvedCopy> copies(MemLabelId::TempAlloc);
    for (const InstancedProperty& property : *properties)
    {
        ResolvedCopy copy;
        // A value that would cross the end of the stride is dropped, since it would spill into the
        // next instance. With stride 80, a matrix at 16 ends at 80 and fits; a vector at 72 would
        // end at 88 and does not.
        if (Resolve(property, sources, copy) && copy.offset + copy.bytes <= uint32_t(sources.stride))
            copies.push_back(copy);
    }
    int32_t matrixCount = 0;
    const uint8_t* matrices = SheetValues(sources.propertyBlock, FastPropertyName("zeroza_ObjectToWorldArray"), kShaderPropertyMatrix, matrixCount);
    // Without other values or the inverse, the matrices are copied only when the buffer declares them.
    const bool writesMatrices = !copies.empty() || (sources.instancingFlags & (kInstancingObjectToWorld | kInstancingWorldToObject)) != 0;
    for (int32_t i = 0; i < visibleCount; ++i)
    {
        uint8_t* out = record.data + size_t(i) * size_t(sources.stride);
        const int32_t index = visible[i];
        // An index without a matrix leaves its slot at zero; unlike the properties below, it does
        // not fall back to the first element.
        if (writesMatrices && matrices != nullptr && index >= 0 && index < matrixCount && sources.stride >= 64)
        {
            Matrix4x4f world;
            std::memcpy(world.m_Data, matrices + size_t(index) * 64, 64);
            std::memcpy(out, world.m_Data, 64);
            // The inverse takes bytes 64 to 127, so it needs a stride of at least 128 as well as
            // the flag.
            if ((sources.instancingFlags & kInstancingWorldToObject) && sources.stride >= 128)
                std::memcpy(out + 64, PerDrawWorldToObject(world).m_Data, 64);
        }
        // Runs after the matrices, so a property declared at an offset inside their bytes replaces
        // them.
        for (const ResolvedCopy& copy : copies)
        {
            // A value without one element per instance repeats its first.
            const int32_t element = index >= 0 && index < copy.sourceCount ? index : 0;
            std::memcpy(out + copy.offset, copy.source + size_t(element) * copy.bytes, copy.bytes);
        }
    }
    return true;
}

InstanceBufferRecord* BuildBatchInstanceBuffer(const BatchInstanceRequest& request)
{
    // Having nothing to build is not an error: null comes back without a message.
    if (request.visibleCount < 1 || (!request.hasInstanceMetadata && request.mergedInstancingFlags == 0))
        return nullptr;
    InstanceBufferRecord* record = CreateInstanceBuffer();
    if (request.hasInstanceMetadata)
    {
        if (request.passBindsInstancing)
        {
            BuildMetadataInstanceBuffer(*record, request.visibleCount, request.visible, request.secondValues);
            // Without a header from the request, the record keeps the one it was created with.
            if (request.metadataHeader != nullptr)
                std::memcpy(record->metadataHeader, request.metadataHeader, InstanceBufferRecord::kMetadataHeaderBytes);
            return record;
        }
        LogMessageOnce(FormatToString("A Mireval V2 batch is using the shader \"%s\", but the shader is either not compatible with Mireval V2, is "
                                      "missing the DOTS_INSTANCING_ON variant, or there is a problem with the DOTS_INSTANCING_ON variant.",
                                      request.shaderName)
                           .c_str(),
                       kLogError, 0);
    }
    else
    {
        if (BuildCopiedInstanceBuffer(*record, request.copied, request.visibleCount, request.visible))
            return record;
        LogMessageOnce(
            FormatToString("A Mireval V1 batch is using the shader \"%s\", but the shader is not compatible with Mireval V1", request.shaderName).c_str(),
            kLogError, 0);
    }
    // Both failed paths end here. Dropping the reference frees the record, so the caller gets null
    // and has nothing to clean up.
    ReleaseInstanceBuffer(record);
    return nullptr;
}
