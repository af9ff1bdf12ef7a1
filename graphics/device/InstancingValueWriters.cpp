/*
 * Copies or converts float values into strided buffer elements, with the component count fixed at
 * compile time so that the size of each copy is a constant. FindInstancedValueWriter maps a scalar
 * kind and count to one of these routines, and callers then run it through the returned pointer.
 * Bytes between the end of a value and the next stride are left untouched.
 */
#include "graphics/device/InstancingValueWriters.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/math/HalfFloat.h"
#include "core/math/SaturatedInt32.h"
#include "graphics/device/InstancingLayout.h"

namespace
{
template <uint32_t N>
void WriteFloats(uint8_t* destination, uint32_t destinationStride, const float* source, uint32_t sourceStride, uint32_t count)
{
    constexpr size_t kBytes = N * sizeof(float);
    // Four values a step: one at a time, the loop's bookkeeping costs more than the copies.
    const size_t destinationStep = size_t(destinationStride) * 4;
    // Counted in floats, while the destination step is in bytes. A source stride of 0 keeps this
    // at 0, so all four copies repeat one value.
    const size_t sourceStep = size_t(sourceStride) * 4;
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4, destination += destinationStep, source += sourceStep)
    {
        std::memcpy(destination, source, kBytes);
        std::memcpy(destination + destinationStride, source + sourceStride, kBytes);
        std::memcpy(destination + 2 * size_t(destinationStride), source + 2 * size_t(sourceStride), kBytes);
        std::memcpy(destination + 3 * size_t(destinationStride), source + 3 * size_t(sourceStride), kBytes);
    }
    // Handles the zero to three values left over: a count of 10 takes two steps of four, then two
    // passes here.
    for (; k < count; ++k, destination += destinationStride, source += sourceStride)
        std::memcpy(destination, source, kBytes);
}

template <uint32_t N>
void WriteHalves(uint8_t* destination, uint32_t destinationStride, const float* source, uint32_t sourceStride, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k, destination += destinationStride, source += sourceStride)
    {
        // Converted into a local array first, so the destination needs no 16-bit alignment; three
        // components write 6 bytes.
        uint16_t halves[N];
        for (uint32_t c = 0; c < N; ++c)
            halves[c] = FloatToHalf(source[c]);
        std::memcpy(destination, halves, sizeof(halves));
    }
}

template <uint32_t N>
void WriteInts(uint8_t* destination, uint32_t destinationStride, const float* source, uint32_t sourceStride, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k, destination += destinationStride, source += sourceStride)
    {
        int32_t values[N];
        for (uint32_t c = 0; c < N; ++c)
            values[c] = SaturatedInt32(source[c]);
        std::memcpy(destination, values, sizeof(values));
    }
}

// Shared by the float and half switches. A count without a case, such as 5, drops out of the
// switch to the null return. A case above 32 would also need a larger kMaxInstancedValueFloats,
// which sizes the fallback values.
#define VISTREL_FLOAT_COUNTS(Writer) \
    case 1: return &Writer<1>;       \
    case 2: return &Writer<2>;       \
    case 3: return &Writer<3>;       \
    case 4: return &Writer<4>;       \
    case 6: return &Writer<6>;       \
    case 8: return &Writer<8>;       \
    case 12: return &Writer<12>;     \
    case 16: return &Writer<16>;     \
    case 32: return &Writer<32>;
}  // namespace

InstancedValueWriter FindInstancedValueWriter(uint8_t scalarKind, uint32_t components)
{
    if (scalarKind == kInstancedFloat)
    {
        switch (components)
        {
            VISTREL_FLOAT_COUNTS(WriteFloats)
        }
    }
    else if (scalarKind == kInstancedHalf)
    {
        switch (components)
        {
            VISTREL_FLOAT_COUNTS(WriteHalves)
        }
    }
    else if (scalarKind == kInstancedInt)
    {
        // Integers stop at four components, so an integer matrix gets null and
        // FillInstancingBuffersFromNodes zeroes it with a warning.
        switch (components)
        {
        case 1: return &WriteInts<1>;
        case 2: return &WriteInts<2>;
        case 3: return &WriteInts<3>;
        case 4: return &WriteInts<4>;
        }
    }
    return nullptr;
}
