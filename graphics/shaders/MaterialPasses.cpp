// The passes a material draws with: the pass state it keeps current, applying
// a pass for a draw, and queries by index and by name over the active subshader
// of its shader (the error shader when it has none).
#include "core/log/Log.h"
#include "graphics/shaders/BuiltinShaderKeywords.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/MaterialBuiltData.h"
#include "graphics/shaders/PassStateHashes.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderPassApplication.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/SubShader.h"

namespace
{
const SubShader* ActiveSubShader(const Shader& shader)
{
    const RuntimeShader* runtime = shader.GetRuntimeShader();
    if (runtime == nullptr || runtime->subShaders.empty())
        return nullptr;
    return runtime->subShaders[runtime->activeSubShader];
}

int32_t PassCountOf(const SubShader* subShader)
{
    return subShader != nullptr ? static_cast<int32_t>(subShader->passes.size()) : 0;
}

// The shadow caster's variant hash, with the instancing keyword its draws enable.
void HashShadowCasterVariant(const Shader& shader, SharedMaterialData& data)
{
    int32_t passIndex = 0;
    int32_t subShaderIndex = 0;
    ShaderPass* caster = shader.GetShadowCasterPass(passIndex, subShaderIndex);
    if (caster == nullptr)
        return;
    LocalKeywordState keywords(data.keywordState);
    // The device reports no procedural instancing, so only plain instancing is keyed.
    if (IsGPUInstancingSupported() && data.HasFlag(SharedMaterialData::kInstancingVariants) && caster->hasInstancingVariant)
        shader.GetKeywordSpace().EnableGlobalKeyword(kKeywordInstancingOn, keywords);
    uint32_t bufferHash = 0;
    data.passState = static_cast<int32_t>(HashPassVariant(*caster, keywords, data.properties, &shader, subShaderIndex, passIndex, bufferHash));
    data.passStateBufferHash = bufferHash;
}
} // namespace

void Material::RefreshPassState(Shader* shader)
{
    // Keywords added to the space, or the shader read again, since the state was made.
    if (shader != nullptr)
        FollowKeywordSpace();
    SharedMaterialData& data = WritableSharedData();
    data.passState = 0;
    data.passStateBufferHash = 0;
    data.stateHash = 0;
    data.keywordHash = 0;
    data.SetFlag(SharedMaterialData::kPassStateDirty, false);
    if (!data.HasFlag(SharedMaterialData::kBuilt) || shader == nullptr)
        return;
    data.keywordHash = HashKeywordState(data.keywordState);
    HashShadowCasterVariant(*shader, data);
    const RuntimeShader* runtime = shader->GetRuntimeShader();
    if (runtime == nullptr)
        return;
    const ShaderPropertySheet& global = GlobalStateSheet();
    // A shared pass holds sets keyed by materials of shaders listing its names
    // in another order: the key says which names its values are of.
    data.stateHash = HashStatePropertyValues(runtime->stateProperties, data.properties, global) ^ runtime->statePropertiesHash;
    for (const SubShader* subShader : runtime->subShaders)
    {
        for (const SubShaderPassEntry& entry : subShader->passes)
            entry.pass->state.EnsureDeviceStates(static_cast<int32_t>(data.stateHash), data.properties, global);
    }
}

int32_t Material::SetPass(int32_t passIndex, const GlobalShaderState& globalState, int32_t subShaderIndex)
{
    return SetPassOfShader(GetShader(), passIndex, globalState, subShaderIndex);
}

int32_t Material::SetPassOfShader(Shader* shader, int32_t passIndex, const GlobalShaderState& globalState, int32_t subShaderIndex)
{
    // Callers pass indices that exist.
    ShaderPass& pass = *shader->GetRuntimeShader()->subShaders[subShaderIndex]->passes[passIndex].pass;
    return ApplyPass(pass, globalState, shader, subShaderIndex, passIndex, nullptr);
}

int32_t Material::ApplyPass(ShaderPass& pass, const GlobalShaderState& globalState, Shader* shader, int32_t subShaderIndex,
                            int32_t passIndex, PassProgramSelection* output)
{
    return ApplyMaterialPass(PrepareForDraw(), globalState, shader, pass, subShaderIndex, passIndex, nullptr, output, nullptr);
}

int32_t Material::GetPassCount() const
{
    const Shader* shader = GetShader();
    return shader != nullptr ? PassCountOf(ActiveSubShader(*shader)) : 0;
}

core::string_ref Material::GetPassName(int32_t index) const
{
    const Shader* shader = GetShader();
    if (shader == nullptr)
    {
        LogFormat(kLogError, "Trying to access pass %d, but material '%s' has no shader.", index, GetName());
        return "";
    }
    const SubShader* subShader = ActiveSubShader(*shader);
    const int32_t count = PassCountOf(subShader);
    if (index < 0 || index >= count)
    {
        LogFormat(kLogError, "Trying to access pass %d, but material '%s' has only %d passes.", index, GetName(), count);
        return "";
    }
    return subShader->passes[index].pass->name;
}

int32_t Material::FindPass(core::string_ref name) const
{
    const Shader* shader = GetShader();
    if (shader == nullptr)
    {
        const core::string text(name.data(), name.size());
        LogFormat(kLogError, "Trying to find pass %s, but material '%s' has no shader.", text.c_str(), GetName());
        return -1;
    }
    const SubShader* subShader = ActiveSubShader(*shader);
    const core::string upper = UpperCasedAscii(name, MemLabelId::TempAlloc);
    for (int32_t index = 0; index < PassCountOf(subShader); ++index)
    {
        if (subShader->passes[index].pass->upperName == upper)
            return index;
    }
    return -1;
}
