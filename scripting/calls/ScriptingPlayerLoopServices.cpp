/*
 * Gives the player loop a table of functions for holding, finding and calling managed delegates
 * and for reading class names, step types and the render interval. A delegate travels as an
 * integer handle: acquiring makes it, resolving turns it back into an object for a call, and
 * releasing ends it.
 */
#include "scripting/calls/ScriptingPlayerLoopServices.h"

#include "core/scripting/ManagedGCHandle.h"
#include "core/strings/String.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/playerloop/PlayerLoop.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
constexpr const char* kPlayerLoopNamespace = "ZerozaEngine.PlayerLoop";

// The strong reference has to last beyond this function, until the returned number is given to
// ReleaseDelegate.
intptr_t AcquireDelegate(ScriptingObjectPtr delegate)
{
    ManagedGCHandle holder;
    holder.AcquireStrong(delegate);
    return static_cast<intptr_t>(holder.handle);
}

void ReleaseDelegate(intptr_t handle)
{
    ManagedGCHandle holder;
    holder.handle = static_cast<uint64_t>(handle);
    holder.Release();
}

ScriptingObjectPtr ResolveDelegate(intptr_t handle)
{
    return handle != PlayerLoopEntry::kNoDelegate ? ManagedGCHandle::ResolveTarget(static_cast<uint64_t>(handle)) : nullptr;
}

ScriptingMethodPtr FindInvokeMethod(ScriptingObjectPtr delegate)
{
    // Lets a null delegate through, so the result of ResolveDelegate can be passed on unchecked.
    return delegate != nullptr ? ScriptingFindMethod(ScriptingObjectGetClass(delegate), "Invoke", -1) : nullptr;
}

void InvokeDelegate(ScriptingMethodPtr method, ScriptingObjectPtr delegate)
{
    ScriptingMethodCall call;
    call.InitWithTarget(delegate, method);
    // This form of Invoke keeps the exception to itself, so the loop is not told that a step
    // failed.
    call.Invoke();
}

// A call that fails leaves every frame rendering.
int32_t GetRenderFrameInterval()
{
    int32_t interval = 1;
    InvokeOnDemandRenderingGetRenderFrameInterval(&interval, nullptr);
    return interval;
}
}

void FillPlayerLoopStepTypes()
{
    // The enum value is the array position, and the phase's name must equal the managed type's
    // name for the lookup to find it.
    for (int32_t p = 0; p < kPlayerLoopPhaseCount; ++p)
    {
        const char* name = GetPlayerLoopPhaseInfo(static_cast<PlayerLoopPhase>(p)).name;
        PlayerLoopPhaseTypes[p] = GetCoreScriptingClassByName(kPlayerLoopNamespace, name);
    }
    for (int32_t k = 0; k < kPlayerLoopStepCount; ++k)
        PlayerLoopStepTypes[k] = GetCoreScriptingClassByName(kPlayerLoopNamespace, GetPlayerLoopStepName(static_cast<PlayerLoopStep>(k)));
}

void InstallScriptingPlayerLoopServices()
{
    PlayerLoopServices services;
    services.acquireDelegate = AcquireDelegate;
    services.releaseDelegate = ReleaseDelegate;
    services.resolveDelegate = ResolveDelegate;
    services.findInvokeMethod = FindInvokeMethod;
    services.invokeDelegate = InvokeDelegate;
    services.getClassName = ScriptingClassGetName;
    services.getRenderFrameInterval = GetRenderFrameInterval;
    services.fillStepTypes = FillPlayerLoopStepTypes;
    SetPlayerLoopServices(services);
}
