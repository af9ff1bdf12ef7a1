#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The few calls below Foundation that the player layer makes.

// Only "hw.machine" is known: the machine name (uname), or the model a host set.
// Follows the platform's calling convention: returns 0, or -1 with errno.
int sysctlbyname(const char* name, void* oldValue, std::size_t* oldLength, const void* newValue, std::size_t newLength);
void VistrelSetMachineModel(const std::string& model);

// Whether a debugger traces this process (TracerPid in /proc/self/status).
bool VistrelIsBeingDebugged();

// The images loaded into the process (the program first), as the dynamic
// loader lists them.
std::uint32_t _dyld_image_count();
// Null past the end.
const char* _dyld_get_image_name(std::uint32_t index);
