#pragma once

// A script asset: names a managed class by assembly, namespace and class name,
// and binds it through the class's shared script cache.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/strings/String.h"
#include "core/utilities/Hash128.h"
#include "scripting/calls/TextAsset.h"

struct MonoScriptCache;

class MonoScript : public TextAsset
{
    VISTREL_CLASS(MonoScript, TextAsset)
    VISTREL_DECLARE_TRANSFER
public:
    static constexpr int32_t kVersion = 5;

    explicit MonoScript(MemLabelId label);
    ~MonoScript() override;

    void CleanupBeforeDestroy() override;
    void AwakeFromLoad(int32_t mode) override;
    void AfterSerializedRead() override;

    void Init(const core::string& text, const char* className, const char* nameSpace, const char* assemblyName);
    void InitFromClass(ScriptingClassPtr klass);
    // Binds the class (null too: the cache then says the script is missing).
    void Rebuild(ScriptingClassPtr klass);
    // Finds the class by its names and binds it; nothing without scripting assemblies.
    void RebuildFromAssembly();

    MonoScriptCache* GetScriptCache() const { return m_Cache; }
    ScriptingClassPtr GetClass() const;
    int32_t GetScriptType() const;
    const char* GetScriptClassName() const { return m_ClassName.c_str(); }
    const char* GetNameSpace() const { return m_Namespace.c_str(); }
    const char* GetAssemblyName() const { return m_AssemblyName.c_str(); }
    // The stored names whole: one may hold a NUL, where the C strings above stop.
    const core::string& GetStoredClassName() const { return m_ClassName; }
    const core::string& GetStoredNameSpace() const { return m_Namespace; }
    // "Namespace.Class", or the class name alone without a namespace.
    core::string GetScriptFullClassName() const;
    int32_t GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int32_t order) { m_ExecutionOrder = order; }
    const Hash128& GetPropertiesHash() const { return m_PropertiesHash; }

private:
    void ReleaseCache();

    int32_t m_ExecutionOrder = 0;
    Hash128 m_PropertiesHash;
    MonoScriptCache* m_Cache = nullptr;
    core::string m_ClassName;
    core::string m_Namespace;
    core::string m_AssemblyName;
};

// Makes, lists with the scripting manager and binds a script for a class that has none.
void CreateRuntimeMonoScript(ScriptingClassPtr klass);

// Enclosing class names outermost first, then the class's own, joined by "/".
core::string GetNestedClassName(ScriptingClassPtr klass);
// The namespace of the outermost enclosing class.
core::string GetOutermostNamespace(ScriptingClassPtr klass);
