/*
 * Creates the engine's builtin textures on a test device and checks their texels, formats, names
 * and the device properties that point at them. The fixture saves the graphics capabilities, lets
 * each test change them before CreateBuiltinTextures, which decides from them what to make, and
 * afterwards destroys the textures and puts the capabilities back. Tests reach a texture through
 * its getter or through its slot in the device's builtin table. A separate test without the
 * fixture covers what a texture slot does when dimensions disagree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/GpuProgramParamBlock.h"
#include "graphics/shaders/GpuProgramValueStream.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/textures/BuiltinTextureTexels.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/FlatTexture.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"

namespace
{
class BuiltinTexturesTest : public Texture2DTest
{
protected:
    void SetUp() override
    {
        Texture2DTest::SetUp();
        // Saved after the base set-up, so TearDown returns to the state that set-up left behind
        // and not to an earlier one.
        m_SavedCaps = GetGraphicsCaps();
        // Marks the formats 21, 45 and 48 as sampleable, which the attenuation and roughness
        // tables are expected to use in the tests below. Bits already set for them are kept.
        for (GraphicsFormat format : {21, 45, 48})
            GetGraphicsCaps().formatUsage[format] |= 1u << kUsageSample;
    }
    void TearDown() override
    {
        // Comes first, because finding the textures needs the device's table, which is still there
        // before the base class tears down.
        DestroyBuiltins();
        GetGraphicsCaps() = m_SavedCaps;
        Texture2DTest::TearDown();
    }
    // Points at the first texel of mip 0. The memory belongs to the texture, so the pointer must
    // not be used after DestroyBuiltins.
    static const uint8_t* Bytes(Texture2D* texture) { return texture->GetSharedTextureData()->GetData(); }
    // The object system keeps builtins for the whole run; tests destroy theirs.
    void DestroyBuiltins()
    {
        // A set, because one texture can be found by several routes: slots 0 and 14 both hold the
        // white texture, and destroying it twice would touch freed memory.
        std::set<Texture*> made = {GetHaloTexture(), GetAttenuationTexture()};
        for (int32_t dimension = 2; dimension <= 6; ++dimension)
            made.insert(GetDefaultTextureObjectForDimension(dimension));
        // Some builtins, such as the ramp in slot 7, are reached here through the device's table,
        // so each slot is looked up by ID.
        for (int32_t i = 0; i < 24; ++i)
            made.insert(Texture::FindByTextureID(TextureID(m_Device.GetTransformState().builtins.textures[i].texture)));
        // Getters and lookups give null for builtins that were not made, for example the volume
        // without 3D support. This also lets the function run before any creation.
        made.erase(nullptr);
        for (Texture* texture : made)
            Object::DestroyAndUnregister(texture);
        // Goes last, since the getters above need the pointers that this call forgets. Without it
        // they would go on returning destroyed textures.
        ResetBuiltinTextures();
    }
    // The builtin behind one of the device's builtin texture properties.
    Texture2D* Property(int32_t index)
    {
        // The cast is unchecked, so the slot has to hold a 2D texture. Slot 10 is a cube and slot
        // 19 may be a volume, and those are looked up without this helper.
        return static_cast<Texture2D*>(Texture::FindByTextureID(TextureID(m_Device.GetTransformState().builtins.textures[index].texture)));
    }
    // Colour builtins take `colour` in the player's colour space; data builtins stay linear.
    void ExpectBuiltinFormatsIn(int32_t playerColorSpace, GraphicsFormat colour)
    {
        // Without this the default for dimension 3 would be null and the check below would stop
        // there.
        GetGraphicsCaps().has3DTextures = true;
        // Has to be in place before the creation, which is when the formats are chosen.
        ColorSpaceScope scope(playerColorSpace);
        CreateBuiltinTextures();
        struct Case
        {
            Texture* texture;
            GraphicsFormat format;
        } cases[] = {
            {GetWhiteTexture(), colour},
            {GetGreyTexture(), colour},
            {GetDefaultTextureObjectForDimension(2), colour},
            {GetDefaultTextureObjectForDimension(3), colour},
            {GetDefaultTextureObjectForDimension(4), colour},
            {GetNormalMapTexture(), 8},
            {GetLinearGreyTexture(), 8},
        };
        for (const Case& c : cases)
        {
            ASSERT_NE(c.texture, nullptr);
            EXPECT_EQ(c.texture->GetGraphicsFormat(), c.format) << c.texture->GetName();
        }
        EXPECT_EQ(Bytes(GetGreyTexture())[0], 127) << "the stored bytes do not change with the space";
    }
    GraphicsCaps m_SavedCaps;
};

// Checks every texel of the top level, not just the first. The defaults use 128 while the grey
// textures use 127, so one cannot stand in for the other.
TEST_F(BuiltinTexturesTest, ConstantTexturesHoldTheirColours)
{
    CreateBuiltinTextures();
    struct Case
    {
        Texture2D* texture;
        const char* name;
        int32_t side;
        uint8_t texel[4];
    } cases[] = {
        {GetNormalMapTexture(), "ZerozaNormalMap", 4, {127, 127, 255, 127}}, {GetWhiteTexture(), "ZerozaWhite", 4, {255, 255, 255, 255}},
        {GetBlackTexture(), "ZerozaBlack", 4, {0, 0, 0, 0}},                 {GetRedTexture(), "ZerozaRed", 4, {255, 0, 0, 0}},
        {GetGreyTexture(), "ZerozaGrey", 4, {127, 127, 127, 127}},           {GetLinearGreyTexture(), "ZerozaLinearGrey", 4, {127, 127, 127, 127}},
        {static_cast<Texture2D*>(GetDefaultTextureObjectForDimension(2)), "ZerozaDefault2D", 16, {128, 128, 128, 128}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.texture, nullptr) << c.name;
        EXPECT_STREQ(c.texture->GetName(), c.name);
        EXPECT_EQ(c.texture->GetImageWidth(), c.side);
        for (int32_t i = 0; i < c.side * c.side; ++i)
            ASSERT_EQ(0, std::memcmp(Bytes(c.texture) + 4 * i, c.texel, 4)) << c.name << " texel " << i;
    }
    EXPECT_EQ(GetRedTexture()->GetMipmapCount(), 3);
    EXPECT_EQ(GetWhiteTexture()->GetMipmapCount(), 1);
    // The 4x4 top level takes 16 * 4 = 64 bytes, so byte 64 is the first red value of mip 1. The
    // three levels are 4, 2 and 1 texels wide.
    EXPECT_EQ(Bytes(GetRedTexture())[64], 255); // mip 1 rebuilt from red
}

TEST_F(BuiltinTexturesTest, LookupTablesFollowTheirCurves)
{
    // No preference is set here, and the test then expects the 16-bit single-channel format 21.
    GetGraphicsCaps().preferredAttenuationFormat = 0;
    CreateBuiltinTextures();
    Texture2D* ramp = Property(7);
    ASSERT_NE(ramp, nullptr);
    EXPECT_STREQ(ramp->GetName(), "ZerozaGrayscaleRamp");
    // The ramp has four bytes a texel and 256 texels a row. Byte 2 of texel 200 is 200, and texel
    // 256 + 37 shows that the second row repeats the first.
    EXPECT_EQ(Bytes(ramp)[4 * 200 + 2], 200);
    EXPECT_EQ(Bytes(ramp)[4 * (256 + 37)], 37);
    EXPECT_EQ(ramp->GetWrapModeU(), 1);

    Texture2D* halo = GetHaloTexture();
    EXPECT_EQ(halo->GetGraphicsFormat(), 54u);
    EXPECT_EQ(Bytes(halo)[0], 0);
    // One byte a texel and 64 a row: this is the centre (32, 32), the line above is a corner, and
    // the next one lies 16 texels right of the centre.
    EXPECT_EQ(Bytes(halo)[32 * 64 + 32], 255);
    EXPECT_EQ(Bytes(halo)[32 * 64 + 48], 187);
    EXPECT_EQ(halo->GetWrapModeV(), 1);

    Texture2D* attenuation = GetAttenuationTexture();
    ASSERT_EQ(attenuation->GetGraphicsFormat(), 21u);
    uint16_t falloff[1024];
    std::memcpy(falloff, Bytes(attenuation), sizeof(falloff));
    EXPECT_EQ(falloff[0], 65535);
    // The table drops fast at first: entry 40 of 1024 is already near half of the full 65535,
    // while the last entry is exactly 0. Entry 1000 has a tolerance of one step for rounding.
    EXPECT_EQ(falloff[40], 33156);
    EXPECT_NEAR(falloff[1000], 168, 1);
    EXPECT_EQ(falloff[1023], 0);

    Texture2D* roughness = Property(22);
    ASSERT_NE(roughness, nullptr);
    ASSERT_EQ(roughness->GetGraphicsFormat(), 21u);
    // 64 rows of 256 entries; the last one checked is the final column of the final row.
    uint16_t table[256 * 64];
    std::memcpy(table, Bytes(roughness), sizeof(table));
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[255], 0); // last column fades out near r = 0
    EXPECT_NEAR(table[63 * 256 + 255], 942, 2);

    Texture2D* dither = Property(18);
    ASSERT_NE(dither, nullptr);
    EXPECT_EQ(Bytes(dither)[1], 192);
    EXPECT_EQ(Bytes(dither)[3], 240);
    Texture2D* layers = Property(20);
    ASSERT_EQ(layers->GetImageHeight(), 64);
    // Layer n lights the texels whose number is below n. In layer 7 those are the seven texels
    // numbered 0 to 6, so j = 0 is 255, while j = 7, numbered 7, is still 0. The nines stay dark
    // in that layer.
    const uint8_t lodDither[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};
    for (int32_t j = 0; j < 16; ++j)
    {
        EXPECT_EQ(Bytes(layers)[j], 0);
        EXPECT_EQ(Bytes(layers)[15 * 16 + j], 255);
        EXPECT_EQ(Bytes(layers)[7 * 16 + j], lodDither[j] < 7 ? 255 : 0) << j;
    }
}

TEST_F(BuiltinTexturesTest, RandomRotationsAreUnitVectorsThatChangeOnEachCreation)
{
    CreateBuiltinTextures();
    // Copied out, because the texture and its bytes are gone by the time of the comparison at the
    // end.
    std::vector<uint8_t> first(Bytes(Property(21)), Bytes(Property(21)) + 16 * 16 * 4);
    for (int32_t i = 0; i < 256; ++i)
    {
        const uint8_t* texel = first.data() + 4 * i;
        EXPECT_EQ(texel[0], texel[3]);
        // The two bytes store the sine with opposite signs, so they add up to 255 before rounding
        // and may miss it by one after.
        EXPECT_NEAR(texel[1] + texel[2], 255, 1); // 0.5 - s/2 and 0.5 + s/2
        const float c = texel[0] / 127.5f - 1.0f, s = texel[2] / 127.5f - 1.0f;
        // One step of a byte is 1 / 127.5, about 0.008. An error of that size in both parts moves
        // the squared length by roughly 0.022 at most, which the tolerance covers.
        EXPECT_NEAR(c * c + s * s, 1.0f, 0.03f);
    }
    DestroyBuiltins();
    CreateBuiltinTextures();
    // The second creation has to continue the random sequence; starting it again would give the
    // same 1024 bytes.
    EXPECT_NE(0, std::memcmp(first.data(), Bytes(Property(21)), first.size()));
}

TEST_F(BuiltinTexturesTest, DefaultsAndDeviceProperties)
{
    GetGraphicsCaps().has3DTextures = false;
    GetGraphicsCaps().has2DArrays = false;
    GetGraphicsCaps().hasCubeArrays = false;
    // Starts before the creation, so the last check also covers messages logged while the defaults
    // are put into their slots.
    LogCapture log;
    CreateBuiltinTextures();
    const BuiltinTextureValue* properties = m_Device.GetTransformState().builtins.textures;
    EXPECT_TRUE(m_Device.GetTransformState().builtins.paramsDirty);
    EXPECT_EQ(properties[0].texture, GetWhiteTexture()->GetTextureID());
    EXPECT_EQ(properties[0].dimension, 2u);
    EXPECT_EQ(properties[14].texture, GetWhiteTexture()->GetTextureID());
    EXPECT_EQ(properties[9].texture, GetNormalMapTexture()->GetTextureID());
    // An unset slot has dimension 0 as well as texture 0, unlike the defaults below, which keep
    // their dimension without a texture.
    EXPECT_EQ(properties[19].texture, 0u); // no 3D dither mask without 3D textures
    EXPECT_EQ(properties[19].dimension, 0u);
    EXPECT_EQ(properties[10].texture, GetBlackCubeTextureID());
    EXPECT_EQ(properties[23].dimension, 4u);
    EXPECT_NE(GetBlackCubeTextureID(), 0u);
    EXPECT_NE(GetDefaultTextureIDForDimension(4), 0u); // cubes need no capability
    for (int32_t dimension : {3, 5, 6})
        EXPECT_EQ(GetDefaultTextureIDForDimension(dimension), 0u) << dimension;

    // Dimension 1 falls back to the 2D texture when the ID is asked for, but the slot value for
    // dimension 1 two lines down stays empty. Callers of the two functions must not expect the
    // same answer.
    EXPECT_EQ(GetDefaultTextureIDForDimension(1), GetDefaultTextureIDForDimension(2));
    EXPECT_NE(GetDefaultTextureIDForDimension(2), 0u);
    EXPECT_EQ(GetDefaultTextureForDimension(1, false).texture, 0u);
    EXPECT_EQ(GetDefaultTextureForDimension(2, false).texture, GetDefaultTextureIDForDimension(2));
    EXPECT_EQ(GetDefaultTextureForDimension(3, false).texture, 0u);
    // The dimension is still filled in although no volume could be made, so a binding knows what
    // kind of texture is absent.
    EXPECT_EQ(GetDefaultTextureForDimension(3, false).dimension, 3);
    EXPECT_EQ(GetDefaultTextureForDimension(4, true).multisampled, 1);
    EXPECT_EQ(GetDefaultTextureForDimension(5, true).dimension, 5);
    EXPECT_FALSE(log.Contains("Dimensions must match"));
}

// A program's texture that no sheet holds binds the default texture of its
// dimension once the builtins exist, and no texture after they are reset.
TEST_F(BuiltinTexturesTest, ValueStreamsBindTheDefaultsOfTheDimensions)
{
    // Needed for dimension 3 to have a default of its own.
    GetGraphicsCaps().has3DTextures = true;
    GpuProgramParamBlock* block = nullptr;
    NewGpuProgramParamBlock(&block);
    const int32_t dimensions[] = {1, 2, 3, 4};
    for (int32_t i = 0; i < 4; ++i)
        AddTextureParam(*block, "_Missing", i, i, false, dimensions[i], nullptr);
    FinalizeParamBlock(*block);
    // Builds the stream afresh on each call, so the second call below shows whether defaults are
    // looked up at build time or were stored in the block.
    const auto boundTextures = [&] {
        dynamic_array<uint8_t> stream(MemLabelId::TempAlloc);
        BuildValueStream(*block, nullptr, nullptr, nullptr, stream, nullptr);
        // The words are read with at(), so a stream shorter than expected throws and the test
        // fails instead of reading past its end.
        std::vector<uint32_t> words(stream.size() / 4);
        std::memcpy(words.data(), stream.data(), words.size() * 4);
        std::vector<TextureID> bound;
        // After the own values' terminator: the texture count, then 4 words a binding.
        for (uint32_t i = 0; i < words.at(1); ++i)
            bound.push_back(words.at(2 + 4 * i));
        return bound;
    };

    CreateBuiltinTextures();
    const TextureID texture2D = GetDefaultTextureIDForDimension(2);
    ASSERT_NE(texture2D, 0u);
    // The 2D texture appears twice because dimension 1 falls back to it.
    EXPECT_EQ(boundTextures(), (std::vector<TextureID>{texture2D, texture2D, GetDefaultTextureIDForDimension(3), GetDefaultTextureIDForDimension(4)}));
    DestroyBuiltins();
    // After the reset the four bindings are still in the stream, each with texture 0. Dropping
    // them would change the count and fail here.
    EXPECT_EQ(boundTextures(), (std::vector<TextureID>{0, 0, 0, 0}));
    DeleteGpuProgramParamBlock(block);
}

// Bytes of the first texels of any builtin, whichever class keeps them.
const uint8_t* ElementBytes(Texture* texture)
{
    // A volume or cube default may be a FlatTexture, which keeps its own bytes, while the others
    // go through the shared data of a Texture2D. The second cast is unchecked, so the texture must
    // be one of the two and not null.
    if (auto* flat = dynamic_cast<FlatTexture*>(texture))
        return flat->GetImageData();
    return static_cast<Texture2D*>(texture)->GetSharedTextureData()->GetData();
}

TEST_F(BuiltinTexturesTest, CubeVolumeAndArrayDefaultsHoldTheirColour)
{
    GetGraphicsCaps().has3DTextures = true;
    GetGraphicsCaps().has2DArrays = true;
    GetGraphicsCaps().hasCubeArrays = true;
    // The cube array has six elements, one for each face, so a limit of 6 slices is just enough
    // for it.
    GetGraphicsCaps().maxTextureArraySlices = 6;
    CreateBuiltinTextures();
    struct Case
    {
        Texture* texture;
        const char* name;
        int32_t dimension;
        int32_t elements;
        uint8_t value;
    } cases[] = {
        {GetBlackCubeTexture(), "ZerozaBlackCube", 4, 6, 0},
        {GetDefaultTextureObjectForDimension(3), "ZerozaDefault3D", 3, 1, 128},
        {GetDefaultTextureObjectForDimension(4), "ZerozaDefaultCube", 4, 6, 128},
        {GetDefaultTextureObjectForDimension(5), "ZerozaDefault2DArray", 5, 1, 128},
        {GetDefaultTextureObjectForDimension(6), "ZerozaDefaultCubeArray", 6, 6, 128},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.texture, nullptr) << c.name;
        EXPECT_STREQ(c.texture->GetName(), c.name);
        EXPECT_EQ(c.texture->GetDimension(), c.dimension) << c.name;
        EXPECT_EQ(c.texture->GetImageWidth(), 1) << c.name;
        EXPECT_EQ(c.texture->GetImageHeight(), 1) << c.name;
        EXPECT_EQ(c.texture->GetElementCount(), c.elements) << c.name;
        EXPECT_EQ(c.texture->GetHideFlags(), 61u) << c.name;
        EXPECT_NE(c.texture->GetTextureID(), 0u) << c.name;
        // The black cube is a cube too, but it is not the default for dimension 4, so the
        // comparison would fail for it.
        if (c.texture != GetBlackCubeTexture())
        {
            EXPECT_EQ(GetDefaultTextureForDimension(c.dimension, false).texture, c.texture->GetTextureID()) << c.name;
        }
        // An element is a single four-byte texel, so a cube's six faces make 24 bytes.
        for (int32_t i = 0; i < 4 * c.elements; ++i)
            ASSERT_EQ(ElementBytes(c.texture)[i], c.value) << c.name << " byte " << i;
    }
    EXPECT_EQ(GetBlackCubeTexture()->GetWrapModeU(), 1);
    EXPECT_EQ(GetDefaultTextureForDimension(5, true).texture, GetDefaultTextureIDForDimension(5));

    Texture* dither = Texture::FindByTextureID(TextureID(m_Device.GetTransformState().builtins.textures[19].texture));
    ASSERT_NE(dither, nullptr);
    EXPECT_STREQ(dither->GetName(), "ZerozaDitherMask3D");
    EXPECT_EQ(m_Device.GetTransformState().builtins.textures[19].dimension, 3u);
    EXPECT_EQ(dither->GetElementCount(), 16);
    EXPECT_EQ(dither->GetFilterMode(), 0);
    // The volume has 16 layers of 16 one-byte texels, compared with the function that defines the
    // pattern. Filter mode 0 is checked above because blending between texels would blur it.
    for (int32_t layer = 0; layer < 16; ++layer)
        for (int32_t i = 0; i < 16; ++i)
            ASSERT_EQ(ElementBytes(dither)[layer * 16 + i], DitherLayerTexel(layer, i)) << layer << " " << i;
}

// A mismatch is logged but the texture is stored all the same. It is reported even for ID 0, as
// the third case shows. Nothing is logged if the dimensions agree, if the texture's dimension is
// 0, or if the declared one is 1.
TEST(TexEnvBinding, DimensionMismatchesAreReportedAndKept)
{
    struct Case
    {
        int32_t declared;
        TextureID id;
        int32_t dimension;
        const char* error;
    } cases[] = {
        {2, 5, 4, "Error assigning CUBE texture to 2D texture property 'default TexEnvs': Dimensions must match"},
        {6, 5, 5, "Error assigning 2DArray texture to CubeArray texture property 'default TexEnvs': Dimensions must match"},
        {3, 0, 2, "Error assigning 2D texture to 3D texture property"},
        {2, 0, 0, nullptr},
        {1, 5, 3, nullptr},
        {4, 5, 4, nullptr},
    };
    for (const Case& c : cases)
    {
        TexEnv env{};
        env.declaredDimension = c.declared;
        // One capture for each case, so the silent cases can demand an empty log.
        LogCapture log;
        env.SetTexture(c.id, c.dimension, 7, 1, FastPropertyName("default TexEnvs"));
        EXPECT_EQ(env.texture, c.id);
        EXPECT_EQ(env.dimension, c.dimension);
        EXPECT_EQ(env.vrUsage, 7);
        EXPECT_EQ(env.multisampled, 1);
        if (c.error != nullptr)
            EXPECT_TRUE(log.Contains(c.error)) << c.error;
        else
            EXPECT_TRUE(log.entries().empty()) << c.declared << " " << c.dimension;
    }
}

TEST_F(BuiltinTexturesTest, AttenuationFormatsAndFallback)
{
    struct Case
    {
        int32_t preferred;
        GraphicsFormat format;
        // A texel's size in bytes, used to find the last of the 1024 entries: with format 48 it
        // starts at byte 1023 * 8 = 8184.
        uint32_t lastTexelBytes;
    } cases[] = {{45, 45, 2}, {48, 48, 8}, {5, 5, 1}, {54, 54, 1}, {99, 54, 1}};
    for (const Case& c : cases)
    {
        GetGraphicsCaps().preferredAttenuationFormat = c.preferred;
        LogCapture log;
        // The preference is read at creation, so the textures of the previous case have to go
        // before the next is tried.
        DestroyBuiltins();
        CreateBuiltinTextures();
        Texture2D* attenuation = GetAttenuationTexture();
        // Compares the linear counterpart, so the result does not depend on whether an sRGB
        // variant was chosen.
        EXPECT_EQ(GetGraphicsFormatLinearFormat(attenuation->GetGraphicsFormat()), c.format) << c.preferred;
        const uint8_t* last = Bytes(attenuation) + 1023 * c.lastTexelBytes;
        for (uint32_t i = 0; i < c.lastTexelBytes; ++i)
            EXPECT_EQ(last[i], 0) << c.preferred;
        EXPECT_EQ(log.Contains("TextureFormat 99 is not supported as attenuation texture, falling back to Alpha8"), c.preferred == 99);
    }
    EXPECT_EQ(FloatToHalfRoundHalfUp(1.0f), 0x3C00);
    // 0.1 is 1.6 / 16, and its fraction 0.6 * 1024 = 614.4 rounds down to 614, which is 0x266.
    EXPECT_EQ(FloatToHalfRoundHalfUp(0.1f), 0x2E66);
    EXPECT_EQ(FloatToHalfRoundHalfUp(1.0f + 1.0f / 2048), 0x3C01); // a half step rounds up
    // Below the normal range the step is 2 to the power -24, about 6e-8. 1e-6 is 16.8 such steps
    // and rounds to 17.
    EXPECT_EQ(FloatToHalfRoundHalfUp(1e-6f), 0x0011);
    EXPECT_EQ(FloatToHalfRoundHalfUp(0.0f), 0);
}
}

// Builtins are made once per test: the colour ones take the sRGB format in linear space.
TEST_F(BuiltinTexturesTest, ColourBuiltinsAreSRGBInLinearSpaceAndDataBuiltinsStayLinear)
{
    // Colour space 1 is linear, where the colour builtins take format 4, while the normal map and
    // linear grey stay at 8.
    ExpectBuiltinFormatsIn(1, 4);
}

TEST_F(BuiltinTexturesTest, EveryBuiltinIsLinearInGammaSpace)
{
    // In gamma space colour and data builtins share format 8.
    ExpectBuiltinFormatsIn(0, 8);
}
