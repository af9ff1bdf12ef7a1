/*
 * Writes pixels into volume, cubemap and cubemap-array textures through their script entry points,
 * then reads the native textures back to see which texels changed. The helpers build the smallest
 * textures whose slices or faces can be told apart, and the entry points are looked up by class
 * and member name. Bad arguments to the array writers must surface as managed exceptions, while
 * the recording device shows what creation uploads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bindings/tests/TextureBindingsTestFixture.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/Texture3D.h"

namespace
{
using Self = ScriptingObjectPtr;
// The format takes four bytes a texel, which the face sizes and upload sizes below rely on.
const GraphicsFormat kRGBA32 = GetGraphicsFormatFromTextureFormat(4, false);

class MultiElementTextureBindingsTest : public TextureBindingsTest
{
protected:
    // A 2x2x2 volume with one mip level holds 8 texels, so a ramp of 8 fills it and level 1 does
    // not exist. The name is set because the refusal messages quote it.
    Self NewVolume()
    {
        Self texture = Create("Texture3D", 2, 2, 2, 1, kRGBA32, 0u, static_cast<void*>(nullptr));
        Native<Texture>(texture).SetName("volume");
        return texture;
    }
    // One cube with one level: six faces of 2x2 texels, so four colours fill a face, face 6 is out
    // of range and so is element 1.
    Self NewCubeArray()
    {
        Self texture = Create("CubemapArray", 2, 1, 1, kRGBA32, 0u);
        Native<Texture>(texture).SetName("cubes");
        return texture;
    }
    // After this call the texture still exists but its pixel data can no longer be written, which
    // the refusal cases need. The class name selects the entry point and must match the texture's
    // own class.
    void MakeUnreadable(const char* className, Self texture)
    {
        Call<void (*)(Self, bool, bool)>(className, "ApplyImpl")(texture, false, true);
    }

    // Looked up while the fixture is constructed, so every test has both writers ready before its
    // body runs.
    void (*m_VolumeSetPixels)(Self, ScriptingArrayPtr, int32_t) = Call<void (*)(Self, ScriptingArrayPtr, int32_t)>("Texture3D", "SetPixels");
    void (*m_CubeArraySetPixels)(Self, ScriptingArrayPtr, int32_t, int32_t, int32_t) =
        Call<void (*)(Self, ScriptingArrayPtr, int32_t, int32_t, int32_t)>("CubemapArray", "SetPixels");
};
} // namespace

TEST_F(MultiElementTextureBindingsTest, WholeLevelsAreWrittenFromColourArrays)
{
    Self volume = NewVolume();
    const std::vector<ColorRGBA> colors = Ramp(8);
    m_VolumeSetPixels(volume, Colors(colors), 0);
    std::vector<ColorRGBA> read(8);
    ASSERT_EQ(Native<Texture3D>(volume).GetPixels(read.data(), 0), 0);
    // Texel index is x + 2*y + 4*z, so 7 is (1, 1, 1) and 4 is the first texel of slice 1.
    // Checking both shows that the write went on past the first slice.
    EXPECT_FLOAT_EQ(read[7].g, colors[7].g) << "the last texel of the last slice";
    EXPECT_FLOAT_EQ(read[4].r, colors[4].r);

    Self cubes = NewCubeArray();
    const CubemapArray& native = Native<CubemapArray>(cubes);
    constexpr size_t kFaceBytes = 2 * 2 * 4;
    // This must be a copy taken before the write, since the native image data is changed in place.
    const std::vector<uint8_t> before(native.GetImageData(), native.GetImageData() + 6 * kFaceBytes);
    // The numbers after the colours are face, array element and mip level, in that order.
    m_CubeArraySetPixels(cubes, Colors(Ramp(4)), 3, 0, 0);
    const uint8_t* face3 = native.GetImageData() + 3 * kFaceBytes;
    EXPECT_EQ(face3[4 * 3 + 0], 30) << "face 3's fourth texel, red";
    EXPECT_EQ(std::memcmp(native.GetImageData(), before.data(), 3 * kFaceBytes), 0) << "faces 0 to 2 are untouched";
    // Face 4 begins one face after face 3, and two faces of 16 bytes reach the end of the image.
    EXPECT_EQ(std::memcmp(face3 + kFaceBytes, before.data() + 4 * kFaceBytes, 2 * kFaceBytes), 0) << "faces 4 and 5 too";
}

TEST_F(MultiElementTextureBindingsTest, RefusedLevelWritesRaiseArgumentExceptions)
{
    Self volume = NewVolume();
    Self cubes = NewCubeArray();
    Self unreadableVolume = NewVolume();
    MakeUnreadable("Texture3D", unreadableVolume);
    Self unreadableCubes = NewCubeArray();
    MakeUnreadable("CubemapArray", unreadableCubes);
    // Each case spoils one argument and keeps the others valid, so the message can only come from
    // that argument. Seven colours, for example, are one short of the volume's 8 texels.
    ExpectArgumentExceptions({
        {"few colours", [&] { m_VolumeSetPixels(volume, Colors(Ramp(7)), 0); },
         "Texture3D.SetPixels: size of data to be filled was larger than the size of data available in the source array. (Texture 'volume')"},
        {"volume mip", [&] { m_VolumeSetPixels(volume, Colors(Ramp(8)), 1); }, "Texture3D.SetPixels: invalid mipmap level. (Texture 'volume')"},
        {"unreadable volume", [&] { m_VolumeSetPixels(unreadableVolume, Colors(Ramp(8)), 0); },
         "Texture3D.SetPixels: texture data is either not readable, corrupted or does not exist. (Texture 'volume')"},
        {"face", [&] { m_CubeArraySetPixels(cubes, Colors(Ramp(4)), 6, 0, 0); }, "CubemapArray.SetPixels: invalid cubemap face. (Texture 'cubes')"},
        {"element", [&] { m_CubeArraySetPixels(cubes, Colors(Ramp(4)), 0, 1, 0); },
         "CubemapArray.SetPixels: invalid array element. (Texture 'cubes')"},
        {"no colours", [&] { m_CubeArraySetPixels(cubes, nullptr, 0, 0, 0); },
         "CubemapArray.SetPixels: one of the arguments is not valid. (Texture 'cubes')"},
        {"unreadable cubes", [&] { m_CubeArraySetPixels(unreadableCubes, Colors(Ramp(4)), 0, 0, 0); },
         "CubemapArray.SetPixels: texture data is either not readable, corrupted or does not exist. (Texture 'cubes')"},
    });
    // A null receiver and a wrapper with no native texture raise the same exception. The cube
    // array call also passes null colours, which shows that the receiver is checked before the
    // arguments.
    for (Self receiver : {Self(nullptr), ScriptingObjectNew(ZerozaEngine::Object::StaticClass())})
    {
        EXPECT_EQ(CatchManaged([&] { m_VolumeSetPixels(receiver, Colors(Ramp(8)), 0); }).className, "NullReferenceException");
        EXPECT_EQ(CatchManaged([&] { m_CubeArraySetPixels(receiver, nullptr, 0, 0, 0); }).className, "NullReferenceException");
    }
}

TEST_F(MultiElementTextureBindingsTest, SingleTexelsOfVolumesAndCubemapFaces)
{
    const ColorRGBA green(0, 1, 0, 1);
    Self volume = NewVolume();
    Call<void (*)(Self, int32_t, int32_t, int32_t, int32_t, const ColorRGBA*)>("Texture3D", "SetPixelImpl_Injected")(volume, 0, 1, 0, 1, &green);
    std::vector<ColorRGBA> read(8);
    ASSERT_EQ(Native<Texture3D>(volume).GetPixels(read.data(), 0), 0);
    // Slice 1 starts at 1 * 4 texels and column 1 of row 0 adds 1, giving index 5.
    EXPECT_EQ(read[4 + 1].g, 1.0f) << "slice 1, column 1";

    Self cube = Create("Cubemap", 4, 1, kRGBA32, 0u, static_cast<void*>(nullptr));
    const auto setPixel = Call<void (*)(Self, int32_t, int32_t, int32_t, int32_t, const ColorRGBA*)>("Cubemap", "SetPixelImpl_Injected");
    setPixel(cube, 5, 0, 2, 3, &green);
    EXPECT_EQ(Native<Cubemap>(cube).GetPixel(5, 0, 2, 3).g, 1.0f);
    EXPECT_NE(Native<Cubemap>(cube).GetPixel(4, 0, 2, 3).g, 1.0f) << "the face is the image";
    EXPECT_EQ(CatchManaged([&] { setPixel(cube, 6, 0, 0, 0, &green); }).className, "") << "a bad face is logged, not raised";
}

TEST_F(MultiElementTextureBindingsTest, ScriptCreatedCubemapsAndVolumesUploadOnCreation)
{
    Self cube = Create("Cubemap", 4, 1, kRGBA32, 0u, static_cast<void*>(nullptr));
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].dimension, 4);
    EXPECT_EQ(m_Device.uploads[0].texture, Native<Cubemap>(cube).GetTextureID());
    // Six faces of 4x4 texels at four bytes each make 384 bytes.
    EXPECT_EQ(m_Device.uploads[0].size, 6u * 4 * 4 * 4);
    Self volume = NewVolume();
    // Creating the volume adds exactly one upload to the cubemap's, with no apply call in between.
    ASSERT_EQ(m_Device.uploads.size(), 2u);
    EXPECT_EQ(m_Device.uploads[1].texture, Native<Texture3D>(volume).GetTextureID());
}
