#pragma once

// The scripting manager's map from a managed class to its shared script cache,
// keyed by the complement of the class pointer. The map holds one reference to
// every cache in it. Any thread: a loading thread binds the scripts it reads.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

struct MonoScriptCache;

class ScriptCacheMap
{
public:
    MonoScriptCache* Find(uint64_t key) const;
    // Retains the cache under the key for the caller, or null. Under the lock a last
    // release takes to drop the entry, so the cache cannot go in between.
    MonoScriptCache* Acquire(uint64_t key);
    // Retains the cache already under the built cache's key, else enters the built one
    // and retains it: two threads that both built for a class end up sharing one.
    MonoScriptCache* AcquireOrEnter(MonoScriptCache* built);
    // Enters the cache unless the map already holds one under its key.
    void Register(MonoScriptCache* cache);
    // Drops the entry, releasing the map's reference, once only the map holds the cache.
    void Unregister(uint64_t key);
    size_t Size() const;

private:
    // Recursive: dropping an entry releases the cache, which may come back to unregister.
    mutable std::recursive_mutex m_Mutex;
    std::unordered_map<uint64_t, MonoScriptCache*> m_Caches;
};

ScriptCacheMap& GetScriptCacheMap();
