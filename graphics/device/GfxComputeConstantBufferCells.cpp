/*
 * Lets a caller hold a constant buffer handle before the real buffer exists. Allocation makes
 * cells that know just their size, creation asks the device for buffers of those sizes and stores
 * them in the cells, and destruction gives the buffers back and frees the cells.
 */
#include "graphics/device/GfxComputeConstantBufferCells.h"

#include <vector>

#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"

namespace
{
// The handle type is used as an opaque address here; a real device buffer must never be passed in.
GfxComputeConstantBufferCell* Cell(ConstantBufferHandle* handle) { return reinterpret_cast<GfxComputeConstantBufferCell*>(handle); }
}  // namespace

void AllocateComputeConstantBufferCells(int32_t count, const uint32_t* sizes, ConstantBufferHandle** cells)
{
    for (int32_t i = 0; i < count; ++i)
    {
        auto* cell = VISTREL_NEW(GfxComputeConstantBufferCell, MemLabelId::GfxThread)();
        cell->size = static_cast<int32_t>(sizes[i]);
        cells[i] = reinterpret_cast<ConstantBufferHandle*>(cell);
    }
}

void CreateComputeConstantBuffersInCells(GfxDevice& device, int32_t count, ConstantBufferHandle* const* cells)
{
    if (count <= 0)
        return;
    std::vector<uint32_t> sizes(static_cast<size_t>(count));
    std::vector<ConstantBufferHandle*> buffers(static_cast<size_t>(count), nullptr);
    // A null cell keeps its place with size 0, so the device's results still match the cells by
    // index.
    for (int32_t i = 0; i < count; ++i)
        sizes[i] = cells[i] != nullptr ? static_cast<uint32_t>(Cell(cells[i])->size) : 0;
    device.CreateComputeConstantBuffers(count, sizes.data(), buffers.data());
    for (int32_t i = 0; i < count; ++i)
        if (cells[i] != nullptr)
            Cell(cells[i])->real = buffers[i];
}

void DestroyComputeConstantBufferCells(GfxDevice& device, int32_t count, ConstantBufferHandle* const* cells)
{
    if (count <= 0)
        return;
    std::vector<ConstantBufferHandle*> buffers(static_cast<size_t>(count), nullptr);
    for (int32_t i = 0; i < count; ++i)
    {
        if (cells[i] == nullptr)
            continue;
        // The real buffer is saved before its cell is freed, because the device call comes after
        // the loop.
        buffers[i] = Cell(cells[i])->real;
        VISTREL_DELETE(Cell(cells[i]), MemLabelId::GfxThread);
    }
    device.DestroyComputeConstantBuffers(count, buffers.data());
}
