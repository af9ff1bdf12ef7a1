/*
 * Sheets, mesh draws and passes go to DrawRecordingDevice first and are then noted here, while
 * draws without a mesh end up only as text in the inherited call log. That log holds its entries
 * in call order; index counts and per-pass state go to vectors of their own.
 */
#include "rendering/context/commands/tests/PropertyRecordingDevice.h"

#include "graphics/device/GfxDrawTypes.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "rendering/camera/drawing/PerDrawBuiltins.h"

void PropertyRecordingDevice::SetShaderProperties(const ShaderPropertySheet& sheet)
{
    DrawRecordingDevice::SetShaderProperties(sheet);
    calls.push_back("Properties");
}

void PropertyRecordingDevice::DrawBuffers(GfxBuffer* indices, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides,
                                          int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration)
{
    DrawRecordingDevice::DrawBuffers(indices, topology, streams, strides, streamCount, ranges, rangeCount, declaration);
    // One entry per range, not per call: ranges of 6 and 12 indices append 6 and 12.
    for (int32_t i = 0; i < rangeCount; ++i)
        drawnIndexCounts.push_back(ranges[i].indexCount);
}

void PropertyRecordingDevice::DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount)
{
    calls.push_back(FormatToString("Procedural t%d n%d x%d", topology, vertexCount, instanceCount).c_str());
}

void PropertyRecordingDevice::DrawIndexedNullGeometry(int32_t topology, GfxBufferID, int32_t indexCount, int32_t instanceCount, int32_t)
{
    calls.push_back(FormatToString("Indexed t%d n%d x%d", topology, indexCount, instanceCount).c_str());
}

void PropertyRecordingDevice::IncrementSetPassCalls()
{
    DrawRecordingDevice::IncrementSetPassCalls();
    const GlobalShaderState* global = GetGlobalShaderState();
    // Sampled during the call, since later state changes would hide what the pass saw. Both
    // vectors grow by one per pass, so equal positions describe the same pass; no global state
    // counts as off.
    instancingAtPass.push_back(global != nullptr && global->GetKeywords().IsEnabled(kKeywordInstancingOn));
    transformSignAtPass.push_back(GetTransformState().builtins.vectors[kPerDrawWorldTransformParams].w);
}
