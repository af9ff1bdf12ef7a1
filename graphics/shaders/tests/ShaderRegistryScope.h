#pragma once
// Shaders a test loads by name go to its own registry, with the shader hooks
// installed; the previous registry comes back at the scope's end.

#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderNameRegistry.h"
#include "objects/managers/ManagerContext.h"

class ShaderRegistryScope
{
public:
    explicit ShaderRegistryScope(ShaderNameRegistry& registry) : m_Saved(ManagerContextTryGet(ManagerContext::kShaderNameRegistry))
    {
        SetManagerInContext(ManagerContext::kShaderNameRegistry, &registry);
        InstallShaderObjectHooks();
    }
    ~ShaderRegistryScope() { SetManagerInContext(ManagerContext::kShaderNameRegistry, m_Saved); }
    ShaderRegistryScope(const ShaderRegistryScope&) = delete;
    ShaderRegistryScope& operator=(const ShaderRegistryScope&) = delete;

private:
    Object* m_Saved;
};
