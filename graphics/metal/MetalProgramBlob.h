#pragma once
// The serialized form of one Metal GPU program: a little-endian header, a
// NUL-terminated entry-point name and the shader source up to the end.
//
// Header (magic form; 32-bit words unless noted):
//   0 magic 0xf00dcafe, 4 entry-name offset, 8 header version, 12 source offset,
//   16 tessellation partition mode, 20 output winding order,
//   24 maximum tessellation factor, 28 patches per threadgroup,
//   32 first free buffer slot (version 2), 36 flags (3), 40 output mask (4),
//   44 input control points (16-bit, 5), 46 vertex output size (16-bit, 5).
// Legacy form (no magic): word 0 is the source offset, the entry name starts
// at 4, every header field is 0 but the output mask (all ones).
//
// On this platform the source is GLSL in the Vulkan dialect (see MTLLibrary.h
// for the binding sets). The compiler defines, as integers:
//   ZEROZA_SUPPORT_INDIRECT_BUFFERS, ZEROZA_SUPPORT_LOD_QUERY,
//   MSL_PRE_HULL_VERTEX_SHADER, MSL_HULL_SHADER;
// and, for a remap word other than kMetalNoRemap, the lines
//   #define XLT_REMAP_I {i0,...,i7}
//   #define XLT_REMAP_O {o0,...,o7}
// before the source. The source carries no #version line (the compiler adds
// "#version 450"), so the lines may come first. GLSL 4.50 takes the braces
// as initialiser lists:
//   const int remapOut[8] = XLT_REMAP_O;
// and a fragment program writes colour output k through remapOut[k]; vertex
// programs read XLT_REMAP_I the same way.
// "ZEROZA_DISABLE_FASTMATH" anywhere in the text (a comment is enough)
// compiles without fast math; in the SPIR-V that marks every float operation
// NoContraction and drops the relaxed-precision decorations the compiler
// would otherwise allow (medium precision is computed at full precision).

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr uint32_t kMetalProgramBlobMagic = 0xf00dcafe;
// The output-remap word that compiles without remap lines.
constexpr uint64_t kMetalNoRemap = 0x0123456701234567ull;

enum MetalProgramFlags : uint32_t
{
    kMetalProgramNoPointSize = 1u << 0,
    kMetalProgramNeedsInputTopology = 1u << 1,
    // Append/consume counters are bound as buffers of their own.
    kMetalProgramSeparateCounters = 1u << 2,
    kMetalProgramTessellationCompute = 1u << 3,
    kMetalProgramUsesSamplePosition = 1u << 4,
};

struct MetalProgramBlobHeader
{
    uint32_t entryNameOffset = 48;
    uint32_t headerVersion = 5;
    uint32_t sourceOffset = 0;
    uint32_t tessPartitionMode = 0;
    uint32_t tessWindingOrder = 0;
    uint32_t maxTessFactor = 0;
    uint32_t patchesPerThreadgroup = 0;
    uint32_t firstFreeBufferSlot = 0;
    uint32_t flags = kMetalProgramNoPointSize | kMetalProgramSeparateCounters;
    uint32_t outputMask = ~0u;
    uint16_t inputControlPoints = 0;
    uint16_t vertexOutputSize = 0;
};

enum class MetalProgramBlobStatus
{
    kOk,
    // Nothing to compile.
    kEmpty,
    // Truncated header, offsets past the end, entry name without its NUL.
    kMalformed,
};

struct MetalProgramBlob
{
    MetalProgramBlobHeader header;
    // Views into the parsed bytes.
    std::string_view entryName;
    std::string_view source;
};

// Reads the header, entry name and source of `size` bytes at `data`; never
// reads outside them.
MetalProgramBlobStatus ParseMetalProgramBlob(const void* data, size_t size, MetalProgramBlob& blob);
