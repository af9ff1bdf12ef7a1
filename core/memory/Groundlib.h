#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Thin layer between the engine and the operating system: pages, semaphores,
// thread-local keys, time and the debugger state.

enum Groundlib_ErrorCode : uint32_t
{
    Groundlib_ErrorCode_None = 0,
    Groundlib_ErrorCode_OutOfMemory = 0x01000000,
    Groundlib_ErrorCode_OutOfSystemResources = 0x01000001,
    Groundlib_ErrorCode_InvalidAddressRange = 0x01000002,
    Groundlib_ErrorCode_InvalidArgument = 0x02000000,
    Groundlib_ErrorCode_InvalidPageSize = 0x02000001,
    Groundlib_ErrorCode_InvalidPageCount = 0x02000002,
    Groundlib_ErrorCode_UnsupportedPageState = 0x02000003,
    Groundlib_ErrorCode_UnexpectedSystemError = 0xFFFFFFFF,
};

enum Groundlib_NativeErrorKind : uint32_t
{
    Groundlib_NativeErrorKind_None = 0,
    Groundlib_NativeErrorKind_Errno = 1,
};

struct Groundlib_ErrorState
{
    const char* file = nullptr;
    const char* function = nullptr;
    int32_t line = 0;
    int64_t nativeErrorCode = 0;
    uint32_t code = Groundlib_ErrorCode_None;
    uint32_t nativeErrorKind = Groundlib_NativeErrorKind_None;
};

enum Groundlib_Memory_PageState : uint32_t
{
    Groundlib_Memory_PageState_Reserved = 0,
    Groundlib_Memory_PageState_NoAccess = 1,
    Groundlib_Memory_PageState_ReadOnly = 2,
    Groundlib_Memory_PageState_ReadWrite = 4,
};

struct Groundlib_Memory_PageAllocation
{
    void* address;
    size_t pageSize;
    size_t pageCount;
};

struct Groundlib_Memory_PageSizeInfo
{
    size_t defaultPageSize;
    const size_t* availablePageSizes;
    size_t availablePageSizesCount;
};

size_t Groundlib_Memory_GetPageSizeInfo(Groundlib_Memory_PageSizeInfo* info);
Groundlib_Memory_PageAllocation Groundlib_Memory_AllocatePages(size_t pageSize, size_t pageCount, size_t alignmentInPages,
                                                               Groundlib_Memory_PageState state, Groundlib_ErrorState* error);
void Groundlib_Memory_ReleasePages(Groundlib_Memory_PageAllocation allocation, Groundlib_ErrorState* error);
void Groundlib_Memory_SetPageState(void* address, size_t pageSize, size_t pageCount, Groundlib_Memory_PageState state,
                                   Groundlib_ErrorState* error);

// The count is the number of signals not yet consumed; waiters sleep on it
// (a futex word), so a release of n wakes n waiters in one call.
struct Groundlib_SystemSemaphore
{
    std::atomic<int32_t> count;
    std::atomic<int32_t> waiters;
};
using Groundlib_SystemSemaphore_Handle = Groundlib_SystemSemaphore*;

Groundlib_SystemSemaphore_Handle Groundlib_SystemSemaphore_Create(Groundlib_SystemSemaphore* storage);
void Groundlib_SystemSemaphore_Acquire(Groundlib_SystemSemaphore_Handle handle);
bool Groundlib_SystemSemaphore_TryAcquire(Groundlib_SystemSemaphore_Handle handle);
bool Groundlib_SystemSemaphore_TryTimedAcquire(Groundlib_SystemSemaphore_Handle handle, uint32_t milliseconds);
void Groundlib_SystemSemaphore_Release(Groundlib_SystemSemaphore_Handle handle, uint32_t count);
void Groundlib_SystemSemaphore_Free(Groundlib_SystemSemaphore_Handle handle);

using Groundlib_TLS_Key = uint64_t;
Groundlib_TLS_Key Groundlib_TLS_Alloc();
void Groundlib_TLS_Free(Groundlib_TLS_Key key);

void Groundlib_Thread_Yield();

struct Groundlib_Timer_Ratio
{
    uint64_t numerator;
    uint64_t denominator;
};
struct Groundlib_Timer_SecondsAndPeriod
{
    double seconds;
    double tickPeriod;
};
uint64_t Groundlib_Timer_NowNanoseconds();
Groundlib_Timer_Ratio Groundlib_Timer_TicksToNanosecondsRatio();
Groundlib_Timer_SecondsAndPeriod Groundlib_Timer_SecondsSinceStart();

bool Groundlib_Debug_IsDebuggerAttached();

[[noreturn]] void Groundlib_Process_Abort(uint32_t errorCode);
