// The stored form of a shader asset: its layout, the choice of the running
// platform's program blob, older one-chunk data and damaged blobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BlobStore.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/SerializedShader.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/ShaderCompilerPlatform.h"
#include "graphics/shaders/tests/StoredShader.h"
#include "objects/types/tests/ObjectTransferHelpers.h"

namespace
{
// Answers as whichever renderer Use last set, so one test can change which platform's program is
// wanted while the same device object stays current.
class RendererDevice : public StubGfxDevice
{
public:
    void Use(GfxDeviceType renderer) { m_Renderer = renderer; }
};

// Owns the shaders its tests make and keeps a device current around them. TearDown runs before the
// members are destroyed, so the shaders go away while m_Device is still the current device.
class ShaderTransferTest : public testing::Test
{
protected:
    // Metal goes with platform 14, which is why tests that leave the renderer alone expect
    // ProgramBytes(64, 14).
    void SetUp() override { m_Device.Use(kGfxRendererMetal); }
    void TearDown() override
    {
        for (Shader* shader : m_Shaders)
            Object::DestroyAndUnregister(shader);
    }
    Shader& NewShader()
    {
        auto* shader = static_cast<Shader*>(Object::CreateOfType(Shader::GetTypeInfo(), &Shader::GetTypeInfo(), 0, MemLabelId::Shader, kCreateObjectDefault));
        // Remembered for TearDown. The vector holds pointers, so references returned earlier stay
        // valid when it grows.
        m_Shaders.push_back(shader);
        return *shader;
    }
    // The stored shader read by the streamed read (current layout only) and by the checked read.
    std::vector<std::pair<const char*, Shader*>> ReadBoth(StoredShader& stored)
    {
        // StoreLayout fills the tree along with the bytes; the checked read needs it to follow a
        // layout that may differ from the current one.
        TypeTree tree;
        const dynamic_array<uint8_t> bytes = StoreLayout(stored, "Shader", tree);
        std::vector<std::pair<const char*, Shader*>> read;
        // The streamed read gets no tree, so it can only take data in the current layout. Version
        // 1 data therefore yields one result and current data two, and callers count on these
        // numbers.
        if (stored.version >= 2)
        {
            Shader& streamed = NewShader();
            EXPECT_TRUE(ReadObject(bytes, streamed));
            read.push_back({"streamed read", &streamed});
        }
        // A second, fresh shader, so nothing left by the streamed read can make the checked read
        // look successful.
        Shader& checked = NewShader();
        EXPECT_TRUE(SafeReadObject(bytes, tree, checked));
        read.push_back({"checked read", &checked});
        return read;
    }
    // The bytes of blob entry 0, empty when it is not found.
    static std::vector<uint8_t> Entry0(const Shader& shader)
    {
        // A missing store and a failed lookup both end as an empty vector; a test that must tell
        // them apart checks GetPlatformBlobs() itself. The bytes are copied out so that results
        // compare by value.
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (shader.GetPlatformBlobs() == nullptr || !shader.GetPlatformBlobs()->FindEntry(0, data, size))
            return {};
        return std::vector<uint8_t>(data, data + size);
    }

    RendererDevice m_Device;
    // Declared after m_Device because it refers to it: members are built in this order and
    // destroyed in reverse.
    CurrentGfxDeviceScope m_CurrentDevice{m_Device};

private:
    std::vector<Shader*> m_Shaders;
};

// Pins the layout byte for byte. Nine counts or lengths of 4 bytes make 36, the parsed form's
// padded flag brings 40, seven more counts bring 68, and the baked flag with its padding ends at
// 72. An extra, missing or differently aligned field breaks the match with the written bytes.
TEST_F(ShaderTransferTest, EmptyShaderTakes72BytesAfterItsName)
{
    for (uint8_t baked : {0, 1})
    {
        // "ab" padded to 4, then nine zero counts or lengths and the padded flag
        // of the parsed form, then eight top-level fields.
        dynamic_array<uint8_t> bytes;
        // The length 2 comes first, low byte first, then the characters and two bytes of padding.
        // The casts give the braced list a single element type, which the range loop needs to
        // deduce it.
        for (uint8_t byte : {2, 0, 0, 0, int('a'), int('b'), 0, 0})
            bytes.push_back(byte);
        bytes.resize(8 + 72);
        // Offset 68 after the name is the flag itself; the three bytes behind it are padding and
        // stay zero.
        bytes[8 + 68] = baked;
        Shader& shader = NewShader();
        EXPECT_TRUE(ReadObject(bytes, shader));
        EXPECT_EQ(shader.IsBaked(), baked != 0);
        EXPECT_EQ(shader.GetPlatformBlobs(), nullptr);
        ASSERT_NE(shader.GetParsedForm(), nullptr);
        // True even though the stored list is empty, so it must not be taken to mean that the
        // shader has keywords.
        EXPECT_TRUE(shader.GetParsedForm()->keywordNamesPresent);
        // A written shader is always marked baked.
        const dynamic_array<uint8_t> written = WriteObject(shader);
        // Turns the input into the expected output: when baked was 0 the written bytes differ from
        // those read in exactly this flag.
        bytes[8 + 68] = 1;
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
}

// Compares the whole tree as text, so a renamed, moved, retyped or realigned field shows up as a
// differing line.
TEST_F(ShaderTransferTest, TreeDescribesTheStoredFields)
{
    Shader& shader = NewShader();
    TypeTree tree;
    BuildObjectTree(shader, tree);
    std::vector<std::string> lines;
    std::vector<uint32_t> flags;
    // Leaves out the inside of subshaders. Nodes come parent first, so after a SerializedSubShader
    // at level 4 everything from level 5 down is passed over until a node at level 4 or above,
    // here m_KeywordNames at level 2, ends the skip. While nothing is being skipped the value is
    // -1.
    int skipDeeperThan = -1;
    for (size_t i = 0; i < tree.NodeCount(); ++i)
    {
        const int level = tree.Node(i).m_Level;
        if (skipDeeperThan >= 0 && level > skipDeeperThan)
            continue;
        skipDeeperThan = std::string(tree.TypeName(i)) == "SerializedSubShader" ? level : -1;
        // One leading space per level, so the indentation in the expected list is the nesting
        // depth.
        lines.push_back(std::string(level, ' ') + tree.FieldName(i) + ":" + tree.TypeName(i));
        // Kept in step with lines: both get one element per node that is not skipped.
        flags.push_back(tree.Node(i).m_MetaFlag & kAlignBytesFlag);
    }
    // Fields whose node carries the align flag are marked " A".
    const std::vector<std::string> expected = {
        "Base:Shader",
        " m_Name:string", "  Array:Array A", "   size:int", "   data:char",
        " m_ParsedForm:SerializedShader",
        "  m_PropInfo:SerializedProperties",
        "   m_Props:vector", "    Array:Array A", "     size:int", "     data:SerializedProperty",
        "      m_Name:string", "       Array:Array A", "        size:int", "        data:char",
        "      m_Description:string", "       Array:Array A", "        size:int", "        data:char",
        "      m_Attributes:vector", "       Array:Array A", "        size:int", "        data:string",
        "         Array:Array A", "          size:int", "          data:char",
        "      m_Type:int", "      m_Flags:unsigned int",
        "      m_DefValue[0]:float", "      m_DefValue[1]:float", "      m_DefValue[2]:float", "      m_DefValue[3]:float",
        "      m_DefTexture:SerializedTextureProperty",
        "       m_DefaultName:string", "        Array:Array A", "         size:int", "         data:char",
        "       m_TexDim:int",
        "  m_SubShaders:vector", "   Array:Array A", "    size:int", "    data:SerializedSubShader",
        "  m_KeywordNames:vector", "   Array:Array A", "    size:int", "    data:string", "     Array:Array A", "      size:int",
        "      data:char",
        "  m_KeywordFlags:vector", "   Array:Array A", "    size:int", "    data:UInt8",
        "  m_Name:string", "   Array:Array A", "    size:int", "    data:char",
        "  m_CustomEditorName:string", "   Array:Array A", "    size:int", "    data:char",
        "  m_FallbackName:string", "   Array:Array A", "    size:int", "    data:char",
        "  m_Dependencies:vector", "   Array:Array A", "    size:int", "    data:SerializedShaderDependency",
        "     from:string", "      Array:Array A", "       size:int", "       data:char",
        "     to:string", "      Array:Array A", "       size:int", "       data:char",
        "  m_CustomEditorForRenderPipelines:vector", "   Array:Array A", "    size:int", "    data:SerializedCustomEditorForRenderPipeline",
        "     customEditorName:string", "      Array:Array A", "       size:int", "       data:char",
        "     renderPipelineType:string", "      Array:Array A", "       size:int", "       data:char",
        "  m_DisableNoSubshadersMessage:bool A",
        " platforms:vector", "  Array:Array A", "   size:int", "   data:unsigned int",
        " offsets:vector", "  Array:Array A", "   size:int", "   data:vector", "    Array:Array A", "     size:int", "     data:unsigned int",
        " compressedLengths:vector", "  Array:Array A", "   size:int", "   data:vector", "    Array:Array A", "     size:int",
        "     data:unsigned int",
        " decompressedLengths:vector", "  Array:Array A", "   size:int", "   data:vector", "    Array:Array A", "     size:int",
        "     data:unsigned int",
        " compressedBlob:vector", "  Array:Array A", "   size:int", "   data:UInt8",
        " m_Dependencies:vector", "  Array:Array A", "   size:int", "   data:PPtr<Shader>", "    m_FileID:int", "    m_PathID:SInt64",
        " m_NonModifiableTextures:map", "  Array:Array", "   size:int", "   data:pair",
        "    first:string", "     Array:Array A", "      size:int", "      data:char",
        "    second:PPtr<Texture>", "     m_FileID:int", "     m_PathID:SInt64",
        " m_ShaderIsBaked:bool A",
    };
    // Besides arrays, the two bools carry the mark, which is why each takes 4 bytes in the stored
    // form. The map's array is the one array listed without it.
    std::vector<std::string> described;
    for (size_t i = 0; i < lines.size(); ++i)
        described.push_back(lines[i] + (flags[i] ? " A" : ""));
    EXPECT_EQ(described, expected);
    // The same number from which ReadBoth regards data as being in the current layout.
    EXPECT_EQ(tree.Node(0).m_Version, 2);
}

// The wanted platform is found wherever it stands in the list: Vulkan takes 18 from {14, 18}. If
// it is absent the first stored one serves instead and a message is logged: Metal wants 14, finds
// {4, 18} and gets 4.
TEST_F(ShaderTransferTest, KeepsTheRunningPlatformsBlob)
{
    struct Case
    {
        GfxDeviceType renderer;
        std::vector<uint32_t> platforms;
        // The platform whose program bytes entry 0 must hold; it seeds ProgramBytes in the
        // comparison.
        uint32_t used;
        // Null means that the reads must log nothing at all.
        const char* message;
    };
    const std::vector<Case> cases = {
        {kGfxRendererMetal, {4, 14}, 14, nullptr},
        {kGfxRendererNull, {4, 14}, 4, nullptr},
        {kGfxRendererMetal, {4, 18}, 4, "Desired shader compiler platform 14 is not available in shader blob"},
        {kGfxRendererVulkan, {14, 18}, 18, nullptr},
        {kGfxRendererD3D12, {14, 4}, 4, nullptr},
        {kGfxRendererOpenGLCore, {14, 4}, 14, "Desired shader compiler platform 15 is not available in shader blob"},
    };
    for (const Case& c : cases)
    {
        // Set before reading, so both reads and the entry lookups run under the case's renderer.
        m_Device.Use(c.renderer);
        StoredShader stored;
        for (uint32_t platform : c.platforms)
            stored.AddPlatformProgram(platform);
        LogCapture log;
        for (auto [pass, shader] : ReadBoth(stored))
        {
            SCOPED_TRACE(std::string(pass) + ", renderer " + std::to_string(c.renderer));
            ASSERT_NE(shader->GetPlatformBlobs(), nullptr);
            // Two chunks although two platforms are stored: the count belongs to the kept
            // platform's program, not to the list of platforms.
            EXPECT_EQ(shader->GetPlatformBlobs()->GetChunkCount(), 2u);
            EXPECT_FALSE(shader->GetPlatformBlobs()->IsSingleChunk());
            EXPECT_EQ(Entry0(*shader), ProgramBytes(64, c.used));
        }
        // One message for each of the two reads, so a fallback in either of them cannot go
        // unreported.
        EXPECT_EQ(log.entries().size(), c.message != nullptr ? 2u : 0u);
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message));
        }
    }
}

// Plain numbers are used so that values outside the known renderers can be tried too. Those
// without a platform of their own, such as 12, 20, 28 and -1, give 25, while 2 and 18 share
// platform 4.
TEST(ShaderCompilerPlatformTest, RendererTypesMapToTheirPlatforms)
{
    const std::vector<std::pair<int32_t, uint32_t>> cases = {
        {2, 4},   {18, 4},  {8, 5},   {11, 9},  {13, 11}, {14, 12}, {16, 14}, {17, 15}, {21, 18}, {22, 19},
        {23, 20}, {24, 21}, {25, 22}, {26, 23}, {27, 24}, {0, 25},  {12, 25}, {20, 25}, {28, 25}, {-1, 25},
    };
    for (const auto& [renderer, platform] : cases)
        EXPECT_EQ(GetShaderCompilerPlatform(renderer), platform) << renderer;
}

// Version 1 data goes through the checked read alone, and the store built from it must report
// itself as single-chunk while still serving entry 0.
TEST_F(ShaderTransferTest, OlderDataHoldsOneChunkPerPlatform)
{
    StoredShader stored = MakeStoredShader(1);
    const auto read = ReadBoth(stored);
    // Stops the test before read[0] is used on an empty result.
    ASSERT_EQ(read.size(), 1u);
    const Shader& shader = *read[0].second;
    ASSERT_NE(shader.GetPlatformBlobs(), nullptr);
    EXPECT_TRUE(shader.GetPlatformBlobs()->IsSingleChunk());
    EXPECT_EQ(shader.GetPlatformBlobs()->GetChunkCount(), 1u);
    EXPECT_EQ(Entry0(shader), ProgramBytes(64, 14));
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // An index beyond the stored entry is refused by the return value, so callers have to look at
    // that before using data and size.
    EXPECT_FALSE(shader.GetPlatformBlobs()->FindEntry(1, data, size));
    EXPECT_EQ(shader.GetParsedForm()->m_Name, "Stored/Shader");
}

// Reads into the same shader three times: without platforms, with them, and without again. The
// first read shows that such data creates no store, the last that it does not remove one either.
TEST_F(ShaderTransferTest, DataWithoutPlatformsKeepsTheEarlierBlob)
{
    StoredShader withBlob = MakeStoredShader();
    StoredShader without;
    // Each byte array has its own tree, and the checked read below must be given the one that
    // belongs to its bytes.
    TypeTree withTree, withoutTree;
    const dynamic_array<uint8_t> withBytes = StoreLayout(withBlob, "Shader", withTree);
    const dynamic_array<uint8_t> withoutBytes = StoreLayout(without, "Shader", withoutTree);
    LogCapture log;
    Shader& shader = NewShader();
    ASSERT_TRUE(ReadObject(withoutBytes, shader));
    EXPECT_EQ(shader.GetPlatformBlobs(), nullptr);
    ASSERT_TRUE(ReadObject(withBytes, shader));
    const BlobStore* blobs = shader.GetPlatformBlobs();
    ASSERT_NE(blobs, nullptr);
    ASSERT_TRUE(SafeReadObject(withoutBytes, withoutTree, shader));
    // Comparing pointers shows that the store object itself was kept, not replaced by an equal
    // one.
    EXPECT_EQ(shader.GetPlatformBlobs(), blobs);
    EXPECT_EQ(Entry0(shader), ProgramBytes(64, 14));
    EXPECT_TRUE(log.entries().empty());
}

// Damage to the blob must not fail the read of the whole shader: ReadBoth still expects success,
// and only the lookup of the program comes back empty.
TEST_F(ShaderTransferTest, DamagedBlobsYieldNoProgramBytes)
{
    for (const DamagedShaderCase& c : DamagedShaderCases())
    {
        // Built anew for each case, because damage changes the stored shader in place.
        StoredShader stored = MakeStoredShader(c.version);
        c.damage(stored);
        LogCapture log;
        for (auto [pass, shader] : ReadBoth(stored))
        {
            SCOPED_TRACE(std::string(c.name) + ", " + pass);
            EXPECT_TRUE(Entry0(*shader).empty());
        }
        // A case without a message makes no demand on the log; it does not require it to be empty.
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
    }
}

// No platform is added here, so these fields have to arrive without any program blob.
TEST_F(ShaderTransferTest, FieldsKeptBesideTheParsedForm)
{
    StoredShader stored;
    stored.parsedForm.m_PropInfo.m_Props.resize(1);
    stored.parsedForm.m_PropInfo.m_Props[0].m_Name = "_MainTex";
    stored.dependencies.push_back({5});
    stored.dependencies.push_back({9});
    // "_B" is stored twice, with 7 and then 9. The first one wins, so the map ends up as {"_A",
    // 8}, {"_B", 7}.
    stored.textures.push_back({"_B", 7});
    stored.textures.push_back({"_A", 8});
    stored.textures.push_back({"_B", 9});
    stored.baked = true;
    for (auto [pass, shader] : ReadBoth(stored))
    {
        SCOPED_TRACE(pass);
        // The size is asserted first because the next lines index the list; stored order is kept.
        ASSERT_EQ(shader->GetDependencies().size(), 2u);
        EXPECT_EQ(shader->GetDependencies()[0].instanceID, 5);
        EXPECT_EQ(shader->GetDependencies()[1].instanceID, 9);
        const std::map<core::string, int32_t> expected = {{"_A", 8}, {"_B", 7}};
        EXPECT_EQ(shader->GetNonModifiableTextures(), expected);
        EXPECT_TRUE(shader->IsBaked());
        ASSERT_EQ(shader->GetPropertyInfo().size(), 1u);
        EXPECT_EQ(shader->GetPropertyInfo()[0].m_Name, "_MainTex");
    }
}
} // namespace
