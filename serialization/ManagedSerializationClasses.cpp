/*
 * Fills one file-local table of class pointers by looking each class up by name in the core
 * module's assembly, and hands the table out by const reference. Its entries are null until the
 * lookup has run. A later run overwrites the same table, so a reference already held shows the new
 * classes, while a pointer copied from it does not.
 */
#include "serialization/ManagedSerializationClasses.h"

#include "scripting/runtime/ScriptingLookup.h"

namespace
{
ManagedSerializationClasses gClasses;

ScriptingClassPtr FindCoreClass(const char* nameSpace, const char* name)
{
    return ScriptingFindClassInAssembly("ZerozaEngine.CoreModule.dll", nameSpace, name);
}
}

const ManagedSerializationClasses& GetManagedSerializationClasses()
{
    return gClasses;
}

void LookUpManagedSerializationClasses()
{
    gClasses.engineObject = FindCoreClass("ZerozaEngine", "Object");
    gClasses.component = FindCoreClass("ZerozaEngine", "Component");
    gClasses.serializeField = FindCoreClass("ZerozaEngine", "SerializeField");
    gClasses.serializeReference = FindCoreClass("ZerozaEngine", "SerializeReference");
    gClasses.serializationCallbackReceiver = FindCoreClass("ZerozaEngine", "ISerializationCallbackReceiver");
    gClasses.formerlySerializedAs = FindCoreClass("ZerozaEngine.Serialization", "FormerlySerializedAsAttribute");
    gClasses.extensionOfNativeClass = FindCoreClass("ZerozaEngine", "ExtensionOfNativeClassAttribute");
}
