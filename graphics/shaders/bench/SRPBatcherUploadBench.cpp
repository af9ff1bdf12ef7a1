// Uploading the per-material constants of 100 changed materials, one frame's
// worth, against copying the same values and making the same device uploads
// by hand ("ratio_to_copy_and_upload"); "frame_us" is the frame's time.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/GfxBuffer.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/textures/RenderBufferManager.h"

namespace
{
constexpr int kMaterials = 100;
// The frame count handed to MedianNanoseconds for each side. One frame covers all 100 materials,
// so the reported times are per frame and not per material.
constexpr int kFrames = 200;

// A device whose uploads copy into one scratch block, as a mapped buffer write would.
class UploadDevice : public StubGfxDevice
{
public:
    // The copy is unchecked: offset plus size must stay within the 4096 bytes of scratch. The
    // layout below needs 176 bytes at offset 0.
    void UpdateBufferRange(GfxBuffer*, const void* data, size_t size, size_t offset, int32_t) override
    {
        std::memcpy(m_Scratch + offset, data, size);
        benchmark::ClobberMemory();
    }
    uint8_t m_Scratch[4096] = {};
};

// A typical lit material's buffer: 4 vectors, 8 floats, one matrix and a half vector.
void DescribeLayout(ShaderBatchingData& batching)
{
    int32_t offset = 0;
    // Each constant lands at the running offset, so the order of the calls is the buffer's layout:
    // the second vector starts at 16, the first float at 64, the matrix at 96.
    const auto add = [&](const char* name, int32_t kind, int32_t count, int32_t type, int32_t bytes) {
        PerMaterialConstant constant;
        constant.name.Init(name);
        constant.kind = kind;
        constant.offset = offset;
        constant.count = count;
        constant.valueType = type;
        constant.byteSize = bytes;
        batching.perMaterialLayout.push_back(constant);
        offset += bytes;
    };
    for (const char* name : {"_Color", "_EmissionColor", "_BaseMap_ST", "_DetailMap_ST"})
        add(name, kPerMaterialVector, 4, 0, 16);
    for (const char* name : {"_Cutoff", "_Smoothness", "_Metallic", "_BumpScale", "_Parallax", "_OcclusionStrength", "_Surface", "_Blend"})
        add(name, kPerMaterialFloat, 1, 0, 4);
    add("_UVTransform", kPerMaterialMatrix, 16, 0, 64);
    // Four components in 8 bytes, half the size of the other vectors, so the upload cannot treat
    // this one as a plain 16-byte copy.
    add("_Tint", kPerMaterialVector, 4, 3, 8);
    // Rounds the size up to whole 16-byte vectors. The constants take 64 + 32 + 64 + 8 = 168
    // bytes, and (168 + 15) / 16 * 16 gives 176.
    batching.perMaterialBufferSize = (offset + 15) / 16 * 16;
}

void UploadChangedMaterials(benchmark::State& state)
{
    InitPropertyNameTable();
    UploadDevice device;
    CurrentGfxDeviceScope scope(device);
    RenderBufferManager::Create();
    ShaderBatchingData batching;
    DescribeLayout(batching);
    std::vector<std::unique_ptr<SharedMaterialData>> materials;
    for (int i = 0; i < kMaterials; ++i)
    {
        auto& data = materials.emplace_back(std::make_unique<SharedMaterialData>(MemLabelId::Material));
        const float vector[4] = {float(i), 1, 2, 3};
        // Sets vectors and floats only. The layout's one matrix matches neither branch and is set
        // by name after the loop.
        for (const PerMaterialConstant& constant : batching.perMaterialLayout)
        {
            if (constant.kind == kPerMaterialVector)
                data->properties.SetVector(constant.name, vector, 0);
            else if (constant.kind == kPerMaterialFloat)
                data->properties.SetFloat(constant.name, 0, 0.5f);
        }
        Matrix4x4f identity;
        data->properties.SetMatrix(FastPropertyName("_UVTransform"), identity.SetIdentity(), 0);
        // A first upload before any timing, so that the frames measure updates of materials
        // already uploaded once. The reference side also relies on it, as it passes the material's
        // constantBuffer straight to the device.
        data->UploadSRPBatcherConstants(batching, 0);
    }
    const FastPropertyName changed("_Smoothness");
    float value = 0;
    auto frame = [&] {
        // Raising the value each frame makes it differ from what the last frame set, so the
        // materials really are changed ones. Both sides share the counter.
        value += 1.0f;
        for (auto& data : materials)
        {
            data->properties.SetFloat(changed, 0, value);
            data->UploadSRPBatcherConstants(batching, 0);
        }
    };
    // The same values gathered into a staging block and uploaded, without the layout walk.
    const size_t size = size_t(batching.perMaterialBufferSize);
    // Sets the float just as the measured side does, so the ratio compares only what follows: one
    // block copy and one upload against UploadSRPBatcherConstants.
    auto reference = [&] {
        value += 1.0f;
        alignas(16) uint8_t staging[1984];
        for (auto& data : materials)
        {
            data->properties.SetFloat(changed, 0, value);
            // The smaller of the two sizes keeps the copy from reading past the sheet's values or
            // writing beyond the part of the staging block that is uploaded.
            std::memcpy(staging, data->properties.GetValueData(), std::min(size, data->properties.GetValueDataSize()));
            device.UpdateBufferRange(data->constantBuffer, staging, size, 0, kGfxBufferUpdateDynamic);
        }
    };
    for (auto _ : state)
        frame();
    const double ours = MedianNanoseconds(frame, kFrames);
    const double copy = MedianNanoseconds(reference, kFrames);
    state.counters["frame_us"] = ours / 1000.0;
    state.counters["ours_ns"] = ours;
    state.counters["reference_ns"] = copy;
    state.counters["ratio_to_copy_and_upload"] = ours / copy;
    // The materials live until the function returns, after the manager is destroyed, so their
    // buffers have to be given back here first.
    for (auto& data : materials)
        data->ReleaseConstantBuffer();
    RenderBufferManager::Destroy();
}
BENCHMARK(UploadChangedMaterials);
} // namespace

BENCHMARK_MAIN();
