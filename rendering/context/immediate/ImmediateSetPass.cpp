#include "rendering/context/immediate/ImmediateSetPass.h"

#include "core/log/Log.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"

LastSetPassRecord& GetLastSetPass()
{
    static LastSetPassRecord record;
    return record;
}

bool MaterialSetPassForImmediateDraws(Material& material, int32_t pass)
{
    LastSetPassRecord& record = GetLastSetPass();
    record.materialInstanceID = material.GetInstanceID();
    record.channelMask = -1;
    Shader* shader = material.GetShader();
    GlobalShaderState* state = GetGlobalShaderState();
    if (shader == nullptr || state == nullptr || pass < 0 || pass >= shader->GetActiveSubShaderPassCount())
        return false;
    record.channelMask = material.SetPassOfShader(shader, pass, *state, shader->GetActiveSubShaderIndex());
    return record.channelMask != -1;
}

bool CheckLastSetPass(const char* operation)
{
    const LastSetPassRecord& record = GetLastSetPass();
    const Material* material = record.materialInstanceID != 0 ? dynamic_instanceID_cast<Material>(record.materialInstanceID) : nullptr;
    if (material == nullptr)
    {
        LogFormat(kLogError, "%s requires material.SetPass before!", operation);
        return false;
    }
    if (record.channelMask == -1)
    {
        LogFormat(kLogError, "%s requires a successful material.SetPass before!", operation);
        return false;
    }
    return true;
}
