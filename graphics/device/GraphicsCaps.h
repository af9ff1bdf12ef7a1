#pragma once
// What the active graphics device can do. The device fills the record when it
// starts; until then every field holds its default.

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "graphics/textures/GraphicsFormat.h"

// Bit n of a format's usage mask: the format can be used for usage n.
enum GraphicsFormatUsage : uint32_t
{
    kUsageSample = 0,
    kUsageLinear = 1,
    kUsageRender = 4,
    kUsageBlend = 5,
    kUsageGetPixels = 6,
    kUsageSetPixels = 7,
    kUsageSetPixels32 = 8,
    kUsageReadPixels = 9,
    kUsageLoadStore = 10,
    kUsageMSAA2 = 11,
    kUsageMSAA4 = 12,
    kUsageMSAA8 = 13,
    kUsageMSAA16 = 14,
    kUsageMSAA32 = 15,
};

enum GraphicsFormatUsageMask : uint32_t
{
    kUsageMaskSample = 1u << kUsageSample,
    kUsageMaskLinear = 1u << kUsageLinear,
    kUsageMaskRender = 1u << kUsageRender,
    kUsageMaskBlend = 1u << kUsageBlend,
    kUsageMaskGetPixels = 1u << kUsageGetPixels,
    kUsageMaskSetPixels = 1u << kUsageSetPixels,
    kUsageMaskSetPixels32 = 1u << kUsageSetPixels32,
    kUsageMaskReadPixels = 1u << kUsageReadPixels,
    kUsageMaskLoadStore = 1u << kUsageLoadStore,
    kUsageMaskMSAA2 = 1u << kUsageMSAA2,
};

enum DefaultFormatSlot : int32_t
{
    kDefaultFormatLDR = 0,
    kDefaultFormatHDR = 1,
    kDefaultFormatDepth = 2,
    kDefaultFormatShadow = 3,
    kDefaultFormatVideo = 4,
    kDefaultFormatSlotCount = 5,
};

// Bits of the shader capability mask.
enum ShaderRequirements : uint64_t
{
    kShaderRequireBaseShaders = 0x1,
    kShaderRequireInterpolators10 = 0x2,
    kShaderRequireInterpolators32 = 0x4,
    kShaderRequireMRT4 = 0x8,
    kShaderRequireMRT8 = 0x10,
    kShaderRequireDerivatives = 0x20,
    kShaderRequireSampleLOD = 0x40,
    kShaderRequireFragCoord = 0x80,
    kShaderRequireUnnamed100 = 0x100,
    kShaderRequireInterpolators15Integers = 0x200,
    kShaderRequire2DArray = 0x400,
    kShaderRequireInstancing = 0x800,
    kShaderRequireGeometry = 0x1000,
    kShaderRequireCubeArray = 0x2000,
    kShaderRequireCompute = 0x4000,
    kShaderRequireRandomWrite = 0x8000,
    kShaderRequireTessHW = 0x10000,
    kShaderRequireTessellation = 0x20000,
    kShaderRequireSparseTex = 0x40000,
    kShaderRequireFramebufferFetch = 0x80000,
    kShaderRequireMSAATex = 0x100000,
    kShaderRequireSetRTArrayIndexFromAnyShader = 0x200000,
    kShaderRequireWaveBasic = 0x400000,
    kShaderRequireWaveVote = 0x800000,
    kShaderRequireWaveBallot = 0x1000000,
    kShaderRequireWaveMath = 0x2000000,
    kShaderRequireWaveMultiPrefix = 0x4000000,
    kShaderRequireQuadShuffle = 0x8000000,
    kShaderRequireInt64 = 0x10000000,
    kShaderRequireNative16Bit = 0x20000000,
    kShaderRequireBarycentrics = 0x40000000,
    kShaderRequireTopBit = 0x80000000,
};

struct GraphicsCaps
{
    GraphicsCaps();

    core::string rendererString;
    core::string vendorString;
    core::string versionString;
    core::string fixedVersionString;
    core::string driverVersionString;

    uint64_t shaderCaps = 1;
    int32_t activeTier = 2;
    float videoMemoryMB = 16.0f;
    uint64_t maxBufferLength = 0x80000000ull;
    int32_t maxTextureSize = 256;
    int32_t maxCubeMapSize = 64;
    int32_t maxRenderTextureSize = 128;
    int32_t maxTextureArraySlices = 1;
    int32_t maxMRTs = 1;

    uint32_t formatUsage[kGraphicsFormatCount];
    GraphicsFormat defaultFormats[kDefaultFormatSlotCount] = {};
    // The LDR default for gamma (0) and linear (1) colour space.
    GraphicsFormat colorSpaceDefaultFormats[2] = {};
    bool hasNativeQuad = false;
    bool hasLinearRendering = false;
    // Shadow maps can be rendered; soft (filtered) shadow sampling is turned off with the second.
    bool supportsShadows = false;
    bool disableSoftShadows = false;
    dynamic_array<int32_t> extraFormatList;

    // Device-level facts the Metal device fills.
    int32_t gpuFamily = 0;
    bool isAppleGPU = false;
    bool isAMDGPU = false;
    bool isIntelGPU = false;
    bool isNvidiaGPU = false;
    // Graphics jobs run without the native kind on these GPUs.
    bool disableNativeGraphicsJobs = false;
    bool usesReversedZ = false;
    bool usesBottomOrigin = false;
    bool has32BitIndexBuffer = false;
    int32_t npotSupport = 0;
    bool has3DTextures = false;
    // Volumes may use block-compressed formats.
    bool hasCompressed3DTextures = false;
    // Device textures may be created early on worker threads.
    bool hasThreadedTextureCreation = false;
    // Streamed textures may keep only some of their mips resident.
    bool hasMipStreaming = false;
    // The format of the light attenuation table: 0 lets the engine pick R16 or R8.
    int32_t preferredAttenuationFormat = 0;
    bool hasMultisampled2DArray = false;
    bool hasMirrorOnceWrap = false;
    int32_t maxTexturesPerShader = 0;
    int32_t maxRandomWriteTargets = 0;
    int32_t maxVSyncCount = 0;
    bool hasConstantBuffers = false;
    // 0 when constant buffers cannot be bound at a non-zero offset, else a power of two.
    int32_t minConstantBufferOffsetAlignment = 0;
    int32_t maxConstantBufferSize = 0;
    int32_t maxComputeWorkGroupSize[3] = {};
    int32_t maxComputeWorkGroupSizeTotal = 0;
    float maxTessellationFactor = 0.0f;
    int32_t maxTessellationPatchVertices = 0;
    uint32_t copyTextureSupport = 0;
    bool hasFloat32Filtering = false;
    bool hasMemorylessRenderTargets = false;
    // The GPU renders wide-colour (extended range) display formats.
    bool hasWideColorGamut = false;
    bool hasMemorylessMSAA = false;
    int32_t singlePassStereo = 0;
    bool hasHiddenSurfaceRemoval = false;
    bool hasNativeRenderPass = false;
    bool hasStoreAndResolve = false;
    bool hasDeferredStoreActions = false;
    // The deferred rendering path can run; passes made only for it exist only then.
    bool hasDeferredRendering = false;
    bool hasStoreAndResolveAction = false;
    bool hasTessellation = false;
    bool hasMSAADepthResolve = false;
    bool hasIndirectArguments = false;
    bool hasResolveStoreAction = false;
    bool hasDepthClipMode = false;
    bool isFamily1Or2 = false;
    bool hasProgrammableSamplePositions = false;
    bool hasCounterSamplingAtDraw = false;
    bool hasCounterSamplingAtBlit = false;
    bool hasCounterSamplingAtDispatch = false;
    bool hasTimerQuery = false;
    bool hasGPUFences = false;
    bool hasDynamicResolution = false;
    bool hasHeaps = false;
    int32_t sparseTextureLevel = 0;
    bool hasCommandBufferErrors = false;
    bool hasCommandBufferSplitting = false;
    bool hasExtendedRangeFormats = false;

    // What render textures may be: sample counts, dimensions, resolves, depth sampling.
    bool hasMultisampling = false;
    // Multisampled textures can be sampled by shaders.
    bool hasMultisampledTextures = false;
    // Multisampled surfaces resolve on store, so they need no resolve surface (2D, 2D arrays).
    bool hasAutoResolveMSAA = false;
    bool hasAutoResolveMSAA2DArray = false;
    bool has3DRenderTargets = false;
    bool hasDepthCubeMaps = false;
    bool has2DArrays = false;
    bool hasCubeArrays = false;
    bool hasDepthTextures = false;
    bool hasShadowCompare = false;
    // When clear, rendering into a texture that allows it flips the projection.
    bool texCoordsStartAtTop = false;
    // Clearing: the device clears a part of a target (under a scissor), or clears only by drawing.
    bool canClearPartOfTarget = false;
    bool clearsByDrawing = false;
    // Stereo targets: 1 when both eyes are slices of one array texture (two slices per target),
    // and the slice count of a double-wide stereo target.
    uint8_t stereoEyesAsArraySlices = 0;
    int32_t stereoDoubleWideSlices = 0;
    // Formats a separately sampled stencil plane may have.
    dynamic_array<int32_t> stencilTextureFormats;

    // Vertex fetch and mesh buffers. Per vertex format (12 codes): bit d-1 set
    // when the device fetches the format with d components.
    uint32_t supportedVertexFormatDimensions[12] = {0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF};
    // When clear, meshes with bone indices keep Position, Normal and Tangent in Float.
    bool allowsCompressedSkinnedVertexFormats = true;
    uint64_t maxGraphicsBufferSize = 0x80000000ull;
    // Target bits that make a mesh buffer readable by compute work.
    uint32_t meshBufferComputeTarget = 0;
    bool allMeshBuffersComputeReadable = false;
    uint32_t computeSkinningFlags = 0;
    // Streams holding Position, Normal or Tangent get target bit 4.
    bool positionStreamsTarget4 = false;

    // Render-state features a pass may ask for.
    bool hasSeparateMRTBlend = false;
    bool hasConservativeRaster = false;
    bool hasBlendMinMax = false;
    bool hasBlendLogicOps = false;
    bool hasBlendAdvanced = false;
    bool hasRayTracing = false;

    bool HasFeatures(uint64_t mask) const { return (shaderCaps & mask) == mask; }
    // Mode 1 also accepts a format with a compatible fallback for the usage.
    bool IsFormatSupported(GraphicsFormat format, GraphicsFormatUsage usage, int32_t mode) const;
    GraphicsFormat GetCompatibleFormat(GraphicsFormat format, uint32_t usageMask) const;
    GraphicsFormat GetCompatibleFormatForUsage(GraphicsFormat format, GraphicsFormatUsage usage) const
    {
        return GetCompatibleFormat(format, 1u << usage);
    }
    // Colour space 3 (none) and the other slots read the slot's default.
    GraphicsFormat GetDefaultFormat(int32_t slot, int32_t colorSpace) const;
    bool IsFormatInExtraList(GraphicsFormat format) const;
    // Slot 0 follows the colour space: 0 gamma, 1 linear.
    void UpdateLdrDefaultFormat(int32_t colorSpace);
    void ClearCapsStrings();
};

GraphicsCaps& GetGraphicsCaps();

// Picks the default formats from the usage table (the device calls it once the table is filled).
// `hdrTierWantsRG11B10` is the active tier's HDR format setting.
void SetupDefaultFormats(GraphicsCaps& caps, int32_t colorSpace, bool hdrTierWantsRG11B10);

// Empty when the device can render in the active colour space, else the reason.
core::string CheckLinearRenderingSupport(const GraphicsCaps& caps, int32_t deviceType);
