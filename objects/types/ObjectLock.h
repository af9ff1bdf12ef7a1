#pragma once

// The process-wide object lock: a reader/writer lock that each thread may take
// again while it holds it. The main thread's read side touches no shared state,
// and a thread holding the read side cannot take the write side.
void ObjectLockAcquireWrite();
void ObjectLockAcquireRead();
void ObjectLockRelease();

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
