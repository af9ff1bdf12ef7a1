/*
 * Lets tests build shader variants without a real device or compiled shaders. The fixture makes
 * the stub the current device, overwrites the global caps and fills a StageProgramSource; a test
 * then shapes a record with Record and Keywords and passes it on together with source.
 * UseBlobEntries is needed only when a record should find its data in a blob entry. The caps are
 * global state, so they are saved before the constructor changes them and restored by the
 * destructor.
 */
#pragma once
// A Metal-typed stub device that records the constant buffers declared to it,
// device caps set for the test, a keyword space, and blob stores holding
// compiled variant entries: what stage program creation reads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BlobStore.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/tests/ChunkedBlobWriter.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/LocalKeywordSpace.h"
#include "graphics/shaders/SerializedProgram.h"
#include "graphics/shaders/StagePrograms.h"

class ConstantBufferRecordingDevice : public StubGfxDevice
{
public:
    explicit ConstantBufferRecordingDevice(GfxDeviceType renderer) { m_Renderer = renderer; }
    // A declaration carries no data and size 0, unlike a real update. The handle is never
    // followed, only kept as a number that tests compare with a packed name and size.
    void UpdateConstantBuffer(ConstantBufferHandle* buffer, const void* data, uint32_t size) override
    {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        declared.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)));
    }
    std::vector<uint64_t> declared;
};

// One chunk holding the entries in order, table first.
inline bool SetUpSingleChunkBlobs(BlobStore& store, const std::vector<std::vector<uint8_t>>& entries)
{
    // Entry offsets count from the start of the chunk, so the table's own size must be known
    // first. It is encoded once with zeros to measure it, then again with the real offsets: with a
    // table of T bytes and entries of 2 and 5 bytes, the offsets are T and T + 2.
    std::vector<BlobEntry> table(entries.size(), BlobEntry{ 0, 0, 0 });
    uint32_t offset = uint32_t(EntryTable(table, true).size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        table[i] = { offset, uint32_t(entries[i].size()), 0 };
        offset += uint32_t(entries[i].size());
    }
    std::vector<uint8_t> chunk = EntryTable(table, true);
    for (const std::vector<uint8_t>& entry : entries)
        chunk.insert(chunk.end(), entry.begin(), entry.end());
    ChunkedBlob blob;
    blob.AddChunk(chunk);
    return store.Setup(blob.compressed, blob.offsets, blob.compressedSizes, blob.decompressedSizes, true);
}

class StageProgramTest : public ::testing::Test
{
protected:
    static constexpr int32_t kActiveTier = 1;

    StageProgramTest()
    {
        for (const char* name : { "FOG_ON", "SKIN", "SHADOWS_SCREEN" })
            space.AddKeyword(name, false, false);
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.activeTier = kActiveTier;
        caps.shaderCaps = 0x1 | 0x8;
        // The limit test builds records with exactly 16 textures and 8 random writes, then one
        // more of each.
        caps.maxTexturesPerShader = 16;
        caps.maxRandomWriteTargets = 8;
        source.shaderName = "Test/Shader";
        source.instanceID = 4711;
        source.keywordSpace = &space;
        // Messages logged once are remembered across tests, so without this an earlier test could
        // swallow one that this test expects.
        ClearLogMessageOnce();
    }
    ~StageProgramTest() override { GetGraphicsCaps() = savedCaps; }

    // A record the Metal device can use as it stands: vertex type, the tier of every device.
    static SerializedSubProgram Record(int32_t type = 23)
    {
        SerializedSubProgram record;
        record.m_GpuProgramType = type;
        // Four code bytes, each holding the type; tests compare this size with that of a blob
        // entry to see where the code came from.
        record.m_Code.resize_initialized(4, uint8_t(type));
        return record;
    }

    // The store becomes the shader's blobs.
    void UseBlobEntries(const std::vector<std::vector<uint8_t>>& entries)
    {
        ASSERT_TRUE(SetUpSingleChunkBlobs(blobs, entries));
        source.platformBlobs = &blobs;
    }

    LocalKeywordState Keywords(std::initializer_list<const char*> names) const
    {
        // The names must be among those added in the constructor, since the index found is enabled
        // as it is.
        LocalKeywordState state(space, MemLabelId::Shader);
        for (const char* name : names)
            state.Enable(space.FindKeyword(name));
        return state;
    }

    // Member order matters: the caps are copied before the constructor body changes them, and
    // device exists before current refers to it.
    GraphicsCaps savedCaps = GetGraphicsCaps();
    ConstantBufferRecordingDevice device{ kGfxRendererMetal };
    CurrentGfxDeviceScope current{ device };
    LocalKeywordSpace space{ MemLabelId::Shader };
    BlobStore blobs{ MemLabelId::Shader };
    StageProgramSource source;
    SerializedProgramParameters noCommon;
};
