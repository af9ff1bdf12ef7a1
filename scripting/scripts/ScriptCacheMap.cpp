/*
 * Keeps one shared cache per key behind a single recursive mutex, so a lookup and the count change
 * that follows it happen as one step. A cache is entered without raising its count: the reference
 * it arrives with becomes the map's, and Unregister gives that one back.
 */
#include "scripting/scripts/ScriptCacheMap.h"

#include "scripting/scripts/MonoScriptCache.h"

MonoScriptCache* ScriptCacheMap::Find(uint64_t key) const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_Caches.find(key);
    return found != m_Caches.end() ? found->second : nullptr;
}

MonoScriptCache* ScriptCacheMap::Acquire(uint64_t key)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_Caches.find(key);
    if (found == m_Caches.end() || found->second == nullptr)
        return nullptr;
    found->second->refCount.fetch_add(1, std::memory_order_relaxed);
    return found->second;
}

MonoScriptCache* ScriptCacheMap::AcquireOrEnter(MonoScriptCache* built)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // If another cache already sits under the key, the built one is left untouched and stays the
    // caller's to dispose of.
    MonoScriptCache*& entry = m_Caches[built->key];
    if (entry == nullptr)
        entry = built;
    entry->refCount.fetch_add(1, std::memory_order_relaxed);
    return entry;
}

void ScriptCacheMap::Register(MonoScriptCache* cache)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    MonoScriptCache*& entry = m_Caches[cache->key];
    if (entry == nullptr)
        entry = cache;
}

void ScriptCacheMap::Unregister(uint64_t key)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const auto found = m_Caches.find(key);
    if (found == m_Caches.end() || found->second->refCount.load(std::memory_order_acquire) != 1)
        return;
    MonoScriptCache* cache = found->second;
    // Erased before the release, so that an Unregister coming back from Release finds no entry and
    // returns.
    m_Caches.erase(found);
    cache->Release();
}

size_t ScriptCacheMap::Size() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Caches.size();
}

ScriptCacheMap& GetScriptCacheMap()
{
    static ScriptCacheMap map;
    return map;
}
