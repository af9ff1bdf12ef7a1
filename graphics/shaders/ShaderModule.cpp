/*
 * Ties the shader subsystem's global state to the engine's start-up and clean-up through a static
 * registration object. Start-up creates the keyword space and tags before it installs the hooks.
 */
#include "graphics/shaders/ShaderModule.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "graphics/shaders/BuiltinClearPass.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "graphics/shaders/ShaderTags.h"
#include "graphics/textures/RenderTargetClear.h"

namespace
{
    constexpr int32_t kShaderModuleInitializeOrder = -1;

    AutoInitializeAndCleanup s_ShaderModuleRegistration([](void*) { ShaderModule::Initialize(); },
                                                        [](void*) { ShaderModule::Cleanup(); }, kShaderModuleInitializeOrder);
}

void ShaderModule::Initialize()
{
    InitGlobalShaderKeywordSpace();
    InitShaderTags();
    InstallShaderObjectHooks();
    GetRenderTargetClearHooks().applyClearShaderPass = &ApplyBuiltinClearShaderPass;
}

void ShaderModule::Cleanup()
{
    // Unhooked first, so that render target clears no longer reach the builtin shader pass while
    // the state below is torn down.
    GetRenderTargetClearHooks().applyClearShaderPass = nullptr;
    CleanupGlobalShaderKeywordSpace();
    CleanupShaderTags();
}
