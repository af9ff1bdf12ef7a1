/*
 * Starts and stops the object model around the type registry, which the process initialize
 * callbacks create, so these run before any registry call.
 */
#include "objects/types/ObjectModelStartup.h"

#include <mutex>

#include "core/threads/Thread.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/ClassRegistration.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/Object.h"
#include "objects/types/TypeRegistry.h"

void StartObjectModel()
{
    SetCurrentThreadAsMainThread();
    ExecuteInitializeCallbacks();
    RegisterAllNativeClasses();
    GetTypeRegistry()->AssignRuntimeTypeIndices();
    GetMessageHandlerRegistry().SetRoot(&Object::GetTypeInfo());
    GetTypeRegistry()->CallInitializeCallbacks();
    GetTypeRegistry()->CallPostInitializeCallbacks();
    GetMessageHandlerRegistry().ResolveMessageCallbacks();
}

void StartObjectModelOnce()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first start finishes; StopObjectModel does not reset
    // the flag.
    std::call_once(once, [] { StartObjectModel(); });
}

void StopObjectModel()
{
    GetMessageHandlerRegistry().Clear();
    GetTypeRegistry()->CallCleanupCallbacks();
    // Comes last because CleanupObjectSystem, run from here, destroys the type registry.
    ExecuteCleanupCallbacks();
}
