// Completion callbacks of readback requests that call a managed delegate: the
// request keeps a strong handle on it until the callback has run.
#include "core/memory/MemoryManager.h"
#include "core/scripting/ManagedGCHandle.h"
#include "graphics/textures/AsyncReadback.h"
#include "scripting/calls/ScriptingCallArgs.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"

namespace
{
void InvokeHeldDelegate(AsyncGPUReadbackRequest* request, void* userData)
{
    AsyncReadbackManager::InvokeScriptingCallback(*request, static_cast<ManagedGCHandle*>(userData)->Resolve());
}

void ReleaseHeldDelegate(void* userData)
{
    auto* holder = static_cast<ManagedGCHandle*>(userData);
    holder->Release();
    VISTREL_DELETE(holder, MemLabelId::TempBackgroundJobAlloc);
}
}

void AsyncReadbackManager::SetScriptingCallback(const AsyncGPUReadbackRequest& request, ScriptingObjectPtr delegate)
{
    if (delegate == nullptr || request.request == nullptr || request.request->version != request.version)
        return;
    auto* holder = VISTREL_NEW(ManagedGCHandle, MemLabelId::TempBackgroundJobAlloc)();
    holder->AcquireStrong(delegate);
    SetCallback(request, &InvokeHeldDelegate, &ReleaseHeldDelegate, holder);
}

void AsyncReadbackManager::InvokeScriptingCallback(const AsyncGPUReadbackRequest& request, ScriptingObjectPtr delegate)
{
    if (delegate == nullptr)
        return;
    ScriptingMethodPtr invoke = ScriptingFindMethod(ScriptingObjectGetClass(delegate), "Invoke", 1);
    if (invoke == nullptr)
        return;
    // The handle crosses by reference: the delegate may not change the caller's copy.
    AsyncGPUReadbackRequest handle = request;
    ScriptingCallArgs arguments;
    arguments.AddRawPointer(&handle);
    ScriptingExceptionPtr exception;
    ScriptingRuntimeInvoke(invoke, delegate, arguments, exception, false);
    if (!exception.IsEmpty())
        LogScriptingException(exception.managed, exception.native, 0, nullptr, 1);
}
