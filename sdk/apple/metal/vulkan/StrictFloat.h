#pragma once
// Compiling without fast math: SPIR-V has no module-wide switch, so the
// module's float arithmetic is marked exact after compilation instead.

#include <cstdint>
#include <vector>

namespace mtlvk {

// Decorates every float arithmetic result NoContraction (the driver may then
// neither fuse nor reassociate it) and drops every RelaxedPrecision
// decoration. A malformed module is left as it is.
void disableFastMath(std::vector<uint32_t>* spirv);

}  // namespace mtlvk
