/*
 * Checks how many bytes of a buffer a shader block is given, in two halves that share no state.
 * The first compiles small vertex shaders and reads the size recorded with their single binding.
 * The second hands made-up bindings to descriptorRange, where a size of 0 stands for a block
 * without a fixed end.
 */
#include "sdk/apple/metal/tests/MetalFixture.h"
#include "sdk/apple/metal/vulkan/Bindings.h"
#include "sdk/apple/metal/vulkan/Library.h"
#include "sdk/apple/metal/vulkan/Pipelines.h"

namespace {

// The size each block declares under the default layouts (std140 for uniform
// blocks, std430 for storage blocks), read back from the compiled module.
TEST_F(Metal, BufferBindingsCarryTheSizeTheirBlockDeclares) {
  // Sizes stop at the last member's end, without tail padding: a vec3 after a float starts at 16
  // and ends at 28, not 32. Inner padding counts: L holds 20 bytes but strides 32, so n sits at 64
  // and the block ends at 68.
  struct Case {
    const char* name;
    const char* block;
    const char* read;
    uint64_t size;  // 0: to the end of the buffer
    const char* types = "";
  } cases[] = {
      {"one vector", "uniform U { vec4 a; };", "a", 16},
      {"vec3 after a float", "uniform U { float f; vec3 v; };", "vec4(v, f)", 28},
      {"matrix then vec2", "uniform U { mat4 m; vec2 t; };", "m[0] + t.xyxy", 72},
      {"column-major mat3x4", "uniform U { mat3x4 m; };", "m[2]", 48},
      {"row-major mat3x4", "layout(row_major) uniform U { mat3x4 m; };", "m[2]", 64},
      {"float array at std140 stride", "uniform U { float f[3]; };", "vec4(f[2])", 48},
      {"array of matrices", "uniform U { mat4 bones[2]; };", "bones[1][3]", 128},
      {"array of structs then a float", "uniform U { L lights[2]; float n; };", "lights[1].c * n", 68,
       "struct L { vec4 c; float r; };\n"},
      {"storage block, std430", "buffer S { vec4 a; float b; };", "a * b", 20},
      {"storage block with a runtime array", "buffer S { vec4 head; vec4 items[]; };", "head + items[3]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Struct declarations go before the layout qualifier, which must stay attached to the block.
    const std::string source = std::string("#pragma stage(vertex) v\n") + c.types + "layout(set = 0, binding = 2) " + c.block +
                               "\nvoid main() { gl_Position = vec4(" + c.read + "); }\n";
    NSErrorPtr error;
    auto lib = device->newLibraryWithSource(source, MTLCompileOptions{}, &error);
    ASSERT_TRUE(lib) << describe(error);
    auto function = lib->newFunctionWithName("v");
    ASSERT_TRUE(function);
    const auto& bindings = static_cast<mtlvk::Function&>(*function).compiled().bindings;
    // Fatal, since the lines below index the first binding.
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].slot, 2u);
    EXPECT_EQ(bindings[0].blockSize, c.size);
  }
}

TEST(MetalBufferRange, ADescriptorCoversTheDeclaredBlockWithinTheSlotAndTheLimit) {
  struct Case {
    const char* name;
    VkDescriptorType type;
    uint64_t blockSize;
    VkDeviceSize slotSize;
    VkDeviceSize expected;
  } cases[] = {
      {"uniform block within a large buffer", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 272, 1 << 20, 272},
      {"slot shorter than the block", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 272, 64, 64},
      {"unbounded uniform block stops at the limit", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 1 << 20, 65536},
      {"unbounded uniform block in a small slot", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 100, 100},
      {"storage block", VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 20, 1 << 20, 20},
      {"runtime-array storage block keeps the rest", VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0, 1 << 20, 1 << 20},
  };
  // The smaller of block and slot wins. With size 0 the slot decides, capped at 65536 for uniform
  // blocks only: the storage case keeps all 1 << 20 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mtlvk::StageBinding binding;
    binding.type = c.type;
    binding.blockSize = c.blockSize;
    EXPECT_EQ(mtlvk::descriptorRange(binding, c.slotSize, 65536), c.expected);
  }
}

}  // namespace
