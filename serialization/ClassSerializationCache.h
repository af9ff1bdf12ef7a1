#pragma once

// Per managed class: the command lists of every transfer kind, built once on
// first use. Script caches keep a pointer to their class's cache as the
// class's field-transfer program.

#include <atomic>
#include <cstdint>
#include <deque>

#include "serialization/TransferCommand.h"

struct ClassSerializationCache
{
    struct KindList
    {
        TransferKindId kind;
        TransferCommandList commands;
    };

    ScriptingClassPtr klass = nullptr;
    // A deque: lists handed out stay in place when later kinds are added.
    std::deque<KindList> lists;
    // A [SerializeReference] field somewhere in the class's fields. Atomic: a
    // kind added later may set it while other threads read it.
    std::atomic<bool> hasManagedReferences{false};
    // The fewest stored bytes of one element of this class in an array, worked
    // out for one set of transfer flags: the flags in the high half, the size
    // plus one in the low half; 0 while nothing was worked out.
    std::atomic<uint64_t> leastStoredElementSize{0};
};

// Created on first use: builds the lists of the built-in kinds, then calls every class-cache filler.
ClassSerializationCache* GetClassSerializationCache(ScriptingClassPtr klass);
const TransferCommandList* GetCachedCommandList(const ClassSerializationCache& cache, TransferKindId kind);
const TransferCommandList* GetCachedCommandList(ScriptingClassPtr klass, TransferKindId kind);
bool ClassHasManagedReferences(ScriptingClassPtr klass);

// Builds the class's list for `kind` with the table registered under its kind
// number and appends it to the cache (for kinds registered after start-up).
void AddKindCommandList(TransferKindId kind, ScriptingClassPtr klass, ClassSerializationCache& cache);

// Fillers run for every newly built cache, in the order they were added; adding one twice changes nothing.
using ClassCacheFiller = void (*)(ScriptingClassPtr klass, ClassSerializationCache& cache);
void AddClassCacheFiller(ClassCacheFiller filler);
void RemoveClassCacheFiller(ClassCacheFiller filler);
