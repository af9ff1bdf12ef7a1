/*
 * Runs render texture descriptors through validation, format fallback and sample-count resolution,
 * and checks the result, the corrected descriptor and the logged text. Device abilities come from
 * one shared caps object that the tests edit in place, so a table that varies them refills it
 * before each row. The log is shared too and is cleared just before the call under test wherever
 * messages are counted or compared whole. Validation writes its corrections into the descriptor it
 * is given, so each check starts from a new descriptor or a copy.
 */
#include <gtest/gtest.h>

#include <functional>

#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"

namespace
{
// The common starting point for the tables. The size is square and a power of two, so a case can
// switch to a cube dimension without tripping the cube size rule. The descriptor also carries a
// depth format, which matters for volumes: a 3D case has to set it to 0 or it is refused for
// having depth.
RenderTextureDescriptor DefaultDescriptor()
{
    RenderTextureDescriptor d;
    InitRenderTextureDesc(d);
    d.width = d.height = 64;
    return d;
}
} // namespace

TEST_F(RenderTextureTest, EveryValidationFailureLogsItsMessage)
{
    struct Case
    {
        // The start of the expected message, not all of it. Rows that end in a dash or an open
        // bracket leave out the format name or the list that follows.
        const char* message;
        std::function<void(RenderTextureDescriptor&, GraphicsCaps&)> setUp;
    };
    // Each row has to get past the other checks to reach its own. Volume depth 8 fails the
    // multiple-of-6 rule, while the row for missing cube arrays uses 12 to pass it. 5000x3000 is
    // too large and not a power of two, so it cannot be halved to fit. Two samples fail on the
    // colour format because these caps support 1 and 4; the depth row therefore asks for 4, which
    // the colour format accepts, and takes multisampling away from format 92.
    const Case cases[] = {
        {"RenderTexture.Create failed: width & height must be larger than 0", [](auto& d, auto&) { d.width = 0; }},
        {"RenderTexture.Create failed: colorFormat & depthStencilFormat cannot both be none.",
         [](auto& d, auto&) { d.graphicsFormat = 142, d.depthStencilFormat = 0; }},
        {"RenderTexture.Create failed: cube maps must be power of two and width must match height",
         [](auto& d, auto&) { d.dimension = 4, d.width = d.height = 100; }},
        {"RenderTexture.Create failed: requested size is too large.", [](auto& d, auto&) { d.width = 5000, d.height = 3000; }},
        {"RenderTexture.Create failed: maxRenderTextureSize(2) is too small",
         [](auto& d, auto& caps) { d.width = d.height = 8, caps.maxRenderTextureSize = 2; }},
        {"RenderTexture.Create failed: cube map arrays must have a volumeDepth that is a multiple of 6",
         [](auto& d, auto&) { d.dimension = 6, d.volumeDepth = 8; }},
        {"RenderTexture.Create failed: color format is set to a depth/stencil format - D16 UNorm (90).", [](auto& d, auto&) { d.graphicsFormat = 90; }},
        {"RenderTexture.Create failed: color format unsupported - ", [](auto& d, auto&) { d.graphicsFormat = 52; }},
        {"RenderTexture.Create failed: stencil texture format unsupported - ", [](auto& d, auto&) { d.stencilFormat = 92; }},
        {"RenderTexture.Create failed: format unsupported for random writes - ",
         [](auto& d, auto& caps) { d.flags |= kRTFlagRandomWrite, caps.formatUsage[8] &= ~kUsageMaskLoadStore; }},
        {"RenderTexture.Create failed: random writes are not supported for depth only textures - format D16 UNorm (90).",
         [](auto& d, auto&) { d.graphicsFormat = 0, d.depthStencilFormat = 90, d.flags |= kRTFlagRandomWrite; }},
        {"RenderTexture.Create failed: volume texture not supported.",
         [](auto& d, auto& caps) { d.dimension = 3, d.depthStencilFormat = 0, caps.has3DRenderTargets = false; }},
        {"RenderTexture.Create failed: depth cubemap not supported.",
         [](auto& d, auto& caps) { d.dimension = 4, d.graphicsFormat = 0, caps.hasDepthCubeMaps = false; }},
        {"RenderTexture.Create failed: 2DArray textures are not supported.", [](auto& d, auto& caps) { d.dimension = 5, caps.has2DArrays = false; }},
        {"RenderTexture.Create failed: CubeArray textures are not supported.",
         [](auto& d, auto& caps) { d.dimension = 6, d.volumeDepth = 12, caps.hasCubeArrays = false; }},
        {"RenderTexture.Create failed: unsupported dimension 0 (only 2D, Cube, 3D, 2DArray, CubeArray are supported).",
         [](auto& d, auto&) { d.dimension = 0; }},
        {"RenderTexture.Create failed: unsupported dimension 1 (", [](auto& d, auto&) { d.dimension = 1; }},
        {"RenderTexture.Create failed: unsupported dimension 7 (", [](auto& d, auto&) { d.dimension = 7, d.volumeDepth = 4; }},
        {"RenderTexture.Create failed: unsupported dimension -1 (", [](auto& d, auto&) { d.dimension = -1; }},
        {"RenderTexture.Create failed: 3D textures with depth are not supported.", [](auto& d, auto&) { d.dimension = 3; }},
        {"RenderTexture.Create with bindMS failed: antiAliasing 3 unsupported.", [](auto& d, auto&) { d.flags |= kRTFlagBindTextureMS, d.antiAliasing = 3; }},
        {"RenderTexture.Create with bindMS failed: antiAliasing 2 in combination with color format ",
         [](auto& d, auto&) { d.flags |= kRTFlagBindTextureMS, d.antiAliasing = 2; }},
        {"RenderTexture.Create with bindMS failed: antiAliasing 4 in combination with depth/stencil format ",
         [](auto& d, auto& caps) { d.flags |= kRTFlagBindTextureMS, d.antiAliasing = 4, caps.formatUsage[92] = kDepthUsage; }},
        {"RenderTexture.Create: Requested anti-aliasing with random write flag. This is not supported.",
         [](auto& d, auto&) { d.flags |= kRTFlagRandomWrite, d.antiAliasing = 4; }},
        {"RenderTexture.Create with shadow sampling failed: Hardware does not support shadow compare sampling.",
         [](auto& d, auto& caps) { d.shadowSamplingMode = 0, caps.hasShadowCompare = false; }},
    };
    for (const Case& c : cases)
    {
        // Rows switch off abilities in the shared caps, so they are refilled before the row's own
        // change. Otherwise one row's missing feature would make later rows fail with the wrong
        // message.
        FillLavapipeCaps(GetGraphicsCaps());
        RenderTextureDescriptor d = DefaultDescriptor();
        c.setUp(d, GetGraphicsCaps());
        m_Log.Clear();
        EXPECT_FALSE(RenderTexture::ValidateDescriptor(d, GetGraphicsCaps(), nullptr)) << c.message;
        // Validation stops at the first failure, so one entry is expected. The assert also guards
        // the index into the entries below.
        ASSERT_EQ(m_Log.entries().size(), 1u) << c.message;
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // that the message begins with the expected text.
        EXPECT_EQ(m_Log.entries()[0].message.rfind(c.message, 0), 0u) << m_Log.entries()[0].message;
    }
}

// Covers descriptors that are accepted after a change. The caller's descriptor is altered in
// place, so code that goes on to use it sees the corrected values.
TEST_F(RenderTextureTest, ValidationCorrectsTheDescriptorItAccepts)
{
    RenderTextureDescriptor large = DefaultDescriptor();
    // Both sides are halved together until they fit, which keeps the 2:1 shape: the height of 4096
    // would fit by itself but still drops to 2048.
    large.width = 8192, large.height = 4096;
    EXPECT_TRUE(RenderTexture::ValidateDescriptor(large, GetGraphicsCaps(), nullptr));
    EXPECT_EQ(large.width, 4096);
    EXPECT_EQ(large.height, 2048);

    RenderTextureDescriptor shadow = DefaultDescriptor();
    // A shadow-map colour format is turned into a depth-only texture with sampling mode 0, the
    // same rule that applies when version 4 data is read.
    shadow.graphicsFormat = 143, shadow.depthStencilFormat = 90;
    EXPECT_TRUE(RenderTexture::ValidateDescriptor(shadow, GetGraphicsCaps(), nullptr));
    EXPECT_EQ(shadow.graphicsFormat, 0u);
    EXPECT_EQ(shadow.shadowSamplingMode, 0);

    RenderTextureDescriptor cubeArray = DefaultDescriptor();
    // Twelve slices make two cubes of six faces, so the multiple-of-6 rule holds.
    cubeArray.dimension = 6, cubeArray.volumeDepth = 12;
    EXPECT_TRUE(RenderTexture::ValidateDescriptor(cubeArray, GetGraphicsCaps(), nullptr));

    RenderTextureDescriptor randomWrite = DefaultDescriptor();
    // Random writes clash with memoryless colour alone. The colour bit is removed with a message,
    // the depth bit stays, and validation still succeeds.
    randomWrite.flags |= kRTFlagRandomWrite, randomWrite.memorylessMode = kMemorylessColor | kMemorylessDepth;
    EXPECT_TRUE(RenderTexture::ValidateDescriptor(randomWrite, GetGraphicsCaps(), nullptr));
    EXPECT_EQ(randomWrite.memorylessMode, uint32_t(kMemorylessDepth));
    EXPECT_TRUE(m_Log.Contains("RenderTexture.Create: enableRandomWrite and RenderTextureMemoryless.Color are not compatible, excluding "
                               "RenderTextureMemoryles.Color."));

    // bindTextureMS with one sample fails without a word.
    RenderTextureDescriptor bindOne = DefaultDescriptor();
    bindOne.flags |= kRTFlagBindTextureMS;
    // The random-write case above has logged a message, which would otherwise spoil the check for
    // silence.
    m_Log.Clear();
    EXPECT_FALSE(RenderTexture::ValidateDescriptor(bindOne, GetGraphicsCaps(), nullptr));
    EXPECT_TRUE(m_Log.entries().empty());
}

// The render-texture maximum bounds every texture; a volume's sides are bounded by the
// volume extent too, with the same halving of power-of-two sizes.
TEST_F(RenderTextureTest, VolumeSidesFitTheVolumeExtent)
{
    // For volumes the side limit is 2048, while 2D textures and arrays may reach 4096. 4096x1024
    // is halved once to 2048x512, and 1024x4096 shows that the height can force the halving too.
    // 3000x1000 and 2049x16 are over the limit but not powers of two, so they are refused. The
    // expected sizes of refused rows are placeholders and are not compared.
    const struct
    {
        int32_t dimension, width, height;
        bool valid;
        int32_t validWidth, validHeight;
    } cases[] = {
        {kTexDim3D, 2048, 2048, true, 2048, 2048},   {kTexDim3D, 4096, 1024, true, 2048, 512},
        {kTexDim3D, 1024, 4096, true, 512, 2048},    {kTexDim3D, 3000, 1000, false, 0, 0},
        {kTexDim3D, 2049, 16, false, 0, 0},          {kTexDim2D, 4096, 4096, true, 4096, 4096},
        {kTexDim2DArray, 4096, 4096, true, 4096, 4096}, {kTexDim2D, 3000, 1000, true, 3000, 1000},
    };
    for (const auto& c : cases)
    {
        RenderTextureDescriptor d = DefaultDescriptor();
        // Depth is removed for every row, since a volume with a depth format is refused whatever
        // its size.
        d.dimension = c.dimension, d.width = c.width, d.height = c.height, d.depthStencilFormat = 0;
        m_Log.Clear();
        EXPECT_EQ(RenderTexture::ValidateDescriptor(d, GetGraphicsCaps(), nullptr), c.valid) << c.dimension << " " << c.width << "x" << c.height;
        if (!c.valid)
        {
            EXPECT_EQ(Messages(), std::vector<std::string>{"RenderTexture.Create failed: requested size is too large."});
            continue;
        }
        // Halving to fit is silent: the caller learns of it from the descriptor alone.
        EXPECT_TRUE(m_Log.entries().empty()) << c.dimension << " " << c.width << "x" << c.height;
        EXPECT_EQ(d.width, c.validWidth) << c.dimension << " " << c.width << "x" << c.height;
        EXPECT_EQ(d.height, c.validHeight) << c.dimension << " " << c.width << "x" << c.height;
    }
}

// The caps changes made here add up, so the order of the steps matters: formats that lose render
// support stay without it for the rest of the test.
TEST_F(RenderTextureTest, FormatValidationFallsBackAndSaysSo)
{
    RenderTexture& depth = NewTexture();
    depth.SetDepthStencilFormat(91);
    EXPECT_EQ(depth.ValidateDepthStencilFormat(true), 93u);
    // Cleared between the two calls, so the message compared below comes from the call with false.
    // The chosen format, 93, is the same for both.
    m_Log.Clear();
    EXPECT_EQ(depth.ValidateDepthStencilFormat(false), 93u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Requested RenderTexture format D24 UNorm (91) is not supported on this platform, using D32 SFloat "
                                                   "(93) fallback format."});

    // Disabling the fallback makes validation hand back 91 unchanged, although the platform does
    // not support it. The caller has to be ready for an unsupported format.
    depth.SetFlags(depth.GetDescriptor().flags | kRTFlagNoCompatibleFormat);
    EXPECT_EQ(depth.ValidateDepthStencilFormat(false), 91u);

    // Without any renderable fallback the texture keeps its format and creation reports it.
    RenderTexture& unsupported = NewTexture();
    unsupported.SetDepthStencilFormat(90);
    // Taking render support from the requested format alone would not do: 90 could still fall back
    // to another depth format. All three are left with sampling only, so no candidate remains.
    for (GraphicsFormat format : {90, 91, 93})
        GetGraphicsCaps().formatUsage[format] = kUsageMaskSample;
    m_Log.Clear();
    EXPECT_FALSE(unsupported.Create());
    EXPECT_EQ(Messages(), std::vector<std::string>{"RenderTexture.Create failed: depth/stencil format unsupported - D16 UNorm (90). There is no "
                                                   "compatible format on this platform or this fallback to a compatible format is disabled in the "
                                                   "import inspector."});
    EXPECT_FALSE(unsupported.IsCreated());

    RenderTexture& color = NewTexture();
    color.SetGraphicsFormat(52);
    m_Log.Clear();
    // Format 52 has no compatible format, so the result is 0 even though the fallback is allowed.
    // With the fallback disabled, the case at the end returns the requested format instead.
    EXPECT_EQ(color.ValidateFormat(false), 0u);
    ASSERT_EQ(m_Log.entries().size(), 1u);
    EXPECT_NE(m_Log.entries()[0].message.find("The platform doesn't support that format, and it doesn't have a compatible format."),
              std::string::npos);
    // The message carries the texture's instance ID, so it can be traced to the object that caused
    // it.
    EXPECT_EQ(m_Log.entries()[0].instanceID, color.GetInstanceID());

    // A colour format without render support falls back along its chain (RGBA4 to RGBA8) and says so.
    GetGraphicsCaps().formatUsage[66] = kUsageMaskSample;
    RenderTexture& rgba4 = NewTexture();
    rgba4.SetGraphicsFormat(66);
    // The strings copy the text, so they remain valid after the temporaries returned by the calls
    // are gone.
    const std::string rgba4Text = GetGraphicsFormatString(66).c_str(), rgba8Text = GetGraphicsFormatString(8).c_str();
    m_Log.Clear();
    EXPECT_EQ(rgba4.ValidateFormat(false), 8u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Requested RenderTexture format " + rgba4Text + " (66) is not supported on this platform, using " +
                                                   rgba8Text + " (8) fallback format"});
    // With the fallback disabled the format stays, and the error names it twice.
    rgba4.SetFlags(rgba4.GetDescriptor().flags | kRTFlagNoCompatibleFormat);
    m_Log.Clear();
    EXPECT_EQ(rgba4.ValidateFormat(false), 66u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to create RenderTexture with " + rgba4Text + " (66) format. That format isn't supported. "
                                                   "You can use " + rgba4Text + " (66) format instead."});
}

// A gamma-space player has no sRGB render targets: the fallback says it takes
// a UNorm format, and without the fallback creation is refused.
TEST_F(RenderTextureTest, SRGBColourFormatsAreReportedInGammaSpace)
{
    // The settings live on the stack and are registered by address, so they must be taken out of
    // the context before the test returns. The checks in between are all EXPECT, which do not
    // leave the function early; an ASSERT here could skip the reset at the end.
    PlayerSettings settings(MemLabelId::Default);
    settings.m_ActiveColorSpace = 0;
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    struct Case
    {
        bool fallback;
        const char* message;
    };
    const Case cases[] = {
        {true, "Requested RenderTexture with sRGB format. sRGB formats are not supported in gamma mode, fallback to a UNorm format. Use a "
               "UNorm format instead of sRGB to silence this warning."},
        {false, "Failed to create RenderTexture with an sRGB format. sRGB formats are not supported in gamma mode."},
    };
    for (const Case& c : cases)
    {
        RenderTexture& texture = NewTexture();
        texture.SetGraphicsFormat(GetSRGBFormat(8));
        // The flag has the opposite sense of the field: it is set when the fallback is not wanted.
        if (!c.fallback)
            texture.SetFlags(texture.GetDescriptor().flags | kRTFlagNoCompatibleFormat);
        m_Log.Clear();
        texture.ValidateFormat(false);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message}) << c.fallback;
    }
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

TEST_F(RenderTextureTest, SampleCountHalvesUntilBothFormatsSupportIt)
{
    struct Case
    {
        bool richCaps;
        int32_t requested, dimension, expected;
    };
    // A count that is not supported is halved with integer division. With the first caps 8 becomes
    // 4, 64 goes through 32, 16 and 8 to 4, and 2 drops to 1. A request for 3 becomes 1, as 3 / 2
    // rounds down. The rich caps accept 2 and 8, so 16 stops at 8. Dimensions 3, 4 and 5 end at
    // one sample even when 4 would do for a 2D texture.
    const Case cases[] = {
        {false, 2, 2, 1}, {false, 4, 2, 4}, {false, 8, 2, 4}, {false, 3, 2, 1}, {false, 64, 2, 4}, {false, 4, 3, 1}, {false, 4, 5, 1},
        {true, 2, 2, 2},  {true, 8, 2, 8},  {true, 16, 2, 8}, {true, 4, 4, 1},
    };
    for (const Case& c : cases)
    {
        // The caps are filled anew for each row, as rows with different abilities share the one
        // object.
        if (c.richCaps)
            FillRichCaps(GetGraphicsCaps());
        else
            FillLavapipeCaps(GetGraphicsCaps());
        RenderTextureDescriptor d = DefaultDescriptor();
        d.antiAliasing = c.requested, d.dimension = c.dimension;
        EXPECT_EQ(RenderTexture::ResolveSampleCountAndFormats(d, nullptr).samples, c.expected)
            << (c.richCaps ? "rich " : "lavapipe ") << c.requested << " samples, dimension " << c.dimension;
    }
}

// A texture without colour whose depth-stencil format leaves no depth buffer would
// have nothing to render into: its creation fails as if both formats were none.
TEST_F(RenderTextureTest, ATextureWithoutColourNeedsADepthBuffer)
{
    const std::vector<std::string> bothNone{"RenderTexture.Create failed: colorFormat & depthStencilFormat cannot both be none."};
    // What counts is whether a depth buffer remains, not whether the depth-stencil number is
    // nonzero. 95, 143 and 8 all leave none, so without colour they fail. The last row has the
    // same stencil format as the first and succeeds because it has colour to render into.
    const struct
    {
        const char* name;
        GraphicsFormat color, depthStencil;
        bool created;
    } cases[] = {
        {"stencil only", 0, 95, false},
        {"shadow auto as depth", 0, 143, false},
        {"colour format as depth", 0, 8, false},
        {"depth only", 0, 90, true},
        {"colour with stencil only", 8, 95, true},
    };
    // Makes the stencil format renderable, so that the first row is refused for lacking a depth
    // buffer and not for an unsupported format.
    GetGraphicsCaps().formatUsage[95] = kDepthUsage;
    for (const auto& c : cases)
    {
        RenderTexture& texture = NewTexture();
        RenderTextureDescriptor d = texture.GetDescriptor();
        d.graphicsFormat = c.color, d.depthStencilFormat = c.depthStencil;
        texture.SetRenderTextureDesc(d, true);
        // Cleared after the descriptor is set, so the comparison below sees what Create logs.
        m_Log.Clear();
        EXPECT_EQ(texture.Create(), c.created) << c.name;
        if (!c.created)
        {
            EXPECT_EQ(Messages(), bothNone) << c.name;
        }

        // The same descriptor is validated without a texture and must give the same answer as
        // Create. It works on a copy because validation may rewrite its argument.
        RenderTextureDescriptor pooled = d;
        EXPECT_EQ(RenderTexture::ValidateDescriptor(pooled, GetGraphicsCaps(), nullptr), c.created) << "without a texture: " << c.name;
    }
}
