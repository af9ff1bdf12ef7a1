/*
 * Keeps function-table pointers in a mutex-guarded map keyed by the two identifier halves. Callers
 * reach it through a static struct of function pointers, whose GUID forms unpack into the split
 * forms that do the locking and the map work. Fork handlers hold the mutex across a fork, so a
 * child gets the map whole and the lock free.
 */
#include "objects/plugins/PluginInterfaceRegistry.h"

#include <pthread.h>

#include <map>
#include <mutex>
#include <utility>

namespace
{
    using InterfaceKey = std::pair<uint64_t, uint64_t>;

    struct InterfaceTable
    {
        // The handlers run before the fork, in the parent and in the child; both sides must
        // unlock, hence the same function twice.
        InterfaceTable() { pthread_atfork(&HoldForFork, &LetGoAfterFork, &LetGoAfterFork); }

        std::mutex mutex;
        // The pointers are not owned: erasing an entry frees nothing.
        std::map<InterfaceKey, void*> tables;

        // A child has only the forking thread: the lock must not reach it held by another.
        static void HoldForFork();
        static void LetGoAfterFork();
    };

    // Never destroyed: plug-ins withdraw and look up tables from their own
    // static destructors, which may run after this unit's.
    InterfaceTable& Interfaces()
    {
        static InterfaceTable* table = new InterfaceTable();
        return *table;
    }

    void InterfaceTable::HoldForFork() { Interfaces().mutex.lock(); }
    void InterfaceTable::LetGoAfterFork() { Interfaces().mutex.unlock(); }

    void* GetInterfaceSplit(uint64_t high, uint64_t low)
    {
        InterfaceTable& table = Interfaces();
        std::lock_guard<std::mutex> lock(table.mutex);
        // A find, not operator[], so that asking for an unknown identifier adds no entry.
        const auto found = table.tables.find({ high, low });
        return found != table.tables.end() ? found->second : nullptr;
    }

    void RegisterInterfaceSplit(uint64_t high, uint64_t low, void* functionTable)
    {
        InterfaceTable& table = Interfaces();
        std::lock_guard<std::mutex> lock(table.mutex);
        // Null is never stored, so a null look-up result means absent; removing an unknown
        // identifier does nothing.
        if (functionTable == nullptr)
            table.tables.erase({ high, low });
        else
            table.tables[{ high, low }] = functionTable;
    }

    void* GetInterface(PluginInterfaceGUID guid) { return GetInterfaceSplit(guid.high, guid.low); }
    void RegisterInterface(PluginInterfaceGUID guid, void* functionTable) { RegisterInterfaceSplit(guid.high, guid.low, functionTable); }
}

PluginInterfaces* GetPluginInterfaceRegistry()
{
    static PluginInterfaces registry = { &GetInterface, &RegisterInterface, &GetInterfaceSplit, &RegisterInterfaceSplit };
    return &registry;
}
