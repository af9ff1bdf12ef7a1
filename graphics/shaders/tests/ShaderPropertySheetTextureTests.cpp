/*
 * Checks how a ShaderPropertySheet stores textures: one TexEnv record per texture property, plus
 * companion vectors ("_ST", "_TexelSize", "_HDR") that the record points to by cached index. A
 * test writes through one of the sheet's setters, then the free helpers copy the raw bytes and
 * descriptors back out, so the stored form is checked and not just what the getters return. The
 * fixture supplies a stub device, gamma colour space and an empty sheet, and it destroys the
 * textures it created after each test. Name sets are kept in variables and passed again, because
 * the setters fill in the companion names on first use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/ShaderPropertySheet.h"
#include "graphics/shaders/TexEnv.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/shaders/tests/TextureTakingId.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture.h"

namespace
{
    // A texture without device data whose reported properties are plain public fields. A test
    // changes them before binding, because the sheet copies the values into its record at that
    // moment.
    class SheetTestTexture : public Texture
    {
        VISTREL_CLASS(SheetTestTexture, Texture)
    public:
        explicit SheetTestTexture(MemLabelId label) : Texture(label) {}

        int32_t GetImageWidth() const override { return width; }
        int32_t GetImageHeight() const override { return height; }
        int32_t GetDimension() const override { return dimension; }
        int32_t GetVRUsage() const override { return vrUsage; }
        bool GetBindTextureMS() const override { return bindMultisampled; }
        void UnloadFromDevice(bool) override {}
        void ReloadToDevice() override {}
        bool ExtractImage(Image&, int32_t, bool, int32_t) const override { return false; }

        // Keeps the texel size in step with the dimensions, since the sheet publishes both in one
        // vector: 64 by 32 gives 1/64, 1/32, 64, 32. Both arguments must be nonzero because they
        // are divisors.
        void Resize(int32_t w, int32_t h)
        {
            width = w;
            height = h;
            SetTexelSize(1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
        }

        // Dimension 2 equals kDimension2D, so a new texture binds as a flat one unless the test
        // says otherwise.
        int32_t width = 1, height = 1, dimension = 2, vrUsage = 0;
        bool bindMultisampled = false;
    };

    // Other values turn up where a record stores a dimension: 0 after binding null, -1 for a
    // declared property that has not been bound yet, and a declared dimension of 1 for a property
    // that a setter created without any declaration.
    constexpr int32_t kDimension2D = 2;
    constexpr int32_t kDimension3D = 3;
    constexpr int32_t kDimensionCube = 4;
    constexpr int32_t kLinear = 1;
    constexpr int32_t kGamma = 0;

    FastPropertyName Name(const std::string& text)
    {
        return FastPropertyName(text.c_str());
    }

    // Fills in just the texture's own name. The first setter that gets the set derives the
    // companion names and writes them into it, which is why callers need a modifiable variable and
    // can reuse it.
    TextureNameSet Names(const char* texture)
    {
        return { Name(texture), FastPropertyName(), FastPropertyName(), FastPropertyName() };
    }

    // Copies the record out of the sheet's byte buffer with memcpy, so nothing depends on the
    // alignment of the offset. A missing property fails the test but still returns a zeroed
    // record, which looks like an unbound texture; the expectation is what tells the two apart.
    TexEnv EnvOf(const ShaderPropertySheet& sheet, const char* texture)
    {
        const int32_t offset = sheet.GetPropertyOffset(Name(texture), kShaderPropertyTexture);
        EXPECT_GE(offset, 0) << texture;
        TexEnv env{};
        if (offset >= 0)
            std::memcpy(&env, sheet.GetValueData() + offset, sizeof(env));
        return env;
    }

    // Returns the four floats exactly as stored, with no colour conversion. A missing vector gives
    // an empty result, which differs from four zeros and lets a test assert that a companion was
    // never created.
    std::vector<float> VectorOf(const ShaderPropertySheet& sheet, const std::string& name)
    {
        const int32_t offset = sheet.GetPropertyOffset(Name(name), kShaderPropertyVector);
        if (offset < 0)
            return {};
        std::vector<float> value(4);
        std::memcpy(value.data(), sheet.GetValueData() + offset, 4 * sizeof(float));
        return value;
    }

    // The name must exist in the sheet: a failed lookup gives a negative index, and that is passed
    // on here without a check.
    uint32_t DescriptorOf(const ShaderPropertySheet& sheet, const std::string& name)
    {
        return sheet.GetDescriptor(sheet.FindPropertyIndex(Name(name), kShaderPropertyVector));
    }

    // The vector names in index order.
    std::vector<std::string> VectorNames(const ShaderPropertySheet& sheet)
    {
        std::vector<std::string> names;
        // Properties of one type sit next to each other, and the end is exclusive. These indices
        // run over the whole sheet, while the companion indices inside a TexEnv count from the
        // start of the vector range.
        for (int32_t i = sheet.GetTypeBegin(kShaderPropertyVector); i < sheet.GetTypeEnd(kShaderPropertyVector); ++i)
            names.push_back(sheet.GetPropertyName(i).GetName());
        return names;
    }

    // Layout is scale x, scale y, offset x, offset y, so this is the identity transform.
    const std::vector<float> kUnitScale = { 1, 1, 0, 0 };
    // What the texel size becomes when nothing is bound: all ones, not zeros.
    const std::vector<float> kNeutralTexelSize = { 1, 1, 1, 1 };
    // Has the same numbers as kUnitScale but stands for HDR decode values that change nothing. The
    // two are kept apart so that an assertion shows which companion it means.
    const std::vector<float> kPlainHDR = { 1, 1, 0, 0 };

    class SheetTexturesTest : public ::testing::Test
    {
    protected:
        // The name table has to be set up before the first FastPropertyName is built from text,
        // and once for the suite is enough.
        static void SetUpTestSuite() { InitPropertyNameTable(); }
        // Runs before the fixture's members are destroyed, so the stub device is still current
        // while the textures are torn down.
        void TearDown() override
        {
            for (Texture* texture : m_Textures)
                Object::DestroyAndUnregister(texture);
        }

        // Creates the object through its type info, as the object system requires for
        // registration, and records it before returning, so cleanup happens even if the test fails
        // right afterwards. T must derive from Texture to fit the list.
        template<typename T>
        T& NewObject()
        {
            auto* object = static_cast<T*>(Object::CreateOfType(T::GetTypeInfo(), &T::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            m_Textures.push_back(object);
            return *object;
        }

        // Registers the texture so that it has an id, which is what a record stores in place of a
        // pointer.
        SheetTestTexture& NewTexture(int32_t width, int32_t height)
        {
            SheetTestTexture& texture = NewObject<SheetTestTexture>();
            texture.Resize(width, height);
            texture.RegisterTextureID();
            return texture;
        }

        // Sets the size but, unlike NewTexture, does no id registration of its own. Tests compare
        // against whatever id the render texture reports.
        RenderTexture& NewRenderTexture(int32_t width, int32_t height)
        {
            RenderTexture& texture = NewObject<RenderTexture>();
            texture.SetWidth(width);
            texture.SetHeight(height);
            return texture;
        }

        // Declaration order matters: the scope on the next line takes a reference to this device,
        // so the device must be built before it and destroyed after it.
        StubGfxDevice m_Device;
        CurrentGfxDeviceScope m_CurrentDevice{ m_Device };
        // Gives each test a known starting colour space. A test that needs linear nests another
        // scope inside this one.
        ColorSpaceScope m_ColorSpace{ kGamma };
        std::vector<Texture*> m_Textures;
        ShaderPropertySheet m_Sheet{ MemLabelId::Shader };
    };
}

VISTREL_IMPLEMENT_CLASS(SheetTestTexture, 900461, {});

// Follows one texture property through creation, scaling and unbinding, checking the record and
// its companions at each stage.
TEST_F(SheetTexturesTest, SetTextureAddsThreeCompanionsAfterTheVectorsAndBindsTheTexture)
{
    const float tint[4] = { 0.5f, 0.5f, 0.5f, 1 };
    // An ordinary vector added first pushes the companions to indices 1 to 3. Without it they
    // would start at 0, and an index counted from the wrong place would be harder to spot. It also
    // shows that the companion bit is not set on plain vectors.
    m_Sheet.SetVector(Name("_Tint"), tint, 0);
    SheetTestTexture& texture = NewTexture(64, 32);
    texture.vrUsage = 2;
    TextureNameSet names = Names("_MainTex");
    m_Sheet.SetTexture(names, &texture);

    EXPECT_EQ(VectorNames(m_Sheet), (std::vector<std::string>{ "_Tint", "_MainTex_ST", "_MainTex_TexelSize", "_MainTex_HDR" }));
    EXPECT_EQ(VectorOf(m_Sheet, "_MainTex_ST"), kUnitScale);
    EXPECT_EQ(VectorOf(m_Sheet, "_MainTex_TexelSize"), (std::vector<float>{ 1.0f / 64, 1.0f / 32, 64, 32 }));
    EXPECT_EQ(VectorOf(m_Sheet, "_MainTex_HDR"), kPlainHDR);
    for (const char* companion : { "_MainTex_ST", "_MainTex_TexelSize", "_MainTex_HDR" })
        EXPECT_NE(DescriptorOf(m_Sheet, companion) & ShaderPropertyDescriptor::kCompanion, 0u) << companion;
    EXPECT_EQ(DescriptorOf(m_Sheet, "_Tint") & ShaderPropertyDescriptor::kCompanion, 0u);

    const TexEnv env = EnvOf(m_Sheet, "_MainTex");
    EXPECT_EQ(env.texture, texture.GetTextureID());
    EXPECT_EQ(env.dimension, kDimension2D);
    EXPECT_EQ(env.declaredDimension, 1);
    EXPECT_EQ(env.vrUsage, 2);
    EXPECT_EQ(env.multisampled, 0);
    EXPECT_EQ(env.defaultTextureName.index, -1);
    // Indices count from the first vector, so "_Tint" comes first.
    EXPECT_EQ(env.scaleOffsetIndex, 1);
    EXPECT_EQ(env.texelSizeIndex, 2);
    EXPECT_EQ(env.hdrDecodeIndex, 3);
    // The set started with just the texture name, so this proves that SetTexture wrote the derived
    // names back into it.
    EXPECT_EQ(names.texelSizeName, Name("_MainTex_TexelSize"));

    // Unbinding refreshes texel size and HDR decode but leaves the scale/offset alone.
    const float scale[2] = { 2, 3 }, offset[2] = { 0.25f, 0.5f };
    // The scale has to differ from the default before unbinding, otherwise an untouched "_ST"
    // could not be told from one that was reset to 1, 1, 0, 0.
    m_Sheet.SetTextureScaleOffset(names, scale, offset);
    m_Sheet.SetTexture(names, nullptr);
    EXPECT_EQ(EnvOf(m_Sheet, "_MainTex").texture, 0);
    EXPECT_EQ(EnvOf(m_Sheet, "_MainTex").dimension, 0);
    EXPECT_EQ(VectorOf(m_Sheet, "_MainTex_TexelSize"), kNeutralTexelSize);
    EXPECT_EQ(VectorOf(m_Sheet, "_MainTex_ST"), (std::vector<float>{ 2, 3, 0.25f, 0.5f }));
    EXPECT_EQ(VectorNames(m_Sheet).size(), 4u);
}

// The decode values depend on three inputs together, and the first three rows change one at a
// time. Usage 2 with texture colour space 1 under linear gives 34.493242, which is 5 to the power
// 2.2, with exponent 2.2. Switching either colour space to 0 brings back 5 with exponent 1.
TEST_F(SheetTexturesTest, HDRCompanionFollowsUsageModeAndActiveColorSpaceAndIsStoredRaw)
{
    struct Case
    {
        int32_t usageMode;
        int32_t textureColorSpace;
        int32_t activeColorSpace;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { 2, 1, kLinear, { 34.493242f, 2.2f, 0, 1 } },
        { 2, 1, kGamma, { 5, 1, 0, 1 } },
        { 2, 0, kLinear, { 5, 1, 0, 1 } },
        { 7, 1, kLinear, { 4.5947938f, 1, 0, 0 } },
        { 4, 0, kGamma, { 2, 1, -1, 0 } },
        { 0, 1, kLinear, { 1, 1, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        // Must be in place before SetTexture, because the decode values are worked out when the
        // texture is bound. It ends with each pass, so a row cannot affect the next one.
        ColorSpaceScope space(c.activeColorSpace);
        SheetTestTexture& texture = NewTexture(4, 4);
        texture.SetUsageMode(c.usageMode);
        texture.SetColorSpaceNoApply(c.textureColorSpace);
        // A new sheet per row means the value read back was written by this row and is not left
        // over from an earlier one.
        ShaderPropertySheet sheet(MemLabelId::Shader);
        TextureNameSet names = Names("_Sky");
        sheet.SetTexture(names, &texture);
        // In linear space a converted value would differ from the published one.
        const std::vector<float> stored = VectorOf(sheet, "_Sky_HDR");
        ASSERT_EQ(stored.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(stored[i], c.expected[i]) << c.usageMode << " " << c.textureColorSpace << " " << c.activeColorSpace << " [" << i << "]";
    }
}

// An explicit id replaces the texture's own in the record, while the other fields, such as the
// multisample flag, still come from the texture object.
TEST_F(SheetTexturesTest, IdOverrideAndMultisampleFlagReachTheRecord)
{
    SheetTestTexture& texture = NewTexture(8, 8);
    texture.bindMultisampled = true;
    TextureNameSet names = Names("_Override");
    m_Sheet.SetTextureWithId(names, &texture, 777);
    EXPECT_EQ(EnvOf(m_Sheet, "_Override").texture, 777);
    EXPECT_EQ(EnvOf(m_Sheet, "_Override").multisampled, 1);
    // The lookup works from the stored id, so 777 does not lead back to the texture that was
    // passed in.
    EXPECT_EQ(m_Sheet.GetTexture(Name("_Override")), nullptr);

    // Id 0 means no override: the texture's own id is stored, and the lookup finds the object
    // again.
    m_Sheet.SetTextureWithId(names, &texture, 0);
    EXPECT_EQ(EnvOf(m_Sheet, "_Override").texture, texture.GetTextureID());
    EXPECT_EQ(m_Sheet.GetTexture(Name("_Override")), &texture);
    EXPECT_EQ(m_Sheet.GetTexture(Name("_Absent")), nullptr);
}

// The block setter writes texel size and HDR decode but no scale and offset, so "_ST" is absent
// and its index stays -1. The raw setter writes the record alone.
TEST_F(SheetTexturesTest, BlockAndRawSettersCreateOnlyTheCompanionsTheyWrite)
{
    SheetTestTexture& texture = NewTexture(16, 8);
    m_Sheet.SetBlockTexture(Name("_BlockTex"), &texture);
    EXPECT_EQ(VectorNames(m_Sheet), (std::vector<std::string>{ "_BlockTex_TexelSize", "_BlockTex_HDR" }));
    EXPECT_EQ(VectorOf(m_Sheet, "_BlockTex_TexelSize"), (std::vector<float>{ 1.0f / 16, 1.0f / 8, 16, 8 }));
    const TexEnv block = EnvOf(m_Sheet, "_BlockTex");
    EXPECT_EQ(block.texture, texture.GetTextureID());
    EXPECT_EQ(block.declaredDimension, 1);
    EXPECT_EQ(block.scaleOffsetIndex, -1);
    EXPECT_EQ(block.texelSizeIndex, 0);

    ShaderPropertySheet raw(MemLabelId::Shader);
    raw.SetTextureRaw(Name("_RawTex"), 55, kDimension3D, 1);
    EXPECT_EQ(raw.GetTypeEnd(kShaderPropertyVector) - raw.GetTypeBegin(kShaderPropertyVector), 0);
    const TexEnv env = EnvOf(raw, "_RawTex");
    const int32_t fields[] = { env.texture, env.dimension, env.declaredDimension, env.vrUsage, env.multisampled,
                               env.defaultTextureName.index, env.scaleOffsetIndex, env.texelSizeIndex, env.hdrDecodeIndex };
    // Id 55, dimension 3, declared dimension 1 and VR usage 1, then no multisampling. The four -1
    // entries are the empty default name and the three companion indices that were never assigned.
    EXPECT_EQ(std::vector<int32_t>(std::begin(fields), std::end(fields)), (std::vector<int32_t>{ 55, 3, 1, 1, 0, -1, -1, -1, -1 }));
}

// Values very close to identity are snapped to it, but a pair changes only if both of its members
// are close. Scale 1.0000005, 1 becomes 1, 1, while 1.0000005, 2 is stored as given. Scale and
// offset are judged separately: in the third row the scale is identity and the offset keeps its
// 0.5. The comparison is exact, so a missed or unwanted snap shows up.
TEST_F(SheetTexturesTest, ScaleOffsetSnapsEachPairOnlyTogether)
{
    struct Case
    {
        float scale[2];
        float offset[2];
        std::vector<float> expected;
    };
    const Case cases[] = {
        { { 1.0000005f, 1 }, { 0, 0 }, { 1, 1, 0, 0 } },
        { { 1.0000005f, 2 }, { 0, 0 }, { 1.0000005f, 2, 0, 0 } },
        { { 1, 1 }, { 0, 0.5f }, { 1, 1, 0, 0.5f } },
        { { 1, 0.9999995f }, { 1e-7f, -1e-7f }, { 1, 1, 0, 0 } },
        { { 3, 4 }, { 1e-7f, 0.5f }, { 3, 4, 1e-7f, 0.5f } },
    };
    for (const Case& c : cases)
    {
        // All rows write to the same property, so each one must also replace what the row before
        // it left in "_Tiled_ST".
        TextureNameSet names = Names("_Tiled");
        m_Sheet.SetTextureScaleOffset(names, c.scale, c.offset);
        EXPECT_EQ(VectorOf(m_Sheet, "_Tiled_ST"), c.expected) << c.scale[0] << " " << c.offset[1];
    }

    // The combined setter binds as well.
    SheetTestTexture& texture = NewTexture(2, 2);
    TextureNameSet names = Names("_Tiled");
    const float scale[2] = { 2, 2 }, offset[2] = { 0.5f, 0 };
    m_Sheet.SetTextureWithScaleOffset(names, &texture, scale, offset);
    EXPECT_EQ(EnvOf(m_Sheet, "_Tiled").texture, texture.GetTextureID());
    EXPECT_EQ(VectorOf(m_Sheet, "_Tiled_ST"), (std::vector<float>{ 2, 2, 0.5f, 0 }));
}

// A mismatch between declared and actual dimension is reported but does not block the assignment:
// a 2D texture put on a cube property logs one error, and the record still takes its id and its
// dimension 2.
TEST_F(SheetTexturesTest, DeclaredDimensionRejectsOtherTexturesButStoresThem)
{
    SheetTestTexture& flat = NewTexture(4, 4);
    SheetTestTexture& cube = NewTexture(4, 4);
    cube.dimension = kDimensionCube;
    TextureNameSet names = Names("_Cube");
    const DeclaredTextureDefault declared = { kDimensionCube, Name("white") };
    // Declaring a property creates the record and all three companions before any texture is
    // bound.
    m_Sheet.AddTextureWithDefaults(names, &declared);
    const TexEnv added = EnvOf(m_Sheet, "_Cube");
    EXPECT_EQ(added.texture, 0);
    EXPECT_EQ(added.dimension, -1);
    EXPECT_EQ(added.declaredDimension, kDimensionCube);
    EXPECT_EQ(added.defaultTextureName, Name("white"));
    EXPECT_EQ(VectorNames(m_Sheet), (std::vector<std::string>{ "_Cube_ST", "_Cube_TexelSize", "_Cube_HDR" }));

    LogCapture log;
    m_Sheet.SetTexture(names, &flat);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Error assigning 2D texture to CUBE texture property '_Cube': Dimensions must match");
    EXPECT_EQ(EnvOf(m_Sheet, "_Cube").texture, flat.GetTextureID());
    EXPECT_EQ(EnvOf(m_Sheet, "_Cube").dimension, kDimension2D);

    log.Clear();
    m_Sheet.SetTexture(names, &cube);
    // Null has no dimension to compare, so unbinding logs nothing, and the declared default name
    // survives it.
    m_Sheet.SetTexture(names, nullptr);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(EnvOf(m_Sheet, "_Cube").defaultTextureName, Name("white"));
}

// A second declaration reuses the existing property and its companions. It replaces the declared
// dimension and default name and also resets the scale and offset.
TEST_F(SheetTexturesTest, ATextureDeclaredTwiceKeepsOnePropertyWithTheLaterDefaults)
{
    TextureNameSet names = Names("_MainTex");
    const DeclaredTextureDefault first = { kDimension2D, Name("white") };
    const DeclaredTextureDefault second = { kDimension3D, Name("black") };
    m_Sheet.AddTextureWithDefaults(names, &first);
    const float scale[2] = { 2, 2 }, offset[2] = { 0.5f, 0 };
    // Moves "_ST" away from identity so that the reset done by the second declaration is visible:
    // 2, 2, 0.5, 0 goes back to 1, 1, 0, 0.
    m_Sheet.SetTextureScaleOffset(names, scale, offset);
    TextureNameSet again = Names("_MainTex");
    m_Sheet.AddTextureWithDefaults(again, &second);

    EXPECT_EQ(m_Sheet.GetTypeEnd(kShaderPropertyTexture) - m_Sheet.GetTypeBegin(kShaderPropertyTexture), 1);
    EXPECT_EQ(VectorNames(m_Sheet), (std::vector<std::string>{ "_MainTex_ST", "_MainTex_TexelSize", "_MainTex_HDR" }));
    const TexEnv env = EnvOf(m_Sheet, "_MainTex");
    EXPECT_EQ(env.declaredDimension, kDimension3D);
    EXPECT_EQ(env.defaultTextureName, Name("black"));
    EXPECT_EQ(VectorOf(m_Sheet, "_MainTex_ST"), kUnitScale);
}

// A copy brings over the record and the companion values, but not the cached indices, which
// describe positions in the source sheet.
TEST_F(SheetTexturesTest, CopyTextureFromBringsTheSourceCompanionsAndForgetsCachedIndices)
{
    SheetTestTexture& texture = NewTexture(32, 16);
    ShaderPropertySheet source(MemLabelId::Shader);
    const float first[4] = { 9, 9, 9, 9 };
    // This vector exists in the source alone and sits ahead of the companions there, so the
    // source's indices would point at the wrong places in the target.
    source.SetVector(Name("_First"), first, 0);
    TextureNameSet sourceNames = Names("_Copied");
    const float scale[2] = { 2, 3 }, offset[2] = { 0.25f, 0.5f };
    source.SetTextureWithScaleOffset(sourceNames, &texture, scale, offset);
    source.SetBlockTexture(Name("_BlockOnly"), &texture);

    TextureNameSet names = Names("_Copied");
    m_Sheet.CopyTextureFrom(names, source);
    const TexEnv copied = EnvOf(m_Sheet, "_Copied");
    EXPECT_EQ(copied.texture, texture.GetTextureID());
    EXPECT_EQ(copied.dimension, kDimension2D);
    // With -1 in the record, the next setter has to look the companion up by name and cannot trust
    // a stale position.
    EXPECT_EQ(copied.scaleOffsetIndex, -1);
    EXPECT_EQ(copied.texelSizeIndex, -1);
    EXPECT_EQ(copied.hdrDecodeIndex, -1);
    EXPECT_EQ(VectorOf(m_Sheet, "_Copied_ST"), (std::vector<float>{ 2, 3, 0.25f, 0.5f }));
    EXPECT_EQ(VectorOf(m_Sheet, "_Copied_TexelSize"), (std::vector<float>{ 1.0f / 32, 1.0f / 16, 32, 16 }));
    EXPECT_NE(DescriptorOf(m_Sheet, "_Copied_TexelSize") & ShaderPropertyDescriptor::kCompanion, 0u);

    // A source without "_ST" leaves the default one the target adds.
    TextureNameSet blockNames = Names("_BlockOnly");
    m_Sheet.CopyTextureFrom(blockNames, source);
    EXPECT_EQ(VectorOf(m_Sheet, "_BlockOnly_ST"), kUnitScale);
    EXPECT_EQ(VectorOf(m_Sheet, "_BlockOnly_TexelSize"), (std::vector<float>{ 1.0f / 32, 1.0f / 16, 32, 16 }));

    // The next write finds the copied companion by name instead of adding another.
    const size_t vectors = VectorNames(m_Sheet).size();
    const float rescale[2] = { 5, 5 };
    m_Sheet.SetTextureScaleOffset(names, rescale, offset);
    EXPECT_EQ(VectorNames(m_Sheet).size(), vectors);
    EXPECT_EQ(VectorOf(m_Sheet, "_Copied_ST"), (std::vector<float>{ 5, 5, 0.25f, 0.5f }));

    // Copying a texture the source does not have logs its name and leaves the target without that
    // property.
    LogCapture log;
    TextureNameSet missing = Names("_NotInSource");
    m_Sheet.CopyTextureFrom(missing, source);
    EXPECT_TRUE(log.Contains("_NotInSource"));
    EXPECT_LT(m_Sheet.FindPropertyIndex(Name("_NotInSource"), kShaderPropertyTexture), 0);
}

// A colour already stored linear must not be converted again when it is copied onto an existing colour.
TEST_F(SheetTexturesTest, CopyVectorFromCopiesRawWithColorAndCompanionBits)
{
    // Linear must be active, since that is when storing a colour converts it and a second
    // conversion would change the value.
    ColorSpaceScope linear(kLinear);
    ShaderPropertySheet source(MemLabelId::Shader);
    const float color[4] = { 0.5f, 0.25f, 0.75f, 1 };
    // The returned index belongs to the source sheet, which is how CopyVectorFrom addresses the
    // property.
    const int32_t index = source.SetVector(Name("_Glow"), color, kShaderPropertyColor);
    const std::vector<float> stored = VectorOf(source, "_Glow");

    m_Sheet.CopyVectorFrom(source, index);
    // The first copy adds the property and this one overwrites it. The value must equal the stored
    // one on both paths.
    m_Sheet.CopyVectorFrom(source, index);
    EXPECT_EQ(VectorOf(m_Sheet, "_Glow"), stored);
    EXPECT_NE(DescriptorOf(m_Sheet, "_Glow") & ShaderPropertyDescriptor::kColor, 0u);
    EXPECT_EQ(DescriptorOf(m_Sheet, "_Glow") & ShaderPropertyDescriptor::kCompanion, 0u);
}

// Covers the setters that work without a texture object: the caller supplies the id, sizes and
// decode values, and they go into the record and companions unchanged.
TEST_F(SheetTexturesTest, BindingRecordsAndRawIdsSetCompanionsDirectly)
{
    const TextureBinding binding = { 42, kDimension3D, 1, 1, { 0.5f, 0.25f, 2, 4 }, { 3, 2, 1, 0 } };
    struct Case
    {
        const char* what;
        const TextureBinding* binding;
        // Texture, dimension, VR usage, multisampled.
        std::vector<int32_t> bound;
        std::vector<float> texelSize, hdr;
    };
    const Case cases[] = {
        { "record", &binding, { 42, kDimension3D, 1, 1 }, { 0.5f, 0.25f, 2, 4 }, { 3, 2, 1, 0 } },
        { "null record", nullptr, { 0, 0, 0, 0 }, kNeutralTexelSize, kPlainHDR },
    };
    // Both rows use the same property, so the null record has to overwrite everything the first
    // one wrote, HDR values included.
    for (const Case& c : cases)
    {
        TextureNameSet names = Names("_Params");
        m_Sheet.SetTextureWithParams(names, c.binding);
        const TexEnv env = EnvOf(m_Sheet, "_Params");
        EXPECT_EQ((std::vector<int32_t>{ env.texture, env.dimension, env.vrUsage, env.multisampled }), c.bound) << c.what;
        EXPECT_EQ(VectorOf(m_Sheet, "_Params_TexelSize"), c.texelSize) << c.what;
        EXPECT_EQ(VectorOf(m_Sheet, "_Params_HDR"), c.hdr) << c.what;
    }

    TextureNameSet names = Names("_FromId");
    m_Sheet.SetTextureFromId(names, 9, 128, 64, 1.0f / 128, 1.0f / 64);
    EXPECT_EQ(EnvOf(m_Sheet, "_FromId").texture, 9);
    EXPECT_EQ(EnvOf(m_Sheet, "_FromId").dimension, kDimension2D);
    EXPECT_EQ(VectorOf(m_Sheet, "_FromId_TexelSize"), (std::vector<float>{ 1.0f / 128, 1.0f / 64, 128, 64 }));
    EXPECT_EQ(VectorOf(m_Sheet, "_FromId_HDR"), kPlainHDR);
    // With id 0 the sizes passed in are ignored: the texel size becomes neutral and not 1/128,
    // 1/64, 128, 64.
    m_Sheet.SetTextureFromId(names, 0, 128, 64, 1.0f / 128, 1.0f / 64);
    EXPECT_EQ(EnvOf(m_Sheet, "_FromId").texture, 0);
    EXPECT_EQ(VectorOf(m_Sheet, "_FromId_TexelSize"), kNeutralTexelSize);
}

// SetTexEnv takes companion indices as given; one this sheet never handed out is looked up again by name.
TEST_F(SheetTexturesTest, SetTexEnvOverwritesTheRecordAndForeignIndicesAreRepaired)
{
    SheetTestTexture& texture = NewTexture(8, 4);
    TextureNameSet names = Names("_Env");
    m_Sheet.SetTexture(names, &texture);
    // The sheet holds three vectors, with valid indices 0 to 2. So 99 and 1000 lie past the end
    // and -7 before the start, which covers both ways of being out of range.
    const TexEnv foreign = { 5, kDimension2D, 1, 0, 0, FastPropertyName(), 99, -7, 1000 };
    m_Sheet.SetTexEnv(Name("_Env"), foreign);
    // The bad index is stored as it came; the repair waits until a setter needs the companion.
    EXPECT_EQ(EnvOf(m_Sheet, "_Env").scaleOffsetIndex, 99);
    EXPECT_EQ(EnvOf(m_Sheet, "_Env").texture, 5);

    const float scale[2] = { 4, 4 }, offset[2] = { 0, 0 };
    // Two calls are needed to reach all three companions: this one uses the scale and offset
    // index, and SetTexture uses those for texel size and HDR decode.
    m_Sheet.SetTextureScaleOffset(names, scale, offset);
    m_Sheet.SetTexture(names, nullptr);
    // Still three names, so the lookup found the existing vectors and did not append duplicates.
    EXPECT_EQ(VectorNames(m_Sheet), (std::vector<std::string>{ "_Env_ST", "_Env_TexelSize", "_Env_HDR" }));
    EXPECT_EQ(VectorOf(m_Sheet, "_Env_ST"), (std::vector<float>{ 4, 4, 0, 0 }));
    EXPECT_EQ(VectorOf(m_Sheet, "_Env_TexelSize"), kNeutralTexelSize);
    EXPECT_EQ(EnvOf(m_Sheet, "_Env").scaleOffsetIndex, 0);
}

// Clearing by id is weaker than binding null. Just the id becomes 0; the dimension stays 2 and the
// texel size stays 0.125, 0.125, 8, 8, where a null bind would reset both.
TEST_F(SheetTexturesTest, ClearTextureIdUnbindsOnlyThatTextureAndKeepsCompanions)
{
    SheetTestTexture& doomed = NewTexture(8, 8);
    SheetTestTexture& kept = NewTexture(8, 8);
    TextureNameSet a = Names("_A"), b = Names("_B");
    m_Sheet.SetTexture(a, &doomed);
    m_Sheet.SetTexture(b, &kept);

    m_Sheet.ClearTextureId(doomed.GetTextureID());
    EXPECT_EQ(EnvOf(m_Sheet, "_A").texture, 0);
    EXPECT_EQ(EnvOf(m_Sheet, "_A").dimension, kDimension2D);
    EXPECT_EQ(m_Sheet.GetTexture(Name("_A")), nullptr);
    EXPECT_EQ(VectorOf(m_Sheet, "_A_TexelSize"), (std::vector<float>{ 0.125f, 0.125f, 8, 8 }));
    EXPECT_EQ(m_Sheet.GetTexture(Name("_B")), &kept);
}

// Only the global sheet is told when a texture goes; every other sheet keeps its
// id, which the allocator later hands to a new texture.
TEST_F(SheetTexturesTest, SheetsHoldingADestroyedTextureNeverReachTheTextureThatTakesItsId)
{
    // Created by hand and not through NewTexture, because the test destroys it partway through. If
    // it were in m_Textures, TearDown would destroy it a second time.
    auto* gone = static_cast<SheetTestTexture*>(
        Object::CreateOfType(SheetTestTexture::GetTypeInfo(), &SheetTestTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    gone->Resize(4, 4);
    gone->RegisterTextureID();
    // Read while the texture is still alive; it is needed later to find out when the id is handed
    // out again.
    const TextureID goneId = gone->GetTextureID();
    const FastPropertyName tex = Name("_Tex");

    // Five holders come to carry the same id by different routes: a normal bind, a block bind, a
    // bare id, copied properties and a copy-constructed sheet. Each must notice that the id went
    // stale.
    ShaderPropertySheet block(MemLabelId::Shader), raw(MemLabelId::Shader), copied(MemLabelId::Shader);
    TextureNameSet names = Names("_Tex");
    m_Sheet.SetTexture(names, gone);
    block.SetBlockTexture(tex, gone);
    raw.SetTextureRaw(tex, goneId, kDimension2D, 0);
    copied.CopyProperties(block);
    ShaderPropertySheet copy(MemLabelId::Shader, m_Sheet);
    Object::DestroyAndUnregister(gone);

    SheetTestTexture* taker = NewTextureTakingId<SheetTestTexture>(goneId);
    // The rest of the test means nothing unless the id was really reused, so it stops here if it
    // was not.
    ASSERT_NE(taker, nullptr) << "the destroyed texture's id came back";
    // Handed to the fixture right after the null check, so the new texture is cleaned up however
    // the test ends.
    m_Textures.push_back(taker);

    struct Case
    {
        const char* holder;
        ShaderPropertySheet& sheet;
    } cases[] = { { "a sheet", m_Sheet }, { "a property block", block }, { "a raw id", raw }, { "a block copied into another sheet", copied },
                  { "a copy of a sheet", copy } };
    for (Case& c : cases)
    {
        // The id in the record now belongs to a live texture, so matching ids alone would return
        // the wrong object. The result must be null.
        EXPECT_EQ(c.sheet.GetTexture(tex), nullptr) << c.holder;
        // A later write elsewhere in the sheet must not make the old id count as current.
        c.sheet.SetBlockTexture(Name("_Other"), taker);
        EXPECT_EQ(c.sheet.GetTexture(tex), nullptr) << c.holder;
        // EnvOf reads the raw record, so this shows that the old id itself is gone by now and not
        // merely hidden by GetTexture.
        EXPECT_EQ(EnvOf(c.sheet, "_Tex").texture, 0) << c.holder << ": the record pass application binds";
        EXPECT_EQ(c.sheet.GetTexture(Name("_Other")), taker) << c.holder;
        // The new owner of the id binds like any texture.
        c.sheet.SetBlockTexture(tex, taker);
        EXPECT_EQ(c.sheet.GetTexture(tex), taker) << c.holder;
    }
}

// A render texture can expose several ids, and the setter stores the one for the requested
// sub-element.
TEST_F(SheetTexturesTest, RenderTextureBindsTheRequestedSubElement)
{
    RenderTexture& target = NewRenderTexture(40, 20);
    TextureNameSet names = Names("_Target");
    m_Sheet.SetRenderTexture(names, &target, kRTSubElementColor);
    EXPECT_EQ(EnvOf(m_Sheet, "_Target").texture, target.GetTextureID());
    EXPECT_EQ(EnvOf(m_Sheet, "_Target").dimension, kDimension2D);
    EXPECT_EQ(VectorOf(m_Sheet, "_Target_TexelSize"), (std::vector<float>{ 1.0f / 40, 1.0f / 20, 40, 20 }));

    // A sub-element without a texture id unbinds.
    ASSERT_EQ(target.GetTextureIDForSubElement(kRTSubElementStencil), 0);
    // The previous bind left a real id and the size 40 by 20 behind, so both the 0 and the neutral
    // texel size must come from this call.
    m_Sheet.SetRenderTexture(names, &target, kRTSubElementStencil);
    EXPECT_EQ(EnvOf(m_Sheet, "_Target").texture, 0);
    EXPECT_EQ(VectorOf(m_Sheet, "_Target_TexelSize"), kNeutralTexelSize);

    m_Sheet.SetBlockRenderTexture(Name("_BlockTarget"), &target, kRTSubElementDefault);
    EXPECT_EQ(EnvOf(m_Sheet, "_BlockTarget").texture, target.GetTextureID());
    // The empty result means that the block variant created no "_ST", the same as for ordinary
    // textures.
    EXPECT_EQ(VectorOf(m_Sheet, "_BlockTarget_ST"), std::vector<float>{});
}

// The path the managed global-property setter and the cameras take: scale and offset back to identity.
TEST_F(SheetTexturesTest, RenderTextureAsTexturePropertyResetsScaleAndOffset)
{
    RenderTexture& target = NewRenderTexture(40, 20);
    TextureNameSet names = Names("_Grabbed");
    const float scale[2] = { 3, 3 }, offset[2] = { 0.5f, 0.5f };
    // Starts from a scale and offset that are not identity, so that the reset by
    // SetAsTextureProperty can be seen.
    m_Sheet.SetTextureScaleOffset(names, scale, offset);

    RenderTexture::SetAsTextureProperty(target, Name("_Grabbed"), m_Sheet);
    EXPECT_EQ(EnvOf(m_Sheet, "_Grabbed").texture, target.GetTextureID());
    EXPECT_EQ(VectorOf(m_Sheet, "_Grabbed_ST"), kUnitScale);
    EXPECT_EQ(VectorOf(m_Sheet, "_Grabbed_TexelSize"), (std::vector<float>{ 1.0f / 40, 1.0f / 20, 40, 20 }));
}
