#include "sdk/apple/metal/vulkan/StrictFloat.h"

#include <cstddef>
#include <unordered_set>

namespace mtlvk {

namespace {

enum : uint32_t {
  OpSourceContinued = 2, OpSource = 3, OpSourceExtension = 4, OpName = 5, OpMemberName = 6, OpString = 7,
  OpExtension = 10, OpExtInstImport = 11, OpMemoryModel = 14, OpEntryPoint = 15, OpExecutionMode = 16,
  OpCapability = 17, OpDecorate = 71, OpMemberDecorate = 72, OpDecorationGroup = 73, OpGroupDecorate = 74,
  OpGroupMemberDecorate = 75, OpModuleProcessed = 330, OpExecutionModeId = 331, OpDecorateId = 332,
  OpDecorateString = 5632, OpMemberDecorateString = 5633,
  OpFNegate = 127, OpFAdd = 129, OpFSub = 131, OpFMul = 133, OpFDiv = 136, OpFRem = 140, OpFMod = 141,
  OpVectorTimesScalar = 142, OpMatrixTimesScalar = 143, OpVectorTimesMatrix = 144, OpMatrixTimesVector = 145,
  OpMatrixTimesMatrix = 146, OpOuterProduct = 147, OpDot = 148,
  DecorationRelaxedPrecision = 0, DecorationNoContraction = 42,
};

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
  constexpr size_t kHeaderWords = 5;
  if (words.size() < kHeaderWords) return;
  std::vector<uint32_t> out(words.begin(), words.begin() + kHeaderWords);
  out.reserve(words.size());
  size_t typesStart = 0;
  std::unordered_set<uint32_t> exact;
  std::vector<uint32_t> arithmetic;
  for (size_t i = kHeaderWords; i < words.size();) {
    const uint32_t opcode = words[i] & 0xffff, count = words[i] >> 16;
    if (count == 0 || i + count > words.size()) return;
    const uint32_t* op = &words[i];
    if (typesStart == 0 && !beforeTypes(opcode)) typesStart = out.size();
    const bool relaxed = (opcode == OpDecorate && count >= 3 && op[2] == DecorationRelaxedPrecision) ||
                         (opcode == OpMemberDecorate && count >= 4 && op[3] == DecorationRelaxedPrecision);
    if (opcode == OpDecorate && count >= 3 && op[2] == DecorationNoContraction) exact.insert(op[1]);
    if (floatArithmetic(opcode) && count >= 3) arithmetic.push_back(op[2]);
    if (!relaxed) out.insert(out.end(), op, op + count);
    i += count;
  }
  if (typesStart == 0) typesStart = out.size();
  std::vector<uint32_t> decorations;
  for (uint32_t id : arithmetic)
    if (exact.insert(id).second) decorations.insert(decorations.end(), {3u << 16 | OpDecorate, id, DecorationNoContraction});
  out.insert(out.begin() + typesStart, decorations.begin(), decorations.end());
  *spirv = std::move(out);
}

}  // namespace mtlvk
