/*
 * Turns a compiled program's instancing buffer into the flags, stride and packed property list
 * that batched draws need. DescribeInstancingBuffer first flattens the single record struct into a
 * plain description, and ReadInstancingBuffer then sorts its members into the two built-in
 * matrices and the other properties. The description only borrows the caller's member array, so
 * that array must stay alive and unchanged until the read is done.
 */
#include "graphics/shaders/InstancingBufferLayout.h"

#include "graphics/shaders/GpuProgramParamBlock.h"

namespace
{
// The kind word of a member shape; false for shapes a buffer cannot hold.
bool KindOf(const InstancingBufferMember& member, uint32_t& kind)
{
    // A 4x4 member gets the matrix kind whether or not it is an array; only scalars and vectors
    // have separate array kinds.
    if (member.rows == 4 && member.columns == 4)
        kind = kInstancedMatrix;
    else if (member.rows == 1 && member.columns == 1)
        kind = member.array ? kInstancedScalarArray : kInstancedScalar;
    else if (member.rows == 1 && member.columns == 4)
        kind = member.array ? kInstancedVectorArray : kInstancedVector;
    else
        return false;
    return true;
}
}  // namespace

uint32_t ReadInstancingBuffer(const InstancingBufferDescription& buffer, int32_t& stride, dynamic_array<InstancedProperty>& properties)
{
    properties.clear();
    stride = 0;
    if (buffer.layoutKind != InstancingBufferDescription::kPerInstanceArrays)
        return kInstancingUnusable;
    uint32_t flags = 0;
    const FastPropertyName objectToWorld("zeroza_ObjectToWorldArray");
    const FastPropertyName worldToObject("zeroza_WorldToObjectArray");
    for (int32_t i = 0; i < buffer.memberCount; ++i)
    {
        const InstancingBufferMember& member = buffer.members[i];
        // Name and offset must both match: the same matrix at another offset falls through and is
        // packed as an ordinary property.
        if (member.name == objectToWorld && member.offset == 0)
        {
            flags |= kInstancingObjectToWorld;
            continue;
        }
        if (member.name == worldToObject && member.offset == 64)
        {
            flags |= kInstancingWorldToObject;
            continue;
        }
        uint32_t kind = 0;
        // The packed word keeps the offset in its low bits: a larger one would name another place in the record.
        if (!KindOf(member, kind) || member.offset < 0 || uint32_t(member.offset) > kInstancedOffsetMask)
        {
            // The scan goes on after a bad member, so the list can be filled although the flag is
            // set; test the flag first.
            flags |= kInstancingUnusable;
            continue;
        }
        // A non-array 1x4 member at offset 128 packs to 0x20000000 | 0x80 = 0x20000080.
        properties.push_back({member.name, kind | (uint32_t(member.offset) & kInstancedOffsetMask)});
    }
    stride = buffer.elementSize;
    return flags;
}

InstancingBufferDescription DescribeInstancingBuffer(const GpuProgramConstantBuffer& buffer, dynamic_array<InstancingBufferMember>& members)
{
    members.clear();
    InstancingBufferDescription description;
    // The default description has layoutKind 0, which ReadInstancingBuffer answers with
    // kInstancingUnusable.
    if (buffer.kind != kConstantBufferInstancing || buffer.structs.size() != 1 || buffer.structs[0].arraySize < 1)
        return description;
    const GpuProgramStructParam& record = buffer.structs[0];
    for (const GpuProgramStructMember& member : record.members)
        members.push_back({member.name, member.offset, member.rows, member.columns, member.arraySize != 0});
    description.layoutKind = InstancingBufferDescription::kPerInstanceArrays;
    description.elementSize = record.structSize;
    // Taken after the last push_back, since growth may move the array's storage.
    description.members = members.data();
    description.memberCount = int32_t(members.size());
    return description;
}
