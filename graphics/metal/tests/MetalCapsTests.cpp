/*
 * Checks how graphics caps are derived from the device's answers, the OS version number and a
 * struct of inputs. Most tests set up a stub device, build inputs with Inputs(), run
 * InitializeMetalCaps into a new GraphicsCaps and compare its fields, while the version class and
 * the GPU family are also tested through their own functions. The tables hold values on both sides
 * of a threshold, so a moved boundary fails a named row. Device and caps are made anew for each
 * row, so nothing carries over. The last test runs the same initialisation on the system default
 * device instead of the stub.
 */
#include <gtest/gtest.h>

#include "core/memory/tests/MemoryTestSupport.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalCaps.h"
#include "graphics/metal/tests/StubMetalDevice.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// The major version is the number divided by 10000: 140000 is OS 14 and 101303 is OS 10.
constexpr int32_t kOS14 = 140000;

// Inputs the tests share. A null `splitting` stands for an unset variable, which is a different
// case from a variable holding text that is not a number. Colour space 0 makes the first of the
// two default formats the active one.
MetalCapsInputs Inputs(int32_t osVersion, const char* splitting = nullptr)
{
    MetalCapsInputs inputs;
    inputs.osVersion = osVersion;
    inputs.videoMemoryMB = 1024.0f;
    inputs.activeColorSpace = 0;
    inputs.splittingVariable = splitting;
    return inputs;
}

TEST(MetalCaps, OSVersionClasses)
{
    // From OS 8 to OS 14 the class is the major version less 7: 90909 gives 9 - 7 = 2 and 130700
    // gives 6. It stops at 7, so 170401 does not give 10. The pair 89999 and 90000 pins the exact
    // step.
    const std::pair<int32_t, int32_t> cases[] = {{80400, 1}, {89999, 1}, {90000, 2}, {90909, 2}, {100000, 3}, {101303, 3},
                                                {110000, 4}, {120500, 5}, {130700, 6}, {140000, 7}, {170401, 7}};
    for (const auto& [version, expected] : cases)
        EXPECT_EQ(GetMetalOSVersionClass(version), expected) << version;
}

TEST(MetalCaps, GPUFamilyFromFeatureSetsAndFamilies)
{
    struct Case
    {
        std::set<NSUInteger> featureSets;
        std::set<NSInteger> families;
        int32_t osVersion;
        int32_t expected;
    };
    // Feature sets 0, 1, 4, 11 and 16 give families 1 to 5, and the highest one found wins. They
    // still count on OS 14 when the device reports no families. With both sources, as in the OS 13
    // row, family 7 wins over the 5 that the feature sets give.
    const Case cases[] = {
        {{}, {}, kOS14, 0},
        {{0}, {}, kOS14, 1},
        {{0, 1}, {}, kOS14, 2},
        {{0, 1, 4}, {}, kOS14, 3},
        {{0, 1, 4, 11}, {}, kOS14, 4},
        {{0, 1, 4, 11, 16}, {}, 120000, 5},
        {{0, 1, 4, 11, 16}, {}, 110400, 4},  // feature set 16 is asked from OS 12 on
        {{0, 1, 4, 11, 16}, {MTLGPUFamilyApple1, MTLGPUFamilyApple7}, 130000, 7},
        {{0, 1, 4, 11}, {MTLGPUFamilyApple7}, 120000, 4},  // families are asked from OS 13 on
        {{}, {MTLGPUFamilyApple1, MTLGPUFamilyApple2, MTLGPUFamilyApple3}, kOS14, 3},
    };
    for (const Case& test : cases)
    {
        StubMetalDevice device;
        device.featureSets = test.featureSets;
        device.families = test.families;
        EXPECT_EQ(GetMetalGPUFamily(device, test.osVersion), test.expected) << test.osVersion << " expected " << test.expected;
    }
}

// One line of the decision table. A tessellation factor of 0 also means that hasTessellation must
// be false, and the one texture size is expected for 2D textures, cube maps and render textures
// alike.
struct CapsRow
{
    const char* what;
    std::set<NSInteger> families;
    int32_t osVersion;
    bool apple;
    int32_t mrts;
    int32_t textureSize;
    int32_t groupSize;
    float tessellationFactor;
    bool memoryless;
    bool nativeRenderPass;
    bool mirrorOnce;
    uint64_t addedShaderBits;  // above the base mask
};

TEST(MetalCaps, DecisionTableByFamily)
{
    // These bits are expected in every row, with or without an Apple family. The masks are
    // compared for equality, so a bit too many fails just as a missing one does.
    const uint64_t base = 0x10CFEB | kShaderRequireNative16Bit | kShaderRequireTopBit;
    const uint64_t tess = kShaderRequireTessHW | kShaderRequireTessellation;
    // Each device reports a single family without the lower ones, so limits must follow from the
    // number and not from a full list. Steps show where neighbouring rows differ: the group size
    // goes from 512 to 1024 at Apple4, and the tessellation factor from 16 to 64 at Apple5.
    const CapsRow rows[] = {
        {"no family", {}, kOS14, false, 4, 8192, 512, 0.0f, false, false, true, 0},
        {"Apple1", {1001}, kOS14, true, 4, 8192, 512, 0.0f, true, true, false, 0},
        {"Apple2", {1002}, kOS14, true, 8, 8192, 512, 0.0f, true, true, false, kShaderRequireMRT8},
        {"Apple3", {1003}, kOS14, true, 8, 16384, 512, 16.0f, true, true, false, kShaderRequireMRT8 | kShaderRequireInt64 | tess},
        {"Apple4", {1004}, kOS14, true, 8, 16384, 1024, 16.0f, true, true, false,
         kShaderRequireMRT8 | kShaderRequireInt64 | tess | kShaderRequireQuadShuffle},
        {"Apple5", {1005}, kOS14, true, 8, 16384, 1024, 64.0f, true, true, false,
         kShaderRequireMRT8 | kShaderRequireInt64 | tess | kShaderRequireQuadShuffle | kShaderRequireCubeArray},
        {"Apple7", {1007}, kOS14, true, 8, 16384, 1024, 64.0f, true, true, false,
         kShaderRequireMRT8 | kShaderRequireInt64 | tess | kShaderRequireQuadShuffle | kShaderRequireCubeArray | kShaderRequireWaveBasic |
             kShaderRequireWaveVote | kShaderRequireWaveBallot | kShaderRequireBarycentrics},
    };
    ConsoleCapture console;
    for (const CapsRow& row : rows)
    {
        StubMetalDevice device;
        device.families = row.families;
        GraphicsCaps caps;
        InitializeMetalCaps(caps, device, Inputs(row.osVersion));
        EXPECT_EQ(caps.isAppleGPU, row.apple) << row.what;
        EXPECT_EQ(caps.maxMRTs, row.mrts) << row.what;
        EXPECT_EQ(caps.maxTextureSize, row.textureSize) << row.what;
        EXPECT_EQ(caps.maxCubeMapSize, row.textureSize) << row.what;
        EXPECT_EQ(caps.maxRenderTextureSize, row.textureSize) << row.what;
        EXPECT_EQ(caps.maxComputeWorkGroupSizeTotal, row.groupSize) << row.what;
        EXPECT_EQ(caps.maxTessellationFactor, row.tessellationFactor) << row.what;
        EXPECT_EQ(caps.hasTessellation, row.tessellationFactor != 0.0f) << row.what;
        EXPECT_EQ(caps.hasMemorylessRenderTargets, row.memoryless) << row.what;
        EXPECT_EQ(caps.hasNativeRenderPass, row.nativeRenderPass) << row.what;
        EXPECT_EQ(caps.hasMirrorOnceWrap, row.mirrorOnce) << row.what;
        EXPECT_EQ(caps.shaderCaps, base | row.addedShaderBits) << row.what;
        EXPECT_EQ(caps.maxTextureArraySlices, 2048) << row.what;
        // Render textures are drawn upright like the display: no projection flip.
        EXPECT_TRUE(caps.texCoordsStartAtTop) << row.what;
        EXPECT_FALSE(caps.usesBottomOrigin) << row.what;
        EXPECT_EQ(caps.sparseTextureLevel, row.families.count(MTLGPUFamilyApple7) ? 3 : 0) << row.what;
    }
    // The capture spans the whole loop, so this shows that the line was printed at least once, not
    // once for each row.
    EXPECT_NE(ConsoleCapture::Text().find("Initializing Metal device caps: Stub GPU\n"), std::string::npos);
}

TEST(MetalCaps, NonAppleGPUKeepsTheSafeDefaults)
{
    StubMetalDevice device;
    GraphicsCaps caps;
    ConsoleCapture console;
    InitializeMetalCaps(caps, device, Inputs(kOS14));
    EXPECT_EQ(caps.gpuFamily, 0);
    EXPECT_FALSE(caps.hasMemorylessMSAA);
    EXPECT_FALSE(caps.hasStoreAndResolve);
    EXPECT_FALSE(caps.hasIndirectArguments);
    EXPECT_FALSE(caps.hasDepthClipMode);
    // This flag is expected for family 0 too, so it does not tell that the GPU is an Apple one;
    // isAppleGPU does.
    EXPECT_TRUE(caps.isFamily1Or2);
    EXPECT_TRUE(caps.usesReversedZ);
    EXPECT_TRUE(caps.hasConstantBuffers);
    EXPECT_EQ(caps.minConstantBufferOffsetAlignment, 16);
    EXPECT_EQ(caps.maxConstantBufferSize, 65536);
    // On OS 14 this is the stub device's own limit, 1 GiB. The test on OS 11 expects 0x10000000,
    // 256 MiB, from the same kind of device.
    EXPECT_EQ(caps.maxBufferLength, NSUInteger(1) << 30);
    EXPECT_EQ(caps.vendorString, "Apple");
    EXPECT_EQ(caps.versionString, "Metal");
    EXPECT_EQ(caps.driverVersionString, "Metal");
    EXPECT_EQ(caps.activeTier, 1);
    EXPECT_TRUE(caps.hasTimerQuery);
    EXPECT_EQ(caps.colorSpaceDefaultFormats[0], 59u);
    EXPECT_EQ(caps.colorSpaceDefaultFormats[1], 57u);
    // Colour space 0 is active, so the LDR default equals entry 0, which is 59, and not entry 1,
    // which is 57.
    EXPECT_EQ(caps.defaultFormats[kDefaultFormatLDR], 59u);
    EXPECT_TRUE(caps.IsFormatInExtraList(13));
}

// The vertex fetch takes what Metal has a vertex format for: floats and 32-bit
// integers with any dimension, the narrow formats only from two components.
TEST(MetalCaps, VertexFetchFollowsTheMetalVertexFormats)
{
    StubMetalDevice device;
    GraphicsCaps caps;
    ConsoleCapture console;
    InitializeMetalCaps(caps, device, Inputs(kOS14));
    // Float, Float16, UNorm8, SNorm8, UNorm16, SNorm16, UInt8, SInt8, UInt16, SInt16, UInt32, SInt32.
    const uint32_t expected[12] = {0xF, 0xE, 0xE, 0xE, 0xE, 0xE, 0xE, 0xE, 0xE, 0xE, 0xF, 0xF};
    // Bit n - 1 of a mask stands for n components. 0xF is binary 1111 and takes 1 to 4 components;
    // 0xE is 1110 and takes 2 to 4, so a single narrow component is refused.
    for (int32_t format = 0; format < 12; ++format)
        EXPECT_EQ(caps.supportedVertexFormatDimensions[format], expected[format]) << "format " << format;
    EXPECT_EQ(caps.maxGraphicsBufferSize, caps.maxBufferLength);
    EXPECT_EQ(caps.maxGraphicsBufferSize, NSUInteger(1) << 30);
}

TEST(MetalCaps, OlderOSDropsNewerFeatures)
{
    StubMetalDevice device;
    // The family would give 5 and so would feature set 16, but OS 11 is too old for either to be
    // asked. Feature set 11 is then the highest answer, which gives family 4.
    device.families = {MTLGPUFamilyApple5};
    device.featureSets = {0, 1, 4, 11, 16};
    GraphicsCaps caps;
    ConsoleCapture console;
    InitializeMetalCaps(caps, device, Inputs(110000));
    EXPECT_EQ(caps.gpuFamily, 4);
    EXPECT_EQ(caps.maxBufferLength, 0x10000000u) << "the device's limit is read from OS 12 on";
    EXPECT_FALSE(caps.hasCounterSamplingAtDraw) << "counters are sampled from OS 14 on";
    EXPECT_FALSE(caps.hasTimerQuery);
}

TEST(MetalCaps, VendorFlagsFromTheDeviceName)
{
    struct Case
    {
        const char* name;
        int32_t osVersion;
        bool amd, intel, nvidia, wideIndices;
    };
    // Vendor names are found anywhere in the device name and in any letter case. The two Intel
    // rows differ only in the OS version and pin the step for 32-bit indices: 101303 has none,
    // 101304 has them. A name with no known vendor sets none of the three flags.
    const Case cases[] = {
        {"NVIDIA GeForce GTX 1080", kOS14, false, false, true, true},
        {"geforce by nViDiA", kOS14, false, false, true, true},
        {"AMD Radeon Pro", kOS14, true, false, false, true},
        {"Intel(R) UHD Graphics", 101303, false, true, false, false},
        {"Intel(R) UHD Graphics", 101304, false, true, false, true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", kOS14, false, false, false, true},
    };
    ConsoleCapture console;
    for (const Case& test : cases)
    {
        StubMetalDevice device;
        device.deviceName = test.name;
        GraphicsCaps caps;
        InitializeMetalCaps(caps, device, Inputs(test.osVersion));
        EXPECT_EQ(caps.isAMDGPU, test.amd) << test.name;
        EXPECT_EQ(caps.isIntelGPU, test.intel) << test.name;
        EXPECT_EQ(caps.isNvidiaGPU, test.nvidia) << test.name;
        EXPECT_EQ(caps.disableNativeGraphicsJobs, test.nvidia) << test.name;
        EXPECT_EQ(caps.has32BitIndexBuffer, test.wideIndices) << test.name << " " << test.osVersion;
        EXPECT_EQ(caps.rendererString, test.name);
    }
}

TEST(MetalCaps, CommandBufferSplittingVariable)
{
    struct Case
    {
        const char* value;
        bool splitting;
        const char* printed;
    };
    // The leading digits decide: "7abc" counts as 7 and turns splitting on, while "yes" has no
    // digits and counts as 0. The message prints the resulting flag, so 7 shows as 1. An unset
    // variable prints nothing at all.
    const Case cases[] = {
        {nullptr, false, nullptr},
        {"0", false, "Metal command buffer splitting enabled: 0\n"},
        {"1", true, "Metal command buffer splitting enabled: 1\n"},
        {"7abc", true, "Metal command buffer splitting enabled: 1\n"},
        {"yes", false, "Metal command buffer splitting enabled: 0\n"},
        {"", false, "Metal command buffer splitting enabled: 0\n"},
    };
    for (const Case& test : cases)
    {
        StubMetalDevice device;
        GraphicsCaps caps;
        // Captured per case: with one capture around the loop, a line printed for an earlier case
        // could satisfy a later one.
        ConsoleCapture console;
        InitializeMetalCaps(caps, device, Inputs(kOS14, test.value));
        EXPECT_EQ(caps.hasCommandBufferSplitting, test.splitting) << (test.value ? test.value : "unset");
        // Looks for the part that all the messages share, so an unset variable fails the test
        // whatever value would be printed.
        const bool printed = ConsoleCapture::Text().find("command buffer splitting") != std::string::npos;
        EXPECT_EQ(printed, test.printed != nullptr) << (test.value ? test.value : "unset");
        if (test.printed)
        {
            EXPECT_NE(ConsoleCapture::Text().find(test.printed), std::string::npos) << ConsoleCapture::Text();
        }
    }
}

TEST(MetalCaps, WideColorGamutDefaults)
{
    struct Case
    {
        std::set<NSInteger> families;
        bool wide;
        GraphicsFormat gamma, linear;
    };
    // Formats 84 and 83 need both family 3 and a wide display. With either one missing, the pair
    // falls back to 59 and 57.
    const Case cases[] = {
        {{MTLGPUFamilyApple3}, true, 84, 83},
        {{MTLGPUFamilyApple2}, true, 59, 57},
        {{MTLGPUFamilyApple3}, false, 59, 57},
        {{}, true, 59, 57},
    };
    ConsoleCapture console;
    for (const Case& test : cases)
    {
        StubMetalDevice device;
        device.families = test.families;
        MetalCapsInputs inputs = Inputs(kOS14);
        inputs.wideColorGamutDisplay = test.wide;
        inputs.activeColorSpace = 1;
        GraphicsCaps caps;
        InitializeMetalCaps(caps, device, inputs);
        EXPECT_EQ(caps.colorSpaceDefaultFormats[0], test.gamma);
        EXPECT_EQ(caps.colorSpaceDefaultFormats[1], test.linear);
        EXPECT_EQ(caps.defaultFormats[kDefaultFormatLDR], test.linear) << "the linear colour space picks the second";
        EXPECT_EQ(caps.hasWideColorGamut, test.families.contains(MTLGPUFamilyApple3)) << "whatever the screen";
    }
}

TEST(MetalCaps, TheStandInDeviceIsFamilyZero)
{
    std::shared_ptr<MTLDevice> device = MTLCopySystemDefaultDevice();
    // Stops the test here on a null device, since it is dereferenced below.
    ASSERT_NE(device, nullptr);
    GraphicsCaps caps;
    ConsoleCapture console;
    InitializeMetalCaps(caps, *device, Inputs(kOS14));
    EXPECT_EQ(caps.gpuFamily, 0);
    EXPECT_EQ(caps.maxMRTs, 4);
    EXPECT_EQ(caps.maxTextureSize, 8192);
    EXPECT_FALSE(caps.hasNativeRenderPass);
    EXPECT_FALSE(caps.hasMemorylessRenderTargets);
    EXPECT_FALSE(caps.hasTessellation);
}
}  // namespace
