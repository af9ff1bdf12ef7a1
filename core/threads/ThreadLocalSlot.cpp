#include "core/threads/ThreadLocalSlot.h"

#include <cstdlib>

namespace
{
constexpr int32_t kCleanupOrder = -1000000;

pthread_key_t CreateKey()
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        std::abort();
    return key;
}
} // namespace

ThreadLocalSlot::ThreadLocalSlot() : m_Key(CreateKey()), m_HasKey(true)
{
    RegisterInitializeAndCleanupCallbacks(m_Record, nullptr, &ThreadLocalSlot::Recreate, kCleanupOrder, this);
}

ThreadLocalSlot::~ThreadLocalSlot()
{
    UnregisterInitializeAndCleanupCallbacks(m_Record);
    if (m_HasKey)
        pthread_key_delete(m_Key);
    m_HasKey = false;
}

void ThreadLocalSlot::Recreate(void* slot)
{
    ThreadLocalSlot& self = *static_cast<ThreadLocalSlot*>(slot);
    pthread_key_delete(self.m_Key);
    self.m_Key = CreateKey();
}
