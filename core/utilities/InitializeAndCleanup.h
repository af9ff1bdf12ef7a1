#pragma once

#include <cstdint>

// Ordered start-up work without static constructors doing it: each unit that
// needs start-up work links a static record into one global list at load time;
// the player runs the initialise callbacks in ascending order once the boot
// configuration and command line are read, and the clean-up callbacks in
// descending order at shutdown.

using InitializeAndCleanupCallback = void (*)(void* userData);

struct InitializeAndCleanupRecord
{
    int32_t order;
    void* userData;
    InitializeAndCleanupCallback initialize;
    InitializeAndCleanupCallback cleanup;
    uint8_t initialized;
    InitializeAndCleanupRecord* next;
    InitializeAndCleanupRecord* previous;
};

// Fills the record and links it at the head of the global list.
void RegisterInitializeAndCleanupCallbacks(InitializeAndCleanupRecord& record, InitializeAndCleanupCallback initialize,
                                           InitializeAndCleanupCallback cleanup, int32_t order, void* userData);
void UnregisterInitializeAndCleanupCallbacks(InitializeAndCleanupRecord& record);

// Runs every record not initialised yet, lowest order first; safe to call again.
void ExecuteInitializeCallbacks();
// Runs the clean-up of every initialised record, highest order first.
void ExecuteCleanupCallbacks();

// A static record that registers itself at load time and unlinks itself at exit.
class AutoInitializeAndCleanup
{
public:
    AutoInitializeAndCleanup(InitializeAndCleanupCallback initialize, InitializeAndCleanupCallback cleanup,
                             int32_t order, void* userData = nullptr)
    {
        RegisterInitializeAndCleanupCallbacks(m_Record, initialize, cleanup, order, userData);
    }
    ~AutoInitializeAndCleanup() { UnregisterInitializeAndCleanupCallbacks(m_Record); }
    AutoInitializeAndCleanup(const AutoInitializeAndCleanup&) = delete;
    AutoInitializeAndCleanup& operator=(const AutoInitializeAndCleanup&) = delete;

    const InitializeAndCleanupRecord& record() const { return m_Record; }

private:
    InitializeAndCleanupRecord m_Record;
};
