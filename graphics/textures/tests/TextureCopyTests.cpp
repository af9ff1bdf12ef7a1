/*
 * Checks the texture copy functions from both ends: the text a recording device keeps of GPU
 * copies, and the bytes of the readable CPU images. The first fixture fills its textures with
 * predictable bytes, so a copied range can be told from an untouched one by value. For 2D
 * textures, tables of bad arguments clear the log before each row, expect a false result with a
 * given message, and end with a check that nothing reached the device. The render texture tests
 * compare no pixels; they look at creation and at sample counts, which come from the surface that
 * was made and not from the number asked for.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/TextureCopy.h"
#include "graphics/textures/tests/RenderTextureTestFixture.h"
#include "graphics/textures/tests/Texture2DTestFixture.h"

namespace
{
// The size arithmetic below rests on 4 bytes a texel for kRGBA32, 3 for kRGB24 and 8 for
// kRGBAHalf, while kETC takes 8 bytes for a whole 4x4 block.
constexpr TextureFormat kRGBA32 = 4, kRGB24 = 3, kRGBAHalf = 17, kETC = 34;

// Turns device copies into short strings that tests compare literally, so changing the wording or
// spacing here breaks the expectations below. The overrides only record; pixels that change in a
// test were changed on the CPU side.
class CopyRecordingDevice : public TextureRecordingDevice
{
public:
    // In call order, and not cleared between steps of a test, so back() is the latest copy and
    // size() counts all copies since the fixture was built.
    std::vector<std::string> copies;
    void CopyTexture(TextureID, TextureID) override { copies.push_back("whole"); }
    void CopyTextureElement(TextureID, int32_t sourceElement, int32_t sourceMip, TextureID, int32_t destinationElement, int32_t destinationMip) override
    {
        copies.push_back("element " + std::to_string(sourceElement) + "/" + std::to_string(sourceMip) + " -> " + std::to_string(destinationElement) + "/" +
                         std::to_string(destinationMip));
    }
    // The text reads "mip:x,y widthxheight -> mip:x,y". The element indices are left out, so a
    // region copy to a wrong element would not show in it.
    void CopyTextureRegion(TextureID, int32_t, int32_t sourceMip, int32_t x, int32_t y, int32_t width, int32_t height, TextureID, int32_t,
                           int32_t destinationMip, int32_t destinationX, int32_t destinationY) override
    {
        copies.push_back("region " + std::to_string(sourceMip) + ":" + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                         std::to_string(height) + " -> " + std::to_string(destinationMip) + ":" + std::to_string(destinationX) + "," +
                         std::to_string(destinationY));
    }
};

class TextureCopyTest : public Texture2DTest
{
protected:
    void SetUp() override
    {
        Texture2DTest::SetUp();
        // The caps outlive a single test, so the old value is kept for TearDown. The sample bit is
        // then added with an OR, which leaves the other usages of the format as they were.
        m_SavedHalfUsage = GetGraphicsCaps().formatUsage[48];
        GetGraphicsCaps().formatUsage[48] |= 1u << kUsageSample;
    }
    void TearDown() override
    {
        GetGraphicsCaps().formatUsage[48] = m_SavedHalfUsage;
        Texture2DTest::TearDown();
    }
    // Byte i of every image holds i + seed.
    Texture2D& Make(int32_t width, int32_t height, TextureFormat format, int32_t mipCount, uint8_t seed)
    {
        Texture2D& texture = NewTexture();
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed init is
        // only reported and the code goes on.
        EXPECT_TRUE(texture.InitTexture(width, height, format, mipCount != 1 ? uint32_t(kTextureCreateMipChain) : 0u, 1, mipCount, nullptr, 2));
        uint8_t* bytes = texture.GetImageDataPointer(0);
        // Runs over the whole image, smaller levels included. Values wrap at 256: with seed 100,
        // byte 160 holds 260 - 256 = 4.
        for (uint64_t i = 0; i < texture.GetSharedTextureData()->GetImageSize(); ++i)
            bytes[i] = uint8_t(i + seed);
        return texture;
    }
    // Levels follow one another from here, largest first: level 1 of an 8x8 kRGBA32 texture starts
    // at byte 8 * 8 * 4 = 256.
    const uint8_t* Bytes(Texture2D& texture) { return texture.GetImageDataPointer(0); }

    CopyRecordingDevice m_Copies;
    // Must stay declared after m_Copies: members are built in order and destroyed in reverse, so
    // the device exists for as long as this scope refers to it.
    CurrentGfxDeviceScope m_CopyScope{m_Copies};
    LogCapture m_Log;
    uint32_t m_SavedHalfUsage = 0;
};

// Each bad pair differs from a valid one in a single respect, so its message can only come from
// the check meant.
TEST_F(TextureCopyTest, WholeTexturesMustMatch)
{
    Texture2D& source = Make(8, 8, kRGBA32, -1, 1);
    Texture2D& other = Make(8, 8, kRGBA32, -1, 100);
    Texture2D& small = Make(8, 4, kRGBA32, -1, 0);
    Texture2D& oneMip = Make(8, 8, kRGBA32, 1, 0);
    Texture2D& rgb = Make(8, 8, kRGB24, -1, 0);
    struct Case
    {
        Texture2D* source;
        Texture2D* destination;
        const char* message;
    } cases[] = {
        {nullptr, &other, "Graphics.CopyTexture called with null source texture"},
        {&source, nullptr, "Graphics.CopyTexture called with null destination texture"},
        {&source, &small, "Graphics.CopyTexture called with mismatching texture sizes (src 8x8x1 dst 8x4x1)"},
        {&source, &oneMip, "Graphics.CopyTexture called with mismatching mip counts (src 4 dst 1)"},
        {&source, &source, "Graphics.CopyTexture(Texture, Texture) called with identical source and destination texture."},
    };
    for (const Case& c : cases)
    {
        // Without this, a message left by an earlier row could satisfy the check for this one.
        m_Log.Clear();
        EXPECT_FALSE(CopyTexture(c.source, c.destination)) << c.message;
        EXPECT_TRUE(m_Log.Contains(c.message)) << c.message;
    }
    EXPECT_TRUE(m_Copies.copies.empty());

    ASSERT_TRUE(CopyTexture(&source, &other));
    // The seeds 1 and 100 make the two images differ in every byte beforehand, so equality proves
    // that all levels were copied.
    EXPECT_EQ(0, std::memcmp(Bytes(source), Bytes(other), other.GetSharedTextureData()->GetImageSize()));
    m_Log.Clear();
    EXPECT_TRUE(CopyTexture(&source, &rgb)); // the device copy still goes
    // The four levels have 64 + 16 + 4 + 1 = 85 texels, which makes 340 bytes at 4 a texel and 255
    // at 3.
    EXPECT_TRUE(m_Log.Contains("mismatching texture data sizes, perhaps formats are incompatible? (srcsize=340 dstsize=255)"));
    // The source starts with 1 and this texture with 0, so a 0 here shows that the CPU bytes were
    // left alone even though the call returned true.
    EXPECT_EQ(Bytes(rgb)[0], 0);
    // Two entries: the matching copy, and the one that logged a size mismatch but still went to
    // the device.
    EXPECT_EQ(m_Copies.copies, (std::vector<std::string>{"whole", "whole"}));
}

// Indices are valid from 0 up to, but not including, the count: with 4 mips, both 4 and -1 are
// refused.
TEST_F(TextureCopyTest, ElementsAndMipsAreCheckedThenCopied)
{
    Texture2D& source = Make(8, 8, kRGBA32, -1, 1);
    Texture2D& destination = Make(8, 8, kRGBA32, -1, 100);
    Texture2D& rgb = Make(8, 8, kRGB24, -1, 0);
    Texture2D& halfSize = Make(4, 4, kRGBA32, -1, 7);
    struct Case
    {
        // Null stands for the source texture itself and is replaced in the loop; it serves the
        // case that copies an element onto itself.
        Texture2D* destination;
        int32_t sourceElement, sourceMip, destinationElement, destinationMip;
        const char* message;
    } cases[] = {
        {&destination, 0, 4, 0, 0, "Graphics.CopyTexture called with invalid source mip level (got 4, have 4 mips)"},
        {&destination, 0, 0, 0, -1, "Graphics.CopyTexture called with invalid destination mip level (got -1, have 4 mips)"},
        {&destination, 1, 0, 0, 0, "Graphics.CopyTexture called with invalid source element index (got 1, have 1 elements/layers)"},
        {&destination, 0, 0, -1, 0, "Graphics.CopyTexture called with invalid destination element index (got -1, have 1 elements/layers)"},
        {nullptr, 0, 1, 0, 1, "identical source and destination element (srcElement 0, srcMip 1, dstElement 0, dstMip 1)."},
        {&rgb, 0, 0, 0, 0, "Graphics.CopyTexture called for entire mipmaps with different memory size (source (RGBA8 UNorm) is 256 bytes and "
                           "destination (RGB8 UNorm) is 192 bytes)"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_FALSE(CopyTextureSlice(&source, c.sourceElement, c.sourceMip, c.destination ? c.destination : &source, c.destinationElement,
                                      c.destinationMip));
        EXPECT_TRUE(m_Log.Contains(c.message)) << c.message;
    }
    EXPECT_TRUE(m_Copies.copies.empty());

    // Level 1 of an 8x8 texture lands on level 0 of a 4x4 one; the rest stays.
    ASSERT_TRUE(CopyTextureSlice(&source, 0, 1, &halfSize, 0, 0));
    // Level 1 of the source starts after the 256 bytes of level 0 and has 4 * 4 * 4 = 64 bytes,
    // just the size of the target level.
    EXPECT_EQ(0, std::memcmp(Bytes(halfSize), Bytes(source) + 256, 64));
    // Byte 64 is the first one of halfSize's own level 1. It keeps its fill of 71, so the copy did
    // not run past level 0.
    EXPECT_EQ(Bytes(halfSize)[64], uint8_t(64 + 7));
    EXPECT_EQ(m_Copies.copies.back(), "element 0/1 -> 0/0");

    ASSERT_TRUE(CopyTextureSliceAllMips(&source, 0, &destination, 0));
    EXPECT_EQ(0, std::memcmp(Bytes(source), Bytes(destination), destination.GetSharedTextureData()->GetImageSize()));
    // One entry from the single-level copy above, plus one for each of the 4 levels copied here.
    EXPECT_EQ(m_Copies.copies.size(), 5u);
    m_Log.Clear();
    // Level 0 takes 256 bytes in the source but only 64 in halfSize.
    EXPECT_FALSE(CopyTextureSliceAllMips(&source, 0, &halfSize, 0));
    EXPECT_TRUE(m_Log.Contains("different memory size"));
}

// With a master texture limit the device holds smaller levels: both sides must skip
// the same levels and keep one; a region between differing limits only warns.
TEST_F(TextureCopyTest, MasterTextureLimitsMustAgreeAndLeaveALevel)
{
    Texture2D& source = Make(8, 8, kRGBA32, -1, 1);
    Texture2D& destination = Make(8, 8, kRGBA32, -1, 100);
    Texture2D& unlimited = Make(8, 8, kRGBA32, -1, 50);
    // This texture now counts as having limit 0 whatever the global one is, which is how two
    // textures come to have different limits.
    unlimited.SetIgnoreMasterTextureLimit(true);
    // The limit is static and would leak into later tests. The destructor puts it back to 0 even
    // when a failed ASSERT leaves the test early.
    struct LimitReset
    {
        ~LimitReset() { Texture::SetMasterTextureLimit(0, false); }
    } reset;
    // A level is usable if its size shifted right by the limit is at least 1. With limit 2, source
    // mip 2 is 2 texels wide and 2 >> 2 is 0, so it is refused. Mip 1 is 4 wide and 4 >> 2 is 1,
    // so that row passes the source check and fails on destination mip 2.
    struct Case
    {
        int32_t limit;
        Texture2D* destination;
        int32_t sourceMip, destinationMip;
        const char* message;
    } cases[] = {
        {1, &unlimited, 0, 0, "Graphics.CopyTexture source and destination have different master texture limits. Source 1, Destination 0"},
        {2, &destination, 2, 0, "Graphics.CopyTexture source mipmap size invalid when taking into account the current master texture limit (2)"},
        {2, &destination, 1, 2, "Graphics.CopyTexture destination mipmap size invalid when taking into account the current master texture limit (2)"},
        // A limit of 32 levels or more leaves no texel (and is no shift by 32 or more).
        {32, &destination, 0, 0, "Graphics.CopyTexture source mipmap size invalid when taking into account the current master texture limit (32)"},
    };
    for (const Case& c : cases)
    {
        Texture::SetMasterTextureLimit(c.limit, false);
        m_Log.Clear();
        EXPECT_FALSE(CopyTextureSlice(&source, 0, c.sourceMip, c.destination, 0, c.destinationMip)) << c.message;
        EXPECT_TRUE(m_Log.Contains(c.message)) << c.message;
    }
    EXPECT_TRUE(m_Copies.copies.empty());

    Texture::SetMasterTextureLimit(1, false);
    m_Log.Clear();
    EXPECT_TRUE(CopyTextureRegion(&source, 0, 0, 2, 2, 4, 4, &unlimited, 0, 0, 2, 2));
    EXPECT_TRUE(m_Log.Contains("Graphics.CopyTexture called on texture with different master texture limits src: 1, dst: 0. Copy may appear incorrect."));
    // Each side is scaled by its own limit. The source offset 2,2 and size 4x4 are halved to 1,1
    // and 2x2, while the destination has no limit and keeps 2,2.
    EXPECT_EQ(m_Copies.copies.back(), "region 0:1,1 2x2 -> 0:2,2");

    // A negative limit skips no level (and is no shift by a negative count).
    Texture::SetMasterTextureLimit(-1, false);
    EXPECT_TRUE(CopyTextureSlice(&source, 0, 0, &destination, 0, 0));
    EXPECT_TRUE(CopyTextureRegion(&source, 0, 0, 2, 2, 4, 4, &destination, 0, 0, 2, 2));
    EXPECT_EQ(m_Copies.copies.back(), "region 0:2,2 4x4 -> 0:2,2");

    // A limit that leaves one texel passes any size on the device; the readable copy
    // still takes the script's rectangle, clipped to the level.
    Texture2D& fresh = Make(8, 8, kRGBA32, -1, 100);
    Texture::SetMasterTextureLimit(32, false);
    EXPECT_TRUE(CopyTextureRegion(&source, 0, 0, 2, 2, INT_MAX, INT_MAX, &fresh, 0, 0, 2, 2));
    const uint8_t* from = Bytes(source);
    const uint8_t* to = Bytes(fresh);
    // The last texel of level 0, at byte 252. The source holds 253 there and fresh was filled with
    // 96, so the clipped rectangle must reach the far corner.
    EXPECT_EQ(to[7 * 32 + 7 * 4], from[7 * 32 + 7 * 4]);
    EXPECT_EQ(to[2 * 32 + 2 * 4], from[2 * 32 + 2 * 4]);
    // Texel 1,1 lies just outside the rectangle's start at 2,2 and must keep its fill of 136.
    EXPECT_EQ(to[1 * 32 + 1 * 4], uint8_t(1 * 32 + 1 * 4 + 100));
}

// Starts with negative values, then whether the region fits each side, then block alignment, and
// last formats and memory sizes. A region that breaks several rules is expected to report the
// earlier one: a height of INT_MAX fits neither texture, yet the message names the source.
TEST_F(TextureCopyTest, RegionsAreCheckedInOrder)
{
    // The source is larger than the destination, so a region can fit the one and miss the other: x
    // 6 with width 4 ends at 10, which is inside 16 but past 8.
    Texture2D& source = Make(16, 16, kRGBA32, 1, 1);
    Texture2D& destination = Make(8, 8, kRGBA32, 1, 100);
    Texture2D& etc = Make(16, 16, kETC, 1, 0);
    Texture2D& etcDestination = Make(8, 8, kETC, 1, 0);
    Texture2D& half = Make(4, 4, kRGBAHalf, 1, 0);
    Texture2D& rgb = Make(8, 8, kRGB24, 1, 0);
    struct Case
    {
        Texture2D *from, *to;
        // Rows near INT_MAX are there for overflow: INT_MAX - 1 plus a width of 4 does not fit in
        // an int32_t, so the bounds test cannot rely on a plain sum of the two.
        int32_t x, y, width, height, destinationX, destinationY;
        // Only a part of the log text, matched as a substring, so some rows leave out the start or
        // the end of the message.
        const char* message;
    } cases[] = {
        {&source, &destination, 0, 0, -1, 4, 0, 0, "negative region size (width on cpu -1, on gpu 1 ; height on cpu 4, on gpu 4) ."},
        {&source, &destination, -2, 0, 4, 4, 0, 0, "negative source coordinate (x on cpu -2 , on gpu 0 ; y on cpu 0, on gpu 0) ."},
        {&source, &destination, 0, 0, 4, 4, 0, -3, "negative destination coordinate (x on cpu 0 , on gpu 0 ; y on cpu -3, on gpu 0) ."},
        {&source, &destination, 14, 0, 4, 4, 0, 0, "region not fitting in source element (srcX 14, srcY 0, srcWidth 4, srcHeight 4, srcMip 0)"},
        {&source, &destination, INT_MAX - 1, 0, 4, 4, 0, 0, "region not fitting in source element (srcX 2147483646"},
        {&source, &destination, 0, 0, 4, INT_MAX, 0, 0, "region not fitting in source element (srcX 0, srcY 0, srcWidth 4, srcHeight 2147483647"},
        {&source, &destination, 0, 0, 4, 4, 9, 0, "region not fitting in destination element (dstX 9, dstY 0, srcWidth 4, srcHeight 4, dstMip 0)"},
        {&source, &destination, 0, 0, 4, 4, 6, 0, "(dstX 6, dstY 0, srcWidth 4, srcHeight 4, dstMip 0 -> dstWidth 4, dstHeight 4)"},
        {&etc, &etcDestination, 2, 0, 4, 4, 0, 0, "source texture offset (srcX=2, srcY=0) must be a multiple of the compression block size (width 4, height 4)."},
        {&etc, &etcDestination, 0, 0, 6, 4, 0, 0, "region width (srcWidth=6) must be a multiple of the compression block width (4)."},
        {&etc, &etcDestination, 0, 0, 4, 6, 0, 0, "region height (srcHeight=6) must be a multiple of the compression block height (4)."},
        {&etc, &etcDestination, 0, 0, 4, 4, 2, 0, "destination texture offset (dstX=2, dstY=0) must be a multiple of the compression block size"},
        {&etc, &source, 0, 0, 4, 4, 0, 0, "Graphics.CopyTexture called with incompatible formats (src=RGB Compressed ETC UNorm, dst=RGBA8 UNorm)."},
        {&source, &rgb, 0, 0, 4, 4, 0, 0, "can only copy memory with the same size (src=64 bytes dst=48 bytes), maybe the size (src=4 * 4 dst=4 * 4)"},
    };
    for (const Case& c : cases)
    {
        m_Log.Clear();
        EXPECT_FALSE(CopyTextureRegion(c.from, 0, 0, c.x, c.y, c.width, c.height, c.to, 0, 0, c.destinationX, c.destinationY)) << c.message;
        // The first entry is shown to help with a failure; the empty check keeps the index valid
        // when nothing was logged.
        EXPECT_TRUE(m_Log.Contains(c.message)) << c.message << " got " << (m_Log.entries().empty() ? "" : m_Log.entries()[0].message);
    }
    EXPECT_TRUE(m_Copies.copies.empty());

    // Whole blocks that end at both right and bottom edges.
    Texture2D& etcEdge = Make(8, 8, kETC, 1, 0);
    // The source region ends at 12 + 4 = 16 and the destination at 4 + 4 = 8, exactly the texture
    // sizes, so the bounds checks must let an end equal to the size pass.
    EXPECT_TRUE(CopyTextureRegion(&etc, 0, 0, 12, 12, 4, 4, &etcEdge, 0, 0, 4, 4));
    // A 4x4 block of 8 bytes lands as one texel of an 8-byte format.
    m_Log.Clear();
    // The 8x8 region is 2x2 blocks, so it covers 2x2 texels from 2,2 and just fits the 4x4 target.
    // Both sides come to 4 * 8 = 32 bytes.
    EXPECT_TRUE(CopyTextureRegion(&etc, 0, 0, 4, 8, 8, 8, &half, 0, 0, 2, 2));
    EXPECT_EQ(m_Copies.copies.back(), "region 0:4,8 8x8 -> 0:2,2");
}

// A region copy has to update the readable image as well as the device, with each side using its
// own row length.
TEST_F(TextureCopyTest, RegionsKeepTheCPUPixelsInStep)
{
    Texture2D& source = Make(16, 16, kRGBA32, 1, 1);
    Texture2D& destination = Make(8, 8, kRGBA32, 1, 100);
    ASSERT_TRUE(CopyTextureRegion(&source, 0, 0, 2, 3, 4, 2, &destination, 0, 0, 1, 5));
    EXPECT_EQ(m_Copies.copies.back(), "region 0:2,3 4x2 -> 0:1,5");
    // Rows are 8 texels long in the destination and 16 in the source. The first pass compares byte
    // (5 * 8 + 1) * 4 = 164 with byte (3 * 16 + 2) * 4 = 200, and 16 bytes are the 4 texels of a
    // row.
    for (int32_t row = 0; row < 2; ++row)
        EXPECT_EQ(0, std::memcmp(Bytes(destination) + ((5 + row) * 8 + 1) * 4, Bytes(source) + ((3 + row) * 16 + 2) * 4, 16)) << row;
    // The texels just left and right of the copied row, x 0 and x 5, keep their old fill; a copy
    // that is too wide or shifted would change one of them.
    EXPECT_EQ(Bytes(destination)[(5 * 8) * 4], uint8_t(5 * 8 * 4 + 100));
    EXPECT_EQ(Bytes(destination)[(5 * 8 + 5) * 4], uint8_t((5 * 8 + 5) * 4 + 100));

    // Under a master texture limit the GPU copies the halved rectangle of its halved level, while the
    // CPU levels keep every texel: they copy the rectangle as given.
    {
        // The inner block ends this object's life, so the limit is back at 0 before the compressed
        // copy further down.
        struct LimitReset
        {
            ~LimitReset() { Texture::SetMasterTextureLimit(0, false); }
        } reset;
        Texture::SetMasterTextureLimit(1, false);
        Texture2D& limited = Make(16, 16, kRGBA32, -1, 1);
        Texture2D& limitedDestination = Make(16, 16, kRGBA32, -1, 100);
        // Taken before the copy, because texels outside the rectangle are compared with what the
        // destination held earlier.
        const std::vector<uint8_t> before(Bytes(limitedDestination), Bytes(limitedDestination) + 16 * 16 * 4);
        ASSERT_TRUE(CopyTextureRegion(&limited, 0, 0, 4, 6, 8, 4, &limitedDestination, 0, 0, 2, 8));
        // Everything is halved for the device: source 4,6 to 2,3, size 8x4 to 4x2, destination 2,8
        // to 1,4.
        EXPECT_EQ(m_Copies.copies.back(), "region 0:2,3 4x2 -> 0:1,4");
        for (int32_t row = 0; row < 16; ++row)
            for (int32_t column = 0; column < 16; ++column)
            {
                // The unhalved rectangle in the destination: 8x4 texels from 2,8, which is columns
                // 2 to 9 and rows 8 to 11.
                const bool copied = row >= 8 && row < 12 && column >= 2 && column < 10;
                // Going back to the source shifts by the difference of the offsets, 6 - 8 = -2
                // rows and 4 - 2 = 2 columns, so destination row 8, column 2 reads source row 6,
                // column 4.
                const uint8_t* expected = copied ? Bytes(limited) + ((row - 2) * 16 + column + 2) * 4 : before.data() + (row * 16 + column) * 4;
                EXPECT_EQ(0, std::memcmp(Bytes(limitedDestination) + (row * 16 + column) * 4, expected, 4)) << row << "," << column;
            }
    }

    Texture2D& etc = Make(8, 8, kETC, 1, 0);
    Texture2D& half = Make(4, 4, kRGBAHalf, 1, 50);
    m_Log.Clear();
    // The call succeeds because the device can copy blocks to texels. The CPU side is skipped with
    // a log entry, so success does not mean that the readable bytes match.
    ASSERT_TRUE(CopyTextureRegion(&etc, 0, 0, 0, 0, 8, 8, &half, 0, 0, 0, 0));
    EXPECT_TRUE(m_Log.Contains("will not copy readable texture data for compressed formats (source texture format 118)"));
    // Its own fill of 50; the source's first byte is 0, so a CPU copy would show here.
    EXPECT_EQ(Bytes(half)[0], 50);
}
}

namespace
{
class RenderTextureCopyTest : public RenderTextureTest
{
};

// Copying creates render textures on demand, so a texture that cannot be created makes the copy
// fail, with a message that names its side.
TEST_F(RenderTextureCopyTest, CopiesCreateRenderTexturesAndCompareSampleCounts)
{
    RenderTexture& source = NewTexture(32, 32);
    RenderTexture& destination = NewTexture(32, 32);
    // If the texture already existed, the check after the copy would not show that copying created
    // it.
    ASSERT_FALSE(source.IsCreated());
    EXPECT_TRUE(CopyTexture(&source, &destination));
    EXPECT_TRUE(source.IsCreated());
    EXPECT_TRUE(destination.IsCreated());
    // With no width or height it cannot be created. It is tried on each side against a texture
    // that already exists, so only the empty one can be at fault.
    RenderTexture& empty = NewTexture(0, 0);
    m_Log.Clear();
    EXPECT_FALSE(CopyTexture(&empty, &destination));
    EXPECT_TRUE(m_Log.Contains("Graphics.CopyTexture source render texture could not be created."));
    m_Log.Clear();
    EXPECT_FALSE(CopyTexture(&source, &empty));
    EXPECT_TRUE(m_Log.Contains("Graphics.CopyTexture destination render texture could not be created."));

    RenderTexture& multisampled = NewTexture(32, 32);
    multisampled.SetAntiAliasing(4);
    // This is what makes the 4 samples count in the copy; the resolved texture below asks for 4 as
    // well but leaves this off.
    multisampled.SetBindTextureMS(true);
    m_Log.Clear();
    EXPECT_FALSE(CopyTextureRegion(&multisampled, 0, 0, 0, 0, 8, 8, &destination, 0, 0, 0, 0));
    EXPECT_TRUE(m_Log.Contains("CopyTexture called with mismatching sample count per pixel (src 4 dst 1)."));
    // Resolved multisampled textures copy as one sample.
    RenderTexture& resolved = NewTexture(32, 32);
    resolved.SetAntiAliasing(4);
    EXPECT_TRUE(CopyTextureRegion(&resolved, 0, 0, 0, 0, 8, 8, &destination, 0, 0, 8, 8));
}

// A texture keeping its multisampled surface copies with the samples that surface was
// made with: the device lowers an anti-aliasing count its formats do not take.
TEST_F(RenderTextureCopyTest, MultisampledCopiesCompareTheSamplesTheSurfacesWereMadeWith)
{
    // Half floats take no multisampling on this device.
    GetGraphicsCaps().formatUsage[48] &= ~UsageForSamples(4);
    // One texture of a pair: what its descriptor asks for, and in made the number of samples its
    // surface must end up with.
    struct Side
    {
        int32_t antiAliasing;
        GraphicsFormat format;
        // Sets the no-resolved-surface flag. The sides without it ask for one sample in this
        // table.
        bool keepsSamples;
        int32_t made;
    };
    const struct
    {
        const char* name;
        Side source, destination;
        // Null means that the copy must succeed; otherwise it is the part of the message giving
        // both sample counts.
        const char* mismatch;
    } cases[] = {
        {"8 asked, 4 made, to 4", {8, 8, true, 4}, {4, 8, true, 4}, nullptr},
        {"3 asked, 1 made, to one sample", {3, 8, true, 1}, {1, 8, false, 1}, nullptr},
        {"4 asked, 1 made, to one sample", {4, 48, true, 1}, {1, 48, false, 1}, nullptr},
        {"4 made to 4 asked, 1 made", {4, 8, true, 4}, {4, 48, true, 1}, "(src 4 dst 1)"},
    };
    // The rows are chosen so that comparing the requested counts would go wrong both ways: it
    // would refuse 8 against 4, where both surfaces have 4 samples, and accept 4 against 4, where
    // one surface was made with 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture* textures[2];
        const Side* sides[2] = {&c.source, &c.destination};
        for (int32_t i = 0; i < 2; ++i)
        {
            RenderTexture& texture = NewTexture(32, 32);
            RenderTextureDescriptor descriptor = texture.GetDescriptor();
            descriptor.antiAliasing = sides[i]->antiAliasing;
            descriptor.graphicsFormat = sides[i]->format;
            // Without a depth format, the color format is the one that can lower the sample count.
            descriptor.depthStencilFormat = kGraphicsFormatNone;
            if (sides[i]->keepsSamples)
                descriptor.flags |= kRTFlagNoResolvedColorSurface;
            texture.SetRenderTextureDesc(descriptor, false);
            ASSERT_TRUE(texture.Create());
            // Stops if the device made another count than the row assumes, since the copy result
            // would then say nothing about the comparison.
            ASSERT_EQ(texture.GetColorSurface()->samples, sides[i]->made);
            textures[i] = &texture;
        }
        m_Log.Clear();
        EXPECT_EQ(CopyTexture(textures[0], textures[1]), c.mismatch == nullptr);
        EXPECT_EQ(m_Log.Contains("mismatching sample count"), c.mismatch != nullptr);
        if (c.mismatch != nullptr)
        {
            EXPECT_TRUE(m_Log.Contains(c.mismatch));
        }
    }
}

// Only 2D textures, and 2D arrays where the device has multisampled arrays,
// are made multisampled: a cube, volume or array keeping the bind-multisampled
// or no-resolved-surface flag from its descriptor, or from before its
// dimension changed, is made with one sample and copies and binds as one.
TEST_F(RenderTextureCopyTest, TexturesKeepingTheBindMultisampledFlagWithoutMultisampledSurfacesAreSingleSampled)
{
    // The array rows expect one sample, which holds only on a device without multisampled arrays.
    ASSERT_FALSE(GetGraphicsCaps().hasMultisampled2DArray);
    struct Case
    {
        const char* route;
        int32_t dimension;
        // True puts flag and dimension into one descriptor. False sets the flag first and changes
        // the dimension afterwards, and uses the setter for binding, so the flag field below has
        // no part in it.
        bool throughDescriptor;
        // The first six rows leave this out and get the bind flag; the last three replace it.
        uint32_t flag = kRTFlagBindTextureMS;
    };
    const Case cases[] = {
        {"cube, descriptor", kTexDimCube, true},
        {"cube, dimension set after", kTexDimCube, false},
        {"3D, descriptor", kTexDim3D, true},
        {"3D, dimension set after", kTexDim3D, false},
        {"2D array, descriptor", kTexDim2DArray, true},
        {"2D array, dimension set after", kTexDim2DArray, false},
        {"cube, no resolved surface", kTexDimCube, true, kRTFlagNoResolvedColorSurface},
        {"3D, no resolved surface", kTexDim3D, true, kRTFlagNoResolvedColorSurface},
        {"2D array, no resolved surface", kTexDim2DArray, true, kRTFlagNoResolvedColorSurface},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.route);
        RenderTexture& flagged = NewTexture(32, 32);
        if (c.throughDescriptor)
        {
            RenderTextureDescriptor descriptor = flagged.GetDescriptor();
            descriptor.dimension = c.dimension;
            descriptor.antiAliasing = 4;
            descriptor.flags |= c.flag;
            flagged.SetRenderTextureDesc(descriptor, false);
        }
        else
        {
            flagged.SetAntiAliasing(4);
            flagged.SetBindTextureMS(true);
            // Has to come after the two setters above, so that the flag is already in place when
            // the dimension changes.
            flagged.SetDimension(c.dimension);
        }
        flagged.SetDepthStencilFormat(kGraphicsFormatNone);
        ASSERT_TRUE(flagged.Create());
        // Four samples were asked for by either route, but the surface has one.
        ASSERT_EQ(flagged.GetColorSurface()->samples, 1);
        // The getter must follow the surface and not the stored request, or the texture would be
        // bound as multisampled.
        EXPECT_FALSE(flagged.GetBindTextureMS());

        // Same size and dimension but never given a sample count or flag, so a refused copy would
        // point to the flagged side's samples.
        RenderTexture& plain = NewTexture(32, 32);
        plain.SetDimension(c.dimension);
        plain.SetDepthStencilFormat(kGraphicsFormatNone);
        m_Log.Clear();
        EXPECT_TRUE(CopyTexture(&flagged, &plain));
        EXPECT_FALSE(m_Log.Contains("mismatching sample count"));
    }
}
}
