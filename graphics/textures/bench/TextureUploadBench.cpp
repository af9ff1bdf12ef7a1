#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/profiler/bench/MedianNanoseconds.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageReference.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

// The video road: a 1280 x 720 RGBA32 texture written and applied every frame
// (items = frames). "speed_vs_raw" is the time of a memcpy of the frame plus the
// stand-in's raw texture upload of it, divided by the time of the write and Apply, in
// the same run. The device below uploads with that same raw call, so the ratio is
// what the texture adds.

namespace
{
constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

class RawUploadDevice : public StubGfxDevice
{
public:
    explicit RawUploadDevice(std::shared_ptr<MTLTexture> target) : m_Target(std::move(target)) {}
    void UploadTexture2D(TextureID, int32_t, const void* data, size_t, int32_t width, int32_t height, GraphicsFormat, int32_t,
                         uint32_t) override
    {
        m_Target->replaceRegion(MTLRegionMake2D(0, 0, NSUInteger(width), NSUInteger(height)), 0, 0, data, NSUInteger(width) * 4, 0);
    }

private:
    std::shared_ptr<MTLTexture> m_Target;
};

void ApplyFrame(benchmark::State& state)
{
    const std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, kWidth, kHeight, false);
    descriptor.usage = MTLTextureUsageShaderRead;
    const std::shared_ptr<MTLTexture> target = metal->newTextureWithDescriptor(descriptor);
    RawUploadDevice device(target);
    CurrentGfxDeviceScope current(device);

    std::vector<uint8_t> frame(kFrameBytes);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    auto* texture = static_cast<Texture2D*>(
        Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    texture->InitTexture(kWidth, kHeight, 4, kTextureCreateNoFill, 1, 1, nullptr, 2);
    const auto apply = [&] {
        ImageReference pixels;
        texture->GetWritableImageReference(0, 0, pixels);
        std::memcpy(pixels.data, frame.data(), kFrameBytes);
        texture->Apply(false, false);
    };
    std::vector<uint8_t> staging(kFrameBytes);
    const auto raw = [&] {
        std::memcpy(staging.data(), frame.data(), kFrameBytes);
        target->replaceRegion(MTLRegionMake2D(0, 0, kWidth, kHeight), 0, 0, staging.data(), kWidth * 4, 0);
        benchmark::DoNotOptimize(staging.data());
    };
    for (auto _ : state)
        apply();
    state.SetItemsProcessed(int64_t(state.iterations()));
    const double applyNanoseconds = MedianNanoseconds(apply, 20);
    state.counters["speed_vs_raw"] = MedianNanoseconds(raw, 20) / applyNanoseconds;
    Object::DestroyAndUnregister(texture);
}
BENCHMARK(ApplyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
