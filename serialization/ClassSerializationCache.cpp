/*
 * Builds and keeps one cache per class, with a command list for each transfer kind that has a
 * table. The first lookup of a class runs the built-in kinds through BuildKindList and then calls
 * the registered fillers, which can append more kinds through AddKindCommandList; later lookups
 * return the same pointer. One mutex guards the map, the fillers and the lists, and no entry is
 * erased here, so a returned pointer outlives the lock.
 */
#include "serialization/ClassSerializationCache.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "serialization/CommandListBuilder.h"
#include "serialization/ManagedSerializationClasses.h"

namespace
{
// Recursive because fillers run with it held: one that calls AddKindCommandList locks it again on
// the same thread.
std::recursive_mutex gCachesMutex;
std::unordered_map<ScriptingClassPtr, std::unique_ptr<ClassSerializationCache>> gCaches;
std::vector<ClassCacheFiller> gFillers;

constexpr TransferKindId kBuiltinKinds[] = {
    {kTransferKindStreamedRead, 0}, {kTransferKindStreamedWrite, 0}, {kTransferKindSafeRead, 0},
    {kTransferKindTypeTree, 0},     {kTransferKindRemapPPtr, 0},     {kTransferKindRemapPPtr, 1},
};

void BuildKindList(TransferKindId kind, ScriptingClassPtr klass, ClassSerializationCache& cache, bool reportErrors)
{
    const TransferKindTable* table = GetTransferKindTable(kind);
    // A kind without a table gets no entry, so looking it up later gives null.
    if (table == nullptr)
        return;
    CommandListBuilderParameters parameters;
    parameters.klass = klass;
    parameters.rootClass = klass;
    parameters.classes = &GetManagedSerializationClasses();
    parameters.kind = kind;
    parameters.table = table;
    parameters.reportErrors = reportErrors;
    TransferCommandList commands(MemLabelId::Serialization);
    BuildCommandList(parameters, commands);
    for (const TransferCommand& command : commands)
    {
        // A managed reference shows up either as a direct command or as an array whose elements
        // use the reference row.
        if (command.callback == table->managedReferenceRow.single ||
            (command.callback == table->arrayAdapter && command.elementCallback == table->managedReferenceRow.array))
            cache.hasManagedReferences.store(true, std::memory_order_relaxed);
    }
    cache.lists.push_back({kind, std::move(commands)});
}
}

void AddKindCommandList(TransferKindId kind, ScriptingClassPtr klass, ClassSerializationCache& cache)
{
    std::lock_guard lock(gCachesMutex);
    BuildKindList(kind, klass, cache, false);
}

ClassSerializationCache* GetClassSerializationCache(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    std::lock_guard lock(gCachesMutex);
    std::unique_ptr<ClassSerializationCache>& slot = gCaches[klass];
    if (slot != nullptr)
        return slot.get();
    // Stored before it is filled, so a nested lookup of this class from a filler gets this cache
    // instead of starting another build.
    slot = std::make_unique<ClassSerializationCache>();
    slot->klass = klass;
    // Only the first kind reports errors; otherwise one bad field could be reported for each of
    // the six.
    for (TransferKindId kind : kBuiltinKinds)
        BuildKindList(kind, klass, *slot, kind == kBuiltinKinds[0]);
    ClassSerializationCache* cache = slot.get();
    // Iterates over a copy, since a filler may add or remove fillers and so invalidate iterators
    // into gFillers.
    for (ClassCacheFiller filler : std::vector<ClassCacheFiller>(gFillers))
        filler(klass, *cache);
    return cache;
}

const TransferCommandList* GetCachedCommandList(const ClassSerializationCache& cache, TransferKindId kind)
{
    std::lock_guard lock(gCachesMutex);
    // The first match wins: a kind appended twice keeps answering with its older list.
    for (const ClassSerializationCache::KindList& list : cache.lists)
    {
        if (list.kind == kind)
            return &list.commands;
    }
    return nullptr;
}

const TransferCommandList* GetCachedCommandList(ScriptingClassPtr klass, TransferKindId kind)
{
    const ClassSerializationCache* cache = GetClassSerializationCache(klass);
    return cache != nullptr ? GetCachedCommandList(*cache, kind) : nullptr;
}

bool ClassHasManagedReferences(ScriptingClassPtr klass)
{
    const ClassSerializationCache* cache = GetClassSerializationCache(klass);
    return cache != nullptr && cache->hasManagedReferences.load(std::memory_order_relaxed);
}

// Caches already built are not revisited; a new filler sees only classes first looked up
// afterwards.
void AddClassCacheFiller(ClassCacheFiller filler)
{
    std::lock_guard lock(gCachesMutex);
    if (std::find(gFillers.begin(), gFillers.end(), filler) == gFillers.end())
        gFillers.push_back(filler);
}

void RemoveClassCacheFiller(ClassCacheFiller filler)
{
    std::lock_guard lock(gCachesMutex);
    gFillers.erase(std::remove(gFillers.begin(), gFillers.end(), filler), gFillers.end());
}
