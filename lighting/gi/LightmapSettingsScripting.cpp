/*
 * Backs the managed light-probe property with the current lightmap settings. Wrappers become
 * object pointers through instance IDs on the way in, and pointers become wrappers on the way out.
 * A set changes the settings' reference first and the probe store second, and without settings it
 * touches neither.
 */
#include "lighting/gi/LightmapSettingsScripting.h"

#include "assets/scenes/RuntimeScene.h"
#include "assets/scenes/RuntimeSceneManager.h"
#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "lighting/gi/LightmapSceneMerging.h"
#include "lighting/gi/LightmapSettings.h"
#include "scripting/calls/ScriptingWrappers.h"

Object* GetLightProbesForScripts()
{
    const LightmapSettings* settings = GetLightmapSettingsIfExists();
    return settings != nullptr ? settings->GetLightProbes() : nullptr;
}

void SetLightProbesFromScripts(Object* probes)
{
    LightmapSettings* settings = GetLightmapSettingsIfExists();
    if (settings == nullptr)
        return;
    settings->SetLightProbes(probes);
    // The current settings are the active scene's: its unload takes the probes out.
    const RuntimeScene* active = GetRuntimeSceneManager().GetActiveScene();
    // Handle 0 stands in when no scene is active. Null probes come through here too, so clearing
    // the property also reaches the store.
    UseOnlyLightProbes(probes, active != nullptr ? active->handle : 0);
}

namespace
{
ScriptingObjectPtr get_lightProbes()
{
    return GetOrCreateScriptingWrapper(GetLightProbesForScripts());
}

void set_lightProbes(ScriptingObjectPtr value)
{
    const int32_t id = GetInstanceIDFromScriptingWrapper(value);
    // ID 0 becomes a null pointer without a lookup, so assigning null from a script clears the
    // probes.
    SetLightProbesFromScripts(id != 0 ? Object::IDToPointer(id) : nullptr);
}

// One name yields both the registered string and the function pointer, so the functions above must
// be spelled exactly like the managed accessors.
#define LIGHTMAP_SETTINGS_CALL(name) { "ZerozaEngine.LightmapSettings::" #name, Entry(&name) }
ScriptingInternalCall s_Calls[] = {
    LIGHTMAP_SETTINGS_CALL(get_lightProbes),
    LIGHTMAP_SETTINGS_CALL(set_lightProbes),
};
#undef LIGHTMAP_SETTINGS_CALL
} // namespace
