/*
 * Keeps one list of intermediate renderers per instance id in the single cache that lives between
 * start-up and shutdown. The cache owns the lists but cannot look inside them, so making, emptying
 * and freeing them goes through the hook table. A list made by GetOrCreate stays under its id
 * until Remove or the destructor takes it out.
 */
#include "graphics/textures/InstanceRenderDataCache.h"

#include "core/utilities/InitializeAndCleanup.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/log/Log.h"

namespace
{
InstanceRenderDataCache* s_Cache = nullptr;

void CreateCache(void*) { s_Cache = new InstanceRenderDataCache(); }

void DestroyCache(void*)
{
    delete s_Cache;
    // Nulled so that the getter answers null after shutdown instead of a dangling pointer.
    s_Cache = nullptr;
}

AutoInitializeAndCleanup s_CacheLifetime(&CreateCache, &DestroyCache, 0);
} // namespace

IntermediateRendererListHooks& GetIntermediateRendererListHooks()
{
    static IntermediateRendererListHooks hooks;
    return hooks;
}

InstanceRenderDataCache* GetInstanceRenderDataCache() { return s_Cache; }

InstanceRenderDataCache::~InstanceRenderDataCache()
{
    // Remove erases the entry, so the first one is looked up afresh each round; an iterator kept
    // across the call would be invalid.
    while (!m_Lists.empty())
        Remove(m_Lists.begin()->first);
}

IntermediateRenderers* InstanceRenderDataCache::GetOrCreate(int32_t instanceID)
{
    if (const auto found = m_Lists.find(instanceID); found != m_Lists.end())
        return found->second;
    const IntermediateRendererListHooks& hooks = GetIntermediateRendererListHooks();
    if (hooks.create == nullptr)
    {
        LogMessageOnce("Intermediate renderers cannot be queued for a camera: the renderer lists are not available.", kLogScriptingWarning, 0);
        return nullptr;
    }
    IntermediateRenderers* list = hooks.create();
    m_Lists.emplace(instanceID, list);
    return list;
}

void InstanceRenderDataCache::ClearFrom(int32_t instanceID, int32_t first)
{
    const auto found = m_Lists.find(instanceID);
    // Clearing never creates: an id without a list is left alone. The hook is called without a
    // null check, so it must be set whenever create is.
    if (found != m_Lists.end())
        GetIntermediateRendererListHooks().clearFrom(*found->second, first);
}

void InstanceRenderDataCache::ClearAll()
{
    for (const auto& [instanceID, list] : m_Lists)
        GetIntermediateRendererListHooks().clearFrom(*list, 0);
}

void InstanceRenderDataCache::Remove(int32_t instanceID)
{
    const auto found = m_Lists.find(instanceID);
    if (found == m_Lists.end())
        return;
    const IntermediateRendererListHooks& hooks = GetIntermediateRendererListHooks();
    // The renderers go before the list that holds them, and the map entry last, since it is read
    // until then.
    hooks.clearFrom(*found->second, 0);
    hooks.destroy(found->second);
    m_Lists.erase(found);
}
