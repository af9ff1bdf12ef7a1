/*
 * Reports requests whose size overflows and requests no allocator could serve. The out-of-memory
 * text is built in a large block from the temporary allocator, or in a small stack buffer when
 * that is refused too. Only the large buffer also receives usage figures for the allocators, as
 * far as they fit. The text goes to the console and then to the log before the block is given
 * back.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/memory/BaseAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/log/Console.h"
#include "core/log/Log.h"

namespace
{
constexpr uint32_t kOutOfMemoryLogFlags = 0x8011;
constexpr size_t kReportBufferSize = 32768;
constexpr size_t kStackReportBufferSize = 512;
constexpr char kOutOfMemoryHeadline[] = "Could not allocate memory: System out of memory!\n";

// Appends one allocator line of the memory overview; false once it no longer fits.
bool AppendAllocatorLine(char* buffer, size_t capacity, size_t* length, BaseAllocator& allocator)
{
    char line[256];
    const int written = snprintf(line, sizeof(line), "[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n", allocator.GetName(),
                                 allocator.AllocatedBytes(), allocator.PeakAllocatedBytes(), allocator.ReservedBytes());
    // A text of 255 characters just fits with its terminator. Returning true lets the overview go
    // on with the next allocator.
    if (written < 0 || written > 255)
        return true; // an overlong line is skipped
    // At length 32700 of 32768, a line of 67 characters still fits with its terminator; one of 68
    // ends the overview.
    if (*length + static_cast<size_t>(written) + 1 > capacity)
        return false;
    memcpy(buffer + *length, line, static_cast<size_t>(written) + 1);
    *length += static_cast<size_t>(written);
    return true;
}
}

void MemoryManager::ReportAllocationSizeOverflow(AllocateOptions options)
{
    const bool quiet = HasOption(options, AllocateOptions::ReturnNullIfOutOfMemory);
    LogFormat(quiet ? kLogScriptingWarning : kLogError | kLogFatal, "Overflow in memory allocator.");
}

void MemoryManager::ReportOutOfMemory(size_t size, size_t alignment, MemLabelId label, const char* file, int32_t line)
{
    MemoryManager& manager = GetMemoryManager();
    char stackBuffer[kStackReportBufferSize];
    // The silent null is essential: an ordinary request that failed would enter this function
    // again, without end.
    auto* heapBuffer = static_cast<char*>(manager.Allocate(kReportBufferSize, 16, MemLabelIdentifier::TempAlloc,
                                                           AllocateOptions::ReturnNullIfOutOfMemory, "", 0));
    char* buffer = heapBuffer != nullptr ? heapBuffer : stackBuffer;
    const size_t capacity = heapBuffer != nullptr ? kReportBufferSize : kStackReportBufferSize;

    const int written = snprintf(buffer, capacity,
                                 "Could not allocate memory: System out of memory!\nTrying to allocate: %zuB with %zu alignment. "
                                 "MemoryLabel: %s\nAllocation happened at: Line:%d in %s\n",
                                 size, alignment, GetMemLabelName(label), line, file != nullptr ? file : "");
    // snprintf returns the length it needed, so a long path can exceed the 512-byte buffer; the
    // fixed headline then replaces the cut text.
    if (written < 0 || static_cast<size_t>(written) >= capacity)
    {
        PrintToConsole("%s", kOutOfMemoryHeadline);
        LogFormat(kOutOfMemoryLogFlags, "%s", kOutOfMemoryHeadline);
    }
    else
    {
        size_t length = static_cast<size_t>(written);
        // The heading takes 18 bytes with its terminator, exactly the least this test leaves free.
        if (heapBuffer != nullptr && capacity - length - 1 > 16)
        {
            const char overview[] = "Memory overview\n\n";
            memcpy(buffer + length, overview, sizeof(overview));
            length += sizeof(overview) - 1;
            for (int index = 0; index < manager.GetAllocatorIndexCount(); ++index)
            {
                BaseAllocator* allocator = manager.GetAllocatorByIndex(index);
                if (allocator != nullptr && !AppendAllocatorLine(buffer, capacity, &length, *allocator))
                    break;
            }
        }
        PrintToConsole("%s", buffer);
        LogFormat(kOutOfMemoryLogFlags, "%s", buffer);
    }
    if (heapBuffer != nullptr)
        manager.Deallocate(heapBuffer, MemLabelIdentifier::TempAlloc, "", 0);
}
