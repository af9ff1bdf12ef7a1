#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/memory/Groundlib.h"
#include "core/utilities/InitializeAndCleanup.h"

// One pointer-sized value per thread, 0 on every thread until set. Engine
// clean-up re-creates the key, so that every thread reads 0 again afterwards.
// Declare instances as statics: construction registers the clean-up step, and
// the key outlives the destructor.
class ThreadLocalSlot
{
public:
    ThreadLocalSlot();
    ~ThreadLocalSlot();
    ThreadLocalSlot(const ThreadLocalSlot&) = delete;
    ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;

    intptr_t GetValue() const { return reinterpret_cast<intptr_t>(pthread_getspecific(static_cast<pthread_key_t>(m_Key))); }
    void SetValue(intptr_t value) { pthread_setspecific(static_cast<pthread_key_t>(m_Key), reinterpret_cast<void*>(value)); }

private:
    static void Recreate(void* slot);

    Groundlib_TLS_Key m_Key;
    InitializeAndCleanupRecord m_Record;
};
