#pragma once
// The program blob of a packed shader: each variant's stage as a compiled
// entry whose code is the Metal program form (header, entry name, GLSL), all
// entries of the shader in one LZ4 chunk behind the index of entries, stored
// for the Metal platform in the five blob fields of the shader's data.

#include <cstdint>
#include <string>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "graphics/shaders/AlignedVector.h"

class StreamedBinaryWrite;
struct StageLayout;

// The format date of the entries written: past the second keyword list.
constexpr uint32_t kCompiledEntryVersion = 202101010;
// The shader compiler platform of the Metal device.
constexpr uint32_t kMetalShaderPlatform = 14;

// Fields 2 to 6 of a shader's data: per platform, per chunk.
struct ShaderBlobFields
{
    AlignedVector<uint32_t> platforms;
    AlignedVector<AlignedVector<uint32_t>> offsets;
    AlignedVector<AlignedVector<uint32_t>> compressedLengths;
    AlignedVector<AlignedVector<uint32_t>> decompressedLengths;
    AlignedVector<uint8_t> compressedBlob;

    void Transfer(StreamedBinaryWrite& transfer);
};

// The Metal program form of `source` (keyword defines included) for one entry point.
std::vector<uint8_t> EncodeMetalProgram(const std::string& entry, const std::string& source, uint32_t outputMask);

// One variant of one stage: program type 23 (vertex) or 24 (fragment), its
// keywords, its code, and its inputs, uniform blocks and textures.
std::vector<uint8_t> EncodeCompiledEntry(uint32_t programType, const std::vector<std::string>& keywords, const std::vector<uint8_t>& code,
                                         const StageLayout& layout);

// The streamed bytes of the five blob fields holding `entries` (blob index =
// position) in one chunk of platform 14; false when the chunk cannot be compressed.
bool EncodeBlobFields(const std::vector<std::vector<uint8_t>>& entries, dynamic_array<uint8_t>& bytes);

// A shader's own write leaves the five blob fields empty; puts `fields` in
// their place. False when the written bytes do not end as a packed shader's
// do (`dependencies` references and no textures).
bool SpliceBlobFields(dynamic_array<uint8_t>& written, const dynamic_array<uint8_t>& fields, size_t dependencies);
