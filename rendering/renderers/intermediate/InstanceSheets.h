#pragma once
// The per-instance property arrays instanced draws hand their shader.

#include <cstdint>

class Matrix4x4f;
class ShaderPropertySheet;

// Where the values of one caller-defined instance record lie; -1: absent.
struct RenderInstancedDataLayout
{
    int32_t stride = 64;
    int32_t objectToWorldOffset = 0;
    int32_t previousObjectToWorldOffset = -1;
    int32_t renderingLayerOffset = -1;
};

// The user block's properties, then "zeroza_ObjectToWorldArray" with the `count` matrices.
void BuildInstanceMatrixSheet(ShaderPropertySheet& sheet, const Matrix4x4f* matrices, int32_t count, const ShaderPropertySheet* userBlock);
// The user block's properties, then one array per value the layout has, gathered from the strided records.
void BuildInstanceRecordSheet(ShaderPropertySheet& sheet, const void* records, const RenderInstancedDataLayout& layout, int32_t count,
                              const ShaderPropertySheet* userBlock);
