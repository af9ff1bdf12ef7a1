#pragma once

#include <cstddef>
#include <cstdint>

class MemoryManager;

// Steps of MemoryManager::LateStaticInitialize.
void SetupTempAllocators(MemoryManager& manager);
void SetupLabelAllocators(MemoryManager& manager);
void CreateDebugAllocators(MemoryManager& manager);
void CreateDefaultAllocators(MemoryManager& manager);

// Gives the calling engine thread its TempAlloc stack (none with size 0 or the debug allocator).
void CreateThreadTempAllocator(size_t size, const char* name);

// Prints every "memorysetup-" boot parameter with its current value.
void PrintMemorySetupParameters();

// The device's physical memory; the job allocators shrink on small devices.
uint64_t GetPhysicalMemoryMB();
void SetPhysicalMemoryMBForTests(uint64_t megabytes); // 0 restores the device value
