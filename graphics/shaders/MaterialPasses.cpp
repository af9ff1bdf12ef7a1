// The passes a material draws with: queries by index and by name over the
// active subshader of its shader (the error shader when it has none).
#include "core/log/Log.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/RuntimeShader.h"
#include "graphics/shaders/Shader.h"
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
} // namespace

int32_t Material::GetPassCount() const
{
    const Shader* shader = GetShader();
    return shader != nullptr ? PassCountOf(ActiveSubShader(*shader)) : 0;
}

const char* Material::GetPassName(int32_t index) const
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
    return subShader->passes[index].pass->name.c_str();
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
