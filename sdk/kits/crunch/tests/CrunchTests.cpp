/*
 * Builds small containers in memory with the kit's writer and checks what the reader reports,
 * unpacks and refuses. A container goes either to CrunchGetTextureInfo, which fills a caller's
 * struct, or to CrunchUnpackBegin, whose context serves the level calls until CrunchUnpackEnd
 * takes it. Most refusal tests change one thing in an otherwise well-formed input, so a failure
 * points at a single check. One test compares the writer's output with bytes spelled out by hand,
 * because a round trip alone would miss a mistake shared by writer and reader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/kits/crunch/Crunch.h"
#include "sdk/kits/crunch/CrunchWriter.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// 8x4 ETC1 (8-byte blocks), 2 levels, 6 faces: level 0 is 2x1 blocks, level 1 (4x2) one block.
Bytes Blocks()
{
    // The 144 values run from 0 to 143 without repeating, so a block taken from the wrong face or
    // level cannot compare equal.
    Bytes blocks;
    for (int i = 0; i < (2 + 1) * 6 * 8; ++i)
        blocks.push_back(static_cast<uint8_t>(i));
    return blocks;
}

TEST(Crunch, InfoAndUnpackRoundTrip)
{
    const Bytes blocks = Blocks();
    const Bytes container = WriteCrunchContainer(10, 8, 4, 2, 6, blocks);
    CrunchTextureInfo info {};
    // The size must be set before the call: a struct that states another size is refused, as a
    // later test checks.
    info.structSize = sizeof(info);
    ASSERT_TRUE(CrunchGetTextureInfo(container.data(), uint32_t(container.size()), &info));
    EXPECT_EQ(info.width, 8u);
    EXPECT_EQ(info.height, 4u);
    EXPECT_EQ(info.levels, 2u);
    EXPECT_EQ(info.faces, 6u);
    EXPECT_EQ(info.bytesPerBlock, 8u);
    // The writer was given no marker here, so this 1 is its default argument.
    EXPECT_EQ(info.containerMarker, 1u);
    EXPECT_EQ(info.formatCode, 10u);

    void* context = CrunchUnpackBegin(container.data(), uint32_t(container.size()));
    ASSERT_NE(context, nullptr);
    uint32_t signature = 0;
    // The context is opaque to callers; its first four bytes are copied out to look at the
    // signature without casting the pointer.
    std::memcpy(&signature, context, 4);
    EXPECT_EQ(signature, kCrunchContextSignature);

    // Level 0 of every face with a padded pitch of 24 bytes; level 1 packed.
    std::vector<Bytes> large(6, Bytes(24, 0xEE)), small(6, Bytes(8));
    void* level0[6];
    void* level1[6];
    for (int face = 0; face < 6; ++face)
    {
        level0[face] = large[face].data();
        level1[face] = small[face].data();
    }
    // The two numbers are the bytes available per face and the pitch. One row of two 8-byte blocks
    // fills 16 of the 24 bytes.
    ASSERT_TRUE(CrunchUnpackLevel(context, level0, 24, 24, 0));
    ASSERT_TRUE(CrunchUnpackLevel(context, level1, 8, 8, 1));
    for (int face = 0; face < 6; ++face)
    {
        EXPECT_EQ(Bytes(large[face].begin(), large[face].begin() + 16), Bytes(blocks.begin() + face * 16, blocks.begin() + face * 16 + 16)) << face;
        // Byte 16 is the first of the padding; it must keep its 0xEE, since only the blocks of a
        // row are written and not the whole pitch.
        EXPECT_EQ(large[face][16], 0xEE) << face;
        // Blocks are stored level by level, and face by face within a level. Level 1 therefore
        // starts after 6 faces of 16 bytes, at 96, and face 2, for example, is at bytes 112 to
        // 119.
        EXPECT_EQ(small[face], Bytes(blocks.begin() + 96 + face * 8, blocks.begin() + 104 + face * 8)) << face;
    }
    EXPECT_TRUE(CrunchUnpackEnd(context));
}

// The stored layout, byte for byte: a 5x3 DXT1 image (2x1 blocks of 8 bytes) with a
// 2x1 second level (one block), one face.
TEST(Crunch, ContainerBytesFollowTheStoredLayout)
{
    // Sides round up to whole 4x4 blocks: 5x3 takes 2x1 blocks and its second level one more,
    // hence three.
    Bytes blocks(3 * 8);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<uint8_t>(0xA0 + i);
    // After the four magic bytes come the marker, format code, level count and face count, then
    // width and height in two bytes each: a 12-byte header.
    Bytes stored = {'V', 'C', 'R', 'N', 1, 0, 2, 1, 5, 0, 3, 0};
    stored.insert(stored.end(), blocks.begin(), blocks.end());
    EXPECT_EQ(WriteCrunchContainer(0, 5, 3, 2, 1, blocks), stored);

    // Sides above 255 take both bytes, low byte first.
    Bytes wide = {'V', 'C', 'R', 'N', 1, 10, 1, 1, 0x04, 0x01, 4, 0};
    // 0x04, 0x01 reads as 4 + 256 = 260, and 260 / 4 = 65 blocks of 8 bytes in the single row.
    wide.resize(wide.size() + 65 * 8);
    CrunchTextureInfo info {};
    info.structSize = sizeof(info);
    ASSERT_TRUE(CrunchGetTextureInfo(wide.data(), uint32_t(wide.size()), &info));
    EXPECT_EQ(info.width, 260u);
    EXPECT_EQ(info.height, 4u);
    // One byte short of 520 must fail. A reader that took only the low byte would see a width of
    // 4, need 8 bytes and accept it.
    wide.pop_back();
    EXPECT_FALSE(CrunchGetTextureInfo(wide.data(), uint32_t(wide.size()), &info)) << "260 wide is 65 blocks a row";

    void* context = CrunchUnpackBegin(stored.data(), uint32_t(stored.size()));
    ASSERT_NE(context, nullptr);
    Bytes level1(8);
    void* const face[1] = {level1.data()};
    ASSERT_TRUE(CrunchUnpackLevel(context, face, 8, 8, 1));
    // Level 1 can be unpacked without level 0 first; its block follows the 16 bytes of level 0.
    EXPECT_EQ(level1, Bytes(blocks.begin() + 16, blocks.end()));
    EXPECT_TRUE(CrunchUnpackEnd(context));
}

TEST(Crunch, RefusesBadContainersAndRequests)
{
    const Bytes container = WriteCrunchContainer(10, 8, 4, 2, 6, Blocks());
    CrunchTextureInfo info {};
    info.structSize = sizeof(info);
    Bytes badMagic = container;
    badMagic[0] = 'X';
    Bytes truncated(container.begin(), container.end() - 1);
    // With no levels there are no blocks to store, so the empty payload is not itself too short:
    // the level count is what has to be refused.
    Bytes noLevels = WriteCrunchContainer(10, 8, 4, 0, 1, {});
    for (const Bytes* bad : {&badMagic, &truncated, &noLevels})
    {
        EXPECT_FALSE(CrunchGetTextureInfo(bad->data(), uint32_t(bad->size()), &info));
        EXPECT_EQ(CrunchUnpackBegin(bad->data(), uint32_t(bad->size())), nullptr);
    }
    // Paired with the intact container, so only the stated struct size can cause the refusal.
    CrunchTextureInfo wrongSize {};
    wrongSize.structSize = 12;
    EXPECT_FALSE(CrunchGetTextureInfo(container.data(), uint32_t(container.size()), &wrongSize));

    void* context = CrunchUnpackBegin(container.data(), uint32_t(container.size()));
    ASSERT_NE(context, nullptr);
    // Each image has 64 bytes where level 0 needs 16, leaving room to spare in the requests that
    // are wrong for another reason.
    std::vector<Bytes> images(6, Bytes(64));
    void* faces[6];
    for (int face = 0; face < 6; ++face)
        faces[face] = images[face].data();
    EXPECT_FALSE(CrunchUnpackLevel(context, faces, 64, 8, 0)) << "pitch shorter than a row of blocks";
    // The level needs 16 bytes per face, so 15 is the nearest size that must fail.
    EXPECT_FALSE(CrunchUnpackLevel(context, faces, 15, 16, 0)) << "level larger than the destination";
    EXPECT_FALSE(CrunchUnpackLevel(context, faces, 64, 16, 2)) << "level past the last";
    EXPECT_FALSE(CrunchUnpackLevel(nullptr, faces, 64, 16, 0));
    // Refused requests do not use up the context: it still has to be ended, and ending it
    // succeeds.
    EXPECT_TRUE(CrunchUnpackEnd(context));
    EXPECT_FALSE(CrunchUnpackEnd(nullptr));
}

// A code without a block size would unpack no bytes and still report success.
TEST(Crunch, RefusesFormatCodesWithoutABlockSize)
{
    // 13 is the first code for which CrunchBytesPerBlock gives 0, and 255 is the largest that fits
    // the header's single byte.
    for (uint32_t code : {13u, 14u, 200u, 255u})
    {
        const Bytes container = WriteCrunchContainer(code, 8, 4, 2, 6, Blocks());
        CrunchTextureInfo info {};
        info.structSize = sizeof(info);
        EXPECT_FALSE(CrunchGetTextureInfo(container.data(), uint32_t(container.size()), &info)) << code;
        void* context = CrunchUnpackBegin(container.data(), uint32_t(container.size()));
        EXPECT_EQ(context, nullptr) << code;
        // Reached with a context only when the expectation above has failed; ending it then keeps
        // the failing test from leaking.
        if (context != nullptr)
            CrunchUnpackEnd(context);
    }
}

// Unpacking writes one level to one destination per face the container claims: a
// count other than a plain texture's one or a cube's six would have it write
// through pointers past the caller's array.
TEST(Crunch, RefusesFaceCountsOtherThanOneOrSix)
{
    // 8x4 ETC1, one level: 2 blocks of 8 bytes per face.
    for (uint32_t faces : {0u, 2u, 3u, 5u, 7u, 12u, 255u})
    {
        // The payload grows with the claimed count, 7 faces getting 112 bytes for example, so the
        // length agrees with the header and only the count is left to refuse.
        const Bytes container = WriteCrunchContainer(10, 8, 4, 1, faces, Bytes(size_t(faces) * 16, 0x5A));
        CrunchTextureInfo info {};
        info.structSize = sizeof(info);
        EXPECT_FALSE(CrunchGetTextureInfo(container.data(), uint32_t(container.size()), &info)) << faces;
        void* context = CrunchUnpackBegin(container.data(), uint32_t(container.size()));
        EXPECT_EQ(context, nullptr) << faces;
        if (context != nullptr)
            CrunchUnpackEnd(context);
    }
    for (uint32_t faces : {1u, 6u})
    {
        const Bytes container = WriteCrunchContainer(10, 8, 4, 1, faces, Bytes(size_t(faces) * 16, 0x5A));
        CrunchTextureInfo info {};
        info.structSize = sizeof(info);
        EXPECT_TRUE(CrunchGetTextureInfo(container.data(), uint32_t(container.size()), &info)) << faces;
        EXPECT_EQ(info.faces, faces);
        std::vector<Bytes> images(faces, Bytes(16));
        std::vector<void*> destinations;
        for (Bytes& image : images)
            destinations.push_back(image.data());
        void* context = CrunchUnpackBegin(container.data(), uint32_t(container.size()));
        ASSERT_NE(context, nullptr) << faces;
        EXPECT_TRUE(CrunchUnpackLevel(context, destinations.data(), 16, 16, 0)) << faces;
        // The last face is the one checked: it is filled only if the unpacking went through all
        // the faces.
        EXPECT_EQ(images.back(), Bytes(16, 0x5A)) << faces;
        EXPECT_TRUE(CrunchUnpackEnd(context));
    }
}

// A missing destination for any face refuses the whole level before a byte is written:
// the caller's other images stay as they were.
TEST(Crunch, RefusesALevelWithAMissingFaceDestination)
{
    struct Case
    {
        uint32_t faces, missing;
    };
    // First, middle and last positions are covered. With face 5 missing, code that checked each
    // pointer just before writing to it would already have filled faces 0 to 4.
    for (const Case& c : {Case {1, 0}, Case {6, 0}, Case {6, 3}, Case {6, 5}})
    {
        const Bytes container = WriteCrunchContainer(10, 8, 4, 1, c.faces, Bytes(size_t(c.faces) * 16, 0x5A));
        std::vector<Bytes> images(c.faces, Bytes(16, 0xEE));
        std::vector<void*> destinations;
        for (Bytes& image : images)
            destinations.push_back(image.data());
        destinations[c.missing] = nullptr;
        void* context = CrunchUnpackBegin(container.data(), uint32_t(container.size()));
        ASSERT_NE(context, nullptr);
        EXPECT_FALSE(CrunchUnpackLevel(context, destinations.data(), 16, 16, 0)) << c.faces << " faces, missing " << c.missing;
        for (const Bytes& image : images)
            EXPECT_EQ(image, Bytes(16, 0xEE)) << c.faces << " faces, missing " << c.missing;
        EXPECT_TRUE(CrunchUnpackEnd(context));
    }
}

TEST(Crunch, BytesPerBlockByFormatCode)
{
    // The index is the format code. The 0 at code 13 stands for no block size, which makes the
    // reader refuse the container.
    const uint32_t expected[14] = {8, 16, 16, 16, 16, 16, 16, 16, 16, 8, 8, 8, 16, 0};
    for (uint32_t code = 0; code < 14; ++code)
        EXPECT_EQ(CrunchBytesPerBlock(code), expected[code]) << code;
}
} // namespace
