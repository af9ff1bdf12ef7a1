#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/math/ColorRGBA.h"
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
// what the texture adds. Also: GetPixels32 of a level against a memcpy of it.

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

// A frame texture on a device whose upload is the stand-in's raw call, and the
// reference: a memcpy of the frame plus that raw call.
struct VideoFrameSetup
{
    std::shared_ptr<MTLTexture> target;
    RawUploadDevice device;
    CurrentGfxDeviceScope current;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> staging;
    Texture2D* texture;

    static std::shared_ptr<MTLTexture> MakeTarget()
    {
        const std::shared_ptr<MTLDevice> metal = MTLCopySystemDefaultDevice();
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, kWidth, kHeight, false);
        descriptor.usage = MTLTextureUsageShaderRead;
        return metal->newTextureWithDescriptor(descriptor);
    }
    VideoFrameSetup() : target(MakeTarget()), device(target), current(device), frame(kFrameBytes), staging(kFrameBytes)
    {
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(i * 7);
        texture = static_cast<Texture2D*>(
            Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
        texture->InitTexture(kWidth, kHeight, 4, kTextureCreateNoFill, 1, 1, nullptr, 2);
    }
    ~VideoFrameSetup() { Object::DestroyAndUnregister(texture); }

    void RawUpload()
    {
        std::memcpy(staging.data(), frame.data(), kFrameBytes);
        target->replaceRegion(MTLRegionMake2D(0, 0, kWidth, kHeight), 0, 0, staging.data(), kWidth * 4, 0);
        benchmark::DoNotOptimize(staging.data());
    }
    template<class Apply>
    void Run(benchmark::State& state, Apply apply)
    {
        for (auto _ : state)
            apply();
        state.SetItemsProcessed(int64_t(state.iterations()));
        const double ours = MedianNanoseconds(apply, 20);
        const double reference = MedianNanoseconds([this] { RawUpload(); }, 20);
        state.counters["ours_ns"] = ours;
        state.counters["reference_ns"] = reference;
        state.counters["speed_vs_raw"] = reference / ours;
    }
};

void ApplyFrame(benchmark::State& state)
{
    VideoFrameSetup setup;
    setup.Run(state, [&] {
        ImageReference pixels;
        setup.texture->GetWritableImageReference(0, 0, pixels);
        std::memcpy(pixels.data, setup.frame.data(), kFrameBytes);
        setup.texture->Apply(false, false);
    });
}
BENCHMARK(ApplyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The camera-frame road proper: one validated copy of the frame, then Apply.
void LoadRawFrame(benchmark::State& state)
{
    VideoFrameSetup setup;
    setup.Run(state, [&] {
        benchmark::DoNotOptimize(setup.texture->LoadRawTextureData(setup.frame.data(), int64_t(kFrameBytes)));
        setup.texture->Apply(false, false);
    });
}
BENCHMARK(LoadRawFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// GetPixels32 of a 1024 x 1024 RGBA32 level against a memcpy of its bytes.
void GetPixels32Level(benchmark::State& state)
{
    constexpr int32_t kSide = 1024;
    StubGfxDevice device;
    CurrentGfxDeviceScope current(device);
    auto* texture = static_cast<Texture2D*>(
        Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    texture->InitTexture(kSide, kSide, 4, 0, 1, 1, nullptr, 2);
    std::vector<ColorRGBA32> pixels(size_t(kSide) * kSide);
    const auto ours = [&] { benchmark::DoNotOptimize(texture->GetPixels32(0, 0, kSide, kSide, 0, pixels.data(), 0)); };
    const uint8_t* source = texture->GetImageDataPointer(0);
    const auto reference = [&] {
        std::memcpy(pixels.data(), source, pixels.size() * 4);
        benchmark::DoNotOptimize(pixels.data());
    };
    for (auto _ : state)
        ours();
    state.counters["ours_ns"] = MedianNanoseconds(ours, 20);
    state.counters["reference_ns"] = MedianNanoseconds(reference, 20);
    Object::DestroyAndUnregister(texture);
}
BENCHMARK(GetPixels32Level)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
