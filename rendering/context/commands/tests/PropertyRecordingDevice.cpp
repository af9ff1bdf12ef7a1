#include "rendering/context/commands/tests/PropertyRecordingDevice.h"

#include "graphics/device/GfxDrawTypes.h"

void PropertyRecordingDevice::SetShaderProperties(const ShaderPropertySheet& sheet)
{
    DrawRecordingDevice::SetShaderProperties(sheet);
    calls.push_back("Properties");
}

void PropertyRecordingDevice::DrawBuffers(GfxBuffer* indices, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                                          int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration)
{
    DrawRecordingDevice::DrawBuffers(indices, topology, streams, strides, streamCount, ranges, rangeCount, declaration);
    for (int32_t i = 0; i < rangeCount; ++i)
        drawnIndexCounts.push_back(ranges[i].indexCount);
}
