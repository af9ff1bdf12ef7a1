#include "core/memory/Groundlib.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace
{
size_t SystemPageSize()
{
    static const size_t pageSize = static_cast<size_t>(getpagesize());
    return pageSize;
}

bool HasError(const Groundlib_ErrorState* error)
{
    return error->code != Groundlib_ErrorCode_None;
}

// The first error recorded wins.
void RecordError(Groundlib_ErrorState* error, uint32_t code)
{
    if (!HasError(error))
        error->code = code;
}

void RecordErrno(Groundlib_ErrorState* error, uint32_t code, int nativeError)
{
    if (HasError(error))
        return;
    error->code = code;
    error->nativeErrorCode = nativeError;
    error->nativeErrorKind = Groundlib_NativeErrorKind_Errno;
}

void RecordUnmapError(Groundlib_ErrorState* error, int nativeError)
{
    RecordErrno(error, nativeError == EINVAL ? Groundlib_ErrorCode_InvalidAddressRange : Groundlib_ErrorCode_UnexpectedSystemError,
                nativeError);
}

void RecordPageStateError(Groundlib_ErrorState* error, int nativeError)
{
    uint32_t code = Groundlib_ErrorCode_UnexpectedSystemError;
    if (nativeError == ENOMEM || nativeError == EINVAL)
        code = Groundlib_ErrorCode_InvalidAddressRange;
    else if (nativeError == EACCES)
        code = Groundlib_ErrorCode_UnsupportedPageState;
    RecordErrno(error, code, nativeError);
}

bool ProtectionOf(uint32_t state, int* protection)
{
    switch (state)
    {
        case Groundlib_Memory_PageState_Reserved:
        case Groundlib_Memory_PageState_NoAccess: *protection = PROT_NONE; return true;
        case Groundlib_Memory_PageState_ReadOnly: *protection = PROT_READ; return true;
        case Groundlib_Memory_PageState_ReadWrite: *protection = PROT_READ | PROT_WRITE; return true;
        default: return false;
    }
}

// Page size and length checks shared by release and state changes; false stops the call.
bool CheckPageRange(size_t pageSize, size_t pageCount, size_t* length, Groundlib_ErrorState* error)
{
    if (pageSize != SystemPageSize())
        RecordError(error, Groundlib_ErrorCode_InvalidPageSize);
    if (__builtin_mul_overflow(pageSize, pageCount, length))
    {
        RecordError(error, Groundlib_ErrorCode_OutOfMemory);
        return false;
    }
    return !HasError(error);
}
}

size_t Groundlib_Memory_GetPageSizeInfo(Groundlib_Memory_PageSizeInfo* info)
{
    if (info == nullptr)
        return 0;
    static const size_t availableSizes[1] = {SystemPageSize()};
    info->defaultPageSize = SystemPageSize();
    info->availablePageSizes = availableSizes;
    info->availablePageSizesCount = 1;
    return info->defaultPageSize;
}

Groundlib_Memory_PageAllocation Groundlib_Memory_AllocatePages(size_t pageSize, size_t pageCount, size_t alignmentInPages,
                                                               Groundlib_Memory_PageState state, Groundlib_ErrorState* error)
{
    const Groundlib_Memory_PageAllocation none = {nullptr, 0, 0};
    if (HasError(error))
        return none;
    if (pageCount == 0)
    {
        RecordError(error, Groundlib_ErrorCode_InvalidPageCount);
        return none;
    }
    if (pageSize != SystemPageSize())
        RecordError(error, Groundlib_ErrorCode_InvalidPageSize);
    if (alignmentInPages == 0 || (alignmentInPages & (alignmentInPages - 1)) != 0)
        RecordError(error, Groundlib_ErrorCode_InvalidArgument);
    size_t size = 0;
    size_t alignedPageSpan = 0;
    if (__builtin_mul_overflow(pageSize, pageCount, &size))
        RecordError(error, Groundlib_ErrorCode_OutOfMemory);
    if (__builtin_mul_overflow(alignmentInPages, pageCount, &alignedPageSpan))
        RecordError(error, Groundlib_ErrorCode_InvalidArgument);
    if (HasError(error))
        return none;

    size_t length = 0;
    if (__builtin_mul_overflow(pageSize, alignmentInPages + pageCount - 1, &length))
    {
        RecordError(error, Groundlib_ErrorCode_InvalidArgument);
        return none;
    }
    int protection = PROT_NONE;
    if (!ProtectionOf(state, &protection))
    {
        RecordError(error, Groundlib_ErrorCode_UnsupportedPageState);
        return none;
    }

    void* mapping = mmap(nullptr, length, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
    {
        const int nativeError = errno;
        uint32_t code = Groundlib_ErrorCode_UnexpectedSystemError;
        if (nativeError == ENOMEM || nativeError == EINVAL)
            code = Groundlib_ErrorCode_OutOfMemory;
        else if (nativeError == EACCES)
            code = Groundlib_ErrorCode_UnsupportedPageState;
        RecordErrno(error, code, nativeError);
        return none;
    }

    // Trim the mapping to the aligned span.
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t alignment = pageSize * alignmentInPages;
    const uintptr_t alignedStart = (start + alignment - 1) & ~(alignment - 1);
    const uintptr_t alignedEnd = alignedStart + size;
    const uintptr_t mappingEnd = start + length;
    if (alignedStart > start && munmap(mapping, alignedStart - start) != 0)
        RecordUnmapError(error, errno);
    if (mappingEnd > alignedEnd && munmap(reinterpret_cast<void*>(alignedEnd), mappingEnd - alignedEnd) != 0)
        RecordUnmapError(error, errno);
    if (HasError(error))
        return none;
    return {reinterpret_cast<void*>(alignedStart), pageSize, pageCount};
}

void Groundlib_Memory_ReleasePages(Groundlib_Memory_PageAllocation allocation, Groundlib_ErrorState* error)
{
    if (allocation.address == nullptr || allocation.pageCount == 0 || HasError(error))
        return;
    size_t length = 0;
    if (!CheckPageRange(allocation.pageSize, allocation.pageCount, &length, error))
        return;
    if (munmap(allocation.address, length) != 0)
        RecordUnmapError(error, errno);
}

void Groundlib_Memory_SetPageState(void* address, size_t pageSize, size_t pageCount, Groundlib_Memory_PageState state,
                                   Groundlib_ErrorState* error)
{
    if (address == nullptr || pageCount == 0 || HasError(error))
        return;
    size_t length = 0;
    if (!CheckPageRange(pageSize, pageCount, &length, error))
        return;

    int protection = PROT_NONE;
    if (!ProtectionOf(state, &protection))
    {
        RecordError(error, Groundlib_ErrorCode_UnsupportedPageState);
        return;
    }
    // Reserved pages may be reclaimed by the system: MADV_FREE first, the
    // stronger MADV_DONTNEED where the kernel lacks it.
    const int advice = state == Groundlib_Memory_PageState_Reserved ? MADV_FREE : MADV_NORMAL;
    if (madvise(address, length, advice) != 0)
    {
        if (advice != MADV_FREE || madvise(address, length, MADV_DONTNEED) != 0)
        {
            RecordPageStateError(error, errno);
            return;
        }
    }
    if (mprotect(address, length, protection) != 0)
        RecordPageStateError(error, errno);
}
