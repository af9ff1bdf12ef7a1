/*
 * Checks the defaults, the binary layout and the type tree of a flare. The layout test edits bytes
 * by hand: it writes out a reset flare, swaps the element array at the end of that stream for its
 * own, reads the result back and compares. The tree test lists the top-level fields and then reads
 * a stream through that tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/types/tests/ObjectTransferHelpers.h"
#include "rendering/flares/Flare.h"

TEST(Flare, AResetFlareHasOneHalfSizeElementWithLightColourZoomAndFadeAndFogOn)
{
    Flare flare(MemLabelId::Default);
    EXPECT_TRUE(flare.GetElements().empty()) << "constructed: no element until reset";
    // The second pass resets a flare that already has its element, which must leave one element
    // and not two.
    for (int pass = 0; pass < 2; ++pass)
    {
        flare.Reset();
        ASSERT_EQ(flare.GetElements().size(), 1u) << "pass " << pass;
        const FlareElement& element = flare.GetElements()[0];
        EXPECT_EQ(element.m_ImageIndex, 0u);
        EXPECT_EQ(element.m_Position, 0);
        EXPECT_EQ(element.m_Size, 0.5f);
        EXPECT_EQ(element.m_Color, (ColorRGBA{1, 1, 1, 0}));
        EXPECT_TRUE(element.m_UseLightColor);
        EXPECT_FALSE(element.m_Rotate);
        EXPECT_TRUE(element.m_Zoom);
        EXPECT_TRUE(element.m_Fade);
        EXPECT_TRUE(flare.GetUseFog());
        EXPECT_EQ(flare.GetTextureLayout(), 0);
        EXPECT_EQ(flare.GetTextureInstanceID(), 0);
    }
}

namespace
{
// A stored flare with the given image indices as its elements, made from the
// stream of a reset flare: the element array sits just before the fog byte.
dynamic_array<uint8_t> StoredWithElements(const dynamic_array<uint8_t>& resetStream, const std::vector<uint32_t>& images)
{
    // Counted back from the end: 1 fog byte, one 32-byte element and the 4-byte count, so the
    // count starts 37 bytes before the end. This holds only for a stream with exactly one element.
    const size_t countOffset = resetStream.size() - 1 - sizeof(FlareElement) - 4;
    dynamic_array<uint8_t> bytes;
    bytes.assign(resetStream.begin(), resetStream.begin() + countOffset);
    const auto append = [&bytes](const void* data, size_t size) {
        const auto* from = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(from[i]);
    };
    const int32_t count = int32_t(images.size());
    append(&count, 4);
    for (uint32_t image : images)
    {
        FlareElement element;
        element.m_ImageIndex = image;
        // Halves are exact in a float (7 gives 3.5), so the test can compare sizes with plain
        // equality.
        element.m_Size = float(image) / 2;
        element.m_Fade = false;
        // The struct is copied as it lies in memory, which works because it has no padding: three
        // 4-byte fields, a 16-byte colour and four bools make 32 bytes.
        append(&element, sizeof(element));
    }
    // Fog and fade are stored as false, the opposite of what Reset sets, so a field that was not
    // read would show.
    const uint8_t fog = 0;
    append(&fog, 1);
    return bytes;
}
} // namespace

TEST(Flare, StreamsItsElementsAsOneArrayOfThirtyTwoByteRecordsBeforeTheFogByte)
{
    static_assert(sizeof(FlareElement) == 32, "the stored element is 32 bytes");
    Flare reset(MemLabelId::Default);
    reset.Reset();
    const dynamic_array<uint8_t> resetStream = WriteObject(reset);

    struct Case
    {
        std::vector<uint32_t> images;
    };
    // Read over a flare that holds one element, these cases grow the array to three, empty it and
    // grow it to two.
    const Case cases[] = {{{7, 8, 9}}, {{}}, {{4, 5}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.images.size());
        Flare flare(MemLabelId::Default);
        flare.Reset();
        const dynamic_array<uint8_t> stored = StoredWithElements(resetStream, c.images);
        ASSERT_TRUE(ReadObject(stored, flare));
        ASSERT_EQ(flare.GetElements().size(), c.images.size());
        for (size_t i = 0; i < c.images.size(); ++i)
        {
            EXPECT_EQ(flare.GetElements()[i].m_ImageIndex, c.images[i]) << "stored order";
            EXPECT_EQ(flare.GetElements()[i].m_Size, float(c.images[i]) / 2);
            EXPECT_FALSE(flare.GetElements()[i].m_Fade);
        }
        EXPECT_FALSE(flare.GetUseFog());
        EXPECT_EQ(WriteObject(flare).size(), stored.size()) << "written back the same size";
    }
}

TEST(Flare, TypeTreeListsTheNameTextureLayoutElementsAndFogInOrder)
{
    Flare flare(MemLabelId::Default);
    flare.Reset();
    TypeTree tree;
    BuildObjectTree(flare, tree);
    std::vector<std::string> fields;
    // Depth is shown by leading spaces: exactly one marks a direct child of the root, so the
    // fields inside an element are left out.
    for (const std::string& line : DescribeTree(tree))
        if (line.size() > 1 && line[0] == ' ' && line[1] != ' ')
            fields.push_back(line.substr(1));
    const std::vector<std::string> expected = {"m_Name:string", "m_FlareTexture:PPtr<Texture>", "m_TextureLayout:int", "m_Elements:vector",
                                               "m_UseFog:bool"};
    EXPECT_EQ(fields, expected);

    // This flare is never reset, so its one element, the 0.5 size and the fog must come from the
    // stream.
    Flare checked(MemLabelId::Default);
    ASSERT_TRUE(SafeReadObject(WriteObject(flare), tree, checked));
    ASSERT_EQ(checked.GetElements().size(), 1u);
    EXPECT_EQ(checked.GetElements()[0].m_Size, 0.5f);
    EXPECT_TRUE(checked.GetUseFog());
}
