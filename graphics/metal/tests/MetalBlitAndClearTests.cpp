/*
 * Renders small blits and clears on a real Metal device and reads the pixels back. The blit tests
 * fix where the image and its black bars land, which level and slice is sampled, and that a failed
 * pipeline is remembered per target format. The clear tests cover the two ways a clear can happen:
 * as the load action when a pass begins, which affects the whole target, or as a draw, which can
 * respect a scissor and leave other targets alone. Targets are read only after the current pass
 * has been ended. Depth is stored reversed, as 1 minus the given value.
 */
#include <filesystem>

#include "core/math/ColorRGBA.h"
#include "graphics/metal/MetalFinalBlit.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/metal/tests/StubMetalDevice.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
std::filesystem::path Golden(const char* name)
{
    // Golden images are looked up next to this source file, through the path the compiler puts
    // into __FILE__.
    return goldenBeside(__FILE__, name);
}

using MetalFinalBlitTest = MetalDeviceTest;
using MetalShaderClearTest = MetalDeviceTest;

// Compiles on the stand-in but refuses every render pipeline, counting the tries.
class PipelineRefusingDevice : public StubMetalDevice
{
public:
    explicit PipelineRefusingDevice(MTLDevice& compiler) : m_Compiler(compiler) {}
    std::shared_ptr<MTLLibrary> newLibraryWithSource(const std::string& source, const MTLCompileOptions& options, NSErrorPtr* error) override
    {
        // Shader source goes to the real device and compiles there, so the failure seen by the
        // blitter comes from the pipeline step counted below.
        return m_Compiler.newLibraryWithSource(source, options, error);
    }
    std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor&, NSErrorPtr*) override
    {
        ++attempts;
        return nullptr;
    }
    int32_t attempts = 0;

private:
    // Held by reference, so the real device has to outlive this one.
    MTLDevice& m_Compiler;
};

// A pattern fitted into a square keeps its shape between black bars; the
// filtering and orientation are pinned by the golden image.
TEST_F(MetalFinalBlitTest, KeepAspectBlitMatchesGolden)
{
    // Red rises with x, green with y, and blue alternates like a chessboard. A mirrored, flipped
    // or differently filtered result therefore changes the pixels compared with the golden image.
    std::vector<uint32_t> pattern(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            pattern[y * 8 + x] = rgba(uint8_t(x * 36), uint8_t(y * 85), uint8_t((x + y) % 2 ? 255 : 0), 255);
    std::shared_ptr<MTLTexture> source = SharedTexture(8, 4, pattern);
    RenderSurfaceBase* target = Color(16, 16);
    FinalBlitter blitter;
    // The last argument asks for the aspect ratio to be kept: 8x4 scales by 2 to 16x8, leaving
    // four rows of bar above and four below.
    blitter.BlitTexture(*metal, device.get(), nullptr, source, 0, 0, TextureOf(target), 0, 0, true);
    const std::vector<uint32_t> pixels = Read(TextureOf(target));
    for (int x = 0; x < 16; ++x)
    {
        EXPECT_EQ(pixels[x], rgba(0, 0, 0, 255)) << "bar above, column " << x;
        EXPECT_EQ(pixels[15 * 16 + x], rgba(0, 0, 0, 255)) << "bar below, column " << x;
    }
    expectGolden(pixels, Golden("final_blit_letterboxed_16x16.rgba"));
}

TEST_F(MetalFinalBlitTest, BarsOnlyWhereTheShapesDiffer)
{
    std::shared_ptr<MTLTexture> source = SharedTexture(100, 50, std::vector<uint32_t>(100 * 50, rgba(200, 100, 50, 255)));
    FinalBlitter blitter;
    struct Case
    {
        // The 100x50 source is twice as wide as high. In a 200x200 target it fills 200x100, rows
        // 50 to 149; a 200x100 target has the same shape, so there are no bars. imageBottom is the
        // first row after the image.
        int32_t targetHeight, imageTop, imageBottom;
    } cases[] = {{200, 50, 150}, {100, 0, 100}};
    for (const Case& c : cases)
    {
        RenderSurfaceBase* target = Color(200, c.targetHeight);
        blitter.BlitTexture(*metal, device.get(), nullptr, source, 0, 0, TextureOf(target), 0, 0, true);
        const std::vector<uint32_t> pixels = Read(TextureOf(target));
        for (int y = 0; y < c.targetHeight; ++y)
        {
            const bool image = y >= c.imageTop && y < c.imageBottom;
            // Every 33rd column is enough, since both image and bars have a single colour; the
            // samples run from column 0 to 198.
            for (int x = 0; x < 200; x += 33)
                ASSERT_EQ(pixels[y * 200 + x], image ? rgba(200, 100, 50, 255) : rgba(0, 0, 0, 255)) << "200x" << c.targetHeight << " at " << x << "," << y;
        }
    }
}

// One level of one slice of an array is blitted through a 2D view of it.
TEST_F(MetalFinalBlitTest, ArraySourcesBlitTheChosenLevelAndSlice)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 16, 16, true);
    descriptor.textureType = MTLTextureType2DArray;
    descriptor.arrayLength = 4;
    std::shared_ptr<MTLTexture> array = metal->newTextureWithDescriptor(descriptor);
    ASSERT_NE(array, nullptr);
    // Only slice 3, level 2 is blue and the other levels filled here are red, so reading from a
    // wrong level or slice shows up at once. A level 2 of a 16x16 texture is 4x4, hence the 16
    // chosen pixels.
    const std::vector<uint32_t> other(16 * 16, rgba(255, 0, 0, 255)), chosen(4 * 4, rgba(0, 0, 255, 255));
    for (NSUInteger slice = 0; slice < 4; ++slice)
        for (NSUInteger level = 0; level < 3; ++level)
        {
            const NSUInteger size = 16 >> level;
            const bool isChosen = slice == 3 && level == 2;
            // The row pitch follows the level's own width. The red array is sized for level 0, and
            // smaller levels just read its beginning.
            array->replaceRegion(MTLRegionMake2D(0, 0, size, size), level, slice, isChosen ? chosen.data() : other.data(), size * 4, 0);
        }
    RenderSurfaceBase* target = Color(8, 8);
    FinalBlitter blitter;
    // The slice comes before the level in the arguments: 3, then 2. The 4x4 level is enlarged to
    // 8x8, and being one colour it stays pure blue under filtering.
    blitter.BlitTexture(*metal, device.get(), nullptr, array, 3, 2, TextureOf(target), 0, 0, false);
    for (uint32_t pixel : Read(TextureOf(target)))
        ASSERT_EQ(pixel, rgba(0, 0, 255, 255));
}

// A refused pipeline is a failure the blit skips on, tried once per target
// format rather than rebuilt (and reported) every frame.
TEST_F(MetalFinalBlitTest, ARefusedPipelineFailsAndIsNotRetriedForTheSameFormat)
{
    PipelineRefusingDevice refusing(*metal);
    FinalBlitter blitter;
    const std::shared_ptr<MTLTexture>& target = TextureOf(Color(4, 4));
    ASSERT_FALSE(blitter.EnsureBlitPipeline(refusing, target));
    EXPECT_FALSE(blitter.EnsureBlitPipeline(refusing, target));
    std::shared_ptr<MTLTexture> source = SharedTexture(4, 4, std::vector<uint32_t>(16, rgba(255, 0, 0, 255)));
    // Blits with the refused pipeline must return without harm and without asking the device
    // again.
    for (int frame = 0; frame < 3; ++frame)
        blitter.BlitTexture(refusing, device.get(), nullptr, source, 0, 0, target, 0, 0, false);
    // Two direct requests and three blits have passed by now, yet the device was asked once: the
    // failure is remembered, not only a success.
    EXPECT_EQ(refusing.attempts, 1);

    // A render pipeline is built for a particular colour format, so the failure for the first
    // target says nothing about BGRA8.
    std::shared_ptr<MTLTexture> other =
        metal->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 4, 4, false));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(blitter.EnsureBlitPipeline(refusing, other));
    EXPECT_EQ(refusing.attempts, 2) << "a new target format is tried again";
}

// A clear arriving while the pass has a pending load-action clear is drawn:
// only target 0's colour changes, depth keeps the first clear.
TEST_F(MetalShaderClearTest, ASecondClearBeforeAnyDrawIsDrawn)
{
    RenderSurfaceBase* colors[2] = {Color(8, 8), Color(8, 8)};
    RenderSurfaceBase* depth = Depth(8, 8);
    SetRenderTargetsSimple(*device, 2, colors, depth, 0, -1, 0, 0);
    // Stays pending as the load action of the coming pass: both colours red, and depth 0.25 to be
    // stored as 0.75.
    device->Clear(kGfxClearAll, ColorRGBA(1, 0, 0, 1), 0.25f, 0);
    // Smaller than the target on purpose, so that the golden image also pins how a drawn clear
    // deals with the current viewport.
    device->SetViewport({2, 2, 2, 2});
    // Carries depth 0.9 without the depth flag. Had depth been cleared too, about 0.1 would be
    // stored instead of the 0.75 expected below.
    device->Clear(kGfxClearColor, ColorRGBA(0, 0.6f, 1, 1), 0.9f, 0);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    expectGolden(Read(TextureOf(colors[0])), Golden("shader_clear_colour_8x8.rgba"));
    for (uint32_t pixel : Read(TextureOf(colors[1])))
        ASSERT_EQ(pixel, rgba(255, 0, 0, 255)) << "other targets keep the load-action clear";
    for (float value : ReadDepth(TextureOf(depth)))
        ASSERT_EQ(value, 0.75f) << "flags 1 leave depth alone";
}

// A scissored clear before the pass has begun clears only the scissor's
// rectangle: a load-action clear would wipe what the target stored outside it.
TEST_F(MetalShaderClearTest, AScissoredClearBeforeThePassKeepsTheRestOfTheTarget)
{
    RenderSurfaceBase* color = Color(8, 8);
    SetRenderTargetsSimple(*device, 1, &color, nullptr, 0, -1, 0, 0);
    device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    // With no encoder open, the clears in the loop arrive before a pass has begun, which is the
    // situation under test.
    ASSERT_EQ(device->GetContext().GetRenderEncoder(), nullptr);
    struct Case
    {
        RectInt scissor;
        int32_t clearedColumns;
    };
    // The whole target first: a scissor covering it may clear by load action.
    const Case cases[] = {{{0, 0, 8, 8}, 8}, {{0, 0, 4, 8}, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scissor " << c.scissor.width << "x" << c.scissor.height);
        // Paints the whole target red without a scissor and ends the pass, so the red is stored
        // before the scissored clear. Without this step the second case would find the first one's
        // green.
        device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        device->EndCurrentRenderPass(kMetalCommitNoWait);
        device->SetScissorRect(c.scissor);
        device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
        // The scissor would otherwise still apply to the red clear of the next case.
        device->DisableScissor();
        device->EndCurrentRenderPass(kMetalCommitNoWait);
        const std::vector<uint32_t> pixels = Read(TextureOf(color));
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(pixels[size_t(y * 8 + x)], x < c.clearedColumns ? rgba(0, 255, 0, 255) : rgba(255, 0, 0, 255)) << x << "," << y;
    }
}

// A scissored clear of several targets before the pass clears, within the
// scissor, the targets its mask names, each with its own colour, and depth
// once even when no colour target is named.
TEST_F(MetalShaderClearTest, AScissoredClearOfSeveralTargetsBeforeThePassKeepsEachTargetsColour)
{
    RenderSurfaceBase* colors[2] = {Color(8, 8), Color(8, 8)};
    RenderSurfaceBase* depth = Depth(8, 8);
    SetRenderTargetsSimple(*device, 2, colors, depth, 0, -1, 0, 0);
    const uint32_t red = rgba(255, 0, 0, 255), green = rgba(0, 255, 0, 255), blue = rgba(0, 0, 255, 255);
    const ColorRGBA given[2] = {ColorRGBA(0, 1, 0, 1), ColorRGBA(0, 0, 1, 1)};
    struct Case
    {
        const char* name;
        uint32_t flags;
        int32_t count;
        uint32_t mask;
        // Expected colour of target 0 and target 1 within the scissor; outside it both stay red.
        uint32_t inside[2];
        float depthInside;  // stored reversed
    };
    // With a count of 1 the first colour serves each target the mask names, so target 1 alone
    // turns green, not blue. With a count of 2 each target takes the colour at its own index. Mask
    // bit 0 stands for target 0 and bit 1 for target 1, and depth follows its flag alone, even
    // with an empty mask.
    const Case cases[] = {
        {"one colour for all", kGfxClearColor, 1, ~0u, {green, green}, 0.0f},
        {"a colour each", kGfxClearColor, 2, 3u, {green, blue}, 0.0f},
        {"target 1 only, with depth", kGfxClearColor | kGfxClearDepth, 1, 2u, {red, green}, 0.75f},
        {"no colour target, with depth", kGfxClearColor | kGfxClearDepth, 1, 0u, {red, red}, 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        device->DisableScissor();
        // Gives each case the same start: both targets red and depth 1.0, stored as 0.0. That 0.0
        // is what the table expects wherever depth is not cleared.
        device->Clear(kGfxClearAll, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        device->EndCurrentRenderPass(kMetalCommitNoWait);
        ASSERT_EQ(device->GetContext().GetRenderEncoder(), nullptr);
        device->SetScissorRect({0, 0, 4, 8});
        // Depth 0.25 is passed in each case, but only the cases with the depth flag store it, as
        // 0.75.
        device->ClearTargets(c.flags, given, c.count, c.mask, 0.25f, 0);
        device->DisableScissor();
        device->EndCurrentRenderPass(kMetalCommitNoWait);
        for (int32_t t = 0; t < 2; ++t)
        {
            const std::vector<uint32_t> pixels = Read(TextureOf(colors[t]));
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    ASSERT_EQ(pixels[size_t(y * 8 + x)], x < 4 ? c.inside[t] : red) << "target " << t << " at " << x << "," << y;
        }
        const std::vector<float> depths = ReadDepth(TextureOf(depth));
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(depths[size_t(y * 8 + x)], x < 4 ? c.depthInside : 0.0f) << "depth at " << x << "," << y;
    }
}

TEST_F(MetalShaderClearTest, DepthClearsInsideAPassAreStoredReversed)
{
    RenderSurfaceBase* color = Color(8, 8);
    RenderSurfaceBase* depth = Depth(8, 8);
    SetRenderTargetsSimple(*device, 1, &color, depth, 0, -1, 0, 0);
    device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    // Opens the pass, which uses up the pending clear as its load action. The next clear can no
    // longer join it and has to be drawn.
    ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
    // White is passed along without the colour flag, so a stray colour write would show against
    // the black target.
    device->Clear(kGfxClearDepth, ColorRGBA(1, 1, 1, 1), 0.25f, 0);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    for (float value : ReadDepth(TextureOf(depth)))
        ASSERT_EQ(value, 0.75f);
    for (uint32_t pixel : Read(TextureOf(color)))
        ASSERT_EQ(pixel, rgba(0, 0, 0, 255)) << "flags 2 leave colour alone";
}
}  // namespace
