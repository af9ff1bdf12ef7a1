#pragma once

// The process-wide object lock: a reader/writer lock that each thread may take
// again while it holds it. The main thread's read side touches no shared state,
// and a thread holding the read side cannot take the write side.
void ObjectLockAcquireWrite();
void ObjectLockAcquireRead();
void ObjectLockRelease();

// Around a read of the object tables (the instance-id table, the per-type
// sets): writers on any thread may grow or shrink them and free the buckets a
// reader walks, so the read holds the shared read side, the main thread's too,
// unless this thread already holds the shared state. Nothing that may wait
// belongs inside.
class ObjectLockLookupScope
{
public:
    ObjectLockLookupScope();
    ~ObjectLockLookupScope();
    ObjectLockLookupScope(const ObjectLockLookupScope&) = delete;
    ObjectLockLookupScope& operator=(const ObjectLockLookupScope&) = delete;

private:
    bool m_Taken;
};

class ObjectLockWriteScope
{
public:
    ObjectLockWriteScope() { ObjectLockAcquireWrite(); }
    ~ObjectLockWriteScope() { ObjectLockRelease(); }
    ObjectLockWriteScope(const ObjectLockWriteScope&) = delete;
    ObjectLockWriteScope& operator=(const ObjectLockWriteScope&) = delete;
};

class ObjectLockReadScope
{
public:
    ObjectLockReadScope() { ObjectLockAcquireRead(); }
    ~ObjectLockReadScope() { ObjectLockRelease(); }
    ObjectLockReadScope(const ObjectLockReadScope&) = delete;
    ObjectLockReadScope& operator=(const ObjectLockReadScope&) = delete;
};
