#pragma once
// A compute constant buffer as the device client hands it out: a cell made at
// once, which the real device's buffer fills when the render thread (or the
// direct path) creates it. Commands carry the cell's address.

#include <cstdint>

class GfxDevice;
struct ConstantBufferHandle;

struct GfxComputeConstantBufferCell
{
    ConstantBufferHandle* real = nullptr;
    int32_t size = 0;
};
static_assert(sizeof(GfxComputeConstantBufferCell) == 16, "a constant buffer cell is 16 bytes");

// One new cell per size; the caller's array receives them.
void AllocateComputeConstantBufferCells(int32_t count, const uint32_t* sizes, ConstantBufferHandle** cells);
// The real device's buffers of the cells' sizes go into the cells.
void CreateComputeConstantBuffersInCells(GfxDevice& device, int32_t count, ConstantBufferHandle* const* cells);
// The real device destroys the cells' buffers; the cells are freed. Null cells are skipped.
void DestroyComputeConstantBufferCells(GfxDevice& device, int32_t count, ConstantBufferHandle* const* cells);
