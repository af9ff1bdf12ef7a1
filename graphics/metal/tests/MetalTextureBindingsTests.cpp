// The texture and sampler table: what it sends to an encoder, and how seldom.

#include <gtest/gtest.h>

#include "graphics/metal/MetalTextureBindings.h"
#include "graphics/metal/MetalTextureTable.h"
#include "graphics/metal/tests/RecordingRenderEncoder.h"
#include "sdk/apple/metal/MTLDevice.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"

namespace
{
using Range = RecordingRenderEncoder::Range;

class MetalTextureBindingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        metal = MTLCopySystemDefaultDevice();
        ASSERT_NE(metal, nullptr);
        bindings = std::make_unique<MetalTextureBindings>(*metal);
    }
    void TearDown() override
    {
        bindings.reset();
        for (TextureID id : m_Ids)
            DeleteTextureVersions(id, kFrame);
        FreeTextureVersions(~uint64_t(0));
        ClearSamplerCache();
    }
    TextureID Texture(TextureID id)
    {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 2, 2, false);
        RegisterTextureObject(id, metal->newTextureWithDescriptor(descriptor), kFrame);
        m_Ids.push_back(id);
        return id;
    }

    static constexpr uint64_t kFrame = 1;
    std::shared_ptr<MTLDevice> metal;
    std::unique_ptr<MetalTextureBindings> bindings;
    RecordingRenderEncoder encoder;

private:
    std::vector<TextureID> m_Ids;
};

TEST_F(MetalTextureBindingsTest, ChangedSlotsGoOutAsOneRangeAndOnlyOnce)
{
    const TextureID a = Texture(41), b = Texture(42);
    ASSERT_TRUE(bindings->SetTexture(kMetalTextureStageFragment, 2, 2, -1, a, kFrame));
    ASSERT_TRUE(bindings->SetTexture(kMetalTextureStageFragment, 5, 5, -1, b, kFrame));
    bindings->ApplyDrawBindings(encoder, false);
    EXPECT_EQ(encoder.ranges["setFragmentTextures"], (std::vector<Range>{{2, 4}}));
    EXPECT_EQ(encoder.ranges["setFragmentSamplerStates"], (std::vector<Range>{{2, 4}}));
    EXPECT_EQ(encoder.Count("setVertexTextures") + encoder.Count("setVertexTexture"), 0);

    // The same texture and sampler key again: nothing is dirty, nothing is sent.
    encoder.Reset();
    bindings->SetTexture(kMetalTextureStageFragment, 2, 2, -1, a, kFrame);
    bindings->ApplyDrawBindings(encoder, false);
    EXPECT_TRUE(encoder.calls.empty());

    // A fresh encoder gets every slot changed since the last reset.
    bindings->ApplyDrawBindings(encoder, true);
    EXPECT_EQ(encoder.ranges["setFragmentTextures"], (std::vector<Range>{{2, 4}}));

    // One slot goes out with the single call.
    encoder.Reset();
    bindings->SetTexture(kMetalTextureStageFragment, 3, -1, -1, b, kFrame);
    bindings->ApplyDrawBindings(encoder, false);
    EXPECT_EQ(encoder.Count("setFragmentTexture"), 1);
    EXPECT_EQ(encoder.Count("setFragmentTextures"), 0);
}

TEST_F(MetalTextureBindingsTest, MissingTexturesBindTheDefaultAndDeletedOnesEmptyTheirSlots)
{
    // Id 0 binds nothing; an id without a texture binds transparent black.
    EXPECT_FALSE(bindings->SetTexture(kMetalTextureStageFragment, 0, 0, -1, 0, kFrame));
    EXPECT_TRUE(bindings->SetTexture(kMetalTextureStageFragment, 0, 0, -1, 977, kFrame));
    EXPECT_EQ(bindings->GetSlotTexture(kMetalTextureStageFragment, 0), bindings->GetDefaultTexture().texture);

    const TextureID a = Texture(43);
    bindings->SetTexture(kMetalTextureStageVertex, 1, -1, -1, a, kFrame);
    bindings->ApplyDrawBindings(encoder, false);
    encoder.Reset();
    bindings->UnbindTexture(GetTextureVersion(a, kFrame)->texture.get());
    EXPECT_EQ(bindings->GetSlotTexture(kMetalTextureStageVertex, 1), nullptr);
    bindings->ApplyDrawBindings(encoder, false);
    EXPECT_EQ(encoder.Count("setVertexTexture"), 1);
}

// An id deleted while earlier frames still hold its texture is gone for new
// bindings: it binds transparent black, in the deleting frame and after it.
TEST_F(MetalTextureBindingsTest, DeletedIdsBindTheDefaultTexture)
{
    const TextureID a = Texture(44);
    const std::shared_ptr<MTLTexture> uploaded = GetTextureVersion(a, kFrame)->texture;
    DeleteTextureVersions(a, kFrame + 1);
    ASSERT_TRUE(IsTextureDeletePending(a));
    for (uint64_t frame : {kFrame + 1, kFrame + 2})
    {
        ASSERT_TRUE(bindings->SetTexture(kMetalTextureStageFragment, 0, 0, -1, a, frame)) << "frame " << frame;
        EXPECT_EQ(bindings->GetSlotTexture(kMetalTextureStageFragment, 0), bindings->GetDefaultTexture().texture) << "frame " << frame;
        // Work of the frame that made it still finds the texture.
        EXPECT_EQ(GetTextureVersion(a, kFrame)->texture, uploaded);
    }
}

TEST_F(MetalTextureBindingsTest, SamplersFollowTheTexturesKeyAndNvidiaBindsThemOneByOne)
{
    const TextureID a = Texture(44), b = Texture(45);
    GetTextureVersion(b, kFrame)->samplerKey[0] = 2;
    bindings->SetSingleSamplerCalls(true);
    bindings->SetTexture(kMetalTextureStageFragment, 0, 0, -1, a, kFrame);
    bindings->SetTexture(kMetalTextureStageFragment, 1, 1, -1, b, kFrame);
    bindings->ApplyDrawBindings(encoder, false);
    EXPECT_EQ(encoder.Count("setFragmentSamplerState"), 2);
    EXPECT_EQ(encoder.Count("setFragmentSamplerStates"), 0);

    // After a reset nothing is left to send.
    encoder.Reset();
    bindings->ResetStages(0, 2);
    bindings->ApplyDrawBindings(encoder, true);
    EXPECT_TRUE(encoder.calls.empty());
}
}  // namespace

namespace
{
// A random-write texture's level is bound through a view the record keeps:
// once the record holds another texture, the view must be of that one, not of
// the texture it replaced.
TEST_F(MetalTextureBindingsTest, ALevelBindsAViewOfTheTextureTheIdHoldsNow)
{
    const auto writable = [&] {
        MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
        descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
        return metal->newTextureWithDescriptor(descriptor);
    };
    constexpr TextureID kId = 43;
    struct Change
    {
        const char* name;
        void (*apply)(TextureMetal& record, const std::shared_ptr<MTLTexture>& replacement);
    } changes[] = {
        {"set", [](TextureMetal& record, const std::shared_ptr<MTLTexture>& replacement) { SetTextureObject(record, replacement); }},
        {"replaced",
         [](TextureMetal& record, const std::shared_ptr<MTLTexture>& replacement) {
             ReplaceTextureObject(kId, record.texture.get(), replacement, kFrame);
         }},
    };
    for (const Change& change : changes)
    {
        RegisterTextureObject(kId, writable(), kFrame);
        ASSERT_TRUE(bindings->SetTexture(kMetalTextureStageCompute, 0, -1, 1, kId, kFrame)) << change.name;
        const std::shared_ptr<MTLTexture> replacement = writable();
        change.apply(*GetLiveTextureVersion(kId, kFrame), replacement);
        ASSERT_TRUE(bindings->SetTexture(kMetalTextureStageCompute, 0, -1, 1, kId, kFrame)) << change.name;
        const std::shared_ptr<MTLTexture>& bound = bindings->GetSlotTexture(kMetalTextureStageCompute, 0);
        ASSERT_NE(bound, nullptr) << change.name;
        EXPECT_EQ(bound->parentTexture(), replacement.get()) << change.name;
        DeleteTextureVersions(kId, kFrame);
    }
}
}  // namespace

namespace
{
// A random-write texture's level is bound through a view of it: deleting the
// texture must empty those slots too, or later draws still bind (and keep
// alive) a level of the deleted texture.
TEST_F(MetalTextureBindingsTest, DeletingATextureEmptiesTheSlotsHoldingItsLevelViews)
{
    constexpr TextureID kId = 46;
    MTLTextureDescriptor descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 4, 4, true);
    descriptor.usage = MTLTextureUsage(MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite);
    RegisterTextureObject(kId, metal->newTextureWithDescriptor(descriptor), kFrame);
    const std::weak_ptr<MTLTexture> deleted = GetTextureVersion(kId, kFrame)->texture;
    const TextureID other = Texture(47);

    struct Slot
    {
        int32_t stage, slot, mip;
    };
    const Slot slots[] = {{kMetalTextureStageCompute, 0, 1}, {kMetalTextureStageVertex, 2, 0}, {kMetalTextureStageFragment, 3, -1}};
    for (const Slot& s : slots)
        ASSERT_TRUE(bindings->SetTexture(s.stage, s.slot, -1, s.mip, kId, kFrame));
    ASSERT_NE(bindings->GetSlotTexture(kMetalTextureStageCompute, 0), deleted.lock()) << "level 1 binds a view";
    ASSERT_TRUE(bindings->SetTexture(kMetalTextureStageFragment, 4, -1, -1, other, kFrame));

    bindings->UnbindTexture(deleted.lock().get());
    for (const Slot& s : slots)
        EXPECT_EQ(bindings->GetSlotTexture(s.stage, s.slot), nullptr) << "stage " << s.stage << " slot " << s.slot;
    EXPECT_NE(bindings->GetSlotTexture(kMetalTextureStageFragment, 4), nullptr) << "other textures stay bound";

    DeleteTextureVersions(kId, kFrame);
    FreeTextureVersions(~uint64_t(0));
    EXPECT_TRUE(deleted.expired()) << "no slot keeps the deleted texture alive";
}
}  // namespace
