#pragma once

#include <cstdint>

// Native plug-ins and engine modules publish function tables to each other
// through this registry, each under a 128-bit identifier. The table of entry
// points is plain C so that a plug-in receives it by pointer.

struct PluginInterfaceGUID
{
    uint64_t high;
    uint64_t low;
};

struct PluginInterfaces
{
    // The table registered under the identifier, or null.
    void* (*GetInterface)(PluginInterfaceGUID guid);
    // Stores the table under the identifier, replacing an earlier one; null removes it.
    void (*RegisterInterface)(PluginInterfaceGUID guid, void* functionTable);
    // The same with the identifier given as its two halves.
    void* (*GetInterfaceSplit)(uint64_t high, uint64_t low);
    void (*RegisterInterfaceSplit)(uint64_t high, uint64_t low, void* functionTable);
};

// The process-wide registry; safe to use from any thread.
PluginInterfaces* GetPluginInterfaceRegistry();
