#pragma once
// The per-instance layout a stage's "ZerozaInstancing_PerDraw0" buffer
// declares: the instancing flags, the element stride and every member the
// batched draws copy per instance. Read once when the shader is prepared.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/FastPropertyName.h"

struct GpuProgramConstantBuffer;

enum InstancingFlagBits : uint32_t
{
    kInstancingObjectToWorld = 1u << 0,
    kInstancingWorldToObject = 1u << 1,
    kInstancingUnusable = 1u << 31,
};

// Kinds in the top three bits of a property's packed word; the offset is in the low 29.
enum InstancedPropertyKind : uint32_t
{
    kInstancedScalar = 0x00000000u,
    kInstancedVector = 0x20000000u,
    kInstancedMatrix = 0x40000000u,
    kInstancedScalarArray = 0x60000000u,
    kInstancedVectorArray = 0x80000000u,
};
constexpr uint32_t kInstancedKindMask = 0xE0000000u;
constexpr uint32_t kInstancedOffsetMask = 0x1FFFFFFFu;

struct InstancedProperty
{
    FastPropertyName name;
    uint32_t packed = 0;
};

struct InstancingBufferMember
{
    FastPropertyName name;
    int32_t offset = 0;
    int32_t rows = 1;
    int32_t columns = 1;
    bool array = false;
};

// A stage's instancing buffer as its program declares it.
struct InstancingBufferDescription
{
    static constexpr int32_t kPerInstanceArrays = 1;
    int32_t layoutKind = 0;
    int32_t elementSize = 0;
    const InstancingBufferMember* members = nullptr;
    int32_t memberCount = 0;
};

// The instancing flags of the buffer; `stride` gets the element size (0 when
// unusable) and `properties` every further member.
uint32_t ReadInstancingBuffer(const InstancingBufferDescription& buffer, int32_t& stride, dynamic_array<InstancedProperty>& properties);

// A compiled program's instancing buffer as a description: an instancing
// buffer holding one array of per-instance records is read through that
// record's members; any other buffer is not a per-instance array buffer.
InstancingBufferDescription DescribeInstancingBuffer(const GpuProgramConstantBuffer& buffer, dynamic_array<InstancingBufferMember>& members);
