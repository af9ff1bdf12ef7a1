/*
 * Stores the names of a managed class and turns them into a retained, shared cache describing that
 * class. Names arrive by deserialisation or through Init; RebuildFromAssembly then looks the class
 * up and Rebuild swaps the held cache. Until the first Rebuild there is no cache, while a failed
 * lookup still yields one, marked as missing. Changes to names or binding also clear the
 * remembered lookup misses, so that an earlier failure does not hide a class or script that can
 * now be found.
 */
#include "scripting/scripts/MonoScript.h"

#include <initializer_list>

#include "core/log/Log.h"
#include "core/utilities/InitializeAndCleanup.h"
#include "objects/types/ObjectTransfer.h"
#include "scripting/calls/MonoManager.h"
#include "files/serialization/Hash128Serialization.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/scripts/MonoScriptCache.h"
#include "scripting/scripts/MonoScriptLookup.h"
#include "scripting/scripts/SerializableManagedRef.h"

VISTREL_IMPLEMENT_CLASS(MonoScript, 115, {});

namespace
{
    constexpr TransferMetaFlags kScriptFieldFlags = static_cast<TransferMetaFlags>(0x10);
    // Awake modes with this bit leave the binding as it is.
    constexpr int32_t kKeepBindingAwakeBit = 2;

    MonoScriptCache* ScriptCacheOf(int32_t scriptInstanceID)
    {
        // An ID that resolves to nothing, or to an object of another type, gives null, just as an
        // unbound script does.
        MonoScript* script = dynamic_instanceID_cast<MonoScript>(scriptInstanceID);
        return script != nullptr ? script->GetScriptCache() : nullptr;
    }

    void InstallScriptCacheLookup(void*) { SetScriptCacheLookup(&ScriptCacheOf); }
    void RemoveScriptCacheLookup(void*) { SetScriptCacheLookup(nullptr); }
    AutoInitializeAndCleanup gScriptCacheLookup(InstallScriptCacheLookup, RemoveScriptCacheLookup, 0);
}

MonoScript::MonoScript(MemLabelId label)
    : TextAsset(label)
    , m_ClassName(MemLabelId::String)
    , m_Namespace(MemLabelId::String)
    , m_AssemblyName(MemLabelId::String)
{
    ForgetMonoScriptLookupMisses();
}

MonoScript::~MonoScript()
{
    ReleaseCache();
}

// The text of a script is not stored with it; the assembly name is written as
// well as read, so a written script reads back whole.
template<class TransferFunction>
void MonoScript::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVersion);
    // Goes straight to NamedObject, past TextAsset, which keeps the text out of the stored data.
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder", kScriptFieldFlags);
    transfer.Transfer(m_PropertiesHash, "m_PropertiesHash", kScriptFieldFlags);
    transfer.Transfer(m_ClassName, "m_ClassName", kScriptFieldFlags);
    transfer.Transfer(m_Namespace, "m_Namespace", kScriptFieldFlags);
    transfer.Transfer(m_AssemblyName, "m_AssemblyName", kScriptFieldFlags);
    if (transfer.IsReading())
        ForgetMonoScriptLookupMisses();
}

VISTREL_IMPLEMENT_TRANSFER(MonoScript)

void MonoScript::ReleaseCache()
{
    // The pointer is cleared after the release because cleanup and the destructor both come
    // through here; the second pass must not drop the same hold twice.
    if (m_Cache != nullptr)
        m_Cache->Release();
    m_Cache = nullptr;
    ForgetMonoScriptLookupMisses();
}

void MonoScript::CleanupBeforeDestroy()
{
    ReleaseCache();
    TextAsset::CleanupBeforeDestroy();
}

void MonoScript::AwakeFromLoad(int32_t mode)
{
    TextAsset::AwakeFromLoad(mode);
    // Mode 1 rebinds, while modes 2 and 3 contain the bit and keep the current cache.
    if ((mode & kKeepBindingAwakeBit) == 0)
        RebuildFromAssembly();
}

void MonoScript::AfterSerializedRead()
{
    TextAsset::AfterSerializedRead();
    RebuildFromAssembly();
}

// Changes only the text, names and hash. A cache already held stays bound to the old class until
// one of the rebuild methods runs.
void MonoScript::Init(const core::string& text, const char* className, const char* nameSpace, const char* assemblyName)
{
    SetScript(text);
    m_ClassName = className != nullptr ? className : "";
    m_Namespace = nameSpace != nullptr ? nameSpace : "";
    m_AssemblyName = assemblyName != nullptr ? assemblyName : "";
    m_PropertiesHash = Hash128();
    ForgetMonoScriptLookupMisses();
}

void MonoScript::InitFromClass(ScriptingClassPtr klass)
{
    // The temporary strings live until the whole call ends, so their C strings stay valid while
    // Init copies them.
    Init(core::string(), GetNestedClassName(klass).c_str(), GetOutermostNamespace(klass).c_str(), ScriptingClassGetAssemblyName(klass));
}

void MonoScript::Rebuild(ScriptingClassPtr klass)
{
    // Releasing first means that, if this script was the last holder, rebinding the same class
    // builds its cache afresh and checks its methods again.
    ReleaseCache();
    // A nonzero order here becomes the order of the shared cache, and so of its other holders too.
    m_Cache = GetOrCreateMonoScriptCache(klass, this, m_ExecutionOrder);
    ForgetMonoScriptLookupMisses();
}

void MonoScript::RebuildFromAssembly()
{
    if (GetScriptingAssemblyCount() == 0)
        return;
    // The lookup reads C strings: a stored name cut at a NUL would bind another class.
    for (const core::string* name : {&m_ClassName, &m_Namespace, &m_AssemblyName})
    {
        // With a stored name of "Foo", NUL, "Bar", the C string would read as "Foo".
        if (name->find('\0') != core::string::npos)
        {
            LogFormat(kLogScriptingWarning | kLogNoStackTrace, "A script's stored class name holds a NUL character; no class is bound to it");
            Rebuild(nullptr);
            return;
        }
    }
    // A nested class is named by its path from the outermost class, "Outer/Inner".
    Rebuild(ScriptingFindClassOptional(m_AssemblyName.c_str(), m_Namespace.c_str(), GetScriptClassName()));
}

ScriptingClassPtr MonoScript::GetClass() const
{
    return m_Cache != nullptr ? m_Cache->klass : nullptr;
}

int32_t MonoScript::GetScriptType() const
{
    // Distinguishes a script never bound (-1) from one whose class was not found (-7, taken from
    // the cache).
    return m_Cache != nullptr ? m_Cache->scriptType : kScriptTypeNotInitialized;
}

core::string MonoScript::GetScriptFullClassName() const
{
    if (m_Namespace.empty())
        return m_ClassName;
    // Nesting separators are kept: "Outer/Inner" in namespace "Game" gives "Game.Outer/Inner".
    core::string name(m_Namespace);
    name += ".";
    name += m_ClassName;
    return name;
}

void CreateRuntimeMonoScript(ScriptingClassPtr klass)
{
    auto* script = static_cast<MonoScript*>(Object::CreateOfType(MonoScript::GetTypeInfo(), &MonoScript::GetTypeInfo(), 0,
                                                                 MemLabelId::BaseObject, kCreateObjectDefault));
    script->Reset();
    script->InitFromClass(klass);
    if (MonoManager* manager = GetMonoManagerPtr())
        manager->AddScript(script->GetInstanceID());
    // Comes last because binding looks the class up by the names that InitFromClass has just set.
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

core::string GetNestedClassName(ScriptingClassPtr klass)
{
    core::string name(ScriptingClassGetName(klass));
    // For C inside B inside A, the name grows from "C" to "B/C" to "A/B/C".
    for (ScriptingClassPtr outer = ScriptingClassGetDeclaringType(klass); outer != nullptr; outer = ScriptingClassGetDeclaringType(outer))
    {
        core::string prefixed(ScriptingClassGetName(outer));
        prefixed += "/";
        prefixed += name;
        name = prefixed;
    }
    return name;
}

core::string GetOutermostNamespace(ScriptingClassPtr klass)
{
    // Nested types carry no namespace of their own in .NET metadata, so it is read from the
    // outermost class.
    ScriptingClassPtr outermost = klass;
    while (ScriptingClassPtr outer = ScriptingClassGetDeclaringType(outermost))
        outermost = outer;
    return core::string(ScriptingClassGetNamespace(outermost));
}
