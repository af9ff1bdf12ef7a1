/*
 * Fills the property sheet of an instanced draw from an optional user block and the instance data.
 * Both builders first total the space their arrays will take, let CopyUserBlock reserve it
 * together with the block's own and copy the block, and then add the arrays. A negative count is
 * treated as 0 throughout.
 */
#include "rendering/renderers/intermediate/InstanceSheets.h"

#include "core/math/Matrix4x4f.h"
#include "graphics/shaders/FastPropertyName.h"
#include "graphics/shaders/ShaderPropertySheet.h"

namespace
{
void CopyUserBlock(ShaderPropertySheet& sheet, const ShaderPropertySheet* userBlock, int32_t extraProperties, size_t extraBytes)
{
    const int32_t blockProperties = userBlock != nullptr ? userBlock->GetPropertyCount() : 0;
    const size_t blockBytes = userBlock != nullptr ? userBlock->GetValueDataSize() : 0;
    // Reserved once for block and arrays together, ahead of the copy. A block of 3 properties and
    // 128 bytes with 10 matrices of 64 bytes reserves 4 properties and 768 bytes.
    sheet.Reserve(size_t(blockProperties + extraProperties));
    sheet.ReserveValueBytes(blockBytes + extraBytes);
    if (userBlock != nullptr)
        sheet.CopyProperties(*userBlock);
}
} // namespace

void BuildInstanceMatrixSheet(ShaderPropertySheet& sheet, const Matrix4x4f* matrices, int32_t count, const ShaderPropertySheet* userBlock)
{
    const int32_t instances = count > 0 ? count : 0;
    CopyUserBlock(sheet, userBlock, 1, size_t(instances) * sizeof(Matrix4x4f));
    static const FastPropertyName kObjectToWorldArray("zeroza_ObjectToWorldArray");
    // Called even for zero instances, with a length of 0; the record builder below adds no array
    // in that case.
    sheet.SetArray(kObjectToWorldArray, kShaderPropertyMatrix, matrices, instances, 0);
}

void BuildInstanceRecordSheet(ShaderPropertySheet& sheet, const void* records, const RenderInstancedDataLayout& layout, int32_t count,
                              const ShaderPropertySheet* userBlock)
{
    static const FastPropertyName kNames[] = { FastPropertyName("zeroza_ObjectToWorldArray"), FastPropertyName("zeroza_PrevObjectToWorldArray"),
                                               FastPropertyName("zeroza_RenderingLayer") };
    const int32_t kTypes[] = { kShaderPropertyMatrix, kShaderPropertyMatrix, kShaderPropertyInt };
    const int32_t kSizes[] = { 64, 64, 4 };
    const int32_t offsets[] = { layout.objectToWorldOffset, layout.previousObjectToWorldOffset, layout.renderingLayerOffset };
    FastPropertyName names[3];
    int32_t types[3], sourceOffsets[3];
    int32_t present = 0;
    size_t bytesPerInstance = 0;
    // Packs the values the layout has to the front of the three arrays, keeping name, type and
    // offset at the same index. Offsets 0, -1 and 64 leave two entries, the object matrix and the
    // rendering layer, at 64 + 4 = 68 bytes per instance.
    for (int32_t i = 0; i < 3; ++i)
    {
        if (offsets[i] < 0)
            continue;
        names[present] = kNames[i];
        types[present] = kTypes[i];
        sourceOffsets[present] = offsets[i];
        bytesPerInstance += size_t(kSizes[i]);
        ++present;
    }
    const int32_t instances = count > 0 ? count : 0;
    CopyUserBlock(sheet, userBlock, present, size_t(instances) * bytesPerInstance);
    if (present > 0 && instances > 0)
        sheet.SetArraysInterleaved(names, types, present, sourceOffsets, static_cast<const uint8_t*>(records), layout.stride, instances, 0);
}
