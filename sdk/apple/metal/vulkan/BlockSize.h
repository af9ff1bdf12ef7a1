#pragma once
// Bytes a shader's buffer block reads, from the SPIR-V layout decorations, so a
// buffer is bound for what the block declares instead of to its end.

#include <cstdint>
#include <vector>

namespace mtlvk {

// Size in bytes of the block type `structId` of `spirv`, or 0 when it is not
// bounded: a runtime array, or a layout this reading does not know.
uint64_t declaredBlockSize(const std::vector<uint32_t>& spirv, uint32_t structId);

}  // namespace mtlvk
