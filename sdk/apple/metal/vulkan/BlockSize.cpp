/*
 * Finds how many bytes a SPIR-V block spans by collecting types, constants and layout decorations
 * into tables in one pass, then walking down from the struct's id. The tables come first because a
 * module lists decorations before the types they apply to. A size of 0 means unknown and spreads
 * upward, so one member that cannot be measured makes the whole block unknown.
 */
#include "sdk/apple/metal/vulkan/BlockSize.h"

#include <algorithm>
#include <unordered_map>

#include "sdk/apple/metal/vulkan/SpirvWords.h"

namespace mtlvk {

namespace {

using namespace spirv;

// hasOffset is kept apart because 0 is a valid offset, that of a first member.
struct Member {
  uint32_t offset = 0;
  uint32_t matrixStride = 0;
  bool rowMajor = false;
  bool hasOffset = false;
};

class Layouts {
 public:
  explicit Layouts(const std::vector<uint32_t>& words) {
    // A malformed module keeps what was read before the fault.
    forEachInstruction(words, [&](const uint32_t* op, uint32_t opcode, uint32_t count) {
      switch (opcode) {
        case OpTypeInt:
        case OpTypeFloat:
        case OpTypeVector:
        case OpTypeMatrix:
        case OpTypeArray:
        // Keeps the whole instruction under its result id, so operands sit at the same indices as
        // in the module.
        case OpTypeStruct: types_[op[1]].assign(op, op + count); break;
        case OpConstant:
          // Only the low word is kept, enough for the 32-bit constants used as array lengths.
          if (count >= 4) constants_[op[2]] = op[3];
          break;
        case OpDecorate:
          if (count >= 4 && op[2] == DecorationArrayStride) arrayStrides_[op[1]] = op[3];
          break;
        case OpMemberDecorate: {
          if (count < 4) break;
          // A member's decorations arrive as separate instructions; emplace returns the existing
          // entry, so they add up.
          Member& m = members_[op[1]].emplace(op[2], Member{}).first->second;
          if (op[3] == DecorationOffset && count >= 5) m.offset = op[4], m.hasOffset = true;
          if (op[3] == DecorationMatrixStride && count >= 5) m.matrixStride = op[4];
          if (op[3] == DecorationRowMajor) m.rowMajor = true;
          break;
        }
      }
    });
  }

  // 0 when the size is not known or not bounded (runtime arrays are not recorded).
  uint64_t size(uint32_t id, const Member& member, int depth = 0) const {
    const auto found = types_.find(id);
    // The depth limit ends the walk in a malformed module whose types contain themselves.
    if (found == types_.end() || depth > 16) return 0;
    const std::vector<uint32_t>& op = found->second;
    switch (op[0] & 0xffff) {
      case OpTypeInt:
      case OpTypeFloat: return op.size() >= 3 ? op[2] / 8 : 0;
      case OpTypeVector: return op.size() >= 4 ? op[3] * size(op[2], member, depth + 1) : 0;
      case OpTypeMatrix: {
        // Column-major: one stride a column; row-major: one a row.
        if (op.size() < 4 || member.matrixStride == 0) return 0;
        const auto column = types_.find(op[2]);
        if (column == types_.end() || column->second.size() < 4) return 0;
        // Four columns of three rows with stride 16 take 4 * 16 = 64 bytes column-major and 3 * 16
        // = 48 row-major.
        return uint64_t(member.rowMajor ? column->second[3] : op[3]) * member.matrixStride;
      }
      case OpTypeArray: {
        // Zero is no valid SPIR-V id, so a truncated instruction finds no length.
        const auto length = constants_.find(op.size() >= 4 ? op[3] : 0);
        const auto stride = arrayStrides_.find(op[1]);
        if (length == constants_.end() || stride == arrayStrides_.end()) return 0;
        // An array of matrices carries the matrix layout of its member.
        return size(op[2], member, depth + 1) ? uint64_t(length->second) * stride->second : 0;
      }
      default: return structSize(op, depth);
    }
  }

  // The furthest end counts, not the sum, so gaps and any member order work: 16 bytes at 0 and 4
  // at 32 give 36.
  uint64_t structSize(const std::vector<uint32_t>& op, int depth) const {
    const auto decorated = members_.find(op[1]);
    uint64_t end = 0;
    for (uint32_t index = 0; index + 2 < op.size(); ++index) {
      if (decorated == members_.end()) return 0;
      const auto member = decorated->second.find(index);
      if (member == decorated->second.end() || !member->second.hasOffset) return 0;
      const uint64_t bytes = size(op[index + 2], member->second, depth + 1);
      if (bytes == 0) return 0;
      end = std::max(end, member->second.offset + bytes);
    }
    return end;
  }

 private:
  std::unordered_map<uint32_t, std::vector<uint32_t>> types_;
  std::unordered_map<uint32_t, uint32_t> constants_;
  std::unordered_map<uint32_t, uint32_t> arrayStrides_;
  std::unordered_map<uint32_t, std::unordered_map<uint32_t, Member>> members_;
};

}  // namespace

uint64_t declaredBlockSize(const std::vector<uint32_t>& spirv, uint32_t structId) {
  const Layouts layouts(spirv);
  return layouts.size(structId, Member{});
}

}  // namespace mtlvk
