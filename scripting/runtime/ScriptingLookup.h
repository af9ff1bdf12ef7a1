#pragma once

// Managed classes and methods by name: (assembly file name, namespace, class
// name), nested classes as a path joined by "/". The optional forms are silent;
// the required and core-library forms log one error on a miss. All answer null
// on a miss and never throw.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

// The process-wide list of scripting assemblies; the position is the assembly index.
void SetScriptingAssemblyList(const dynamic_array<core::string>& names, const dynamic_array<int32_t>& types);
int32_t GetScriptingAssemblyCount();
const dynamic_array<core::string>& GetScriptingAssemblyNames();
const dynamic_array<int32_t>& GetScriptingAssemblyTypes();
// Assemblies whose type has one of these bits are searched as a fallback.
constexpr int32_t kScriptingAssemblyFallbackTypes = 6;

ScriptingClassPtr ScriptingFindClassInAssembly(const char* assembly, const char* nameSpace, const char* name);
ScriptingClassPtr ScriptingFindClassOptional(const char* assembly, const char* nameSpace, const char* name);
ScriptingClassPtr ScriptingFindClassRequired(const char* assembly, const char* nameSpace, const char* name);
ScriptingMethodPtr ScriptingFindMethodOptional(const char* assembly, const char* nameSpace, const char* className,
                                               const char* methodName);
ScriptingMethodPtr ScriptingFindMethodRequired(const char* assembly, const char* nameSpace, const char* className,
                                               const char* methodName);
ScriptingClassPtr FindCorlibClass(const char* nameSpace, const char* name);
ScriptingMethodPtr FindCorlibMethod(const char* nameSpace, const char* className, const char* methodName);
// The class of a native engine type in "ZerozaEngine.<module>Module.dll", trying the engine namespaces in turn.
ScriptingClassPtr FindEngineModuleClass(const char* className, const char* moduleName);

// Core-library classes read without a lookup. Slot 9 is never filled.
struct SystemClassesRecord
{
    ScriptingImagePtr engineCoreImage;
    ScriptingClassPtr enumClass;
    ScriptingClassPtr iEnumerator;
    ScriptingClassPtr systemObject;
    ScriptingClassPtr systemType;
    ScriptingClassPtr valueType;
    ScriptingClassPtr attribute;
    ScriptingClassPtr fixedBufferAttribute;
    ScriptingClassPtr gcHandle;
    void* unused9;
    ScriptingClassPtr intPtr;
    ScriptingClassPtr uInt16;
    ScriptingClassPtr uInt32;
    ScriptingClassPtr uInt64;
    ScriptingClassPtr int16;
    ScriptingClassPtr int32;
    ScriptingClassPtr int64;
    ScriptingClassPtr boolean;
    ScriptingClassPtr delegate;
    ScriptingClassPtr multicastDelegate;
    ScriptingClassPtr attributeUsageAttribute;
    ScriptingClassPtr hashtable;
    ScriptingClassPtr arrayList;
    ScriptingClassPtr dateTime;
    ScriptingClassPtr iDictionary;
    ScriptingClassPtr iList;
    ScriptingClassPtr sByte;
    ScriptingClassPtr byte;
    ScriptingClassPtr charClass;
    ScriptingClassPtr string;
    ScriptingClassPtr single;
    ScriptingClassPtr singleArray;
    ScriptingClassPtr doubleClass;
    ScriptingMethodPtr iEnumeratorMoveNext;
    ScriptingMethodPtr iEnumeratorGetCurrent;
    ScriptingMethodPtr iDisposableDispose;
};
static_assert(sizeof(SystemClassesRecord) == 36 * sizeof(void*));

SystemClassesRecord& GetMonoManagerCommonClasses();
void FillSystemClasses(SystemClassesRecord& record);
