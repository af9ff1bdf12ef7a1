#pragma once
// Shaders as data files store them, written from the documented field tables:
// the current layout and the older one-chunk-per-platform layout, with program
// blobs of several platforms and the damaged blobs a reader must survive.
// Shared by the transfer tests and the fuzz target's seed writer.

#include <functional>
#include <string>
#include <vector>

#include "graphics/device/tests/ChunkedBlobWriter.h"
#include "graphics/shaders/AlignedVector.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "objects/types/ObjectTransfer.h"

struct StoredShader
{
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(name, "m_Name", kHideInEditorMask);
        transfer.Transfer(parsedForm, "m_ParsedForm");
        transfer.Transfer(platforms, "platforms");
        if (version >= 2)
        {
            transfer.Transfer(offsets, "offsets");
            transfer.Transfer(compressedLengths, "compressedLengths");
            transfer.Transfer(decompressedLengths, "decompressedLengths");
        }
        else
        {
            transfer.Transfer(singleOffsets, "offsets");
            transfer.Transfer(singleCompressedLengths, "compressedLengths");
            transfer.Transfer(singleDecompressedLengths, "decompressedLengths");
        }
        transfer.Transfer(compressedBlob, "compressedBlob");
        transfer.Transfer(dependencies, "m_Dependencies");
        transfer.TransferWithTypeString(textures, "m_NonModifiableTextures", "map");
        transfer.Transfer(baked, "m_ShaderIsBaked", kAlignBytesFlag);
    }

    // Appends a platform whose blob holds `chunks`, each a raw LZ4 block.
    void AddPlatform(uint32_t platform, const std::vector<std::vector<uint8_t>>& chunks)
    {
        ChunkedBlob blob;
        for (const auto& chunk : chunks)
            blob.AddChunk(chunk);
        const uint32_t base = static_cast<uint32_t>(compressedBlob.size());
        platforms.push_back(platform);
        offsets.emplace_back();
        compressedLengths.emplace_back();
        decompressedLengths.emplace_back();
        for (size_t i = 0; i < blob.offsets.size(); ++i)
        {
            offsets.back().push_back(base + blob.offsets[i]);
            compressedLengths.back().push_back(blob.compressedSizes[i]);
            decompressedLengths.back().push_back(blob.decompressedSizes[i]);
        }
        for (uint8_t byte : blob.compressed)
            compressedBlob.push_back(byte);
    }

    // One program entry in chunk 1 whose bytes tell the platform apart; version 1
    // data holds one chunk per platform instead, with two-word entries.
    void AddPlatformProgram(uint32_t platform)
    {
        const std::vector<uint8_t> program = ProgramBytes(64, platform);
        if (version >= 2)
        {
            std::vector<uint8_t> table = EntryTable({{0, 64, 1}}, false);
            AddPlatform(platform, {table, program});
            return;
        }
        std::vector<uint8_t> chunk = EntryTable({{12, 64, 0}}, true);
        chunk.insert(chunk.end(), program.begin(), program.end());
        AddPlatform(platform, {chunk});
        singleOffsets.push_back(offsets.back()[0]);
        singleCompressedLengths.push_back(compressedLengths.back()[0]);
        singleDecompressedLengths.push_back(decompressedLengths.back()[0]);
    }

    int version = 2;
    core::string name = "stored";
    SerializedShader parsedForm;
    AlignedVector<uint32_t> platforms;
    AlignedVector<AlignedVector<uint32_t>> offsets, compressedLengths, decompressedLengths;
    AlignedVector<uint32_t> singleOffsets, singleCompressedLengths, singleDecompressedLengths;
    AlignedVector<uint8_t> compressedBlob;
    AlignedVector<ObjectReference> dependencies;
    dynamic_array<ShaderNamedTexture> textures;
    bool baked = false;
};

// A shader with a two-chunk program blob for platforms 4 and 14.
inline StoredShader MakeStoredShader(int version = 2)
{
    StoredShader stored;
    stored.version = version;
    stored.parsedForm.m_Name = "Stored/Shader";
    stored.AddPlatformProgram(4);
    stored.AddPlatformProgram(14);
    return stored;
}

struct DamagedShaderCase
{
    const char* name;
    int version;
    std::function<void(StoredShader&)> damage;
    const char* message; // what the error log says
};

// One damaged shader per check the reader and its blob store make; the
// running platform is 14, the second.
inline std::vector<DamagedShaderCase> DamagedShaderCases()
{
    return {
        {"chunk running past the blob", 2, [](StoredShader& s) { s.compressedLengths[1][1] += 1000; }, "lies outside the blob"},
        {"chunk length wrapping past 4 GiB", 2, [](StoredShader& s) { s.compressedLengths[1][1] = 0xFFFFFFFFu - s.offsets[1][1] + 2; },
         "lies outside the blob"},
        {"corrupt LZ4 chunk", 2, [](StoredShader& s) { s.compressedBlob[s.offsets[1][1]] = 0xFF, s.compressedBlob[s.offsets[1][1] + 1] = 0xFF; },
         "does not decompress"},
        {"declared length beyond LZ4's ratio", 2, [](StoredShader& s) { s.decompressedLengths[1][1] = 0x7FFFFFFF; }, "declares"},
        {"chunk lists of one platform differing", 2, [](StoredShader& s) { s.decompressedLengths[1].push_back(8); }, "chunk offsets"},
        {"platform lists differing", 2, [](StoredShader& s) { s.offsets.pop_back(); }, "platforms of chunk offsets"},
        {"single lists differing", 1, [](StoredShader& s) { s.singleCompressedLengths.pop_back(); }, "platforms of chunk offsets"},
        {"chunks sharing compressed bytes", 2,
         [](StoredShader& s) {
             for (int copy = 0; copy < 3; ++copy)
             {
                 s.offsets[1].push_back(s.offsets[1][1]);
                 s.compressedLengths[1].push_back(s.compressedLengths[1][1]);
                 s.decompressedLengths[1].push_back(s.decompressedLengths[1][1]);
             }
         },
         "sharing the same compressed bytes"},
        {"entry table longer than chunk 0", 2,
         [](StoredShader& s) {
             // Rewrite platform 14 with a table claiming 1000 entries.
             std::vector<uint8_t> table = EntryTable({{0, 64, 1}}, false);
             table[0] = 0xE8, table[1] = 0x03;
             s.platforms.clear(), s.offsets.clear(), s.compressedLengths.clear(), s.decompressedLengths.clear(), s.compressedBlob.clear();
             s.AddPlatform(4, {table, ProgramBytes(64, 4)});
             s.AddPlatform(14, {table, ProgramBytes(64, 14)});
         },
         nullptr},
    };
}
