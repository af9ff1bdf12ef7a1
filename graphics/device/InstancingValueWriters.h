#pragma once
// Per-instance copies and conversions of float values into instancing buffers,
// one routine per scalar kind and component count.

#include <cstdint>

// Writes `count` values of the routine's component count, `destinationStride`
// bytes apart, from floats `sourceStride` floats apart (0 repeats one value).
using InstancedValueWriter = void (*)(uint8_t* destination, uint32_t destinationStride, const float* source, uint32_t sourceStride,
                                      uint32_t count);

// The most floats a writer reads for one value: defaults a value may fall back
// on are this wide.
constexpr uint32_t kMaxInstancedValueFloats = 32;

// Null for a combination the buffers cannot carry.
InstancedValueWriter FindInstancedValueWriter(uint8_t scalarKind, uint32_t components);
