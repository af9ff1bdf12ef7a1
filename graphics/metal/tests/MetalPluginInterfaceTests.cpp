/*
 * Calls the function table that plug-ins get from the interface registry and compares the results
 * with the state of the same device. The fixture registers the table and looks it up under the V2
 * identifier. The tests then open a render pass, create surfaces or stage a back buffer through
 * the device, and expect the table to report those very objects. The display hooks are global
 * state, so a test may replace them and the fixture puts them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "graphics/metal/MetalPluginInterface.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLRenderPass.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
class MetalPluginInterfaceTest : public MetalDeviceTest
{
protected:
    void SetUp() override
    {
        MetalDeviceTest::SetUp();
        RegisterMetalPluginInterface();
        table = static_cast<const MetalPluginInterface*>(GetPluginInterfaceRegistry()->GetInterface(kMetalPluginInterfaceV2));
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        // The hooks live outside the fixture, so a replaced acquireDrawable would otherwise stay
        // in force for later tests.
        GetMetalDisplayHooks() = savedHooks;
        MetalDeviceTest::TearDown();
    }

    const MetalPluginInterface* table = nullptr;
    // Filled while the fixture is constructed, before SetUp and the test body run, so it holds the
    // hooks from before a test replaces them.
    MetalDisplayHooks savedHooks = GetMetalDisplayHooks();
};

TEST_F(MetalPluginInterfaceTest, EitherIdentifierGivesTheSameTenFunctions)
{
    const auto* v1 = static_cast<const MetalPluginInterface*>(GetPluginInterfaceRegistry()->GetInterface(kMetalPluginInterfaceV1));
    ASSERT_NE(v1, nullptr);
    // At exactly ten pointers in size the struct has no padding, so the memcmp below compares
    // nothing but function pointers.
    static_assert(sizeof(MetalPluginInterface) == 10 * sizeof(void*), "ten function pointers");
    EXPECT_EQ(std::memcmp(v1, table, sizeof(MetalPluginInterface)), 0);
    EXPECT_EQ(table->MetalDevice(), metal.get());
}

TEST_F(MetalPluginInterfaceTest, TheEncoderAndPassAreThoseOfTheOpenRenderPass)
{
    EXPECT_EQ(table->CurrentCommandEncoder(), nullptr) << "no pass is open";
    EXPECT_EQ(table->CurrentRenderPassDescriptor(), nullptr);

    RenderSurfaceBase* color = Color(8, 8);
    MTLRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = TextureOf(color);
    ASSERT_NE(device->GetContext().BeginRenderEncoder(pass), nullptr);
    EXPECT_EQ(table->CurrentCommandEncoder(), device->GetContext().GetRenderEncoder());
    EXPECT_EQ(table->CurrentCommandBuffer(), device->GetContext().GetCommandBufferRef().get());
    // The caller owns the returned descriptor, and the unique_ptr deletes it when the test ends.
    std::unique_ptr<MTLRenderPassDescriptor> copy(table->CurrentRenderPassDescriptor());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->colorAttachments[0].texture, TextureOf(color)) << "a copy of the open pass";

    table->EndCurrentCommandEncoder();
    EXPECT_EQ(table->CurrentCommandEncoder(), nullptr);
}

TEST_F(MetalPluginInterfaceTest, SurfaceTexturesByKind)
{
    RenderSurfaceBase* color = Color(4, 4);
    RenderSurfaceBase* depth = Depth(4, 4);
    EXPECT_EQ(table->RenderBufferFromHandle(color), color);
    EXPECT_EQ(table->TextureFromRenderBuffer(color), TextureOf(color).get());
    EXPECT_EQ(table->AAResolvedTextureFromRenderBuffer(color), nullptr) << "single-sample";
    EXPECT_EQ(table->StencilTextureFromRenderBuffer(color), nullptr) << "a colour surface";
    EXPECT_EQ(table->AAResolvedTextureFromRenderBuffer(depth), nullptr) << "a depth surface";
    EXPECT_EQ(table->StencilTextureFromRenderBuffer(depth), AsMetalSurface(depth)->stencil.texture.get());
    EXPECT_EQ(table->TextureFromRenderBuffer(depth), TextureOf(depth).get());
    EXPECT_EQ(table->TextureFromRenderBuffer(nullptr), nullptr);
}

// The hook is a plain function pointer, so what it hands out and how often it ran are kept in
// globals.
std::shared_ptr<MTLTexture> s_Drawable;
int s_Acquired = 0;
std::shared_ptr<MTLTexture> AcquireTestDrawable(void*)
{
    ++s_Acquired;
    return s_Drawable;
}

// A back buffer whose drawable is still due acquires it when a plug-in asks
// for its texture, and registers it under the back buffer's texture id.
TEST_F(MetalPluginInterfaceTest, AskingForTheBackBufferTextureAcquiresItsDrawable)
{
    const TextureID id = device->CreateTextureID();
    RenderSurfaceMetal* backBuffer = AsMetalSurface(Color(4, 4, 1, id));
    int record = 0;
    // A non-null displaySurface marks the drawable as still due. Any address will do here, because
    // the test's hook ignores its argument; acquiring sets the field back to null.
    backBuffer->displaySurface = &record;
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatBGRA8Unorm, 4, 4, false);
    descriptor.usage = MTLTextureUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
    s_Drawable = metal->newTextureWithDescriptor(descriptor);
    s_Acquired = 0;
    GetMetalDisplayHooks().acquireDrawable = AcquireTestDrawable;

    EXPECT_EQ(table->TextureFromRenderBuffer(backBuffer), s_Drawable.get());
    EXPECT_EQ(backBuffer->displaySurface, nullptr);
    TextureMetal* registered = GetTextureVersion(id, device->GetVersionCounter());
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->texture, s_Drawable);
    // The second request finds displaySurface null and must give the same texture without calling
    // the hook, so the count stays at 1.
    EXPECT_EQ(table->TextureFromRenderBuffer(backBuffer), s_Drawable.get());
    EXPECT_EQ(s_Acquired, 1) << "acquired once per frame";
    // The global would otherwise keep the texture alive after the fixture's device is gone.
    s_Drawable.reset();
}
}  // namespace
