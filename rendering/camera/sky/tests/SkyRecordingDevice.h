#pragma once
// A device noting pass applications and draws, for the sky and immediate
// draws; each draw notes the index count of its range (or, without indices,
// its first vertex and vertex count), so geometry tells itself apart, and the
// matrices and winding it was made under.

#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"

class SkyRecordingDevice : public DeclarationRecordingDevice
{
public:
    void IncrementSetPassCalls() override { calls.push_back("SetPass"); }
    void DrawBuffers(GfxBuffer* indexBuffer, int32_t topology, const VertexStreamSource* streams, const uint32_t* strides, int32_t streamCount,
                     const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration) override;
    void SetFrontFaceFlip(bool flip) override { flipped = flip; }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc) override { return refuseBuffers ? nullptr : DeclarationRecordingDevice::CreateBuffer(desc); }
    Vector4f Builtin(int32_t index) const { return GetTransformState().builtins.vectors[index]; }

    bool refuseBuffers = false;
    bool flipped = false, drawnFlipped = false;
    std::vector<std::string> calls;
    Matrix4x4f drawnProjection, drawnWorld, drawnView;
};
