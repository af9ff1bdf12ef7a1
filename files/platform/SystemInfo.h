#pragma once

#include <cstdint>

#include "core/strings/String.h"

// The system version as major × 10000 + minor × 100 + patch (16.4.1 → 160401); read once.
int32_t GetOSVersionNumber();
// A quarter of the physical memory in MiB rounded up to a power of two.
int32_t GetVideoMemoryEstimateMB();
// The memory the process holds in physical pages, in MiB; 0 when it cannot be told.
uint32_t GetPhysicalFootprintMB();
// "<system name> <system version>", such as "iOS 17.4.1".
core::string GetOSVersionString();
// The architecture the player runs on ("arm64", "x86_64", ...); "UNKNOWN" for any other.
const char* GetProcessorTypeName();
// Whether the hardware model identifier begins with "iPhone"; read once.
bool IsIPhoneModel();
