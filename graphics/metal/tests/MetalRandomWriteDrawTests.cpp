// Draws whose fragment program writes a buffer bound as a random-write target,
// on the stand-in's GPU.

#include <cstdint>
#include <vector>
#include <gtest/gtest.h>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/metal/GpuProgramMetal.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/MetalTestProgramBlobs.h"
#include "sdk/apple/metal/vulkan/Context.h"
#include "sdk/apple/metal/vulkan/Device.h"

namespace
{
// A triangle over the whole target; every fragment counts itself in the
// buffer at slot 2.
const char* kShaders = R"(
#version 450
#pragma stage(vertex) coverVertex
void main()
{
    vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}

#pragma stage(fragment) countFragment
layout(set = 0, binding = 2) buffer Hits { uint hits[]; };
layout(location = 0) out vec4 outColor;
void main() { atomicAdd(hits[0], 1u); outColor = vec4(1.0); }
)";

using MetalRandomWriteDrawTest = MetalDeviceTest;

// A draw whose render encoder could not be made at first but came with the
// retry runs and writes its buffer; one that got no encoder at all did not
// run, and reads of its buffer are refused instead of handing over the bytes
// from before as the draw's.
TEST_F(MetalRandomWriteDrawTest, BuffersADrawWithNoCommandBufferWasToWriteAreRefused)
{
    const struct
    {
        const char* what;
        uint32_t failing;
        bool drawn;
    } cases[] = {
        {"nothing failing", 0, true},
        {"the encoder comes with the retry", 1, true},
        {"no encoder", 2, false},
    };
    const MetalProgramDeviceInfo info{metal.get()};
    const std::vector<uint8_t> vertexBlob = MakeProgramBlob("coverVertex", kShaders, kMetalProgramSeparateCounters);
    const std::vector<uint8_t> fragmentBlob = MakeProgramBlob("countFragment", kShaders, kMetalProgramSeparateCounters);
    GfxProgramStages stages;
    stages.programs[kMetalStageVertex] = CreateGpuProgramMetal(kGpuProgramMetalVertex, vertexBlob.data(), vertexBlob.size(), {}, info);
    stages.programs[kMetalStageFragment] = CreateGpuProgramMetal(kGpuProgramMetalFragment, fragmentBlob.data(), fragmentBlob.size(), {}, info);
    ASSERT_NE(stages.programs[kMetalStageVertex], nullptr);
    ASSERT_NE(stages.programs[kMetalStageFragment], nullptr);
    RenderSurfaceBase* color = Color(16, 16);
    GfxRasterState noCulling;
    noCulling.cullMode = 0;
    mtlvk::Context& vulkan = static_cast<mtlvk::Device&>(*metal).context();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        GfxBufferDesc desc;
        desc.size = 16;
        desc.stride = 4;
        desc.target = 0x10;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer* buffer = device->CreateBuffer(desc);
        const uint32_t before[4] = {7, 7, 7, 7};
        device->UpdateBuffer(buffer, before, 0);
        device->FinishCommands();
        SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
        device->SetDepthState(device->CreateDepthState(GfxDepthState()));
        device->SetRasterState(device->CreateRasterState(noCulling));
        device->SetShadersThreadable(stages);
        device->SetRandomWriteTargetBuffer(2, desc.bufferID);
        const uint64_t drawsBefore = device->GetDrawState().stats.drawCalls;
        LogCapture log;
        vulkan.failNextCommandBuffers(c.failing);
        device->DrawNullGeometry(kPrimitiveTriangles, 3, 1);
        vulkan.failNextCommandBuffers(0);
        device->FinishCommands();
        EXPECT_EQ(device->GetDrawState().stats.drawCalls - drawsBefore, c.drawn ? 1u : 0u);
        uint32_t out[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
        device->GetBufferDataById(desc.bufferID, out, sizeof(out), 0);
        EXPECT_EQ(out[0], c.drawn ? 7u + 16 * 16 : 0xEEEEEEEEu) << "one count per pixel of the target";
        EXPECT_EQ(log.Contains("a draw could not be encoded"), !c.drawn);
        device->ClearRandomWriteTargets();
        device->ReleaseBuffer(buffer);
        ReleaseGfxBufferID(desc.bufferID);
    }
    device->DestroyGpuProgram(stages.programs[kMetalStageVertex]);
    device->DestroyGpuProgram(stages.programs[kMetalStageFragment]);
}
}  // namespace
