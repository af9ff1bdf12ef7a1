#pragma once
// Writes the per-instance values of instances [first, first + count) into the
// scratch blocks of a chunk's instancing buffers; instance k lands in slot
// k - first of each buffer.

#include <cstdint>

class ShaderPropertySheet;
struct InstancedDrawSource;
struct InstancedPropertyEntry;

struct InstancingFillTarget
{
    const InstancedPropertyEntry* entries;
    uint32_t entryCount;
    // Data pointer per buffer index; entries of a null buffer are skipped.
    void* const* data;
};

// Explicit draws: values from the source's per-instance arrays, custom data and
// probe values, then the material's, then defaults.
void FillInstancingBuffersFromArrays(const InstancingFillTarget& target, uint32_t first, uint32_t count, const ShaderPropertySheet* material,
                                     const InstancedDrawSource& source);
