// Creating array, volume and cube-array textures: every limit with its message, the
// mip count chosen, the layout of the new block and its fill.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/tests/FlatTextureTestFixture.h"

namespace
{
constexpr GraphicsFormat kRGBA8 = 8, kRGBA8sRGB = 4, kRGBAFloat = 52, kYUV2 = 141, kDXT1 = 96, kETC = 118, kDepth16 = 90;

using FlatTextureCreationTest = FlatTextureTest;

TEST_F(FlatTextureCreationTest, EveryLimitIsCheckedWithItsMessage)
{
    struct Case
    {
        const char* name;
        // Runs before the creation and changes the capabilities or the renderer that the limits
        // are checked against.
        std::function<void(GraphicsCaps&, FlatTextureRecordingDevice&)> setUp;
        std::function<bool(FlatTextureTest&)> create;
        const char* message; // null: accepted without an error
    };
    // The arguments are captured by value because the returned function runs later, in the loop
    // over the cases, when this call's parameters are gone.
    auto array = [](int32_t w, int32_t h, int32_t d, GraphicsFormat f, uint32_t flags) {
        return [=](FlatTextureTest& t) { return t.NewTexture<Texture2DArray>().InitTexture(w, h, d, f, flags, 0); };
    };
    auto volume = [](int32_t w, int32_t h, int32_t d, GraphicsFormat f, uint32_t flags) {
        return [=](FlatTextureTest& t) { return t.NewTexture<Texture3D>().InitTexture(w, h, d, f, flags, 0, nullptr); };
    };
    auto cubes = [](int32_t w, int32_t h, int32_t n, GraphicsFormat f, uint32_t flags) {
        return [=](FlatTextureTest& t) { return t.NewTexture<CubemapArray>().InitTexture(w, h, n, f, flags, 0); };
    };
    auto none = [](GraphicsCaps&, FlatTextureRecordingDevice&) {};
    // Takes effect only because the loop selects the null renderer before it calls the case's
    // setup.
    auto onMetal = [](GraphicsCaps&, FlatTextureRecordingDevice& d) { d.UseRenderer(kGfxRendererMetal); };
    // Named strings, because the table keeps only their c_str() pointers; a temporary would be
    // gone before the loop compares the message.
    const std::string etcName = "Metal does not support " + std::string(GetGraphicsFormatString(kETC).c_str()) + " texture format for Texture3D";
    const std::string depthName =
        "Metal does not support " + std::string(GetGraphicsFormatString(kDepth16).c_str()) + " texture format for Texture3D";
    // The skip flag lifts the upper limits of arrays (4097 wide and 2049 deep passes) but neither
    // the lower limit of 1 nor the 2 GB limit, and a cube array still needs device support with
    // it. Cube arrays count six slices per cubemap: 341 * 6 = 2046 fits in 2048, 342 * 6 = 2052
    // does not. The size cases are well past the limit: 2048x2048 RGBA8 is 16 MiB a slice, so 256
    // slices take 4 GiB before any mips.
    const Case cases[] = {
        {"array without device support", [](GraphicsCaps& c, FlatTextureRecordingDevice&) { c.has2DArrays = false; },
         array(4, 4, 2, kRGBA8, 0), "Texture2DArray is not supported on this platform/GPU"},
        {"array bypassing the device checks", [](GraphicsCaps& c, FlatTextureRecordingDevice&) { c.has2DArrays = false; },
         array(4097, 1, 2049, 5, kFlatTextureSkipDeviceCheck), nullptr},
        {"array format past the last", none, array(4, 4, 2, 151, 0), "Invalid texture format (151) for Texture2DArray"},
        {"array of YUV2 on Metal", onMetal, array(4, 4, 2, kYUV2, 0), "Metal does not support YUV2 texture format for Texture2DArray"},
        {"array of YUV2 elsewhere", none, array(4, 4, 2, kYUV2, 0), nullptr},
        {"array width 0 even with the bypass", none, array(0, 4, 2, kRGBA8, kFlatTextureSkipDeviceCheck),
         "Texture2DArray has out of range width (got 0 max supported 4096)"},
        {"array height above the device", none, array(4, 4097, 2, kRGBA8, 0),
         "Texture2DArray has out of range height (got 4097 max supported 4096)"},
        {"array depth above the slices", none, array(4, 4, 2049, kRGBA8, 0),
         "Texture2DArray has out of range depth (got 2049 max supported 2048)"},
        {"array of 2 GB", none, array(2048, 2048, 256, kRGBA8, kFlatTextureMipChain),
         "Texture2DArray is too large; only support up to 2GB sizes"},
        // Without upper limits the byte counts pass 64 bits: 2^64 bytes must not wrap to none.
        {"array whose slices add up past 64 bits", none, array(65536, 65536, 1 << 30, kRGBA8, kFlatTextureSkipDeviceCheck),
         "Texture2DArray is too large; only support up to 2GB sizes"},
        {"array whose level passes 64 bits", none, array(1 << 30, 1 << 30, 1, kRGBAFloat, kFlatTextureSkipDeviceCheck),
         "Texture2DArray is too large; only support up to 2GB sizes"},
        {"compressed volume without device support", none, volume(4, 4, 4, kDXT1, 0),
         "The current graphics API or GPU does not support compressed 3D textures."},
        {"compressed volume bypassing the check", none, volume(4, 4, 4, kDXT1, kFlatTextureSkipDeviceCheck), nullptr},
        {"NPOT volume without mips", [](GraphicsCaps& c, FlatTextureRecordingDevice&) { c.npotSupport = 1; }, volume(100, 64, 16, kRGBA8, 0),
         nullptr},
        {"NPOT volume with mips", [](GraphicsCaps& c, FlatTextureRecordingDevice&) { c.npotSupport = 1; },
         volume(100, 64, 16, kRGBA8, kFlatTextureMipChain), "NPOT Texture3D is not supported (100x64x16)"},
        {"volume format past the last", none, volume(4, 4, 4, 200, 0), "Invalid texture format (200) for Texture3D"},
        {"ETC volume on Metal", [](GraphicsCaps& c, FlatTextureRecordingDevice& d) { c.hasCompressed3DTextures = true, d.UseRenderer(kGfxRendererMetal); },
         volume(4, 4, 4, kETC, 0), etcName.c_str()},
        {"depth volume on Metal", onMetal, volume(4, 4, 4, kDepth16, 0), depthName.c_str()},
        {"volume wider than 2048 on a larger device", none, volume(4096, 4, 4, kRGBA8, 0),
         "Texture3D has out of range width / height / depth (4096x4x4, max allowed 2048)"},
        {"volume of negative depth", none, volume(4, 4, -1, kRGBA8, 0),
         "Texture3D has out of range width / height / depth (4x4x-1, max allowed 2048)"},
        {"volume of the lowest int", none, volume(INT32_MIN, 4, 4, kRGBA8, 0),
         "Texture3D has out of range width / height / depth (-2147483648x4x4, max allowed 2048)"},
        {"volume of 2 GB", none, volume(2048, 2048, 128, kRGBAFloat, 0), "Texture3D (2048x2048x128) is too large, currently up to 2GB is allowed"},
        {"cube array without device support", [](GraphicsCaps& c, FlatTextureRecordingDevice&) { c.hasCubeArrays = false; },
         cubes(4, 4, 1, kRGBA8, kFlatTextureSkipDeviceCheck), "TextureCubeArray is not supported on this platform/GPU"},
        {"cube array format past the last", none, cubes(4, 4, 1, 151, 0), "Invalid texture format (151) for TextureCubeArray"},
        {"cube array of YUV2 on Metal", onMetal, cubes(4, 4, 1, kYUV2, 0), "Metal does not support YUV2 texture format for TextureCubeArray"},
        {"cube array width above the device", none, cubes(4097, 4, 1, kRGBA8, 0),
         "TextureCubeArray has out of range width (got 4097 max supported 4096)"},
        {"cube array height 0", none, cubes(4, 0, 1, kRGBA8, 0), "TextureCubeArray has out of range height (got 0 max supported 4096)"},
        {"341 cubemaps in 2048 slices", none, cubes(4, 4, 341, kRGBA8, 0), nullptr},
        {"342 cubemaps in 2048 slices", none, cubes(4, 4, 342, kRGBA8, 0),
         "TextureCubeArray has out of range cubemap count (got 342 max supported 341)"},
        {"no cubemaps", none, cubes(4, 4, 0, kRGBA8, 0), "TextureCubeArray has out of range cubemap count (got 0 max supported 341)"},
        {"cube array of 2 GB", [](GraphicsCaps& c, FlatTextureRecordingDevice&) { c.maxTextureSize = 16384; }, cubes(8192, 8192, 2, kRGBAFloat, 0),
         "TextureCubeArray is too large; only support up to 2GB sizes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases write into the shared capabilities and device, so the fixture is set up anew
        // for each one. Otherwise has2DArrays = false from the first case would decide the array
        // cases after it.
        SetUp();
        // Has to come before the case's own setup, which may choose Metal instead.
        m_Device.UseRenderer(kGfxRendererNull);
        c.setUp(GetGraphicsCaps(), m_Device);
        // Opened after the setup and once per case, so the entries counted below come from this
        // creation alone.
        LogCapture log;
        // One field states both expectations: a null message means that creation succeeds, any
        // other that it is refused.
        EXPECT_EQ(c.create(*this), c.message == nullptr);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        if (c.message == nullptr)
            EXPECT_TRUE(log.entries().empty()) << log.entries().front().message;
        else
        {
            // Exactly one entry: a refusal reports the first limit it meets and stops there. The
            // assertion also guards the front() calls below.
            ASSERT_EQ(log.entries().size(), 1u);
            EXPECT_EQ(log.entries().front().message, c.message);
            // The mode is a set of bits, so the error bits are masked out and other bits may be
            // set beside them.
            EXPECT_EQ(log.entries().front().mode & kLogError, kLogError);
        }
    }
}

TEST_F(FlatTextureCreationTest, ARefusalKeepsThePreviousBlock)
{
    Texture2DArray& array = NewTexture<Texture2DArray>();
    ASSERT_TRUE(array.InitTexture(4, 4, 2, kRGBA8, 0, 1));
    // Kept to show by address that the refused call below neither frees nor replaces the block.
    const uint8_t* block = array.GetImageData();
    LogCapture log;
    // 9999 slices exceed the 2048 the device allows. The refusal must come before any member
    // changes, or the count and size would no longer describe the block that is still held.
    EXPECT_FALSE(array.InitTexture(4, 4, 9999, kRGBA8, 0, 1));
    EXPECT_EQ(array.GetImageData(), block);
    EXPECT_EQ(array.GetElementCount(), 2);
    EXPECT_EQ(array.GetDataSize(), 2u * 64);
}

TEST_F(FlatTextureCreationTest, MipCountsFollowTheFlagAndTheRequest)
{
    struct Case
    {
        const char* name;
        std::function<FlatTexture&(FlatTextureTest&)> create;
        int32_t expected;
    };
    // A 16x16 slice has five levels: 16, 8, 4, 2, 1. A request from 1 to 5 is taken as it is,
    // while 0 or more than 5 gives all five.
    auto array = [](uint32_t flags, int32_t mips) {
        // The return type is spelled out because a deduced one would drop the reference and return
        // the texture by value.
        return [=](FlatTextureTest& t) -> FlatTexture& {
            auto& texture = t.NewTexture<Texture2DArray>();
            // An ASSERT macro returns without a value and so cannot be used in a function that
            // returns a texture.
            EXPECT_TRUE(texture.InitTexture(16, 16, 2, kRGBA8, flags, mips));
            return texture;
        };
    };
    // Depth takes part in the mip count of a volume: 4x4x32 has six levels (32, 16, 8, 4, 2, 1),
    // where 4x4 alone would give three.
    auto volume = [](int32_t w, int32_t h, int32_t d, uint32_t flags, int32_t mips) {
        return [=](FlatTextureTest& t) -> FlatTexture& {
            auto& texture = t.NewTexture<Texture3D>();
            EXPECT_TRUE(texture.InitTexture(w, h, d, kRGBA8, flags, mips, nullptr));
            return texture;
        };
    };
    const Case cases[] = {
        {"array asking for 3 of 5", array(kFlatTextureMipChain, 3), 3},
        {"array asking for 0", array(kFlatTextureMipChain, 0), 5},
        {"array asking for 9", array(kFlatTextureMipChain, 9), 5},
        {"array without the chain flag", array(0, 4), 1},
        {"volume with the deepest extent deciding", volume(4, 4, 32, kFlatTextureMipChain, 0), 6},
        {"volume asking for fewer", volume(4, 4, 32, kFlatTextureMipChain, 2), 2},
        {"volume asking for more", volume(4, 4, 32, kFlatTextureMipChain, 40), 6},
        {"volume without the chain flag", volume(4, 4, 32, 0, 3), 1},
        {"cube array with a 64 edge", [](FlatTextureTest& t) -> FlatTexture& {
             // The width decides here: an edge of 64 has seven levels, where the 32 passed as the
             // height would have six.
             auto& texture = t.NewTexture<CubemapArray>();
             EXPECT_TRUE(texture.InitTexture(64, 32, 1, kRGBA8, kFlatTextureMipChain, 0));
             return texture;
         },
         7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.create(*this).GetMipmapCount(), c.expected);
    }
}

TEST_F(FlatTextureCreationTest, NewBlocksHaveTheLayoutAndFillOfTheirKind)
{
    Texture2DArray& array = NewTexture<Texture2DArray>();
    ASSERT_TRUE(array.InitTexture(8, 4, 3, kRGBA8sRGB, kFlatTextureMipChain, 0));
    // Levels 8x4, 4x2, 2x1, 1x1 per slice.
    EXPECT_EQ(array.GetElementSize(), (32u + 8 + 2 + 1) * 4);
    // Each slice carries its own whole mip chain, 43 texels or 172 bytes, and the slices follow
    // one another: 3 * 172 = 516 bytes.
    EXPECT_EQ(array.GetDataSize(), array.GetElementSize() * 3);
    EXPECT_EQ(array.GetStoredColorSpace(), 1);
    EXPECT_EQ(array.GetDimension(), 5);
    EXPECT_FLOAT_EQ(array.GetTexelSizeX(), 1.0f / 8);
    EXPECT_FLOAT_EQ(array.GetTexelSizeY(), 1.0f / 4);
    EXPECT_EQ(array.GetRuntimeMemorySize(), static_cast<int64_t>(array.GetDataSize()));

    Texture3D& volume = NewTexture<Texture3D>();
    // Unlike the slices of an array, the depth of a volume halves with each level, so the whole
    // volume has a single chain of 37 texels or 148 bytes.
    ASSERT_TRUE(volume.InitTexture(4, 4, 2, kRGBA8, kFlatTextureMipChain, 0, nullptr));
    // Levels 4x4x2, 2x2x1, 1x1x1.
    EXPECT_EQ(volume.GetDataSize(), (32u + 4 + 1) * 4);
    // The stored colour space follows the format: 0 for this linear one, 1 for the sRGB array
    // above.
    EXPECT_EQ(volume.GetStoredColorSpace(), 0);

    CubemapArray& cubes = NewTexture<CubemapArray>();
    ASSERT_TRUE(cubes.InitTexture(64, 32, 2, kRGBA8, 0, 1));
    // Faces are square: the height of 32 that was passed gives way to the width of 64.
    EXPECT_EQ(cubes.GetImageHeight(), 64);
    // The count is in faces, not cubemaps: 2 * 6 = 12, each 64 * 64 * 4 = 16384 bytes.
    EXPECT_EQ(cubes.GetElementCount(), 12);
    EXPECT_EQ(cubes.GetElementSize(), 64u * 64 * 4);
    EXPECT_EQ(cubes.GetDataSize(), cubes.GetElementSize() * 12);

    // Only the first entry names the tuple type; the braces after it are converted to that type.
    // Arrays and cube arrays start out as 0xFF, volumes as 0xCD.
    for (const auto& [name, texture, fill] : {std::tuple<const char*, FlatTexture*, uint8_t>{"array", &array, 0xFF},
                                             {"volume", &volume, 0xCD},
                                             {"cube array", &cubes, 0xFF}})
    {
        SCOPED_TRACE(name);
        const uint8_t* bytes = texture->GetImageData();
        ASSERT_NE(bytes, nullptr);
        // The block starts on a 32-byte boundary, which code reading it may count on.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 32, 0u);
        // Differences are counted and checked once, so a wrong fill gives one failure instead of
        // up to 196608 for the cube array.
        size_t unexpected = 0;
        for (uint64_t i = 0; i < texture->GetDataSize(); ++i)
            unexpected += bytes[i] != fill;
        EXPECT_EQ(unexpected, 0u);
    }
}

TEST_F(FlatTextureCreationTest, ANativeVolumeHasNoCpuCopyAndRefusesScripts)
{
    // Only the address matters here: the volume is given a non-null handle to register.
    int nativeHandle = 0;
    Texture3D& volume = NewTexture<Texture3D>();
    ASSERT_TRUE(volume.InitTexture(8, 8, 8, kRGBA8, kFlatTextureNative, 1, &nativeHandle));
    EXPECT_EQ(volume.GetImageData(), nullptr);
    // The size is still worked out from the extents although there is no block, so a non-zero size
    // does not mean there is data to read; the pointer has to be tested.
    EXPECT_EQ(volume.GetDataSize(), 8u * 8 * 8 * 4);
    // Comparing the whole list shows that the volume was registered once, under its own ID.
    EXPECT_EQ(m_Device.nativeRegistered, std::vector<TextureID>{volume.GetTextureID()});

    LogCapture log;
    volume.UploadTextureData();
    EXPECT_TRUE(log.Contains("is a native texture. For this reason, scripts cannot access the memory allocated to it."));
    // The second argument would give up readability on an ordinary texture. Here the call is
    // refused first, which is why the volume is still readable below.
    volume.ApplyImpl(false, true);
    EXPECT_TRUE(log.Contains("Apply not allowed on native textures."));
    EXPECT_TRUE(volume.IsReadable());
    // Neither refused call reached the device.
    EXPECT_TRUE(m_Device.uploads.empty());

    // Unloading ends the registration made at creation, again once and with the same ID.
    volume.UnloadFromGfxDevice();
    EXPECT_EQ(m_Device.nativeUnregistered, std::vector<TextureID>{volume.GetTextureID()});
}
} // namespace
