#include "scripting/runtime/PlayableHandle.h"

#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/runtime/ScriptingApi.h"

bool PlayableHandleIsValid(const PlayableHandle& handle, ScriptingExceptionPtr* exception)
{
    // Bit 0 of a handle's version is not part of the node's version.
    if (handle.IsNull() || (handle.node != nullptr && handle.node->version == (handle.version & ~1u)))
        return true;
    if (exception != nullptr)
        *exception = ScriptingCreateArgumentException("The Playable is invalid. It has either been Disposed or was never created.");
    return false;
}

bool PlayableHandleIsValidAndNotNull(const PlayableHandle& handle, ScriptingExceptionPtr* exception)
{
    if (!PlayableHandleIsValid(handle, exception))
        return false;
    if (!handle.IsNull())
        return true;
    if (exception != nullptr)
        *exception = ScriptingCreateArgumentNullException("The Playable is null.");
    return false;
}

ScriptingObjectPtr PlayableHandleGetPlayableType(const PlayableHandle& handle, ScriptingExceptionPtr* exception)
{
    if (!PlayableHandleIsValidAndNotNull(handle, exception) || handle.node->playable == nullptr)
        return nullptr;
    return ScriptingClassToSystemType(handle.node->playable->GetManagedPlayableClass());
}
