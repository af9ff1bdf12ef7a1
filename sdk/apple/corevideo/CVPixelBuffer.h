#pragma once

#include "sdk/apple/foundation/CFType.h"
#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/apple/iosurface/IOSurface.h"

#include <cstddef>
#include <cstdint>

using CVReturn = std::int32_t;
constexpr CVReturn kCVReturnSuccess = 0;
constexpr CVReturn kCVReturnError = -6660;
constexpr CVReturn kCVReturnInvalidArgument = -6661;
constexpr CVReturn kCVReturnAllocationFailed = -6662;
constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
constexpr CVReturn kCVReturnInvalidSize = -6681;
constexpr CVReturn kCVReturnPixelBufferNotMetalCompatible = -6684;

using OSType = std::uint32_t;
constexpr OSType kCVPixelFormatType_32ARGB = 0x00000020;
constexpr OSType kCVPixelFormatType_32BGRA = 0x42475241;  // 'BGRA'
constexpr OSType kCVPixelFormatType_30RGB = 0x5231306B;   // 'R10k', 10 bits a channel

using CVPixelBufferLockFlags = std::uint64_t;
constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 1;

// Attribute keys (the attributes dictionary may hold them; the call's own
// width, height and format win over any it gives).
extern const char* const kCVPixelBufferPixelFormatTypeKey;
extern const char* const kCVPixelBufferWidthKey;
extern const char* const kCVPixelBufferHeightKey;
extern const char* const kCVPixelBufferMetalCompatibilityKey;
extern const char* const kCVPixelBufferCGImageCompatibilityKey;
extern const char* const kCVPixelBufferCGBitmapContextCompatibilityKey;
extern const char* const kCVPixelBufferIOSurfacePropertiesKey;

// A picture in an IOSurface-style surface, so GPU textures can share its memory.
struct __CVPixelBuffer : __CFType {
    explicit __CVPixelBuffer(IOSurfaceRef surface);
    const IOSurfaceRef surface;
    // The buffer's own locks, by kind: an unlock must name the kind it releases.
    std::atomic<int> readOnlyLocks{0};
    std::atomic<int> writableLocks{0};
};
using CVPixelBufferRef = __CVPixelBuffer*;

CFTypeID CVPixelBufferGetTypeID();

// 4 bytes a pixel for every format offered; rows are aligned for the GPU.
CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, std::size_t width, std::size_t height, OSType pixelFormatType,
                             const PlistValue* attributes, CVPixelBufferRef* pixelBufferOut);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);

// Waits until GPU writes already committed to the surface have completed, so
// a reader never sees a half-rendered frame. Locks nest; each needs its unlock
// with the same flags.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags);

// Null unless the buffer is locked: unlocked memory may be under a GPU write.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
IOSurfaceRef CVPixelBufferGetIOSurface(CVPixelBufferRef buffer);
