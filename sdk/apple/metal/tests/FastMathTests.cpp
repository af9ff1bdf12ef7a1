/*
 * Compiles one shader program twice, with fast math on and then off, and checks the SPIR-V words
 * its fragment function turned into. readDecorations walks those words once and tallies float
 * results and precision decorations, and the test holds the tallies against what each mode
 * promises. Both modes end by building a render pipeline from the same library, so the words that
 * were counted also have to be usable.
 */
#include <map>
#include <set>

#include "sdk/apple/metal/tests/MetalFixture.h"
#include "sdk/apple/metal/vulkan/Library.h"

namespace {

// Medium precision, a `precise` line of its own and the float operations
// GLSL arithmetic turns into.
const char* kShadeSource = R"(
#pragma stage(vertex) place
layout(location = 0) out vec4 tint;
void main() { gl_Position = vec4(float(gl_VertexIndex), 0.0, 0.0, 1.0); tint = gl_Position * 0.5 + 0.5; }

#pragma stage(fragment) shade
precision mediump float;
layout(location = 0) in vec4 tint;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform Params { vec4 scale; highp vec4 offset; highp mat4 transform; };
void main() {
  precise float kept = tint.x * scale.x + offset.x;
  vec4 lit = transform * (tint * scale.y + offset) / scale.z;
  colour = lit - vec4(dot(tint, offset), kept, -tint.w, 1.0);
}
)";

struct Decorations {
  std::set<uint32_t> arithmetic;             // results of float operations
  // A count rather than a set, so that an id decorated twice can be told from one decorated once.
  std::map<uint32_t, int> noContraction;     // id -> times decorated
  int relaxed = 0;                           // RelaxedPrecision on ids and members
};

Decorations readDecorations(const std::vector<uint32_t>& words) {
  // FNegate, FAdd, FSub, FMul, FDiv, VectorTimesScalar, MatrixTimesVector, Dot.
  static const std::set<uint32_t> kFloatOps = {127, 129, 131, 133, 136, 142, 145, 148};
  constexpr uint32_t kDecorate = 71, kMemberDecorate = 72, kRelaxedPrecision = 0, kNoContraction = 42;
  Decorations found;
  // Five header words come before the first instruction. The high half of an instruction's first
  // word is its length in words, so a three-word OpDecorate starts with (3 << 16) | 71 and moves i
  // on by 3. A length of 0 ends the walk, which would otherwise never advance.
  for (size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
    const uint32_t opcode = words[i] & 0xffff;
    const uint32_t* op = &words[i];
    // OpDecorate holds the target id in op[1] and the decoration in op[2]. OpMemberDecorate has a
    // member index in between, which puts its decoration in op[3].
    if (opcode == kDecorate && op[2] == kNoContraction) ++found.noContraction[op[1]];
    if ((opcode == kDecorate && op[2] == kRelaxedPrecision) || (opcode == kMemberDecorate && op[3] == kRelaxedPrecision))
      ++found.relaxed;
    // op[1] is the result type and op[2] the result id, the same id a decoration names as its
    // target.
    if (kFloatOps.count(opcode)) found.arithmetic.insert(op[2]);
  }
  return found;
}

TEST_F(Metal, WithoutFastMathEveryFloatOperationIsExactAndFullPrecision) {
  struct Case {
    bool fastMath;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fastMath ? "fast math" : "no fast math");
    MTLCompileOptions options;
    options.fastMathEnabled = c.fastMath;
    NSErrorPtr error;
    auto lib = device->newLibraryWithSource(kShadeSource, options, &error);
    ASSERT_TRUE(lib) << describe(error);
    auto shade = lib->newFunctionWithName("shade");
    ASSERT_TRUE(shade);
    const Decorations found = readDecorations(static_cast<mtlvk::Function&>(*shade).compiled().spirv);
    // Without this floor an empty set would let the loop over the ids below pass without checking
    // anything.
    ASSERT_GE(found.arithmetic.size(), 6u) << "the program's operations are in the module";
    if (c.fastMath) {
      EXPECT_GT(found.relaxed, 0) << "medium precision stays relaxed";
      EXPECT_FALSE(found.noContraction.empty()) << "the precise line keeps its decoration";
      EXPECT_LT(found.noContraction.size(), found.arithmetic.size()) << "only the precise line is exact";
    } else {
      EXPECT_EQ(found.relaxed, 0);
      // Exactly 1: an operation of the `precise` line must not receive the decoration a second
      // time, and one without an entry counts as 0 and fails.
      for (uint32_t id : found.arithmetic) EXPECT_EQ(found.noContraction.count(id) ? found.noContraction.at(id) : 0, 1) << id;
    }
    // The decorated module is valid: the pipeline is made and the validation
    // layer (checked after the test) reports nothing.
    MTLRenderPipelineDescriptor pipeline;
    pipeline.vertexFunction = lib->newFunctionWithName("place");
    pipeline.fragmentFunction = shade;
    pipeline.colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
    EXPECT_TRUE(device->newRenderPipelineStateWithDescriptor(pipeline, &error)) << describe(error);
  }
}

}  // namespace
