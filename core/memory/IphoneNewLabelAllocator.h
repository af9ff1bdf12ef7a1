#pragma once

#include "core/memory/BaseAllocator.h"

// Plain system heap: serves the process before set-up and the global new and
// delete operators afterwards. It owns every block the system heap knows.
class IphoneNewLabelAllocator : public BaseAllocator
{
public:
    explicit IphoneNewLabelAllocator(const char* name) : BaseAllocator(name, false) {}

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;
};
