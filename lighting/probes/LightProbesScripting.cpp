/*
 * Lets scripts read and replace the baked coefficients of a LightProbes asset. Both directions
 * first compare the asset with the one named by the lightmap settings, because the asset in use
 * also has its values in the store's combined block. Reads hand scripts a new managed array, and
 * writes reach the asset in either case.
 */
#include "lighting/probes/LightProbesScripting.h"

#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "lighting/gi/LightmapSettings.h"
#include "lighting/probes/LightProbeStore.h"
#include "lighting/probes/LightProbes.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/classes/CoreScriptingClasses.h"

// 27 floats make 108 bytes: any padding or extra member would shift every array element after the
// first.
static_assert(sizeof(SphericalHarmonicsL2) == 27 * sizeof(float), "managed SphericalHarmonicsL2 arrays are read in place");

const LightProbes* GetCurrentLightProbes()
{
    const LightmapSettings* settings = GetLightmapSettingsIfExists();
    Object* probes = settings != nullptr ? settings->GetLightProbes() : nullptr;
    // An object of another class counts as no asset, so the comparison with `inUse` then fails and
    // the asset's own values are used.
    return probes != nullptr && probes->Is<LightProbes>() ? static_cast<const LightProbes*>(probes) : nullptr;
}

const dynamic_array<SphericalHarmonicsL2>& GetBakedProbesForScripts(const LightProbes& probes, const LightProbes* inUse,
                                                                    const LightProbeStore* store)
{
    // The returned reference may point into the shared block, and no reference count is taken:
    // copy from it before the store changes.
    const LightProbeSharedData* shared = store != nullptr ? store->GetSharedData() : nullptr;
    return &probes == inUse && shared != nullptr ? shared->coefficients : probes.GetBakedCoefficients();
}

void SetBakedProbesFromScripts(LightProbes& probes, const LightProbes* inUse, LightProbeStore* store, const SphericalHarmonicsL2* values,
                               size_t count)
{
    // The store goes first because the asset's setter invokes the change callback, and listeners
    // should find both updated.
    if (&probes == inUse && store != nullptr)
        store->SetBakedCoefficients(values, count);
    probes.SetBakedCoefficients(values, count);
}

namespace
{
    using Self = ScriptingObjectPtr;

    ScriptingArrayPtr get_bakedProbes(Self self)
    {
        return RunWithReceiver<LightProbes>(self, [](LightProbes& probes, ScriptingExceptionPtr&) {
            const dynamic_array<SphericalHarmonicsL2>& coefficients =
                GetBakedProbesForScripts(probes, GetCurrentLightProbes(), GetLightProbeStore());
            return NativeArrayToScriptingArray(GetCoreScriptingClasses()->sphericalHarmonicsL2, coefficients);
        });
    }

    void set_bakedProbes(Self self, ScriptingArrayPtr values)
    {
        // The elements are read in place; a null array is an empty one.
        dynamic_array<SphericalHarmonicsL2> view(MemLabelId::TempAlloc);
        DynamicArrayFromManaged(view, values);
        RunWithReceiver<LightProbes>(self, [&](LightProbes& probes, ScriptingExceptionPtr&) {
            SetBakedProbesFromScripts(probes, GetCurrentLightProbes(), GetLightProbeStore(), view.data(), view.size());
        });
    }

#define LIGHT_PROBES_CALL(name) { "ZerozaEngine.LightProbes::" #name, Entry(&name) }
    ScriptingInternalCall s_Calls[] = {
        LIGHT_PROBES_CALL(get_bakedProbes),
        LIGHT_PROBES_CALL(set_bakedProbes),
    };
#undef LIGHT_PROBES_CALL
}
