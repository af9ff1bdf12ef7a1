#pragma once
// GLSL to SPIR-V through shaderc, and the resource table of a compiled entry
// point with its bindings moved into the one descriptor set the stand-in uses.

#include <vulkan/vulkan.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/apple/metal/MTLLibrary.h"

namespace mtlvk {

enum class Slot : uint8_t { Buffer, Texture, Sampler };

// A resource a shader reads: which Metal slot feeds which Vulkan binding.
struct ShaderBinding {
  uint32_t binding = 0;  // in descriptor set 0, after remapping
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  uint32_t slot = 0;     // Metal slot index; a combined sampler uses texture and sampler `slot`
  uint64_t blockSize = 0;  // bytes a buffer block declares; 0 reads to the end of the buffer
};

struct CompiledFunction {
  std::string name;
  MTLFunctionType type = MTLFunctionTypeVertex;
  std::vector<uint32_t> spirv;
  std::vector<ShaderBinding> bindings;
  // The user inputs of a vertex function by location, ascending.
  std::vector<MTLVertexAttribute> inputs;
  uint32_t localSize[3] = {1, 1, 1};
  // Whether a compute function reads the grid's group count.
  bool readsGroupCount = false;
  // The bytes of shared memory a compute function declares, packed tight.
  uint64_t sharedMemoryLength = 0;
};

// First binding of each stage and slot kind in the shared descriptor set.
constexpr uint32_t kFragmentBindingBase = 128;
constexpr uint32_t kTextureBindingBase = 32;
constexpr uint32_t kSamplerBindingBase = 64;
// The most bytes of arrays and other variables a function keeps for each of its
// threads. The software driver builds such memory element by element: 256 KB
// took it 16 s and 3 GB, and an array of 4 GB ended the process for lack of memory.
constexpr uint64_t kMaxPrivateMemoryLength = 16384;

// Reads a "#pragma stage(kind) name" line, the mark of each entry point.
bool parseStageLine(const std::string& line, std::string* kind, std::string* name);

// A library source split into its entry points, the shared lines held once:
// a copy for each entry point would grow with their product.
struct LibrarySplit {
  struct Entry {
    std::string name;
    MTLFunctionType type = MTLFunctionTypeVertex;
    int firstLine = 0;  // of its own lines in the source
    std::string body;   // its own lines
  };
  std::string prelude;  // the version line, then the shared lines
  std::vector<Entry> entries;

  // The text compileLibrary compiles for an entry point: the version line,
  // the shared lines, then its own lines after a #line mark.
  std::string text(const Entry& entry) const;
};

// Splits a library source into its entry points; false with `error` filled
// for a bad or repeated stage line or a source without one.
bool splitLibrary(const std::string& source, LibrarySplit* split, std::string* error);

// Compiles every entry point of a library source. Returns false and fills
// `error` with the compiler's readable messages on failure. Without fast math
// the float arithmetic is exact (see StrictFloat.h).
bool compileLibrary(const std::string& source, const std::map<std::string, std::string>& macros,
                    std::vector<CompiledFunction>* functions, std::string* error, bool fastMath = true);

// Reads the resources of SPIR-V and moves them to their shared bindings.
bool remapBindings(CompiledFunction* function, std::string* error);

}  // namespace mtlvk
