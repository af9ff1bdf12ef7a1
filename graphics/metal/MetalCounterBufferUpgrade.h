#pragma once
// Older program sources keep a structured buffer's append/consume counter in
// its first four bytes. The device binds counters as buffers of their own, so
// such sources are rewritten: the in-buffer counter declarations and the data
// pointers moved past them go, and each counted buffer gets a separate
// counter parameter at the lowest free buffer index.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t kMetalBufferSlotCount = 31;

// False when nothing needed rewriting (no moved data pointer) or when the
// counters do not fit (then `error` is set). On success `upgraded` holds the
// new source and counterRemap[buffer index] = 1 + the counter's buffer index
// for every counted buffer; other entries are left alone.
bool UpgradeCounterBuffers(const char* source, size_t length, std::string& upgraded, uint8_t counterRemap[kMetalBufferSlotCount],
                           std::string& error);
