/*
 * Decides whether the device can draw a pass, and derives the pass's light mode type and flag bits
 * from its tags. IsPassSupported goes through the pass kind, the stage programs, the incomplete
 * mark and last the render states, stopping at the first failure. The render state test reads the
 * already built deviceStates[0] and compares its blend and raster settings with the graphics
 * capabilities. ComputePassFlags is independent of that test and writes its results into the pass.
 */
#include "graphics/shaders/PassSupport.h"

#include <cstring>

#include "core/log/Console.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxRenderStates.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderCompilerPlatform.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/shaders/StageExclusion.h"

namespace
{
constexpr int32_t kLightModeTypeUnknown = 13;
constexpr int32_t kVertexStage = 1, kFragmentStage = 2, kRayTracingStage = 6;

// A result of 0 covers both a tag value of 0 and a match with the first table entry; a value that
// matches no entry gives kLightModeTypeUnknown.
int32_t LightModeType(const ShaderPass& pass)
{
    const int32_t value = pass.tags.ValueOf(kShaderTagLightMode);
    if (value == 0)
        return 0;
    for (int32_t type = 0; type < kBuiltinPassTypeCount; ++type)
    {
        if (PassTypeLightModeTags[type] == value)
            return type;
    }
    return kLightModeTypeUnknown;
}

// Whether the tag's value, upper-cased, contains `word` (given in upper case).
bool TagValueContains(const ShaderPass& pass, int32_t tag, const char* word)
{
    const int32_t value = pass.tags.ValueOf(tag);
    if (value == 0)
        return false;
    core::basic_string text = ShaderTagIDToName(value);
    for (char& c : text)
    {
        // Only ASCII letters are changed, so the result does not depend on the locale.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    // This is a plain substring search: a value such as "xOnlyDirectional2" also matches
    // ONLYDIRECTIONAL.
    return std::strstr(text.c_str(), word) != nullptr;
}

// Operation numbers fall into ranges: 3 and 4 need min/max support, 5 to 20 logic operations and
// 21 to 35 advanced blending, while other numbers need nothing. An advanced operation must also be
// the same for colour and alpha, so 21 with 21 passes on a device with advanced blending, but 21
// with 0 and 0 with 21 both fail.
bool IsBlendOperationSupported(const GraphicsCaps& caps, int32_t colorOp, int32_t alphaOp)
{
    const auto advanced = [](int32_t op) { return op >= 21 && op <= 35; };
    // Either operation of the pair needs the device feature on its own.
    for (const int32_t op : {colorOp, alphaOp})
    {
        if ((op == 3 || op == 4) && !caps.hasBlendMinMax)
            return false;
        if (op >= 5 && op <= 20 && !caps.hasBlendLogicOps)
            return false;
    }
    if (advanced(colorOp) && (!caps.hasBlendAdvanced || alphaOp != colorOp))
        return false;
    // If alpha is advanced and equal to colour, the test above has already checked the capability,
    // so only a mismatch is left to reject.
    return !advanced(alphaOp) || alphaOp == colorOp;
}

bool AreLaterTargetOperationsSupported(const GraphicsCaps& caps, const ShaderPassState& state)
{
    const ShaderPropertySheet& sheet = GlobalStateSheet();
    // Starts at 1 because the caller has already tested target 0 from the built blend state.
    for (int32_t target = 1; target < 8; ++target)
    {
        uint8_t colorOp = 0, alphaOp = 0;
        ResolveBlendOperations(state.blendTargets[target], sheet, sheet, colorOp, alphaOp);
        if (!IsBlendOperationSupported(caps, colorOp, alphaOp))
            return false;
    }
    return true;
}

bool AreRenderStatesSupported(const ShaderPassState& state)
{
    // With no device states built there is nothing to compare, and the pass counts as supported.
    if (state.deviceStates.empty())
        return true;
    const GraphicsCaps& caps = GetGraphicsCaps();
    // This set was resolved against the global state, so operations that a material's own
    // properties would choose are not tested here.
    const PassDeviceStateSet& set = state.deviceStates[0];
    if (set.blend != nullptr)
    {
        const GfxBlendState& blend = set.blend->sourceState;
        if (blend.separateMRTBlend && !caps.hasSeparateMRTBlend)
            return false;
        if (!IsBlendOperationSupported(caps, blend.blendOp, blend.blendOpAlpha))
            return false;
        // The device state keeps target 0's operations only; the other targets
        // are resolved as the key-0 set was, against the global state.
        if (blend.separateMRTBlend && !AreLaterTargetOperationsSupported(caps, state))
            return false;
    }
    // The capability matters only to a pass that asks for conservative raster; a set without a
    // raster state passes.
    return set.raster == nullptr || !set.raster->sourceState.conservative || caps.hasConservativeRaster;
}

bool IsFragmentStageExcluded()
{
    const GfxDevice* device = GetGfxDevice();
    // Without a device the question is put for the "none" platform, so no renderer is read from a
    // null pointer.
    const uint32_t platform = device != nullptr ? GetShaderCompilerPlatform(device->GetRenderer()) : kShaderCompilerPlatformNone;
    return IsShaderStageExcluded(platform, kFragmentStage);
}
} // namespace

void ComputePassFlags(ShaderPass& pass)
{
    pass.state.lightModeType = LightModeType(pass);
    int32_t flags = 0;
    if (TagValueContains(pass, kShaderTagRequireOptions, "SOFTVEGETATION"))
        flags |= kPassFlagRequiresSoftVegetation;
    if (TagValueContains(pass, kShaderTagPassFlags, "ONLYDIRECTIONAL"))
        flags |= kPassFlagOnlyDirectional;
    // Replaces the whole field, so bits set earlier do not survive this call.
    pass.passFlags = flags;
}

bool IsPassSupported(const ShaderPass& pass, const Shader* shader)
{
    // A grab pass is accepted before any program or state is looked at.
    if (pass.kind == kShaderPassKindGrab)
        return true;
    if (pass.kind != kShaderPassKindNormal)
        return false;
    const ShaderPassState& state = pass.state;
    if (state.programs[kRayTracingStage] != nullptr)
    {
        if (!GetGraphicsCaps().hasRayTracing)
            return false;
        // Covers stages 1 to 5: one program in any of them beside the ray tracing program rejects
        // the pass. Slot 0 is not examined.
        for (int32_t stage = kVertexStage; stage < kRayTracingStage; ++stage)
        {
            if (state.programs[stage] == nullptr)
                continue;
            PrintToConsole("WARNING: Shader Unsupported: '%s' - Pass '%s' has incompatible shader stages with ray tracing shaders.\n",
                           shader != nullptr ? shader->GetName() : "", pass.name.c_str());
            return false;
        }
    }
    else
    {
        if (state.programs[kVertexStage] == nullptr)
            return false;
        // A missing fragment program is accepted only where the device's platform excludes that
        // stage; a missing vertex program has no such exception.
        if (state.programs[kFragmentStage] == nullptr && !IsFragmentStageExcluded())
            return false;
    }
    // The incomplete mark is tested first, so render states are not examined for a pass that has
    // it.
    return !state.incomplete && AreRenderStatesSupported(state);
}
