#include "core/threads/ThreadLocalSlot.h"

namespace
{
constexpr int32_t kCleanupOrder = -1000000;
} // namespace

ThreadLocalSlot::ThreadLocalSlot() : m_Key(Groundlib_TLS_Alloc()), m_HasKey(true)
{
    RegisterInitializeAndCleanupCallbacks(m_Record, nullptr, &ThreadLocalSlot::Recreate, kCleanupOrder, this);
}

ThreadLocalSlot::~ThreadLocalSlot()
{
    UnregisterInitializeAndCleanupCallbacks(m_Record);
    if (m_HasKey)
        Groundlib_TLS_Free(m_Key);
    m_HasKey = false;
}

void ThreadLocalSlot::Recreate(void* slot)
{
    ThreadLocalSlot& self = *static_cast<ThreadLocalSlot*>(slot);
    Groundlib_TLS_Free(self.m_Key);
    self.m_Key = Groundlib_TLS_Alloc();
}
