#include "graphics/shaders/PassProgramSelection.h"

#include <algorithm>

#include "core/log/Log.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPass.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SubShader.h"

namespace
{
ShaderProgramCreationRequest MakeCreationRequest(ShaderProgram& program, const Shader* owner)
{
    ShaderProgramCreationRequest request;
    request.programType = program.GetLastGpuProgramType();
    request.shaderName = owner != nullptr ? owner->GetName() : nullptr;
    // Keyed by the program, not by the shader drawing it: a pass taken through a
    // fallback or a use-pass is drawn for several shaders, and every creation of
    // one variant must meet on the one slot whose lock guards its data and install.
    request.creationKey = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&program));
    request.keywordIndices = &program.GetKeywordIndices();
    request.keywordIndicesLock = &program.GetKeywordIndicesLock();
    return request;
}

// Graphics jobs may hold variants of this pass, so none may be destroyed now.
bool JobifiedRenderingInEffect()
{
    const int32_t mode = GetGfxThreadingMode();
    return mode == kGfxThreadingModeLegacyGraphicsJobs ||
           ((mode == kGfxThreadingModeNativeGraphicsJobs || mode == kGfxThreadingModeDirectGraphicsJobs) &&
            GetGraphicsCaps().disableNativeGraphicsJobs);
}

void ClearSelection(PassProgramSelection& selection)
{
    for (ShaderSubProgram*& program : selection.programs)
        program = nullptr;
}

struct SelectionPass
{
    int32_t retries = 0;
    bool restarted = false;
    bool error = false;
};

// One walk over the stages; a failing stage marks its keywords unusable on
// every stage program and starts over while retries remain.
void SelectEveryStage(ShaderPassState& state, const Shader* shader, const LocalKeywordState& keywords, LocalKeywordState& working,
                      PassProgramSelection& selection, SelectionPass& walk)
{
    const uint32_t keywordHash = HashKeywordState(keywords);
    for (int32_t stage = 0; stage < kShaderStageCount;)
    {
        ShaderProgram* program = state.programs[stage];
        if (program == nullptr)
        {
            selection.programs[stage++] = nullptr;
            continue;
        }
        bool failed = false;
        ShaderSubProgram* variant = SelectStageVariant(*program, shader, keywords, keywordHash, failed, &working);
        if (!failed)
        {
            selection.programs[stage++] = variant;
            continue;
        }
        // The working state starts as the wanted keywords until a variant is found unusable.
        if (working.GetBitCount() == 0)
            working = keywords;
        for (ShaderProgram* other : state.programs)
        {
            if (other == nullptr)
                continue;
            other->MarkUnusable(keywords);
            other->MarkUnusable(working);
        }
        ClearSelection(selection);
        walk.restarted = true;
        if (walk.retries++ < kPassSelectionMaxRetries - 1)
        {
            stage = 0;
            continue;
        }
        walk.error = true;
        ++stage;
    }
}

bool HasKeywordsOutside(const LocalKeywordState& keywords, const LocalKeywordState& mask)
{
    const uint64_t* words = keywords.GetWords();
    const uint64_t* maskWords = mask.GetWords();
    const uint64_t shared = std::min(keywords.GetWordCount(), mask.GetWordCount());
    for (uint64_t i = 0; i < keywords.GetWordCount(); ++i)
        if ((words[i] & (i < shared ? ~maskWords[i] : ~uint64_t{0})) != 0)
            return true;
    return false;
}

// Keywords no variant of the pass uses would change no selection, only add
// remembered answers. A pass built without a mask lets every keyword through.
const LocalKeywordState& MaskedForPass(const ShaderPass& pass, const LocalKeywordState& keywords, LocalKeywordState& masked)
{
    if (pass.keywords.GetBitCount() == 0 || !HasKeywordsOutside(keywords, pass.keywords))
        return keywords;
    if (&masked != &keywords)
        masked = keywords;
    masked.And(pass.keywords);
    return masked;
}

PassSelectionResult DrawNothing(const Shader* shader)
{
    Shader::QueueForPendingReset(shader);
    return kPassSelectionDrawNothing;
}
} // namespace

ShaderSubProgram* GetSubProgram(ShaderProgram& program, int32_t index, const Shader* owner)
{
    ShaderSubProgram* variant = program.GetSubProgram(index);
    if (variant != nullptr)
        variant->EnsureGpuProgram(MakeCreationRequest(program, owner));
    return variant;
}

ShaderSubProgram* SelectStageVariant(ShaderProgram& program, const Shader* owner, const LocalKeywordState& keywords,
                                     uint32_t keywordHash, bool& failed, LocalKeywordState* unusableVariant)
{
    int32_t status = kShaderVariantNone;
    ShaderSubProgram* variant =
        program.FindVariant(keywords, keywordHash, status, MakeCreationRequest(program, owner), unusableVariant);
    failed = status == kShaderVariantFailed;
    return failed ? nullptr : variant;
}

const LocalKeywordState& KeywordsForPass(const ShaderPass& pass, const Shader* shader, int32_t subShaderIndex, int32_t passIndex,
                                         const LocalKeywordState& keywords, LocalKeywordState& translated)
{
    if (shader == nullptr || pass.shader == nullptr)
        return MaskedForPass(pass, keywords, translated);
    // The pass holds the space it is numbered in; the shader that made it may
    // be gone and another built at its address, so the pointer proves nothing.
    if (pass.keywordSpace != nullptr ? pass.keywordSpace == &shader->GetKeywordSpace() : pass.shader == shader)
        return MaskedForPass(pass, keywords, translated);
    // The error and loading shaders draw their passes for any shader, whatever
    // its keywords: those name nothing in their space.
    if (Shader::IsErrorOrLoadingShader(pass.shader))
    {
        translated = LocalKeywordState(pass.shader->GetKeywordSpace(), translated.GetMemoryLabel());
        return translated;
    }
    // Only the entry that holds this pass names its table: callers' indices may point elsewhere.
    const RuntimeShader* runtime = shader->GetRuntimeShader();
    if (runtime == nullptr || subShaderIndex < 0 || static_cast<size_t>(subShaderIndex) >= runtime->subShaders.size())
        return keywords;
    const SubShader& subShader = *runtime->subShaders[subShaderIndex];
    if (passIndex < 0 || static_cast<size_t>(passIndex) >= subShader.passes.size() || subShader.passes[passIndex].pass != &pass)
        return keywords;
    const KeywordRemapTable* remap = shader->GetPassKeywordRemap(subShaderIndex, passIndex);
    if (remap == nullptr)
        return keywords;
    remap->Apply(keywords, translated);
    return MaskedForPass(pass, translated, translated);
}

PassSelectionResult SelectPassPrograms(ShaderPassState& state, Shader* shader, const LocalKeywordState& keywords,
                                       PassProgramSelection& selection)
{
    if (state.lastSelection.Find(keywords, selection.programs))
        return kPassSelectionUsePrograms;
    // Read before selecting: a removal meanwhile leaves the stored answer stale.
    const uint64_t generation = GetVariantGeneration();
    // Filled only when a selection fails, so a cached draw copies nothing.
    LocalKeywordState working(MemLabelId::TempAlloc);
    SelectionPass walk;
    for (;;)
    {
        SelectEveryStage(state, shader, keywords, working, selection, walk);
        if (!walk.restarted)
            break;
        for (ShaderProgram* program : state.programs)
        {
            if (program != nullptr)
                state.MergeUnsupportedCombinations(*program);
        }
        if (!state.HasVariantsOfUnsupportedCombinations())
            break;
        if (JobifiedRenderingInEffect())
        {
            LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                      "ShaderProgram is unsupported, but because jobified rendering is enabled the ShaderProgram can not be removed.");
            break;
        }
        state.RemoveUnsupportedVariants();
        if (state.incomplete)
            walk.error = true;
        if (walk.retries >= kPassSelectionMaxRetries)
            return DrawNothing(shader);
    }
    if (walk.restarted && state.incomplete)
        walk.error = true;
    if (walk.error)
        return DrawNothing(shader);
    const ShaderSubProgram* fragment = selection.programs[2];
    const GpuProgram* fragmentProgram = fragment != nullptr ? fragment->GetGpuProgram() : nullptr;
    if (selection.programs[1] == nullptr && fragmentProgram != nullptr && fragmentProgram->GetKind() == 6)
        return walk.restarted ? DrawNothing(shader) : kPassSelectionUseErrorShader;
    // A claiming extension may turn a remembered variant down later, so its answers are not kept.
    if (!walk.restarted && !HasShaderProgramTypeClaimHook())
        state.lastSelection.Store(keywords, generation, selection.programs);
    return kPassSelectionUsePrograms;
}
