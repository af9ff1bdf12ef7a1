#include "scripting/scripts/ScriptCacheMap.h"

#include "scripting/scripts/MonoScriptCache.h"

MonoScriptCache* ScriptCacheMap::Find(uint64_t key) const
{
    const auto found = m_Caches.find(key);
    return found != m_Caches.end() ? found->second : nullptr;
}

void ScriptCacheMap::Register(MonoScriptCache* cache)
{
    MonoScriptCache*& entry = m_Caches[cache->key];
    if (entry == nullptr)
        entry = cache;
}

void ScriptCacheMap::Unregister(uint64_t key)
{
    const auto found = m_Caches.find(key);
    if (found == m_Caches.end() || found->second->refCount.load(std::memory_order_acquire) != 1)
        return;
    MonoScriptCache* cache = found->second;
    m_Caches.erase(found);
    cache->Release();
}

ScriptCacheMap& GetScriptCacheMap()
{
    static ScriptCacheMap map;
    return map;
}
