/*
 * Checks a render texture through its life: creation, refused changes, release, re-creation,
 * sharing and reloading. Settings belong to the uncreated state, Create turns them into surfaces
 * on the test device, and Release gives those up while the texture keeps its ids and descriptor.
 * The tests compare the surfaces, the log and the device's records with what the descriptor asked
 * for. Several also watch state outside the texture that has to stay in step with it: the id and
 * surface lookups, the profiler counters, the global shader entries and the camera hooks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/profiler/ProfilerCounters.h"
#include "core/profiler/ProfilerMarkerRegistry.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/textures/RenderTargetCameraHooks.h"

#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

// The ids belong to the texture and not to its surfaces, so they are read before the first
// creation and must be the same after the second one. Whoever holds an id can then keep it across
// a release.
TEST_F(RenderTextureTest, CreateReleaseAndCreateAgainKeepTheIdsAndDescriptor)
{
    RenderTexture& texture = NewTexture(128, 64);
    const TextureID color = texture.GetTextureID(), depth = texture.GetDepthTextureID();
    ASSERT_TRUE(texture.Create());
    ASSERT_TRUE(texture.IsCreated());
    RenderSurfaceBase* colorSurface = texture.GetColorSurface();
    EXPECT_EQ(colorSurface->textureID, color);
    EXPECT_EQ(colorSurface->width, 128);
    EXPECT_EQ(texture.GetDepthSurface()->textureID, depth);
    EXPECT_EQ(RenderTexture::FindBySurface(colorSurface), &texture);
    EXPECT_EQ(RenderTexture::FindBySurface(texture.GetDepthSurface()), &texture);
    EXPECT_TRUE(texture.Create()) << "creating a created texture is a no-op";
    // The same pointer shows that the second Create left the existing surfaces in place.
    EXPECT_EQ(texture.GetColorSurface(), colorSurface);

    texture.Release();
    EXPECT_FALSE(texture.IsCreated());
    EXPECT_EQ(m_Device.destroyedSurfaces, 2);
    // The surface is gone by now, so the pointer serves purely as a lookup key and must not be
    // dereferenced.
    EXPECT_EQ(RenderTexture::FindBySurface(colorSurface), nullptr);

    ASSERT_TRUE(texture.Create());
    EXPECT_EQ(texture.GetTextureID(), color);
    EXPECT_EQ(texture.GetDepthTextureID(), depth);
    EXPECT_EQ(texture.GetColorSurface()->width, 128);
    EXPECT_TRUE(m_Log.entries().empty());
}

// Once surfaces exist, a changed setting would no longer describe them, so each setter logs its
// own message and leaves the descriptor alone. The last case hands the texture its own descriptor
// and is refused all the same.
TEST_F(RenderTextureTest, SettersRefuseACreatedTexture)
{
    struct Case
    {
        const char* message;
        std::function<void(RenderTexture&)> set;
    };
    const Case cases[] = {
        {"Setting width of already created render texture is not supported!", [](RenderTexture& t) { t.SetWidth(64); }},
        {"Setting height of already created render texture is not supported!", [](RenderTexture& t) { t.SetHeight(64); }},
        {"Setting dimension of already created render texture is not supported!", [](RenderTexture& t) { t.SetDimension(5); }},
        {"Setting color format of already created render texture is not supported!", [](RenderTexture& t) { t.SetGraphicsFormat(48); }},
        {"Setting depth stencil format of already created render texture is not supported!", [](RenderTexture& t) { t.SetDepthStencilFormat(90); }},
        {"Setting stencil texture format of already created render texture is not supported!", [](RenderTexture& t) { t.SetStencilFormat(95); }},
        {"Setting anti-aliasing of already created render texture is not supported!", [](RenderTexture& t) { t.SetAntiAliasing(4); }},
        {"Setting volume depth of already created render texture is not supported!", [](RenderTexture& t) { t.SetVolumeDepth(4); }},
        {"Setting mipmap mode of already created render texture is not supported!", [](RenderTexture& t) { t.SetUseMipMap(true); }},
        {"Setting mipmap count of already created render texture is not supported!", [](RenderTexture& t) { t.SetMipMapCount(2); }},
        {"Setting mipmap generation of already created render texture is not supported!", [](RenderTexture& t) { t.SetAutoGenerateMips(false); }},
        {"Setting sRGB mode of already created render texture is not supported!", [](RenderTexture& t) { t.SetSRGBReadWrite(true); }},
        {"Setting XR usage of already created render texture is not supported!", [](RenderTexture& t) { t.SetVRUsage(1); }},
        {"Setting random write mode of already created render texture is not supported!", [](RenderTexture& t) { t.SetEnableRandomWrite(true); }},
        {"Setting dynamic scaling of already created render texture is not supported!", [](RenderTexture& t) { t.SetUseDynamicScale(true); }},
        {"Setting bind as Texture2DMS of already created render texture is not supported!", [](RenderTexture& t) { t.SetBindTextureMS(true); }},
        {"Setting memoryless of already created render texture is not supported!", [](RenderTexture& t) { t.SetMemorylessMode(1); }},
        {"Setting render texture desc of already created render texture is not supported!",
         [](RenderTexture& t) { t.SetRenderTextureDesc(t.GetDescriptor(), true); }},
    };
    for (const Case& c : cases)
    {
        RenderTexture& texture = NewTexture();
        ASSERT_TRUE(texture.Create());
        // A copy, not a reference, since the descriptor it is compared with is the live one.
        const RenderTextureDescriptor before = texture.GetDescriptor();
        m_Log.Clear();
        c.set(texture);
        // Demands exactly one message, so a refused setter must not go on to report anything else.
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        EXPECT_TRUE(texture.GetDescriptor() == before) << c.message;
    }
}

TEST_F(RenderTextureTest, SettersCheckTheirValuesAndSkipUnchangedOnes)
{
    RenderTexture& created = NewTexture();
    ASSERT_TRUE(created.Create());
    // These three values are the ones the texture already has. They have to be recognized as
    // unchanged before the test for a created texture, or harmless repeats would be logged as
    // refusals.
    created.SetVolumeDepth(1);
    created.SetAntiAliasing(1);
    created.SetSRGBReadWrite(false);
    EXPECT_TRUE(m_Log.entries().empty()) << "unchanged values of a created texture are no refusal";

    struct Case
    {
        const char* message;
        std::function<void(RenderTexture&)> set;
    };
    const Case cases[] = {
        {"Setting unsupported RenderTexture dimension 7 (only 2D, Cube, 3D, 2DArray, CubeArray are supported)",
         [](RenderTexture& t) { t.SetDimension(7); }},
        {"Invalid format used to a RenderTexture object", [](RenderTexture& t) { t.SetGraphicsFormat(151); }},
        {"RenderTexture color format cannot be set to a depth/stencil format", [](RenderTexture& t) { t.SetGraphicsFormat(92); }},
        {"Invalid Depth/Stencil GraphicsFormat", [](RenderTexture& t) { t.SetDepthStencilFormat(8); }},
        {"DepthAuto or ShadowAuto are not a valid depth/stencil format. Set these formats on the colorFormat to configure the RenderTexture as a "
         "depth or shadow map without a color buffer. Use SystemInfo.GetGraphicsFormat(DefaultFormat) to get the default depth/stencil format to "
         "set on the RenderTexture.",
         [](RenderTexture& t) { t.SetDepthStencilFormat(143); }},
        {"Invalid antiAliasing value (must be at least 1)", [](RenderTexture& t) { t.SetAntiAliasing(0); }},
        {"Invalid operation for this texture type", [](RenderTexture& t) { t.SetDimension(4), t.SetBindTextureMS(true); }},
    };
    for (const Case& c : cases)
    {
        RenderTexture& texture = NewTexture();
        const RenderTextureDescriptor before = texture.GetDescriptor();
        m_Log.Clear();
        c.set(texture);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(texture.GetDescriptor().graphicsFormat, before.graphicsFormat) << c.message;
        EXPECT_EQ(texture.GetDescriptor().depthStencilFormat, before.depthStencilFormat) << c.message;
        EXPECT_EQ(texture.GetDescriptor().antiAliasing, before.antiAliasing) << c.message;
        EXPECT_EQ(texture.GetDescriptor().flags, before.flags) << c.message;
    }

    RenderTexture& texture = NewTexture();
    // Turning sRGB on changes two fields together: the flag, and the colour format, which moves
    // from 8 to its sRGB counterpart.
    texture.SetSRGBReadWrite(true);
    EXPECT_TRUE(texture.GetDescriptor().HasFlag(kRTFlagSRGB));
    EXPECT_EQ(texture.GetDescriptor().graphicsFormat, GetSRGBFormat(8));
    // Zero is a valid depth format and means no depth, unlike the rejected formats above.
    texture.SetDepthStencilFormat(0);
    EXPECT_EQ(texture.GetDescriptor().depthStencilFormat, 0u);
}

// Going from no shadow sampling to a shadow mode is refused after creation, but moving from one
// shadow mode to another is allowed, as the second half shows.
TEST_F(RenderTextureTest, ShadowSamplingCannotBeTurnedOnForACreatedTexture)
{
    RenderTexture& none = NewTexture();
    ASSERT_TRUE(none.Create());
    none.SetShadowSamplingMode(kShadowSamplingCompareDepths);
    EXPECT_EQ(none.GetDescriptor().shadowSamplingMode, kShadowSamplingNone);
    ASSERT_EQ(m_Log.entries().size(), 1u);
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix check and the rest of the message is left open.
    EXPECT_EQ(m_Log.entries()[0].message.rfind("You cannot set the shadow sampling mode to kShadowSamplingRawDepth", 0), 0u);

    RenderTexture& compare = NewTexture();
    compare.SetShadowSamplingMode(kShadowSamplingCompareDepths);
    ASSERT_TRUE(compare.Create());
    m_Log.Clear();
    compare.SetShadowSamplingMode(kShadowSamplingRawDepth);
    EXPECT_EQ(compare.GetDescriptor().shadowSamplingMode, kShadowSamplingRawDepth);
    EXPECT_TRUE(m_Log.entries().empty());
}

// Assigning a whole descriptor reports a bad sample count but stores it, unlike SetAntiAliasing,
// which rejects it. The correction comes at creation, where 0 makes single-sampled surfaces, and
// those need no resolve surface.
TEST_F(RenderTextureTest, AssignedDescriptorKeepsInvalidValuesButCreatesSanely)
{
    RenderTexture& texture = NewTexture();
    RenderTextureDescriptor d = texture.GetDescriptor();
    d.antiAliasing = 0;
    texture.SetRenderTextureDesc(d, true);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid antiAliasing value (must be at least 1)"});
    EXPECT_EQ(texture.GetDescriptor().antiAliasing, 0);
    // The flag comes from the second argument of SetRenderTextureDesc.
    EXPECT_TRUE(texture.GetDescriptor().HasFlag(kRTFlagCreatedFromScript));
    ASSERT_TRUE(texture.Create());
    EXPECT_EQ(texture.GetColorSurface()->samples, 1);
    EXPECT_EQ(texture.GetResolvedColorSurface(), nullptr);
}

// Asking for format 143 as the colour format makes a shadow map: creation leaves the colour format
// at 0 and turns on depth comparison. A colour surface still exists, so code that expects one
// finds it, but it has no texture.
TEST_F(RenderTextureTest, ShadowMapIsDepthOnlyWithAPlaceholderColorSurface)
{
    RenderTexture& texture = NewTexture();
    texture.SetGraphicsFormat(143);
    texture.SetDepthStencilFormat(90);
    ASSERT_TRUE(texture.Create());
    EXPECT_EQ(texture.GetDescriptor().graphicsFormat, 0u);
    EXPECT_EQ(texture.GetDescriptor().shadowSamplingMode, kShadowSamplingCompareDepths);
    EXPECT_TRUE(texture.IsDepthOnly());
    EXPECT_EQ(texture.GetColorSurface()->format, 66u);
    EXPECT_TRUE(texture.GetColorSurface()->flags & kSurfaceCreateNoTextures);
    // The main texture id goes to the depth surface, which is what shaders sample here, and the
    // separate depth id stays unused.
    EXPECT_EQ(texture.GetDepthSurface()->textureID, texture.GetTextureID());
    EXPECT_FALSE(texture.IsDepthIDInUse());
}

// Shaders sample whichever surface carries the main texture id. In the first row that is a
// separate resolved surface. With the rich caps, or when bound as multisampled, there is no
// resolve and the id sits on the multisampled surface. The last row forbids the resolve without
// binding as multisampled, so the colour surface does not carry the id.
TEST_F(RenderTextureTest, MultisampledSurfacesFollowTheResolveCapabilities)
{
    struct Case
    {
        bool richCaps;
        uint32_t flags;
        bool resolvedColor, idOnMultisampled;
    };
    const Case cases[] = {
        {false, 0, true, false},
        {true, 0, false, true},
        {false, kRTFlagBindTextureMS, false, true},
        {false, kRTFlagNoResolvedColorSurface, false, false},
    };
    for (const Case& c : cases)
    {
        // The caps are filled afresh for each row, because they keep what the previous row put
        // there.
        if (c.richCaps)
            FillRichCaps(GetGraphicsCaps());
        else
            FillLavapipeCaps(GetGraphicsCaps());
        RenderTexture& texture = NewTexture();
        // Adds to the flags the texture already has, so its default flags stay set.
        texture.SetFlags(texture.GetDescriptor().flags | c.flags);
        texture.SetAntiAliasing(4);
        ASSERT_TRUE(texture.Create()) << c.richCaps << " " << c.flags;
        EXPECT_EQ(texture.GetColorSurface()->samples, 4);
        EXPECT_EQ(texture.GetResolvedColorSurface() != nullptr, c.resolvedColor) << c.richCaps << " " << c.flags;
        EXPECT_EQ(texture.GetColorSurface()->textureID == texture.GetTextureID(), c.idOnMultisampled) << c.richCaps << " " << c.flags;
        if (c.resolvedColor)
        {
            EXPECT_EQ(texture.GetResolvedColorSurface()->textureID, texture.GetTextureID());
            // The multisampled surface also has to point at its resolve, as both surfaces take
            // part in one texture.
            EXPECT_EQ(texture.GetColorSurface()->resolveSurface, texture.GetResolvedColorSurface());
        }
    }
}

// A multisampled depth resolves into a surface of the same format: the format the
// device renders, a fallback when the one asked for does not render.
TEST_F(RenderTextureTest, ResolvedDepthHasTheFormatOfTheMultisampledDepth)
{
    // When the requested format cannot be rendered to, another one is used: 94 in place of 92, and
    // 93 in place of 90. Both the multisampled surface and its resolve must switch together.
    const struct
    {
        GraphicsFormat requested;
        bool requestedRenders;
        GraphicsFormat used;
    } cases[] = {{92, true, 92}, {92, false, 94}, {90, false, 93}};
    for (const auto& c : cases)
    {
        FillLavapipeCaps(GetGraphicsCaps());
        // Leaves the format able to be sampled but not rendered to, which forces the fallback. The
        // caps were filled anew above, so the change does not leak into the next row.
        if (!c.requestedRenders)
            GetGraphicsCaps().formatUsage[c.requested] = kUsageMaskSample;
        RenderTexture& texture = NewTexture();
        texture.SetDepthStencilFormat(c.requested);
        texture.SetAntiAliasing(4);
        ASSERT_TRUE(texture.Create()) << int(c.requested);
        ASSERT_NE(texture.GetResolvedDepthSurface(), nullptr) << int(c.requested);
        EXPECT_EQ(texture.GetDepthSurface()->format, c.used) << int(c.requested);
        EXPECT_EQ(texture.GetResolvedDepthSurface()->format, c.used) << int(c.requested);
    }
}

// The surfaces carry the memoryless flag on either device, so the flag alone does not say whether
// memory is used. Where the device lacks such targets, both planes count in full: 16 * 16 pixels
// at 8 bytes, 2048 in all.
TEST_F(RenderTextureTest, MemorylessSurfacesCountOnlyWhereTheDeviceHasMemorylessTargets)
{
    for (bool rich : {false, true})
    {
        if (rich)
            FillRichCaps(GetGraphicsCaps());
        else
            FillLavapipeCaps(GetGraphicsCaps());
        RenderTexture& texture = NewTexture(16, 16);
        texture.SetDepthStencilFormat(93);
        texture.SetMemorylessMode(kMemorylessColor | kMemorylessDepth);
        ASSERT_TRUE(texture.Create());
        EXPECT_TRUE(texture.GetColorSurface()->flags & kSurfaceCreateMemoryless);
        EXPECT_TRUE(texture.GetDepthSurface()->flags & kSurfaceCreateMemoryless);
        EXPECT_EQ(texture.GetRuntimeMemorySize(), rich ? 0 : 16 * 16 * 8) << rich;
    }
}

// Memoryless multisampling keeps only the multisampled surfaces out of memory: their
// single-sampled resolves are what shaders sample and grabs write into.
TEST_F(RenderTextureTest, ResolvesOfMemorylessMultisampledSurfacesKeepTheirMemory)
{
    FillRichCaps(GetGraphicsCaps());
    // With the rich caps alone no resolved colour surface is made, so automatic resolving is
    // turned off to get separate resolves.
    GetGraphicsCaps().hasAutoResolveMSAA = false;
    RenderTexture& texture = NewTexture(16, 16);
    texture.SetDepthStencilFormat(93);
    texture.SetAntiAliasing(4);
    texture.SetMemorylessMode(kMemorylessMSAA);
    ASSERT_TRUE(texture.Create());
    EXPECT_TRUE(texture.GetColorSurface()->flags & kSurfaceCreateMemoryless);
    EXPECT_TRUE(texture.GetDepthSurface()->flags & kSurfaceCreateMemoryless);
    ASSERT_NE(texture.GetResolvedColorSurface(), nullptr);
    ASSERT_NE(texture.GetResolvedDepthSurface(), nullptr);
    EXPECT_FALSE(texture.GetResolvedColorSurface()->flags & kSurfaceCreateMemoryless);
    EXPECT_FALSE(texture.GetResolvedDepthSurface()->flags & kSurfaceCreateMemoryless);

    // The grabbed pixels must go to the resolved surface, since the multisampled one keeps no
    // contents in memory.
    RenderTexture::GrabPixelsInto(texture, 0, 0, 16, 16);
    ASSERT_EQ(m_Device.grabs.size(), 1u);
    EXPECT_EQ(m_Device.grabs[0].surface, texture.GetResolvedColorSurface());
    EXPECT_TRUE(Messages().empty());
}

// Memory counts the samples the surfaces were made with: 8 asked of formats that take
// 4 makes 4-sample surfaces, and an assigned count of 0 or below makes single-sampled ones.
TEST_F(RenderTextureTest, MemorySizeCountsTheSamplesOfTheSurfaces)
{
    // One sample of one plane at 4 bytes a pixel, 16384 bytes. The first two rows are colour and
    // depth at 4 samples, 131072, plus two resolves, 32768. The last two rows have no resolves, so
    // two planes are left.
    constexpr int64_t kPlane = 64 * 64 * 4;
    const struct
    {
        int32_t antiAliasing;
        int64_t bytes;
    } cases[] = {{4, 4 * 2 * kPlane + 2 * kPlane}, {8, 4 * 2 * kPlane + 2 * kPlane}, {0, 2 * kPlane}, {-4, 2 * kPlane}};
    for (const auto& c : cases)
    {
        RenderTexture& texture = NewTexture();
        RenderTextureDescriptor d = texture.GetDescriptor();
        d.antiAliasing = c.antiAliasing;
        d.depthStencilFormat = 92;
        // The count is assigned through the descriptor, because SetAntiAliasing would turn 0 and
        // -4 away.
        texture.SetRenderTextureDesc(d, false);
        ASSERT_TRUE(texture.Create()) << c.antiAliasing;
        EXPECT_EQ(texture.GetRuntimeMemorySize(), c.bytes) << c.antiAliasing;
    }
}

// The profiler's render-texture count and bytes: a creation the device cannot complete
// was never counted, so destroying what it made must not subtract it either.
TEST_F(RenderTextureTest, ACreationTheDeviceFailsLeavesTheProfilerCountersAsTheyWere)
{
    // The registry is shared, so the test creates one only if none is there and destroys it at the
    // end only if it made it.
    const bool ownsRegistry = GetProfilerMarkerRegistry() == nullptr;
    if (ownsRegistry)
    {
        CreateProfilerMarkerRegistry();
        CreateProfilerMemoryCounters();
    }
    ProfilerCounterData* count = GetProfilerMemoryCounter(kRenderTexturesCount);
    ProfilerCounterData* bytes = GetProfilerMemoryCounter(kRenderTexturesBytes);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(bytes, nullptr);
    // The checks are relative to these values, since textures from elsewhere may already be
    // counted.
    const uint64_t countBefore = count->value.value, bytesBefore = bytes->value.value;

    RenderTexture& texture = NewTexture();
    // Colour surfaces still work, so the creation fails part way and has something to undo.
    m_Device.failDepthSurfaces = true;
    EXPECT_FALSE(texture.Create());
    EXPECT_FALSE(texture.IsCreated());
    EXPECT_EQ(Messages(), std::vector<std::string>{"RenderTexture.Create failed"});
    EXPECT_EQ(count->value.value, countBefore);
    EXPECT_EQ(bytes->value.value, bytesBefore);

    // A creation that succeeds counts once and its release gives it back.
    m_Device.failDepthSurfaces = false;
    ASSERT_TRUE(texture.Create());
    // Shows that the counters do react to this texture; otherwise the unchanged values above would
    // prove little.
    EXPECT_EQ(count->value.value, countBefore + 1);
    texture.Release();
    EXPECT_EQ(count->value.value, countBefore);
    EXPECT_EQ(bytes->value.value, bytesBefore);
    if (ownsRegistry)
        DestroyProfilerMarkerRegistry();
}

// A missing stencil view is no reason to fail the creation. The texture stays usable, and an id of
// 0 tells callers that the stencil cannot be sampled.
TEST_F(RenderTextureTest, FailedStencilViewLeavesTheTextureCreatedWithoutStencilId)
{
    m_Device.stencilViewsWork = false;
    RenderTexture& texture = NewTexture();
    texture.SetDepthStencilFormat(92);
    texture.SetStencilFormat(95);
    ASSERT_TRUE(texture.Create());
    EXPECT_EQ(texture.GetStencilTextureID(), 0u);
}

// The stencil id a failed re-creation frees may go to another texture at once.
TEST_F(RenderTextureTest, AStencilIdFreedByAFailedRecreationNoLongerFindsTheTexture)
{
    RenderTexture& texture = NewTexture();
    texture.SetDepthStencilFormat(92);
    texture.SetStencilFormat(95);
    ASSERT_TRUE(texture.Create());
    // Kept from the first creation, because the texture itself reports 0 after the second one.
    const TextureID stencil = texture.GetStencilTextureID();
    ASSERT_EQ(Texture::FindByTextureID(stencil), &texture);
    texture.Release();
    // Switched off only now, so the first creation had a working view and an id that could be left
    // behind.
    m_Device.stencilViewsWork = false;
    ASSERT_TRUE(texture.Create());
    EXPECT_EQ(texture.GetStencilTextureID(), 0u);
    // Clearing the texture's own field is not enough: the lookup by id must drop its entry too, or
    // the next owner of the id would be mistaken for this texture.
    EXPECT_EQ(Texture::FindByTextureID(stencil), nullptr);
}

// A texture made again without a stencil view keeps no stencil id: its stencil plane
// would otherwise name a view that no longer exists, found by that id.
TEST_F(RenderTextureTest, ARecreationWithoutStencilViewDropsTheStencilId)
{
    // Two ways to end up without a view: no stencil format is asked for, or one is asked for
    // beside depth format 90, which gives no stencil view here. Both creations succeed.
    const struct
    {
        GraphicsFormat depth, stencil;
    } recreations[] = {{92, 0}, {90, 95}};
    for (const auto& again : recreations)
    {
        RenderTexture& texture = NewTexture();
        texture.SetDepthStencilFormat(92);
        texture.SetStencilFormat(95);
        ASSERT_TRUE(texture.Create());
        const TextureID stencil = texture.GetStencilTextureID();
        // With an id of 0 the lookup at the end would find nothing in any case.
        ASSERT_NE(stencil, 0u);
        texture.Release();
        // The formats can be changed here because the release returned the texture to its
        // uncreated state.
        texture.SetDepthStencilFormat(again.depth);
        texture.SetStencilFormat(again.stencil);
        ASSERT_TRUE(texture.Create());
        EXPECT_EQ(texture.GetStencilTextureID(), 0u) << int(again.depth) << " " << int(again.stencil);
        EXPECT_EQ(texture.GetTextureIDForSubElement(kRTSubElementStencil), 0u) << int(again.depth) << " " << int(again.stencil);
        EXPECT_EQ(Texture::FindByTextureID(stencil), nullptr) << int(again.depth) << " " << int(again.stencil);
    }
}

// Nor does a global entry naming the freed stencil view keep its id.
TEST_F(RenderTextureTest, AStencilIdFreedByAFailedRecreationLeavesNoGlobalEntry)
{
    // Noted before the state is created, so that a state which was already there is not destroyed
    // at the end.
    const bool ownsState = GetGlobalShaderState() == nullptr;
    GlobalShaderState& globals = *CreateGlobalShaderState();
    RenderTexture& texture = NewTexture();
    texture.SetDepthStencilFormat(92);
    texture.SetStencilFormat(95);
    ASSERT_TRUE(texture.Create());
    const FastPropertyName entry("_StencilOfTheTarget");
    // The entry holds the bare id and not the texture, so it learns of the view's end only if
    // someone clears it.
    globals.SetTextureRaw(entry, texture.GetStencilTextureID(), 2, 0);
    texture.Release();
    m_Device.stencilViewsWork = false;
    ASSERT_TRUE(texture.Create());

    // The entry lives in raw value bytes at the property's offset and is copied out into a typed
    // struct. The offset is looked up after the re-creation, so the current contents are read.
    TexEnv held{};
    std::memcpy(&held, globals.GetValueData() + globals.GetPropertyOffset(entry, kShaderPropertyTexture), sizeof(held));
    EXPECT_EQ(held.texture, 0) << "the entry keeps the freed id";
    if (ownsState)
        DestroyGlobalShaderState();
}

// A global entry may name a render texture's depth or stencil view; once the
// texture is gone its freed id goes to another texture, so the entry must let
// it go at destruction, as it does the colour id.
TEST_F(RenderTextureTest, GlobalEntriesNamingADestroyedTexturesViewsAreCleared)
{
    const bool ownsState = GetGlobalShaderState() == nullptr;
    GlobalShaderState& globals = *CreateGlobalShaderState();
    struct Case
    {
        const char* name;
        // A pointer to the getter lets one loop body run for the colour, depth and stencil id in
        // turn.
        TextureID (RenderTexture::*view)() const;
    };
    const Case cases[] = {
        {"colour", &RenderTexture::GetTextureID},
        {"depth", &RenderTexture::GetDepthTextureID},
        {"stencil", &RenderTexture::GetStencilTextureID},
    };
    for (const Case& c : cases)
    {
        RenderTexture& texture = NewTexture();
        texture.SetDepthStencilFormat(92);
        texture.SetStencilFormat(95);
        ASSERT_TRUE(texture.Create()) << c.name;
        const TextureID id = (texture.*c.view)();
        // The cleared entry is recognized by 0, so an id that was 0 from the start would hide a
        // failure.
        ASSERT_NE(id, 0) << c.name;
        const FastPropertyName entry("_ViewOfTheTarget");
        globals.SetTextureRaw(entry, id, 2, 0);
        // The reference is dead after this line. What follows uses only the id's entry in the
        // global state.
        DestroyTexture(texture);

        TexEnv held{};
        std::memcpy(&held, globals.GetValueData() + globals.GetPropertyOffset(entry, kShaderPropertyTexture), sizeof(held));
        EXPECT_EQ(held.texture, 0) << c.name << ": the entry keeps the freed id";
    }
    if (ownsState)
        DestroyGlobalShaderState();
}

// A slice count below one, set after loading, is created as one slice; the texture
// reports the slices it has, and a cube array still needs whole cubes.
TEST_F(RenderTextureTest, SliceCountsBelowOneAreCreatedAsOneSlice)
{
    // Cube arrays with 0 or -6 slices are refused although both divide evenly by 6: they count as
    // a single slice, which is no whole cube. The other dimensions accept the raised count and
    // report 1.
    const struct
    {
        int32_t dimension, volumeDepth;
        bool created;
        int32_t elements;
    } cases[] = {
        {kTexDim2DArray, 3, true, 3}, {kTexDim2DArray, 0, true, 1}, {kTexDim2DArray, -4, true, 1},
        {kTexDim3D, 0, true, 1},      {kTexDim3D, -2, true, 1},     {kTexDimCubeArray, 0, false, 0},
        {kTexDimCubeArray, -6, false, 0},
    };
    for (const auto& c : cases)
    {
        RenderTexture& texture = NewTexture(16, 16);
        // Without depth the expected bytes are colour alone: 16 * 16 * 4 = 1024 per slice, so 3072
        // for three slices.
        texture.SetDepthStencilFormat(0);
        texture.SetDimension(c.dimension);
        texture.SetVolumeDepth(c.volumeDepth);
        // Drops whatever the setters logged, so the refusal can be compared as the one message.
        m_Log.Clear();
        ASSERT_EQ(texture.Create(), c.created) << c.dimension << " " << c.volumeDepth;
        if (!c.created)
        {
            EXPECT_EQ(Messages(), std::vector<std::string>{"RenderTexture.Create failed: cube map arrays must have a volumeDepth that is a multiple of 6"});
            continue;
        }
        EXPECT_EQ(texture.GetElementCount(), c.elements) << c.dimension << " " << c.volumeDepth;
        // The surface must be made with the slice count that the texture reports, or callers would
        // address slices that do not exist.
        EXPECT_EQ(texture.GetColorSurface()->depth, c.elements) << c.dimension << " " << c.volumeDepth;
        EXPECT_EQ(texture.GetRuntimeMemorySize(), 16 * 16 * 4 * c.elements) << c.dimension << " " << c.volumeDepth;
    }
}

// Arrays hold at most the device's array slices, volumes at most the volume extent;
// a deeper texture is refused, never made with fewer slices than it reports.
TEST_F(RenderTextureTest, SliceCountsPastTheDeviceLimitAreRefused)
{
    // The limit is inclusive, so 2048 passes and 2049 is refused. For cube arrays the counts are
    // multiples of 6, which keeps the whole-cube rule out of the way: 2046 is the largest that
    // fits and 2052 is the next one.
    const struct
    {
        int32_t dimension, volumeDepth;
        const char* refusal;
    } cases[] = {
        {kTexDim2DArray, 2048, nullptr},
        {kTexDim2DArray, 2049, "RenderTexture.Create failed: volumeDepth is out of range (got 2049 max supported 2048)."},
        {kTexDim2DArray, 70000, "RenderTexture.Create failed: volumeDepth is out of range (got 70000 max supported 2048)."},
        {kTexDimCubeArray, 2046, nullptr},
        {kTexDimCubeArray, 2052, "RenderTexture.Create failed: volumeDepth is out of range (got 2052 max supported 2048)."},
        {kTexDimCubeArray, 70002, "RenderTexture.Create failed: volumeDepth is out of range (got 70002 max supported 2048)."},
        {kTexDim3D, 2048, nullptr},
        {kTexDim3D, 2049, "RenderTexture.Create failed: volumeDepth is out of range (got 2049 max supported 2048)."},
        {kTexDim3D, 70000, "RenderTexture.Create failed: volumeDepth is out of range (got 70000 max supported 2048)."},
    };
    for (const auto& c : cases)
    {
        RenderTexture& texture = NewTexture(4, 4);
        texture.SetDepthStencilFormat(0);
        texture.SetDimension(c.dimension);
        texture.SetVolumeDepth(c.volumeDepth);
        m_Log.Clear();
        ASSERT_EQ(texture.Create(), c.refusal == nullptr) << c.dimension << " " << c.volumeDepth;
        if (c.refusal != nullptr)
        {
            EXPECT_EQ(Messages(), std::vector<std::string>{c.refusal});
            // The refusal comes with no surface left on the texture.
            EXPECT_EQ(texture.GetColorSurface(), nullptr);
            continue;
        }
        EXPECT_TRUE(Messages().empty()) << c.dimension << " " << c.volumeDepth;
        // Accepted counts are kept as asked, and reported count, surface depth and memory must all
        // agree on them.
        EXPECT_EQ(texture.GetElementCount(), c.volumeDepth);
        EXPECT_EQ(texture.GetColorSurface()->depth, c.volumeDepth);
        EXPECT_EQ(texture.GetRuntimeMemorySize(), 4 * 4 * 4 * c.volumeDepth);
        texture.Release();
    }
}

// A texture made over another owner's surface records shares their resources through
// records of its own: its release destroys those, and the owner's stay alive and unowned.
TEST_F(RenderTextureTest, SharedSurfacesLeaveTheAdoptedRecordsToTheirOwner)
{
    struct Case
    {
        const char* name;
        bool backBuffer;
    } const cases[] = {{"records made for another owner", false}, {"the back buffer's records", true}};
    for (const Case& c : cases)
    {
        // In the first row the test itself is the owner of the records and has to destroy them at
        // the end. In the second they belong to the device and are left alone.
        RenderSurfaceBase* color = c.backBuffer ? m_Device.GetBackBufferColorSurface() : m_Device.CreateRenderColorSurface(0, 64, 32, 1, 1, 1, kTexDim2D, 8, 0);
        RenderSurfaceBase* depth = c.backBuffer ? m_Device.GetBackBufferDepthSurface() : m_Device.CreateRenderDepthSurface(0, 64, 32, 1, 1, kTexDim2D, 92, 0);
        const int32_t width = color->width, height = color->height;
        RenderSurfaceBase* ownersResolve = c.backBuffer ? nullptr : m_Device.CreateRenderColorSurface(0, 64, 32, 1, 1, 1, kTexDim2D, 8, 0);
        // Gives the owner's colour record a resolve surface, so the check below can show that it
        // is not carried over into the texture's record. The back buffer gets none.
        color->resolveSurface = ownersResolve;
        RenderTexture& texture = NewTexture(width, height);
        texture.SetDepthStencilFormat(92);
        ASSERT_TRUE(texture.CreateWithSharedSurfaces(color, depth, false)) << c.name;
        // The texture must have records of its own, because it writes its texture ids into them
        // and destroys them on release.
        EXPECT_NE(texture.GetColorSurface(), color) << c.name;
        EXPECT_NE(texture.GetDepthSurface(), depth) << c.name;
        EXPECT_EQ(texture.GetColorSurface()->width, width) << c.name;
        EXPECT_EQ(texture.GetColorSurface()->textureID, texture.GetTextureID()) << c.name;
        EXPECT_EQ(texture.GetDepthSurface()->textureID, texture.GetDepthTextureID()) << c.name;
        EXPECT_EQ(texture.GetColorSurface()->resolveSurface, nullptr) << c.name << ": the owner's resolve is not the texture's";
        // The lookup must know only the texture's own records. Otherwise the owner's surface would
        // be taken for this texture.
        EXPECT_EQ(RenderTexture::FindBySurface(color), nullptr) << c.name;
        EXPECT_EQ(RenderTexture::FindBySurface(depth), nullptr) << c.name;

        // The device's counter runs on through both rows, so the release is measured from here:
        // two more, the texture's colour and depth records.
        const int32_t destroyed = m_Device.destroyedSurfaces;
        texture.Release();
        EXPECT_EQ(m_Device.destroyedSurfaces, destroyed + 2) << c.name << ": the texture's own records go";
        EXPECT_EQ(color->width, width) << c.name << ": the owner's record is still there";
        EXPECT_EQ(depth->height, height) << c.name;
        EXPECT_EQ(color->backBuffer, c.backBuffer ? 1 : 0) << c.name;
        // The resolve surface exists only in the row where the test made it, and is destroyed here
        // along with the two records it was made with.
        if (!c.backBuffer)
        {
            m_Device.DestroyRenderSurface(ownersResolve);
            m_Device.DestroyRenderSurface(color);
            m_Device.DestroyRenderSurface(depth);
        }
    }
}

// A created render texture read again (an asset reload) with another description: its
// surfaces were made from the old one. It goes back to uncreated, unbound if it was the
// active target, so the next use creates what was read and its release gives back the
// profiler bytes its creation counted. Read with its own description it stays as it is.
TEST_F(RenderTextureTest, ACreatedTextureReadWithAnotherDescriptionIsRecreatedFromIt)
{
    const bool ownsRegistry = GetProfilerMarkerRegistry() == nullptr;
    if (ownsRegistry)
    {
        CreateProfilerMarkerRegistry();
        CreateProfilerMemoryCounters();
    }
    ProfilerCounterData* bytes = GetProfilerMemoryCounter(kRenderTexturesBytes);
    ASSERT_NE(bytes, nullptr);
    const uint64_t bytesBefore = bytes->value.value;
    // Written from a texture that was not created, so the data carries a 256 x 32 description and
    // stands for the changed asset.
    const dynamic_array<uint8_t> wider = WriteObject(NewTexture(256, 32));
    for (const bool bound : {false, true})
    {
        SCOPED_TRACE(bound ? "bound as the active target" : "unbound");
        RenderTexture& texture = NewTexture(64, 64);
        ASSERT_TRUE(texture.Create());
        if (bound)
        {
            ASSERT_TRUE(RenderTexture::SetActive(&texture, 0, -1, 0, 0));
        }
        // Remembers the surface, as an unchanged pointer is the proof that reading the same
        // description did not rebuild it.
        RenderSurfaceBase* const same = texture.GetColorSurface();
        ASSERT_TRUE(ReadObject(WriteObject(texture), texture));
        EXPECT_EQ(texture.GetColorSurface(), same) << "nothing changed";

        ASSERT_TRUE(ReadObject(wider, texture));
        // Loading ends with this call, so the texture is judged in the state in which it would
        // next be used.
        texture.AwakeFromLoad(0);
        EXPECT_EQ(texture.GetDescriptor().width, 256);
        EXPECT_FALSE(texture.IsCreated()) << "surfaces of 64 x 64 under a 256 x 32 description";
        // Matters in the bound round: an active target without surfaces would leave the device
        // drawing into something that is gone.
        EXPECT_NE(RenderTexture::GetActive(0), &texture);
        ASSERT_TRUE(texture.Create());
        EXPECT_EQ(texture.GetColorSurface()->width, 256);
        EXPECT_EQ(texture.GetColorSurface()->height, 32);
        // Unbinds the texture first, so that what follows is the plain release of a texture that
        // is not in use.
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        texture.Release();
        // A 256 x 32 texture has 8192 pixels and a 64 x 64 one 4096. If the old surfaces were
        // given back at the new size, or not at all, the counter would not return to where it
        // began.
        EXPECT_EQ(bytes->value.value, bytesBefore);
    }
    if (ownsRegistry)
        DestroyProfilerMarkerRegistry();
}

// The reload of a texture that is the active target, or a camera's, releases nothing the
// user asked for: it warns of no release and leaves the cameras their target, which is
// created again from what was read. Only the surfaces go.
TEST_F(RenderTextureTest, AReloadOfTheActiveTargetIsNoRelease)
{
    // A lambda without captures can still reach a static local. The static outlives the test, so
    // it is set to 0 again on the next line for repeated runs.
    static int releasedNotices = 0;
    releasedNotices = 0;
    RenderTargetCameraHooks& hooks = GetRenderTargetCameraHooks();
    // A copy of the hooks, while the name above is a reference to the live ones that the next line
    // changes.
    const RenderTargetCameraHooks saved = hooks;
    hooks.targetTextureReleased = [](RenderTexture&) { ++releasedNotices; };
    const dynamic_array<uint8_t> wider = WriteObject(NewTexture(256, 32));
    RenderTexture& texture = NewTexture(64, 64);
    ASSERT_TRUE(texture.Create());
    ASSERT_TRUE(RenderTexture::SetActive(&texture, 0, -1, 0, 0));
    m_Log.Clear();
    // The surfaces already go during the read, without waiting for AwakeFromLoad, so silence is
    // required of the read itself.
    ASSERT_TRUE(ReadObject(wider, texture));
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(releasedNotices, 0);
    EXPECT_FALSE(texture.IsCreated());
    EXPECT_NE(RenderTexture::GetActive(0), &texture);
    // Also proves that the counting hook is connected, without which the 0 above would mean
    // nothing.
    texture.Release();
    EXPECT_EQ(releasedNotices, 1) << "a script's release still tells the cameras";
    hooks = saved;
}
