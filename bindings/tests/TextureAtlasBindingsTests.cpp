#include <gtest/gtest.h>

#include <vector>

#include "bindings/tests/RecordManagedTypes.h"
#include "bindings/tests/TextureBindingsTestFixture.h"
#include "bindings/tests/TextureManagedTypes.h"
#include "core/utilities/tests/LogCapture.h"
#include "graphics/textures/GraphicsFormat.h"
#include "graphics/textures/SharedTextureData.h"
#include "graphics/textures/Texture2D.h"
#include "scripting/scripts/ComponentQueries.h"

namespace
{
using Arr = ScriptingArrayPtr;
const GraphicsFormat kRGBA32 = GetGraphicsFormatFromTextureFormat(4, false);

class TextureAtlasBindingsTest : public TextureBindingsTest
{
protected:
    Self NewTexture(int32_t width, int32_t height)
    {
        return Create("Texture2D", width, height, 1, kRGBA32, 0u, static_cast<void*>(nullptr));
    }
    static Arr Sizes(const std::vector<ZerozaEngine::Vector2>& sizes)
    {
        auto array = rt::Array<ZerozaEngine::Vector2>::New(int64_t(sizes.size()));
        for (size_t i = 0; i < sizes.size(); ++i)
            array[int64_t(i)] = sizes[i];
        return array.get();
    }
    static Arr Rects(int64_t count)
    {
        auto array = rt::Array<ZerozaEngine::Rect>::New(count);
        for (int64_t i = 0; i < count; ++i)
            array[i] = {-1, -1, -1, -1};
        return array.get();
    }
    static Arr Textures(const std::vector<Self>& textures)
    {
        Arr array = rt::Array<System::Object*>::New(int64_t(textures.size())).get();
        for (size_t i = 0; i < textures.size(); ++i)
            ArraySetObjectElement(array, int64_t(i), textures[i]);
        return array;
    }
    static void ExpectRects(Arr array, const std::vector<ZerozaEngine::Rect>& expected, const char* what)
    {
        const std::vector<ZerozaEngine::Rect> actual = Elements<ZerozaEngine::Rect>(array);
        ASSERT_EQ(actual.size(), expected.size()) << what;
        for (size_t i = 0; i < actual.size(); ++i)
        {
            EXPECT_FLOAT_EQ(actual[i].x, expected[i].x) << what << " #" << i;
            EXPECT_FLOAT_EQ(actual[i].y, expected[i].y) << what << " #" << i;
            EXPECT_FLOAT_EQ(actual[i].width, expected[i].width) << what << " #" << i;
            EXPECT_FLOAT_EQ(actual[i].height, expected[i].height) << what << " #" << i;
        }
    }

    bool (*m_GenerateAtlas)(Arr, int32_t, int32_t, Arr) = Call<bool (*)(Arr, int32_t, int32_t, Arr)>("Texture2D", "GenerateAtlasImpl");
    Arr (*m_PackTextures)(Self, Arr, int32_t, int32_t, bool) = Call<Arr (*)(Self, Arr, int32_t, int32_t, bool)>("Texture2D", "PackTextures");
};
} // namespace

TEST_F(TextureAtlasBindingsTest, GeneratedAtlasesAnswerOnlyWhenOneAtlasHoldsEverySize)
{
    struct Case
    {
        const char* name;
        std::vector<ZerozaEngine::Vector2> sizes;
        int32_t padding, atlasSize;
        int64_t resultLength;
        bool packed;
        std::vector<ZerozaEngine::Rect> results;
    } const cases[] = {
        {"two side by side", {{8, 16}, {8, 8}}, 0, 16, 2, true, {{0, 0, 8, 16}, {8, 0, 8, 8}}},
        {"padding between", {{6, 6}, {6, 6}}, 2, 16, 2, true, {{0, 0, 6, 6}, {8, 0, 6, 6}}},
        {"scaled to the atlas", {{64, 16}}, 0, 32, 1, true, {{0, 0, 32, 8}}},
        {"a longer result array keeps its tail", {{4, 4}}, 0, 16, 2, true, {{0, 0, 4, 4}, {-1, -1, -1, -1}}},
        {"two atlases needed", {{16, 16}, {16, 16}}, 0, 16, 2, false, {{-1, -1, -1, -1}, {-1, -1, -1, -1}}},
        {"negative padding", {{4, 4}}, -1, 16, 1, false, {{-1, -1, -1, -1}}},
        {"no sizes, no atlas", {}, 0, 16, 0, false, {}},
    };
    for (const Case& c : cases)
    {
        Arr sizes = Sizes(c.sizes);
        Arr results = Rects(c.resultLength);
        EXPECT_EQ(m_GenerateAtlas(sizes, c.padding, c.atlasSize, results), c.packed) << c.name;
        ExpectRects(results, c.results, c.name);
        const std::vector<ZerozaEngine::Vector2> after = Elements<ZerozaEngine::Vector2>(sizes);
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].x, c.sizes[i].x) << c.name << ": the sizes are the caller's";
    }
    EXPECT_FALSE(m_GenerateAtlas(nullptr, 0, 16, nullptr)) << "null arrays are empty";
}

TEST_F(TextureAtlasBindingsTest, AResultArrayShorterThanTheSizesIsRefused)
{
    Arr results = Rects(1);
    ExpectArgumentExceptions({
        {"one result for two sizes", [&] { m_GenerateAtlas(Sizes({{4, 4}, {4, 4}}), 0, 16, results); },
         "Array 'results' holds 1 elements, but 2 are needed."},
        {"no result array", [&] { m_GenerateAtlas(Sizes({{4, 4}}), 0, 16, nullptr); }, "Array 'results' holds 0 elements, but 1 are needed."},
        {"results of another element type", [&] { m_GenerateAtlas(Sizes({{4, 4}}), 0, 16, Sizes({{1, 1}, {2, 2}, {3, 3}})); },
         "Array 'results' holds elements of 8 bytes, but elements of 16 bytes are needed."},
        {"results holding references, of a rectangle's size",
         [&] { m_GenerateAtlas(Sizes({{4, 4}}), 0, 16, rt::Array<ZerozaEngine::Rendering::GlobalKeyword>::New(1).get()); },
         "Array 'results' holds elements with references, but plain values are needed."},
    });
    ExpectRects(results, {{-1, -1, -1, -1}}, "nothing written");
}

TEST_F(TextureAtlasBindingsTest, PackedTexturesSkipWhatCannotBeReadAndReportOneRectangleEach)
{
    Self atlas = NewTexture(2, 2);
    Self large = NewTexture(4, 4);
    Self small = NewTexture(2, 2);
    Self locked = NewTexture(4, 4);
    Native<Texture2D>(locked).SetIsReadable(false);
    Native<Texture2D>(locked).SetName("locked");
    Self empty = NewTexture(0, 0);
    Self destroyed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());

    LogCapture log;
    Arr rects = m_PackTextures(atlas, Textures({small, nullptr, locked, large, empty, destroyed, small}), 2, 64, false);
    ASSERT_NE(rects, nullptr);
    const ZerozaEngine::Rect none{0, 0, 0, 0}, smallRect{0, 0.375f, 0.25f, 0.125f};
    ExpectRects(rects, {smallRect, none, none, {0, 0, 0.5f, 0.25f}, none, none, smallRect}, "rectangles");
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Texture atlas needs textures to have Readable flag set!");
    EXPECT_EQ(log.entries()[0].instanceID, Native<Texture2D>(locked).GetInstanceID());

    const Texture2D& packed = Native<Texture2D>(atlas);
    EXPECT_EQ(packed.GetImageWidth(), 8);
    EXPECT_EQ(packed.GetImageHeight(), 16);
    EXPECT_TRUE(packed.IsReadable());

    m_PackTextures(atlas, Textures({small}), 0, 64, true);
    EXPECT_FALSE(packed.IsReadable()) << "made no longer readable";
    EXPECT_EQ(packed.GetSharedTextureData(), nullptr);
}

TEST_F(TextureAtlasBindingsTest, PackingRefusals)
{
    Self atlas = NewTexture(2, 2);
    Self small = NewTexture(2, 2);
    EXPECT_EQ(m_PackTextures(atlas, Textures({small}), -1, 64, false), nullptr) << "a failed packing gives null";
    ExpectRects(m_PackTextures(atlas, nullptr, 0, 64, false), {}, "a null array packs nothing");
    for (Self receiver : {Self(nullptr), ScriptingObjectNew(ZerozaEngine::Object::StaticClass())})
    {
        const RaisedException raised = CatchManaged([&] { m_PackTextures(receiver, Textures({small}), 0, 64, false); });
        EXPECT_EQ(raised.className, "NullReferenceException");
        EXPECT_EQ(raised.message, "");
    }
    EXPECT_EQ(Native<Texture2D>(small).GetImageWidth(), 2);
}
