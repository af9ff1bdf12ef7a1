#include "graphics/shaders/ShaderPassApplication.h"

#include "core/log/Log.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxProgramStages.h"
#include "graphics/device/GfxThreadableDevice.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/GrabPass.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/PassDeviceStates.h"
#include "graphics/shaders/PassProgramSelection.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"

namespace
{
// The error shader's first pass of its active subshader, with variant 0 of each
// stage; null when there is no usable error shader.
ShaderPassState* SelectErrorShaderPass(PassProgramSelection& selection)
{
    Shader* errorShader = Shader::GetErrorShader();
    const RuntimeShader* runtime = errorShader != nullptr ? errorShader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || runtime->activeSubShader < 0 || static_cast<size_t>(runtime->activeSubShader) >= runtime->subShaders.size())
        return nullptr;
    const SubShader* subShader = runtime->subShaders[runtime->activeSubShader];
    if (subShader->passes.empty() || subShader->passes[0].pass == nullptr)
        return nullptr;
    ShaderPassState& state = subShader->passes[0].pass->state;
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
    {
        ShaderProgram* program = state.programs[stage];
        selection.programs[stage] = program != nullptr ? GetSubProgram(*program, 0, errorShader) : nullptr;
    }
    return &state;
}

// What binding a selection needs per thread, kept between draws so a warm
// thread neither allocates nor clears a fresh stage record.
struct ProgramBinding;
// Initial-exec and trivially built: every draw reaches it, so no lookup through
// the dynamic TLS resolver (which the guard of a record with a constructor takes).
thread_local ProgramBinding* t_BindingAddress __attribute__((tls_model("initial-exec"))) = nullptr;

struct ProgramBinding
{
    ~ProgramBinding() { t_BindingAddress = nullptr; }

    dynamic_array<uint8_t> values{MemLabelId::TempAlloc};
    GfxProgramStages stages;
    // The variants `stages` holds, when it holds no values and every variant had
    // its device program: in the same variant generation (no variant removed or
    // destroyed since), the same variants bind the record as it is.
    ShaderSubProgram* reusableFor[kShaderStageCount] = {};
    uint64_t reusableGeneration = ~uint64_t{0};
};
thread_local ProgramBinding t_Binding __attribute__((tls_model("initial-exec")));

ProgramBinding& ThreadBinding()
{
    if (t_BindingAddress == nullptr)
        t_BindingAddress = &t_Binding;
    return *t_BindingAddress;
}

bool HoldsStagesOf(const ProgramBinding& binding, const PassProgramSelection& selection, uint64_t generation)
{
    uintptr_t difference = binding.reusableGeneration ^ generation;
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
        difference |= reinterpret_cast<uintptr_t>(binding.reusableFor[stage]) ^ reinterpret_cast<uintptr_t>(selection.programs[stage]);
    return difference == 0;
}

// Binds the selected variants with their values from the sheets and the device's builtins.
void SetPrograms(GfxDevice& device, const PassProgramSelection& selection, const ShaderPropertySheet& sheet,
                 const ShaderPropertySheet& globalSheet)
{
    ProgramBinding& binding = ThreadBinding();
    GfxProgramStages& stages = binding.stages;
    // Read before the variants: a removal meanwhile leaves the record unusable.
    const uint64_t generation = GetVariantGeneration();
    if (HoldsStagesOf(binding, selection, generation))
    {
        SetGfxProgramStages(device, stages);
        return;
    }
    binding.values.clear();
    bool reusable = true;
    size_t offsets[kShaderStageCount];
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
    {
        ShaderSubProgram* variant = selection.programs[stage];
        stages.programs[stage] = variant != nullptr ? variant->GetGpuProgram() : nullptr;
        stages.params[stage] = variant != nullptr ? variant->GetLayout().params : nullptr;
        stages.values[stage] = nullptr;
        stages.valueSizes[stage] = 0;
        // A program still being created may exist at the next draw.
        reusable = reusable && (variant == nullptr || stages.programs[stage] != nullptr);
        if (stages.params[stage] == nullptr)
            continue;
        reusable = false;
        offsets[stage] = binding.values.size();
        BuildValueStream(*stages.params[stage], &sheet, &globalSheet, &device.GetTransformState().builtins, binding.values, nullptr);
        stages.valueSizes[stage] = static_cast<uint32_t>(binding.values.size() - offsets[stage]);
    }
    // The buffer may have moved while it grew: take pointers once it is complete.
    for (int32_t stage = 0; stage < kShaderStageCount; ++stage)
    {
        if (stages.params[stage] != nullptr)
            stages.values[stage] = binding.values.data() + offsets[stage];
        binding.reusableFor[stage] = selection.programs[stage];
    }
    binding.reusableGeneration = reusable ? generation : ~uint64_t{0};
    SetGfxProgramStages(device, stages);
}

// The cached set for `stateKey`, the first set when none has it; a set without
// objects when the pass has none.
PassDeviceStateSet FindDeviceStates(const ShaderPassState& state, int32_t stateKey)
{
    if (const PassDeviceStateSet* set = state.deviceStates.Find(stateKey))
        return *set;
    return state.deviceStates.empty() ? PassDeviceStateSet() : state.deviceStates[0];
}

// A constant reference of the device's range (the usual case) is taken as it is.
int32_t StencilReference(const ShaderPassState& used, const ShaderPropertySheet& sheet, const ShaderPropertySheet& globalSheet)
{
    if (used.stencilRef.IsConstant())
    {
        const float constant = used.stencilRef.ConstantValue();
        if (constant >= 0.0f && constant <= 255.0f)
            return static_cast<int32_t>(constant);
    }
    return ResolveStencilReference(used, sheet, globalSheet);
}

void SetRenderState(GfxDevice& device, const ShaderPass& pass, const ShaderPassState& used, int32_t stateKey, const ShaderPropertySheet& sheet,
                    const GlobalShaderState& globalSheet, const DeviceRenderStateOverride* stateOverride)
{
    PassDeviceStateSet set;
    if (!pass.state.readsOutsideDefaults.load(std::memory_order_relaxed))
        set = FindDeviceStates(used, stateKey);
    if (set.blend == nullptr)
    {
        // Sets are only added on the main thread; a pass without one (or with one
        // recorded before a device existed) resolves its state for this draw.
        used.CreateDeviceStates(device, sheet, globalSheet, set);
    }
    const DeviceBlendState* blend = set.blend;
    const DeviceDepthState* depth = set.depth;
    const DeviceRasterState* raster = set.raster;
    const DeviceStencilState* stencil = set.stencil;
    int32_t stencilRef = StencilReference(used, sheet, globalSheet);
    if (stateOverride != nullptr)
    {
        const uint32_t mask = stateOverride->mask;
        if (mask & DeviceRenderStateOverride::kBlend)
            blend = stateOverride->blend;
        if (mask & DeviceRenderStateOverride::kRaster)
            raster = stateOverride->raster;
        if (mask & DeviceRenderStateOverride::kDepth)
            depth = stateOverride->depth;
        if (mask & DeviceRenderStateOverride::kStencil)
            stencil = stateOverride->stencil, stencilRef = stateOverride->stencilRef;
    }
    device.SetBlendState(blend);
    device.SetDepthState(depth);
    device.SetRasterState(raster);
    if (globalSheet.GetStateFlag(0) != 0)
        device.SetStencilState(stencil, stencilRef);
    else
        device.SetStencilReference(stencilRef);
}

void ClearOut(PassProgramSelection* selection)
{
    if (selection != nullptr)
        *selection = PassProgramSelection();
}

// Drawing code shares the sheet: the draw reads a copy without the ids handed to other textures.
[[gnu::noinline]] int32_t ApplyWithCurrentTextureIds(ShaderPass& pass, int32_t stateKey, const ShaderPropertySheet& sheet,
                                                     const GlobalShaderState& globalSheet, const LocalKeywordState& keywords, Shader* shader,
                                                     int32_t subShaderIndex, int32_t passIndex, GrabPassLoopCache* cache,
                                                     PassProgramSelection* selection, const DeviceRenderStateOverride* stateOverride)
{
    ShaderPropertySheet current(MemLabelId::TempAlloc, sheet);
    current.DropReusedTextureIds();
    return ApplyShaderPass(pass, stateKey, current, globalSheet, keywords, shader, subShaderIndex, passIndex, cache, selection, stateOverride);
}
} // namespace

int32_t ApplyShaderPass(ShaderPass& pass, int32_t stateKey, ShaderPropertySheet& sheet, const GlobalShaderState& globalSheet,
                        const LocalKeywordState& keywords, Shader* shader, int32_t subShaderIndex, int32_t passIndex,
                        GrabPassLoopCache* cache, PassProgramSelection* selection, const DeviceRenderStateOverride* stateOverride)
{
    GfxDevice* device = GetGfxDevice();
    if (device == nullptr)
    {
        LogFormat(kLogError | kLogNoStackTrace, "A shader pass was applied without a graphics device.");
        ClearOut(selection);
        return -1;
    }
    if (!sheet.AreTextureIdsCurrent()) [[unlikely]]
        return ApplyWithCurrentTextureIds(pass, stateKey, sheet, globalSheet, keywords, shader, subShaderIndex, passIndex, cache, selection,
                                          stateOverride);
    device->IncrementSetPassCalls();
    if (pass.kind == kShaderPassKindGrab)
    {
        const FastPropertyName grabName = GrabPass::GetGrabName(pass.grabTexture);
        if (cache != nullptr)
            GrabPass::ApplyPrepared(grabName, sheet, *cache);
        else
            GrabPass::GrabNow(grabName, sheet);
    }
    if (pass.kind != kShaderPassKindNormal)
    {
        ClearOut(selection);
        return -1;
    }

    PassProgramSelection selected;
    ShaderPassState* used = &pass.state;
    LocalKeywordState translated(MemLabelId::TempAlloc);
    const LocalKeywordState& passKeywords = KeywordsForPass(pass, shader, subShaderIndex, passIndex, keywords, translated);
    const PassSelectionResult result = SelectPassPrograms(pass.state, shader, passKeywords, selected);
    if (result == kPassSelectionDrawNothing)
        return -1;
    if (result == kPassSelectionUseErrorShader)
    {
        used = SelectErrorShaderPass(selected);
        if (used == nullptr)
            return -1;
    }
    if (selection != nullptr)
        *selection = selected;
    SetPrograms(*device, selected, sheet, globalSheet);
    SetRenderState(*device, pass, *used, stateKey, sheet, globalSheet, stateOverride);
    const ShaderSubProgram* vertex = selected.programs[1];
    return vertex != nullptr ? vertex->GetLayout().vertexInputMask : -1;
}

int32_t ApplyMaterialPass(SharedMaterialData& material, const GlobalShaderState& globalState, Shader* shader, ShaderPass& pass,
                          int32_t subShaderIndex, int32_t passIndex, GrabPassLoopCache* cache, PassProgramSelection* selection,
                          const DeviceRenderStateOverride* stateOverride)
{
    LocalKeywordState keywords(MemLabelId::TempAlloc);
    if (shader != nullptr)
    {
        const LocalKeywordSpace& space = shader->GetKeywordSpace();
        keywords = LocalKeywordState(space, MemLabelId::TempAlloc);
        if (globalState.GetStateFlag(1) != 0 && material.shader != nullptr && material.shader != shader)
        {
            // The material's keywords belong to another shader's space: carry them over by name.
            LocalKeywordState translated(space, MemLabelId::TempAlloc);
            space.EnableKeywordsNamedIn(material.shader->GetKeywordSpace(), material.keywordState, translated);
            space.MapGlobalKeywords(globalState.GetKeywords(), translated, keywords);
        }
        else if (shader->IsSupported())
        {
            space.MapGlobalKeywords(globalState.GetKeywords(), material.keywordState, keywords);
        }
    }
    return ApplyShaderPass(pass, static_cast<int32_t>(material.stateHash), material.properties, globalState, keywords, shader, subShaderIndex,
                           passIndex, cache, selection, stateOverride);
}
