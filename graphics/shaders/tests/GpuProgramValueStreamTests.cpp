/*
 * Checks the stream of 32-bit words that carries a shader program's values, textures, buffers,
 * samplers and constant buffer bindings. A test adds parameters to a block, finalizes it, fills an
 * own and a global property sheet, builds the stream and compares the words. The full build
 * searches the own sheet, then the global sheet or the device's builtins, and falls back to zeros
 * or default textures; the sheet build writes only what the own sheet holds. A full build without
 * a patch list may record a plan and replay it later, while one with a patch list writes from
 * scratch, which makes it the reference for replays. Default textures and the replay width outlast
 * a build, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "core/math/Matrix4x4f.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/ValueStreamPlan.h"

namespace
{
// Gives each test an empty block and two empty sheets. Parameters have to be added and the block
// finalized before a stream is built, because finalizing sorts the entries and sets the size
// bound.
class ValueStreamTest : public ::testing::Test
{
protected:
    // The name table comes first: a name made without one keeps index -1 until the table exists.
    static void SetUpTestSuite()
    {
        InitPropertyNameTable();
        CreateBuiltinParamNames();
    }
    void TearDown() override
    {
        DeleteGpuProgramParamBlock(block);
        sheet->Release();
        global->Release();
    }

    // The stream as 32-bit words, checked against the block's bound.
    std::vector<uint32_t> Words(const dynamic_array<uint8_t>& stream) const
    {
        // The block's size is an upper bound, not the exact length, since scalars reserve room for
        // both a float and an integer record.
        EXPECT_LE(stream.size(), block->valueStreamSize);
        EXPECT_EQ(stream.size() % 4, 0u);
        std::vector<uint32_t> words(stream.size() / 4);
        std::memcpy(words.data(), stream.data(), stream.size());
        return words;
    }
    // Passes no patch list, so a second call with unchanged layouts can replay a plan. Without
    // builtins, it reads only the two sheets.
    std::vector<uint32_t> Full(const BuiltinShaderParamValues* builtins = nullptr, bool* usedDefault = nullptr)
    {
        dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
        BuildValueStream(*block, sheet, global, builtins, stream, usedDefault);
        return Words(stream);
    }
    // Uses the own sheet alone, so the global sheet, the builtins and the default textures play no
    // part.
    std::vector<uint32_t> FromSheet()
    {
        dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
        BuildValueStreamFromSheet(*block, *sheet, stream, nullptr);
        return Words(stream);
    }
    // Floats are compared by their bits, since the stream is read as integers.
    static uint32_t Bits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
    // Element i is (first + i, 0, 0, 1), so the first component tells which element a word came
    // from: with first = 10, the third element starts with 12.
    void SetVectors(const char* name, int32_t count, float first)
    {
        dynamic_array<Vector4f> values(MemLabelId::TempAlloc);
        for (int32_t i = 0; i < count; ++i)
            values.push_back(Vector4f(first + i, 0, 0, 1));
        sheet->SetVectorArray(FastPropertyName(name), values, count);
    }

    // Must stay declared before the next member, whose initialiser writes this pointer. Declared
    // after it, the null initialiser here would wipe the new block.
    GpuProgramParamBlock* block = nullptr;
    GpuProgramParamBlock* owned = NewGpuProgramParamBlock(&block);
    ShaderPropertySheet* sheet = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
    ShaderPropertySheet* global = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
};

constexpr uint32_t kEnd = kValueStreamTerminator;
// All ones ends the buffer section, which has no count in front of it as the texture section has.
constexpr uint32_t kNone = ~0u;
}  // namespace

TEST_F(ValueStreamTest, AnEmptyBlockWritesOnlyTheSectionEnds)
{
    FinalizeParamBlock(*block);
    EXPECT_EQ(block->valueStreamSize, 20u);
    // The five words are the end of the values, a texture count of 0, the end of the buffers, a
    // sampler count of 0 and a count of 0 bound constant buffers, 20 bytes in all.
    const std::vector<uint32_t> expected = {kEnd, 0, kNone, 0, 0};
    EXPECT_EQ(Full(), expected);
    EXPECT_EQ(FromSheet(), expected);
}

// Scalars come first, then vectors, then matrices. With one scalar and three vectors, the first
// matrix is at index 4. "_Tint" is added twice and stays two entries, but it is one name in the
// name set.
TEST_F(ValueStreamTest, FinalizeSortsByClassAndBindsPerDrawMatrices)
{
    GpuProgramNameSet names;
    AddMatrixParam(*block, "_Shape", 0, 0, kGpuDataFloat, 4, 4, -1, -1, &names);
    AddVectorParam(*block, "_Tint", 64, 0, kGpuDataFloat, 4, -1, -1, &names);
    AddVectorParam(*block, "_Gloss", 80, 3, kGpuDataFloat, 1, -1, -1, &names);
    AddMatrixParam(*block, "zeroza_ObjectToWorld", 96, 0, kGpuDataFloat, 4, 4, -1, -1, &names);
    AddMatrixParam(*block, "zeroza_MatrixVP", 160, 0, kGpuDataFloat, 4, 4, -1, -1, &names);
    AddVectorParam(*block, "_Time", 224, 0, kGpuDataFloat, 4, -1, -1, &names);
    AddVectorParam(*block, "_Tint", 240, 0, kGpuDataFloat, 4, -1, -1, &names);
    FinalizeParamBlock(*block);

    EXPECT_EQ(block->scalarCount, 1);
    EXPECT_EQ(block->vectorCount, 3);
    EXPECT_EQ(block->matrixCount, 2);
    EXPECT_STREQ(block->values[0].name.GetName(), "_Gloss");
    EXPECT_TRUE(block->values[4].isMatrix);
    // Object-to-world binds only per draw; the view-projection is also a value.
    EXPECT_EQ(block->perDrawMatrices[0].offset, 96);
    // Slot 5 belongs to the view-projection matrix and holds the offset it was added with. A slot
    // whose matrix the program does not use stays at -1.
    EXPECT_EQ(block->perDrawMatrices[5].offset, 160);
    EXPECT_EQ(block->perDrawMatrices[1].offset, -1);
    // Counts the value entries with this name, to show that the per-draw binding did not take the
    // matrix out of the values.
    int32_t valueNamedVP = 0;
    for (const GpuProgramValueEntry& entry : block->values)
        valueNamedVP += std::strcmp(entry.name.GetName(), "zeroza_MatrixVP") == 0 ? 1 : 0;
    EXPECT_EQ(valueNamedVP, 1);
    // Builtin names stay out of the shader's name set, which is sorted and unique.
    ASSERT_EQ(names.names.size(), 3u);
    for (size_t i = 1; i < names.names.size(); ++i)
        EXPECT_LT(names.names[i - 1], names.names[i]);
    // Scalars count twice (a name may be both float and integer data).
    EXPECT_EQ(block->valueStreamSize, 2 * (4 + 4 * 3) + 3 * (4 + 16) + 2 * (4 + 64) + 4 + 4 + 4 + 4 + 4);
}

// A matrix of one row shares its row count with the vectors and scalars; its class
// still puts it among the matrices, and no vector or scalar after it is taken for one.
TEST_F(ValueStreamTest, FinalizeKeepsOneRowMatricesAfterEveryVector)
{
    struct Value
    {
        const char* name;
        int32_t columns;
        bool matrix;
    };
    // The classes are mixed on purpose, so finalizing has to move entries. "_Wide" has five
    // columns and is still a vector, and "_OneByOne" has one column and is still a matrix; only
    // "_Gloss" counts as a scalar.
    const Value values[] = {
        { "_OneByOne", 1, true }, { "_Pair", 2, false }, { "_OneByTwo", 2, true },
        { "_Wide", 5, false },    { "_Gloss", 1, false }, { "_Tint", 4, false },
    };
    for (const Value& value : values)
    {
        if (value.matrix)
            AddMatrixParam(*block, value.name, 0, 0, kGpuDataFloat, 1, value.columns, -1, -1, nullptr);
        else
            AddVectorParam(*block, value.name, 0, 0, kGpuDataFloat, value.columns, -1, -1, nullptr);
    }
    FinalizeParamBlock(*block);

    EXPECT_EQ(block->scalarCount, 1);
    EXPECT_EQ(block->vectorCount, 3);
    EXPECT_EQ(block->matrixCount, 2);
    // One scalar and three vectors fill indices 0 to 3, so exactly the entries from 4 on must be
    // matrices.
    for (int32_t i = 0; i < int32_t(block->values.size()); ++i)
        EXPECT_EQ(block->values[i].isMatrix, i >= block->scalarCount + block->vectorCount) << block->values[i].name.GetName();
}

TEST_F(ValueStreamTest, FinalizeRefusesBlocksNoStreamCanHold)
{
    // The last two fields have defaults, so only the case with a special buffer spells them out.
    struct Case
    {
        const char* what;
        bool inBuffer;
        bool matrices;
        int32_t entries;
        int32_t arraySize;
        bool streamable;
        const char* buffer = "_Big";
        int32_t kind = kConstantBufferFromProperties;
    };
    // 1,024 matrices of 65,535 elements are just under 4 GiB of records.
    const Case cases[] = {
        {"the last index a header holds", false, false, 0x7FFF, 0, true},
        {"an index past the header's 15 bits", false, false, 0x8000, 0, false},
        {"an index past 15 bits in a constant buffer", true, false, 0x8000, 0, false},
        {"records just under 4 GiB", false, true, 1024, 0xFFFF, true},
        {"records past 4 GiB", false, true, 1025, 0xFFFF, false},
        {"records past 4 GiB in a constant buffer", true, true, 1025, 0xFFFF, false},
        {"per-material records past 4 GiB in a buffer kept out of the stream", true, true, 1025, 0xFFFF, false, "ZerozaPerMaterial",
         kConstantBufferNotFromProperties},
    };
    for (const Case& c : cases)
    {
        GpuProgramParamBlock* tested = nullptr;
        NewGpuProgramParamBlock(&tested);
        // An index of -1 puts the parameters in the block itself and not in a constant buffer.
        const int32_t buffer = c.inBuffer ? AddConstantBuffer(*tested, c.buffer, 64, c.kind) : -1;
        for (int32_t i = 0; i < c.entries; ++i)
        {
            if (c.matrices)
                AddMatrixParam(*tested, "_Values", 0, c.arraySize, kGpuDataFloat, 4, 4, buffer, -1, nullptr);
            else
                AddVectorParam(*tested, "_Values", 0, c.arraySize, kGpuDataFloat, 4, buffer, -1, nullptr);
        }
        // A refused block reports false and also keeps a stream size of 0, so either can be used
        // to tell.
        EXPECT_EQ(FinalizeParamBlock(*tested), c.streamable) << c.what;
        EXPECT_EQ(tested->valueStreamSize != 0, c.streamable) << c.what;
        DeleteGpuProgramParamBlock(tested);
    }
}

// Three of five elements are set. The full build writes the declared five, with the values in
// words 1 to 12 and zeros in 13 to 20, so the next header is word 21. The sheet build writes a
// count of 3 and puts the next header at word 13.
TEST_F(ValueStreamTest, ShortArraysAreZeroFilledOnlyInTheFullBuild)
{
    AddVectorParam(*block, "_Offsets", 0, 5, kGpuDataFloat, 4, -1, -1, nullptr);
    AddVectorParam(*block, "_Single", 80, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    FinalizeParamBlock(*block);
    SetVectors("_Offsets", 3, 10);
    // Two elements are set but the parameter is no array, so only the first, 50, reaches the
    // stream.
    SetVectors("_Single", 2, 50);

    const std::vector<uint32_t> full = Full();
    ASSERT_GE(full.size(), 1u + 20 + 1 + 4 + 1);
    // A header holds the element count in its upper 16 bits and the entry's index in the lower
    // ones.
    EXPECT_EQ(full[0], 5u << 16 | 0);
    EXPECT_EQ(full[1], Bits(10));
    // Word 9 is the first component of the third element: one header word and two elements of four
    // words come before it.
    EXPECT_EQ(full[9], Bits(12));
    for (int i = 13; i < 21; ++i)
        EXPECT_EQ(full[i], 0u) << "zero element word " << i;
    EXPECT_EQ(full[21], 1u << 16 | 1) << "array size 0 writes one element";
    EXPECT_EQ(full[22], Bits(50));
    EXPECT_EQ(full[26], kEnd);

    const std::vector<uint32_t> fromSheet = FromSheet();
    EXPECT_EQ(fromSheet[0], 3u << 16 | 0);
    EXPECT_EQ(fromSheet[13], 1u << 16 | 1);
    EXPECT_EQ(fromSheet[18], kEnd);
}

// The value found decides the record, not the declared type. "_Both" is a float in the own sheet
// and an integer in the global one, so the full build writes both records under index 1.
TEST_F(ValueStreamTest, ScalarsWriteFloatAndIntegerRecordsAsFound)
{
    AddVectorParam(*block, "_Count", 0, 0, kGpuDataInt, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Both", 4, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Missing", 8, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    FinalizeParamBlock(*block);
    ASSERT_STREQ(block->values[0].name.GetName(), "_Count");
    sheet->SetInt(FastPropertyName("_Count"), 7, 0);
    sheet->SetFloat(FastPropertyName("_Both"), 0, 2.5f);
    global->SetInt(FastPropertyName("_Both"), 9, 0);

    const std::vector<uint32_t> expected = {
        1u << 16 | kValueStreamIntegerBit | 0, 7,  // integer only: no float record
        1u << 16 | 1, Bits(2.5f), 1u << 16 | kValueStreamIntegerBit | 1, 9,
        1u << 16 | 2, 0,  // missing: one zero float
        kEnd, 0, kNone, 0, 0};
    EXPECT_EQ(Full(), expected);
    // The global integer of "_Both" and the zero for "_Missing" are gone, because this build
    // writes only what the own sheet has.
    EXPECT_EQ(FromSheet(), (std::vector<uint32_t>{1u << 16 | kValueStreamIntegerBit | 0, 7, 1u << 16 | 1, Bits(2.5f), kEnd, 0, kNone, 0, 0}));
}

TEST_F(ValueStreamTest, BuiltinValuesComeFromTheDevice)
{
    AddVectorParam(*block, "_Time", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddMatrixParam(*block, "zeroza_MatrixV", 16, 0, kGpuDataFloat, 4, 4, -1, -1, nullptr);
    FinalizeParamBlock(*block);
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    // 75 is the index part of the name "_Time" (0x4000004B), so this is the slot the build reads
    // for it.
    builtins.vectors[75] = Vector4f(1, 2, 3, 4);
    builtins.matrices[1].SetTranslate(Vector3f(5, 6, 7));
    const std::vector<uint32_t> words = Full(&builtins);
    EXPECT_EQ(words[1], Bits(1));
    EXPECT_EQ(words[4], Bits(4));
    EXPECT_EQ(words[5], 1u << 16 | 1);
    // The matrix starts at word 6, after a five-word vector record and its own header. It is
    // stored by columns, so the translation begins 12 words in.
    EXPECT_EQ(words[6 + 12], Bits(5)) << "translation column of the view matrix";
}

// A texture record is four words: id, the two slots and the flag. A buffer record is its slot, a
// count and that many ids. "_Lists" is declared with four but has two set, so it writes 1, 2, 11,
// 12.
TEST_F(ValueStreamTest, TexturesBuffersAndBoundConstantBuffers)
{
    AddTextureParam(*block, "_MainTex", 3, 4, false, 2, nullptr);
    AddTextureParam(*block, "_Mask", 5, 6, true, 1, nullptr);
    AddTextureParam(*block, "_Volume", 7, 7, false, 3, nullptr);
    AddBufferParam(*block, "_Points", 0, 1, nullptr);
    AddBufferParam(*block, "_Lists", 1, 4, nullptr);
    // The returned index ties "_Color" to this buffer, so its record lands in the section of
    // "_PerObject" and not among the block's own values.
    const int32_t perObject = AddConstantBuffer(*block, "_PerObject", 64, kConstantBufferFromProperties);
    AddVectorParam(*block, "_Color", 0, 0, kGpuDataFloat, 4, perObject, -1, nullptr);
    AddConstantBuffer(*block, "_Bound", 32, kConstantBufferFromProperties);
    // One 64-bit word gives two stream words, the low half first: 6, then 5.
    AddSamplerParam(*block, 0x0000000500000006ull);
    FinalizeParamBlock(*block);

    TexEnv texture{};
    texture.texture = 42;
    texture.dimension = 2;
    sheet->SetArray(FastPropertyName("_MainTex"), kShaderPropertyTexture, &texture, 1, 0);
    texture.texture = 43;
    sheet->SetArray(FastPropertyName("_Volume"), kShaderPropertyTexture, &texture, 1, 0);
    const int32_t lists[2] = {11, 12};
    sheet->SetArray(FastPropertyName("_Lists"), kShaderPropertyBuffer, lists, 2, 0);
    // Buffer id, offset and size, which are copied to the end of the stream behind the index of
    // the constant buffer, 1.
    const int32_t binding[3] = {77, 256, 32};
    sheet->SetArray(FastPropertyName("_Bound"), kShaderPropertyConstantBuffer, binding, 1, 0);

    bool usedDefault = false;
    const std::vector<uint32_t> full = Full(nullptr, &usedDefault);
    const std::vector<uint32_t> expectedFull = {
        kEnd,                                  // own values
        1u << 16 | 0, 0, 0, 0, 0, kEnd,        // _PerObject, _Color missing
        kEnd,                                  // _Bound comes from a buffer
        3, 42, 3, 4, 0, 0, 5, 6, 1, 0, 7, 7, 0,  // textures: _Mask missing and the 2D one under 3D _Volume bind the defaults, 0
        0, 1, 0, 1, 2, 11, 12, kNone,          // buffers: _Points missing binds id 0
        1, 6, 5,                               // one sampler word
        1, 1, 77, 256, 32,                     // _Bound: index, buffer, offset, size
    };
    EXPECT_EQ(full, expectedFull);
    EXPECT_TRUE(usedDefault);

    // From the sheet alone: the 3D entry does not take a 2D texture, missing ones bind nothing.
    const std::vector<uint32_t> expectedSheet = {
        kEnd, kEnd, kEnd, 1, 42, 3, 4, 0, 1, 2, 11, 12, kNone, 0, 1, 1, 77, 256, 32,
    };
    EXPECT_EQ(FromSheet(), expectedSheet);
}

// A texture of another dimension than the entry's counts as absent from its
// sheet, in the build that records a plan and in every replay of it.
TEST_F(ValueStreamTest, ATextureOfAnotherDimensionGivesWayToTheNextSheetOrTheDefault)
{
    AddTextureParam(*block, "_Volume", 7, 7, false, 3, nullptr);
    FinalizeParamBlock(*block);
    // The default is kept outside the block and the sheets, so it is set back to 0 at the end, or
    // later tests would bind 93.
    SetDefaultTextureForDimension(3, 93);
    const auto set = [](ShaderPropertySheet* target, TextureID id, int32_t dimension) {
        TexEnv texture{};
        texture.texture = id;
        texture.dimension = dimension;
        target->SetArray(FastPropertyName("_Volume"), kShaderPropertyTexture, &texture, 1, 0);
    };
    // The own texture has id 42, the global one 43 and the default 93, so the bound id names its
    // source. An own texture of dimension 2 does not fit the 3D entry, so a global one of
    // dimension 3 gives 43.
    const struct
    {
        const char* name;
        int32_t ownDimension; // 0: no own texture
        int32_t globalDimension;
        uint32_t bound;
        bool usedDefault;
    } cases[] = {
        {"own fits", 3, 3, 42, false},
        {"own of another dimension, global fits", 2, 3, 43, false},
        {"neither fits", 2, 4, 93, true},
        {"own fits again", 3, 4, 42, false},
        {"no own, global of another dimension", 0, 2, 93, true},
        {"no own, global fits", 0, 3, 43, false},
    };
    for (const auto& c : cases)
    {
        // Clearing removes the property itself, which differs from a texture that is present but
        // has the wrong dimension.
        if (c.ownDimension == 0)
            sheet->Clear(true);
        else
            set(sheet, 42, c.ownDimension);
        set(global, 43, c.globalDimension);
        // Twice: the second build replays the plan the first one recorded.
        for (int32_t build = 0; build < 2; ++build)
        {
            // Starts as the opposite of the expected answer, so a build or replay that never
            // writes the flag fails.
            bool usedDefault = !c.usedDefault;
            const std::vector<uint32_t> expected = {kEnd, 1, c.bound, 7, 7, 0, kNone, 0, 0};
            EXPECT_EQ(Full(nullptr, &usedDefault), expected) << c.name << ", build " << build;
            EXPECT_EQ(usedDefault, c.usedDefault) << c.name << ", build " << build;
        }
    }
    SetDefaultTextureForDimension(3, 0);
}

// A texture property a shader declares but nobody set binds the builtin the
// shader names as its default; without one (or while the device holds none of
// the entry's dimension) the search goes on to the global sheet, then to the
// default of the entry's dimension. A builtin texture name is answered by the
// device. Each step builds twice (the second replays a plan) and matches a
// build from scratch, which lists for patching only what it looked up by the
// entry's own name outside the material.
TEST_F(ValueStreamTest, UnsetTexturesBindTheirDeclaredDefaultOrTheNextSource)
{
    AddTextureParam(*block, "_MainTex", 0, 0, false, 2, nullptr);
    AddTextureParam(*block, "_BumpMap", 1, 1, false, 2, nullptr);
    AddTextureParam(*block, "zeroza_Lightmap", 2, 2, false, 2, nullptr);
    AddTextureParam(*block, "_Detail", 3, 3, false, 1, nullptr);
    FinalizeParamBlock(*block);
    SetDefaultTextureForDimension(2, 92);
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    // The texture slot comes from the name's own index, so the values reach the place where the
    // build looks for that name.
    const auto setBuiltin = [&](const char* name, uint64_t id, uint64_t dimension) {
        BuiltinTextureValue& value = builtins.textures[FastPropertyName(name).BuiltinIndex()];
        value.texture = id;
        value.dimension = dimension;
    };
    setBuiltin("white", 801, 2);
    setBuiltin("bump", 809, 2);
    // As a material's sheet holds them from its shader's declarations.
    const FastPropertyName mainTex("_MainTex"), white("white");
    TextureNameSet mainNames{mainTex, {}, {}, {}};
    TextureNameSet bumpNames{FastPropertyName("_BumpMap"), {}, {}, {}};
    // Pairs the declared dimension with the name of the builtin to use while no texture is set.
    const DeclaredTextureDefault declaredWhite{2, white}, declaredBump{2, FastPropertyName("bump")};
    sheet->AddTextureWithDefaults(mainNames, &declaredWhite);
    sheet->AddTextureWithDefaults(bumpNames, &declaredBump);
    // Of any dimension and without a default: only a set texture fits it.
    TextureNameSet detailNames{FastPropertyName("_Detail"), {}, {}, {}};
    const DeclaredTextureDefault declaredAny{1, {}};
    sheet->AddTextureWithDefaults(detailNames, &declaredAny);
    // The entry keeps "white" as its default name even when a texture is set. That is why a cube,
    // which does not fit, leads back to 801.
    const auto setMain = [&](ShaderPropertySheet* target, TextureID id, int32_t dimension) {
        const TexEnv texture{id, dimension, 2, 0, 0, white, -1, -1, -1};
        target->SetArray(mainTex, kShaderPropertyTexture, &texture, 1, 0);
    };
    // The steps build on each other, so their order matters. Once the device has lost "white",
    // setting id 0 counts as unset and gives the global 43, not 801. The last column counts listed
    // textures: 2 when both the global main texture and the device's lightmap are used, and 0
    // while only declared defaults and the fallback 92 are bound.
    const struct
    {
        const char* name;
        std::function<void()> change;
        uint32_t main, bump, lightmap;
        size_t patched;
    } steps[] = {
        {"declared, never set", [] {}, 801, 809, 92, 0},
        {"the device gains a lightmap", [&] { setBuiltin("zeroza_Lightmap", 700, 2); }, 801, 809, 700, 1},
        {"main set", [&] { setMain(sheet, 42, 2); }, 42, 809, 700, 1},
        {"main set to a cube", [&] { setMain(sheet, 44, 4); }, 801, 809, 700, 1},
        {"the device loses white", [&] { setBuiltin("white", 0, 2); }, 92, 809, 700, 1},
        {"the global sheet has main", [&] { setMain(global, 43, 2); }, 43, 809, 700, 2},
        {"main unset again", [&] { setMain(sheet, 0, 2); }, 43, 809, 700, 2},
        {"bump is a cube on the device", [&] { setBuiltin("bump", 809, 4); }, 43, 92, 700, 2},
        {"the device's lightmap is a cube", [&] { setBuiltin("zeroza_Lightmap", 700, 4); }, 43, 92, 92, 1},
    };
    for (const auto& step : steps)
    {
        step.change();
        // Four records of four words follow the count. "_Detail" ends on 92 in each step: its
        // entry is of dimension 1 and takes the default set for dimension 2.
        const std::vector<uint32_t> expected = {kEnd, 4, step.main, 0, 0, 0, step.bump, 1, 1, 0, step.lightmap, 2, 2, 0, 92, 3, 3, 0, kNone, 0, 0};
        for (int32_t build = 0; build < 2; ++build)
            EXPECT_EQ(Full(&builtins), expected) << step.name << ", build " << build;
        ValueStreamPatchList patches(MemLabelId::TempAlloc);
        dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
        // The patch list makes this build write from scratch, so it checks the two builds above
        // and also shows which textures were looked up outside the material.
        BuildValueStream(*block, sheet, global, &builtins, stream, nullptr, 0, &patches);
        EXPECT_EQ(Words(stream), expected) << step.name;
        EXPECT_EQ(patches.textures.size(), step.patched) << step.name;
    }
    SetDefaultTextureForDimension(2, 0);
}

// Values of the buffer "ZerozaPerMaterial" go to the second stream, and the main stream keeps just
// an end word for that buffer.
TEST_F(ValueStreamTest, PerMaterialValuesGoToTheirOwnStream)
{
    const int32_t material = AddConstantBuffer(*block, "ZerozaPerMaterial", 16, kConstantBufferFromProperties);
    AddVectorParam(*block, "_Color", 0, 0, kGpuDataFloat, 4, material, -1, nullptr);
    FinalizeParamBlock(*block);
    SetVectors("_Color", 1, 3);
    dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
    dynamic_array<uint8_t> perMaterial(MemLabelId::TempAlloc);
    BuildValueStreamFromSheet(*block, *sheet, stream, &perMaterial);
    EXPECT_EQ(Words(stream), (std::vector<uint32_t>{kEnd, kEnd, 0, kNone, 0, 0}));
    // A 4-byte header, 16 bytes for the vector and one more word make 24.
    ASSERT_EQ(perMaterial.size(), 24u);
    uint32_t header = 0;
    std::memcpy(&header, perMaterial.data(), 4);
    EXPECT_EQ(header, 1u << 16 | 0);
}

// Entries are listed when their value did not come from the own sheet, so that it can be replaced
// in the finished stream. "_Own" and "_Tint" are the material's own and must not appear in any
// list.
TEST_F(ValueStreamTest, ValuesNotFromTheOwnSheetAreListedForPatching)
{
    AddVectorParam(*block, "_Own", 0, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Shared", 4, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Level", 8, 0, kGpuDataInt, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Tint", 16, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddVectorParam(*block, "_Time", 32, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddMatrixParam(*block, "_Missing", 48, 0, kGpuDataFloat, 4, 4, -1, -1, nullptr);
    AddTextureParam(*block, "_Noise", 0, 0, false, 2, nullptr);
    AddTextureParam(*block, "_Cube", 1, 1, false, 4, nullptr);
    AddBufferParam(*block, "_Points", 0, 1, nullptr);
    FinalizeParamBlock(*block);
    sheet->SetFloat(FastPropertyName("_Own"), 0, 1.0f);
    global->SetFloat(FastPropertyName("_Shared"), 0, 2.0f);
    global->SetInt(FastPropertyName("_Level"), 3, 0);
    SetVectors("_Tint", 1, 4.0f);
    TexEnv noise{};
    noise.texture = 50;
    noise.dimension = 2;
    global->SetArray(FastPropertyName("_Noise"), kShaderPropertyTexture, &noise, 1, 0);
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    SetDefaultTextureForDimension(4, 91);

    ValueStreamPatchList patches(MemLabelId::TempAlloc);
    dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
    // The base of 1000 stands for bytes that precede this stream, and each patch position has it
    // added.
    BuildValueStream(*block, sheet, global, &builtins, stream, nullptr, 1000, &patches);
    const std::vector<uint32_t> words = Words(stream);
    // Set back before the first assertion, because a failed ASSERT returns from the test and would
    // leave the default behind.
    SetDefaultTextureForDimension(4, 0);

    // Each patch points (less the base) at the data it stands for.
    const auto wordAt = [&](const ValueStreamPatch& patch) { return words[(patch.position - 1000) / 4]; };
    ASSERT_EQ(patches.floats.size(), 1u);
    EXPECT_EQ(patches.floats[0].name, FastPropertyName("_Shared").index);
    EXPECT_EQ(wordAt(patches.floats[0]), Bits(2.0f));
    ASSERT_EQ(patches.integers.size(), 1u);
    EXPECT_EQ(wordAt(patches.integers[0]), 3u);
    // _Tint is the material's own; the builtin _Time and the missing matrix are listed.
    ASSERT_EQ(patches.vectors.size(), 1u);
    EXPECT_EQ(patches.vectors[0].name, FastPropertyName("_Time").index);
    EXPECT_EQ(patches.vectors[0].foundCount, 1);
    ASSERT_EQ(patches.matrices.size(), 1u);
    // A matrix found nowhere is still listed, with no lookup and a found count of 0. The total
    // counts its one element all the same.
    EXPECT_EQ(patches.matrices[0].lookup, -1);
    EXPECT_EQ(patches.matrices[0].foundCount, 0);
    EXPECT_EQ(patches.matrixTotal, 1);
    ASSERT_EQ(patches.textures.size(), 1u) << "a missing texture binds its default, unlisted";
    EXPECT_EQ(wordAt(patches.textures[0]), 50u);
    // Records are four words long, so the id of the next texture lies four words after the patched
    // one.
    EXPECT_EQ(words[(patches.textures[0].position - 1000) / 4 + 4], 91u) << "the cube default";
    ASSERT_EQ(patches.buffers.size(), 1u);
    // A missing buffer is listed with id 0, unlike a missing texture.
    EXPECT_EQ(wordAt(patches.buffers[0]), 0u);
}

namespace
{
// Repeated builds reuse the stream's shape; each step changes a value, a
// layout or a default, and the build must match one written from scratch
// (a build that lists patches always writes from scratch).
TEST_F(ValueStreamTest, RepeatedBuildsFollowCurrentValuesLayoutsAndDefaults)
{
    AddVectorParam(*block, "_Scale", 0, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Steps", 4, 0, kGpuDataInt, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Color", 0, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddVectorParam(*block, "_Offsets", 0, 3, kGpuDataFloat, 4, -1, -1, nullptr);
    AddMatrixParam(*block, "_Shape", 16, 0, kGpuDataFloat, 4, 4, -1, -1, nullptr);
    AddVectorParam(*block, "_Time", 80, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddVectorParam(*block, "_Tint", 96, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddTextureParam(*block, "_MainTex", 0, 0, false, 2, nullptr);
    AddTextureParam(*block, "_Detail", 1, 1, false, 2, nullptr);
    AddBufferParam(*block, "_Points", 0, 1, nullptr);
    AddConstantBuffer(*block, "_Bound", 32, kConstantBufferFromProperties);
    FinalizeParamBlock(*block);

    // Own, global and builtin sources all take part, and "_Detail" and "_Tint" start out unset, so
    // a plan has to cover found values, zeros and defaults.
    BuiltinShaderParamValues builtins;
    InitBuiltinShaderParamValues(builtins);
    const float color[4] = {1, 2, 3, 4};
    sheet->SetVector(FastPropertyName("_Color"), color, 0);
    global->SetFloat(FastPropertyName("_Scale"), 0, 1.5f);
    sheet->SetInt(FastPropertyName("_Steps"), 3, 0);
    // Two of three elements are set, so a replay must also fill the third with zeros.
    SetVectors("_Offsets", 2, 20);
    Matrix4x4f shape;
    shape.SetTranslate(Vector3f(5, 6, 7));
    global->SetMatrix(FastPropertyName("_Shape"), shape, 0);
    TexEnv texture{};
    texture.texture = 42;
    texture.dimension = 2;
    global->SetArray(FastPropertyName("_MainTex"), kShaderPropertyTexture, &texture, 1, 0);
    const int32_t points = 9;
    sheet->SetArray(FastPropertyName("_Points"), kShaderPropertyBuffer, &points, 1, 0);

    // The first build may make a plan; then each width of moves the processor has replays it.
    const ValueStreamReplayMoves builds[] = {ValueStreamReplayMoves::k16, ValueStreamReplayMoves::k16, ValueStreamReplayMoves::k32,
                                             ValueStreamReplayMoves::k64};
    // Compares a build that may replay a plan with one that cannot, because it lists patches. The
    // default flag is compared too, since it has to survive a replay.
    const auto check = [&](const char* step) {
        for (int32_t repeat = 0; repeat < 4; ++repeat)
        {
            // A width the processor lacks is refused, and that round is skipped.
            if (!SelectValueStreamReplayMoves(builds[repeat]))
                continue;
            dynamic_array<uint8_t> built(MemLabelId::TempAlloc);
            bool builtDefault = false;
            BuildValueStream(*block, sheet, global, &builtins, built, &builtDefault);
            dynamic_array<uint8_t> scratch(MemLabelId::TempAlloc);
            ValueStreamPatchList patches(MemLabelId::TempAlloc);
            bool scratchDefault = false;
            BuildValueStream(*block, sheet, global, &builtins, scratch, &scratchDefault, 0, &patches);
            EXPECT_EQ(Words(built), Words(scratch)) << step << ", build " << repeat;
            EXPECT_EQ(builtDefault, scratchDefault) << step;
        }
        // The chosen width stays in force after the builds, so the widest one is put back.
        SelectValueStreamReplayMoves(WidestValueStreamReplayMoves());
    };
    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    // Each binding is a buffer id, an offset and a size. The third has id 0, which counts as not
    // bound.
    const int32_t binding[3] = {77, 0, 32};
    const int32_t otherBinding[3] = {78, 64, 32};
    const int32_t unbound[3] = {0, 0, 32};
    const float tint[4] = {0.5f, 0.25f, 0, 1};
    // The own sheet takes the properties of a sheet filled afresh.
    const auto replaceOwn = [&](const std::function<void(ShaderPropertySheet&)>& fill) {
        // Setting values can only add or change properties. Copying from a fresh sheet is how a
        // property disappears or changes its type here, because the own sheet ends up with just
        // what the fill function set.
        ShaderPropertySheet* next = VISTREL_NEW(ShaderPropertySheet, MemLabelId::Shader)(MemLabelId::Shader);
        fill(*next);
        sheet->CopyProperties(*next);
        // The properties have been copied by now, so the temporary sheet can go.
        next->Release();
    };
    // Changes add up from step to step. Some alter only values, which a plan can follow; others
    // alter a layout, a default or the block, where replaying the old plan would read the wrong
    // places or give the wrong shape.
    const Step steps[] = {
        {"first builds", [] {}},
        {"own value", [&] { sheet->SetVector(FastPropertyName("_Color"), tint, 0); }},
        {"global scalar", [&] { global->SetFloat(FastPropertyName("_Scale"), 0, -2.0f); }},
        {"own integer", [&] { sheet->SetInt(FastPropertyName("_Steps"), 4, 0); }},
        {"own short array", [&] { SetVectors("_Offsets", 2, 30); }},
        {"global value", [&] { shape.SetTranslate(Vector3f(8, 9, 10)); global->SetMatrix(FastPropertyName("_Shape"), shape, 0); }},
        {"global texture id", [&] { texture.texture = 43; global->SetArray(FastPropertyName("_MainTex"), kShaderPropertyTexture, &texture, 1, 0); }},
        {"builtin value", [&] { builtins.vectors[75] = Vector4f(11, 12, 13, 14); }},
        {"own buffer id", [&] { const int32_t other = 10; sheet->SetArray(FastPropertyName("_Points"), kShaderPropertyBuffer, &other, 1, 0); }},
        {"own sheet gains a property", [&] { sheet->SetVector(FastPropertyName("_Tint"), tint, 0); }},
        {"default texture", [] { SetDefaultTextureForDimension(2, 1234); }},
        {"global sheet gains a builtin's name", [&] { global->SetVector(FastPropertyName("_Time"), tint, 0); }},
        {"values move without a layout change", [&] {
             // The storage may move while the properties stay the same, so a plan cannot rely on
             // addresses taken earlier.
             sheet->ReserveValueBytes(4096);
             global->ReserveValueBytes(4096);
         }},
        {"own property removed", [&] { replaceOwn([](ShaderPropertySheet& next) { next.SetInt(FastPropertyName("_Steps"), 5, 0); }); }},
        {"own property changes type", [&] { replaceOwn([](ShaderPropertySheet& next) { next.SetFloat(FastPropertyName("_Steps"), 0, 6.0f); }); }},
        {"another sheet at the same address", [&] {
             // The new sheet has the address of the old one but other properties. A plan matched
             // by the pointer alone would be taken for current and read the old layout.
             sheet->~ShaderPropertySheet();
             new (sheet) ShaderPropertySheet(MemLabelId::Shader);
             sheet->SetVector(FastPropertyName("_Tint"), color, 0);
             sheet->SetInt(FastPropertyName("_Steps"), 7, 0);
         }},
        // A binding found with buffer 0 writes the buffer's values; the stream's shape follows the id.
        {"constant buffer bound to buffer 0", [&] { sheet->SetArray(FastPropertyName("_Bound"), kShaderPropertyConstantBuffer, unbound, 1, 0); }},
        {"its buffer is set", [&] { sheet->SetArray(FastPropertyName("_Bound"), kShaderPropertyConstantBuffer, binding, 1, 0); }},
        {"its binding changes", [&] { sheet->SetArray(FastPropertyName("_Bound"), kShaderPropertyConstantBuffer, otherBinding, 1, 0); }},
        {"sheet cleared", [&] { sheet->Clear(true); }},
        {"block gains a value", [&] {
             // Adding a parameter changes the entries, so the block is finalized again to sort
             // them and renew the size bound before the next build.
             AddVectorParam(*block, "_Extra", 112, 0, kGpuDataFloat, 4, -1, -1, nullptr);
             FinalizeParamBlock(*block);
         }},
    };
    for (const Step& step : steps)
    {
        step.change();
        check(step.name);
    }
    // One of the steps set this default to 1234.
    SetDefaultTextureForDimension(2, 0);
}
}  // namespace

// A sheet's value storage grows (and moves) between builds without a layout
// change: the plan made before is kept, follows the storage to its new place
// and gives the bytes of a fresh build, with each width of moves.
TEST_F(ValueStreamTest, AKeptPlanFollowsSheetStorageThatGrows)
{
    // Scalars, vectors, a full array and a matrix are spread over both sheets, so the replay has
    // to follow two storages with copies of different sizes.
    AddVectorParam(*block, "_Scale", 0, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Bias", 4, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Color", 16, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddVectorParam(*block, "_Offsets", 32, 3, kGpuDataFloat, 4, -1, -1, nullptr);
    AddMatrixParam(*block, "_Shape", 80, 0, kGpuDataFloat, 4, 4, -1, -1, nullptr);
    FinalizeParamBlock(*block);
    // All values derive from one number: base 2 gives "_Scale" 2, "_Bias" 3 and "_Offsets" from 12
    // on. Setting existing properties again keeps the layout.
    const auto setValues = [&](float base) {
        sheet->SetFloat(FastPropertyName("_Scale"), 0, base);
        global->SetFloat(FastPropertyName("_Bias"), 0, base + 1);
        const float color[4] = {base, base + 2, base + 3, base + 4};
        sheet->SetVector(FastPropertyName("_Color"), color, 0);
        SetVectors("_Offsets", 3, base + 10);
        Matrix4x4f shape;
        shape.SetTranslate(Vector3f(base, base + 5, base + 6));
        global->SetMatrix(FastPropertyName("_Shape"), shape, 0);
    };
    setValues(1);
    dynamic_array<uint8_t> first(MemLabelId::TempAlloc);
    BuildValueStream(*block, sheet, global, nullptr, first, nullptr);
    // Points to the plan the build above has just made. The loop checks that later builds still
    // use this same object.
    const ValueStreamPlan* const plan = t_LastValueStreamPlan;
    ASSERT_NE(plan, nullptr);
    ASSERT_TRUE(plan->valid);
    // Copied by value, because the plan itself could be rewritten and a reference would then
    // compare equal to itself.
    const ValueStreamPlanKey key = plan->key;

    // Restores the width in its destructor, so it also happens when a failed ASSERT leaves the
    // test early.
    struct WidestMovesAfterwards
    {
        ~WidestMovesAfterwards() { SelectValueStreamReplayMoves(WidestValueStreamReplayMoves()); }
    } widestAfterwards;
    float base = 2;
    for (const ValueStreamReplayMoves moves : {ValueStreamReplayMoves::k16, ValueStreamReplayMoves::k32, ValueStreamReplayMoves::k64})
    {
        if (!SelectValueStreamReplayMoves(moves))
            continue;
        SCOPED_TRACE(int(moves));
        // Taken before the storage grows, since a changed version would mean a new plan and the
        // test would no longer exercise a replay.
        const uint64_t ownLayout = sheet->GetLayoutVersion(), globalLayout = global->GetLayoutVersion();
        // Twice the room each time, so that the storage is allocated anew.
        sheet->ReserveValueBytes(2 * sheet->GetValueDataSize() + 4096 * size_t(base));
        global->ReserveValueBytes(2 * global->GetValueDataSize() + 4096 * size_t(base));
        // Under the sanitizers the storage always moves; elsewhere an allocator
        // may grow it in place, and the replay must read it either way.
        ASSERT_EQ(sheet->GetLayoutVersion(), ownLayout) << "growing the storage keeps the layout";
        ASSERT_EQ(global->GetLayoutVersion(), globalLayout);
        // Written after the growth, so a replay reading the old storage would show the earlier
        // values. The base runs from 2 upwards, never the 1 of the first build.
        setValues(base++);

        dynamic_array<uint8_t> replayed(MemLabelId::TempAlloc);
        BuildValueStream(*block, sheet, global, nullptr, replayed, nullptr);
        EXPECT_EQ(t_LastValueStreamPlan, plan) << "the plan is kept";
        EXPECT_TRUE(plan->valid);
        EXPECT_EQ(plan->key, key);
        // The addresses are resolved again for each replay, while the plan's key stays the same.
        EXPECT_EQ(plan->resolvedBases[kPlanSourceOwn], sheet->GetValueData()) << "the replay read the grown storage";
        dynamic_array<uint8_t> fresh(MemLabelId::TempAlloc);
        ValueStreamPatchList patches(MemLabelId::TempAlloc);
        // The patch list forces a build from scratch, as the reference for the replay.
        BuildValueStream(*block, sheet, global, nullptr, fresh, nullptr, 0, &patches);
        EXPECT_EQ(Words(replayed), Words(fresh));
        EXPECT_NE(Words(replayed), Words(first)) << "the values changed since the plan was made";
    }
}

// The device reads a sheet off each draw's block: one layout, new values and a
// new place every time, so each stream must carry that block's values.
TEST_F(ValueStreamTest, SheetsReadOffBlocksGiveTheirOwnValues)
{
    AddVectorParam(*block, "_Scale", 0, 0, kGpuDataFloat, 1, -1, -1, nullptr);
    AddVectorParam(*block, "_Color", 16, 0, kGpuDataFloat, 4, -1, -1, nullptr);
    AddMatrixParam(*block, "_Shape", 32, 0, kGpuDataFloat, 4, 4, -1, -1, nullptr);
    FinalizeParamBlock(*block);
    // Keeps all flat copies alive, so each draw's data lies at a different address. When the outer
    // vector grows, the inner buffers stay where they are.
    std::vector<std::vector<uint32_t>> blocks;
    uint64_t firstVersion = 0;
    for (int32_t draw = 0; draw < 3; ++draw)
    {
        SCOPED_TRACE(draw);
        const float value = float(draw + 1);
        const float color[4] = {value, 2 * value, 3 * value, 4 * value};
        Matrix4x4f shape;
        shape.SetTranslate(Vector3f(value, 0, 0));
        sheet->SetFloat(FastPropertyName("_Scale"), 0, value);
        sheet->SetVector(FastPropertyName("_Color"), color, 0);
        sheet->SetMatrix(FastPropertyName("_Shape"), shape, 0);
        // The size is in bytes and the storage in 32-bit words, hence the division here and the
        // factor of 4 when reading.
        blocks.emplace_back(sheet->GetFlatSize() / 4);
        sheet->WriteFlat(blocks.back().data());
        // A new sheet for each draw, so only the layout can link it to the plan of the draw
        // before.
        ShaderPropertySheet read(MemLabelId::TempAlloc);
        ASSERT_TRUE(read.ReadFlat(blocks.back().data(), blocks.back().size() * 4));
        if (draw == 0)
            firstVersion = read.GetLayoutVersion();
        // Sheets with the same properties share a version even though they are different objects,
        // so the second and third draw can reuse the first one's plan.
        EXPECT_EQ(read.GetLayoutVersion(), firstVersion) << "one layout, one plan";

        dynamic_array<uint8_t> built(MemLabelId::TempAlloc);
        // Both the global sheet and the builtins are null here: the sheet read from the block
        // supplies all three values.
        BuildValueStream(*block, &read, nullptr, nullptr, built, nullptr);
        dynamic_array<uint8_t> scratch(MemLabelId::TempAlloc);
        ValueStreamPatchList patches(MemLabelId::TempAlloc);
        BuildValueStream(*block, &read, nullptr, nullptr, scratch, nullptr, 0, &patches);
        const std::vector<uint32_t> words = Words(built);
        EXPECT_EQ(words, Words(scratch));
        // Header and scalar take words 0 and 1, and the vector's header and four components take
        // words 2 to 6, so seven words are needed for the checks below.
        ASSERT_GE(words.size(), 7u);
        // The second draw must give 2 here and not the 1 of the first, which a plan still bound to
        // the earlier block would deliver.
        EXPECT_EQ(words[1], Bits(value)) << "the scalar";
        EXPECT_EQ(words[3], Bits(value)) << "the vector's first component";
    }
}
