#pragma once
// A device that notes the calls a draw is made of, one line each: pass
// applications ("SetPass"), world matrices by their x translation ("World 3")
// and mesh draws ("Draw").

#include <string>
#include <vector>

#include "core/strings/FormatToString.h"
#include "graphics/meshes/tests/DeclarationRecordingDevice.h"

class DrawRecordingDevice : public DeclarationRecordingDevice
{
public:
    void IncrementSetPassCalls() override { calls.push_back("SetPass"); }
    void SetWorldMatrix(const Matrix4x4f& m) override
    {
        DeclarationRecordingDevice::SetWorldMatrix(m);
        calls.push_back(FormatToString("World %g", m.Get(0, 3)).c_str());
    }
    void DrawBuffers(GfxBuffer*, int32_t, const VertexStreamSource*, const uint32_t*, int32_t, const DrawBuffersRange*, int32_t,
                     VertexDeclaration*) override
    {
        calls.push_back("Draw");
    }
    std::vector<std::string> calls;
};
