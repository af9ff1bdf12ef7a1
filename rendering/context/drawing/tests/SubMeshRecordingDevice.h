#pragma once
// A device that notes per draw, in order, the sub-meshes it draws (a test
// mesh whose sub-mesh k has k + 1 triangles: "4", or "4+5" for a draw of
// two ranges), whether the SRP batcher drew it and the property block set
// before it (null for none).

#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "rendering/context/tests/DrawRecordingDevice.h"

class SubMeshRecordingDevice : public DrawRecordingDevice
{
public:
    void SetShaderProperties(const ShaderPropertySheet& sheet) override { m_Block = &sheet; }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange* ranges, int32_t rangeCount,
                     VertexDeclaration*) override;
    void DrawBuffersBatched(const DrawBuffersBatch& batch) override;

    std::vector<std::string> draws;
    std::vector<bool> batched;
    std::vector<const ShaderPropertySheet*> blocks;

private:
    void Note(const DrawBuffersRange* ranges, int32_t count, bool inBatch);
    const ShaderPropertySheet* m_Block = nullptr;
};
