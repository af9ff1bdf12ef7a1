// Frames of 10,000 draws with a blend-state change every 10 draws through the
// Metal device, against the same draws made on the stand-in directly, in one
// run (target: the device path at least 0.7x the speed of the direct one).
// The triangles have no area, so the frames measure draw recording, not
// rasterization.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/MetalDrawCalls.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLLibrary.h"
#include "sdk/apple/metal/MTLPipeline.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
constexpr int kDrawsPerFrame = 10000;
// Makes 1,000 state changes per frame: 10,000 draws divided by 10.
constexpr int kDrawsPerState = 10;
constexpr int32_t kSize = 64;
constexpr GraphicsFormat kRGBA8UNorm = 8;

const char* kShaders = R"(
#version 450
#pragma stage(vertex) pointVertex
void main() { gl_Position = vec4(0.0, 0.0, 0.5, 1.0); }
#pragma stage(fragment) pointFragment
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
)";

struct Shaders
{
    std::shared_ptr<MTLFunction> vertex, fragment;
};

// Answers two null functions when the source does not compile; both benchmarks detect this by the
// vertex function and skip.
Shaders Compile(MTLDevice& metal)
{
    NSErrorPtr error;
    std::shared_ptr<MTLLibrary> library = metal.newLibraryWithSource(kShaders, MTLCompileOptions(), &error);
    if (library == nullptr)
        return {};
    return {library->newFunctionWithName("pointVertex"), library->newFunctionWithName("pointFragment")};
}

// The two results differ only in the destination factor, so switching between them is a real
// change of state.
GfxBlendState Blend(bool additive)
{
    GfxBlendState blend;
    if (additive)
        blend.destinationBlend = 1;
    return blend;
}

// Measures the device path: setup and teardown stay outside the timed loop, and each iteration is
// one whole frame from BeginFrame to PresentFrame.
void DeviceDraws(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    const Shaders shaders = Compile(*metal);
    if (shaders.vertex == nullptr)
        return state.SkipWithError("shaders did not compile");
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    {
        // The enclosing scope destroys the device before SetGfxDevice(nullptr) runs below.
        GfxDeviceMetal device(MemLabelId::GfxDevice, metal->newCommandQueue());
        MetalPipelineProgram vertex, fragment;
        vertex.function = shaders.vertex;
        fragment.function = shaders.fragment;
        MetalPipelineCache pipelines;
        // Taken by reference, so the assignment below changes the device's own draw state.
        MetalBoundPrograms& programs = device.GetDrawState().programs;
        // Stores the addresses of the local programs and pipeline cache, which therefore have to
        // stay alive as long as the device draws with them.
        programs = {1, 2, &vertex, &fragment, nullptr, &pipelines, 0, false, true};
        const DeviceBlendState* blends[2] = {device.CreateBlendState(Blend(false)), device.CreateBlendState(Blend(true))};
        RenderSurfaceBase* display = device.CreateRenderColorSurface(0, kSize, kSize, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
        device.SetDisplaySurfaces(display, nullptr);
        for (auto _ : state)
        {
            device.BeginFrame();
            for (int draw = 0; draw < kDrawsPerFrame; ++draw)
            {
                // Draws 0 to 9 use blends[0], 10 to 19 blends[1], 20 to 29 blends[0] again. The
                // last group, from draw 9990, uses blends[1], so the next frame's first draw
                // changes state too.
                if (draw % kDrawsPerState == 0)
                    device.SetBlendState(blends[(draw / kDrawsPerState) & 1]);
                device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
            }
            device.EndFrame();
            device.PresentFrame();
        }
        // Commands are finished before the surface goes away, and the surface is unbound before it
        // is destroyed.
        device.FinishCommands();
        device.SetDisplaySurfaces(nullptr, nullptr);
        device.DestroyRenderSurface(display);
        pipelines.Clear();
    }
    SetGfxDevice(nullptr);
    // Counts draws rather than frames, as the direct benchmark does, so the two rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kDrawsPerFrame);
}
BENCHMARK(DeviceDraws)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference side: the same draws and state pattern recorded straight into a Metal encoder,
// with the pipelines and target made before timing starts.
void DirectDraws(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    const Shaders shaders = Compile(*metal);
    if (shaders.vertex == nullptr)
        return state.SkipWithError("shaders did not compile");
    std::shared_ptr<MTLRenderPipelineState> pipelines[2];
    // Metal bakes blending into the pipeline state, so each blend state needs its own pipeline:
    // index 0 without blending, index 1 adding to the destination.
    for (int i = 0; i < 2; ++i)
    {
        MTLRenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = shaders.vertex;
        descriptor.fragmentFunction = shaders.fragment;
        descriptor.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
        descriptor.colorAttachments[0].blendingEnabled = i == 1;
        descriptor.colorAttachments[0].destinationRGBBlendFactor = i == 1 ? MTLBlendFactorOne : MTLBlendFactorZero;
        descriptor.colorAttachments[0].destinationAlphaBlendFactor = i == 1 ? MTLBlendFactorOne : MTLBlendFactorZero;
        NSErrorPtr error;
        pipelines[i] = metal->newRenderPipelineStateWithDescriptor(descriptor, &error);
    }
    std::shared_ptr<MTLCommandQueue> queue = metal->newCommandQueue();
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, kSize, kSize, false);
    // A texture has to carry the render target usage to serve as a colour attachment; the
    // descriptor's default does not include it.
    descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
    std::shared_ptr<MTLTexture> target = metal->newTextureWithDescriptor(descriptor);
    std::shared_ptr<MTLCommandBuffer> last;
    for (auto _ : state)
    {
        // Command buffers and encoders are single-use in Metal, so each frame makes its own and
        // their cost is part of the measurement.
        last = queue->commandBufferWithDescriptor(MTLCommandBufferDescriptor{});
        MTLRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = MTLLoadActionLoad;
        pass.colorAttachments[0].storeAction = MTLStoreActionStore;
        std::shared_ptr<MTLRenderCommandEncoder> encoder = last->renderCommandEncoderWithDescriptor(pass);
        for (int draw = 0; draw < kDrawsPerFrame; ++draw)
        {
            // Same switching pattern as in DeviceDraws, so both sides make 1,000 changes per
            // frame.
            if (draw % kDrawsPerState == 0)
                encoder->setRenderPipelineState(pipelines[(draw / kDrawsPerState) & 1]);
            encoder->drawPrimitivesVertexStartVertexCountInstanceCount(MTLPrimitiveTypeTriangle, 0, 3, 1);
        }
        // Encoding has to end before the command buffer may be committed.
        encoder->endEncoding();
        // Completion handlers have to be added before the commit. This one does nothing, but its
        // registration and call are still part of each frame.
        last->addCompletedHandler([](MTLCommandBuffer*) {});
        last->commit();
    }
    // Stays null if the loop never ran. Buffers of one queue execute in commit order, so waiting
    // for the last one covers the earlier ones.
    if (last)
        last->waitUntilCompleted();
    state.SetItemsProcessed(state.iterations() * kDrawsPerFrame);
}
// Rates use wall time, so time spent blocked counts as well as this thread's CPU time.
BENCHMARK(DirectDraws)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
