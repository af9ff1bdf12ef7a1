/*
 * Finds managed classes and methods by name and, in the required and corlib forms, logs misses.
 * Script assembly lookups go through the ScriptingAssemblies object, one assembly at a time;
 * corlib lookups ask the core library directly. Method lookups resolve the class first, and the
 * required forms wrap the optional ones, adding only the error. Two pieces of process-wide state
 * live here without a lock: the assembly list, replaced as a whole, and the system class record,
 * null until it is filled.
 */
#include "scripting/runtime/ScriptingLookup.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "scripting/calls/ScriptingAssemblies.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
// Names come from scripts and stored data: each is printed up to this many bytes, so a
// huge one neither costs its whole length per report nor crowds the rest of the message out.
constexpr int kShownNameLength = 1024;

// Parallel arrays: entry i of both describes assembly i, so they are replaced together.
struct ScriptingAssemblyList
{
    dynamic_array<core::string> names{MemLabelId::ScriptManager};
    dynamic_array<int32_t> types{MemLabelId::ScriptManager};
};

ScriptingAssemblyList& AssemblyList()
{
    static ScriptingAssemblyList list;
    return list;
}

// Static storage starts zeroed, so a class read before the fill is null.
SystemClassesRecord gSystemClasses;
}

// Copies both arrays over the old list. The arguments must not be the references the getters
// return: the stored names are cleared before the copying starts, so passing them back in would
// lose them.
void SetScriptingAssemblyList(const dynamic_array<core::string>& names, const dynamic_array<int32_t>& types)
{
    ScriptingAssemblyList& list = AssemblyList();
    list.names.clear_dealloc();
    for (const core::string& name : names)
        list.names.push_back(core::string(name, MemLabelId::ScriptManager));
    list.types.assign(types.begin(), types.end());
}

int32_t GetScriptingAssemblyCount() { return static_cast<int32_t>(AssemblyList().names.size()); }
const dynamic_array<core::string>& GetScriptingAssemblyNames() { return AssemblyList().names; }
const dynamic_array<int32_t>& GetScriptingAssemblyTypes() { return AssemblyList().types; }

// Also null while there is no ScriptingAssemblies object. The name is passed on whole; only
// ScriptingFindClassOptional splits a "/" path.
ScriptingClassPtr ScriptingFindClassInAssembly(const char* assembly, const char* nameSpace, const char* name)
{
    ScriptingAssemblies* assemblies = GetScriptingAssemblies();
    return assemblies != nullptr ? assemblies->GetClassFromAssembly(assembly, nameSpace, name) : nullptr;
}

// Walks a nested path from the outside in. For "A/B/C", A is looked up in the assembly, then B
// among A's nested types, then C among B's. A miss at one level ends the walk with null.
ScriptingClassPtr ScriptingFindClassOptional(const char* assembly, const char* nameSpace, const char* name)
{
    if (std::strchr(name, '/') == nullptr)
        return ScriptingFindClassInAssembly(assembly, nameSpace, name);

    core::string path(name, MemLabelId::TempAlloc);
    const char* cursor = path.c_str();
    const char* slash = std::strchr(cursor, '/');
    // The namespace applies to the outermost class alone; nested types are found through the class
    // around them.
    core::string outer(cursor, static_cast<size_t>(slash - cursor), MemLabelId::TempAlloc);
    ScriptingClassPtr klass = ScriptingFindClassInAssembly(assembly, nameSpace, outer.c_str());
    cursor = slash + 1;
    // With "B/C" left, length is 1 and the cursor moves past B and the slash to "C"; there strlen
    // gives the length and the cursor stops at the terminator. A trailing slash, as in "A/",
    // leaves nothing to search and yields A.
    while (klass != nullptr && *cursor != '\0')
    {
        slash = std::strchr(cursor, '/');
        const size_t length = slash != nullptr ? static_cast<size_t>(slash - cursor) : std::strlen(cursor);
        ScriptingClassPtr outerClass = klass;
        klass = nullptr;
        void* iterator = nullptr;
        while (ScriptingClassPtr nested = brelt_class_get_nested_types(outerClass, &iterator))
        {
            const char* nestedName = ScriptingClassGetName(nested);
            // The segment is not terminated, so lengths are compared before the bytes; this also
            // keeps "Foo" from matching "FooBar". An empty segment, as in "A//B", matches nothing
            // and gives null.
            if (length != 0 && std::strlen(nestedName) == length && std::memcmp(nestedName, cursor, length) == 0)
            {
                klass = nested;
                break;
            }
        }
        cursor += length;
        if (*cursor == '/')
            ++cursor;
    }
    return klass;
}

ScriptingClassPtr ScriptingFindClassRequired(const char* assembly, const char* nameSpace, const char* name)
{
    ScriptingClassPtr klass = ScriptingFindClassOptional(assembly, nameSpace, name);
    if (klass == nullptr)
        LogFormat(kLogError, "Unable to find type [%.*s]%.*s.%.*s", kShownNameLength, assembly, kShownNameLength, nameSpace,
                  kShownNameLength, name);
    return klass;
}

ScriptingMethodPtr ScriptingFindMethodOptional(const char* assembly, const char* nameSpace, const char* className,
                                               const char* methodName)
{
    ScriptingClassPtr klass = ScriptingFindClassOptional(assembly, nameSpace, className);
    return klass != nullptr ? ScriptingFindMethod(klass, methodName, -1) : nullptr;
}

// A missing class and a missing method give the same single error, because the class is resolved
// through the silent form.
ScriptingMethodPtr ScriptingFindMethodRequired(const char* assembly, const char* nameSpace, const char* className,
                                               const char* methodName)
{
    ScriptingMethodPtr method = ScriptingFindMethodOptional(assembly, nameSpace, className, methodName);
    if (method == nullptr)
        LogFormat(kLogError, "Unable to find method %.*s in [%.*s]%.*s.%.*s", kShownNameLength, methodName, kShownNameLength,
                  assembly, kShownNameLength, nameSpace, kShownNameLength, className);
    return method;
}

ScriptingClassPtr FindCorlibClass(const char* nameSpace, const char* name)
{
    ScriptingClassPtr klass = ScriptingClassFromName(ScriptingGetCorlib(), nameSpace, name);
    if (klass == nullptr)
        LogFormat(kLogError, "Unable to find corlib type %.*s.%.*s", kShownNameLength, nameSpace, kShownNameLength, name);
    return klass;
}

// Looks the class up itself instead of through FindCorlibClass, which would add a second error
// when the class is missing.
ScriptingMethodPtr FindCorlibMethod(const char* nameSpace, const char* className, const char* methodName)
{
    ScriptingClassPtr klass = ScriptingClassFromName(ScriptingGetCorlib(), nameSpace, className);
    ScriptingMethodPtr method = klass != nullptr ? ScriptingFindMethod(klass, methodName, -1) : nullptr;
    if (method == nullptr)
        LogFormat(kLogError, "Unable to find method %.*s in corlib %.*s.%.*s", kShownNameLength, methodName, kShownNameLength,
                  nameSpace, kShownNameLength, className);
    return method;
}

// Module "Audio" gives "ZerozaEngine.AudioModule.dll". The namespaces are tried in array order and
// the first hit wins, so reordering them can change the answer for a name present in two. A miss
// costs 15 lookups and is not logged here.
ScriptingClassPtr FindEngineModuleClass(const char* className, const char* moduleName)
{
    static const char* const kNamespaces[] = {
        "ZerozaEngine", "ZerozaEngine.Audio", "ZerozaEngine.Playables", "ZerozaEngine.Playables.Audio",
        "ZerozaEngine.O2D", "ZerozaEngine.AI", "ZerozaEngine.Profiling", "ZerozaEngine.XR", "ZerozaEngine.Rendering",
        "ZerozaEngine.Experimental.Rendering", "ZerozaEngine.Animations", "ZerozaEngine.Tilemaps",
        "ZerozaEngine.Experimental.O2D", "ZerozaEngine.Video", "ZerozaEngine.VFX",
    };
    core::string assembly = FormatToString("ZerozaEngine.%sModule.dll", moduleName);
    for (const char* nameSpace : kNamespaces)
    {
        if (ScriptingClassPtr klass = ScriptingFindClassInAssembly(assembly.c_str(), nameSpace, className))
            return klass;
    }
    return nullptr;
}

SystemClassesRecord& GetMonoManagerCommonClasses() { return gSystemClasses; }

// A missing class logs its own error and leaves null in its field, and the rest are still filled.
// engineCoreImage and unused9 are not written here and keep what the caller had.
void FillSystemClasses(SystemClassesRecord& r)
{
    r.iEnumerator = FindCorlibClass("System.Collections", "IEnumerator");
    r.systemObject = FindCorlibClass("System", "Object");
    r.systemType = FindCorlibClass("System", "Type");
    r.valueType = FindCorlibClass("System", "ValueType");
    r.attribute = FindCorlibClass("System", "Attribute");
    r.string = FindCorlibClass("System", "String");
    r.int32 = FindCorlibClass("System", "Int32");
    r.single = FindCorlibClass("System", "Single");
    r.doubleClass = FindCorlibClass("System", "Double");
    r.sByte = FindCorlibClass("System", "SByte");
    r.byte = FindCorlibClass("System", "Byte");
    r.charClass = FindCorlibClass("System", "Char");
    r.intPtr = FindCorlibClass("System", "IntPtr");
    r.uInt16 = FindCorlibClass("System", "UInt16");
    r.uInt32 = FindCorlibClass("System", "UInt32");
    r.uInt64 = FindCorlibClass("System", "UInt64");
    r.int16 = FindCorlibClass("System", "Int16");
    r.int64 = FindCorlibClass("System", "Int64");
    r.boolean = FindCorlibClass("System", "Boolean");
    r.delegate = FindCorlibClass("System", "Delegate");
    r.multicastDelegate = FindCorlibClass("System", "MulticastDelegate");
    r.attributeUsageAttribute = FindCorlibClass("System", "AttributeUsageAttribute");
    r.hashtable = FindCorlibClass("System.Collections", "Hashtable");
    r.arrayList = FindCorlibClass("System.Collections", "ArrayList");
    r.iList = FindCorlibClass("System.Collections", "IList");
    r.iDictionary = FindCorlibClass("System.Collections", "IDictionary");
    r.dateTime = FindCorlibClass("System", "DateTime");
    r.fixedBufferAttribute = FindCorlibClass("System.Runtime.CompilerServices", "FixedBufferAttribute");
    r.gcHandle = FindCorlibClass("System.Runtime.InteropServices", "GCHandle");
    r.iEnumeratorMoveNext = FindCorlibMethod("System.Collections", "IEnumerator", "MoveNext");
    r.iEnumeratorGetCurrent = FindCorlibMethod("System.Collections", "IEnumerator", "get_Current");
    r.iDisposableDispose = FindCorlibMethod("System", "IDisposable", "Dispose");
    r.enumClass = FindCorlibClass("System", "Enum");
    // Must follow the lookup of single, its element class; rank 1 makes it the class of float[].
    r.singleArray = r.single != nullptr ? ScriptingArrayClassGet(r.single, 1) : nullptr;
}
