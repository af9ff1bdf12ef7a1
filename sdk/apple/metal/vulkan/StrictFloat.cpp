/*
 * Rewrites a SPIR-V module so that its float arithmetic keeps its precision and order. One walk
 * over the instructions copies them to a new vector, leaves out the relaxed decorations and
 * gathers the result ids of the arithmetic. The missing exactness decorations are then spliced in
 * before the first type. The caller's vector is replaced as the last step, so a walk that fails
 * midway changes nothing.
 */
#include "sdk/apple/metal/vulkan/StrictFloat.h"

#include <unordered_set>

#include "sdk/apple/metal/vulkan/SpirvWords.h"

namespace mtlvk {

namespace {

using namespace spirv;

// Everything a module may hold before its types: new decorations go after it.
bool beforeTypes(uint32_t opcode) {
  switch (opcode) {
    case OpSourceContinued: case OpSource: case OpSourceExtension: case OpName: case OpMemberName: case OpString:
    case OpExtension: case OpExtInstImport: case OpMemoryModel: case OpEntryPoint: case OpExecutionMode:
    case OpCapability: case OpDecorate: case OpMemberDecorate: case OpDecorationGroup: case OpGroupDecorate:
    case OpGroupMemberDecorate: case OpModuleProcessed: case OpExecutionModeId: case OpDecorateId:
    case OpDecorateString: case OpMemberDecorateString:
      return true;
    default:
      return false;
  }
}

// The instructions that take NoContraction; all of them compute floats.
bool floatArithmetic(uint32_t opcode) {
  switch (opcode) {
    case OpFNegate: case OpFAdd: case OpFSub: case OpFMul: case OpFDiv: case OpFRem: case OpFMod:
    case OpVectorTimesScalar: case OpMatrixTimesScalar: case OpVectorTimesMatrix: case OpMatrixTimesVector:
    case OpMatrixTimesMatrix: case OpOuterProduct: case OpDot:
      return true;
    default:
      return false;
  }
}

}  // namespace

void disableFastMath(std::vector<uint32_t>* spirv) {
  const std::vector<uint32_t>& words = *spirv;
  if (words.size() < kHeaderWords) return;
  std::vector<uint32_t> out(words.begin(), words.begin() + kHeaderWords);
  out.reserve(words.size());
  // Zero means not found yet: out already starts with the header, so a real position is at least
  // kHeaderWords.
  size_t typesStart = 0;
  std::unordered_set<uint32_t> exact;
  std::vector<uint32_t> arithmetic;
  const bool wellFormed = forEachInstruction(words, [&](const uint32_t* op, uint32_t opcode, uint32_t count) {
    if (typesStart == 0 && !beforeTypes(opcode)) typesStart = out.size();
    // A member decoration carries the member's index in op[2], which moves the decoration itself
    // to op[3].
    const bool relaxed = (opcode == OpDecorate && count >= 3 && op[2] == DecorationRelaxedPrecision) ||
                         (opcode == OpMemberDecorate && count >= 4 && op[3] == DecorationRelaxedPrecision);
    if (opcode == OpDecorate && count >= 3 && op[2] == DecorationNoContraction) exact.insert(op[1]);
    // In these instructions op[1] is the result type and op[2] the result id, the one a decoration
    // targets.
    if (floatArithmetic(opcode) && count >= 3) arithmetic.push_back(op[2]);
    if (!relaxed) out.insert(out.end(), op, op + count);
  });
  if (!wellFormed) return;
  if (typesStart == 0) typesStart = out.size();
  std::vector<uint32_t> decorations;
  // An id that the module already decorates fails the insert, so none is decorated twice. The high
  // half of the first word is the instruction's length, 3 words.
  for (uint32_t id : arithmetic)
    if (exact.insert(id).second) decorations.insert(decorations.end(), {3u << 16 | OpDecorate, id, DecorationNoContraction});
  out.insert(out.begin() + typesStart, decorations.begin(), decorations.end());
  *spirv = std::move(out);
}

}  // namespace mtlvk
