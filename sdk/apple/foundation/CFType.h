#pragma once

#include <atomic>
#include <cstdint>

// The reference-counted base of the C-style (CoreFoundation) object types, such
// as pixel buffers and texture caches: CFRetain/CFRelease count owners, the last
// release destroys the object, and CFGetTypeID tells the kinds apart.
using CFTypeID = unsigned long;
using CFIndex = long;

struct __CFType {
    explicit __CFType(CFTypeID typeID) : typeID(typeID) {}
    virtual ~__CFType() = default;
    __CFType(const __CFType&) = delete;
    __CFType& operator=(const __CFType&) = delete;

    const CFTypeID typeID;
    std::atomic<CFIndex> retainCount{1};
};

using CFTypeRef = __CFType*;
using CFAllocatorRef = const void*;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// Null-safe: retaining or releasing null does nothing.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
