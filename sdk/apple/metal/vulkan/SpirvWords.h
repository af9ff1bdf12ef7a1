#pragma once
// The words of a compiled SPIR-V module as the stand-in's passes read them:
// the opcodes and decorations they use, and one walk over the instructions.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mtlvk::spirv {

constexpr size_t kHeaderWords = 5;

enum : uint32_t {
  OpSourceContinued = 2, OpSource = 3, OpSourceExtension = 4, OpName = 5, OpMemberName = 6, OpString = 7,
  OpExtension = 10, OpExtInstImport = 11, OpMemoryModel = 14, OpEntryPoint = 15, OpExecutionMode = 16,
  OpCapability = 17, OpTypeBool = 20, OpTypeInt = 21, OpTypeFloat = 22, OpTypeVector = 23, OpTypeMatrix = 24, OpTypeImage = 25,
  OpTypeSampler = 26, OpTypeSampledImage = 27, OpTypeArray = 28, OpTypeStruct = 30, OpTypePointer = 32,
  OpConstantTrue = 41, OpConstantFalse = 42, OpConstant = 43, OpConstantComposite = 44, OpSpecConstantTrue = 48,
  OpSpecConstantFalse = 49, OpSpecConstant = 50, OpSpecConstantComposite = 51, OpSpecConstantOp = 52, OpVariable = 59, OpDecorate = 71, OpMemberDecorate = 72, OpDecorationGroup = 73,
  OpGroupDecorate = 74, OpGroupMemberDecorate = 75, OpCompositeExtract = 81,
  OpSNegate = 126, OpFNegate = 127, OpIAdd = 128, OpFAdd = 129, OpISub = 130, OpFSub = 131, OpIMul = 132, OpFMul = 133, OpUDiv = 134,
  OpSDiv = 135, OpFDiv = 136, OpUMod = 137, OpSMod = 139, OpFRem = 140, OpFMod = 141,
  OpVectorTimesScalar = 142, OpMatrixTimesScalar = 143, OpVectorTimesMatrix = 144, OpMatrixTimesVector = 145,
  OpMatrixTimesMatrix = 146, OpOuterProduct = 147, OpDot = 148,
  OpLogicalEqual = 164, OpLogicalNotEqual = 165, OpLogicalOr = 166, OpLogicalAnd = 167, OpLogicalNot = 168, OpSelect = 169,
  OpIEqual = 170, OpINotEqual = 171, OpUGreaterThan = 172, OpSGreaterThan = 173, OpUGreaterThanEqual = 174,
  OpSGreaterThanEqual = 175, OpULessThan = 176, OpSLessThan = 177, OpULessThanEqual = 178, OpSLessThanEqual = 179,
  OpShiftRightLogical = 194, OpShiftRightArithmetic = 195, OpShiftLeftLogical = 196,
  OpBitwiseOr = 197, OpBitwiseXor = 198, OpBitwiseAnd = 199, OpNot = 200,
  OpModuleProcessed = 330, OpExecutionModeId = 331, OpDecorateId = 332,
  OpDecorateString = 5632, OpMemberDecorateString = 5633,
};

enum : uint32_t {
  DecorationRelaxedPrecision = 0, DecorationBlock = 2, DecorationBufferBlock = 3, DecorationRowMajor = 4,
  DecorationArrayStride = 6, DecorationMatrixStride = 7, DecorationBuiltIn = 11, DecorationLocation = 30,
  DecorationBinding = 33,
  DecorationDescriptorSet = 34, DecorationOffset = 35, DecorationNoContraction = 42,
};

enum : uint32_t { BuiltInNumWorkgroups = 24 };

// Calls visit(op, opcode, wordCount) for each instruction after the header, op
// pointing at its first word. False when a word count is 0 or runs past the end;
// the instructions before it have been visited.
template <class Visit>
bool forEachInstruction(const std::vector<uint32_t>& words, Visit&& visit) {
  for (size_t i = kHeaderWords; i < words.size();) {
    const uint32_t count = words[i] >> 16;
    if (count == 0 || i + count > words.size()) return false;
    visit(&words[i], words[i] & 0xffffu, count);
    i += count;
  }
  return true;
}

}  // namespace mtlvk::spirv
