/*
 * Turns a draw into one text entry and copies the matrices and winding in force at that moment, so
 * they can be checked after they change.
 */
#include "rendering/camera/sky/tests/SkyRecordingDevice.h"

#include "graphics/device/GfxDrawTypes.h"

void SkyRecordingDevice::DrawBuffers(GfxBuffer* indexBuffer, int32_t, const VertexStreamSource*, const uint32_t*, int32_t,
                                     const DrawBuffersRange* ranges, int32_t, VertexDeclaration*)
{
    // Range 0 alone is noted: 6 vertices from 12 read "draw 12+6".
    if (indexBuffer != nullptr)
        calls.push_back("draw " + std::to_string(ranges[0].indexCount));
    else
        calls.push_back("draw " + std::to_string(ranges[0].firstVertex) + "+" + std::to_string(ranges[0].vertexCount));
    drawnProjection = *GetProjectionMatrix();
    drawnWorld = *GetWorldMatrix();
    drawnView = *GetViewMatrix();
    drawnFlipped = flipped;
}
