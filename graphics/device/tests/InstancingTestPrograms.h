/*
 * Turns short member lists into the parameter blocks of stage programs and builds an
 * InstancingLayout from them. AddInstancedArray adds one structure to an existing constant buffer,
 * and BuildLayout hands the finished blocks to the layout. InstancingSupportScope sets
 * process-wide support, so it has to be in place before a layout that depends on device limits is
 * built.
 */
#pragma once
// Builds the parameter blocks of stage programs that declare instancing
// buffers, for the instancing layout and fill tests.

#include <initializer_list>

#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/InstancingLayout.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/InstancingKeywords.h"

struct InstancedMemberSpec
{
    const char* name;
    int32_t offset;
    int32_t dataType;
    int32_t rows;
    int32_t columns;
};

// One structure array of an instancing buffer.
inline void AddInstancedArray(GpuProgramParamBlock& program, int32_t buffer, int32_t arraySize, int32_t structSize,
                              std::initializer_list<InstancedMemberSpec> members, int32_t offset = 0, const char* name = "Props")
{
    const int32_t index = AddStructParam(program, buffer);
    GpuProgramStructParam& structure = program.constantBuffers[buffer].structs[index];
    structure.name = FastPropertyName(name);
    structure.offset = offset;
    structure.structSize = structSize;
    structure.arraySize = arraySize;
    for (const InstancedMemberSpec& member : members)
    {
        // Anything with fewer than two rows becomes a vector as wide as its column count, and its
        // row count is not passed on.
        if (member.rows >= 2)
            AddMatrixParam(program, member.name, member.offset, 0, member.dataType, member.rows, member.columns, buffer, index, nullptr);
        else
            AddVectorParam(program, member.name, member.offset, 0, member.dataType, member.columns, buffer, index, nullptr);
    }
}

// Makes the process-wide instancing support that of a device type for a scope.
class InstancingSupportScope
{
public:
    InstancingSupportScope(int32_t deviceType, int32_t maxConstantBufferSize = 65536)
    {
        GraphicsCaps caps;
        caps.shaderCaps |= kShaderRequireInstancing;
        caps.maxConstantBufferSize = maxConstantBufferSize;
        ApplyInstancingSupport(caps, deviceType);
    }
    // Resets to default caps and device type -1 instead of restoring the earlier state, so scopes
    // must not be nested: the end of the inner one would also end the outer one's support.
    ~InstancingSupportScope() { ApplyInstancingSupport(GraphicsCaps(), -1); }
    InstancingSupportScope(const InstancingSupportScope&) = delete;
    InstancingSupportScope& operator=(const InstancingSupportScope&) = delete;
};

inline void BuildLayout(InstancingLayout& layout, std::initializer_list<const GpuProgramParamBlock*> stages)
{
    // The position in the list picks the stage, and stages past its end stay null. The list may
    // hold at most kInstancingStageCount entries.
    const GpuProgramParamBlock* programs[kInstancingStageCount] = {};
    int32_t i = 0;
    for (const GpuProgramParamBlock* stage : stages)
        programs[i++] = stage;
    layout.Build(programs);
}
