#include "scripting/runtime/RuntimeInitializeOnLoadManager.h"

#include <algorithm>
#include <cstring>

#include "core/utilities/GlobalCallbacks.h"
#include "core/utilities/StaticInstance.h"
#include "objects/managers/ManagerContext.h"

VISTREL_IMPLEMENT_CLASS(RuntimeInitializeOnLoadManager, 300,
                        { .initialize = RuntimeInitializeOnLoadManager::InitializeClass,
                          .cleanup = RuntimeInitializeOnLoadManager::CleanupClass });

namespace
{
    constexpr MemLabelId kLabel = MemLabelIdentifier::RuntimeInitializeOnLoadManager;

    struct LoadTypeIndex
    {
        int32_t loadType;
        dynamic_array<uint32_t> positions{ kLabel };
    };

    struct Tables
    {
        dynamic_array<RuntimeInitializeOnLoadCall> calls{ kLabel };
        dynamic_array<LoadTypeIndex> index{ kLabel };
    };

    // Lives until the start-up clean-up pass.
    StaticInstance<Tables> g_Tables(kLabel, 16, 0, StaticInstanceStartup::CreateOnFirstUse);

    Tables& GetTables()
    {
        return g_Tables.Get();
    }

    RuntimeInitializeOnLoadManager::StaticMethodInvoker s_Invoker = nullptr;

    dynamic_array<uint32_t>* FindPositions(int32_t loadType)
    {
        for (LoadTypeIndex& entry : GetTables().index)
        {
            if (entry.loadType == loadType)
                return &entry.positions;
        }
        return nullptr;
    }

    // Byte-wise, a shorter text first when it is the other's beginning.
    int CompareBytes(const core::string& a, const core::string& b)
    {
        const size_t common = std::min(a.size(), b.size());
        const int result = std::memcmp(a.data(), b.data(), common);
        if (result != 0)
            return result;
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }

    bool RunsBefore(const RuntimeInitializeOnLoadCall& a, const RuntimeInitializeOnLoadCall& b)
    {
        if (a.isZerozaClass != b.isZerozaClass)
            return a.isZerozaClass;
        if (const int c = CompareBytes(a.assemblyName, b.assemblyName))
            return c < 0;
        if (const int c = CompareBytes(a.className, b.className))
            return c < 0;
        return CompareBytes(a.methodName, b.methodName) < 0;
    }

    bool ManagerExists()
    {
        return ManagerContextTryGet(RuntimeInitializeOnLoadManager::kManagerContextSlot) != nullptr;
    }

    void ExecuteIfManagerExists(int32_t loadType)
    {
        if (ManagerExists())
            RuntimeInitializeOnLoadManager::ExecuteMethods(loadType);
    }

    void ExecuteSubsystemRegistration() { ExecuteIfManagerExists(kLoadTypeSubsystemRegistration); }
    void ExecuteAfterAssembliesLoaded() { ExecuteIfManagerExists(kLoadTypeAfterAssembliesLoaded); }
    void ExecuteBeforeSplashScreen() { ExecuteIfManagerExists(kLoadTypeBeforeSplashScreen); }

    // Scene loading modes whose integration runs start-up methods: the player's first scene (the
    // scene loader's mode 2), and a first scene that starts the whole sequence again (mode 4, which
    // our loader never passes: every start-up type before the scene's has already run by then).
    constexpr int32_t kLoadingModeFirstScene = 2;
    constexpr int32_t kLoadingModeRestartedFirstScene = 4;

    void OnSceneIntegration(SceneHandle, LoadedObjects&, int32_t loadingMode)
    {
        if (!ManagerExists() || (loadingMode != kLoadingModeFirstScene && loadingMode != kLoadingModeRestartedFirstScene))
            return;
        if (loadingMode == kLoadingModeRestartedFirstScene)
        {
            RuntimeInitializeOnLoadManager::ExecuteMethods(kLoadTypeSubsystemRegistration);
            RuntimeInitializeOnLoadManager::ExecuteMethods(kLoadTypeAfterAssembliesLoaded);
            RuntimeInitializeOnLoadManager::ExecuteMethods(kLoadTypeBeforeSplashScreen);
        }
        RuntimeInitializeOnLoadManager::ExecuteMethods(kLoadTypeBeforeSceneLoad);
    }
}

void RuntimeInitializeOnLoadManager::RegisterMethods(const dynamic_array<RuntimeInitializeOnLoadCall>& calls)
{
    Tables& tables = GetTables();
    for (const RuntimeInitializeOnLoadCall& call : calls)
        tables.calls.push_back(call);
    std::stable_sort(tables.calls.begin(), tables.calls.end(), RunsBefore);

    tables.index.clear_dealloc();
    for (uint32_t position = 0; position < tables.calls.size(); ++position)
    {
        const int32_t loadType = tables.calls[position].loadTypes;
        // Indexing only the five types keeps the index, and each lookup in it, small.
        if (!IsRuntimeInitializeLoadType(loadType))
            continue;
        dynamic_array<uint32_t>* positions = FindPositions(loadType);
        if (positions == nullptr)
        {
            tables.index.push_back(LoadTypeIndex{ loadType });
            positions = &tables.index.back().positions;
        }
        positions->push_back(position);
    }
}

void RuntimeInitializeOnLoadManager::ExecuteMethods(int32_t loadType)
{
    const dynamic_array<uint32_t>* found = FindPositions(loadType);
    if (found == nullptr || found->empty() || s_Invoker == nullptr)
        return;
    // A method may register further calls: run from copies of the table and index.
    const dynamic_array<RuntimeInitializeOnLoadCall> calls(GetTables().calls);
    const dynamic_array<uint32_t> positions(*found);
    for (uint32_t position : positions)
        s_Invoker(calls[position]);
}

bool RuntimeInitializeOnLoadManager::HasMethodsOfType(int32_t loadType)
{
    const dynamic_array<uint32_t>* positions = FindPositions(loadType);
    return positions != nullptr && !positions->empty();
}

const dynamic_array<RuntimeInitializeOnLoadCall>& RuntimeInitializeOnLoadManager::GetCalls()
{
    return GetTables().calls;
}

void RuntimeInitializeOnLoadManager::SetStaticMethodInvoker(StaticMethodInvoker invoker)
{
    s_Invoker = invoker;
}

void RuntimeInitializeOnLoadManager::InitializeClass()
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    if (callbacks.beforeAfterLoad.IsRegistered(OnSceneIntegration))
        return; // a second class initialisation must not double every call
    callbacks.beforeAfterLoad.Register(OnSceneIntegration);
    callbacks.playerInitializedEngineGraphics.Register(ExecuteSubsystemRegistration);
    callbacks.playerInitializedEngineGraphics.Register(ExecuteAfterAssembliesLoaded);
    callbacks.beforeFirstSceneLoad.Register(ExecuteBeforeSplashScreen);
}

void RuntimeInitializeOnLoadManager::CleanupClass()
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    callbacks.beforeAfterLoad.Unregister(OnSceneIntegration);
    callbacks.playerInitializedEngineGraphics.Unregister(ExecuteSubsystemRegistration);
    callbacks.playerInitializedEngineGraphics.Unregister(ExecuteAfterAssembliesLoaded);
    callbacks.beforeFirstSceneLoad.Unregister(ExecuteBeforeSplashScreen);
}
