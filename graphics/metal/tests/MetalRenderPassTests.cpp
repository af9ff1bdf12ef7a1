/*
 * Exercises how the Metal device turns bindings, clears and store requests into render passes, and
 * checks the results in pass descriptors, surface records and texture contents. Most device tests
 * follow one path: surfaces are made, Bind puts them in the pass state, Clear records a pending
 * clear, EnsureRenderEncoder or EndCurrentRenderPass makes the pass real, and the texture is read
 * back afterwards. The store-action tests call the choosing functions directly, without a device.
 * Global state such as the graphics caps and the display hooks is changed by some tests, so the
 * order of setup and teardown matters. Surfaces a test creates through the device itself are
 * unbound before they are destroyed.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/math/ColorRGBA.h"
#include "core/profiler/ProfilerMarker.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/metal/MetalRenderPass.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/textures/image/ImageReference.h"
#include "sdk/apple/metal/MTLCommandEncoder.h"
#include "sdk/apple/metal/MTLCommandQueue.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/metal/MTLRenderPass.h"

namespace
{
// Format numbers as the device's surface creation takes them; the native-texture test pairs them
// with MTLPixelFormatRGBA8Unorm and MTLPixelFormatDepth32Float.
constexpr GraphicsFormat kRGBA8UNorm = 8;
constexpr GraphicsFormat kDepth32 = 93;

// Binds one colour and one depth surface at mip 0. A null colour gives a colour count of 0, so the
// call binds depth alone, and with both null it unbinds everything, which the tests do before
// changing or destroying a surface that was bound.
void Bind(GfxDevice& device, RenderSurfaceBase* color, RenderSurfaceBase* depth = nullptr)
{
    // The address passed is that of the local parameter, so it is good for the length of this
    // call; the surface it points to has to outlive the binding.
    SetRenderTargetsSimple(device, color != nullptr ? 1 : 0, &color, depth, 0, -1, 0, 0);
}

using MetalRenderPassTest = MetalDeviceTest;

// Nothing is drawn: closing the pass still runs the clear, exactly, with depth
// stored reversed.
TEST_F(MetalRenderPassTest, AClearWithoutDrawRunsWhenThePassCloses)
{
    RenderSurfaceBase* color = Color(8, 4);
    RenderSurfaceBase* depth = Depth(8, 4);
    Bind(*device, color, depth);
    // Depth 0.25 comes back as 1 - 0.25 = 0.75, and blue 0.2 as 0.2 * 255 = 51. Both depth values
    // are exact in binary floating point, so the checks below can compare with == and need no
    // tolerance.
    device->Clear(kGfxClearColor | kGfxClearDepth, ColorRGBA(1.0f, 0.0f, 0.2f, 1.0f), 0.25f, 0);
    EXPECT_EQ(device->GetContext().GetRenderEncoder(), nullptr) << "clears wait for the pass";
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    for (uint32_t pixel : Read(TextureOf(color)))
        ASSERT_EQ(pixel, rgba(255, 0, 51, 255));
    for (float value : ReadDepth(TextureOf(depth)))
        ASSERT_EQ(value, 0.75f);
}

// A blit between two parts of a pass closes it; the restarted pass loads
// what the first part stored instead of clearing again.
TEST_F(MetalRenderPassTest, RestartingAfterABlitLoadsTheStoredContents)
{
    RenderSurfaceBase* color = Color(8, 8);
    // The surface itself asks to be cleared on load. A restarted pass that went by this request
    // again would wipe both the red of the first part and the blitted patch, which is what the
    // load action and the pixels below rule out.
    color->loadAction = kRenderLoadClear;
    Bind(*device, color);
    device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    std::shared_ptr<MTLTexture> green = SharedTexture(2, 2, std::vector<uint32_t>(4, rgba(0, 255, 0, 255)));
    // Copies the 2 by 2 green texture to origin (3, 3), so it covers x and y 3 and 4. The pass has
    // to be closed first, as Metal allows one open encoder per command buffer.
    device->GetContext().GetBlitEncoder()->copyFromTextureSourceSliceSourceLevelSourceOriginSourceSizeToTextureDestinationSliceDestinationLevelDestinationOrigin(
        green.get(), 0, 0, {0, 0, 0}, {2, 2, 1}, TextureOf(color).get(), 0, 0, {3, 3, 0});
    // The blit encoder was not ended by hand; asking for a render encoder has to close it and
    // begin the second part of the pass.
    ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
    EXPECT_EQ(device->GetContext().GetPassDescriptor()->colorAttachments[0].loadAction, MTLLoadActionLoad);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    const std::vector<uint32_t> pixels = Read(TextureOf(color));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            // Half-open ranges: 3 and 4 lie inside the patch and 5 is already outside. Red around
            // it shows the first clear survived, green inside it that the copy was loaded and not
            // cleared over.
            const bool patch = x >= 3 && x < 5 && y >= 3 && y < 5;
            ASSERT_EQ(pixels[y * 8 + x], patch ? rgba(0, 255, 0, 255) : rgba(255, 0, 0, 255)) << x << "," << y;
        }
}

// The display's surfaces become the frame's back buffer, cleared each frame.
// What a depth target held before is no depth to test against: one bound
// without caring what it loads starts from the far plane. Colour keeps what
// was asked.
TEST_F(MetalRenderPassTest, ADepthTargetThatDoesNotCareWhatItLoadsIsCleared)
{
    RenderSurfaceBase* color = Color(8, 4);
    RenderSurfaceBase* depth = Depth(8, 4);
    Bind(*device, color, depth);
    // Leaves 0.75 in the depth texture first, so that the zeros expected at the end can come from
    // a new clear and not from memory that happened to be zero.
    device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 1), 0.25f, 0);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    ASSERT_EQ(ReadDepth(TextureOf(depth)).front(), 0.75f);
    // The surfaces are unbound before their load actions change, so that the next Bind takes the
    // new requests up as a fresh binding.
    Bind(*device, nullptr);
    color->loadAction = depth->loadAction = kRenderLoadDontCare;
    Bind(*device, color, depth);
    ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
    EXPECT_EQ(device->GetContext().GetPassDescriptor()->colorAttachments[0].loadAction, MTLLoadActionDontCare);
    // The depth request is turned from don't care into a clear, while the colour attachment above
    // keeps don't care. No Clear was called for this pass, so the value has to be the device's
    // default: the far plane 1.0, stored reversed as 1 - 1 = 0.
    EXPECT_EQ(device->GetContext().GetPassDescriptor()->depthAttachment.loadAction, MTLLoadActionClear);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    for (float value : ReadDepth(TextureOf(depth)))
        ASSERT_EQ(value, 0.0f);
    Bind(*device, nullptr);
}

// Two frames run over the same display textures. The first clears to blue; the second asks for no
// clear and must still read back as all zeros, which shows that each frame starts from a cleared
// back buffer and that the blue of the frame before does not carry over.
TEST_F(MetalRenderPassTest, TheBackBufferIsAttachedPerFrameAndReadsBackExactly)
{
    RenderSurfaceBase* displayColor = Color(16, 8);
    RenderSurfaceBase* displayDepth = Depth(16, 8);
    device->SetDisplaySurfaces(displayColor, displayDepth);
    struct Frame
    {
        bool clear;
        uint32_t expected;
    } frames[] = {{true, rgba(0, 0, 255, 255)}, {false, rgba(0, 0, 0, 0)}};
    for (const Frame& frame : frames)
    {
        // BeginFrame alone makes the back buffer the active target, since no Bind is called here.
        // The back-buffer record is separate from the display's surface record but shares its
        // texture, as the checks below show.
        device->BeginFrame();
        RenderSurfaceBase* backBuffer = device->GetBackBufferColorSurface();
        ASSERT_NE(backBuffer, nullptr);
        EXPECT_TRUE(backBuffer->backBuffer);
        EXPECT_EQ(device->GetActiveRenderColorSurface(0), backBuffer);
        EXPECT_EQ(device->GetActiveRenderDepthSurface(), device->GetBackBufferDepthSurface());
        EXPECT_EQ(TextureOf(backBuffer), TextureOf(displayColor));
        if (frame.clear)
            device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        EXPECT_EQ(device->GetContext().GetCommandBuffer(false), nullptr) << "the frame's clear waits for its one pass";
        // EndFrame and PresentFrame come before the read: until the frame's pass has run, the
        // clear is merely recorded and the texture still holds the previous contents.
        device->EndFrame();
        device->PresentFrame();
        for (uint32_t pixel : Read(TextureOf(displayColor)))
            ASSERT_EQ(pixel, frame.expected) << (frame.clear ? "cleared frame" : "frame without a clear");
    }
}

// The display goes away between frames (its surfaces detached, then freed):
// the next frame's back buffer describes none of them, so reading it or
// drawing to it touches nothing of the display's.
TEST_F(MetalRenderPassTest, AFrameWithoutDisplaySurfacesKeepsNothingOfTheDetachedOnes)
{
    // A display colour record that stands for the surface holding its texture, as drawable records may.
    RenderSurfaceBase* inner = device->CreateRenderColorSurface(0, 16, 8, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
    // AllocRenderSurface gives a bare record. With redirect set and linkedSurface pointing at
    // inner, resolving this record leads to inner, so the device has to follow the link when it
    // builds its back buffer from it.
    RenderSurfaceBase* displayColor = device->AllocRenderSurface(true);
    device->CopyRenderSurfaceDesc(displayColor, inner);
    displayColor->redirect = 1;
    displayColor->linkedSurface = inner;
    RenderSurfaceBase* displayDepth = device->CreateRenderDepthSurface(0, 16, 8, 1, 1, kTexDim2D, kDepth32, 0);
    device->SetDisplaySurfaces(displayColor, displayDepth);
    device->BeginFrame();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    device->EndFrame();
    device->PresentFrame();
    // A weak pointer, so the test itself does not keep the texture alive. If it has expired after
    // the display is gone, no owner is left, the device's back-buffer record included.
    const std::weak_ptr<MTLTexture> displayTexture = TextureOf(inner);

    // The order matters: the surfaces are detached from the device, the submitted work is
    // finished, and the records are freed last. The bare redirecting record is given back with
    // DeallocRenderSurface, while the two surfaces created with textures go through
    // DestroyRenderSurface.
    device->SetDisplaySurfaces(nullptr, nullptr);
    device->FinishCommands();
    device->DestroyRenderSurface(displayDepth);
    device->DestroyRenderSurface(inner);
    device->DeallocRenderSurface(displayColor);

    device->BeginFrame();
    RenderSurfaceBase* backColor = device->GetBackBufferColorSurface();
    ASSERT_NE(backColor, nullptr);
    // The new back buffer must resolve to itself. A leftover redirect would lead to the linked
    // surface that has just been freed; the zero width and null textures below show that the rest
    // of the old description is gone too.
    EXPECT_EQ(GetResolvedRenderSurface(backColor), backColor);
    EXPECT_EQ(backColor->width, 0);
    EXPECT_EQ(TextureOf(backColor), nullptr);
    EXPECT_EQ(TextureOf(device->GetBackBufferDepthSurface()), nullptr);
    EXPECT_TRUE(displayTexture.expired()) << "the back buffer keeps the display's texture alive";
    std::vector<uint32_t> out(4, 0);
    // A 2 by 2 image of 4-byte pixels: 8 bytes per row, which is the four entries of out.
    ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
    EXPECT_FALSE(device->ReadbackImage(image, 0, 0, 2, 2));
    // A whole frame with a clear is still run on a back buffer without textures; it has to go
    // through to FinishCommands with nothing to render into.
    device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    device->EndFrame();
    device->PresentFrame();
    device->FinishCommands();
}

// Holds the texture that the acquire hook hands out. It is a static because the hook is a plain
// function pointer and cannot capture a local of the test; the test resets it at its end so the
// texture is not kept beyond it.
std::shared_ptr<MTLTexture> s_DueDrawable;
// Ignores its argument and hands out whatever the static holds, which is null outside the test
// that fills it.
std::shared_ptr<MTLTexture> AcquireDueDrawable(void*) { return s_DueDrawable; }

// A target whose drawable is still due renders into that drawable, which it
// takes on, not into the texture it held before.
TEST_F(MetalRenderPassTest, PassesOnATargetWithADueDrawableRenderIntoIt)
{
    // Both the target's own texture and the drawable start with this colour, so after the pass
    // each one tells by itself whether it was rendered into.
    const uint32_t stale = rgba(1, 2, 3, 4);
    // The hooks are shared by the process, so a copy is kept and put back at the end. Otherwise
    // later tests would go on acquiring drawables through this test's function.
    const MetalDisplayHooks saved = GetMetalDisplayHooks();
    GetMetalDisplayHooks().acquireDrawable = AcquireDueDrawable;
    RenderSurfaceBase* backBuffer = Color(4, 4);
    const std::shared_ptr<MTLTexture> own = TextureOf(backBuffer);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, stale)).get(), own.get());
    s_DueDrawable = TextureOf(Color(4, 4));
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, stale)).get(), s_DueDrawable.get());
    // A non-null displaySurface marks the surface as still waiting for its drawable. The hook does
    // not look at the pointer it is given, so the address of a local int will do as long as it
    // outlives the pass.
    int record = 0;
    AsMetalSurface(backBuffer)->displaySurface = &record;

    Bind(*device, backBuffer);
    device->Clear(kGfxClearColor, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    EXPECT_EQ(Read(s_DueDrawable), std::vector<uint32_t>(16, rgba(0, 255, 0, 255)));
    // The pass went to the drawable alone. The surface's former texture keeps its old pixels, the
    // waiting mark is cleared, and from now on the surface's texture is the drawable itself.
    EXPECT_EQ(Read(own), std::vector<uint32_t>(16, stale));
    EXPECT_EQ(AsMetalSurface(backBuffer)->displaySurface, nullptr);
    EXPECT_EQ(TextureOf(backBuffer), s_DueDrawable);

    Bind(*device, nullptr);
    GetMetalDisplayHooks() = saved;
    s_DueDrawable.reset();
}

// The back buffer copies what a redirecting display record stands for, not
// the redirect: the display's surfaces may be freed before the next frame
// attaches new ones, and reads in between must not reach them.
TEST_F(MetalRenderPassTest, TheBackBufferCopiesWhatARedirectingRecordStandsFor)
{
    const uint32_t drawn = rgba(10, 20, 30, 255);
    RenderSurfaceBase* inner = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, kRGBA8UNorm, 0);
    device->CopyNativeTexture(SharedTexture(4, 4, std::vector<uint32_t>(16, drawn)).get(), TextureOf(inner).get());
    RenderSurfaceBase* displayColor = device->AllocRenderSurface(true);
    device->CopyRenderSurfaceDesc(displayColor, inner);
    displayColor->redirect = 1;
    displayColor->linkedSurface = inner;
    // The record is resolved at this call, while inner is still alive: the back buffer takes over
    // inner's description and texture, so it needs neither record afterwards.
    device->SetBackBufferColorDepthSurface(displayColor, nullptr);
    RenderSurfaceBase* backColor = device->GetBackBufferColorSurface();
    EXPECT_EQ(GetResolvedRenderSurface(backColor), backColor);
    EXPECT_EQ(TextureOf(backColor), TextureOf(inner));

    // Both records are freed before the read. The readback below still succeeds because the back
    // buffer shares ownership of the texture, in contrast to the frame without display surfaces,
    // where there is no texture to read.
    device->DestroyRenderSurface(inner);
    device->DeallocRenderSurface(displayColor);
    std::vector<uint32_t> out(4, 0);
    ImageReference image(kRGBA8UNorm, 2, 2, 8, out.data());
    EXPECT_TRUE(device->ReadbackImage(image, 0, 0, 2, 2));
    EXPECT_EQ(out, std::vector<uint32_t>(4, drawn));
    // Empties the back-buffer record again, so it does not hold the texture on past this test.
    device->SetBackBufferColorDepthSurface(nullptr, nullptr);
}

// A clear still owed to the bound back buffer lands in the surface it was
// asked for, not in the one the back-buffer record describes next.
TEST_F(MetalRenderPassTest, ReplacingTheBackBufferRunsThePendingPassOnTheOldSurface)
{
    RenderSurfaceBase* first = Color(4, 4);
    RenderSurfaceBase* second = Color(4, 4);
    // The contents are read rather than assumed, so the later comparison holds whatever a new
    // texture starts with.
    const std::vector<uint32_t> secondBefore = Read(TextureOf(second));
    device->SetBackBufferColorDepthSurface(first, nullptr);
    Bind(*device, device->GetBackBufferColorSurface());
    device->Clear(kGfxClearColor, ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    // The same back-buffer record is described anew while it is bound and owes a clear. The
    // pending pass therefore has to run before the description is overwritten; if it ran later,
    // the red would land in the second surface and the first would miss its clear.
    device->SetBackBufferColorDepthSurface(second, nullptr);
    EXPECT_EQ(device->GetActiveRenderTargetCount(), 0) << "the re-described record is no longer bound";
    EXPECT_EQ(Read(TextureOf(first)), std::vector<uint32_t>(16, rgba(255, 0, 0, 255)));
    EXPECT_EQ(Read(TextureOf(second)), secondBefore);
    EXPECT_EQ(TextureOf(device->GetBackBufferColorSurface()), TextureOf(second));
}

// Surfaces made over the host's own Metal textures render into them and lend
// them to their texture ids; without a texture there is no surface.
TEST_F(MetalRenderPassTest, SurfacesOverNativeTexturesRenderIntoThem)
{
    struct Case
    {
        const char* name;
        bool color;
        MTLPixelFormat pixelFormat;
        GraphicsFormat format;
    };
    const Case cases[] = {
        {"colour", true, MTLPixelFormatRGBA8Unorm, kRGBA8UNorm},
        {"depth", false, MTLPixelFormatDepth32Float, kDepth32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(c.pixelFormat, 4, 4, false);
        descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
        const std::shared_ptr<MTLTexture> native = metal->newTextureWithDescriptor(descriptor);
        const TextureID id = device->CreateTextureID();
        // A bare record has no size, format or texture id of its own yet. They are filled in by
        // hand before the resources are made from the native texture, which supplies just the
        // texture.
        RenderSurfaceBase* surface = device->AllocRenderSurface(c.color);
        surface->textureID = id;
        surface->width = surface->height = surface->scaledWidth = surface->scaledHeight = 4;
        surface->format = c.format;
        // Chooses the colour or the depth entry point, so that both cases run through the same
        // checks, the one with a null texture included.
        const auto fromNative = [&](RenderSurfaceBase* target, void* texture) {
            return c.color ? device->CreateColorSurfaceResourcesFromNative(target, texture)
                           : device->CreateDepthSurfaceResourcesFromNative(target, texture);
        };
        ASSERT_TRUE(fromNative(surface, native.get()));
        // The surface and its texture id both give back the very texture that was passed in, not a
        // copy, so what is rendered below can be read through the host's own pointer.
        EXPECT_EQ(TextureOf(surface).get(), native.get());
        EXPECT_EQ(device->GetNativeTexturePointer(id), native.get());

        // Exactly one of the two is bound. In the depth case the colour count is 0 and the pass
        // has a depth attachment alone; clearing to 0.25 is then read back as 0.75.
        Bind(*device, c.color ? surface : nullptr, c.color ? nullptr : surface);
        device->Clear(c.color ? kGfxClearColor : kGfxClearDepth, ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 0.25f, 0);
        device->EndCurrentRenderPass(kMetalCommitNoWait);
        if (c.color)
            EXPECT_EQ(Read(native), std::vector<uint32_t>(16, rgba(255, 0, 0, 255)));
        else
            EXPECT_EQ(ReadDepth(native), std::vector<float>(16, 0.75f));

        // A null native texture makes the call return false and leaves a record without resources,
        // which is why it is given back with DeallocRenderSurface and not destroyed.
        RenderSurfaceBase* empty = device->AllocRenderSurface(c.color);
        EXPECT_FALSE(fromNative(empty, nullptr)) << "no native texture";
        device->DeallocRenderSurface(empty);
        // The host lets its texture go once the device, done with every frame, swept the id's versions.
        Bind(*device, nullptr);
        // Destroying the surface does not yet end the id's texture versions. The work has to be
        // finished first, then the versions are swept up to the current counter, and the id is
        // freed once the lookup finds nothing under it.
        device->DestroyRenderSurface(surface);
        device->FinishCommands();
        FreeTextureVersions(device->GetVersionCounter());
        ASSERT_EQ(GetTextureVersion(id, ~uint64_t(0)), nullptr);
        device->FreeTextureID(id);
    }
}

// Checks how a requested mip, face and slice become an attachment's level, slice and depth plane
// for each kind of texture, with values below and beyond the range. A value out of range is
// brought to the nearest valid one, so that the attachment does not name a level or slice the
// texture lacks.
TEST_F(MetalRenderPassTest, AttachmentsRenderIntoClampedLevelsAndSlices)
{
    // Builds an 8 by 8 mipmapped texture of the given type, which has the levels 8, 4, 2 and 1.
    // For a cube array Metal counts arrayLength in cubes, so 2 there means 2 * 6 = 12 faces to
    // render into.
    const auto make = [&](MTLTextureType type, NSUInteger depth, NSUInteger arrayLength) {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 8, 8, true);
        descriptor.textureType = type;
        descriptor.depth = depth;
        descriptor.arrayLength = arrayLength;
        std::shared_ptr<MTLTexture> texture = metal->newTextureWithDescriptor(descriptor);
        EXPECT_NE(texture, nullptr) << "texture type " << type;
        return texture;
    };
    // Four levels each; four array slices, two cubes (twelve faces), four depth planes.
    const std::shared_ptr<MTLTexture> plain = make(MTLTextureType2D, 1, 1), array = make(MTLTextureType2DArray, 1, 4),
                                      cubes = make(MTLTextureTypeCubeArray, 1, 2), volume = make(MTLTextureType3D, 4, 1);
    ASSERT_EQ(plain->mipmapLevelCount(), 4u);
    struct Case
    {
        const MTLTexture* texture;
        // The inputs. A mip of 10 on four levels becomes 3 and -2 becomes 0. For a cube the face
        // picks the slice, 7 being brought down to 5; for arrays the slice does and the face is
        // ignored, so face 3 with slice 2 gives 2. In the cube array slice 12 becomes 11, the last
        // face.
        int32_t dimension, mip, face, slice;
        // The expected results. For a 3D texture the slice chooses the depth plane and the
        // attachment's slice stays 0. Depth shrinks with the level: slice 3 is plane 3 at level 0,
        // but at level 1 there are 4 >> 1 = 2 planes, so it becomes 1. Mip 9 becomes level 3,
        // where one plane is left, so slice 2 gives 0.
        NSUInteger level, sliceOut, plane;
    } cases[] = {
        {plain.get(), kTexDimCube, 0, 7, 0, 0, 5, 0},       {plain.get(), kTexDimCube, 0, -1, 0, 0, 0, 0},
        {plain.get(), kTexDim2D, 10, 0, 0, 3, 0, 0},        {plain.get(), kTexDim2D, -2, 0, 0, 0, 0, 0},
        {array.get(), kTexDim2DArray, 0, 0, -1, 0, 0, 0},   {array.get(), kTexDim2DArray, 1, 3, 2, 1, 2, 0},
        {array.get(), kTexDim2DArray, 0, 0, 4, 0, 3, 0},    {array.get(), kTexDim2DArray, 2, 0, 1000, 2, 3, 0},
        {cubes.get(), kTexDimCubeArray, 0, 0, 9, 0, 9, 0},  {cubes.get(), kTexDimCubeArray, 0, 0, 12, 0, 11, 0},
        {volume.get(), kTexDim3D, 0, 0, 3, 0, 0, 3},        {volume.get(), kTexDim3D, 0, 0, -4, 0, 0, 0},
        {volume.get(), kTexDim3D, 0, 0, 4, 0, 0, 3},        {volume.get(), kTexDim3D, 1, 0, 3, 1, 0, 1},
        {volume.get(), kTexDim3D, 9, 0, 2, 3, 0, 0},
    };
    for (const Case& c : cases)
    {
        // A default record with just its dimension set is enough: the limits come from that
        // dimension and from the texture passed in. Record and attachment are new for each case,
        // so nothing carries over from the one before.
        RenderSurfaceBase surface;
        surface.dimension = c.dimension;
        MTLRenderPassColorAttachmentDescriptor attachment;
        SetAttachmentLevelAndSlice(attachment, surface, c.mip, c.face, c.slice, c.texture);
        EXPECT_EQ(attachment.level, c.level) << "dimension " << c.dimension << " mip " << c.mip;
        EXPECT_EQ(attachment.slice, c.sliceOut) << "dimension " << c.dimension << " face " << c.face << " slice " << c.slice;
        EXPECT_EQ(attachment.depthPlane, c.plane) << "dimension " << c.dimension << " mip " << c.mip << " slice " << c.slice;
    }
}

// The pass renders into the level the attachment clamps the mip to: the
// target size, viewport and scissor are that level's, not those of a level the
// texture lacks (nor a shift of the width past its bits).
TEST_F(MetalRenderPassTest, TargetSizesFollowTheLevelRenderedInto)
{
    RenderSurfaceBase* single = Color(64, 32);
    // A full chain for 64 by 32 runs 64, 32, 16, 8, 4, 2, 1 in width, which makes seven levels
    // with 6 as the last.
    RenderSurfaceBase* chain = device->CreateRenderColorSurface(0, 64, 32, 1, 1, -1, kTexDim2D, kRGBA8UNorm, kSurfaceCreateMipmap);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(TextureOf(chain)->mipmapLevelCount(), 7u);
    // With one level any mip gives the full 64 by 32. In the chain mip 5 gives 64 >> 5 = 2 by 32
    // >> 5 = 1, and mips 9 and 40 are brought to level 6, where the width is 1 and the height,
    // which would shift to 0, is held at 1. Shifting a 32-bit width by 40 would be undefined, so
    // the mip has to be limited before the shift.
    struct Case
    {
        RenderSurfaceBase* surface;
        int32_t mip, width, height;
    } cases[] = {
        {single, 0, 64, 32}, {single, 2, 64, 32}, {single, 40, 64, 32}, {single, -3, 64, 32},
        {chain, 1, 32, 16},  {chain, 5, 2, 1},    {chain, 9, 1, 1},     {chain, 40, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << (c.surface == single ? "one level" : "seven levels") << ", mip " << c.mip);
        // The sizes are worked out at binding: no encoder is asked for before the checks that
        // follow.
        SetRenderTargetsSimple(*device, 1, &c.surface, nullptr, c.mip, -1, 0, 0);
        EXPECT_EQ(device->GetContext().GetRenderTargetWidth(), c.width);
        EXPECT_EQ(device->GetContext().GetRenderTargetHeight(), c.height);
        const RectInt viewport = device->GetContext().GetPassState().viewport;
        EXPECT_EQ(viewport.width, c.width);
        EXPECT_EQ(viewport.height, c.height);
        device->EndCurrentRenderPass(kMetalCommitNoWait);
    }
    // The last case leaves the chain bound, so the binding is dropped before the surface is
    // destroyed.
    SetRenderTargetsSimple(*device, 0, nullptr, nullptr, 0, -1, 0, 0);
    device->DestroyRenderSurface(chain);
}

// Goes through the choice of a colour attachment's store action as a plain function of its inputs,
// without a device or a pass.
TEST(MetalStoreActions, ColorRequestsWithAndWithoutResolve)
{
    const uint8_t hint = kSurfaceHintSingleSample;
    struct Case
    {
        // The request is what the pass asked for and the hints are those of the surface. The
        // single-sample hint matters in the last case, where a request of don't care without a
        // resolve becomes a store.
        uint8_t request, hints;
        MTLStorageMode storage;
        // resolve says the attachment has a resolve target, storeAndResolve that the GPU can do
        // both in one action. Without a target a resolve request falls back to a store. With one
        // the resolve takes place even for don't care, and the multisampled contents are kept as
        // well just when the request wants it, the GPU can do it and the texture is not
        // memoryless.
        bool resolve, storeAndResolve;
        MTLStoreAction expected;
    } cases[] = {
        {kRenderStoreStore, 0, MTLStorageModePrivate, false, false, MTLStoreActionStore},
        {kRenderStoreResolve, 0, MTLStorageModePrivate, false, false, MTLStoreActionStore},
        {kRenderStoreDontCare, 0, MTLStorageModePrivate, false, false, MTLStoreActionDontCare},
        {kRenderStoreResolve, 0, MTLStorageModePrivate, true, true, MTLStoreActionMultisampleResolve},
        {kRenderStoreStoreAndResolve, 0, MTLStorageModePrivate, true, true, MTLStoreActionStoreAndMultisampleResolve},
        {kRenderStoreStoreAndResolve, 0, MTLStorageModePrivate, true, false, MTLStoreActionMultisampleResolve},
        {kRenderStoreStore, 0, MTLStorageModePrivate, true, true, MTLStoreActionStoreAndMultisampleResolve},
        {kRenderStoreStore, 0, MTLStorageModePrivate, true, false, MTLStoreActionMultisampleResolve},
        {kRenderStoreStore, 0, MTLStorageModeMemoryless, true, true, MTLStoreActionMultisampleResolve},
        {kRenderStoreDontCare, 0, MTLStorageModePrivate, true, true, MTLStoreActionMultisampleResolve},
        {kRenderStoreDontCare, hint, MTLStorageModePrivate, false, false, MTLStoreActionStore},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseColorStoreAction(c.request, c.hints, c.storage, c.resolve, c.storeAndResolve), c.expected)
            << "request " << int(c.request) << " hints " << int(c.hints) << " resolve " << c.resolve << " store+resolve " << c.storeAndResolve;
}

// The same choice for depth, which differs in two ways: the GPU may be unable to resolve depth at
// all, and request values beyond the known ones are covered.
TEST(MetalStoreActions, DepthRequestsWithAndWithoutResolve)
{
    struct Case
    {
        uint8_t request;
        MTLStorageMode storage;
        // When resolve is set but canResolveDepth is not, the multisampled depth is stored
        // instead, so a resolve request gives a plain store. With both set, storeAndResolve
        // decides whether a store request keeps the samples too or ends in the resolve alone.
        bool resolve, canResolveDepth, storeAndResolve;
        MTLStoreAction expected;
    } cases[] = {
        {kRenderStoreStore, MTLStorageModePrivate, false, true, true, MTLStoreActionStore},
        {kRenderStoreDontCare, MTLStorageModePrivate, false, true, true, MTLStoreActionDontCare},
        {kRenderStoreResolve, MTLStorageModePrivate, true, false, false, MTLStoreActionStore},
        {kRenderStoreDontCare, MTLStorageModePrivate, true, true, true, MTLStoreActionMultisampleResolve},
        {kRenderStoreStore, MTLStorageModeMemoryless, true, true, true, MTLStoreActionMultisampleResolve},
        {kRenderStoreStore, MTLStorageModePrivate, true, true, true, MTLStoreActionStoreAndMultisampleResolve},
        {kRenderStoreStoreAndResolve, MTLStorageModePrivate, true, true, false, MTLStoreActionMultisampleResolve},
        {kRenderStoreResolve, MTLStorageModePrivate, true, true, true, MTLStoreActionMultisampleResolve},
        // Requests past don't care are don't care, resolved or not; a memoryless texture still resolves.
        {kRenderStoreDontCare + 1, MTLStorageModePrivate, true, true, true, MTLStoreActionDontCare},
        {kRenderStoreDontCare + 1, MTLStorageModePrivate, true, true, false, MTLStoreActionDontCare},
        {0xFF, MTLStorageModePrivate, true, true, true, MTLStoreActionDontCare},
        {kRenderStoreDontCare + 1, MTLStorageModePrivate, false, true, true, MTLStoreActionDontCare},
        {kRenderStoreDontCare + 1, MTLStorageModeMemoryless, true, true, true, MTLStoreActionMultisampleResolve},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDepthStoreAction(c.request, c.storage, c.resolve, c.canResolveDepth, c.storeAndResolve), c.expected)
            << "request " << int(c.request) << " resolve " << c.resolve;
}

// A multisampled target resolves into its single-sample texture; with the
// single-sample hint on a GPU that cannot store and resolve at once it
// renders straight into that texture.
TEST_F(MetalRenderPassTest, MultisampledTargetsResolveOrRenderSingleSample)
{
    RenderSurfaceBase* color = Color(8, 8, 4);
    RenderSurfaceMetal* surface = AsMetalSurface(color);
    ASSERT_EQ(surface->samples, 4);
    ASSERT_NE(surface->main.resolveTexture, nullptr);
    Bind(*device, color);
    // Written straight into the pass state after binding, as Bind passes no store action along.
    device->GetContext().GetPassState().targets.colorStoreAction[0] = kRenderStoreResolve;
    device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
    ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
    // A reference into the running pass's descriptor, so it is looked at before the pass is ended.
    const MTLRenderPassColorAttachmentDescriptor& resolved = device->GetContext().GetPassDescriptor()->colorAttachments[0];
    EXPECT_EQ(resolved.texture, surface->main.texture);
    EXPECT_EQ(resolved.resolveTexture, surface->main.resolveTexture);
    EXPECT_EQ(resolved.storeAction, MTLStoreActionMultisampleResolve);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    // A plain resolve drops the samples, so the record notes that the resolve texture alone holds
    // valid contents. That is why the pixels are read from there.
    EXPECT_EQ(surface->main.contentState, kMetalContentOnlyResolved);
    for (uint32_t pixel : Read(surface->main.resolveTexture))
        ASSERT_EQ(pixel, rgba(0, 255, 0, 255));

    // The second half depends on this: the hint changes the attachment where the GPU cannot store
    // and resolve in one action. If the capability were present, the descriptor checks below would
    // not apply.
    ASSERT_FALSE(GetGraphicsCaps().hasStoreAndResolveAction);
    // The hint is taken while the surface is not bound, and holds once it is bound again.
    Bind(*device, Color(8, 8));
    device->DiscardRenderSurfaceContents(color, kSurfaceHintSingleSample);
    Bind(*device, color);
    const MTLRenderPassDescriptor pass = device->BuildRenderPassDescriptor();
    // The resolve texture is now the attachment itself. With no separate resolve target left, the
    // action has to be a store, or the result of the pass would be lost.
    EXPECT_EQ(pass.colorAttachments[0].texture, surface->main.resolveTexture);
    EXPECT_EQ(pass.colorAttachments[0].resolveTexture, nullptr);
    EXPECT_EQ(pass.colorAttachments[0].storeAction, MTLStoreActionStore);
}

// A multisampled depth-stencil target told to render single-sample on a GPU
// that cannot resolve depth renders into its single-sample texture, and its
// stencil goes there with it rather than nowhere.
TEST_F(MetalRenderPassTest, SingleSampleDepthStencilTargetsKeepTheirStencil)
{
    constexpr GraphicsFormat kDepth32Stencil8 = 94;
    ASSERT_FALSE(GetGraphicsCaps().hasMSAADepthResolve);
    RenderSurfaceBase* color = Color(8, 8, 4);
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(0, 8, 8, 4, 1, kTexDim2D, kDepth32Stencil8, 0);
    // Both targets get the hint before Bind, as a bound target would ignore it. They also have to
    // get it together, since the attachments of a pass must agree on the sample count.
    device->DiscardRenderSurfaceContents(color, kSurfaceHintSingleSample);
    device->DiscardRenderSurfaceContents(depth, kSurfaceHintSingleSample);
    Bind(*device, color, depth);
    const MTLRenderPassDescriptor pass = device->BuildRenderPassDescriptor();
    // A reference to the record's own pointer, so it is used before the surface is destroyed at
    // the end of the test.
    const std::shared_ptr<MTLTexture>& single = AsMetalSurface(depth)->main.resolveTexture;
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(pass.depthAttachment.texture, single);
    EXPECT_EQ(pass.stencilAttachment.texture, single);
    Bind(*device, nullptr);
    device->DestroyRenderSurface(depth);
}

// Pipelines of a pass are built for the sample count its targets had when
// they were bound: a single-sample hint given to a bound target must not
// turn its attachment single-sample under them. Unbound surfaces take it.
TEST_F(MetalRenderPassTest, SingleSampleHintsOfBoundTargetsAreIgnored)
{
    ASSERT_FALSE(GetGraphicsCaps().hasStoreAndResolveAction);
    struct Case
    {
        const char* name;
        bool depth;
        bool bound;
    } cases[] = {{"bound colour", false, true}, {"bound depth", true, true}, {"unbound colour", false, false}};
    for (const Case& c : cases)
    {
        RenderSurfaceBase* target = c.depth ? Depth(8, 8, 4) : Color(8, 8, 4);
        // The unbound case binds a different surface, which also replaces the target left bound by
        // the case before, so the new target is surely not part of the pass state when the hint
        // arrives.
        if (!c.bound)
            Bind(*device, Color(8, 8));
        else if (c.depth)
            Bind(*device, nullptr, target);
        else
            Bind(*device, target);
        device->DiscardRenderSurfaceContents(target, kSurfaceHintSingleSample);
        // The hint sticks to the record exactly when the surface was not bound.
        EXPECT_EQ((AsMetalSurface(target)->hints & kSurfaceHintSingleSample) != 0, !c.bound) << c.name;
        if (!c.bound)
            continue;
        ASSERT_NE(device->EnsureRenderEncoder(), nullptr) << c.name;
        const MTLRenderPassDescriptor& pass = *device->GetContext().GetPassDescriptor();
        const MTLTexture* attachment = c.depth ? pass.depthAttachment.texture.get() : pass.colorAttachments[0].texture.get();
        ASSERT_NE(attachment, nullptr) << c.name;
        // The key describes the formats the pass was bound with. Entry 10 has the sample count in
        // its low byte, so 4 samples and one colour give 0x104 and 0x104 & 0xFF = 4; entry 8 is
        // the depth format and entry 0 the first colour's. The real attachment has to match them,
        // or pipelines built from the key would not fit the pass.
        const RenderTargetFormatKey formats = GetRenderTargetFormatSet(device->GetContext().GetPassState().formatSetId);
        EXPECT_EQ(attachment->sampleCount(), NSUInteger(formats[10] & 0xFF)) << c.name;
        EXPECT_EQ(NSUInteger(formats[c.depth ? 8 : 0]), NSUInteger(attachment->pixelFormat())) << c.name;
        device->EndCurrentRenderPass(kMetalCommitNoWait);
    }
}

// Copying a surface's description over a record of the same surface keeps
// what was chosen for the record since; another surface's description
// replaces all of it.
TEST_F(MetalRenderPassTest, RedescribingTheSameSurfaceKeepsItsHintsAndFormat)
{
    struct Case
    {
        const char* name;
        bool depth;
        bool sameSurface;
    } cases[] = {{"colour, same", false, true}, {"depth, same", true, true}, {"colour, other", false, false}, {"depth, other", true, false}};
    for (const Case& c : cases)
    {
        RenderSurfaceBase* first = c.depth ? Depth(8, 8) : Color(8, 8);
        // The other surface differs in height, 8 by 4 against 8 by 8, and has a texture of its
        // own, so the texture comparison below tells the two apart.
        RenderSurfaceBase* source = c.sameSurface ? first : (c.depth ? Depth(8, 4) : Color(8, 4));
        RenderSurfaceMetal& record = *AsMetalSurface(device->AllocRenderSurface(!c.depth));
        device->CopyRenderSurfaceDesc(&record, first);
        device->DiscardRenderSurfaceContents(&record, kSurfaceHintSingleSample);
        // One more than the described format, which makes it certain to differ from what another
        // copy would bring. The value is stored and compared, and nothing is rendered with it.
        const GraphicsFormat chosen = GraphicsFormat((c.depth ? record.depthFormat : record.colorFormat) + 1);
        (c.depth ? record.depthFormat : record.colorFormat) = chosen;

        // The second copy is the one under test. The texture follows the source in each case; the
        // hint and the changed format survive when the source is the surface the record already
        // describes, and otherwise give way to the source's own.
        device->CopyRenderSurfaceDesc(&record, source);
        const RenderSurfaceMetal& from = *AsMetalSurface(source);
        EXPECT_EQ(TextureOf(&record), TextureOf(source)) << c.name;
        EXPECT_EQ(record.hints, c.sameSurface ? kSurfaceHintSingleSample : from.hints) << c.name;
        EXPECT_EQ(c.depth ? record.depthFormat : record.colorFormat, c.sameSurface ? chosen : (c.depth ? from.depthFormat : from.colorFormat)) << c.name;
        device->DeallocRenderSurface(&record);
    }
}

// Profiler regions the device is told of name the encoders opened inside them.
TEST_F(MetalRenderPassTest, ProfilerRegionsLabelTheEncodersOpenedInside)
{
    static ProfilerMarker outer(0, "MetalPassRegion");
    static ProfilerMarker inner(0, "MetalCopyRegion");
    MetalContext& context = device->GetContext();
    // Regions nest like a stack: an encoder takes its label from the innermost region open at the
    // time it is made. The prefix tells the kind, [R] for render and [B] for blit.
    device->BeginProfileEvent(&outer);
    Bind(*device, Color(4, 4));
    ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
    EXPECT_EQ(context.GetRenderEncoder()->label(), "[R] MetalPassRegion");
    device->EndCurrentRenderPass(kMetalCommitNoWait);

    device->BeginProfileEvent(&inner);
    EXPECT_EQ(context.GetBlitEncoder()->label(), "[B] MetalCopyRegion");
    // The encoder is ended so that the next request opens a new one. A blit encoder still open
    // would keep the name it was given inside the inner region.
    context.EndBlitEncoder();
    device->EndProfileEvent(&inner);
    EXPECT_EQ(context.GetBlitEncoder()->label(), "[B] MetalPassRegion");
    context.EndBlitEncoder();
    device->EndProfileEvent(&outer);
    // With the outer region ended too, the label is the empty string, without even a prefix.
    EXPECT_EQ(context.GetComputeEncoder()->label(), "") << "every region has ended";
    context.EndComputeEncoder();
    Bind(*device, nullptr);
}

// A render texture that adopts another's surface samples the adopted textures
// through its own id; a multisampled one samples the resolve.
TEST_F(MetalRenderPassTest, RecordsSharingASurfaceRegisterItsTexturesUnderTheirId)
{
    for (const int32_t samples : {1, 4})
    {
        RenderSurfaceBase* adopted = Color(4, 4, samples, device->CreateTextureID());
        RenderSurfaceMetal& record = *AsMetalSurface(device->AllocRenderSurface(true));
        device->CopyRenderSurfaceDesc(&record, adopted);
        // The record gets an id of its own once the copy is made, and the adopted texture is then
        // registered under it. The adopted surface keeps its own id, so the same texture can be
        // found through both.
        record.textureID = device->CreateTextureID();
        device->RegisterRenderSurfaceTexture(&record, record.textureID);
        const TextureMetal* registered = GetTextureVersion(record.textureID, ~uint64_t(0));
        ASSERT_NE(registered, nullptr) << samples;
        const RenderSurfaceMetal& source = *AsMetalSurface(adopted);
        // With 4 samples shaders read the resolve texture, since the multisampled one cannot be
        // sampled as an ordinary 2D texture; with 1 sample there is no resolve and the main
        // texture is registered.
        EXPECT_EQ(registered->texture, samples > 1 ? source.main.resolveTexture : source.main.texture) << samples;
        EXPECT_NE(registered->texture, nullptr) << samples;
        // Takes down just what the record added: its id's registration and the bare record. The
        // textures belong to the adopted surface, which is left as it was.
        device->DeleteTexture(record.textureID);
        device->DeallocRenderSurface(&record);
    }
}

// A record sharing another owner's depth and stencil surface goes with the
// texture that adopted it: the owner's stencil view and texture stay registered,
// whether or not the adopter binds a stencil view of its own.
TEST_F(MetalRenderPassTest, DestroyingARecordSharingASurfaceLeavesTheOwnersViews)
{
    constexpr GraphicsFormat kDepth32Stencil8 = 94;
    for (const bool ownView : {false, true})
    {
        SCOPED_TRACE(ownView ? "the adopter binds its own stencil view" : "the adopter binds no stencil view");
        const TextureID ownerId = device->CreateTextureID(), ownerStencilId = device->CreateTextureID();
        RenderSurfaceBase* owner = device->CreateRenderDepthSurface(ownerId, 8, 8, 1, 1, kTexDim2D, kDepth32Stencil8, 0);
        // Gives the owner a stencil view under a second id. The view is a texture of its own whose
        // parent is the owner's depth-stencil texture, which the check near the end relies on.
        ASSERT_TRUE(device->BindDepthSurfaceTextureResources(ownerStencilId, owner, 1));
        const std::shared_ptr<MTLTexture> ownerTexture = TextureOf(owner);
        ASSERT_NE(ownerTexture, nullptr);

        RenderSurfaceBase* record = device->AllocRenderSurface(false);
        device->CopyRenderSurfaceDesc(record, owner);
        record->textureID = device->CreateTextureID();
        device->RegisterRenderSurfaceTexture(record, record->textureID);
        // An id of 0 stands for no stencil view, and the steps that use this id are skipped in
        // that case.
        const TextureID adopterStencilId = ownView ? device->CreateTextureID() : 0;
        if (ownView)
        {
            ASSERT_TRUE(device->BindDepthSurfaceTextureResources(adopterStencilId, record, 1));
        }
        // The id is copied out because the record is gone after the next call, while the lookup
        // below still needs it.
        const TextureID adopterId = record->textureID;
        // DestroyRenderSurface is used on the sharing record on purpose: unlike giving back the
        // bare record, it takes down the ids registered for it. It has to stop at the adopter's
        // ids although the record was copied from the owner and describes the same texture.
        device->DestroyRenderSurface(record);

        EXPECT_EQ(GetLiveTextureVersion(adopterId, ~uint64_t(0)), nullptr) << "the adopter's own id goes";
        if (ownView)
        {
            EXPECT_EQ(GetLiveTextureVersion(adopterStencilId, ~uint64_t(0)), nullptr) << "and its own stencil view";
        }
        const TextureMetal* texture = GetLiveTextureVersion(ownerId, ~uint64_t(0));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->texture, ownerTexture);
        const TextureMetal* view = GetLiveTextureVersion(ownerStencilId, ~uint64_t(0));
        ASSERT_NE(view, nullptr) << "the owner's stencil view is still its own";
        ASSERT_NE(view->texture, nullptr);
        EXPECT_EQ(view->texture->parentTexture(), ownerTexture.get());
        // The owner's record still has to name its stencil view, because destroying the owner goes
        // by it: the last check finds that id gone once the owner is.
        EXPECT_EQ(AsMetalSurface(owner)->stencilViewTextureID, ownerStencilId);
        device->DestroyRenderSurface(owner);
        EXPECT_EQ(GetLiveTextureVersion(ownerStencilId, ~uint64_t(0)), nullptr);
    }
}

// Debug names reach the Metal textures; a multisampled surface's say so, and its resolve's say which.
TEST_F(MetalRenderPassTest, NamesLabelTheTexturesBehindSurfacesAndIds)
{
    struct Case
    {
        int32_t samples;
        const char* texture;
        // What the resolve texture should be called. It stays empty for one sample, where the loop
        // goes on to the next case before comparing it.
        const char* resolve;
    } cases[] = {{1, "Shadow", ""}, {4, "Shadow MSAA", "Shadow MSAA resolved"}};
    for (const Case& c : cases)
    {
        RenderSurfaceBase* surface = Color(4, 4, c.samples);
        device->SetRenderSurfaceName(surface, "Shadow");
        const RenderSurfaceMetal& metalSurface = *AsMetalSurface(surface);
        ASSERT_NE(metalSurface.main.texture, nullptr);
        EXPECT_EQ(metalSurface.main.texture->label(), c.texture) << c.samples;
        if (c.samples == 1)
            continue;
        ASSERT_NE(metalSurface.main.resolveTexture, nullptr);
        EXPECT_EQ(metalSurface.main.resolveTexture->label(), c.resolve);
    }
    RenderSurfaceBase* named = Color(4, 4, 1, device->CreateTextureID());
    // Naming through the texture id reaches the same Metal texture as naming the surface does.
    device->SetTextureName(named->textureID, "Albedo");
    EXPECT_EQ(TextureOf(named)->label(), "Albedo");
}

// A missing name is an empty one, as it reaches the device through the render thread.
TEST_F(MetalRenderPassTest, AMissingNameLabelsAsAnEmptyOne)
{
    for (const int32_t samples : {1, 4})
    {
        RenderSurfaceBase* surface = Color(4, 4, samples, device->CreateTextureID());
        const RenderSurfaceMetal& metalSurface = *AsMetalSurface(surface);
        // Reads the labels anew at each call, so the results can be compared before and after a
        // renaming. A dash stands for a missing resolve texture and keeps the list at two entries
        // for either sample count.
        const auto labels = [&] {
            return std::vector<std::string>{metalSurface.main.texture->label(),
                                            metalSurface.main.resolveTexture != nullptr ? metalSurface.main.resolveTexture->label() : "-"};
        };
        device->SetRenderSurfaceName(surface, "");
        const std::vector<std::string> empty = labels();
        // A real name is set in between, so a null that was simply ignored would leave Shadow in
        // the label and fail the comparison. The reference is the label an empty name gives,
        // whatever text the device adds to it.
        device->SetRenderSurfaceName(surface, "Shadow");
        device->SetRenderSurfaceName(surface, nullptr);
        EXPECT_EQ(labels(), empty) << samples;
        // The same check through the texture id. It takes its own reference, as the two ways of
        // naming may label the textures differently.
        device->SetTextureName(surface->textureID, "");
        const std::vector<std::string> emptyById = labels();
        device->SetTextureName(surface->textureID, "Albedo");
        device->SetTextureName(surface->textureID, nullptr);
        EXPECT_EQ(labels(), emptyById) << samples;
    }
}

// Metal makes mipmaps of filterable formats only: a pass ending on an
// auto-mipmapped target of 32-bit floats, without float filtering, or of
// integers, which no sampler filters, leaves its levels alone, as the
// explicit mipmap request and the parallel pass end do.
TEST_F(MetalRenderPassTest, PassesEndingOnAutoMipTargetsMakeMipsOfFilterableFormatsOnly)
{
    constexpr GraphicsFormat kRGBA32SFloat = 52, kRGBA8UInt = 16, kRGBA8SInt = 20, kR32UInt = 41;
    constexpr uint32_t kAutoMips = kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips;
    struct Case
    {
        GraphicsFormat format;
        // Size of one pixel, needed for the upload and the readback: level 1 of a 4 by 4 target is
        // 2 by 2, so its contents are 4 * 16 = 64 bytes for 32-bit float RGBA and 16 bytes for the
        // 4-byte formats.
        uint32_t pixelBytes;
        bool floatFiltering;
        // Whether level 1 is expected to change. Float filtering decides it for the 32-bit float
        // format; the integer formats stay untouched even with it on, and the normalised one gets
        // its mipmaps even with it off.
        bool made;
    } cases[] = {
        {kRGBA8UNorm, 4, false, true},
        {kRGBA32SFloat, 16, true, true},
        {kRGBA32SFloat, 16, false, false},
        {kRGBA8UInt, 4, true, false},
        {kRGBA8SInt, 4, true, false},
        {kR32UInt, 4, true, false},
    };
    // A queue apart from the device's own, used to put the pattern in place without going through
    // the code under test.
    std::shared_ptr<MTLCommandQueue> queue = metal->newCommandQueue();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", float filtering " << c.floatFiltering);
        // The capability is set before the target is created and the pass is run, so both see the
        // value of this case.
        GetGraphicsCaps().hasFloat32Filtering = c.floatFiltering;
        RenderSurfaceBase* target = device->CreateRenderColorSurface(0, 4, 4, 1, 1, -1, kTexDim2D, c.format, kAutoMips);
        const std::shared_ptr<MTLTexture>& texture = TextureOf(target);
        ASSERT_NE(texture, nullptr);
        ASSERT_GT(texture->mipmapLevelCount(), 1u);
        // Level 1 starts as a pattern no clear makes.
        const std::vector<uint8_t> pattern(4 * c.pixelBytes, 0x5A);
        std::shared_ptr<MTLBuffer> source = metal->newBufferWithBytes(pattern.data(), pattern.size(), MTLResourceStorageModeShared);
        std::shared_ptr<MTLCommandBuffer> commands = queue->commandBuffer();
        std::shared_ptr<MTLBlitCommandEncoder> blit = commands->blitCommandEncoder();
        // Writes the pattern to level 1, two pixels per row. Level 0 is left to the clear of the
        // pass.
        blit->copyFromBufferSourceOffsetSourceBytesPerRowSourceBytesPerImageSourceSizeToTextureDestinationSliceDestinationLevelDestinationOriginOptions(
            source.get(), 0, 2 * c.pixelBytes, pattern.size(), {2, 2, 1}, texture.get(), 0, 1, {0, 0, 0}, 0);
        blit->endEncoding();
        commands->commit();
        // There is no order between command buffers of different queues, so the upload has to be
        // complete before the device's pass starts. Otherwise the pattern could land after the
        // mipmaps were made and hide them.
        commands->waitUntilCompleted();
        Bind(*device, target);
        device->Clear(kGfxClearColor, ColorRGBA(1, 1, 1, 1), 1.0f, 0);
        device->EndCurrentRenderPass(kMetalCommitNoWait);
        Bind(*device, nullptr);
        // The pass clears level 0 to ones, and mipmaps made from it would carry that value into
        // level 1. If the pattern is still there, no mipmaps were made.
        EXPECT_EQ(ReadBytes(texture, 1, 0, c.pixelBytes) != pattern, c.made);
        device->DestroyRenderSurface(target);
    }
}

// A multisampled texture has one level: the mipmaps of a multisampled
// auto-mipmapped target are its resolved texture's, made there after a pass.
TEST_F(MetalRenderPassTest, MultisampledMipmappedTargetsKeepTheirMipsOnTheResolvedTexture)
{
    constexpr uint32_t kAutoMips = kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips;
    RenderSurfaceBase* target = device->CreateRenderColorSurface(0, 8, 8, 4, 1, -1, kTexDim2D, kRGBA8UNorm, kAutoMips);
    ASSERT_NE(target, nullptr);
    const auto destroy = [this](RenderSurfaceBase* s) { device->DestroyRenderSurface(s); };
    // Destroys the surface on leaving the test, also when one of the ASSERT checks below returns
    // early.
    const std::unique_ptr<RenderSurfaceBase, decltype(destroy)> owned(target, destroy);
    const RenderSurfaceMetal& surface = *AsMetalSurface(target);
    ASSERT_NE(surface.main.texture, nullptr);
    ASSERT_NE(surface.main.resolveTexture, nullptr);
    EXPECT_EQ(surface.main.texture->sampleCount(), 4u);
    EXPECT_EQ(surface.main.texture->mipmapLevelCount(), 1u);
    // The resolved 8 by 8 texture has the full chain 8, 4, 2, 1, so four levels.
    ASSERT_EQ(surface.main.resolveTexture->mipmapLevelCount(), 4u);
    Bind(*device, target);
    device->Clear(kGfxClearColor, ColorRGBA(1, 1, 1, 1), 1.0f, 0);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    Bind(*device, nullptr);
    // Level 1 is 4 by 4 with 4 bytes per pixel, 64 bytes in all. White there shows that the pass
    // resolved first and made the mipmaps from the resolved level 0.
    EXPECT_EQ(ReadBytes(surface.main.resolveTexture, 1, 0), std::vector<uint8_t>(4 * 4 * 4, 0xFF));
}

// A surface whose texture could not be made is kept, marked, and skipped by passes.
TEST_F(MetalRenderPassTest, SurfacesWithoutTexturesAreSkippedByPasses)
{
    constexpr GraphicsFormat kASTC4x4 = 129;
    // A compressed format cannot be rendered to, so the texture is not made. The creation still
    // returns a surface, which callers have to tell from a usable one by its flag or its null
    // texture.
    RenderSurfaceBase* broken = device->CreateRenderColorSurface(0, 8, 8, 1, 1, -1, kTexDim2D, kASTC4x4, 0);
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(broken->flags & kSurfaceCreateNoTextures);
    EXPECT_EQ(TextureOf(broken), nullptr);
    RenderSurfaceBase* depth = Depth(8, 8);
    Bind(*device, broken, depth);
    // Clears every kind of target. The colour clear has nowhere to go, but the depth clear must
    // still take place: 1 - 0.5 = 0.5, so here the stored value equals the one asked for.
    device->Clear(kGfxClearAll, ColorRGBA(1, 1, 1, 1), 0.5f, 0);
    ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
    EXPECT_EQ(device->GetContext().GetPassDescriptor()->colorAttachments[0].texture, nullptr);
    device->EndCurrentRenderPass(kMetalCommitNoWait);
    for (float value : ReadDepth(TextureOf(depth)))
        ASSERT_EQ(value, 0.5f);
    device->DestroyRenderSurface(broken);
}
}  // namespace

namespace
{
// Binding works out a key from the formats and sample count of its targets and gives it a small
// id. Equal keys must share an id and different ones must not, as the id stands for the whole set
// in the pass state.
TEST_F(MetalRenderPassTest, TargetFormatSetsGetOneIdPerDistinctSet)
{
    RenderSurfaceBase* a = Color(8, 8);
    RenderSurfaceBase* b = Color(8, 8);
    RenderSurfaceBase* multisampled = Color(8, 8, 4);
    RenderSurfaceBase* depth = Depth(8, 8);
    Bind(*device, a, depth);
    const uint16_t first = device->GetContext().GetPassState().formatSetId;
    Bind(*device, b, depth);
    EXPECT_EQ(device->GetContext().GetPassState().formatSetId, first) << "same formats, same id";
    Bind(*device, multisampled);
    const uint16_t second = device->GetContext().GetPassState().formatSetId;
    EXPECT_NE(second, first);
    // Reading the set back by its id: entry 0 is the first colour format and entry 8 the depth
    // format, invalid here as no depth is bound. Entry 10 is 4 | 1 << 8 = 260 for four samples and
    // one colour. Asking for the id of this same key must then give the same id and not a new one.
    const RenderTargetFormatKey key = GetRenderTargetFormatSet(second);
    EXPECT_EQ(key[0], MTLPixelFormatRGBA8Unorm);
    EXPECT_EQ(key[8], MTLPixelFormatInvalid);
    EXPECT_EQ(key[10], 4 | 1 << 8) << "samples in the low byte, colour count in the high one";
    EXPECT_EQ(GetRenderTargetFormatSetId(key), second);
}

// The display layer describes its back buffer over a drawable and hands the
// frame's drawable texture to it; clears land in the drawable.
TEST_F(MetalRenderPassTest, DrawableBackBuffersReadBackExactly)
{
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 16, 8, false);
    descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
    std::shared_ptr<MTLTexture> drawable = metal->newTextureWithDescriptor(descriptor);
    DrawableSurfaceDesc desc;
    desc.width = 16;
    desc.height = 8;
    // Describes a surface by size and pixel format alone. The drawable's texture is not passed
    // yet: it is registered under an id first and then handed to the surface, each in its own
    // step.
    RenderSurfaceMetal* surface = InitSurfaceFromDrawable(*device, nullptr, true, kTexDim2D, 0, MTLPixelFormatBGRA8Unorm, 0, desc);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(MapGraphicsFormatToMetalFormat(surface->format), MTLPixelFormatBGRA8Unorm);
    EXPECT_TRUE(surface->backBuffer);
    surface->textureID = RegisterDrawableTexture(*device, *surface, drawable);
    ASSERT_NE(surface->textureID, 0);
    SetDrawableTexture(*device, *surface, drawable);
    EXPECT_EQ(GetLiveTextureVersion(surface->textureID, device->GetVersionCounter())->texture, drawable);

    device->SetDisplaySurfaces(surface, nullptr);
    device->BeginFrame();
    // Green 0.2 is 0.2 * 255 = 51. The drawable keeps blue first, so red 255, green 51, blue 0
    // lies in memory as 0, 51, 255, which read as RGBA gives the value checked below.
    device->Clear(kGfxClearColor, ColorRGBA(1, 0.2f, 0, 1), 1.0f, 0);
    device->EndFrame();
    device->PresentFrame();
    for (uint32_t pixel : Read(drawable))
        ASSERT_EQ(pixel, rgba(0, 51, 255, 255)) << "stored as BGRA";
    // The device lets go of the surface before its record is given back, so no later frame refers
    // to it.
    device->SetDisplaySurfaces(nullptr, nullptr);
    device->DeallocRenderSurface(surface);
}
}  // namespace

// Where the GPU allows it, store actions are chosen when the pass ends, so a
// discard asked for while the pass runs still saves the store.
TEST_F(MetalRenderPassTest, DeferredStoreActionsFollowDiscardsMadeDuringThePass)
{
    // Set before the pass begins, as the attachments are given their provisional store actions
    // when it is built.
    GetGraphicsCaps().hasDeferredStoreActions = true;
    struct Case
    {
        int32_t samples;
        bool discard;
        // What the colour record should say after the pass. A discard on a multisampled target
        // gives up the samples, but the resolve still takes place, so the state is only resolved
        // rather than discarded.
        MetalContentState state;
    } cases[] = {
        {1, false, kMetalContentStored},
        {1, true, kMetalContentDiscarded},
        {4, true, kMetalContentOnlyResolved},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, discard " << c.discard);
        RenderSurfaceBase* color = Color(4, 4, c.samples);
        RenderSurfaceBase* depth = Depth(4, 4, c.samples);
        RenderSurfaceMetal* surface = AsMetalSurface(color);
        Bind(*device, color, depth);
        device->Clear(kGfxClearColor | kGfxClearDepth, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
        // While the pass runs both store actions are unknown, which Metal accepts on condition
        // that the encoder is told the real ones before it ends.
        const MTLRenderPassDescriptor& pass = *device->GetContext().GetPassDescriptor();
        EXPECT_EQ(pass.colorAttachments[0].storeAction, MTLStoreActionUnknown);
        EXPECT_EQ(pass.depthAttachment.storeAction, MTLStoreActionUnknown);
        if (c.discard)
            device->DiscardContents(color);
        device->EndCurrentRenderPass(kMetalCommitNoWait);
        EXPECT_EQ(surface->main.contentState, c.state);
        // The discard named the colour surface alone, so depth must still be stored.
        EXPECT_EQ(AsMetalSurface(depth)->main.contentState, kMetalContentStored);
        // Discarded contents are undefined, so pixels are read just in the cases that keep them,
        // from the resolve texture when there is one.
        if (c.state != kMetalContentDiscarded)
        {
            EXPECT_EQ(Read(c.samples > 1 ? surface->main.resolveTexture : surface->main.texture).front(), rgba(0, 0, 255, 255));
        }
    }
}

// A parallel pass clears through its load actions; the frame device draws
// into it through a sub-encoder, and ending it stores what the pass made.
TEST_F(MetalRenderPassTest, ParallelPassesTakeClearsAndSubEncoders)
{
    struct Case
    {
        bool deferred, drawInside;
    } cases[] = {{false, false}, {false, true}, {true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "deferred " << c.deferred << ", draw " << c.drawInside);
        GetGraphicsCaps().hasDeferredStoreActions = c.deferred;
        RenderSurfaceBase* color = Color(4, 4);
        Bind(*device, color);
        device->Clear(kGfxClearColor, ColorRGBA(0, 1, 0, 1), 1.0f, 0);
        // The pending green clear becomes the load action of the parallel encoder. With no drawing
        // inside, it is the sole thing that gives the target its colour.
        ASSERT_NE(device->BeginParallelRenderEncoder(), nullptr);
        EXPECT_EQ(device->GetContext().GetRenderEncoder(), nullptr) << "sub-encoders are taken when needed";
        if (c.drawInside)
        {
            ASSERT_NE(device->EnsureRenderEncoder(), nullptr);
            EXPECT_EQ(device->GetContext().GetPassDescriptor(), nullptr) << "the device runs no pass of its own";
            // The load actions have already been settled, so this clear has to be carried out
            // inside the sub-encoder. Red in the result shows that it came after the green of the
            // load action and was neither lost nor left for a later pass.
            device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        }
        // Ends the parallel encoder together with the sub-encoder the device may have taken. The
        // contents must count as stored whether the store action was fixed at the start or, in the
        // deferred case, chosen here.
        device->EndParallelRenderEncoder();
        EXPECT_EQ(device->GetParallelRenderEncoder(), nullptr);
        EXPECT_EQ(AsMetalSurface(color)->main.contentState, kMetalContentStored);
        const uint32_t expected = c.drawInside ? rgba(255, 0, 0, 255) : rgba(0, 255, 0, 255);
        for (uint32_t pixel : Read(TextureOf(color)))
            ASSERT_EQ(pixel, expected);
    }
}
