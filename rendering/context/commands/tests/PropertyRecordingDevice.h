#pragma once
// A draw-recording device that also notes every property sheet handed to it
// ("Properties"), the index count of every range it draws and its draws
// without a mesh ("Procedural t<topology> n<count> x<instances>", "Indexed" for
// indexed ones), whether the global "INSTANCING_ON" was on at each pass, the
// world transform sign ("zeroza_WorldTransformParams".w) at each pass, and
// every front-face flip set.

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
    void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
    void DrawIndexedNullGeometry(int32_t topology, GfxBufferID indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t baseVertex) override;
    void IncrementSetPassCalls() override;
    void SetFrontFaceFlip(bool flip) override { frontFaceFlips.push_back(flip); }
    std::vector<uint32_t> drawnIndexCounts;
    std::vector<bool> instancingAtPass;
    std::vector<float> transformSignAtPass;
    std::vector<bool> frontFaceFlips;
};
