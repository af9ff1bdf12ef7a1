/*
 * Checks how stored shader records become variants: which records give one, whether its data comes
 * from the record or from a blob entry, and what its layout and parameter block then hold. Many
 * tests are tables in which a row shapes a record, calls Build and compares the result and the
 * log; a null result means the variant was dropped. The device, source and name set belong to the
 * fixture and are shared by all builds of a test, so rows that count messages or declarations
 * clear them first. The last tests cover code shared between variants.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/MemoryManager.h"
#include "sdk/tests/HeapWatch.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GpuProgram.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderProgram.h"
#include "graphics/shaders/ShaderSubProgram.h"
#include "graphics/shaders/tests/CompiledEntryWriter.h"
#include "graphics/shaders/tests/StageProgramFixture.h"

namespace
{
// Variants go back through the engine's allocator under the Shader label, which a plain delete
// would bypass.
struct VariantDeleter
{
    void operator()(ShaderSubProgram* variant) const { VISTREL_DELETE(variant, MemLabelId::Shader); }
};
using VariantPtr = std::unique_ptr<ShaderSubProgram, VariantDeleter>;
struct ProgramDeleter
{
    void operator()(ShaderProgram* program) const { VISTREL_DELETE(program, MemLabelId::Shader); }
};
using ProgramPtr = std::unique_ptr<ShaderProgram, ProgramDeleter>;

// The vectors get a name and four components but keep their default index, so these buffers suit
// checks of names, order and size, not of offsets. A partial buffer is meant to extend one of the
// same name.
ConstantBuffer Buffer(const char* name, int32_t size, std::initializer_list<const char*> vectors = {}, bool partial = false)
{
    ConstantBuffer buffer;
    buffer.m_Name = name;
    buffer.m_Size = size;
    buffer.m_IsPartialCB = partial;
    for (const char* vector : vectors)
    {
        VectorParameter& value = buffer.m_VectorParams.emplace_back();
        value.m_Name = vector;
        value.m_Dim = 4;
    }
    return buffer;
}

BufferBinding Binding(const char* name, int32_t index)
{
    BufferBinding binding;
    binding.m_Name = name;
    binding.m_Index = index;
    return binding;
}

std::vector<std::string> BufferNames(const GpuProgramParamBlock& block)
{
    std::vector<std::string> names;
    // A buffer without a valid name is listed as an empty string rather than skipped, so positions
    // still match the block's.
    for (const GpuProgramConstantBuffer& buffer : block.constantBuffers)
        names.push_back(buffer.name.IsValid() ? buffer.name.GetName() : "");
    return names;
}

std::vector<std::string> ValueNames(const dynamic_array<GpuProgramValueEntry>& values)
{
    std::vector<std::string> names;
    for (const GpuProgramValueEntry& value : values)
        names.push_back(value.name.GetName());
    return names;
}

// The bytes each device program was created from, in creation order.
std::vector<std::vector<uint8_t>> g_CreatedFrom;

GpuProgram* CreateRecordingBytes(int32_t, const void* blob, size_t size, const GpuProgramCreationData&)
{
    // The bytes are copied during the call, because a variant lets its code go once its device
    // program exists.
    const uint8_t* bytes = static_cast<const uint8_t*>(blob);
    g_CreatedFrom.emplace_back(bytes, bytes + size);
    return VISTREL_NEW(GpuProgram, MemLabelId::GfxDevice)();
}

// Packs the size into the upper 32 bits and the name index into the lower 32, the form in which
// buffers are declared to the device. The casts to uint32_t keep a negative number from spilling
// ones into the other half.
uint64_t Key(const char* name, int32_t size) { return uint64_t(uint32_t(size)) << 32 | uint32_t(FastPropertyName(name).index); }
} // namespace

class StagePrograms : public StageProgramTest
{
protected:
    // Every build in a test adds to the same names and reads the same source, so a change to
    // source affects later builds. The keywords output is optional and receives the keywords of
    // the data actually used.
    VariantPtr Build(const SerializedSubProgram& record, const SerializedProgramParameters& common, LocalKeywordState* keywords = nullptr)
    {
        return VariantPtr(CreateSubProgram(record, common, &names, source, nullptr, 0, keywords));
    }
    VariantPtr Build(const SerializedSubProgram& record, LocalKeywordState* keywords = nullptr) { return Build(record, noCommon, keywords); }

    GpuProgramNameSet names;
};

TEST_F(StagePrograms, TierRequirementsAndProgramTypeDecideWhetherAVariantIsBuilt)
{
    struct Case
    {
        int32_t tier;
        int64_t requirements;
        bool legacy;
        int32_t type;
        bool built;
    };
    // A variant needs tier 3 or the active tier 1, a usable type, and requirement bits that all
    // lie within the fixture's shaderCaps of 0x9. In the converted rows, 1 << 40 cut to 32 bits is
    // 0 and asks for nothing, while 0x80000000 is extended to set bits 31 to 63 and fails.
    const Case cases[] = {
        { 3, 0, false, 23, true },
        { kActiveTier, 0, false, 23, true },
        { 0, 0, false, 23, false },
        { 2, 0, false, 23, false },
        { -1, 0, false, 23, false },
        { 3, 0x8, false, 23, true },
        { 3, 0x10, false, 23, false },
        // Older data: 0x10 means 0x8, and 0x4 means nothing.
        { 3, 0x10, true, 23, true },
        { 3, 0x4, false, 23, false },
        { 3, 0x4, true, 23, true },
        // The converted requirements are 32 bits, sign-extended.
        { 3, int64_t(1) << 40, false, 23, false },
        { 3, int64_t(1) << 40, true, 23, true },
        { 3, 0x80000000ll, true, 23, false },
        { 3, 0, false, 24, true },
        { 3, 0, false, 0, true },
        { 3, 0, false, 5, false },
        { 3, 0, false, 25, false },
    };
    for (const Case& c : cases)
    {
        SerializedSubProgram record = Record(c.type);
        record.m_ShaderHardwareTier = c.tier;
        record.m_ShaderRequirements = c.requirements;
        record.m_UsesLegacyBindChannels = c.legacy;
        EXPECT_EQ(Build(record) != nullptr, c.built) << "tier " << c.tier << " requirements " << c.requirements << " legacy " << c.legacy
                                                     << " type " << c.type;
    }
}

TEST_F(StagePrograms, ProgramTypesUsableOnMetalAndNoneOnTheNullDevice)
{
    for (int32_t type : { 0, 23, 24, 26, 30, 32, 40 })
        EXPECT_TRUE(IsGpuProgramTypeUsable(type)) << type;
    for (int32_t type : { 1, 13, 14, 22, 25, 31 })
        EXPECT_FALSE(IsGpuProgramTypeUsable(type)) << type;
    // A second scope puts the null device in front of the fixture's until the test ends. Type 0,
    // accepted on Metal, is refused here as well.
    ConstantBufferRecordingDevice null(kGfxRendererNull);
    CurrentGfxDeviceScope onNull(null);
    for (int32_t type : { 0, 23, 24 })
        EXPECT_FALSE(IsGpuProgramTypeUsable(type)) << type;
}

TEST_F(StagePrograms, ProgramKeepsTheUsableVariantsInOrderWithTheirKeywords)
{
    SerializedProgram serialized;
    // Of the four records only fog and both survive: otherTier is for tier 0 while tier 1 is
    // active, and foreign has a type Metal can't use.
    SerializedSubProgram fog = Record(23);
    fog.m_KeywordState = Keywords({ "FOG_ON" });
    SerializedSubProgram otherTier = Record(24);
    otherTier.m_ShaderHardwareTier = 0;
    otherTier.m_KeywordState = Keywords({ "SKIN" });
    SerializedSubProgram both = Record(24);
    both.m_KeywordState = Keywords({ "SKIN", "FOG_ON", "SHADOWS_SCREEN" });
    // Nine code bytes instead of the usual four identify this record later, when variant 1 is
    // expected to report a data size of 9.
    both.m_Code.resize_initialized(9, 7);
    SerializedSubProgram foreign = Record(5);
    serialized.m_SubPrograms = { fog, otherTier, both, foreign };

    ProgramPtr program(CreateShaderProgram(serialized, 1, 12, &names, source));
    ASSERT_EQ(program->GetVariantCount(), 2);
    EXPECT_TRUE(program->HasVariantsInUse());
    EXPECT_TRUE(program->GetVariantKeywords(0) == Keywords({ "FOG_ON" }));
    EXPECT_TRUE(program->GetVariantKeywords(1) == Keywords({ "SKIN", "FOG_ON", "SHADOWS_SCREEN" }));
    EXPECT_TRUE(program->UsesShadowKeywords());
    // The type of the last record that gave a variant, not of the last record.
    EXPECT_EQ(program->GetLastGpuProgramType(), 24);
    // Indices count the variants kept, not the records: the third record becomes variant 1, and
    // its layout must say so and point back to its program.
    for (int32_t i = 0; i < 2; ++i)
    {
        const ShaderVariantLayout& layout = program->GetSubProgram(i)->GetLayout();
        EXPECT_EQ(layout.program, program.get());
        EXPECT_EQ(layout.index, i);
        ASSERT_NE(layout.params, nullptr);
    }
    EXPECT_EQ(program->GetSubProgram(1)->GetDataSize(), 9u);

    // A program with no usable record is still created rather than null; it has no variants, and
    // its last type stays 0.
    SerializedProgram unusable;
    unusable.m_SubPrograms = { foreign };
    ProgramPtr empty(CreateShaderProgram(unusable, 2, 13, &names, source));
    EXPECT_EQ(empty->GetVariantCount(), 0);
    EXPECT_FALSE(empty->HasVariantsInUse());
    EXPECT_EQ(empty->GetLastGpuProgramType(), 0);
}

TEST_F(StagePrograms, BlobEntryReplacesTheRecordsOwnData)
{
    CompiledEntry entry;
    entry.programType = 24;
    entry.keywords = { "SKIN" };
    entry.code = { 1, 2, 3, 4, 5, 6 };
    // The size of 20 is not a multiple of 16, so the block should report it rounded up to 32.
    entry.blocks = { { "", 0, {}, {} }, { "Globals", 20, { { "_Color", 0, 1, 4, 0, 0, 0 } }, {} } };
    // The last field of _MainTex holds the dimension shifted up by one bit, so 2 << 1 reads back
    // as dimension 2. The 2 in the Globals row is the index the buffer is bound to.
    entry.resources = { { "_MainTex", 0, 0, 0, 2 << 1 }, { "Globals", 1, 2, 0, 0 } };
    // Two stray bytes come first in the store, so the variant is right only if blob index 1 really
    // selects the second entry.
    UseBlobEntries({ { 0xde, 0xad }, entry.Encode() });

    SerializedSubProgram record = Record(24);
    record.m_BlobIndex = 1;
    // The record claims FOG_ON while the entry says SKIN; the entry has to win, with no message
    // logged.
    record.m_KeywordState = Keywords({ "FOG_ON" });
    LogCapture log;
    LocalKeywordState keywords(MemLabelId::Shader);
    VariantPtr variant = Build(record, &keywords);
    ASSERT_NE(variant, nullptr);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_TRUE(keywords == Keywords({ "SKIN" }));
    // Six bytes is the entry's code; the record's own code would give four.
    EXPECT_EQ(variant->GetDataSize(), entry.code.size());
    const GpuProgramParamBlock& params = *variant->GetLayout().params;
    ASSERT_EQ(BufferNames(params), (std::vector<std::string>{ "Globals" }));
    EXPECT_EQ(params.constantBuffers[0].size, 32);
    EXPECT_EQ(params.constantBuffers[0].bindIndex, 2);
    EXPECT_EQ(ValueNames(params.constantBuffers[0].values), (std::vector<std::string>{ "_Color" }));
    ASSERT_EQ(params.textures.size(), 1u);
    EXPECT_EQ(params.textures[0].dimension, 2);
}

TEST_F(StagePrograms, MissingOrUnreadableBlobDataFallsBackOrDropsTheVariant)
{
    CompiledEntry good;
    CompiledEntry tooOld;
    tooOld.version = 201609009;
    CompiledEntry foreign;
    foreign.programType = 5;
    const std::vector<uint8_t> goodBytes = good.Encode();
    // Each damaged entry is cut from the good one, so its length is all that differs. Their
    // positions in the store are the blob indices in the table below: 0 good, 1 truncated, 2 seven
    // bytes, 3 too old, 4 unusable type.
    const std::vector<uint8_t> truncated(goodBytes.begin(), goodBytes.end() - 2);
    const std::vector<uint8_t> sevenBytes(goodBytes.begin(), goodBytes.begin() + 7);
    UseBlobEntries({ goodBytes, truncated, sevenBytes, tooOld.Encode(), foreign.Encode() });

    const std::string missing = "Failed to find expected binary shader data in 'Test/Shader'.";
    const std::string unreadable = "Failed to load GpuProgram from binary shader data in 'Test/Shader'.";
    struct Case
    {
        const char* what;
        uint32_t blobIndex;
        int32_t recordType;
        bool built;
        std::string message;
    };
    // There are two ways to fail. An entry that is absent or ends too early logs an error and
    // falls back to the record, so a variant is still built; one that is too short to start
    // reading, too old or of an unusable type drops the variant silently. An unusable record type
    // drops it even with a good entry, while record type 0 leaves the decision to the entry.
    const Case cases[] = {
        { "entry outside the blob", 9, 23, true, missing },
        { "truncated entry", 1, 23, true, unreadable },
        { "seven bytes", 2, 23, false, "" },
        { "too old", 3, 23, false, "" },
        { "unusable type in the entry", 4, 23, false, "" },
        { "unusable type in the record", 0, 5, false, "" },
        { "record type 0 asks the entry", 0, 0, true, "" },
    };
    for (const Case& c : cases)
    {
        SerializedSubProgram record = Record(c.recordType);
        record.m_BlobIndex = c.blobIndex;
        record.m_KeywordState = Keywords({ "FOG_ON" });
        LogCapture log;
        LocalKeywordState keywords(MemLabelId::Shader);
        VariantPtr variant = Build(record, &keywords);
        EXPECT_EQ(variant != nullptr, c.built) << c.what;
        // Stops the test on a wrong count, because the first entry is read below.
        ASSERT_EQ(log.entries().size(), c.message.empty() ? 0u : 1u) << c.what;
        if (!c.message.empty())
        {
            EXPECT_EQ(log.entries()[0].message, c.message) << c.what;
            EXPECT_EQ(log.entries()[0].instanceID, source.instanceID) << c.what;
            // The fallback uses the record: its keywords and its code.
            EXPECT_TRUE(keywords == Keywords({ "FOG_ON" })) << c.what;
            // Four bytes here means the record's own code was used.
            EXPECT_EQ(variant->GetDataSize(), record.m_Code.size()) << c.what;
        }
    }

    // The null device has no blob data to expect.
    ConstantBufferRecordingDevice null(kGfxRendererNull);
    CurrentGfxDeviceScope onNull(null);
    SerializedSubProgram record = Record(23);
    record.m_BlobIndex = 9;
    LogCapture log;
    // Index 9 lies outside the store, which logged an error on Metal; on the null device the
    // variant is dropped without one.
    EXPECT_EQ(Build(record), nullptr);
    EXPECT_TRUE(log.entries().empty());
}

// Compares where each vertex channel ends up, the input mask, and the warning given when older
// target numbers are found.
TEST_F(StagePrograms, VertexInputsFollowTheBindChannels)
{
    constexpr uint8_t n = ShaderVariantLayout::kNoAttribute;
    struct Case
    {
        const char* what;
        GfxDeviceType renderer;
        int32_t type;
        bool legacy;
        std::vector<ShaderBindChannel> channels;
        std::vector<uint8_t> inputs; // channels 0 to 5
        int32_t mask;
        int32_t renumberWarnings;
    };
    // On Metal an input is its target minus 13, so targets 13, 14 and 15 become 0, 1 and 2. A
    // target of 12 moves the base down by one, so 12 becomes 0 and 13 becomes 1, with a warning.
    // Target 40 would give 27, above 15, and stays unbound. On the D3D11 rows the mask comes from
    // the channels: 0 and 4 give 0x1 + 0x10 = 0x11, while the older data gives 0x4 from channel 2.
    const Case cases[] = {
        { "targets from 13", kGfxRendererMetal, 23, false, { { 0, 13 }, { 3, 14 }, { 5, 15 } }, { 0, n, n, 1, n, 2 }, 0x700, 0 },
        { "target 12 renumbers", kGfxRendererMetal, 24, false, { { 0, 13 }, { 1, 12 } }, { 1, 0, n, n, n, n }, 0x700, 1 },
        { "unbound target", kGfxRendererMetal, 23, false, { { 0, 13 }, { 1, -1 } }, { 0, n, n, n, n, n }, 0x700, 0 },
        { "sources outside the channels", kGfxRendererMetal, 23, false, { { 14, 13 }, { -1, 14 } }, { n, n, n, n, n, n }, 0x700, 0 },
        { "slot above 15", kGfxRendererMetal, 23, false, { { 0, 13 }, { 1, 40 } }, { 0, n, n, n, n, n }, 0x700, 0 },
        { "older texture coordinates", kGfxRendererMetal, 23, true, { { 0, 13 }, { 2, 20 } }, { 0, n, 2, n, n, n }, 0x700, 0 },
        { "bound channels mask", kGfxRendererD3D11, 0, false, { { 0, 13 }, { 4, 14 }, { 5, -1 } }, { n, n, n, n, n, n }, 0x11, 0 },
        { "other type, older data", kGfxRendererD3D11, 0, true, { { 2, -1 }, { 3, -1 } }, { n, n, n, n, n, n }, 0x4, 0 },
    };
    for (const Case& c : cases)
    {
        ConstantBufferRecordingDevice renderer(c.renderer);
        CurrentGfxDeviceScope onRenderer(renderer);
        SerializedSubProgram record = Record(c.type);
        record.m_UsesLegacyBindChannels = c.legacy;
        for (const ShaderBindChannel& channel : c.channels)
            record.m_Channels.m_Channels.push_back(channel);
        // The Metal rows expect this value back as the mask, which shows that there it is taken
        // from the source map and not from the channels listed.
        record.m_Channels.m_SourceMap = 0x700;
        LogCapture log;
        VariantPtr variant = Build(record);
        ASSERT_NE(variant, nullptr) << c.what;
        const ShaderVariantLayout& layout = variant->GetLayout();
        EXPECT_EQ(std::vector<uint8_t>(layout.vertexInputs, layout.vertexInputs + 6), c.inputs) << c.what;
        // Fourteen inputs exist in all; the eight after the first six are bound by no row and must
        // stay unset, also when a source of 14 or -1 falls outside them.
        EXPECT_EQ(std::vector<uint8_t>(layout.vertexInputs + 6, layout.vertexInputs + 14), std::vector<uint8_t>(8, n)) << c.what;
        EXPECT_EQ(layout.vertexInputMask, c.mask) << c.what;
        EXPECT_EQ(log.Count("Encountered vertex attr 12 (expecting minimum to be 13). Assuming old AssetBundle and renumbering shader "
                                       "input bindings."),
                  c.renumberWarnings)
            << c.what;
    }
}

TEST_F(StagePrograms, ConstantBuffersAreRoundedKindedAndDeclared)
{
    SerializedSubProgram record = Record();
    // The sizes cover both sides of rounding to 16: 1000 becomes 1008 and 20 becomes 32, while
    // 1024, 64 and 1088 already fit.
    record.m_Parameters.m_ConstantBuffers = { Buffer("Material", 1000), Buffer("Big", 1024), Buffer("ZerozaInstancingProps", 64),
                                              Buffer("ZerozaStereoGlobals", 1088), Buffer("ZerozaDrawCallInfo", 20) };
    LogCapture log;
    VariantPtr variant = Build(record);
    ASSERT_NE(variant, nullptr);
    const GpuProgramParamBlock& params = *variant->GetLayout().params;
    ASSERT_EQ(params.constantBuffers.size(), 5u);
    const int32_t sizes[] = { 1008, 1024, 64, 1088, 32 };
    // A buffer with a built-in name gets its special kind only when its size is right.
    // ZerozaDrawCallInfo has 20 bytes instead of 16, so it is treated like an ordinary buffer
    // filled from properties.
    const int32_t kinds[] = { kConstantBufferFromProperties, kConstantBufferFromProperties, kConstantBufferInstancing,
                              kConstantBufferNotFromProperties, kConstantBufferFromProperties };
    for (int32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(params.constantBuffers[i].size, sizes[i]) << i;
        EXPECT_EQ(params.constantBuffers[i].kind, kinds[i]) << i;
        EXPECT_EQ(params.constantBuffers[i].bindIndex, -1) << i;
    }
    // Buffers are declared in the record's order and under their rounded sizes, so
    // ZerozaDrawCallInfo appears with 32.
    EXPECT_EQ(device.declared, (std::vector<uint64_t>{ Key("Material", 1008), Key("Big", 1024), Key("ZerozaInstancingProps", 64),
                                                       Key("ZerozaStereoGlobals", 1088), Key("ZerozaDrawCallInfo", 32) }));
    // The message gives the size as stored, 20, not the rounded 32.
    const std::string wrongSize =
        "Expected size of ZerozaDrawCallInfo constant buffer is 16, but found 20 in shader 'Test/Shader'. Stereo rendering may not work.";
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, wrongSize);
    // The size warning comes every time the variant is built.
    Build(record);
    EXPECT_EQ(log.Count(wrongSize), 2);

    // Off the device thread the declarations are collected instead.
    dynamic_array<uint64_t> deferred(MemLabelId::TempAlloc);
    source.deferredConstantBuffers = &deferred;
    // The two builds above have already declared ten buffers, so the list is emptied to show that
    // this one adds none.
    device.declared.clear();
    Build(record);
    EXPECT_TRUE(device.declared.empty());
    EXPECT_EQ(deferred.size(), 5u);
}

TEST_F(StagePrograms, BuiltinBufferSizesAreCheckedOnlyWhereTheDeviceUsesThem)
{
    struct Case
    {
        GfxDeviceType renderer;
        bool pipeline;
        const char* name;
        int32_t size;
        int32_t kind;
        bool warned;
    };
    // Where the device uses a built-in buffer, a matching size gives the special kind and a wrong
    // one gives a warning and the ordinary kind. On Vulkan the same names are treated as ordinary
    // buffers, so even a size of 1000 passes without a warning.
    const Case cases[] = {
        { kGfxRendererMetal, false, "ZerozaStereoEyeIndex", 16, kConstantBufferNotFromProperties, false },
        { kGfxRendererMetal, false, "ZerozaStereoEyeIndices", 16, kConstantBufferFromProperties, true },
        { kGfxRendererD3D11, false, "ZerozaStereoGlobals", 1000, kConstantBufferFromProperties, true },
        { kGfxRendererVulkan, false, "ZerozaStereoGlobals", 1000, kConstantBufferFromProperties, false },
        { kGfxRendererVulkan, false, "ZerozaDrawCallInfo", 16, kConstantBufferFromProperties, false },
        // A render pipeline owns the stereo buffers, not the draw-call information.
        { kGfxRendererMetal, true, "ZerozaStereoGlobals", 1088, kConstantBufferFromProperties, false },
        { kGfxRendererMetal, true, "ZerozaStereoEyeIndex", 4, kConstantBufferFromProperties, false },
        { kGfxRendererMetal, true, "ZerozaDrawCallInfo", 16, kConstantBufferNotFromProperties, false },
        { kGfxRendererMetal, true, "ZerozaDrawCallInfo", 48, kConstantBufferFromProperties, true },
    };
    for (const Case& c : cases)
    {
        ConstantBufferRecordingDevice renderer(c.renderer);
        CurrentGfxDeviceScope onRenderer(renderer);
        // The source is shared by all rows, so this is set on each turn rather than only for the
        // rows that need it.
        source.hasDefaultRenderPipeline = c.pipeline;
        // Type 0 gives a variant on all three devices in the table, which keeps the program type
        // out of this check.
        SerializedSubProgram record = Record(0);
        record.m_Parameters.m_ConstantBuffers = { Buffer(c.name, c.size) };
        LogCapture log;
        VariantPtr variant = Build(record);
        ASSERT_NE(variant, nullptr) << c.name;
        EXPECT_EQ(variant->GetLayout().params->constantBuffers[0].kind, c.kind) << c.name << " on " << c.renderer;
        EXPECT_EQ(log.Count("Expected size of " + std::string(c.name) + " constant buffer"), c.warned ? 1 : 0)
            << c.name << " on " << c.renderer;
    }
}

TEST_F(StagePrograms, TextureAndRandomWriteLimitsDropTheVariantWithOneWarning)
{
    struct Case
    {
        int32_t textures;
        int32_t randomWrites;
        bool built;
        const char* warning;
    };
    // The limits are inclusive: 16 textures and 8 random writes still fit, and one more of either
    // drops the variant.
    const Case cases[] = {
        { 16, 8, true, nullptr },
        { 17, 0, false, "Shader 'Test/Shader' uses 17 texture parameters, more than the 16 supported by the current graphics device." },
        { 0, 9, false, "Shader 'Test/Shader' uses 9 random write textures, more than the 8 supported by the current graphics device." },
    };
    for (const Case& c : cases)
    {
        SerializedSubProgram record = Record();
        for (int32_t i = 0; i < c.textures; ++i)
            record.AddTextureParam(("_Tex" + std::to_string(i)).c_str(), i, i, false, 2);
        for (int32_t i = 0; i < c.randomWrites; ++i)
            record.AddUAVParam(("_Out" + std::to_string(i)).c_str(), i, i);
        LogCapture log;
        // Building three times shows that the variant is dropped on each attempt while the warning
        // appears only once. The rows expect different texts, so nothing needs clearing between
        // them.
        for (int32_t load = 0; load < 3; ++load)
            EXPECT_EQ(Build(record) != nullptr, c.built) << c.textures << " textures, " << c.randomWrites << " random writes";
        ASSERT_EQ(log.entries().size(), c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr)
        {
            EXPECT_EQ(log.entries()[0].message, c.warning);
        }
    }
}

TEST_F(StagePrograms, CommonConstantBuffersExtendTheVariantsOrDropIt)
{
    struct Case
    {
        const char* what;
        std::vector<ConstantBuffer> common;
        std::vector<std::string> buffers; // empty: no variant
        std::vector<std::string> firstBufferValues;
    };
    // A partial common buffer adds its values after those of the variant's buffer with the same
    // name, so _A is followed by _B, and with no such buffer the variant is dropped. A complete
    // one is appended as a new buffer but must come before the partial ones in the list; Late
    // comes after PerMaterial, so that row gives no variant.
    const Case cases[] = {
        { "partial merges", { Buffer("PerMaterial", 16, { "_B" }, true) }, { "PerMaterial" }, { "_A", "_B" } },
        { "complete before partial",
          { Buffer("Shared", 32, { "_S" }), Buffer("PerMaterial", 16, { "_B" }, true) },
          { "PerMaterial", "Shared" },
          { "_A", "_B" } },
        { "partial with no counterpart", { Buffer("Nowhere", 16, { "_N" }, true) }, {}, {} },
        { "complete after partial",
          { Buffer("PerMaterial", 16, { "_B" }, true), Buffer("Late", 16, { "_L" }) },
          {},
          {} },
    };
    for (const Case& c : cases)
    {
        SerializedSubProgram record = Record();
        record.m_Parameters.m_ConstantBuffers = { Buffer("PerMaterial", 16, { "_A" }) };
        SerializedProgramParameters common;
        for (const ConstantBuffer& buffer : c.common)
            common.m_ConstantBuffers.push_back(buffer);
        VariantPtr variant = Build(record, common);
        // An empty list of expected buffers stands for a dropped variant.
        ASSERT_EQ(variant != nullptr, !c.buffers.empty()) << c.what;
        if (variant == nullptr)
            continue;
        const GpuProgramParamBlock& params = *variant->GetLayout().params;
        EXPECT_EQ(BufferNames(params), c.buffers) << c.what;
        EXPECT_EQ(ValueNames(params.constantBuffers[0].values), c.firstBufferValues) << c.what;
    }

    // A variant without buffers has nothing for a partial one to extend.
    SerializedProgramParameters partialOnly;
    partialOnly.m_ConstantBuffers = { Buffer("PerMaterial", 16, { "_B" }, true) };
    EXPECT_EQ(Build(Record(), partialOnly), nullptr);
}

TEST_F(StagePrograms, ParametersAndBindingsReachTheBlock)
{
    SerializedSubProgram record = Record();
    // Where a parameter lands depends on call order: added before any constant buffer, it belongs
    // to the block itself, while _Matrix below goes into PerDraw, the buffer added last.
    record.AddVectorParam("_Outside", 0, 0, 0, 4);
    record.AddConstantBuffer("PerDraw", 128);
    record.AddMatrixParam("_Matrix", 0, 0, 0, 4);
    record.AddStructParam("Light", 64, 2, 32);
    // The prefix before the dot names the struct, so this becomes the member color of Light and
    // not a value of PerDraw.
    record.AddVectorParam("Light.color", 0, 0, 0, 4);
    record.AddConstantBufferBinding("PerDraw", 3);
    // No buffer has this name, so the binding must have no effect and must not drop the variant.
    record.AddConstantBufferBinding("NoSuchBuffer", 9);
    record.AddBufferParam("_Items", 2, 4);
    record.AddSampler(0xABCD, 7);
    SerializedProgramParameters common;
    common.m_ConstantBuffers = { Buffer("Shared", 16, { "_Shared" }) };
    // This binding arrives with the common parameters and has to reach the common buffer, which
    // sits second in the block after PerDraw.
    common.m_ConstantBufferBindings = { Binding("Shared", 5) };

    VariantPtr variant = Build(record, common);
    ASSERT_NE(variant, nullptr);
    const GpuProgramParamBlock& params = *variant->GetLayout().params;
    EXPECT_EQ(ValueNames(params.values), (std::vector<std::string>{ "_Outside" }));
    ASSERT_EQ(BufferNames(params), (std::vector<std::string>{ "PerDraw", "Shared" }));
    EXPECT_EQ(params.constantBuffers[0].bindIndex, 3);
    EXPECT_EQ(params.constantBuffers[1].bindIndex, 5);
    const GpuProgramValueEntry& matrix = params.constantBuffers[0].values[0];
    EXPECT_EQ(std::string(matrix.name.GetName()), "_Matrix");
    EXPECT_TRUE(matrix.isMatrix);
    EXPECT_EQ(matrix.rows, 4);
    EXPECT_EQ(matrix.columns, 4);
    ASSERT_EQ(params.constantBuffers[0].structs.size(), 1u);
    const GpuProgramStructParam& light = params.constantBuffers[0].structs[0];
    EXPECT_EQ(std::string(light.name.GetName()), "Light");
    EXPECT_EQ(light.offset, 64);
    EXPECT_EQ(light.arraySize, 2);
    EXPECT_EQ(light.structSize, 32);
    ASSERT_EQ(light.members.size(), 1u);
    EXPECT_EQ(std::string(light.members[0].name.GetName()), "color");
    ASSERT_EQ(params.samplers.size(), 1u);
    // The sampler is stored as one 64-bit number, with 0xABCD in the upper half and 7 in the
    // lower.
    EXPECT_EQ(params.samplers[0], uint64_t(0xABCD) << 32 | 7u);
    ASSERT_EQ(params.buffers.size(), 1u);
    EXPECT_EQ(params.buffers[0].arraySize, 4);
    // Only _Outside is counted, as the block's counts leave out values inside constant buffers.
    EXPECT_EQ(params.vectorCount + params.scalarCount + params.matrixCount, 1) << "the block is finished";
    // The binary search works only if the name set is sorted, so this checks the order as well as
    // the presence of names from the block, a buffer, a buffer parameter and the common data.
    for (const char* name : { "_Outside", "_Matrix", "_Items", "_Shared" })
        EXPECT_TRUE(std::binary_search(names.names.begin(), names.names.end(), FastPropertyName(name).index)) << name;
}

TEST_F(StagePrograms, ConstantBufferSizesThatCannotBeRoundedDropTheVariant)
{
    struct Case
    {
        int32_t size;
        bool built;
        int32_t rounded;
    };
    // Rounding up to 16 must stay within a signed 32-bit number. 0x7FFFFFF0 is the largest
    // multiple of 16 that fits, while 0x7FFFFFF1 would round to 0x80000000 and overflow. Negative
    // sizes are refused as well, and 0 is kept as it is.
    const Case cases[] = {
        { 0, true, 0 },
        { 0x7FFFFFF0, true, 0x7FFFFFF0 },
        { 0x7FFFFFF1, false, 0 },
        { 0x7FFFFFFF, false, 0 },
        { -1, false, 0 },
        { -16, false, 0 },
        { int32_t(0x80000000), false, 0 },
    };
    for (const Case& c : cases)
    {
        SerializedSubProgram record = Record();
        record.AddConstantBuffer("PerDraw", c.size);
        // Resets the once-only messages, so that each dropped row can log its own even if an
        // earlier row has logged the same text.
        ClearLogMessageOnce();
        LogCapture log;
        device.declared.clear();
        VariantPtr variant = Build(record);
        ASSERT_EQ(variant != nullptr, c.built) << c.size;
        EXPECT_EQ(log.entries().size(), c.built ? 0u : 1u) << c.size;
        if (variant == nullptr)
        {
            // A dropped variant must leave no trace on the device, so the size has to be refused
            // before any buffer is declared.
            EXPECT_TRUE(device.declared.empty()) << c.size;
            continue;
        }
        ASSERT_EQ(variant->GetLayout().params->constantBuffers.size(), 1u);
        EXPECT_EQ(variant->GetLayout().params->constantBuffers[0].size, c.rounded) << c.size;
    }
}

TEST_F(StagePrograms, ArraySizesAValueRecordCannotCountDropTheVariant)
{
    struct Case
    {
        const char* where;
        int32_t arraySize;
        bool built;
    };
    // Vectors and matrices accept array sizes from 0 to 0xFFFF, inside a constant buffer or
    // outside. Buffer parameters also take -1, but 0x40000000 is too large for them.
    const Case cases[] = {
        { "vector", 0, true },
        { "vector", 0xFFFF, true },
        { "vector", -1, false },
        { "vector", 0x10000, false },
        { "matrix", -3, false },
        { "matrix", 0x4000000, false },
        { "buffered vector", -1, false },
        { "buffered matrix", 0x10000, false },
        { "buffer", -1, true },
        { "buffer", 0xFFFF, true },
        { "buffer", 0x40000000, false },
    };
    for (const Case& c : cases)
    {
        SerializedSubProgram record = Record();
        const std::string where = c.where;
        if (where == "vector")
            record.AddVectorParam("_Values", 0, c.arraySize, 0, 4);
        else if (where == "matrix")
            record.AddMatrixParam("_Values", 0, c.arraySize, 0, 4);
        else if (where == "buffer")
            record.AddBufferParam("_Values", 0, c.arraySize);
        else
        {
            // The buffer has to be added before the value, since a value goes into the buffer
            // added last; 64 bytes is one 4x4 matrix.
            record.AddConstantBuffer("PerDraw", 64);
            if (where == "buffered vector")
                record.AddVectorParam("_Values", 0, c.arraySize, 0, 4);
            else
                record.AddMatrixParam("_Values", 0, c.arraySize, 0, 4);
        }
        ClearLogMessageOnce();
        LogCapture log;
        VariantPtr variant = Build(record);
        ASSERT_EQ(variant != nullptr, c.built) << c.where << " of " << c.arraySize;
        EXPECT_EQ(log.entries().size(), c.built ? 0u : 1u) << c.where << " of " << c.arraySize;
        if (variant == nullptr)
            continue;
        // Whatever the sheets hold, the stream stays inside the block's bound.
        const GpuProgramParamBlock& params = *variant->GetLayout().params;
        dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
        // Null stands in for the property sheets, so the stream is built without any material
        // values and its size is compared with the bound the block worked out.
        BuildValueStream(params, nullptr, nullptr, nullptr, stream, nullptr);
        EXPECT_LE(stream.size(), params.valueStreamSize) << c.where << " of " << c.arraySize;
    }
}

TEST_F(StagePrograms, ParameterListsNoValueStreamCanHoldDropTheVariant)
{
    struct Case
    {
        int32_t matrices;
        int32_t vectors;
        bool built;
    };
    // Value records count their entry's index in 15 bits and the stream's bound in 32.
    const Case cases[] = {
        { 0, 0x7FFF, true },
        { 0, 0x8000, false },
        { 1024, 0, true },
        { 1025, 0, false },
    };
    for (const Case& c : cases)
    {
        SerializedSubProgram record = Record();
        // All entries share one name, and the limits count them separately all the same.
        for (int32_t i = 0; i < c.matrices; ++i)
            record.AddMatrixParam("_Values", 0, 0xFFFF, 0, 4);
        for (int32_t i = 0; i < c.vectors; ++i)
            record.AddVectorParam("_Values", 0, 0, 0, 4);
        LogCapture log;
        VariantPtr variant = Build(record);
        EXPECT_EQ(variant != nullptr, c.built) << c.matrices << " matrices, " << c.vectors << " vectors";
        EXPECT_EQ(log.entries().size(), c.built ? 0u : 1u) << c.matrices << " matrices, " << c.vectors << " vectors";
    }
}

TEST_F(StagePrograms, ValuesWithNoColumnsOrRowsDropTheVariant)
{
    struct Case
    {
        const char* where;
        int32_t count;  // columns of a vector, rows of a matrix
        bool built;
    };
    // A count of 0 is refused wherever the value lives: in the block, in a constant buffer or in a
    // struct. The later rows show that the same places accept small counts.
    const Case cases[] = {
        { "vector", 0, false },
        { "matrix", 0, false },
        { "buffered vector", 0, false },
        { "buffered matrix", 0, false },
        { "struct vector", 0, false },
        { "struct matrix", 0, false },
        { "vector", 2, true },
        { "matrix", 1, true },
        { "buffered vector", 2, true },
        { "struct matrix", 1, true },
    };
    for (const Case& c : cases)
    {
        const std::string where = c.where;
        SerializedSubProgram record = Record();
        // The scalar lands among the scalars only while no entry sorts ahead of it.
        record.AddVectorParam("_Scale", 0, 0, 0, 1);
        // The cases inside a buffer or struct get a second scalar there, so the buffer's own
        // scalar count can be checked too.
        if (where != "vector" && where != "matrix")
        {
            record.AddConstantBuffer("PerDraw", 256);
            record.AddVectorParam("_BufferedScale", 0, 0, 0, 1);
        }
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with struct.
        if (where.rfind("struct", 0) == 0)
            record.AddStructParam("Light", 64, 1, 64);
        // The Light prefix sends the value into the struct, while the plain name goes to the
        // buffer added last or, without one, to the block.
        const char* name = where.rfind("struct", 0) == 0 ? "Light.value" : "_Value";
        if (where.find("vector") != std::string::npos)
            record.AddVectorParam(name, 16, 0, 0, c.count);
        else
            record.AddMatrixParam(name, 16, 0, 0, c.count);
        ClearLogMessageOnce();
        LogCapture log;
        VariantPtr variant = Build(record);
        ASSERT_EQ(variant != nullptr, c.built) << c.where << " of " << c.count;
        EXPECT_EQ(log.entries().size(), c.built ? 0u : 1u) << c.where << " of " << c.count;
        if (variant == nullptr)
            continue;
        const GpuProgramParamBlock& params = *variant->GetLayout().params;
        ASSERT_FALSE(params.values.empty());
        EXPECT_EQ(std::string(params.values[0].name.GetName()), "_Scale") << c.where;
        // The one-component _Scale must still be the only scalar, so the value added after it was
        // counted elsewhere and did not displace it.
        EXPECT_EQ(params.scalarCount, 1) << c.where;
        if (!params.constantBuffers.empty())
        {
            EXPECT_EQ(params.constantBuffers[0].scalarCount, 1) << c.where;
        }
    }
}

// A file's records may name one blob entry any number of times; the variants
// built from them keep one copy of its code, in one program or across the
// programs of a shader's build.
TEST_F(StagePrograms, RecordsNamingOneBlobEntryKeepOneCopyOfItsCode)
{
    if (!HeapWatch::Available())
        GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    // With 48 records a copy for each would hold 48 MiB per program, far above the 2 MiB allowed
    // below; the one shared copy takes 1 MiB and leaves the rest for the variants themselves.
    constexpr size_t kCodeBytes = 1 << 20;
    constexpr int kRecords = 48;
    CompiledEntry entry;
    entry.code.assign(kCodeBytes, 0x5A);
    // The store is filled before the heap is watched, so its own copy of the entry isn't counted.
    UseBlobEntries({ entry.Encode() });
    SerializedProgram serialized;
    for (int i = 0; i < kRecords; ++i)
    {
        SerializedSubProgram& record = serialized.m_SubPrograms.emplace_back(Record(23));
        record.m_BlobIndex = 0;
        // Every second record uses the older channels, so records that treat the entry's inputs
        // differently still have to share its code.
        record.m_UsesLegacyBindChannels = i % 2 == 1;
    }

    struct Case
    {
        const char* what;
        int programs;
        bool scoped;
    };
    const Case cases[] = {
        { "one program", 1, false },
        { "programs of one build", 3, true },
    };
    for (const Case& c : cases)
    {
        std::vector<ProgramPtr> programs;
        HeapWatch::Start();
        {
            // Code is shared across programs only while this scope lives. It ends before the heap
            // is measured, so the result shows what the programs hold and not what the scope kept.
            // A single program shares without it.
            std::optional<SharedBlobEntryScope> scope;
            if (c.scoped)
                scope.emplace();
            for (int i = 0; i < c.programs; ++i)
                programs.emplace_back(CreateShaderProgram(serialized, 1, i, &names, source));
        }
        const int64_t held = HeapWatch::Held();
        HeapWatch::Stop();
        for (const ProgramPtr& program : programs)
        {
            // Checked after the watch has stopped, to prove that the low figure doesn't come from
            // missing variants or missing code.
            ASSERT_EQ(program->GetVariantCount(), kRecords) << c.what;
            for (int32_t i = 0; i < kRecords; ++i)
                EXPECT_EQ(program->GetSubProgram(i)->GetDataSize(), kCodeBytes) << c.what;
        }
        EXPECT_LT(held, int64_t(2 * kCodeBytes)) << c.what;
    }
}

// Variants sharing an entry's code and read stay apart: the record's older
// channels reach its own variant only, and a variant letting its code go once
// its device program exists leaves the others theirs.
TEST_F(StagePrograms, VariantsSharingABlobEntryStayApart)
{
    CompiledEntry entry;
    entry.code = { 9, 8, 7, 6, 5 };
    // Bits 0 and 3 match the two bindings, which give channel 0 input 0 and channel 3 input 1.
    entry.sourceMapBits = 0x9;
    entry.bindings = { { 0, 13 }, { 3, 14 } };
    UseBlobEntries({ entry.Encode() });
    SerializedSubProgram legacy = Record(23);
    legacy.m_BlobIndex = 0;
    legacy.m_UsesLegacyBindChannels = true;
    // Bits 0 and 2 make 0x5, different from the entry's 0x9, so the mask alone tells whose
    // channels a variant received.
    legacy.m_Channels.m_SourceMap = 0x5;
    legacy.m_Channels.m_Channels.push_back({ 2, 20 });
    SerializedSubProgram plain = Record(23);
    plain.m_BlobIndex = 0;
    SerializedProgram serialized;
    // The plain record sits between the two older ones, so channels leaking from the first would
    // show in the second, and the entry's own channels leaking onward would show in the third.
    serialized.m_SubPrograms = { legacy, plain, legacy };
    ProgramPtr program(CreateShaderProgram(serialized, 1, 0, &names, source));
    ASSERT_EQ(program->GetVariantCount(), 3);

    constexpr uint8_t n = ShaderVariantLayout::kNoAttribute;
    const std::vector<uint8_t> legacyInputs = { n, n, 2, n };
    const std::vector<uint8_t> entryInputs = { 0, n, n, 1 };
    const struct
    {
        int32_t variant;
        int32_t mask;
        const std::vector<uint8_t>& inputs;
    } layouts[] = { { 0, 0x5, legacyInputs }, { 1, 0x9, entryInputs }, { 2, 0x5, legacyInputs } };
    for (const auto& expected : layouts)
    {
        const ShaderVariantLayout& layout = program->GetSubProgram(expected.variant)->GetLayout();
        // The older records replace the entry's inputs altogether: channels 0 and 3 are unset for
        // them, and only channel 2 is bound.
        EXPECT_EQ(layout.vertexInputMask, expected.mask) << expected.variant;
        EXPECT_EQ(std::vector<uint8_t>(layout.vertexInputs, layout.vertexInputs + 4), expected.inputs) << expected.variant;
    }

    g_CreatedFrom.clear();
    // The hook stores the bytes it receives, so the last check can show that each variant still
    // passed on the full code.
    SetCreateGpuProgramMetalHook(&CreateRecordingBytes);
    ShaderProgramCreationRequest request;
    request.programType = kGpuProgramMetalVertex;
    for (int32_t i = 0; i < 3; ++i)
    {
        // A separate key for each variant keeps the three creations apart.
        request.creationKey = MakeShaderCreationKey(0, i);
        ASSERT_NE(program->GetSubProgram(i)->EnsureGpuProgram(request), nullptr) << i;
        // After variant i has its device program its own code is gone, while each later variant
        // still reports all 5 bytes. At i = 0 this checks variants 1 and 2, at i = 1 only variant
        // 2.
        EXPECT_EQ(program->GetSubProgram(i)->GetDataSize(), 0u) << i;
        for (int32_t later = i + 1; later < 3; ++later)
            EXPECT_EQ(program->GetSubProgram(later)->GetDataSize(), entry.code.size()) << i << " " << later;
    }
    SetCreateGpuProgramMetalHook(nullptr);
    // Three creations, each from the complete five bytes, although the variants before them had
    // already let go of the shared code.
    EXPECT_EQ(g_CreatedFrom, std::vector<std::vector<uint8_t>>(3, entry.code));
}
