#include "core/threads/ThreadLocalSlot.h"

namespace
{
constexpr int32_t kCleanupOrder = -1000000;
} // namespace

ThreadLocalSlot::ThreadLocalSlot() : m_Key(Groundlib_TLS_Alloc())
{
    RegisterInitializeAndCleanupCallbacks(m_Record, nullptr, &ThreadLocalSlot::Recreate, kCleanupOrder, this);
}

// The key stays until the process ends: threads still running after static
// destruction keep reading and writing it, and a deleted key's number goes to
// the next key created, whose values they would then take for their own.
ThreadLocalSlot::~ThreadLocalSlot()
{
    UnregisterInitializeAndCleanupCallbacks(m_Record);
}

void ThreadLocalSlot::Recreate(void* slot)
{
    ThreadLocalSlot& self = *static_cast<ThreadLocalSlot*>(slot);
    Groundlib_TLS_Free(self.m_Key);
    self.m_Key = Groundlib_TLS_Alloc();
}
