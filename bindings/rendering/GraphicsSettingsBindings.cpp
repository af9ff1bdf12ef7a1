// The internal calls of the managed GraphicsSettings class, through which the
// pipeline asset is chosen, and of CommandBufferExtensions.
#include "bindings/frame/WrapperFrame.h"
#include "bindings/rendering/RenderingArguments.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "objects/types/Object.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "rendering/context/culling/SRPBatcherActivity.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/runtime/InternalCallRegistration.h"

namespace
{
// This accessor and the five below it work on plain numbers and flags, with no wrapper frame,
// argument object or exception, so values such as tier, define and mask reach the settings exactly
// as the script gave them.
bool get_lightsUseLinearIntensity() { return GetGraphicsSettings().GetLightsUseLinearIntensity(); }
void set_lightsUseLinearIntensity(bool use) { GetGraphicsSettings().SetLightsUseLinearIntensity(use); }
void set_lightsUseColorTemperature(bool use) { GetGraphicsSettings().SetLightsUseColorTemperature(use); }
void set_defaultRenderingLayerMask(uint32_t mask) { GetGraphicsSettings().m_DefaultRenderingLayerMask = mask; }
void set_useScriptableRenderPipelineBatching(bool use) { SetUseScriptableRenderPipelineBatching(use); }
bool HasShaderDefine(int32_t tier, int32_t define) { return GetGraphicsSettings().HasShaderDefine(tier, define); }

// The getter asks for the id of the active pipeline asset, not for m_CustomRenderPipeline
// directly, and turns that id into a wrapper. An id of 0 gives null, and an asset that is not in
// memory is loaded first, so reading this property can cost a load.
ScriptingObjectPtr get_INTERNAL_currentRenderPipeline()
{
    // A script's asset: only the managed side knows its class.
    return WrapperForInstanceIDOrLoad(GetActiveRenderPipelineAssetID(GetGraphicsSettings()), Object::GetTypeInfo());
}

void set_INTERNAL_defaultRenderPipeline(ScriptingObjectPtr asset)
{
    // The settings keep the asset's instance id, not a pointer to it. The id can still be resolved
    // through a load when the object is no longer in memory, which a raw pointer would not
    // survive.
    GetGraphicsSettings().m_CustomRenderPipeline = GetInstanceIDFromScriptingWrapper(asset);
}

// Stores a settings object under a pipeline's name, the key that GetSettingsForRenderPipeline and
// UnregisterRenderPipeline use later.
void RegisterRenderPipeline(ScriptingStringPtr name, ScriptingObjectPtr settings)
{
    // Both argument objects are locals of the body, so they are destroyed inside the frame, after
    // the registration call that uses their results.
    RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument pipeline(name);
        ScriptingObjectArgument object(settings);
        // A name holding a NUL is no pipeline's: cut there it would be another's.
        if (const char* text = pipeline.EnsureConvertedName())
            GetGraphicsSettings().RegisterRenderPipeline(text, object.Resolve<Object>());
    });
}

// A name that does not convert is ignored without an exception. The same conversion guards all
// three calls, so a name that could not be registered cannot remove another pipeline's entry
// either.
void UnregisterRenderPipeline(ScriptingStringPtr name)
{
    RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument pipeline(name);
        if (const char* text = pipeline.EnsureConvertedName())
            GetGraphicsSettings().UnregisterRenderPipeline(text);
    });
}

ScriptingObjectPtr GetSettingsForRenderPipeline(ScriptingStringPtr name)
{
    return RunWrapper([&](ScriptingExceptionPtr&) {
        ScriptingStringArgument pipeline(name);
        const char* text = pipeline.EnsureConvertedName();
        // The conversion failing and the lookup finding nothing share one path: a null object goes
        // into GetOrCreateScriptingWrapper, and the body keeps a single return type.
        return GetOrCreateScriptingWrapper(text != nullptr ? GetGraphicsSettings().GetSettingsForRenderPipeline(text) : nullptr);
    });
}

// Static members whose first argument is the buffer: a null one raises the bare NullReferenceException.
template<typename Body>
void WithExplicitBuffer(ScriptingObjectPtr buffer, Body body)
{
    // The first callable resolves the buffer and the second runs with it as a reference. Returning
    // null together with an exception is how the resolver refuses, so bodies need no null test of
    // their own.
    RunWithResolved(
        [buffer](ScriptingExceptionPtr& exception) {
            auto* native = static_cast<RenderingCommandBuffer*>(GetCachedPtrFromScriptingWrapper(buffer));
            // The test is on the native pointer, so a wrapper that still exists but holds no
            // native buffer is refused in the same way as a null argument.
            if (native == nullptr)
                exception = ScriptingCreateBareNullReferenceException();
            return native;
        },
        body);
}

void Internal_SwitchIntoFastMemory(ScriptingObjectPtr buffer, const RenderTargetIdentifier* target, int32_t flags, float residency,
                                   bool copyContents)
{
    WithExplicitBuffer(buffer, [&](RenderingCommandBuffer& native, ScriptingExceptionPtr&) {
        // The target arrives by address and is passed on as a reference, so it has to point to a
        // valid identifier; the frame checks the buffer alone.
        native.SwitchIntoFastMemory(*target, flags, residency, copyContents);
    });
}

void Internal_SwitchOutOfFastMemory(ScriptingObjectPtr buffer, const RenderTargetIdentifier* target, bool copyContents)
{
    WithExplicitBuffer(buffer, [&](RenderingCommandBuffer& native, ScriptingExceptionPtr&) {
        native.SwitchOutOfFastMemory(*target, copyContents);
    });
}

// One spelling serves as both the C++ function and the managed member: HasShaderDefine becomes
// "ZerozaEngine.Rendering.GraphicsSettings::HasShaderDefine". Renaming a function here therefore
// changes the name it is bound under.
#define GRAPHICS_SETTINGS_CALL(name) {"ZerozaEngine.Rendering.GraphicsSettings::" #name, Entry(&name)}
// The two fast-memory calls belong to a different managed class, so their entries are written out
// in full instead of going through the macro.
ScriptingInternalCall s_Calls[] = {
    GRAPHICS_SETTINGS_CALL(get_lightsUseLinearIntensity),
    GRAPHICS_SETTINGS_CALL(set_lightsUseLinearIntensity),
    GRAPHICS_SETTINGS_CALL(set_lightsUseColorTemperature),
    GRAPHICS_SETTINGS_CALL(set_defaultRenderingLayerMask),
    GRAPHICS_SETTINGS_CALL(set_useScriptableRenderPipelineBatching),
    GRAPHICS_SETTINGS_CALL(HasShaderDefine),
    GRAPHICS_SETTINGS_CALL(get_INTERNAL_currentRenderPipeline),
    GRAPHICS_SETTINGS_CALL(set_INTERNAL_defaultRenderPipeline),
    GRAPHICS_SETTINGS_CALL(RegisterRenderPipeline),
    GRAPHICS_SETTINGS_CALL(UnregisterRenderPipeline),
    GRAPHICS_SETTINGS_CALL(GetSettingsForRenderPipeline),
    {"ZerozaEngine.Rendering.CommandBufferExtensions::Internal_SwitchIntoFastMemory", Entry(&Internal_SwitchIntoFastMemory)},
    {"ZerozaEngine.Rendering.CommandBufferExtensions::Internal_SwitchOutOfFastMemory", Entry(&Internal_SwitchOutOfFastMemory)},
};
#undef GRAPHICS_SETTINGS_CALL
} // namespace
