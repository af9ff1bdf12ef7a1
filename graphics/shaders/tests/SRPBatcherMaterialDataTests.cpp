/*
 * Tests how material property values become the bytes of a per-material constant buffer, how the
 * texture id table beside it is filled, and when a material has to redo that work. One fixture
 * drives SharedMaterialData directly with layouts written by hand; the other goes through Material
 * and a loaded shader, acquiring and releasing the shared data. Both read results back from the
 * buffer contents recorded by a stub device. Buffers come from the RenderBufferManager pool, so it
 * is created before the first upload and destroyed last in teardown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/LocalKeywordState.h"
#include "graphics/shaders/ShaderBatchingData.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/shaders/SubShader.h"
#include "graphics/shaders/tests/MaterialTestFixture.h"
#include "graphics/shaders/tests/PerMaterialBufferProgram.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/RenderBufferManager.h"

namespace
{
// A half has a sign bit, five exponent bits biased by 15 and ten fraction bits. For 1.5 the
// exponent field is 15 (0x3C00) and the fraction is one half (0x0200), together 0x3E00.
TEST(SRPBatcherHalfFloat, BitsOfTheHalfPatterns)
{
    struct Case
    {
        float value;
        uint16_t bits;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // Subnormal halves count steps of 2^-24: 1e-6 is about 16.8 steps and rounds to 17, or 0x0011.
    // 65520 lies halfway between 65504, the largest finite half, and 65536, and has to become
    // infinity.
    const Case cases[] = {
        {1.0f, 0x3C00}, {0.0f, 0x0000}, {-2.0f, 0xC000}, {0.5f, 0x3800}, {1.5f, 0x3E00}, {65504.0f, 0x7BFF}, {-0.25f, 0xB400},
        {-0.0f, 0x8000},
        {std::ldexp(1.0f, -24), 0x0001}, // smallest subnormal
        {std::ldexp(1.0f, -14), 0x0400}, // smallest normal
        {1e-6f, 0x0011}, {-1e-6f, 0x8011}, // subnormal, rounded
        {1e-10f, 0x0000}, {-1e-10f, 0x8000}, // below the subnormals
        {1.0f + std::ldexp(3.0f, -12), 0x3C01}, // three quarters of a step rounds up
        {65520.0f, 0x7C00}, {1e6f, 0x7C00}, {-1e6f, 0xFC00}, // past the largest half
        {infinity, 0x7C00}, {-infinity, 0xFC00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToHalfBits(c.value), c.bits) << c.value;
    // No single bit pattern is required for a NaN. The exponent bits must all be set and the
    // fraction must not be zero, since a zero fraction would mean infinity.
    for (const float nan : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()})
    {
        const uint16_t bits = FloatToHalfBits(nan);
        EXPECT_EQ(bits & 0x7C00, 0x7C00) << std::hex << bits;
        EXPECT_NE(bits & 0x03FF, 0) << std::hex << bits;
    }
}

// A shared material data, the stub device and the buffer pool.
class SRPBatcherDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitPropertyNameTable();
        RenderBufferManager::Create();
        // Warnings that are logged once are remembered across tests, so the record is cleared for
        // tests that count messages.
        ClearLogMessageOnce();
    }
    void TearDown() override
    {
        // The constant buffer is given up while the pool still exists.
        m_Data.ReleaseConstantBuffer();
        RenderBufferManager::Destroy();
    }
    // Appends one layout entry. The offset is in bytes and the count in single values, so a vector
    // counts 4 and two matrices 32. The types used here store as follows: 0 a float, 1 a 32-bit
    // integer, 2 one byte, 3 a half, 4 a 16-bit integer, 5 an unsigned 32-bit integer.
    void Add(const char* name, int32_t kind, int32_t offset, int32_t count, int32_t type)
    {
        PerMaterialConstant constant;
        constant.name.Init(name);
        constant.kind = kind;
        constant.offset = offset;
        constant.count = count;
        constant.valueType = type;
        m_Batching.perMaterialLayout.push_back(constant);
    }
    // Call this only after an upload has given the data a buffer, since the lookup result is
    // dereferenced. The contents are looked up anew each time, so a replaced buffer is followed.
    const std::vector<uint8_t>& Uploaded()
    {
        return m_Device.Find(m_Data.constantBuffer)->contents;
    }
    // Copies the bytes out rather than casting the pointer, so the offset need not be aligned for
    // T. T must be trivially copyable and lie wholly inside the buffer.
    template<class T>
    T At(size_t offset)
    {
        T value{};
        std::memcpy(&value, Uploaded().data() + offset, sizeof(T));
        return value;
    }

    // Declaration order matters: the scope is constructed from the device, and destruction in
    // reverse order removes the material data and the scope before the device.
    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_Scope{m_Device};
    ShaderBatchingData m_Batching;
    SharedMaterialData m_Data{MemLabelId::Material};
};

TEST_F(SRPBatcherDataTest, ConstantsAreConvertedByStorageType)
{
    ShaderPropertySheet& sheet = m_Data.properties;
    sheet.SetFloat(FastPropertyName("_Pos"), 0, 1.5f);
    sheet.SetFloat(FastPropertyName("_Neg"), 0, -1.5f);
    sheet.SetInt(FastPropertyName("_Count"), -7, 0);
    const float vector[4] = {1.0f, 0.0f, -2.0f, 0.5f};
    sheet.SetVector(FastPropertyName("_Tint"), vector, 0);
    m_Batching.perMaterialBufferSize = 64;
    Add("_Tint", kPerMaterialVector, 0, 4, 0);
    Add("_Pos", kPerMaterialFloat, 16, 1, 1);
    Add("_Neg", kPerMaterialFloat, 20, 1, 5);
    Add("_Count", kPerMaterialFloat, 24, 1, 1);
    Add("_Neg", kPerMaterialFloat, 28, 1, 4);
    Add("_Pos", kPerMaterialFloat, 30, 1, 2);
    Add("_Neg", kPerMaterialFloat, 31, 1, 2);
    Add("_Tint", kPerMaterialVector, 32, 4, 3);
    Add("_Missing", kPerMaterialFloat, 40, 1, 1);
    // _Pos is set only as a float, so a matrix entry of that name has to find nothing and leave
    // zeros.
    Add("_Pos", kPerMaterialMatrix, 44, 1, 1);
    // The integer -7 feeds two entries: the integer one at 24 keeps it as it is, while this float
    // one must hold -7.0f and not the integer's bit pattern.
    Add("_Count", kPerMaterialFloat, 48, 1, 0);
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    ASSERT_NE(m_Data.constantBuffer, nullptr);
    ASSERT_EQ(Uploaded().size(), 64u);
    EXPECT_EQ(At<float>(0), 1.0f);
    EXPECT_EQ(At<float>(12), 0.5f);
    EXPECT_EQ(At<uint32_t>(16), 1u) << "1.5 truncated";
    // A negative value for an unsigned entry becomes 0; it does not wrap round to a huge number.
    EXPECT_EQ(At<uint32_t>(20), 0u) << "-1.5 as unsigned";
    EXPECT_EQ(At<int32_t>(24), -7) << "an int property copied";
    // -1.5 truncates to -1, which is 0xFFFF in 16 bits and 0xFF in the 8-bit entry at 31.
    EXPECT_EQ(At<uint16_t>(28), 0xFFFF) << "-1.5 as 16 bits";
    EXPECT_EQ(At<uint8_t>(30), 1);
    EXPECT_EQ(At<uint8_t>(31), 0xFF);
    // The halves of 1, 0, -2 and 0.5, stored two bytes apart from offset 32 to 38.
    const uint16_t halves[4] = {0x3C00, 0x0000, 0xC000, 0x3800};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(At<uint16_t>(32 + 2 * i), halves[i]) << i;
    EXPECT_EQ(At<uint32_t>(40), 0u) << "no property";
    EXPECT_EQ(At<uint32_t>(44), 0u) << "no matrix of that name";
    EXPECT_EQ(At<float>(48), -7.0f) << "an int property in a float entry, as unbatched draws give it";
}

// The number of values copied is the smaller of what the entry asks for and what the property
// holds. With 16 values asked and one vector held, values 0 to 3 are 1 to 4 and values 4 to 15 are
// zero.
TEST_F(SRPBatcherDataTest, AnEntryLongerThanItsPropertyTakesOnlyThePropertysValues)
{
    struct Case
    {
        const char* what;
        int32_t kind;
        int32_t entryCount;
        int32_t storageType;
        // Leading values that must be copied; the rest of the entry must read as zero.
        int32_t heldValues;
    };
    // Each property is the sheet's last value, so reading past it leaves the sheet's storage.
    const Case cases[] = {
        {"one vector for an array of four", kPerMaterialVector, 16, 0, 4},
        {"one float for a padded array", kPerMaterialFloat, 8, 1, 1},
        {"one matrix for two", kPerMaterialMatrix, 32, 3, 16},
        {"a two-vector array for a single vector", kPerMaterialVector, 4, 0, 4},
    };
    for (const Case& c : cases)
    {
        ShaderPropertySheet& sheet = m_Data.properties;
        // Emptying the sheet leaves _Held as its only property in each case.
        sheet.Clear(false);
        const FastPropertyName name("_Held");
        // The values 1 to 32 are distinct, nonzero and exact as floats, integers and halves, so a
        // shifted or missing value cannot pass unnoticed.
        float held[32];
        for (int32_t i = 0; i < 32; ++i)
            held[i] = float(i + 1);
        // Among the vector cases, an entry count of 4 marks the array one: the sheet then holds
        // two vectors, 1 to 8, and the entry takes only 1 to 4.
        if (c.kind == kPerMaterialFloat)
            sheet.SetFloat(name, 0, held[0]);
        else if (c.kind == kPerMaterialVector && c.entryCount == 4)
            sheet.SetArray(name, kShaderPropertyVector, held, 2, 0);
        else if (c.kind == kPerMaterialVector)
            sheet.SetVector(name, held, 0);
        else
        {
            Matrix4x4f matrix;
            std::memcpy(matrix.m_Data, held, sizeof(matrix.m_Data));
            sheet.SetMatrix(name, matrix, 0);
        }
        m_Batching.perMaterialLayout.clear();
        // The size is the same in each case, so the data keeps its buffer. The zeros checked past
        // the held values therefore also show that bytes from an earlier case do not linger.
        m_Batching.perMaterialBufferSize = 128;
        Add("_Held", c.kind, 0, c.entryCount, c.storageType);
        m_Data.UploadSRPBatcherConstants(m_Batching, 0);
        ASSERT_EQ(Uploaded().size(), 128u) << c.what;

        // Type 3 takes two bytes per value, types 0 and 1 take four. Copying into a zeroed 32-bit
        // word lets one comparison serve both widths; for the halves this relies on little-endian
        // byte order.
        const int32_t storedBytes = c.storageType == 3 ? 2 : 4;
        for (int32_t i = 0; i < c.entryCount; ++i)
        {
            uint32_t stored = 0;
            std::memcpy(&stored, Uploaded().data() + i * storedBytes, size_t(storedBytes));
            uint32_t expected = 0;
            if (i < c.heldValues && c.storageType == 0)
                std::memcpy(&expected, &held[i], 4);
            else if (i < c.heldValues && c.storageType == 1)
                expected = uint32_t(held[i]);
            else if (i < c.heldValues)
                expected = FloatToHalfBits(held[i]);
            EXPECT_EQ(stored, expected) << c.what << ", value " << i;
        }
    }
}

TEST_F(SRPBatcherDataTest, EntriesPastTheBufferAreSkippedWithOneWarning)
{
    m_Data.properties.SetFloat(FastPropertyName("_Pos"), 0, 2.0f);
    const float vector[4] = {1, 2, 3, 4};
    m_Data.properties.SetVector(FastPropertyName("_Tint"), vector, 0);
    m_Batching.perMaterialBufferSize = 16;
    // This entry ends exactly at byte 16 and still fits. _Tint starts at 8 and needs 16 bytes, so
    // it would end at 24 and is refused as a whole.
    Add("_Pos", kPerMaterialFloat, 12, 1, 0);
    Add("_Tint", kPerMaterialVector, 8, 4, 0);
    // The capture starts before both uploads, so a warning repeated by the second one would be
    // counted.
    LogCapture log;
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    EXPECT_EQ(At<float>(12), 2.0f);
    EXPECT_EQ(At<float>(8), 0.0f) << "nothing of the entry that does not fit";
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message,
              "Per-material constant \"_Tint\" (offset 8, 4 values) reaches past the 16-byte per-material buffer and is not written.");
}

TEST_F(SRPBatcherDataTest, ALongConstantNameIsQuotedWhole)
{
    // One single-byte letter followed by 300 two-byte characters gives 601 bytes. The odd start
    // means that a cut after an even number of bytes would split a character.
    std::string name = "x";
    for (int i = 0; i < 300; ++i)
        name += "\xC3\xA9";
    const float vector[4] = {1, 2, 3, 4};
    m_Data.properties.SetVector(FastPropertyName(name.c_str()), vector, 0);
    m_Batching.perMaterialBufferSize = 16;
    Add(name.c_str(), kPerMaterialVector, 8, 4, 0);
    LogCapture log;
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    ASSERT_EQ(log.entries().size(), 1u);
    const std::string expected =
        "Per-material constant \"" + name + "\" (offset 8, 4 values) reaches past the 16-byte per-material buffer and is not written.";
    EXPECT_EQ(log.entries()[0].message.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings; the size check
    // before it still reports a shortened message.
    EXPECT_TRUE(log.entries()[0].message == expected);
}

// The layout stays empty throughout, so only the buffer size decides whether the buffer is kept or
// exchanged.
TEST_F(SRPBatcherDataTest, PooledBufferKeptWhileTheSizeHolds)
{
    m_Batching.perMaterialBufferSize = 2048;
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    GfxBuffer* first = m_Data.constantBuffer;
    ASSERT_NE(first, nullptr);
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    EXPECT_EQ(m_Data.constantBuffer, first);
    // Going from 2048 to 32 bytes makes the data return its buffer and take another, which leaves
    // one free buffer in the pool.
    m_Batching.perMaterialBufferSize = 32;
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    EXPECT_NE(m_Data.constantBuffer, first);
    EXPECT_EQ(m_Data.constantBuffer->GetDesc().size, 32u);
    EXPECT_EQ(GetRenderBufferManager()->GetFreeGfxBufferCount(), 1u) << "the old one went back to the pool";
    // A negative size makes the upload leave the data alone, including the buffer it already has.
    m_Batching.perMaterialBufferSize = -1;
    GfxBuffer* kept = m_Data.constantBuffer;
    m_Data.UploadSRPBatcherConstants(m_Batching, 0);
    EXPECT_EQ(m_Data.constantBuffer, kept) << "no per-material buffer: nothing";
}

TEST_F(SRPBatcherDataTest, TextureIdsFallBackToTheDefaultOfTheirDimension)
{
    SetDefaultTextureForDimension(2, 900);
    SetDefaultTextureForDimension(4, 904);
    ShaderPropertySheet& sheet = m_Data.properties;
    sheet.SetTextureRaw(FastPropertyName("_MainTex"), 11, 2, 0);
    sheet.SetTextureRaw(FastPropertyName("_Cube"), 12, 2, 0);
    sheet.SetTextureRaw(FastPropertyName("_Any"), 13, 3, 0);
    sheet.SetTextureRaw(FastPropertyName("_Unset"), 0, 2, 0);
    // Each pair names a texture and the dimension its slot needs. _Cube holds id 12 with dimension
    // 2 while the slot needs 4, so default 904 is used. Dimension 1 accepts whatever is set, so
    // _Any keeps 13. An id of 0 and an absent property both give 900, the default for dimension 2.
    const std::pair<const char*, int32_t> slots[] = {{"_MainTex", 2}, {"_Cube", 4}, {"_Any", 1}, {"_Unset", 2}, {"_Absent", 2}};
    // The count doubles as the write index, so the ids come out in the order of the slots.
    for (const auto& [name, dimension] : slots)
        m_Batching.materialTextures[m_Batching.materialTextureCount++] = {FastPropertyName(name), dimension};
    m_Data.UpdateSRPBatcherTextures(m_Batching);
    const int32_t expected[] = {11, 904, 13, 900, 900};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(m_Data.srpBatcherTextureIds[i], expected[i]) << slots[i].first;
    // The defaults are not part of the fixture and would otherwise remain set for later tests.
    SetDefaultTextureForDimension(2, 0);
    SetDefaultTextureForDimension(4, 0);
}

// A loaded shader made batchable by a variant with a per-material buffer.
class SRPBatcherMaterialTest : public MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        RenderBufferManager::Create();
    }
    void TearDown() override
    {
        // The switch is global, so it is turned off for the tests that follow. The base teardown
        // comes before the pool is destroyed, so that buffers released during it still have a pool
        // to return to.
        SetSRPBatcherActive(false);
        MaterialTest::TearDown();
        RenderBufferManager::Destroy();
    }
    // _Glossiness, with one value, comes first in the layout and _Color, with four, follows.
    Shader& BatchableShader()
    {
        Shader& shader = LitShader();
        GivePerMaterialBufferProgram(shader, { { "_Glossiness", 1 }, { "_Color", 4 } });
        return shader;
    }
    // Reads the first four bytes, which is right only while _Glossiness is the first entry that
    // BatchableShader lays out. The data must already hold a constant buffer.
    float UploadedGlossiness(const SharedMaterialData& data)
    {
        float value = 0;
        std::memcpy(&value, m_Device.Find(data.constantBuffer)->contents.data(), 4);
        return value;
    }

    StubGfxDevice m_Device;
    CurrentGfxDeviceScope m_Scope{m_Device};
};

// Setting a value only marks the data as changed; the next acquire does the upload. The two sets
// below thus cost one range update, which carries the later value, 0.75.
TEST_F(SRPBatcherMaterialTest, AcquireUploadsOnceAfterChanges)
{
    Shader& shader = BatchableShader();
    ASSERT_TRUE(shader.IsSRPBatcherCompatible());
    Material& material = MaterialFor(shader);
    SetSRPBatcherActive(true);
    material.SetFloat(FastPropertyName("_Glossiness"), 0.25f);
    material.SetFloat(FastPropertyName("_Glossiness"), 0.75f);
    EXPECT_FALSE(material.IsSharedMaterialDataReady()) << "a change mark holds the data back";
    // Updates are counted from here, so any made during setup do not matter.
    const int32_t before = m_Device.rangeUpdates;
    SharedMaterialData* data = material.AcquireSharedMaterialData();
    EXPECT_EQ(m_Device.rangeUpdates, before + 1);
    EXPECT_EQ(UploadedGlossiness(*data), 0.75f);
    data->Release();
    EXPECT_TRUE(material.IsSharedMaterialDataReady());
    // Acquired only for its effect on the buffer, and released at once so that no hold is left
    // behind.
    material.AcquireSharedMaterialData()->Release();
    EXPECT_EQ(m_Device.rangeUpdates, before + 1) << "nothing changed since";

    // With the batcher off nothing is uploaded and the marks stay.
    SetSRPBatcherActive(false);
    material.SetFloat(FastPropertyName("_Glossiness"), 0.5f);
    material.AcquireSharedMaterialData()->Release();
    EXPECT_EQ(m_Device.rangeUpdates, before + 1);
    EXPECT_TRUE(material.GetValuesChanged());
}
// A pending reset that removes every subshader leaves the shader drawing with
// the error shader: like a shader built that way, it has no batching data of
// its own, and its materials hold no buffer laid out for the programs gone.
// A reset that keeps the subshader gives its materials their buffers anew.
TEST_F(SRPBatcherMaterialTest, APendingResetDropsTheBuffersOfTheShadersMaterials)
{
    struct Case
    {
        const char* what;
        bool (*isPassSupported)(const ShaderPass&, const Shader*);
        bool batchesAfter;
    };
    const Case cases[] = {
        {"every pass removed", [](const ShaderPass&, const Shader*) { return false; }, false},
        {"the shadow caster removed", [](const ShaderPass& pass, const Shader*) { return pass.name != "ShadowCaster"; }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RuntimeShaderSources sources = GetRuntimeShaderSources();
        // The sources are global and still carry the filter of the previous case, so all passes
        // are allowed again before the shader is loaded.
        sources.isPassSupported = [](const ShaderPass&, const Shader*) { return true; };
        SetRuntimeShaderSources(sources);
        Shader& shader = BatchableShader();
        ASSERT_TRUE(shader.IsSRPBatcherCompatible());
        Material& material = MaterialFor(shader);
        SetSRPBatcherActive(true);
        material.SetFloat(FastPropertyName("_Glossiness"), 0.25f);
        material.AcquireSharedMaterialData()->Release();
        ASSERT_NE(material.GetSharedMaterialData()->constantBuffer, nullptr);

        sources.isPassSupported = c.isPassSupported;
        // The new filter must be in place before the pending resets are processed, because that is
        // when passes are dropped.
        SetRuntimeShaderSources(sources);
        Shader::QueueForPendingReset(&shader);
        Shader::ProcessPendingResets();
        ASSERT_EQ(shader.IsSupported(), c.batchesAfter);
        EXPECT_EQ(shader.IsSRPBatcherCompatible(), c.batchesAfter);
        EXPECT_EQ(shader.GetBatchingData().perMaterialLayout.empty(), !c.batchesAfter);

        // No property changes after the first upload, so an update counted from here is owed to
        // the reset alone.
        const int32_t before = m_Device.rangeUpdates;
        SharedMaterialData* data = material.AcquireSharedMaterialData();
        EXPECT_EQ(m_Device.rangeUpdates, before + (c.batchesAfter ? 1 : 0));
        EXPECT_EQ(data->constantBuffer != nullptr, c.batchesAfter);
        if (c.batchesAfter)
        {
            // The value set before the reset survives in the material's properties and is written
            // into the new buffer.
            EXPECT_EQ(UploadedGlossiness(*data), 0.25f);
        }
        data->Release();
    }
}

// Render-node preparation takes a material's data only when acquiring it would
// change nothing. A texture destroyed since and its id handed to a new texture
// is such a change: the batcher's texture table, bound as it is, still names
// the id, and acquiring is what drops it.
TEST_F(SRPBatcherMaterialTest, DataHoldingAReusedTextureIdIsNotReadyUntilAcquired)
{
    Shader& shader = BatchableShader();
    ASSERT_TRUE(shader.IsSRPBatcherCompatible());
    // With a single texture slot, index 0 of the id table below is certain to be _MainTex.
    ASSERT_EQ(shader.GetBatchingData().materialTextureCount, 1);
    Material& material = MaterialFor(shader);
    SetSRPBatcherActive(true);
    auto* gone = static_cast<Texture2D*>(Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    // The texture needs a registered id before it is set, since that id is what the batcher's
    // table stores.
    gone->RegisterTextureID();
    const TextureID goneId = gone->GetTextureID();
    material.SetTexture(FastPropertyName("_MainTex"), gone);
    material.AcquireSharedMaterialData()->Release();
    ASSERT_EQ(material.GetSharedMaterialData()->srpBatcherTextureIds[0], goneId);
    ASSERT_TRUE(material.IsSharedMaterialDataReady());

    Object::DestroyAndUnregister(gone);
    // The new texture now answers to the old id, so the id alone no longer tells whether the table
    // is current.
    Texture2D* taker = NewTextureTakingId<Texture2D>(goneId);
    ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";
    EXPECT_FALSE(material.IsSharedMaterialDataReady());
    // Where AcquireSharedMaterialData brings the data up to date, this call returns null if that
    // would be needed.
    SharedMaterialData* tried = material.TryAcquireSharedMaterialData();
    EXPECT_EQ(tried, nullptr) << "its table would bind the texture that took the id";
    // Reached only when the expectation above fails; it keeps the hold from outliving the test.
    if (tried != nullptr)
        tried->Release();

    SharedMaterialData* data = material.AcquireSharedMaterialData();
    EXPECT_NE(data->srpBatcherTextureIds[0], goneId);
    data->Release();
    EXPECT_TRUE(material.IsSharedMaterialDataReady()) << "ready again once acquired";
    Object::DestroyAndUnregister(taker);
}
// A node of a frame in flight still holds a material's data when a change
// gives the material a copy. The held data keeps its constant buffer, values
// included, until its last holder lets go: another material taking a buffer
// from the pool meanwhile must not be handed that one.
TEST_F(SRPBatcherMaterialTest, HeldDataKeepsItsConstantBufferWhenTheMaterialChanges)
{
    Shader& shader = BatchableShader();
    ASSERT_TRUE(shader.IsSRPBatcherCompatible());
    Material& material = MaterialFor(shader);
    // Both materials use one shader, so their buffers have the same size and the pool could serve
    // either from a buffer the other gave back.
    Material& other = MaterialFor(shader);
    SetSRPBatcherActive(true);
    const FastPropertyName glossiness("_Glossiness");
    material.SetFloat(glossiness, 0.25f);
    // This hold stays open through the changes below and stands for the node of the frame in
    // flight.
    SharedMaterialData* held = material.AcquireSharedMaterialData();
    GfxBuffer* heldBuffer = held->constantBuffer;
    ASSERT_NE(heldBuffer, nullptr);

    material.SetFloat(glossiness, 0.5f);
    ASSERT_NE(material.GetSharedMaterialData(), held) << "the change made the material a copy";
    other.SetFloat(glossiness, 0.75f);
    // The other material acquires first, at the moment when a buffer wrongly returned by the
    // change would be waiting in the pool.
    SharedMaterialData* otherData = other.AcquireSharedMaterialData();
    SharedMaterialData* changed = material.AcquireSharedMaterialData();
    ASSERT_EQ(held->constantBuffer, heldBuffer);
    EXPECT_NE(otherData->constantBuffer, heldBuffer);
    EXPECT_NE(changed->constantBuffer, heldBuffer);
    EXPECT_EQ(UploadedGlossiness(*held), 0.25f) << "the frame in flight draws with the values it was given";
    EXPECT_EQ(UploadedGlossiness(*otherData), 0.75f);
    EXPECT_EQ(UploadedGlossiness(*changed), 0.5f);
    otherData->Release();
    changed->Release();

    // The count is taken after the other two holds are released. The material has moved on to its
    // copy, so held is the last reference to the old data and releasing it must free exactly one
    // buffer.
    const size_t freeBefore = GetRenderBufferManager()->GetFreeGfxBufferCount();
    held->Release();
    EXPECT_EQ(GetRenderBufferManager()->GetFreeGfxBufferCount(), freeBefore + 1) << "the last holder gives the buffer back";
}
} // namespace
