/*
 * Exercises pixel access on 2D textures through the script entry points: block, whole-level and
 * single-pixel reads and writes, raw data, ReadPixels, reinitialization and built-in textures.
 * Colours go in as managed arrays, land in the native CPU image and are read back through the
 * binding or straight from memory. Failures are checked as managed exceptions or log entries, and
 * several tests also check that a refused call leaves the image or the managed heap as it was.
 * Textures made by the fixture's helper are named "pixels", the name the expected messages carry.
 * Tests that alter shared state, such as scripting classes, format usage or built-in textures, put
 * it back themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "bindings/tests/TextureBindingsTestFixture.h"
#include "bindings/tests/TextureManagedTypes.h"
#include "bindings/textures/Texture2DScripting.h"
#include "bindings/textures/TextureOpResult.h"
#include "core/math/ColorRGBA.h"
#include "graphics/shaders/tests/ColorSpaceScope.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageReference.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingLookup.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/Array.h"
#include "sdk/runtime/Gc.h"

namespace
{
using Self = ScriptingObjectPtr;
// The false selects the non-sRGB variant of texture format 4; tests that need the sRGB variant ask
// for it with true.
const GraphicsFormat kRGBA32 = GetGraphicsFormatFromTextureFormat(4, false);

// Pixels written by ReadPixels hold their source coordinates: bytes x, y, 0, 255.
class ReadPixelsDevice : public FlatTextureRecordingDevice
{
public:
    // The rectangle as the device receives it, after the binding has converted and limited the
    // script's floating-point values.
    struct Rect
    {
        int32_t x, y, width, height;
    };
    std::vector<Rect> reads;
    bool ReadPixels(ImageReference& image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t destinationX,
                    int32_t destinationY) override
    {
        reads.push_back({x, y, width, height});
        for (int32_t row = 0; row < height; ++row)
            for (int32_t column = 0; column < width; ++column)
            {
                // The step of 4 bytes per pixel ties this device to four-byte formats such as the
                // RGBA32 used here.
                uint8_t* p = image.GetRowPtr(destinationY + row) + 4 * (destinationX + column);
                // Coordinates are stored modulo 256, which is exact for the 16x16 textures in
                // these tests.
                p[0] = uint8_t(x + column), p[1] = uint8_t(y + row), p[2] = 0, p[3] = 255;
            }
        return true;
    }
    // The flip test below runs in this state, with the current target not being the back buffer.
    bool IsCurrentTargetBackBuffer() override { return false; }
};

// Binds the entry points once per test and supplies zeroed textures, so tests can state expected
// bytes exactly.
class Texture2DPixelBindingsTest : public TextureBindingsTest
{
protected:
    // A named RGBA32 texture of the given size, every byte 0.
    Self NewRGBA(int32_t width, int32_t height, int32_t mipCount = 1, uint32_t flags = 0)
    {
        // The cast gives the last argument the type void*, which a bare nullptr does not have; a
        // null handle means the texture is not a native one.
        Self texture = Create("Texture2D", width, height, mipCount, kRGBA32, flags, static_cast<void*>(nullptr));
        Texture2D& native = Native<Texture2D>(texture);
        native.SetName("pixels");
        // A texture created without a store has no CPU image, so there is nothing to clear.
        if (native.GetSharedTextureData() != nullptr)
            std::memset(native.GetImageDataPointer(0), 0, native.GetSharedTextureData()->GetDataSize());
        return texture;
    }
    template<typename Function>
    static Function Member(const char* name)
    {
        return Call<Function>("Texture2D", name);
    }
    // Copies the complete CPU image with all its mip levels, level 0 first. The texture must still
    // have its image.
    static std::vector<uint8_t> Image(Self texture)
    {
        const Texture2D& native = Native<Texture2D>(texture);
        const uint8_t* data = native.GetSharedTextureData()->GetData();
        return std::vector<uint8_t>(data, data + native.GetSharedTextureData()->GetDataSize());
    }

    using SetPixelsFn = void (*)(Self, int32_t, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t, int32_t);
    using GetPixelsFn = ScriptingArrayPtr (*)(Self, int32_t, int32_t, int32_t, int32_t, int32_t);
    using GetPixels32Fn = ScriptingArrayPtr (*)(Self, int32_t);
    using SetAllPixels32Fn = void (*)(Self, ScriptingArrayPtr, int32_t);
    using SetBlockOfPixels32Fn = void (*)(Self, int32_t, int32_t, int32_t, int32_t, ScriptingArrayPtr, int32_t);
    using SetPixelDataFn = bool (*)(Self, const void*, int32_t, int32_t, int32_t, int32_t);
    using SetPixelDataArrayFn = bool (*)(Self, ScriptingArrayPtr, int32_t, int32_t, int32_t, int32_t);
    using PixelFn = void (*)(Self, int32_t, int32_t, int32_t, int32_t, ColorRGBA*);
    SetPixelsFn m_SetPixels = Member<SetPixelsFn>("SetPixelsImpl");
    GetPixelsFn m_GetPixels = Member<GetPixelsFn>("GetPixels");
    GetPixels32Fn m_GetPixels32 = Member<GetPixels32Fn>("GetPixels32");
    SetAllPixels32Fn m_SetAllPixels32 = Member<SetAllPixels32Fn>("SetAllPixels32");
    SetBlockOfPixels32Fn m_SetBlockOfPixels32 = Member<SetBlockOfPixels32Fn>("SetBlockOfPixels32");
    SetPixelDataFn m_SetPixelData = Member<SetPixelDataFn>("SetPixelDataImpl");
    SetPixelDataArrayFn m_SetPixelDataArray = Member<SetPixelDataArrayFn>("SetPixelDataImplArray");
    void (*m_Apply)(Self, bool, bool) = Member<void (*)(Self, bool, bool)>("ApplyImpl");
};

} // namespace

// The texture is 4 wide, so pixel index is 4 * row + column throughout this test.
TEST_F(Texture2DPixelBindingsTest, BlocksCrossAsManagedArraysBothWays)
{
    Self texture = NewRGBA(4, 2);
    const std::vector<ColorRGBA> written = Ramp(8);
    m_SetPixels(texture, 0, 0, 4, 2, Colors(written), 0, 0);

    // The 2x2 block starts at column 1, so its elements are pixels 1, 2, 5 and 6 of the level;
    // element 3 is 4 * 1 + 2 = 6.
    const std::vector<ZerozaEngine::Color> read = Elements<ZerozaEngine::Color>(m_GetPixels(texture, 1, 0, 2, 2, 0));
    ASSERT_EQ(read.size(), 4u);
    EXPECT_FLOAT_EQ(read[0].r, written[1].r);
    EXPECT_FLOAT_EQ(read[3].g, written[6].g) << "row 1, column 2";
    EXPECT_FLOAT_EQ(read[3].a, written[6].a);

    std::vector<ColorRGBA32> read32 = Elements<ColorRGBA32>(m_GetPixels32(texture, 0));
    ASSERT_EQ(read32.size(), 8u);
    // The ramp gives colour i the bytes 10 * i, 20 * i, 255 and 255 - i, so pixel 7 is 70, 140,
    // 255, 248.
    EXPECT_EQ(read32[7], ColorRGBA32(70, 140, 255, 248));
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(read32.data()), reinterpret_cast<uint8_t*>(read32.data()) + 32), Image(texture))
        << "an RGBA32 level reads back byte for byte";

    // A 2x1 block at column 1 of row 1 covers pixels 5 and 6; pixel 4, just left of it, must keep
    // its ramp value.
    m_SetBlockOfPixels32(texture, 1, 1, 2, 1, Colors32({{1, 2, 3, 4}, {5, 6, 7, 8}}), 0);
    read32 = Elements<ColorRGBA32>(m_GetPixels32(texture, 0));
    EXPECT_EQ(read32[5], ColorRGBA32(1, 2, 3, 4));
    EXPECT_EQ(read32[6], ColorRGBA32(5, 6, 7, 8));
    EXPECT_EQ(read32[4], ColorRGBA32(40, 80, 255, 251)) << "outside the block nothing changes";

    const std::vector<ColorRGBA32> all(8, ColorRGBA32(9, 8, 7, 6));
    m_SetAllPixels32(texture, Colors32(all), 0);
    const std::vector<uint8_t> raw = Elements<uint8_t>(Member<ScriptingArrayPtr (*)(Self)>("GetRawTextureData")(texture));
    EXPECT_EQ(raw, Image(texture));
    // Byte 4 * 6 + 1 is the green channel of pixel 6, and 8 is the green of the fill colour.
    EXPECT_EQ(raw[4 * 6 + 1], 8);

    // A block of more colours than a managed array holds is refused as any other the level cannot hold.
    const struct
    {
        int32_t width, height;
        const char* message;
    } beyondArrays[] = {
        {65536, 65536, "Texture2D.GetPixels: the size of data to be written to would result in writing outside the target buffer bounds. (Texture 'pixels')"},
        {-65536, 65536, "Texture2D.GetPixels: one of the arguments is not valid. (Texture 'pixels')"},
        {-65536, -65536, "Texture2D.GetPixels: one of the arguments is not valid. (Texture 'pixels')"},
    };
    // Both 65536 * 65536 and -65536 * -65536 are 2^32, which becomes 0 in 32 bits and would pass
    // for an empty block. The sizes have to be judged without that wrap, and the signs before the
    // product.
    for (const auto& c : beyondArrays)
    {
        const RaisedException raised = CatchManaged([&] { m_GetPixels(texture, 0, 0, c.width, c.height, 0); });
        EXPECT_EQ(raised.className, "ArgumentException") << c.width << " x " << c.height;
        EXPECT_EQ(raised.message, c.message) << c.width << " x " << c.height;
    }
    // The height of 0 makes the block empty, and that wins over the negative width: the result is
    // an empty array, whereas -2 x 1 raises.
    const ScriptingArrayPtr empty = m_GetPixels(texture, 0, 0, -1, 0, 0);
    ASSERT_NE(empty, nullptr) << "an empty block reads nothing";
    EXPECT_EQ(ScriptingArrayLength(empty), 0u);
}

TEST_F(Texture2DPixelBindingsTest, RawPixelDataOfOneMipFromAPointerOrAManagedArray)
{
    // Level 0 takes 4 * 4 * 4 = 64 bytes and level 1, at 2x2, takes 16, so the second level begins
    // at byte 64.
    Self texture = NewRGBA(4, 4, 2, kTextureCreateMipChain);
    const std::vector<uint32_t> level1 = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    // A leading element that must be skipped: if the start index were ignored, 0xFF bytes would
    // show up at the beginning of mip 1.
    std::vector<uint32_t> source = {0xFFFFFFFFu};
    source.insert(source.end(), level1.begin(), level1.end());
    // Mip 1, element size 4, five elements, starting at element 1: the remaining four elements are
    // 16 bytes, exactly the 2x2 level.
    EXPECT_TRUE(m_SetPixelData(texture, source.data(), 1, 4, 5, 1));
    const std::vector<uint8_t> image = Image(texture);
    EXPECT_EQ(std::memcmp(image.data() + 64, level1.data(), 16), 0) << "mip 1 follows the 4x4 level, from element 1 on";

    auto array = rt::Array<int32_t>::New(5);
    for (int64_t i = 0; i < 5; ++i)
        array[i] = int32_t(100 + i);
    EXPECT_TRUE(m_SetPixelDataArray(texture, array.get(), 1, 4, 5, 1));
    // The elements are 100 to 104 and the copy starts at element 1, so the level's first byte is
    // the low byte of 101.
    EXPECT_EQ(Image(texture)[64], 101);
}

TEST_F(Texture2DPixelBindingsTest, FailedBlockOperationsRaiseArgumentExceptionsNamingTheOperationAndTexture)
{
    Self texture = NewRGBA(4, 2);
    Self unreadable = NewRGBA(4, 2);
    // The last argument releases the CPU copy, which leaves this texture unreadable for the cases
    // at the end of the table.
    m_Apply(unreadable, false, true);
    // Eight four-byte elements are 32 bytes, exactly one 4x2 level. Starting at element 1 leaves
    // only 28, hence the "data short" case.
    const std::vector<uint32_t> bytes(8);
    // Holds 12 bytes in all. Claiming 8 elements, or 3 elements of 16 bytes (48), would cover the
    // 32-byte level on paper, so the claim has to be checked against the array itself.
    auto threeInts = rt::Array<int32_t>::New(3);
    const std::vector<uint8_t> before = Image(texture);
    // Each entry is a label, a call and the message it must raise. An array of the wrong element
    // type is reported as holding too little data, even if its length matches. A negative size
    // raises "not valid" for GetPixels, but SetBlockOfPixels32 reports it as a shortage of data,
    // under the name SetPixels32.
    ExpectArgumentExceptions({
        {"mip", [&] { m_SetPixels(texture, 0, 0, 1, 1, Colors(Ramp(1)), 1, 0); }, "Texture2D.SetPixels: invalid mipmap level. (Texture 'pixels')"},
        {"frame", [&] { m_SetPixels(texture, 0, 0, 1, 1, Colors(Ramp(1)), 0, 1); }, "Texture2D.SetPixels: invalid cubemap face. (Texture 'pixels')"},
        {"few colours",
         [&] { m_SetPixels(texture, 0, 0, 4, 2, Colors(Ramp(7)), 0, 0); },
         "Texture2D.SetPixels: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"colours of another type",
         [&] { m_SetPixels(texture, 0, 0, 4, 2, Colors32(std::vector<ColorRGBA32>(8)), 0, 0); },
         "Texture2D.SetPixels: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"outside",
         [&] { m_SetPixels(texture, 3, 0, 2, 1, Colors(Ramp(2)), 0, 0); },
         "Texture2D.SetPixels: the size of data to be written to would result in writing outside the target buffer bounds. (Texture 'pixels')"},
        {"read mip", [&] { m_GetPixels(texture, 0, 0, 1, 1, -1); }, "Texture2D.GetPixels: invalid mipmap level. (Texture 'pixels')"},
        {"read negative width", [&] { m_GetPixels(texture, 0, 0, -2, 1, 0); }, "Texture2D.GetPixels: one of the arguments is not valid. (Texture 'pixels')"},
        {"read negative height", [&] { m_GetPixels(texture, 0, 0, 1, -1, 0); }, "Texture2D.GetPixels: one of the arguments is not valid. (Texture 'pixels')"},
        {"read negative size", [&] { m_GetPixels(texture, 0, 0, -1, -1, 0); }, "Texture2D.GetPixels: one of the arguments is not valid. (Texture 'pixels')"},
        {"read32 mip", [&] { m_GetPixels32(texture, 5); }, "Texture2D.GetPixels32: invalid mipmap level. (Texture 'pixels')"},
        {"all32 short",
         [&] { m_SetAllPixels32(texture, Colors32(std::vector<ColorRGBA32>(7)), 0); },
         "Texture2D.SetPixels32: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"all32 of another type",
         [&] { m_SetAllPixels32(texture, rt::Array<uint8_t>::New(8).get(), 0); },
         "Texture2D.SetPixels32: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"block32 of another type",
         [&] { m_SetBlockOfPixels32(texture, 0, 0, 2, 2, rt::Array<uint8_t>::New(4).get(), 0); },
         "Texture2D.SetPixels32: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"block32 short",
         [&] { m_SetBlockOfPixels32(texture, 0, 0, 2, 2, Colors32(std::vector<ColorRGBA32>(3)), 0); },
         "Texture2D.SetPixels32: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"block32 negative width",
         [&] { m_SetBlockOfPixels32(texture, 0, 0, -2, 1, Colors32(std::vector<ColorRGBA32>(8)), 0); },
         "Texture2D.SetPixels32: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"block32 negative height",
         [&] { m_SetBlockOfPixels32(texture, 0, 0, 1, -1, Colors32(std::vector<ColorRGBA32>(8)), 0); },
         "Texture2D.SetPixels32: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"block32 outside",
         [&] { m_SetBlockOfPixels32(texture, 3, 1, 2, 1, Colors32(std::vector<ColorRGBA32>(2)), 0); },
         "Texture2D.SetPixels32: the size of data to be written to would result in writing outside the target buffer bounds. (Texture 'pixels')"},
        {"data first element", [&] { m_SetPixelData(texture, bytes.data(), 0, 4, 8, -1); },
         "Texture2D.SetPixelData: the size of data to be written to would result in writing outside the target buffer bounds. (Texture 'pixels')"},
        {"data short", [&] { m_SetPixelData(texture, bytes.data(), 0, 4, 8, 1); },
         "Texture2D.SetPixelData: size of data to be filled was larger than the size of data available in the source array. (Texture 'pixels')"},
        {"data null", [&] { m_SetPixelData(texture, nullptr, 0, 4, 8, 0); },
         "Texture2D.SetPixelData: one of the arguments is not valid. (Texture 'pixels')"},
        {"array claims more than it holds", [&] { m_SetPixelDataArray(texture, threeInts.get(), 0, 4, 8, 0); },
         "Array 'data' holds 3 elements, but 8 are needed."},
        {"array elements claimed larger", [&] { m_SetPixelDataArray(texture, threeInts.get(), 0, 16, 3, 0); },
         "Texture2D.SetPixelData: element size 16 is larger than the array's 4."},
        {"unreadable read",
         [&] { m_GetPixels(unreadable, 0, 0, 1, 1, 0); },
         "Texture2D.GetPixels: texture data is either not readable, corrupted or does not exist. (Texture 'pixels')"},
        {"unreadable read32",
         [&] { m_GetPixels32(unreadable, 0); },
         "Texture2D.GetPixels32: texture data is either not readable, corrupted or does not exist. (Texture 'pixels')"},
        {"unreadable write32",
         [&] { m_SetAllPixels32(unreadable, Colors32(std::vector<ColorRGBA32>(8)), 0); },
         "Texture2D.SetPixels32: texture data is either not readable, corrupted or does not exist. (Texture 'pixels')"},
    });
    EXPECT_EQ(Image(texture), before) << "no refused call wrote anything";
    // A width of 0 ends the call before the array matters, so even a null array raises nothing.
    EXPECT_EQ(CatchManaged([&] { m_SetPixels(texture, 0, 0, 0, 5, nullptr, 0, 0); }).className, "") << "an empty block is nothing to do";
}

// A code the texture answers that has no message of its own is still a
// failure: it raises rather than leave the caller with a silent false.
TEST_F(Texture2DPixelBindingsTest, EveryFailingResultCodeRaises)
{
    const Texture2D& texture = Native<Texture2D>(NewRGBA(1, 1));
    const struct
    {
        // Codes 6 and 14 have their own text; 15 and -1 lie on either side of the known range and
        // must fall back to the numbered message.
        int32_t code;
        const char* message;  // null: success, nothing raised
    } cases[] = {
        {0, nullptr},
        {6, "Op: invalid mipmap level. (Texture 'pixels')"},
        {14, "Op: not allowed on native textures. (Texture 'pixels')"},
        {15, "Op: failed with unknown result code 15. (Texture 'pixels')"},
        {-1, "Op: failed with unknown result code -1. (Texture 'pixels')"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Declared inside the loop so that one case's exception cannot be mistaken for the next
        // one's.
        ScriptingExceptionPtr exception;
        // The function returns true only for success. A failure is handed over through the last
        // parameter and not thrown, so no catch is needed here.
        EXPECT_EQ(ReportTextureOpResult(c.code, texture, "Op", exception), c.message == nullptr);
        if (c.message == nullptr)
        {
            EXPECT_TRUE(exception.IsEmpty());
            continue;
        }
        // Fatal on purpose: the object is dereferenced on the next line.
        ASSERT_NE(exception.managed, nullptr);
        const RaisedException raised = DescribeException(static_cast<System::Exception*>(exception.managed));
        EXPECT_EQ(raised.className, "ArgumentException");
        EXPECT_EQ(raised.message, c.message);
    }
}

TEST_F(Texture2DPixelBindingsTest, SinglePixelsWrapAndLogInsteadOfRaising)
{
    Self texture = NewRGBA(4, 2);
    // Colours cross by address in the injected variants, both as input and as result.
    const auto setPixel = Member<void (*)(Self, int32_t, int32_t, int32_t, int32_t, const ColorRGBA*)>("SetPixelImpl_Injected");
    const auto getPixel = Member<PixelFn>("GetPixelImpl_Injected");
    const auto bilinear = Member<void (*)(Self, int32_t, int32_t, float, float, ColorRGBA*)>("GetPixelBilinearImpl_Injected");
    const ColorRGBA red(1, 0, 0, 1);
    // With a width of 4, column -1 wraps to column 3, where the read below finds the red pixel.
    setPixel(texture, 0, 0, -1, 0, &red);
    ColorRGBA read(0, 0, 0, 0);
    getPixel(texture, 0, 0, 3, 0, &read);
    EXPECT_EQ(read.r, 1.0f) << "x = -1 repeats to the last column";
    // 0.75 * 4 = 3 falls exactly on column 3, so the full 1.0 is expected and not a blend with the
    // black column 2.
    bilinear(texture, 0, 0, 3.0f / 4, 0.0f, &read);
    EXPECT_FLOAT_EQ(read.r, 1.0f);

    Self unreadable = NewRGBA(4, 2);
    m_Apply(unreadable, false, true);
    // Cleared first so that white can only have come from the failing read, not from the red left
    // by the earlier one.
    read = ColorRGBA(0, 0, 0, 0);
    const RaisedException raised = CatchManaged([&] { getPixel(unreadable, 0, 0, 0, 0, &read); });
    EXPECT_EQ(raised.className, "");
    // Four channels of 1 add up to 4.
    EXPECT_EQ(read.r + read.g + read.b + read.a, 4.0f) << "a failed read is white";
    EXPECT_EQ(CatchManaged([&] { setPixel(unreadable, 0, 0, 0, 0, &red); }).className, "");
    // Both the failed read and the failed write give this message, yet a single log entry is
    // expected.
    EXPECT_EQ(CountLogs("Texture 'pixels' is not readable, the texture memory can not be accessed from scripts. You can make the texture "
                        "readable in the Texture Import Settings."),
              1)
        << "logged once per message";
}

TEST_F(Texture2DPixelBindingsTest, RawTextureDataOfTexturesWithoutBytes)
{
    const auto getRaw = Member<ScriptingArrayPtr (*)(Self)>("GetRawTextureData");
    Self noStore = NewRGBA(4, 2, 1, kTextureCreateNoStore);
    ScriptingArrayPtr empty = getRaw(noStore);
    ASSERT_NE(empty, nullptr) << "a readable texture without bytes gives an empty array";
    EXPECT_EQ(ScriptingArrayLength(empty), 0u);

    Self unreadable = NewRGBA(4, 2);
    m_Apply(unreadable, false, true);
    // Null here, as opposed to the empty array above, tells a script that access was denied and
    // not that there are no bytes.
    EXPECT_EQ(getRaw(unreadable), nullptr);
    EXPECT_EQ(CountLogs("Texture needs to be marked as Read/Write to be able to GetRawTextureData in player"), 1);
}

TEST_F(Texture2DPixelBindingsTest, RawTextureDataIsNullWhenNoManagedArrayIsMade)
{
    Self texture = NewRGBA(4, 2);
    // A reference into the shared class table, so assigning through it changes what the binding
    // looks up.
    ScriptingClassPtr& byteClass = GetMonoManagerCommonClasses().byte;
    ScriptingClassPtr const kept = byteClass;
    // Without a byte class no managed array can be created, which forces the failure branch.
    byteClass = nullptr;
    ScriptingArrayPtr raw = Member<ScriptingArrayPtr (*)(Self)>("GetRawTextureData")(texture);
    // Restored before the result is checked, so nothing after this call runs with the class still
    // null.
    byteClass = kept;
    EXPECT_EQ(raw, nullptr);
}

TEST_F(Texture2DPixelBindingsTest, PixelReadsAreNullWhenNoManagedArrayIsMade)
{
    Self texture = NewRGBA(4, 2);
    CoreScriptingClasses& classes = *GetCoreScriptingClasses();
    const ScriptingClassPtr color = classes.color, color32 = classes.color32;
    // Both colour classes are cleared because the two reads create arrays of different element
    // types: floating-point colours for GetPixels and byte colours for GetPixels32.
    classes.color = classes.color32 = nullptr;
    ScriptingArrayPtr pixels = m_GetPixels(texture, 0, 0, 4, 2, 0);
    ScriptingArrayPtr pixels32 = m_GetPixels32(texture, 0);
    // Put back straight after the two calls, since the table is shared with later tests.
    classes.color = color, classes.color32 = color32;
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(pixels32, nullptr);
}

// The block's size is the script's: one the level cannot hold is refused before
// a managed array of that many colours is made.
TEST_F(Texture2DPixelBindingsTest, BlockReadsTheLevelCannotHoldAllocateNothing)
{
    // Two levels: 4x2 and, below it, 2x1. Mip 2 therefore does not exist.
    Self texture = NewRGBA(4, 2, 2);
    constexpr int32_t kSide = 2048;
    // 2048 * 2048 is 4194304 colours, or 64 MiB at 16 bytes each. The factors are widened to 64
    // bits before multiplying.
    constexpr int64_t kRequestedBytes = int64_t(kSide) * kSide * int64_t(sizeof(ColorRGBA));
    const char* const kOutside =
        "Texture2D.GetPixels: the size of data to be written to would result in writing outside the target buffer bounds. (Texture 'pixels')";
    const struct
    {
        const char* what;
        // With y = -2048 and a height of 2048 the block ends exactly at row 0, so a check of the
        // far edge alone would accept it; the start has to be checked as well.
        int32_t x, y, mip;
        const char* message;
    } cases[] = {
        {"from the origin", 0, 0, 0, kOutside},
        {"left of the level", -1, 0, 0, kOutside},
        {"below the level", 0, -kSide, 0, kOutside},
        {"of the smaller mip", 0, 0, 1, kOutside},
        {"of a mip the texture lacks", 0, 0, 2, "Texture2D.GetPixels: invalid mipmap level. (Texture 'pixels')"},
        {"of a negative mip", 0, 0, -1, "Texture2D.GetPixels: invalid mipmap level. (Texture 'pixels')"},
    };
    for (const auto& c : cases)
    {
        // Collecting first gives a steady baseline; garbage freed during the measured call could
        // otherwise hide an allocation.
        rt::Collect();
        const int64_t before = rt::UsedHeapBytes();
        const RaisedException raised = CatchManaged([&] { m_GetPixels(texture, c.x, c.y, kSide, kSide, c.mip); });
        const int64_t grown = rt::UsedHeapBytes() - before;
        EXPECT_EQ(raised.className, "ArgumentException") << c.what;
        EXPECT_EQ(raised.message, c.message) << c.what;
        // Growth is not expected to be zero, because the exception and its message live on the
        // same heap. One eighth of the request leaves room for those while still catching the
        // array.
        EXPECT_LT(grown, kRequestedBytes / 8) << c.what << ": the refused block's colours were allocated";
    }
    // A 2x1 read of mip 1 fills that level exactly, showing that the size check does not refuse a
    // block that just fits.
    const std::vector<ZerozaEngine::Color> inside = Elements<ZerozaEngine::Color>(m_GetPixels(texture, 0, 0, 2, 1, 1));
    EXPECT_EQ(inside.size(), 2u) << "the whole smaller mip still reads";
}

// A texture with no CPU image (a native one, or one whose image was released but
// that is still marked readable) has no level to measure the block against: the
// read refuses it all the same, and must do so before that many colours are made.
TEST_F(Texture2DPixelBindingsTest, BlockReadsOfTexturesWithoutAnImageAllocateNothing)
{
    constexpr int32_t kSide = 4096;
    // 4096 * 4096 colours of 16 bytes are 256 MiB, so growth has to stay under 32 MiB.
    constexpr int64_t kRequestedBytes = int64_t(kSide) * kSide * int64_t(sizeof(ColorRGBA));
    // Only the address is used, as a non-null handle that makes the texture a native one.
    int nativeHandle = 0;
    Self native = Create("Texture2D", 4, 4, 1, kRGBA32, 0u, static_cast<void*>(&nativeHandle));
    Native<Texture2D>(native).SetName("pixels");
    Self released = NewRGBA(4, 4);
    Native<Texture2D>(released).ReleaseTextureData();
    // This is the state under test: the image is gone but the readable flag is still set, so a
    // check of the flag alone would let the read through.
    ASSERT_TRUE(Native<Texture2D>(released).IsReadable());
    const struct
    {
        const char* what;
        Self texture;
        const char* message;
    } cases[] = {
        {"native", native, "Texture2D.GetPixels: not allowed on native textures. (Texture 'pixels')"},
        {"released", released,
         "Texture2D.GetPixels: texture data is either not readable, corrupted or does not exist. (Texture 'pixels')"},
    };
    for (const auto& c : cases)
    {
        rt::Collect();
        const int64_t before = rt::UsedHeapBytes();
        const RaisedException raised = CatchManaged([&] { m_GetPixels(c.texture, 0, 0, kSide, kSide, 0); });
        const int64_t grown = rt::UsedHeapBytes() - before;
        EXPECT_EQ(raised.className, "ArgumentException") << c.what;
        EXPECT_EQ(raised.message, c.message) << c.what;
        EXPECT_LT(grown, kRequestedBytes / 8) << c.what << ": the refused block's colours were allocated";
    }
}

// The whole-level read of such a texture is refused the same way, before an array
// of the level's colours is made.
TEST_F(Texture2DPixelBindingsTest, WholeLevelReadsOfTexturesWithoutAnImageAllocateNothing)
{
    constexpr int32_t kSide = 4096;
    // Byte colours take 4 bytes each, so the whole level would be 64 MiB and the growth limit is 8
    // MiB.
    constexpr int64_t kRequestedBytes = int64_t(kSide) * kSide * int64_t(sizeof(ColorRGBA32));
    int nativeHandle = 0;
    // The texture itself must be large here, because GetPixels32 takes its size from the level and
    // not from arguments.
    Self native = Create("Texture2D", kSide, kSide, 1, kRGBA32, 0u, static_cast<void*>(&nativeHandle));
    Native<Texture2D>(native).SetName("pixels");
    // Created without a store, so the large size costs no CPU image and the later memset is
    // skipped.
    Self noStore = NewRGBA(kSide, kSide, 1, kTextureCreateNoStore);
    ASSERT_TRUE(Native<Texture2D>(noStore).IsReadable());
    const struct
    {
        const char* what;
        Self texture;
        const char* message;
    } cases[] = {
        {"native", native, "Texture2D.GetPixels32: not allowed on native textures. (Texture 'pixels')"},
        {"without a store", noStore,
         "Texture2D.GetPixels32: texture data is either not readable, corrupted or does not exist. (Texture 'pixels')"},
    };
    for (const auto& c : cases)
    {
        rt::Collect();
        const int64_t before = rt::UsedHeapBytes();
        const RaisedException raised = CatchManaged([&] { m_GetPixels32(c.texture, 0); });
        const int64_t grown = rt::UsedHeapBytes() - before;
        EXPECT_EQ(raised.className, "ArgumentException") << c.what;
        EXPECT_EQ(raised.message, c.message) << c.what;
        EXPECT_LT(grown, kRequestedBytes / 8) << c.what << ": the refused level's colours were allocated";
    }
}

// ReadPixels through the binding, into a device that records each read, with
// RGBA32 readable for the test's length.
class Texture2DReadPixelsBindingsTest : public Texture2DPixelBindingsTest
{
protected:
    // The saved usage is a member with an initialiser, so it is read before this body runs and
    // holds the value without the added bit.
    Texture2DReadPixelsBindingsTest() { GetGraphicsCaps().formatUsage[kRGBA32] |= 1u << kUsageReadPixels; }
    // Writes the saved mask back whole, which removes the bit only if it was not set beforehand.
    ~Texture2DReadPixelsBindingsTest() override { GetGraphicsCaps().formatUsage[kRGBA32] = m_SavedUsage; }

    const uint32_t m_SavedUsage = GetGraphicsCaps().formatUsage[kRGBA32];
    ReadPixelsDevice reader;
    // Follows the reader it refers to, so destruction ends the scope first and the reader is never
    // current after its lifetime.
    CurrentGfxDeviceScope m_ReaderScope{reader};
    using ReadPixelsFn = void (*)(Self, const ScriptingRect*, int32_t, int32_t, bool);
    const ReadPixelsFn readPixels = Member<ReadPixelsFn>("ReadPixelsImpl_Injected");
};

TEST_F(Texture2DReadPixelsBindingsTest, ReadPixelsTruncatesTheRectangleAndFlipsWhenTheDeviceRendersUpsideDown)
{
    Self texture = NewRGBA(16, 16);
    // Position and size are truncated separately: 0.9 becomes 0 and 10.7 becomes 10. Rounding
    // would give 1 and 11, and truncating the far edge, 11.6, would give 11.
    const ScriptingRect rect{0.9f, 0.9f, 10.7f, 10.7f};
    for (bool upsideDown : {false, true})
    {
        reader.SetInvertProjectionMatrix(upsideDown);
        readPixels(texture, &rect, 0, 0, false);
        // The device keeps its records across both passes, so the count is 1 and then 2.
        ASSERT_EQ(reader.reads.size(), upsideDown ? 2u : 1u);
        EXPECT_EQ(reader.reads.back().x, 0);
        EXPECT_EQ(reader.reads.back().y, 0);
        EXPECT_EQ(reader.reads.back().width, 10);
        EXPECT_EQ(reader.reads.back().height, 10);
        // Byte 1 of the first pixel holds the source row. With ten rows reversed, row 0 receives
        // row 10 - 1 - 0 = 9.
        EXPECT_EQ(Image(texture)[1], upsideDown ? 9 : 0) << "row 0 holds source row " << (upsideDown ? 9 : 0);
    }
}

TEST_F(Texture2DReadPixelsBindingsTest, ReadPixelsSaturatesRectangleValuesPastTheIntegerRange)
{
    Self texture = NewRGBA(16, 16);
    // Converting infinity, NaN or an out-of-range float to an integer is undefined in C++, so the
    // binding has to limit such values before the cast.
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        ScriptingRect rect;
        // Sizes are cut to the 16x16 texture and are not reduced by the source corner: the read
        // starting at 2, 3 still asks for 16 x 16. A NaN corner counts as 0. 2147483648 is one
        // more than the largest int32_t.
        ReadPixelsDevice::Rect read;
    } cases[] = {
        {"huge size", {0, 0, 1e10f, 3e9f}, {0, 0, 16, 16}},
        {"infinite size", {2, 3, infinity, infinity}, {2, 3, 16, 16}},
        {"size just past the range", {0, 0, 2147483648.0f, 4}, {0, 0, 16, 4}},
        {"NaN corner", {nan, nan, 4, 5}, {0, 0, 4, 5}},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so exactly one read is expected and index 0 is the current one.
        reader.reads.clear();
        readPixels(texture, &c.rect, 0, 0, false);
        ASSERT_EQ(reader.reads.size(), 1u) << c.name;
        EXPECT_EQ(reader.reads[0].x, c.read.x) << c.name;
        EXPECT_EQ(reader.reads[0].y, c.read.y) << c.name;
        EXPECT_EQ(reader.reads[0].width, c.read.width) << c.name;
        EXPECT_EQ(reader.reads[0].height, c.read.height) << c.name;
    }
    // A size that wrapped to a negative integer would have been logged under this message.
    EXPECT_EQ(CountLogs("Negative read pixels rectangle width|height"), 0);
}

TEST_F(Texture2DPixelBindingsTest, ReinitializationKeepsOrReplacesTheFormat)
{
    const auto reinitialize = Member<bool (*)(Self, int32_t, int32_t)>("ReinitializeImpl");
    const auto withFormat = Member<bool (*)(Self, int32_t, int32_t, GraphicsFormat, bool)>("ReinitializeWithFormatImpl");
    const auto format = Member<int32_t (*)(Self)>("get_format");
    // The true picks the sRGB variant, so the test can tell whether resizing keeps the colour
    // space along with the format.
    Self texture = Create("Texture2D", 4, 4, 1, GetGraphicsFormatFromTextureFormat(4, true), 0u, static_cast<void*>(nullptr));
    ASSERT_TRUE(reinitialize(texture, 8, 2));
    EXPECT_EQ(Native<Texture2D>(texture).GetImageWidth(), 8);
    EXPECT_EQ(format(texture), 4);
    EXPECT_EQ(Native<Texture2D>(texture).GetStoredColorSpace(), 1) << "an sRGB texture takes the sRGB column again";

    // The last argument asks for a mip chain, which the original texture did not have.
    ASSERT_TRUE(withFormat(texture, 8, 8, GetGraphicsFormatFromTextureFormat(1, false), true));
    EXPECT_EQ(format(texture), 1);
    // 8x8 halves to 4, 2 and 1, which makes four levels.
    EXPECT_EQ(Native<Texture2D>(texture).GetMipmapCount(), 4);

    m_Apply(texture, false, true);
    // An unreadable texture refuses to be resized, returning false with a log entry and no
    // exception.
    EXPECT_FALSE(reinitialize(texture, 2, 2));
    EXPECT_EQ(CountLogs("Texture is not readable."), 1);
}

TEST_F(Texture2DPixelBindingsTest, ExternalTexturesAreRegisteredAgainUnderTheSameId)
{
    Self texture = NewRGBA(4, 4);
    int nativeHandle = 0;
    Member<void (*)(Self, void*)>("UpdateExternalTexture")(texture, &nativeHandle);
    // The texture was created with a null handle, so this single registration comes from the
    // update call.
    ASSERT_EQ(m_Device.nativeRegistered.size(), 1u);
    EXPECT_EQ(m_Device.nativeRegistered[0], Native<Texture2D>(texture).GetTextureID());
}

TEST_F(Texture2DPixelBindingsTest, BuiltinTexturesAreTheirWrappersOrNull)
{
    const auto white = Member<Self (*)()>("get_whiteTexture");
    // Relies on no earlier test having left built-in textures behind, which is why this one resets
    // them at the end.
    ASSERT_EQ(GetWhiteTexture(), nullptr);
    EXPECT_EQ(white(), nullptr) << "before graphics start-up made them";
    CreateBuiltinTextures();
    ASSERT_NE(GetWhiteTexture(), nullptr);
    Self wrapper = white();
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(wrapper), GetWhiteTexture());
    // A second call returns the same wrapper, so scripts can compare these textures by reference.
    EXPECT_EQ(white(), wrapper) << "one wrapper per texture";
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(Member<Self (*)()>("get_normalTexture")()), GetNormalMapTexture());
    // Returns the built-in textures to the state this test started from, where the getter answers
    // null.
    ResetBuiltinTextures();
}

TEST_F(Texture2DPixelBindingsTest, NullOrDestroyedReceiversRaiseBeforeTouchingArguments)
{
    ScriptingArrayPtr colors = Colors(Ramp(4));
    ColorRGBA color;
    // Several calls pass null or empty data on purpose: only a receiver check that comes before
    // any look at the arguments gives the expected exception.
    const std::function<void(Self)> calls[] = {
        [&](Self self) { m_SetPixels(self, 0, 0, 2, 2, colors, 0, 0); },
        [&](Self self) { m_GetPixels(self, 0, 0, 1, 1, 0); },
        [&](Self self) { m_GetPixels32(self, 0); },
        [&](Self self) { m_SetAllPixels32(self, nullptr, 0); },
        [&](Self self) { m_SetPixelData(self, nullptr, 0, 4, 0, 0); },
        [&](Self self) { Member<PixelFn>("GetPixelImpl_Injected")(self, 0, 0, 0, 0, &color); },
        [&](Self self) { Member<bool (*)(Self, int32_t, int32_t)>("ReinitializeImpl")(self, 1, 1); },
        [&](Self self) { Member<ScriptingArrayPtr (*)(Self)>("GetRawTextureData")(self); },
    };
    // Each of the eight calls runs with a null receiver and again with a wrapper that has no
    // native object; both must look the same to a script.
    for (Self receiver : {Self(nullptr), ScriptingObjectNew(ZerozaEngine::Object::StaticClass())})
        for (size_t i = 0; i < std::size(calls); ++i)
        {
            const RaisedException raised = CatchManaged([&] { calls[i](receiver); });
            EXPECT_EQ(raised.className, "NullReferenceException") << i;
            EXPECT_EQ(raised.message, "") << i;
        }
}

TEST_F(Texture2DPixelBindingsTest, ActiveColorSpaceOfATextureFollowsThePlayer)
{
    const auto active = Call<int32_t (*)(Self)>("Texture", "Internal_GetActiveTextureColorSpace");
    Self srgb = Create("Texture2D", 4, 4, 1, GetGraphicsFormatFromTextureFormat(4, true), 0u, static_cast<void*>(nullptr));
    Self linear = NewRGBA(4, 4);
    struct Case
    {
        // The value the scope installs for the player; -1 stands for having no player settings.
        int32_t playerColorSpace;
        int32_t srgbAnswer;
    };
    // No player settings count as gamma.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{-1, 0}})
    {
        // The scope lives for one pass, so each case starts from the original setting.
        ColorSpaceScope scope(c.playerColorSpace);
        EXPECT_EQ(active(srgb), c.srgbAnswer) << c.playerColorSpace;
        // A texture stored without sRGB answers 0 whatever the player uses; only the pair of sRGB
        // texture and player value 1 gives 1.
        EXPECT_EQ(active(linear), 0) << c.playerColorSpace;
    }
}
