/*
 * Calls a script method with at most one loosely typed argument, and finds methods by name through
 * a cache. InvokeScriptMethodWithArgument checks the parameter count and by-ref parameters first,
 * then lets AddArgument pass the argument directly or as a converted number; whatever does not fit
 * goes to a managed helper that invokes the member by name. FindMethodByNameCached remembers hits
 * and misses per class and name. Its cache exists only between the initialize and cleanup
 * callbacks at the end of the namespace, and is emptied before a domain unload.
 */
#include "scripting/scripts/ScriptMethodInvocation.h"

#include <xxhash.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log/Log.h"
#include "core/math/SaturatedInt32.h"
#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "scripting/calls/ScriptingMethodCall.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
// Runtime type codes of parameters.
enum TypeCode : int32_t
{
    kTypeFirstPrimitive = 2,
    kTypeInt32 = 8,
    kTypeSingle = 12,
    kTypeDouble = 13,
    kTypeString = 14,
    kTypeValueType = 17,
    kTypeClass = 18,
    kTypeObject = 28,
};

void LogCallError(const ScriptCallTarget& target, const char* methodName, const std::string& reason)
{
    // The entry holds only a pointer to this text, so the string has to stay alive until
    // LogMessage returns.
    const std::string message = std::string("Failed to call function ") + methodName + " of class " + target.className +
                                "\n" + reason;
    LogEntry entry;
    entry.message = message.c_str();
    entry.mode = kLogError;
    entry.instanceID = target.instanceID;
    LogMessage(entry);
}

// A new box of the parameter's numeric type, or null for a pair the engine does not convert.
ScriptingObjectPtr ConvertNumber(int32_t parameterCode, ScriptingObjectPtr argument, int32_t argumentCode)
{
    // The value travels through a double, which holds every int32 and float exactly, so precision
    // is lost only when writing the target type. An int 3 for a float parameter is read as 3.0 and
    // boxed as 3.0f; an int 16777217 becomes 16777216.0f.
    const void* data = ScriptingObjectUnbox(argument);
    double value;
    if (argumentCode == kTypeInt32)
        value = *static_cast<const int32_t*>(data);
    else if (argumentCode == kTypeSingle)
        value = *static_cast<const float*>(data);
    else if (argumentCode == kTypeDouble)
        value = *static_cast<const double*>(data);
    else
        return nullptr;
    if (parameterCode == argumentCode)
        return nullptr;
    const SystemClassesRecord& classes = GetMonoManagerCommonClasses();
    ScriptingClassPtr boxClass = nullptr;
    if (parameterCode == kTypeDouble)
        boxClass = classes.doubleClass;
    else if (parameterCode == kTypeSingle)
        boxClass = classes.single;
    else if (parameterCode == kTypeInt32)
        boxClass = classes.int32;
    // None without the class, nor on a full managed heap.
    ScriptingObjectPtr box = boxClass != nullptr ? ScriptingObjectNew(boxClass) : nullptr;
    // A parameter of any other numeric type also ends here, as no box class was chosen for it.
    if (box == nullptr)
        return nullptr;
    void* slot = ScriptingObjectUnbox(box);
    if (parameterCode == kTypeDouble)
        *static_cast<double*>(slot) = value;
    else if (parameterCode == kTypeSingle)
        *static_cast<float*>(slot) = static_cast<float>(value);
    else
        *static_cast<int32_t*>(slot) = SaturatedInt32(value);
    return box;
}

// Adds the argument the way the parameter takes it; false when it cannot be passed as it is.
bool AddArgument(ScriptingCallArgs& arguments, ScriptingTypePtr parameterType, ScriptingObjectPtr argument)
{
    // Each false is returned before anything has been added, so the caller can still choose
    // another way to make the call.
    const int32_t code = ScriptingTypeGetTypeEnum(parameterType);
    const ScriptingClassPtr parameterClass = ScriptingClassFromType(parameterType);
    const ScriptingClassPtr argumentClass = ScriptingObjectGetClass(argument);
    const int32_t argumentCode = ScriptingTypeGetTypeEnum(ScriptingClassGetType(argumentClass));
    if (code >= kTypeFirstPrimitive && code <= kTypeDouble)
    {
        if (argumentCode == code)
        {
            // The pointer leads into the boxed argument itself, not to a copy, so the box has to
            // live until the call is made.
            arguments.AddRawPointer(ScriptingObjectUnbox(argument));
            return true;
        }
        ScriptingObjectPtr converted = ConvertNumber(code, argument, argumentCode);
        if (converted == nullptr)
            return false;
        arguments.AddRawPointer(ScriptingObjectUnbox(converted));
        return true;
    }
    switch (code)
    {
        case kTypeString:
            if (argumentClass != GetMonoManagerCommonClasses().string)
                return false;
            arguments.AddObject(argument);
            return true;
        case kTypeValueType:
            // Value types need the exact class, since the method reads the unboxed bytes as its
            // own parameter type.
            if (argumentClass != parameterClass)
                return false;
            arguments.AddRawPointer(ScriptingObjectUnbox(argument));
            return true;
        case kTypeClass:
            if (argumentClass != parameterClass && !ScriptingClassIsSubclassOf(argumentClass, parameterClass))
                return false;
            arguments.AddObject(argument);
            return true;
        case kTypeObject:
            arguments.AddObject(argument);
            return true;
        default:
            return false;
    }
}

// Keyed by the name itself, not only its hash: two names with one hash are two entries.
struct MethodNameKey
{
    ScriptingClassPtr klass;
    std::string name;
};
struct MethodNameProbe
{
    ScriptingClassPtr klass;
    std::string_view name;
};
// With is_transparent here and in the equality, find() accepts a probe that only views the name,
// so a hit builds no std::string.
struct MethodNameKeyHash
{
    using is_transparent = void;
    size_t operator()(const MethodNameProbe& probe) const
    {
        // The record is hashed as raw bytes. The 64-bit nameHash leaves no padding after an 8-byte
        // class pointer; stray padding bytes could give equal keys different hashes.
        const struct
        {
            ScriptingClassPtr klass;
            uint64_t nameHash;
        } record{probe.klass, XXH32(probe.name.data(), probe.name.size(), kScriptMethodNameHashSeed)};
        return XXH32(&record, sizeof(record), kScriptMethodNameHashSeed);
    }
    // Goes through the probe overload, because a stored key and a probe for the same name must
    // hash alike or the lookup would miss.
    size_t operator()(const MethodNameKey& key) const { return (*this)(MethodNameProbe{key.klass, key.name}); }
};
struct MethodNameKeyEqual
{
    using is_transparent = void;
    static MethodNameProbe View(const MethodNameKey& key) { return {key.klass, key.name}; }
    static const MethodNameProbe& View(const MethodNameProbe& probe) { return probe; }
    template<typename A, typename B>
    bool operator()(const A& a, const B& b) const
    {
        return View(a).klass == View(b).klass && View(a).name == View(b).name;
    }
};
using MethodNameCache = std::unordered_map<MethodNameKey, ScriptingMethodPtr, MethodNameKeyHash, MethodNameKeyEqual>;

MethodNameCache* gMethodNameCache = nullptr;
// Names come from scripts and the host: a miss per new or huge name must not grow the cache without end.
constexpr size_t kMaxCachedMisses = 4096;
constexpr size_t kMaxCachedMissNameLength = 1024;
size_t gCachedMisses = 0;

void ClearScriptMethodNameCache()
{
    // Swapping with an empty map also gives back the bucket array, which clear() may keep. Found
    // methods go along with the misses, so the miss count restarts at zero.
    MethodNameCache().swap(*gMethodNameCache);
    gCachedMisses = 0;
}

AutoInitializeAndCleanup gMethodNameCacheRecord(
    [](void*) {
        gMethodNameCache = new MethodNameCache();
        // Entries hold the runtime's class and method pointers, which must not be used once their
        // domain is gone.
        GetGlobalCallbacks().beforeDomainUnload.Register(ClearScriptMethodNameCache);
    },
    [](void*) {
        GetGlobalCallbacks().beforeDomainUnload.Unregister(ClearScriptMethodNameCache);
        delete gMethodNameCache;
        gMethodNameCache = nullptr;
    },
    0);
}  // namespace

const char* ByRefParameterKeyword(ScriptingTypePtr type)
{
    // Meant for by-ref types only: whatever is neither "in" nor "out" comes back as "ref".
    return ScriptingTypeIsInRef(type) ? "in" : ScriptingTypeIsOutRef(type) ? "out" : "ref";
}

ScriptingObjectPtr InvokeScriptMethodWithArgument(const ScriptCallTarget& target, ScriptingMethodPtr method,
                                                  ScriptingObjectPtr argument, ScriptingExceptionPtr& exception)
{
    const int32_t parameterCount = ScriptingMethodGetParamCount(method);
    const char* methodName = ScriptingMethodGetName(method);
    ScriptingMethodCall call;
    call.InitWithTarget(target.instance, method);
    call.logException = 0;
    // Checked first, so a parameterless method is called whether or not an argument came with the
    // message; the argument is then dropped.
    if (parameterCount == 0)
        return call.Invoke(exception);
    if (argument == nullptr)
    {
        LogCallError(target, methodName, std::string("Calling function ") + methodName + " with no parameters but the function requires " +
                                             std::to_string(parameterCount) + ".");
        return nullptr;
    }
    if (parameterCount > 1)
    {
        LogCallError(target, methodName, std::string("Calling function ") + methodName + " with 1 parameter but the function requires " +
                                             std::to_string(parameterCount) + ".");
        return nullptr;
    }
    ScriptingTypePtr parameterType = ScriptingMethodGetParamType(method, 0);
    if (ScriptingTypeIsByRef(parameterType))
    {
        LogCallError(target, methodName, std::string("Calling function ") + methodName + " with '" + ByRefParameterKeyword(parameterType) +
                                             "' parameter is not supported.");
        return nullptr;
    }
    if (!AddArgument(call.arguments, parameterType, argument))
    {
        // The call was set up for the target's own method, so it is replaced by one to the static
        // helper, which takes instance, method name and argument in that order. The assignment
        // also overwrites logException, hence setting it again.
        call = ScriptingMethodCall();
        call.InitStatic(GetCoreScriptingClasses()->setupCoroutine_InvokeMember);
        call.logException = 0;
        call.arguments.AddObject(target.instance);
        call.arguments.AddManagedString(ScriptingStringNew(methodName));
        call.arguments.AddObject(argument);
    }
    return call.Invoke(exception);
}

size_t GetScriptMethodNameCacheSize()
{
    return gMethodNameCache->size();
}

ScriptingMethodPtr FindMethodByNameCached(ScriptingClassPtr klass, const char* name)
{
    // A null managed string names no method; the key cannot be built from it.
    if (name == nullptr)
        return nullptr;
    const auto found = gMethodNameCache->find(MethodNameProbe{klass, name});
    // A remembered miss is stored as a null method, so null is a valid answer here and spares
    // another search.
    if (found != gMethodNameCache->end())
        return found->second;
    ScriptingMethodPtr method = ScriptingFindMethodWithOptions(klass, name, -1, 1, nullptr);
    if (method == nullptr)
    {
        if (std::strlen(name) > kMaxCachedMissNameLength)
            return nullptr;
        // Found methods are few, as the classes declare them; misses start over.
        if (gCachedMisses >= kMaxCachedMisses)
            ClearScriptMethodNameCache();
        // Only misses are counted. With 4096 remembered, the next one empties the cache, is
        // counted as 1 and becomes its first entry.
        ++gCachedMisses;
    }
    // The key copies the name, so the caller's string need not outlive this call.
    gMethodNameCache->emplace(MethodNameKey{klass, name}, method);
    return method;
}
