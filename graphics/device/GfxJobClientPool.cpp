/*
 * Recycles device clients between a free list and an in-use list, both guarded by one mutex.
 * Acquiring moves a client of the same worker to the in-use list or creates one, and releasing
 * resets its stream and moves it back. Destroying a worker's clients empties both lists of them,
 * so no job may still be recording into one by then.
 */
#include "graphics/device/GfxJobClientPool.h"

#include <algorithm>
#include <mutex>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/strings/DynamicArray.h"
#include "core/threads/Mutex.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxStreamBlockPool.h"

namespace
{
struct JobClientPool
{
    Mutex mutex;
    dynamic_array<GfxDeviceClient*> inUse{MemLabelId::DynamicArray};
    dynamic_array<GfxDeviceClient*> free{MemLabelId::DynamicArray};
};

JobClientPool& Pool()
{
    // Kept until the process ends: the render thread may release clients during teardown.
    static JobClientPool* pool = VISTREL_NEW(JobClientPool, MemLabelId::GfxDevice)();
    return *pool;
}

// Compares pointers only and reports whether the client was listed; the caller must hold the
// pool's mutex.
bool Remove(dynamic_array<GfxDeviceClient*>& list, GfxDeviceClient* client)
{
    auto found = std::find(list.begin(), list.end(), client);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}
}  // namespace

GfxDeviceClient* AcquireClientDevice(GfxDeviceClient& owner)
{
    JobClientPool& pool = Pool();
    GfxDeviceClient* client = nullptr;
    // One lock scope: a teardown of the worker must not slip in between taking
    // the client and listing it, or the client outlives the teardown.
    std::lock_guard<Mutex> lock(pool.mutex);
    // Searches from the back, so the client released last is reused first. Clients of other
    // workers are skipped.
    for (size_t i = pool.free.size(); i-- > 0 && client == nullptr;)
    {
        if (&pool.free[i]->GetWorker() == &owner.GetWorker())
        {
            client = pool.free[i];
            pool.free.erase(pool.free.begin() + i);
        }
    }
    if (client == nullptr)
        client = VISTREL_NEW(GfxDeviceClient, MemLabelId::GfxDevice)(owner);
    pool.inUse.push_back(client);
    return client;
}

void ReleaseClientDevice(GfxDeviceClient* client)
{
    JobClientPool& pool = Pool();
    std::lock_guard<Mutex> lock(pool.mutex);
    // Checked before the client is touched, so a second release of the same client cannot list it
    // as free twice.
    if (!Remove(pool.inUse, client))
    {
        LogFormat(kLogError, "Didn't find device in ReleaseClientDevice()");
        return;
    }
    // Reset before it is listed as free, so the next job starts with an empty stream.
    client->ResetJobStream();
    pool.free.push_back(client);
}

void DestroyClientDevices(GfxDeviceWorker& worker)
{
    JobClientPool& pool = Pool();
    dynamic_array<GfxDeviceClient*> doomed(MemLabelId::TempAlloc);
    {
        std::lock_guard<Mutex> lock(pool.mutex);
        for (dynamic_array<GfxDeviceClient*>* list : {&pool.free, &pool.inUse})
        {
            // Counting down keeps the indexes still to be visited valid after an erase.
            for (size_t i = list->size(); i-- > 0;)
            {
                if (&(*list)[i]->GetWorker() != &worker)
                    continue;
                doomed.push_back((*list)[i]);
                list->erase(list->begin() + i);
            }
        }
    }
    // The clients are already off both lists, so they are deleted without holding the mutex.
    for (GfxDeviceClient* client : doomed)
        VISTREL_DELETE(client, MemLabelId::GfxDevice);
    if (!doomed.empty())
        GetGfxStreamBlockPool().Trim();
}

size_t GetFreeClientDeviceCount()
{
    std::lock_guard<Mutex> lock(Pool().mutex);
    return Pool().free.size();
}

size_t GetInUseClientDeviceCount()
{
    std::lock_guard<Mutex> lock(Pool().mutex);
    return Pool().inUse.size();
}
