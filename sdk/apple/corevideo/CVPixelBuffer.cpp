/*
 * Creates pixel buffers backed by an IOSurface and guards their memory with counted locks.
 * Creation checks format and size before allocating the surface, and the geometry queries forward
 * to that surface, giving zero for a null buffer. A lock is taken on the surface first and then
 * counted on the buffer by kind; an unlock lowers the count first and then releases the surface.
 * The base address is handed out only while a count is above zero.
 */
#include "sdk/apple/corevideo/CVPixelBuffer.h"

#include "sdk/apple/foundation/NSBundle.h"

const char* const kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
const char* const kCVPixelBufferWidthKey = "Width";
const char* const kCVPixelBufferHeightKey = "Height";
const char* const kCVPixelBufferMetalCompatibilityKey = "MetalCompatibility";
const char* const kCVPixelBufferCGImageCompatibilityKey = "CGImageCompatibility";
const char* const kCVPixelBufferCGBitmapContextCompatibilityKey = "CGBitmapContextCompatibility";
const char* const kCVPixelBufferIOSurfacePropertiesKey = "IOSurfaceProperties";

namespace {

constexpr CFTypeID kPixelBufferTypeID = 0x43565042;  // 'CVPB'

// The comma expression is there to call NSRegisterFramework during static initialization; the
// constant's value carries no information.
const bool registered = (NSRegisterFramework("CoreVideo"), true);

// Larger pictures are refused before any allocation.
constexpr std::size_t kMaxDimension = 16384;

// Only the read-only bit decides the kind: flags 1 selects readOnlyLocks, while 0 or 2 selects
// writableLocks.
std::atomic<int>& ownLocks(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags)
{
    return flags & kCVPixelBufferLock_ReadOnly ? buffer->readOnlyLocks : buffer->writableLocks;
}

} // namespace

__CVPixelBuffer::__CVPixelBuffer(IOSurfaceRef surface) : __CFType(kPixelBufferTypeID), surface(std::move(surface)) {}

CFTypeID CVPixelBufferGetTypeID()
{
    return kPixelBufferTypeID;
}

CVReturn CVPixelBufferCreate(CFAllocatorRef, std::size_t width, std::size_t height, OSType pixelFormatType,
                             const PlistValue*, CVPixelBufferRef* pixelBufferOut)
{
    if (!pixelBufferOut)
        return kCVReturnInvalidArgument;
    *pixelBufferOut = nullptr;
    // Format comes before size, so a call wrong in both reports the format.
    if (pixelFormatType != kCVPixelFormatType_32BGRA && pixelFormatType != kCVPixelFormatType_32ARGB &&
        pixelFormatType != kCVPixelFormatType_30RGB)
        return kCVReturnInvalidPixelFormat;
    // A side of 16384 still passes. The pixels then take at most 16384 * 16384 * 4 bytes, or 1
    // GiB, before any row padding.
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return kCVReturnInvalidSize;
    IOSurfaceProperties properties;
    properties.width = width;
    properties.height = height;
    properties.pixelFormat = pixelFormatType;
    // No row length is given, so the surface settles it. Code that walks the pixels must step by
    // CVPixelBufferGetBytesPerRow, not by width * 4.
    properties.bytesPerElement = 4;
    IOSurfaceRef surface = IOSurface::create(properties);
    if (!surface)
        return kCVReturnAllocationFailed;
    *pixelBufferOut = new __CVPixelBuffer(std::move(surface));
    return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer)
{
    CFRetain(buffer);
    return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer)
{
    CFRelease(buffer);
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags)
{
    if (!buffer)
        return kCVReturnInvalidArgument;
    // The count rises only once the surface has granted the lock, so a failed lock leaves nothing
    // to unlock.
    if (buffer->surface->lock(static_cast<std::uint32_t>(flags & kCVPixelBufferLock_ReadOnly), nullptr) !=
        kIOReturnSuccess)
        return kCVReturnError;
    ownLocks(buffer, flags).fetch_add(1, std::memory_order_acq_rel);
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags)
{
    if (!buffer)
        return kCVReturnInvalidArgument;
    // Only the buffer's own locks count: a lock taken on its surface directly is
    // not this buffer's to release, and would leave its count below zero. Nor is
    // a lock of the other kind: a write would go uncounted, or a read count as one.
    std::atomic<int>& locks = ownLocks(buffer, flags);
    int count = locks.load(std::memory_order_acquire);
    // Lowers the count only if it is above zero. With a plain subtraction, two threads unlocking
    // at a count of 1 would take it to -1. A failed exchange reloads count, so the zero check runs
    // again on the fresh value.
    do {
        if (count == 0)
            return kCVReturnError;
    } while (!locks.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    if (buffer->surface->unlock(static_cast<std::uint32_t>(flags & kCVPixelBufferLock_ReadOnly), nullptr) !=
        kIOReturnSuccess) {
        // The surface did not release its lock, so the count is put back to stay in step with it.
        locks.fetch_add(1, std::memory_order_acq_rel);
        return kCVReturnError;
    }
    return kCVReturnSuccess;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer)
{
    // One lock of either kind is enough, and the pointer is for use only while that lock is held.
    if (!buffer ||
        buffer->readOnlyLocks.load(std::memory_order_acquire) + buffer->writableLocks.load(std::memory_order_acquire) == 0)
        return nullptr;
    return buffer->surface->getBaseAddress();
}

std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer)
{
    return buffer ? buffer->surface->getBytesPerRow() : 0;
}

std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer)
{
    return buffer ? buffer->surface->getWidth() : 0;
}

std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer)
{
    return buffer ? buffer->surface->getHeight() : 0;
}

std::size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer)
{
    // Includes the padding at the end of each row. A 33 by 7 buffer has 33 * 4 * 7 = 924 bytes of
    // pixels, but with 256-byte rows the result would be 1792.
    return buffer ? buffer->surface->getBytesPerRow() * buffer->surface->getHeight() : 0;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer)
{
    return buffer ? buffer->surface->getPixelFormat() : 0;
}

IOSurfaceRef CVPixelBufferGetIOSurface(CVPixelBufferRef buffer)
{
    return buffer ? buffer->surface : nullptr;
}
