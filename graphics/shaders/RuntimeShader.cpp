/*
 * Builds the drawable form of a shader from its stored form in two stages. CreateRuntimeShader
 * copies names, default property values and subshaders; Finalize then resolves use-passes, adds
 * the fallback's subshaders, drops what cannot run and completes the list of render-state property
 * names. Finalize either hands back the same object or destroys it and returns null, so callers
 * must go on with its result alone. The runtime shader owns its subshaders, removed subshaders and
 * keyword remap tables.
 */
#include "graphics/shaders/RuntimeShader.h"

#include "core/log/Console.h"
#include "core/memory/MemoryManager.h"
#include "graphics/shaders/KeywordRemapTable.h"
#include "graphics/shaders/PassStateHashes.h"
#include "graphics/shaders/RuntimeShaderCompletion.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderDeclaredDefaults.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/StagePrograms.h"
#include "graphics/shaders/SubShader.h"

namespace
{
void CopyStringPair(dynamic_array<ShaderStringPair>& out, const core::string& first, const core::string& second, MemLabelId label)
{
    out.push_back({core::string(first, label), core::string(second, label)});
}

bool AnySubShaderHasPasses(const SerializedShader& stored)
{
    // Tells a shader that lost its passes from one stored without any; Finalize prints its error
    // for the first kind alone.
    for (const SerializedSubShader& subShader : stored.m_SubShaders)
    {
        if (!subShader.m_Passes.empty())
            return true;
    }
    return false;
}

// The property names every own pass's render state reads, for the materials' state keys.
void CollectPassStateProperties(RuntimeShader& runtime)
{
    // Runs right after the subshaders are created, before the fallback brings in passes of other
    // shaders. Grab passes are skipped, as are entries whose pass is null.
    for (SubShader* subShader : runtime.subShaders)
    {
        for (const SubShaderPassEntry& entry : subShader->passes)
        {
            if (entry.pass != nullptr && entry.pass->kind == kShaderPassKindNormal)
                entry.pass->state.CollectStateProperties(*runtime.defaultProperties, runtime.stateProperties);
        }
    }
}

// Passes of use-passes and of the fallback draw with this shader's materials as
// well: their names join the state keys. Their own shader collected them; own
// passes add nothing new here.
void AddTakenPassStateProperties(RuntimeShader& runtime)
{
    for (const SubShader* subShader : runtime.subShaders)
    {
        for (const SubShaderPassEntry& entry : subShader->passes)
        {
            if (entry.pass != nullptr && entry.pass->kind == kShaderPassKindNormal)
                entry.pass->state.ShareStateProperties(*runtime.defaultProperties, runtime.stateProperties);
        }
    }
}
} // namespace

RuntimeShader::RuntimeShader(MemLabelId memoryLabel)
    : subShaders(memoryLabel), removedSubShaders(memoryLabel), stateProperties(memoryLabel), keywordRemaps(memoryLabel),
      name(MemLabelId::String), customEditorName(MemLabelId::String), customEditorsForRenderPipelines(memoryLabel),
      fallbackName(memoryLabel), dependencies(memoryLabel), label(memoryLabel)
{
}

RuntimeShader::~RuntimeShader()
{
    // A subshader leaves the first list when it enters the removed one, so destroying both lists
    // frees none of them twice.
    for (SubShader* subShader : subShaders)
        DestroySubShader(subShader);
    for (SubShader* subShader : removedSubShaders)
        DestroySubShader(subShader);
    for (KeywordRemapTable* table : keywordRemaps)
        VISTREL_DELETE(table, label);
    if (defaultProperties != nullptr)
        defaultProperties->Release();
}

int32_t RuntimeShader::GetSubShaderQueue(int32_t subShaderIndex) const
{
    // With the shader's queue at 2000, a subshader queue of 3000 gives 3000, a subshader queue of
    // -1 gives 2000, and so does an index of -1.
    if (subShaderIndex < 0 || subShaderIndex >= static_cast<int32_t>(subShaders.size()))
        return queue;
    const int32_t own = subShaders[subShaderIndex]->queue;
    return own != -1 ? own : queue;
}

const core::string* RuntimeShader::GetDependencyShaderName(core::string_ref dependencyName) const
{
    // With duplicate names the first entry wins. The result points into the dependencies list, so
    // it is valid only while that list is unchanged and the runtime shader lives.
    for (const ShaderStringPair& dependency : dependencies)
    {
        if (core::string_ref(dependency.first) == dependencyName)
            return &dependency.second;
    }
    return nullptr;
}

RuntimeShader* CreateRuntimeShader(const SerializedShader& stored, std::vector<int32_t>& shaderIDs, bool searchGivenShadersOnly,
                                   Shader& shader)
{
    if (!searchGivenShadersOnly)
        shaderIDs.clear();
    const MemLabelId label = shader.GetMemoryLabel();
    RuntimeShader* runtime = VISTREL_NEW(RuntimeShader, label)(label);

    // A shader never falls back to itself.
    if (stored.m_FallbackName.empty() || !(stored.m_FallbackName == stored.m_Name))
        runtime->fallbackName = core::string(stored.m_FallbackName, label);
    runtime->name = core::string(stored.m_Name, MemLabelId::String);
    runtime->customEditorName = core::string(stored.m_CustomEditorName, MemLabelId::String);

    runtime->customEditorsForRenderPipelines.reserve(stored.m_CustomEditorForRenderPipelines.size());
    for (const SerializedCustomEditorForRenderPipeline& editor : stored.m_CustomEditorForRenderPipelines)
        CopyStringPair(runtime->customEditorsForRenderPipelines, editor.customEditorName, editor.renderPipelineType, label);
    runtime->dependencies.reserve(stored.m_Dependencies.size());
    for (const SerializedShaderDependency& dependency : stored.m_Dependencies)
        CopyStringPair(runtime->dependencies, dependency.from, dependency.to, label);

    runtime->defaultProperties = VISTREL_NEW(ShaderPropertySheet, label)(label);
    BuildDeclaredDefaultSheet(stored.m_PropInfo.m_Props, *runtime->defaultProperties);

    runtime->subShaders.reserve(stored.m_SubShaders.size());
    // Passes and stages of one shader may name the same blob entries.
    const SharedBlobEntryScope sharedEntries;
    // A program builder that throws must not leak what was built so far.
    try
    {
        for (const SerializedSubShader& subShader : stored.m_SubShaders)
        {
            if (SubShader* created = CreateSubShader(subShader, shader))
                runtime->subShaders.push_back(created);
        }
        CollectPassStateProperties(*runtime);
    }
    catch (...)
    {
        // The subshaders created so far are already in the list, so destroying the runtime shader
        // frees them along with its other contents before the exception goes on.
        DestroyRuntimeShader(runtime);
        throw;
    }
    return runtime;
}

void DestroyRuntimeShader(RuntimeShader* runtime)
{
    if (runtime != nullptr)
        VISTREL_DELETE(runtime, runtime->label);
}

void RuntimeShader::ResolveReferences(RuntimeShader& runtime, const SerializedShader& stored, std::vector<int32_t>& shaderIDs,
                                      bool searchGivenShadersOnly, Shader& shader)
{
    // ResolveUsePasses hands back the subshader to keep in this place, or null when it was
    // dropped, so the list may hold nulls until the compaction below.
    for (size_t i = 0; i < runtime.subShaders.size() && i < stored.m_SubShaders.size(); ++i)
        runtime.subShaders[i] = ResolveUsePasses(runtime.subShaders[i], stored.m_SubShaders[i], shaderIDs, searchGivenShadersOnly, shader, runtime);
    // Dropped subshaders leave no gap.
    size_t kept = 0;
    // Survivors move forward in order: A, null, C becomes A, C with kept at 2, and the resize cuts
    // the leftover tail.
    for (SubShader* subShader : runtime.subShaders)
    {
        if (subShader != nullptr)
            runtime.subShaders[kept++] = subShader;
    }
    runtime.subShaders.resize_uninitialized(kept);
}

RuntimeShader* RuntimeShader::Finalize(RuntimeShader* runtime, const SerializedShader& stored, std::vector<int32_t>& shaderIDs,
                                       bool searchGivenShadersOnly, Shader& shader)
{
    // The order matters. The fallback's subshaders are appended once the shader's own are settled,
    // so they come last. CheckDependencies also strips what the device cannot draw and must see
    // the fallback's subshaders too. The state properties are then gathered from what remains.
    ResolveReferences(*runtime, stored, shaderIDs, searchGivenShadersOnly, shader);
    ResolveFallback(*runtime, stored, shader, shaderIDs, searchGivenShadersOnly);
    CheckDependencies(*runtime, stored, shaderIDs, searchGivenShadersOnly);
    AddTakenPassStateProperties(*runtime);
    // Hashed last because the step above may still add names.
    runtime->statePropertiesHash = HashStatePropertyNames(runtime->stateProperties);
    if (!runtime->subShaders.empty())
        return runtime;
    // Reached when neither the shader nor its fallback left a subshader. The message is held back
    // for shaders stored without passes and for those that disable it.
    if (AnySubShaderHasPasses(stored) && !stored.m_DisableNoSubshadersMessage)
        PrintToConsole("ERROR: Shader %s shader is not supported on this GPU (none of subshaders/fallbacks are suitable)\n", stored.m_Name.c_str());
    DestroyRuntimeShader(runtime);
    return nullptr;
}
