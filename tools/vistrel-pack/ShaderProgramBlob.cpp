#include "tools/vistrel-pack/ShaderProgramBlob.h"

#include <cstring>

#include "files/archives/Decompressor.h"
#include "files/serialization/CacheWriterBase.h"
#include "files/serialization/StreamedBinaryWrite.h"
#include "graphics/metal/MetalProgramBlob.h"
#include "tools/vistrel-pack/ShaderVariantCompiler.h"

namespace
{
    constexpr uint32_t kMetalHeaderBytes = 48;
    constexpr uint32_t kMetalHeaderVersion = 5;
    // Vertex inputs are the shader inputs numbered from 13.
    constexpr uint32_t kFirstShaderInput = 13;
    // Resource kinds of a compiled entry.
    constexpr uint32_t kResourceTexture = 0;
    constexpr uint32_t kResourceConstantBuffer = 1;

    // Appends to a vector it does not own, which must outlive the writer. Words go out low byte
    // first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    class WordWriter
    {
    public:
        explicit WordWriter(std::vector<uint8_t>& out) : m_Out(out) {}
        void Word(uint32_t value)
        {
            for (int shift = 0; shift < 32; shift += 8)
                m_Out.push_back(static_cast<uint8_t>(value >> shift));
        }
        // A count, the bytes, zeros to the next multiple of 4.
        void Padded(const void* data, size_t size)
        {
            Word(static_cast<uint32_t>(size));
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            m_Out.insert(m_Out.end(), bytes, bytes + size);
            // Rounds the size of the whole buffer, not of this field, so the buffer has to be
            // aligned before the call. A 5-byte text in an empty buffer takes 4 + 5 = 9 bytes and
            // grows to 12.
            m_Out.resize((m_Out.size() + 3) & ~size_t(3), 0);
        }
        void Text(const std::string& text) { Padded(text.data(), text.size()); }

    private:
        std::vector<uint8_t>& m_Out;
    };

    // Overwrites four bytes in place and does not grow the vector, so offset + 4 must lie within
    // its size.
    void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }

    // What a packed shader's own write ends with: five empty blob lists, its
    // dependencies (a count, then a file index and a path id each), no
    // textures, and the baked flag with its padding.
    constexpr uint8_t kEmptyBlobFields[20] = {};
    constexpr uint8_t kWrittenEnd[8] = { 0, 0, 0, 0, 1, 0, 0, 0 };
    constexpr size_t kDependencyBytes = 12;
}

std::vector<uint8_t> EncodeMetalProgram(const std::string& entry, const std::string& source, uint32_t outputMask)
{
    // The fill also gives the header words not set below their value, 0.
    std::vector<uint8_t> bytes(kMetalHeaderBytes, 0);
    PutWord(bytes, 0, kMetalProgramBlobMagic);
    PutWord(bytes, 4, kMetalHeaderBytes);
    PutWord(bytes, 8, kMetalHeaderVersion);
    // Offset of the source, past the header, the name and its closing zero: 48 + 4 + 1 = 53 for an
    // entry named "main". The source gets no closing zero; it ends where the bytes end.
    PutWord(bytes, 12, static_cast<uint32_t>(kMetalHeaderBytes + entry.size() + 1));
    PutWord(bytes, 36, kMetalProgramSeparateCounters);
    PutWord(bytes, 40, outputMask);
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), source.begin(), source.end());
    return bytes;
}

std::vector<uint8_t> EncodeCompiledEntry(uint32_t programType, const std::vector<std::string>& keywords, const std::vector<uint8_t>& code,
                                         const StageLayout& layout)
{
    std::vector<uint8_t> out;
    WordWriter write(out);
    write.Word(kCompiledEntryVersion);
    write.Word(programType);
    for (int reserved = 0; reserved < 4; ++reserved)
        write.Word(0);
    write.Word(static_cast<uint32_t>(keywords.size()));
    for (const std::string& keyword : keywords)
        write.Text(keyword);
    write.Padded(code.data(), code.size());
    // The bindings set the source map's bits.
    write.Word(0);
    write.Word(static_cast<uint32_t>(layout.inputs.size()));
    for (const StageInput& input : layout.inputs)
    {
        write.Word(input.channel);
        // Locations 0 to 15, the range ReadInputs accepts, become 13 to 28.
        write.Word(kFirstShaderInput + input.location);
    }
    // Block 0 holds values outside any uniform block: GLSL for Vulkan has none.
    write.Word(static_cast<uint32_t>(layout.blocks.size() + 1));
    // The same fields as a block below: name, size, member count and the closing 0. The count
    // above includes it, so a stage with two blocks writes 3.
    write.Text("");
    write.Word(0);
    write.Word(0);
    write.Word(0);
    for (const StageBlock& block : layout.blocks)
    {
        write.Text(block.name);
        write.Word(block.size);
        write.Word(static_cast<uint32_t>(block.members.size()));
        for (const StageMember& member : block.members)
        {
            write.Text(member.name);
            for (uint32_t value : { member.type, member.rows, member.columns, member.isMatrix ? 1u : 0u, member.arraySize, member.offset })
                write.Word(value);
        }
        write.Word(0);
    }
    // Block 0 is not counted as a resource. After its name a block has three words and a texture
    // four; the kind comes first and tells them apart.
    write.Word(static_cast<uint32_t>(layout.blocks.size() + layout.textures.size()));
    for (const StageBlock& block : layout.blocks)
    {
        write.Text(block.name);
        for (uint32_t value : { kResourceConstantBuffer, block.slot, 0u })
            write.Word(value);
    }
    for (const StageTexture& texture : layout.textures)
    {
        write.Text(texture.name);
        // Sampler slot as is (-1: none); then single-sampled, dimension above bit 0.
        for (uint32_t value : { kResourceTexture, texture.slot, static_cast<uint32_t>(texture.samplerSlot), texture.dimension << 1 })
            write.Word(value);
    }
    return out;
}

bool EncodeBlobFields(const std::vector<std::vector<uint8_t>>& entries, dynamic_array<uint8_t>& bytes)
{
    // The index of entries, {offset, length, chunk 0} each, then the entries.
    std::vector<uint8_t> chunk;
    WordWriter write(chunk);
    write.Word(static_cast<uint32_t>(entries.size()));
    // The first entry starts right behind the index. Two entries of 100 and 60 bytes get the
    // offsets 4 + 24 = 28 and 128, in a chunk of 188 bytes.
    uint32_t offset = static_cast<uint32_t>(4 + 12 * entries.size());
    for (const std::vector<uint8_t>& entry : entries)
    {
        write.Word(offset);
        write.Word(static_cast<uint32_t>(entry.size()));
        write.Word(0);
        offset += static_cast<uint32_t>(entry.size());
    }
    for (const std::vector<uint8_t>& entry : entries)
        chunk.insert(chunk.end(), entry.begin(), entry.end());

    dynamic_array<uint8_t> compressed(MemLabelId::TempAlloc);
    ShaderBlobFields fields;
    fields.platforms.push_back(kMetalShaderPlatform);
    // A failure here returns before the caller's bytes are cleared; a failure of EndWriting comes
    // after that.
    if (!CompressBlock(kCompressionLz4HC, chunk.data(), chunk.size(), compressed))
        return false;
    // The outer list goes by platform and the inner one by chunk, so these lists must stay in step
    // with platforms. The single chunk starts at byte 0 of compressedBlob.
    fields.offsets.emplace_back().push_back(0);
    fields.compressedLengths.emplace_back().push_back(static_cast<uint32_t>(compressed.size()));
    fields.decompressedLengths.emplace_back().push_back(static_cast<uint32_t>(chunk.size()));
    fields.compressedBlob.assign(compressed.begin(), compressed.end());
    bytes.clear();
    MemoryCacheWriter sink(bytes);
    StreamedBinaryWrite transfer;
    transfer.BeginWriting(sink);
    fields.Transfer(transfer);
    return transfer.EndWriting();
}

// The order of the calls is the order of the fields in the stream.
void ShaderBlobFields::Transfer(StreamedBinaryWrite& transfer)
{
    transfer.Transfer(platforms, "platforms");
    transfer.Transfer(offsets, "offsets");
    transfer.Transfer(compressedLengths, "compressedLengths");
    transfer.Transfer(decompressedLengths, "decompressedLengths");
    transfer.Transfer(compressedBlob, "compressedBlob");
}

bool SpliceBlobFields(dynamic_array<uint8_t>& written, const dynamic_array<uint8_t>& fields, size_t dependencies)
{
    // Length from the first empty blob list to the end: with two dependencies, 20 + 4 + 24 + 8 =
    // 56 bytes.
    const size_t tail = sizeof(kEmptyBlobFields) + sizeof(uint32_t) + dependencies * kDependencyBytes + sizeof(kWrittenEnd);
    // The size test has to come first, since on a shorter buffer the subtractions here and below
    // would reach before its start.
    if (written.size() < tail || std::memcmp(written.end() - sizeof(kWrittenEnd), kWrittenEnd, sizeof(kWrittenEnd)) != 0)
        return false;
    const size_t at = written.size() - tail;
    uint32_t count = 0;
    std::memcpy(&count, written.begin() + at + sizeof(kEmptyBlobFields), sizeof(count));
    // The position was worked out from the caller's dependency count, so it holds only if the
    // stored count agrees and the empty lists lie there.
    if (count != dependencies || std::memcmp(written.begin() + at, kEmptyBlobFields, sizeof(kEmptyBlobFields)) != 0)
        return false;
    // Both checks have passed by now, so a false return leaves written unchanged. The copy skips
    // the empty lists and keeps the dependencies and the end.
    std::vector<uint8_t> spliced(written.begin(), written.begin() + at);
    spliced.insert(spliced.end(), fields.begin(), fields.end());
    spliced.insert(spliced.end(), written.begin() + at + sizeof(kEmptyBlobFields), written.end());
    written.assign(spliced.begin(), spliced.end());
    return true;
}
