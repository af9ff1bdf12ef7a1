#include "objects/types/ObjectLock.h"

#include <cstdint>

#include "core/log/Log.h"
#include "core/threads/Thread.h"
#include "objects/types/RWLock.h"

namespace
{
    RWLock g_ObjectLock;

    // Only a thread's outermost acquisition and last release touch the lock.
    struct ObjectLockHold
    {
        int32_t count = 0;
        bool write = false;
        bool sharedReadTaken = false;
    };
    thread_local ObjectLockHold t_Hold;
}

void ObjectLockAcquireWrite()
{
    ObjectLockHold& hold = t_Hold;
    if (hold.count++ > 0)
    {
        if (!hold.write)
            LogFormat(kLogError, "object lock does not support promotion from readlock to writelock");
        return;
    }
    hold.write = true;
    g_ObjectLock.WriteLock();
}

void ObjectLockAcquireRead()
{
    ObjectLockHold& hold = t_Hold;
    if (hold.count++ > 0)
        return;
    hold.write = false;
    hold.sharedReadTaken = !IsMainThread();
    if (hold.sharedReadTaken)
        g_ObjectLock.ReadLock();
}

void ObjectLockRelease()
{
    ObjectLockHold& hold = t_Hold;
    if (--hold.count > 0)
        return;
    if (hold.write)
        g_ObjectLock.WriteUnlock();
    else if (hold.sharedReadTaken)
        g_ObjectLock.ReadUnlock();
    hold.write = false;
    hold.sharedReadTaken = false;
}

// Counted in the thread's hold like any acquisition: a read nested inside
// (another lookup, a read on a worker) must not take the shared side again,
// where it would queue behind a writer waiting for this very scope.
ObjectLockLookupScope::ObjectLockLookupScope()
{
    ObjectLockHold& hold = t_Hold;
    m_Taken = !hold.write && !hold.sharedReadTaken;
    if (m_Taken)
    {
        g_ObjectLock.ReadLock();
        hold.sharedReadTaken = true;
    }
    ++hold.count;
}

ObjectLockLookupScope::~ObjectLockLookupScope()
{
    ObjectLockHold& hold = t_Hold;
    --hold.count;
    if (m_Taken)
    {
        g_ObjectLock.ReadUnlock();
        hold.sharedReadTaken = false;
    }
}
