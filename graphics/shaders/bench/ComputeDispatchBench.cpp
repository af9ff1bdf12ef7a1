// A 1M-element dispatch of one kernel through the compute shader object
// against the same dispatch made with the device calls directly, on the Metal
// stand-in, each waited for ("ratio_to_raw_dispatch", target <= 1/0.9).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/shaders/ComputeShader.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/tests/ComputeShaderTestKernels.h"
#include "objects/types/Object.h"
#include "objects/types/ObjectModelStartup.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// 2^20 is 1,048,576 values of four bytes, a 4 MiB buffer. Keep it a multiple of 64, or the
// division into groups below drops the remainder.
constexpr uint32_t kElements = 1u << 20;
constexpr int kDispatches = 20;

// Checks one dispatch of each side for a correct result, times the shader object's dispatch in the
// library's loop, then measures both sides in turn for the counters. `raw` and `ours` write the
// same buffer, so each ends with FinishCommands before the other starts or the buffer is read.
void DispatchMillionElements(benchmark::State& state)
{
    std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    if (metal == nullptr)
        return state.SkipWithError("no Metal device");
    StartObjectModel();
    InitPropertyNameTable();
    if (GetGlobalShaderKeywordSpace() == nullptr)
        InitGlobalShaderKeywordSpace();
    CreateGlobalShaderState();
    InitializeMetalCaps(GetGraphicsCaps(), *metal, GetMetalCapsInputs());
    {
        // The block bounds the device's life. Locals are destroyed in reverse order, so the scope
        // that made the device current ends before the device itself, and SetGfxDevice(nullptr)
        // runs after both.
        GfxDeviceMetal device(MemLabelId::GfxDevice, metal->newCommandQueue());
        CurrentGfxDeviceScope scope(device);
        GfxBufferDesc desc;
        desc.size = uint64_t(kElements) * 4;
        desc.stride = 4;
        desc.target = 0x10;
        desc.bufferID = AllocateGfxBufferID();
        GfxBuffer* values = device.CreateBuffer(desc);
        device.UpdateBuffer(values, nullptr, kGfxBufferUpdateImmutable);

        auto* shader = static_cast<ComputeShader*>(
            Object::CreateOfType(ComputeShader::GetTypeInfo(), &ComputeShader::GetTypeInfo(), 0, MemLabelId::BaseObject, kCreateObjectDefault));
        ComputeShaderPlatformVariant& variant = shader->GetPlatformVariants().emplace_back();
        variant.targetRenderer = kGfxRendererMetal;
        variant.kernels.push_back(ScaleBiasKernel());
        variant.constantBuffers.push_back(ScaleBiasParams());
        shader->AwakeFromLoad(0);
        // Scale 3, bias 1 and the element count, so element i is expected to become 3 * i + 1. The
        // shader gets the first three words by name, while the raw side passes all 16 bytes as
        // they stand.
        const uint32_t params[4] = {3, 1, kElements, 0};
        shader->SetParameterData(FastPropertyName("scale"), 4, &params[0]);
        shader->SetParameterData(FastPropertyName("bias"), 4, &params[1]);
        shader->SetParameterData(FastPropertyName("count"), 4, &params[2]);
        shader->SetKernelParam(0, FastPropertyName("values"), desc.bufferID);
        // 1,048,576 / 64 = 16,384 groups for both sides. The divisor has to agree with the
        // kernel's group size: smaller groups would leave the end of the buffer unwritten.
        const uint32_t groups = kElements / 64;

        // The raw side: the same program, buffer and constants given to the device.
        const ComputeShaderKernel& kernel = variant.kernels[0].variantMap[0].second;
        GfxComputeProgram program = device.CreateComputeProgram({kernel.code.data(), kernel.code.size(), "raw"});
        ConstantBufferHandle* handle = reinterpret_cast<ConstantBufferHandle*>(uintptr_t(0x7E00000000000001ull));
        const uint32_t size = 16, offset = 0;
        const int32_t bindPoint = 1;
        // `raw` captures this by reference and binds its address on each call, so it must outlive
        // the last use of the lambda.
        const ComputeRandomWriteBinding output{desc.bufferID, 0, 0, 0};
        auto raw = [&] {
            device.SetComputeProgram(program);
            device.SetComputeConstantBuffers(1, &handle, &size, &offset, &bindPoint, params);
            ComputeResourceBindings bindings;
            bindings.randomWrites = &output;
            bindings.randomWriteCount = 1;
            device.SetComputeResources(bindings);
            device.DispatchComputeProgram(program, groups, 1, 1);
            device.FinishCommands();
        };
        auto ours = [&] {
            if (!shader->Dispatch(0, int32_t(groups), 1, 1, nullptr))
                state.SkipWithError("dispatch refused");
            device.FinishCommands();
        };
        // Both sides must compute every element.
        const auto written = [&] {
            // Reads back the last element: index 1,048,575, at byte 4,194,300, must hold 1,048,575
            // * 3 + 1 = 3,145,726.
            uint32_t last = 0;
            device.GetBufferDataById(desc.bufferID, &last, 4, (kElements - 1) * 4ull);
            return last == (kElements - 1) * 3 + 1;
        };
        const uint32_t zeros[1] = {0};
        // Zero is not the expected value, and the element is cleared again before `ours`, so a
        // result left by `raw` cannot pass for the shader's.
        device.UpdateBufferById(desc.bufferID, zeros, (kElements - 1) * 4ull, 4);
        raw();
        const bool rawWrote = written();
        device.UpdateBufferById(desc.bufferID, zeros, (kElements - 1) * 4ull, 4);
        ours();
        // An error recorded here makes the loop below run no iterations. There is no return, so
        // the cleanup at the end of the block is still reached.
        if (!rawWrote || !written())
            state.SkipWithError(rawWrote ? "the shader's dispatch did not write" : "the raw dispatch did not write");
        for (auto _ : state)
            ours();
        // Alternating rounds: the stand-in's first dispatches after a change of program run slower.
        double oursNs = 1e300, rawNs = 1e300;
        for (int round = 0; round < 3; ++round)
        {
            // Each side keeps its lowest result of the three rounds, so a single disturbed round
            // does not decide the ratio. The starting 1e300 only has to exceed any real time.
            oursNs = std::min(oursNs, MedianNanoseconds(ours, kDispatches));
            rawNs = std::min(rawNs, MedianNanoseconds(raw, kDispatches));
        }
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = rawNs;
        state.counters["ratio_to_raw_dispatch"] = oursNs / rawNs;
        // The inverse of the ratio: at the target of 1/0.9, about 1.11, this reads 0.9.
        state.counters["speed_vs_raw"] = rawNs / oursNs;
        // What was made on the device is released while the device still exists, and the last
        // FinishCommands comes before the block destroys it.
        device.DestroyComputeProgram(program);
        Object::DestroyAndUnregister(shader);
        device.ReleaseBuffer(values);
        ReleaseGfxBufferID(desc.bufferID);
        device.FinishCommands();
    }
    SetGfxDevice(nullptr);
}
// With a fixed count the library does not call the function again to find one, so the costly setup
// runs once per repetition.
BENCHMARK(DispatchMillionElements)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

BENCHMARK_MAIN();
