#pragma once
// Serial numbers of device objects that caches key on. An address can be
// reused by the next object after a destroy; a serial never is, so a cache
// entry made for a destroyed object can never match its successor.

#include <cstdint>

// Process-wide, starting at 1; safe from any thread.
uint64_t AllocateGfxObjectSerial();
