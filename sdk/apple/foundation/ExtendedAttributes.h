#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The platform's extended-attribute calls (with position and options) over
// Linux's user namespace: "com.apple.MobileBackup" is stored as
// "user.com.apple.MobileBackup". Position must be 0; options are ignored.
// Results follow the system calls: -1 with errno on failure.
int setxattr(const char* path, const char* name, const void* value, std::size_t size, std::uint32_t position,
             int options);
ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, std::uint32_t position,
                 int options);
int removexattr(const char* path, const char* name, int options);
