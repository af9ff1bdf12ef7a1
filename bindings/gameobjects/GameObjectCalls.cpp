/*
 * Turns requests from the wrappers into calls on the script layer. A component query is packed
 * into one argument record and run, a fast-path result is stored in the managed caller's slot, and
 * a message goes out by one of three routes. The functions keep no state between calls.
 */
#include "bindings/gameobjects/GameObjectCalls.h"

#include "bindings/frame/ScriptingArguments.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "objects/gameobjects/GameObject.h"
#include "scripting/scripts/ComponentQueries.h"
#include "scripting/scripts/ScriptMessages.h"

ScriptingObjectPtr RunComponentQuery(GameObject& host, ScriptingObjectPtr type, ScriptingObjectPtr resultList,
                                     const ComponentQueryFlags& flags, ScriptingExceptionPtr& exception)
{
    ScriptingGetComponentsArgs args;
    args.gameObject = &host;
    // Managed references are stored through the barrier, not by plain assignment, so that the
    // garbage collector learns of them.
    ScriptingWriteBarrier(&args.type, type);
    ScriptingWriteBarrier(&args.resultList, resultList);
    args.recursive = flags.recursive;
    args.single = flags.single;
    args.includeInactive = flags.includeInactive;
    args.direction = flags.direction;
    args.elementTypeFromSearch = flags.typedResultArray;
    return ScriptingGetComponentsOfType(args, exception);
}

void WriteFastPathResult(void* pastResultSlot, ScriptingObjectPtr result)
{
    // The address lies one past the slot, so one pointer is stepped back: with 8-byte pointers,
    // 0x1008 leads to a store at 0x1000.
    ScriptingWriteBarrier(static_cast<ScriptingObjectPtr*>(pastResultSlot) - 1, result);
}

void SendScriptMessage(GameObject& gameObject, ScriptMessageRoute route, ScriptingStringArgument& methodName,
                       ScriptingObjectPtr value)
{
    // A name holding a NUL is no method's; cut there it would be another's.
    const char* name = methodName.EnsureConvertedName();
    // Without a usable name the call ends quietly, with no message sent and no exception.
    if (name == nullptr)
        return;
    switch (route)
    {
    case ScriptMessageRoute::Self:
        SendMessageToScripts(gameObject, name, value);
        break;
    case ScriptMessageRoute::Upwards:
        SendMessageUpwardsToScripts(gameObject, name, value);
        break;
    case ScriptMessageRoute::Broadcast:
        BroadcastMessageToScripts(gameObject, name, value);
        break;
    }
}
