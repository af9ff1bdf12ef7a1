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

ObjectLockLookupScope::ObjectLockLookupScope()
{
    const ObjectLockHold& hold = t_Hold;
    m_Taken = hold.count == 0 || (!hold.write && !hold.sharedReadTaken);
    if (m_Taken)
        g_ObjectLock.ReadLock();
}

ObjectLockLookupScope::~ObjectLockLookupScope()
{
    if (m_Taken)
        g_ObjectLock.ReadUnlock();
}
