#pragma once

#include <cstddef>
#include <cstdint>

class Object;

// Objects destroyed off the main thread: the main thread unregisters them in
// batches and the "BatchDeleteObjects" thread runs their destructors and frees
// them.
struct BatchDelete
{
    static constexpr uint32_t kMaxObjects = 256;

    uint32_t capacity = 0;
    uint32_t count = 0;
    Object** objects = nullptr;
};

// A start while the thread runs is refused with an error; the thread keeps its queue.
void StartBatchDeleteThread();
// Batches written before the stop are still destroyed.
void StopBatchDeleteThread();
void BeginBatchDelete(BatchDelete& batch, uint32_t wantedCount);
void CommitBatchDelete(BatchDelete& batch);
void DeleteObjectsInBatches(const int32_t* instanceIDs, size_t count);
