#include "objects/managers/BatchDelete.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/Thread.h"
#include "core/threads/ThreadedStreamBuffer.h"
#include "core/utilities/FirstThrow.h"
#include "core/utilities/OpenHashTable.h"
#include "objects/gameobjects/LiveObjects.h"
#include "objects/transforms/Transform.h"
#include "objects/types/Object.h"

namespace
{
    constexpr MemLabelId kLabel = MemLabelId::GarbageCollector;

    struct BatchDeleteThread
    {
        explicit BatchDeleteThread(uint32_t bufferSize)
            : stream(ThreadedStreamBuffer::kModeCrossThread, bufferSize, kLabel)
        {
        }
        Thread thread;
        ThreadedStreamBuffer stream;
    };
    BatchDeleteThread* g_BatchDelete = nullptr;
    // Set while a batch runs its clean-ups (on the writing thread): the batch
    // is open in the stream, and whatever a clean-up submits would hand it to
    // the thread half filled, its objects still in their clean-ups.
    bool g_CommitRunning = false;

    uint32_t StreamSizeForThisDevice()
    {
        const uint64_t physicalBytes = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        return physicalBytes < 2048ull * 1024 * 1024 ? 262144u : 1048576u;
    }

    void* DeleteObjectsLoop(void* state)
    {
        ThreadedStreamBuffer& stream = static_cast<BatchDeleteThread*>(state)->stream;
        for (;;)
        {
            const uint32_t count = stream.ReadValueType<uint32_t>();
            if (count == 0)
                break;
            Object* const* objects = static_cast<Object* const*>(stream.GetReadPointer(count * sizeof(Object*), alignof(Object*)));
            for (uint32_t i = 0; i < count; ++i)
            {
                if (objects[i] != nullptr)
                    Object::DeleteUnregistered(objects[i]);
            }
            stream.ReleaseReads();
        }
        stream.ReleaseReads();
        return nullptr;
    }

    void SubmitBatch(BatchDelete& batch)
    {
        // An empty batch wrote nothing: its count of 0 would read as the stop mark.
        if (batch.capacity == 0)
            return;
        std::fill(batch.objects + batch.count, batch.objects + batch.capacity, nullptr);
        g_BatchDelete->stream.SubmitWrites();
    }

    // Unused assets come in the order of their ids, a stored tree's root
    // before its levels: a transform cleaned up on its own first takes every
    // level below it out into a hierarchy of their own, quadratic in the
    // depth. The places the call gives transforms take them deepest first
    // within each hierarchy (a node's descendants follow it there); the other
    // objects keep theirs.
    dynamic_array<int32_t> TransformsDeepestFirst(const int32_t* instanceIDs, size_t count,
                                                  std::unordered_set<const Transform*>& transforms)
    {
        dynamic_array<int32_t> ordered(MemLabelId::TempAlloc);
        ordered.assign(instanceIDs, instanceIDs + count);
        struct Placed
        {
            const TransformHierarchy* hierarchy;
            uint32_t index;
            int32_t instanceID;
        };
        std::vector<size_t> places;
        std::vector<Placed> placed;
        for (size_t i = 0; i < count; ++i)
        {
            Object* object = FindLiveObject(instanceIDs[i]);
            if (object == nullptr || !object->Is<Transform>())
                continue;
            Transform& transform = static_cast<Transform&>(*object);
            transforms.insert(&transform);
            if (!transform.HasHierarchy())
                continue;
            const TransformAccess access = transform.GetTransformAccess();
            places.push_back(i);
            placed.push_back({ access.hierarchy, access.index, instanceIDs[i] });
        }
        std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
            if (a.hierarchy != b.hierarchy)
                return std::less<const TransformHierarchy*>()(a.hierarchy, b.hierarchy);
            return a.index > b.index;
        });
        for (size_t k = 0; k < places.size(); ++k)
            ordered[places[k]] = placed[k].instanceID;
        return ordered;
    }

    // A transform whose parent this call cleans up later leaves its node for
    // the parent's removal to take, as a destroyed tree's levels do.
    void MarkGoingWithParent(Object& object, std::unordered_set<const Transform*>& pending)
    {
        if (!object.Is<Transform>())
            return;
        Transform& transform = static_cast<Transform&>(object);
        pending.erase(&transform);
        const Transform* parent = transform.GetParent();
        if (parent != nullptr && pending.count(parent) != 0)
            transform.MarkGoingWithParent();
    }
}

void StartBatchDeleteThread()
{
    // A second state would orphan the running thread, blocked on its stream for good.
    if (g_BatchDelete != nullptr)
    {
        LogFormat(kLogError, "The BatchDeleteObjects thread is already running: it goes on with its queue");
        return;
    }
    g_BatchDelete = new (VISTREL_MALLOC_ALIGNED(kLabel, sizeof(BatchDeleteThread), 64)) BatchDeleteThread(StreamSizeForThisDevice());
    g_BatchDelete->thread.SetName("BatchDeleteObjects");
    g_BatchDelete->thread.SetPriority(1);
    g_BatchDelete->thread.Run(&DeleteObjectsLoop, g_BatchDelete);
}

void StopBatchDeleteThread()
{
    if (g_BatchDelete == nullptr)
        return;
    g_BatchDelete->stream.WriteValueType<uint32_t>(0);
    g_BatchDelete->stream.SubmitWrites();
    g_BatchDelete->thread.WaitForExit(true);
    VISTREL_DELETE(g_BatchDelete, kLabel);
    g_BatchDelete = nullptr;
}

void BeginBatchDelete(BatchDelete& batch, uint32_t wantedCount)
{
    batch.capacity = std::min(wantedCount, BatchDelete::kMaxObjects);
    batch.count = 0;
    batch.objects = nullptr;
    if (batch.capacity == 0)
        return;
    if (g_BatchDelete == nullptr || g_CommitRunning)
    {
        LogFormat(kLogError, g_CommitRunning ? "No objects can be batched for deletion while a batch runs its clean-ups"
                                             : "No objects can be batched for deletion: the BatchDeleteObjects thread is not running");
        batch.capacity = 0;
        return;
    }
    g_BatchDelete->stream.WriteValueType<uint32_t>(batch.capacity);
    batch.objects = static_cast<Object**>(g_BatchDelete->stream.GetWritePointer(batch.capacity * sizeof(Object*), alignof(Object*)));
}

// A clean-up that throws leaves the rest of the batch to be cleaned up and
// handed to the thread: the batch is open in the stream, and its objects are
// freed nowhere else. The caller gets the first throw after.
void CommitBatchDelete(BatchDelete& batch)
{
    FirstThrow thrown;
    {
        ObjectLockWriteScope lock;
        g_CommitRunning = true;
        for (uint32_t i = 0; i < batch.count; ++i)
        {
            if (batch.objects[i] != nullptr)
                thrown.Run([&] { Object::UnregisterAndCleanup(*batch.objects[i]); });
        }
        g_CommitRunning = false;
    }
    SubmitBatch(batch);
    thrown.Rethrow();
}

void DeleteObjectsInBatches(const int32_t* instanceIDs, size_t count)
{
    // Every object is cleaned up before the thread gets the first batch: a
    // clean-up may reach another object of the same call (a component its game
    // object, or that one's transform), whichever batch that one falls in.
    dynamic_array<Object*> cleanedUp(MemLabelId::TempAlloc);
    cleanedUp.reserve(count);
    // As a committed batch, one clean-up that throws leaves the rest to go.
    FirstThrow thrown;
    std::unordered_set<const Transform*> pendingTransforms;
    const dynamic_array<int32_t> ordered = TransformsDeepestFirst(instanceIDs, count, pendingTransforms);
    instanceIDs = ordered.data();
    Int32PointerHashMap& map = GetInstanceIDToObjectMap();
    for (size_t first = 0; first < count; first += BatchDelete::kMaxObjects)
    {
        // Taken per batch, so that other threads' lookups get their turns.
        ObjectLockWriteScope lock;
        const size_t end = std::min<size_t>(count, first + BatchDelete::kMaxObjects);
        for (size_t i = first; i < end; ++i)
        {
            // Looked up only now: an id given twice, or an object that an
            // earlier clean-up destroyed, no longer resolves.
            auto it = map.find(instanceIDs[i]);
            if (it == map.end())
                continue;
            Object* object = static_cast<Object*>(it->value);
            MarkGoingWithParent(*object, pendingTransforms);
            thrown.Run([object] { Object::UnregisterAndCleanup(*object); });
            cleanedUp.push_back(object);
        }
    }
    // Without the thread, as after shutdown stopped it, nothing else would free
    // them; during a batch's clean-ups they cannot go to the thread before it.
    if (g_BatchDelete == nullptr || g_CommitRunning)
    {
        for (Object* object : cleanedUp)
            Object::DeleteUnregistered(object);
    }
    else
    {
        for (size_t first = 0; first < cleanedUp.size(); first += BatchDelete::kMaxObjects)
        {
            BatchDelete batch;
            BeginBatchDelete(batch, static_cast<uint32_t>(std::min<size_t>(cleanedUp.size() - first, BatchDelete::kMaxObjects)));
            std::copy(cleanedUp.begin() + first, cleanedUp.begin() + first + batch.capacity, batch.objects);
            batch.count = batch.capacity;
            SubmitBatch(batch);
        }
    }
    thrown.Rethrow();
}
