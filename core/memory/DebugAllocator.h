#pragma once

#include "core/memory/BaseAllocator.h"
#include "core/threads/Mutex.h"

// Puts every block on pages of its own, ending right before a guard page, so
// that overruns fault at once. For debugging only.
class DebugAllocator : public BaseAllocator
{
public:
    enum GuardMode
    {
        kGuardNone = 0,
        kGuardReadOnly = 1,
        kGuardNoAccess = 2,
    };
    static constexpr uint32_t kMagic = 0x0D09F00D;

    explicit DebugAllocator(const char* name, GuardMode guardMode = kGuardNoAccess);

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;

    // Guard mode from the "debugallocator" argument: "0..." none, "1..." read-only, else no access.
    static GuardMode GuardModeFromArgument(const char* value);

private:
    uint32_t BlockMagic() const;

    size_t m_PageSize;
    GuardMode m_GuardMode;
    Mutex m_Mutex;
};
