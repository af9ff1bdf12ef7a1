#pragma once

// The core-module classes the field serializer recognises, looked up when the
// transfer kinds are registered (after the assemblies are open).

#include "core/scripting/ScriptingTypes.h"

struct ManagedSerializationClasses
{
    ScriptingClassPtr engineObject = nullptr;
    ScriptingClassPtr component = nullptr;
    ScriptingClassPtr serializeField = nullptr;
    ScriptingClassPtr serializeReference = nullptr;
    ScriptingClassPtr serializationCallbackReceiver = nullptr;
    ScriptingClassPtr formerlySerializedAs = nullptr;
    ScriptingClassPtr extensionOfNativeClass = nullptr;
};

const ManagedSerializationClasses& GetManagedSerializationClasses();
// Looks the classes up again (after the assemblies were reopened).
void LookUpManagedSerializationClasses();
