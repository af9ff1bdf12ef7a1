#pragma once

#include "sdk/apple/foundation/NSObject.h"

#include <mutex>

class NSThread {
public:
    // The main thread is the process's first thread.
    static bool isMainThread();
};

class NSLock : public NSObject {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};
