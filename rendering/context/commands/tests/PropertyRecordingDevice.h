#pragma once
// A draw-recording device that also notes every property sheet handed to it
// ("Properties") and the index count of every range it draws.

#include <cstdint>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "rendering/context/tests/DrawRecordingDevice.h"

class PropertyRecordingDevice : public DrawRecordingDevice
{
public:
    void SetShaderProperties(const ShaderPropertySheet& sheet) override;
    void DrawBuffers(GfxBuffer* indices, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override;
    std::vector<uint32_t> drawnIndexCounts;
};
