/*
 * Builds and shares one record per managed class, holding its kind, its accepted callbacks and its
 * execution order. GetOrCreateMonoScriptCache asks the class map first; on a miss
 * BuildMonoScriptCache classifies the class, gathers its methods by name, filters them through the
 * signature checks into a slot table, and the result is offered to the map. Threads may build the
 * same class at once, in which case the map's entry wins and the spare is released. Built-in names
 * must be registered before a class is built, since finished tables are not revisited.
 */
#include "scripting/scripts/MonoScriptCache.h"

#include <xxhash.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "objects/types/MessageIdentifier.h"
#include "objects/types/Object.h"
#include "scripting/calls/ScriptingNativeTypes.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/ScriptCacheMap.h"
#include "scripting/scripts/ScriptMethodInvocation.h"

namespace
{
constexpr int32_t kScriptErrorMode = kLogError | kLogCompileError;
constexpr const char* kScriptErrorFile = "./scripting/ScriptMethodCache.cpp";

struct BuiltinMethod
{
    const char* name;
    // When set, it replaces the default checks for parameters and coroutines entirely.
    ScriptMethodChecker checker;
};

ScriptingMethodPtr CheckRenderImage(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* script);
ScriptingMethodPtr CheckAudioFilterRead(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* script);

// Positions must match ScriptMethodSlot, as the slot number is the index. The 19 entries cover
// slots 0 to 18; slots 19 to 25 start with null names and are skipped until registered. "Start"
// appears twice, at 5 for the plain call and at 11 for the coroutine.
BuiltinMethod gBuiltinMethods[kBuiltinScriptMethodCount] = {
    {"Update", nullptr},
    {"LateUpdate", nullptr},
    {"FixedUpdate", nullptr},
    {"Awake", nullptr},
    {"__internalAwake", nullptr},
    {"Start", nullptr},
    {"OnRenderObject", nullptr},
    {"OnEnable", nullptr},
    {"OnEnableINTERNAL", nullptr},
    {"OnDisable", nullptr},
    {"OnDisableINTERNAL", nullptr},
    {"Start", nullptr},
    {"OnRenderImage", CheckRenderImage},
    {"OnDrawGizmos", nullptr},
    {"OnGUI", nullptr},
    {"OnValidate", nullptr},
    {"OnDestroy", nullptr},
    {"OnAudioFilterRead", CheckAudioFilterRead},
    {"OnDidApplyAnimationProperties", nullptr},
};

int32_t InstanceIDOf(const Object* script) { return script != nullptr ? script->GetInstanceID() : 0; }

void LogScriptError(const std::string& message, const Object* script)
{
    LogEntry entry;
    entry.message = message.c_str();
    entry.file = kScriptErrorFile;
    entry.mode = kScriptErrorMode;
    entry.instanceID = InstanceIDOf(script);
    LogMessage(entry);
}

ScriptingClassPtr ParameterClass(ScriptingMethodPtr method, int32_t index)
{
    return ScriptingClassFromType(ScriptingMethodGetParamType(method, index));
}

ScriptingMethodPtr CheckRenderImage(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* script)
{
    const CoreScriptingClasses* core = GetCoreScriptingClasses();
    const ScriptingClassPtr expected[] = {core->renderTexture, core->renderTexture};
    return CheckScriptMethodParameters(method, klass, expected, 2, script) ? method : nullptr;
}

ScriptingMethodPtr CheckAudioFilterRead(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* script)
{
    const SystemClassesRecord& system = GetMonoManagerCommonClasses();
    // The accepted handler takes a float array and an int, in that order.
    const ScriptingClassPtr expected[] = {system.singleArray, system.int32};
    return CheckScriptMethodParameters(method, klass, expected, 2, script) ? method : nullptr;
}

// A class table entry stays null when its module is not loaded.
bool DerivesFrom(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    return base != nullptr && ScriptingClassIsSubclassOf(klass, base);
}

bool IsNativeClassExtension(ScriptingClassPtr klass)
{
    const CoreScriptingClasses* core = GetCoreScriptingClasses();
    if (!DerivesFrom(klass, core->component) || core->extensionOfNativeClassAttribute == nullptr)
        return false;
    // The attribute may sit on a base class, so the walk covers the parents too, stopping before
    // the component class itself.
    for (ScriptingClassPtr c = klass; c != nullptr && c != core->component; c = ScriptingClassGetParent(c))
        if (ScriptingClassHasAttribute(c, core->extensionOfNativeClassAttribute))
            return true;
    return false;
}

// Order decides the answer: an abstract or generic class is reported as such even when it derives
// from MonoBehaviour. Negative results mean the class cannot host callbacks, and the builder
// leaves its method table empty.
int32_t Classify(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return kScriptTypeScriptMissing;
    if (ScriptingClassIsAbstract(klass))
        return kScriptTypeClassIsAbstract;
    if (ScriptingClassIsGeneric(klass) || ScriptingClassIsInflated(klass))
        return kScriptTypeClassIsGeneric;
    const CoreScriptingClasses* core = GetCoreScriptingClasses();
    if (DerivesFrom(klass, core->monoBehaviour))
        return kScriptTypeMonoBehaviourDerived;
    if (DerivesFrom(klass, core->scriptableObject))
        return kScriptTypeScriptableObjectDerived;
    if (IsNativeClassExtension(klass))
        return kScriptTypeNativeClassExtension;
    return kScriptTypeNothingDerived;
}

struct MethodNameHash
{
    // Hashes exactly the bytes of the view, without a terminator. The keys are views of names that
    // the map does not own, so it is used only while a cache is being built.
    size_t operator()(std::string_view name) const { return XXH32(name.data(), name.size(), kScriptMethodNameHashSeed); }
};
using MethodNameMap = std::unordered_map<std::string_view, ScriptingMethodPtr, MethodNameHash>;

// The most derived declaration of a name wins; within one class the runtime's first.
// Open generic methods never could be called, so they neither enter nor hide.
MethodNameMap CollectInstanceMethods(ScriptingClassPtr klass)
{
    dynamic_array<ScriptingMethodPtr> collected(MemLabelId::DynamicArray);
    const ScriptingClassPtr engineObject = GetCoreScriptingClasses()->object;
    for (ScriptingClassPtr c = klass; c != nullptr; c = ScriptingClassGetParent(c))
    {
        // Methods pile up in one array, the class's own first and its bases' after, an order the
        // loop below depends on.
        ScriptingClassGetMethods(c, collected);
        // The engine's base object contributes its methods, but nothing above it does. A class
        // outside that hierarchy is walked to its root.
        if (c == engineObject)
            break;
    }
    MethodNameMap map;
    map.reserve(collected.size());
    // Runs backwards so that later writes come from more derived classes. If Player and its base
    // Enemy both declare Update, the array holds Player's at 0 and Enemy's at 1; Enemy's is stored
    // first, then overwritten. Overloads share one key, so a single one per name reaches the
    // checks. An empty array skips the loop.
    for (size_t i = collected.size(); i-- > 0;)
    {
        ScriptingMethodPtr method = collected[i];
        if (method != nullptr && ScriptingMethodIsInstance(method) && !ScriptingMethodIsOpenGeneric(method))
            map[ScriptingMethodGetName(method)] = method;
    }
    return map;
}

ScriptingMethodPtr FindIn(const MethodNameMap& map, const char* name)
{
    const auto found = map.find(name);
    return found != map.end() ? found->second : nullptr;
}

// Returns the method to store in the slot, or null to leave the callback unimplemented. A rejected
// method is not replaced by a base class's method of the same name, because the map kept only one.
ScriptingMethodPtr AcceptBuiltin(int32_t slot, ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* script)
{
    const BuiltinMethod& builtin = gBuiltinMethods[slot];
    if (builtin.checker != nullptr)
        return builtin.checker(method, klass, script);
    const std::string prefix = std::string("Script error (") + ScriptingClassGetName(klass) + "): " + builtin.name;
    if (ScriptingMethodGetParamCount(method) != 0)
    {
        LogScriptError(prefix + "() can not take parameters.", script);
        return nullptr;
    }
    if (ScriptMethodReturnsEnumerator(method))
    {
        // Start is tested once for each of its two slots. A version returning the enumerator
        // interface fills slot 11 alone and is dropped from slot 5 without an error, being legal;
        // one with an ordinary return passes both tests and fills both.
        if (slot == kScriptMethodCoroutineStart)
            return method;
        if (slot != kScriptMethodStart)
            LogScriptError(prefix + "() can not be a coroutine.", script);
        return nullptr;
    }
    return method;
}

// Why a one-parameter handler does not fit the message, or empty when it does.
std::string MessageParameterMismatch(const MessageIdentifier& message, ScriptingMethodPtr method)
{
    ScriptingTypePtr parameterType = ScriptingMethodGetParamType(method, 0);
    ScriptingClassPtr parameterClass = ScriptingClassFromType(parameterType);
    const char* typeName = message.parameterType->className;
    // Whatever its class: the value goes in itself, not the address of a slot holding it.
    if (ScriptingTypeIsByRef(parameterType))
    {
        return std::string(ByRefParameterKeyword(parameterType)) + " keyword is not allowed in " + typeName + " parameter.\n";
    }
    // A message may name an engine class explicitly; a parameter of exactly that class is accepted
    // before the native types are compared.
    if (message.parameterClassName != nullptr &&
        ScriptingFindClassInAssembly("ZerozaEngine.dll", "ZerozaEngine", message.parameterClassName) == parameterClass)
        return {};
    // System.Object can receive whatever the message carries.
    if (parameterClass == GetMonoManagerCommonClasses().systemObject)
        return {};
    const TypeInfo& messageType = *message.parameterType;
    const TypeInfo* parameterNativeType = parameterClass != nullptr ? GetNativeTypeOfClass(parameterClass) : nullptr;
    // A real native class accepts its bases' classes; a pseudo type only its own.
    if (messageType.size != 0 ? parameterNativeType != nullptr && IsDerivedFrom(messageType, *parameterNativeType)
                              : parameterNativeType == &messageType)
        return {};
    // There is no registered type to compare with, so the handler gets the benefit of the doubt.
    if (std::string_view(typeName) == "[UNREGISTERED]")
        return {};
    return std::string("This message parameter has to be of type: ") + typeName + "\n";
}

ScriptingMethodPtr AcceptMessage(const MessageIdentifier& message, ScriptingMethodPtr method, ScriptingClassPtr klass,
                                 const Object* script)
{
    // This warning comes before the signature checks, so it is logged even for a handler that is
    // then rejected.
    if (std::string_view(message.name) == "OnLevelWasLoaded")
    {
        const std::string warning = std::string(message.name) + " was found on " + ScriptingClassGetName(klass) +
                                    "\nThis message has been deprecated and will be removed in a later version of Zeroza.\n"
                                    "Add a delegate to SceneManager.sceneLoaded instead to get notifications after scene "
                                    "loading has completed";
        LogEntry entry;
        entry.message = warning.c_str();
        entry.mode = kLogScriptingWarning;
        entry.instanceID = InstanceIDOf(script);
        LogMessage(entry);
    }
    // Staying empty means acceptance. A handler without parameters therefore passes for any
    // message, including one that carries a value.
    std::string reason;
    const int32_t parameterCount = ScriptingMethodGetParamCount(method);
    if (parameterCount > 1)
        reason = "The message must have 0 or 1 parameters.\n";
    else if (parameterCount == 1 && message.parameterType == nullptr)
        reason = "The message may not have any parameters.\n";
    else if (parameterCount == 1)
        reason = MessageParameterMismatch(message, method);
    if (reason.empty())
        return method;
    LogScriptError(std::string("Script error: ") + message.name + "\n" + reason + "The message will be ignored.", script);
    return nullptr;
}

// Reads the order from the class's attribute. A missing attribute class, attribute or field gives
// 0, which callers cannot tell from an explicit 0.
int32_t DefaultExecutionOrder(ScriptingClassPtr klass)
{
    const ScriptingClassPtr attributeClass = GetCoreScriptingClasses()->defaultExecutionOrder;
    ScriptingAttributeInfoPtr info = attributeClass != nullptr ? ScriptingCustomAttrsFromClass(klass) : nullptr;
    if (info == nullptr)
        return 0;
    int32_t order = 0;
    // The value is read straight from the managed object's memory at the field's offset, which
    // requires m_Order to be a 32-bit integer.
    if (ScriptingObjectPtr attribute = ScriptingCustomAttrsGetAttr(info, attributeClass))
        if (ScriptingFieldPtr field = ScriptingClassGetFieldFromName(attributeClass, "m_Order"))
            order = *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(attribute) + ScriptingFieldGetOffset(field));
    // Freed only after the attribute has been read, and only when it was obtained.
    ScriptingCustomAttrsFree(info);
    return order;
}
}  // namespace

void MonoScriptCache::Retain()
{
    // Relaxed order is enough: the caller's existing hold already keeps the cache alive, and
    // nothing is published by the increment.
    refCount.fetch_add(1, std::memory_order_relaxed);
    GetScriptCacheMap().Register(this);
}

void MonoScriptCache::Release()
{
    // Once the count drops, another holder's release may free the cache: the key is read first.
    const uint64_t mapKey = key;
    // Acquire-release order lets the thread that drops the last hold see the other holders' writes
    // before it destroys the cache.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Destruction and freeing are separate steps, matching VISTREL_NEW; the memory label must
        // be the same as the one used there.
        this->~MonoScriptCache();
        VISTREL_FREE(MemLabelId::ScriptManager, this);
        return;
    }
    // The map may now be the only holder left, and this is its chance to drop the entry.
    GetScriptCacheMap().Unregister(mapKey);
}

MonoScriptCache* BuildMonoScriptCache(ScriptingClassPtr klass, const Object* script, int32_t executionOrder)
{
    MonoScriptCache* cache = VISTREL_NEW(MonoScriptCache, MemLabelId::ScriptManager)();
    cache->klass = klass;
    // The key is the inverted class pointer, the same formula as in the lookup. A null class gives
    // 0xFFFFFFFFFFFFFFFF, so scripts with a missing class share one cache.
    cache->key = ~reinterpret_cast<uint64_t>(klass);
    cache->executionOrder.store(executionOrder, std::memory_order_relaxed);
    cache->scriptType = Classify(klass);
    // Such a cache has no methods, so GetMethod answers null for slots from 0 up. The order
    // attribute is not read and the creation callbacks do not run.
    if (cache->scriptType < 0)
        return cache;

    const dynamic_array<MessageIdentifier*>& messages = GetMessageList();
    // Built-in slots come first, then one per message: message 4 lives at 26 + 4 = 30. Null marks
    // a callback the class lacks or had rejected.
    cache->methods.resize_initialized(kBuiltinScriptMethodCount + messages.size(), nullptr, true);
    const MethodNameMap byName = CollectInstanceMethods(klass);

    for (int32_t slot = 0; slot < kBuiltinScriptMethodCount; ++slot)
    {
        const char* name = gBuiltinMethods[slot].name;
        if (name == nullptr || name[0] == '\0')
            continue;
        if (ScriptingMethodPtr method = FindIn(byName, name))
            cache->methods[slot] = AcceptBuiltin(slot, method, klass, script);
    }
    for (size_t i = 0; i < messages.size(); ++i)
    {
        const MessageIdentifier& message = *messages[i];
        // Skipped messages still keep their null slot, so message indexes and table positions stay
        // in step.
        if ((message.options & MessageIdentifier::kSendToScripts) == 0)
            continue;
        if (ScriptingMethodPtr method = FindIn(byName, message.name))
            cache->methods[kBuiltinScriptMethodCount + i] = AcceptMessage(message, method, klass, script);
    }

    // Zero stands for no order given by the script, and only then does the class attribute decide.
    if (cache->executionOrder.load(std::memory_order_relaxed) == 0)
        cache->executionOrder.store(DefaultExecutionOrder(klass), std::memory_order_relaxed);
    // Runs once the table and order are complete, but before the cache can be shared through the
    // map. A cache that loses the race to another thread has been through these callbacks as well.
    GetScriptCacheCreatedCallbacks().Invoke(cache);
    return cache;
}

// The script serves only as the context of logged errors. When a cache is reused, signature errors
// are therefore not logged again for the next script of the class.
MonoScriptCache* GetOrCreateMonoScriptCache(ScriptingClassPtr klass, const Object* script, int32_t executionOrder)
{
    ScriptCacheMap& map = GetScriptCacheMap();
    MonoScriptCache* cache = map.Acquire(~reinterpret_cast<uint64_t>(klass));
    if (cache == nullptr)
    {
        MonoScriptCache* built = BuildMonoScriptCache(klass, script, executionOrder);
        cache = map.AcquireOrEnter(built);
        if (cache == built)
            return cache;
        // This was the sole hold on the spare cache, so it is freed at once; the one returned is
        // already retained.
        built->Release();  // another thread entered its cache first
    }
    // Zero leaves the shared order alone. After one script sets 100, another with 0 keeps 100,
    // while one with -50 changes it for all holders of the class.
    if (executionOrder != 0)
        cache->executionOrder.store(executionOrder, std::memory_order_relaxed);
    return cache;
}

// Slots outside 0 to 25 are ignored, and an existing entry is overwritten. The name is kept as a
// pointer, so the string must outlive the table; a null or empty name turns the slot off.
void RegisterScriptCacheMethod(int32_t slot, ScriptMethodChecker checker, const char* name)
{
    if (slot < 0 || slot >= kBuiltinScriptMethodCount)
        return;
    gBuiltinMethods[slot] = {name, checker};
}

CallbackArray<MonoScriptCache*>& GetScriptCacheCreatedCallbacks()
{
    // Created on first use, so other static initialisers can add callbacks whatever order they run
    // in.
    static CallbackArray<MonoScriptCache*> callbacks;
    return callbacks;
}

bool ScriptMethodReturnsEnumerator(ScriptingMethodPtr method)
{
    ScriptingTypePtr returnType = ScriptingMethodGetReturnType(method);
    return returnType != nullptr &&
           ScriptingClassFromType(returnType) == GetMonoManagerCommonClasses().iEnumerator;
}

bool CheckScriptMethodParameters(ScriptingMethodPtr method, ScriptingClassPtr klass, const ScriptingClassPtr* expected,
                                 int32_t count, const Object* script)
{
    const char* className = ScriptingClassGetName(klass);
    const char* methodName = ScriptingMethodGetName(method);
    if (ScriptingMethodGetParamCount(method) != count)
    {
        LogScriptError(std::string("Script error (") + className + "): " + methodName + ".\nThe function must have exactly " +
                           std::to_string(count) + " parameters.\nThe function will be ignored.",
                       script);
        return false;
    }
    const ScriptingClassPtr systemObject = GetMonoManagerCommonClasses().systemObject;
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingClassPtr parameter = ParameterClass(method, i);
        // The engine passes the values themselves, not the addresses of slots holding them.
        const bool byValue = !ScriptingTypeIsByRef(ScriptingMethodGetParamType(method, i));
        // A parameter may be a base class of what the engine passes, or System.Object, but not
        // something more derived. With a null expected class, only System.Object is accepted.
        if (byValue && (parameter == systemObject || (expected[i] != nullptr && DerivesFrom(expected[i], parameter))))
            continue;
        // The message lists the whole expected signature, such as "RenderTexture and
        // RenderTexture", and the first mismatch ends the check, so a method logs one error at
        // most.
        std::string names;
        for (int32_t j = 0; j < count; ++j)
            names += std::string(j > 0 ? " and " : "") + (expected[j] != nullptr ? ScriptingClassGetName(expected[j]) : "");
        LogScriptError(std::string("Script error(") + className + "): " + methodName +
                           ".\nThe function parameters have to be of type: " + names + ".\nThe function will be ignored.",
                       script);
        return false;
    }
    return true;
}
