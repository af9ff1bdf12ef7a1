/*
 * Turns a Metal device and a few host facts into the GraphicsCaps values that describe what the
 * renderer may use. GetMetalCapsInputs gathers the host side (OS version, memory estimate, color
 * space, one environment variable), and InitializeMetalCaps combines it with answers from the
 * device. Most decisions rest on two small numbers worked out first: the GPU family, 0 when no
 * Apple family matches, and an OS class from 1 to 7. The order of assignments in
 * InitializeMetalCaps matters, because later steps read or overwrite caps set by earlier ones.
 */
#include "graphics/metal/MetalCaps.h"

#include <cstdlib>
#include <iterator>
#include <cstring>

#include "core/log/Console.h"
#include "core/strings/StringUtilities.h"
#include "files/platform/SystemInfo.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalFormats.h"
#include "graphics/shaders/ColorSpaceConversion.h"
#include "sdk/apple/metal/MTLDevice.h"

namespace
{
// Versions are integers with the major number in the ten thousands, so these compare directly with
// the value from GetOSVersionNumber.
constexpr int32_t kOS12 = 120000;
constexpr int32_t kOS13 = 130000;
constexpr int32_t kOS14 = 140000;

// Case-insensitive substring search that tries each start position in turn. An empty part matches
// at once.
bool NameContains(const std::string& name, const char* part)
{
    const size_t length = std::strlen(part);
    // Adding length to i, rather than subtracting it from the size, matters because size_t is
    // unsigned: a name shorter than part would wrap the difference to a huge bound and read past
    // the string.
    for (size_t i = 0; i + length <= name.size(); ++i)
        if (CompareCaseInsensitiveN(name.c_str() + i, part, length) == 0)
            return true;
    return false;
}

// What the vertex fetch takes: a format and dimension with a Metal vertex format.
void InitMetalVertexFetchCaps(GraphicsCaps& caps)
{
    for (int32_t format = 0; format < int32_t(std::size(caps.supportedVertexFormatDimensions)); ++format)
    {
        uint32_t mask = 0;
        // Dimension d sets bit d - 1. A format valid with 1, 2 and 4 components gives 1 | 2 | 8 =
        // 11; a format with no valid dimension keeps 0.
        for (int32_t dimension = 1; dimension <= 4; ++dimension)
            if (GetMetalVertexFormat(format, dimension) != MTLVertexFormatInvalid)
                mask |= 1u << (dimension - 1);
        caps.supportedVertexFormatDimensions[format] = mask;
    }
    // Mesh buffers are device buffers like any other: the limit of one holds for them.
    caps.maxGraphicsBufferSize = caps.maxBufferLength;
}
}  // namespace

// wideColorGamutDisplay is not filled in here, so it keeps the value MetalCapsInputs starts with
// unless the caller sets it.
MetalCapsInputs GetMetalCapsInputs()
{
    MetalCapsInputs inputs;
    inputs.osVersion = GetOSVersionNumber();
    inputs.videoMemoryMB = static_cast<float>(GetVideoMemoryEstimateMB());
    inputs.activeColorSpace = IsLinearColorSpaceActive() ? 1 : 0;
    // getenv returns null for an unset variable, which InitializeMetalCaps tells apart from a set
    // one. The pointer refers to the environment's own storage, so changing the environment before
    // the caps are built can invalidate it.
    inputs.splittingVariable = std::getenv("ZEROZA_METAL_SPLITTING_CB_COMMITS");
    return inputs;
}

// Maps a version to a class from 1 to 7. 101303 / 10000 is 10, giving class 3, and 130200 gives 6.
// The cap at 7 keeps 150000 from becoming 8, so tests such as osClass > 2 mean version 100000 or
// later.
int32_t GetMetalOSVersionClass(int32_t osVersion)
{
    if (osVersion < 90000)
        return 1;
    if (osVersion >= kOS14)
        return 7;
    return osVersion / 10000 - 7;
}

// Returns the highest matching family, or 0 if nothing matches, which the caller takes as a GPU
// that is not Apple's.
int32_t GetMetalGPUFamily(const MTLDevice& device, int32_t osVersion)
{
    int32_t family = 0;
    // The published iOS feature sets of families 1 to 4 (version 1 of each).
    static const NSUInteger kFeatureSets[4] = {0, 1, 4, 11};
    // The sets are tried in ascending order and the last match wins: support for 0, 1 and 4 but
    // not 11 gives family 3.
    for (int32_t i = 0; i < 4; ++i)
        if (device.supportsFeatureSet(kFeatureSets[i]))
            family = i + 1;
    if (osVersion >= kOS12 && device.supportsFeatureSet(16))
        family = 5;
    // Where supportsFamily can be asked, its highest match replaces the feature-set result; with
    // no match, the earlier result stands. The version test comes first so that older systems
    // never receive the call.
    if (osVersion >= kOS13)
        for (NSInteger apple = MTLGPUFamilyApple1; apple <= MTLGPUFamilyApple7; ++apple)
            if (device.supportsFamily(apple))
                family = int32_t(apple - MTLGPUFamilyApple1 + 1);
    return family;
}

void InitializeMetalCaps(GraphicsCaps& caps, const MTLDevice& device, const MetalCapsInputs& inputs)
{
    PrintToConsole("Initializing Metal device caps: %s\n", device.name().c_str());
    const int32_t osClass = GetMetalOSVersionClass(inputs.osVersion);
    const int32_t family = GetMetalGPUFamily(device, inputs.osVersion);
    const bool os12 = inputs.osVersion >= kOS12;
    const bool os14 = inputs.osVersion >= kOS14;

    caps.gpuFamily = family;
    caps.isAMDGPU = NameContains(device.name(), "amd");
    caps.isIntelGPU = NameContains(device.name(), "intel");
    caps.isNvidiaGPU = NameContains(device.name(), "nvidia");
    // Relies on family 0 meaning no Apple match; many caps below branch on this flag.
    caps.isAppleGPU = family != 0;
    caps.disableNativeGraphicsJobs = caps.isNvidiaGPU;

    caps.rendererString = device.name().c_str();
    caps.vendorString = "Apple";
    caps.versionString = "Metal";
    caps.fixedVersionString = caps.versionString;
    caps.driverVersionString = caps.versionString;

    // Needs both the GPU and the OS: family 3 on version 90300 is class 2 and gets no
    // tessellation, while on 100000 it is class 3 and does.
    const bool tessellation = family >= 3 && osClass > 2;
    uint64_t shaderCaps = 0x10CFEB;
    // The thresholds add up rather than exclude each other: family 5 gains the bits for 2, 3, 4
    // and 5, but not the wave or barycentric ones.
    if (family >= 2)
        shaderCaps |= kShaderRequireMRT8;
    if (family >= 5)
        shaderCaps |= kShaderRequireCubeArray;
    if (tessellation)
        shaderCaps |= kShaderRequireTessHW | kShaderRequireTessellation;
    if (family >= 3)
        shaderCaps |= kShaderRequireInt64;
    if (family >= 4)
        shaderCaps |= kShaderRequireQuadShuffle;
    if (family >= 6)
        shaderCaps |= kShaderRequireWaveBasic | kShaderRequireWaveVote | kShaderRequireWaveBallot;
    if (family >= 7)
        shaderCaps |= kShaderRequireBarycentrics;
    shaderCaps |= kShaderRequireNative16Bit | kShaderRequireTopBit;
    caps.shaderCaps = shaderCaps;

    caps.activeTier = 1;
    caps.videoMemoryMB = inputs.videoMemoryMB;
    // sRGB render targets and textures exist on every Metal GPU.
    caps.hasLinearRendering = true;
    caps.usesReversedZ = true;
    caps.usesBottomOrigin = false;
    caps.texCoordsStartAtTop = true;
    // Must be set before InitMetalVertexFetchCaps, which copies it into maxGraphicsBufferSize.
    // Below version 120000 the device is not asked and 256 MiB is assumed.
    caps.maxBufferLength = os12 ? device.maxBufferLength() : 0x10000000ull;
    InitMetalVertexFetchCaps(caps);
    // Withheld only from Intel GPUs on versions up to and including 101303; both conditions must
    // hold.
    caps.has32BitIndexBuffer = !(caps.isIntelGPU && inputs.osVersion <= 101303);
    const int32_t textureSize = family < 3 ? 8192 : 16384;
    caps.maxTextureSize = caps.maxCubeMapSize = caps.maxRenderTextureSize = textureSize;
    caps.maxTextureArraySlices = 2048;
    caps.npotSupport = 2;
    caps.has3DTextures = true;
    caps.hasMipStreaming = true;
    caps.hasMultisampled2DArray = false;
    caps.hasMirrorOnceWrap = !caps.isAppleGPU;
    // Matches the shader caps above, where kShaderRequireMRT8 also starts at family 2. Change the
    // two together.
    caps.maxMRTs = family <= 1 ? 4 : 8;
    caps.maxTexturesPerShader = 31;
    caps.maxRandomWriteTargets = 8;
    caps.maxVSyncCount = 1;
    caps.hasConstantBuffers = true;
    caps.hasSeparateMRTBlend = true;
    caps.hasBlendMinMax = true;
    caps.minConstantBufferOffsetAlignment = 16;
    caps.maxConstantBufferSize = 65536;
    // The same number limits each axis and the product of all three: at 512, a group of 512x1x1
    // fits but 512x2x1 exceeds the total.
    const int32_t groupSize = family < 4 ? 512 : 1024;
    caps.maxComputeWorkGroupSize[0] = caps.maxComputeWorkGroupSize[1] = caps.maxComputeWorkGroupSize[2] = groupSize;
    caps.maxComputeWorkGroupSizeTotal = groupSize;
    // Provisional, since it looks at the family alone; the block for missing tessellation below
    // resets it to 0 and so has to stay after this line.
    caps.maxTessellationFactor = family <= 4 ? 16.0f : 64.0f;
    caps.copyTextureSupport = 31;
    caps.hasFloat32Filtering = false;
    if (caps.isAppleGPU)
    {
        caps.hasMemorylessRenderTargets = true;
        caps.hasMemorylessMSAA = family >= 3 && osClass > 2;
    }
    caps.singlePassStereo = 1;
    caps.hasHiddenSurfaceRemoval = caps.isAppleGPU;
    caps.hasNativeRenderPass = caps.isAppleGPU;
    const bool storeAndResolve = family >= 3 && osClass > 2;
    caps.hasStoreAndResolve = caps.hasDeferredStoreActions = caps.hasStoreAndResolveAction = storeAndResolve;
    caps.hasTessellation = tessellation;
    if (!tessellation)
    {
        caps.maxTessellationFactor = 0.0f;
        caps.maxTessellationPatchVertices = 0;
    }
    caps.hasMSAADepthResolve = family >= 3;
    // Render textures: Metal resolves into a separate texture and samples depth directly.
    caps.hasMultisampling = true;
    caps.hasMultisampledTextures = true;
    caps.has3DRenderTargets = caps.hasDepthCubeMaps = caps.has2DArrays = true;
    caps.hasCubeArrays = family >= 4;
    caps.hasDepthTextures = caps.hasShadowCompare = true;
    // Clearing first leaves exactly one entry even when the caps object is initialized again.
    caps.stencilTextureFormats.clear();
    caps.stencilTextureFormats.push_back(95);
    caps.hasIndirectArguments = family >= 3;
    caps.hasResolveStoreAction = true;
    caps.hasDepthClipMode = family >= 4;
    caps.isFamily1Or2 = family <= 2;
    caps.hasProgrammableSamplePositions = device.areProgrammableSamplePositionsSupported();
    // os14 stands first in these three tests so that short-circuiting keeps
    // supportsCounterSampling from being called on earlier versions.
    caps.hasCounterSamplingAtDraw = os14 && device.supportsCounterSampling(MTLCounterSamplingPointAtDrawBoundary);
    caps.hasCounterSamplingAtBlit = os14 && device.supportsCounterSampling(MTLCounterSamplingPointAtBlitBoundary);
    caps.hasCounterSamplingAtDispatch = os14 && device.supportsCounterSampling(MTLCounterSamplingPointAtDispatchBoundary);
    // Timer queries depend on sampling at draw boundaries alone; blit or dispatch support does not
    // enable them.
    caps.hasTimerQuery = caps.hasCounterSamplingAtDraw;
    caps.hasGPUFences = true;
    caps.hasDynamicResolution = true;
    caps.hasHeaps = true;
    caps.sparseTextureLevel = family >= 6 ? 3 : 0;
    caps.hasCommandBufferErrors = false;
    caps.hasCommandBufferSplitting = false;
    // An unset variable leaves splitting off without a message. Once set, atoi decides: "1" turns
    // it on, while "0" or text without a leading number leaves it off, and the state is printed
    // either way.
    if (inputs.splittingVariable != nullptr)
    {
        caps.hasCommandBufferSplitting = std::atoi(inputs.splittingVariable) != 0;
        PrintToConsole("Metal command buffer splitting enabled: %d\n", caps.hasCommandBufferSplitting ? 1 : 0);
    }
    caps.hasExtendedRangeFormats = caps.isAppleGPU && family >= 3 && osClass >= 3;

    const MetalFormatTarget target{caps.isAppleGPU, inputs.osVersion >= kOS13};
    InitMetalFormatCaps(caps, device, target);
    SetupDefaultFormats(caps, inputs.activeColorSpace, false);

    caps.hasWideColorGamut = family >= 3 && osClass > 2;
    // The wide formats need a display that asks for them as well as a capable GPU and OS; if
    // either is missing, the standard pair below is used.
    if (inputs.wideColorGamutDisplay && caps.hasWideColorGamut)
    {
        caps.colorSpaceDefaultFormats[0] = caps.isAppleGPU ? 84 : 48;
        caps.colorSpaceDefaultFormats[1] = caps.isAppleGPU ? 83 : 48;
    }
    else
    {
        caps.colorSpaceDefaultFormats[0] = 59;
        caps.colorSpaceDefaultFormats[1] = 57;
    }
    caps.UpdateLdrDefaultFormat(inputs.activeColorSpace);
    // Class 3 begins at version 100000, so earlier systems do not get this extra format.
    if (osClass >= 3)
        caps.extraFormatList.push_back(13);
}
