#pragma once

// Validity checks of playable handles for the playable bindings. A handle names
// a registry node of the playable system by pointer and version; the node's
// version moves on when its playable is destroyed.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"

// The playable system's playables answer which managed class stands for them.
class Playable
{
public:
    virtual ScriptingClassPtr GetManagedPlayableClass() const = 0;

protected:
    ~Playable() = default;
};

struct PlayableRegistryNode
{
    uint32_t version = 0;
    Playable* playable = nullptr;
};

struct PlayableHandle
{
    PlayableRegistryNode* node = nullptr;
    uint32_t version = 0;

    bool IsNull() const { return node == nullptr && version == 0; }
};

// The null handle is valid. A failed check fills the exception slot when one is
// given and never throws.
bool PlayableHandleIsValid(const PlayableHandle& handle, ScriptingExceptionPtr* exception);
bool PlayableHandleIsValidAndNotNull(const PlayableHandle& handle, ScriptingExceptionPtr* exception);
// The System.Type of the playable's managed class, or null when the handle fails the checks.
ScriptingObjectPtr PlayableHandleGetPlayableType(const PlayableHandle& handle, ScriptingExceptionPtr* exception);
