#include "scripting/runtime/RuntimeInitializeOnLoadManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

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

    struct Table
    {
        dynamic_array<RuntimeInitializeOnLoadCall> calls{ kLabel };
        dynamic_array<LoadTypeIndex> index{ kLabel };
    };

    // A pass holds the table it started on; a method registering calls during
    // it gets a new one, so the table is copied only then, not for every pass.
    struct Tables
    {
        std::shared_ptr<Table> current = std::make_shared<Table>();
    };

    // Lives until the start-up clean-up pass.
    StaticInstance<Tables> g_Tables(kLabel, 16, 0, StaticInstanceStartup::CreateOnFirstUse);

    Table& GetTable()
    {
        return *g_Tables.Get().current;
    }

    Table& WritableTable()
    {
        std::shared_ptr<Table>& current = g_Tables.Get().current;
        if (current.use_count() > 1)
            current = std::make_shared<Table>(*current);
        return *current;
    }

    RuntimeInitializeOnLoadManager::StaticMethodInvoker s_Invoker = nullptr;

    dynamic_array<uint32_t>* FindPositions(Table& table, int32_t loadType)
    {
        for (LoadTypeIndex& entry : table.index)
        {
            if (entry.loadType == loadType)
                return &entry.positions;
        }
        return nullptr;
    }

    // Byte-wise, a shorter text first when it is the other's beginning (names hold no NUL byte).
    int CompareBytes(const RuntimeInitializeOnLoadName& a, const RuntimeInitializeOnLoadName& b)
    {
        return a.c_str() == b.c_str() ? 0 : std::strcmp(a.c_str(), b.c_str());
    }

    // Each distinct name once, for the process: calls held outside the table (a
    // parsed list, a caller's copy) keep their names after the table is gone.
    struct NamePool
    {
        std::mutex lock;
        std::unordered_set<std::string> names; // nodes never move: their texts stay where they are
    };

    NamePool& Names()
    {
        static NamePool& pool = *new NamePool();
        return pool;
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

void RuntimeInitializeOnLoadName::Assign(const char* text, size_t length)
{
    if (length == 0)
    {
        m_Text = "";
        return;
    }
    NamePool& pool = Names();
    const std::lock_guard<std::mutex> guard(pool.lock);
    m_Text = pool.names.emplace(text, length).first->c_str();
}

namespace
{
// Re-sorts the whole table and rebuilds the load-type index.
void SortAndIndex(Table& tables)
{
    std::stable_sort(tables.calls.begin(), tables.calls.end(), RunsBefore);

    tables.index.clear_dealloc();
    for (uint32_t position = 0; position < tables.calls.size(); ++position)
    {
        const int32_t loadType = tables.calls[position].loadTypes;
        // Indexing only the five types keeps the index, and each lookup in it, small.
        if (!IsRuntimeInitializeLoadType(loadType))
            continue;
        dynamic_array<uint32_t>* positions = FindPositions(tables, loadType);
        if (positions == nullptr)
        {
            tables.index.push_back(LoadTypeIndex{ loadType });
            positions = &tables.index.back().positions;
        }
        positions->push_back(position);
    }
}
}

void RuntimeInitializeOnLoadManager::RegisterMethods(const dynamic_array<RuntimeInitializeOnLoadCall>& calls)
{
    Table& table = WritableTable();
    table.calls.reserve(table.calls.size() + calls.size());
    for (const RuntimeInitializeOnLoadCall& call : calls)
        table.calls.push_back(call);
    SortAndIndex(table);
}

void RuntimeInitializeOnLoadManager::RegisterMethods(dynamic_array<RuntimeInitializeOnLoadCall>&& calls)
{
    Table& table = WritableTable();
    if (!table.calls.empty())
        return RegisterMethods(calls);
    table.calls = std::move(calls);
    SortAndIndex(table);
}

void RuntimeInitializeOnLoadManager::UnregisterMethods(bool (*drop)(const RuntimeInitializeOnLoadCall& call))
{
    if (GetTable().calls.empty())
        return;
    Table& table = WritableTable();
    table.calls.erase(std::remove_if(table.calls.begin(), table.calls.end(), drop), table.calls.end());
    SortAndIndex(table);
}

void RuntimeInitializeOnLoadManager::ExecuteMethods(int32_t loadType)
{
    // A method may register further calls: the pass keeps the table it began with.
    const std::shared_ptr<Table> table = g_Tables.Get().current;
    const dynamic_array<uint32_t>* found = FindPositions(*table, loadType);
    if (found == nullptr || found->empty() || s_Invoker == nullptr)
        return;
    for (uint32_t position : *found)
        s_Invoker(table->calls[position]);
}

bool RuntimeInitializeOnLoadManager::HasMethodsOfType(int32_t loadType)
{
    const dynamic_array<uint32_t>* positions = FindPositions(GetTable(), loadType);
    return positions != nullptr && !positions->empty();
}

const dynamic_array<RuntimeInitializeOnLoadCall>& RuntimeInitializeOnLoadManager::GetCalls()
{
    return GetTable().calls;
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
