/*
 * Decides which subshader an object uses under a replacement shader, and whether a pass may be
 * drawn at the current vegetation quality.
 */
#include "rendering/camera/drawing/PassSelectionHelpers.h"

#include "graphics/shaders/Material.h"
#include "graphics/shaders/PassSupport.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "objects/settings/QualitySettings.h"

int32_t FindReplacementSubShaderIndex(const Shader& shader, const Shader* replacement, int32_t replacementTag, const SharedMaterialData* material)
{
    if (replacement == nullptr)
        return shader.GetActiveSubShaderIndex();
    const SharedMaterialData::OverrideTag* overridden = material != nullptr ? material->FindOverrideTag(replacementTag) : nullptr;
    // The material's override comes first; a missing or non-positive one leads to the shader's own
    // tag value below.
    int32_t value = overridden != nullptr ? overridden->second : 0;
    // Without a usable tag there is nothing to match, so the replacement's first subshader is
    // taken.
    if (replacementTag <= 0)
        return 0;
    if (value <= 0)
        value = shader.FindPassByTag(replacementTag, true);
    if (value <= 0)
        return -1;
    return replacement->FindSubShaderByTagValue(replacementTag, value);
}

bool GetSoftVegetation()
{
    const QualitySettings* settings = GetQualitySettingsPtr();
    // Without quality settings, soft vegetation counts as on.
    return settings == nullptr || settings->GetCurrent().softVegetation;
}

bool IsPassAllowedBySoftVegetation(int32_t passIndex, const Material& material)
{
    const Shader* shader = material.GetShader();
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    // Here and in the checks below, a pass that cannot be looked up is allowed.
    if (runtime == nullptr)
        return true;
    // passIndex is read against the active subshader, so an index from a replacement's subshader
    // does not belong here.
    const int32_t active = shader->GetActiveSubShaderIndex();
    if (active < 0 || size_t(active) >= runtime->subShaders.size())
        return true;
    const SubShader& subShader = *runtime->subShaders[size_t(active)];
    if (passIndex < 0 || size_t(passIndex) >= subShader.passes.size() || subShader.passes[size_t(passIndex)].pass == nullptr)
        return true;
    const bool needsSoftVegetation = (subShader.passes[size_t(passIndex)].pass->passFlags & kPassFlagRequiresSoftVegetation) != 0;
    return !needsSoftVegetation || GetSoftVegetation();
}
