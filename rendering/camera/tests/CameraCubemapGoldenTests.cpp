// A camera rendered into the masked faces of a readable cubemap on the Metal
// device over lavapipe: each rendered face is read back into the cubemap's
// pixels, the others keep theirs.

#include <filesystem>

#include "core/math/ColorRGBA.h"
#include "graphics/textures/Cubemap.h"
#include "rendering/camera/tests/CameraGoldenTest.h"
#include "rendering/camera/tests/CameraTestScene.h"
#include "sdk/apple/metal/tests/GoldenImage.h"

namespace
{
    constexpr GraphicsFormat kRGBA8UNorm = 8;
    constexpr int32_t kEdge = 8;

    class CameraCubemapGoldenTest : public CameraGoldenTest
    {
    protected:
        void TearDown() override
        {
            // A failed ASSERT leaves the test body early, so m_Camera can still be null here. Both
            // objects go before the base fixture's own teardown.
            if (m_Camera != nullptr)
                DestroyCamera(*m_Camera);
            if (m_Cubemap != nullptr)
                Object::DestroyAndUnregister(m_Cubemap);
            CameraGoldenTest::TearDown();
        }

        Camera* m_Camera = nullptr;
        Cubemap* m_Cubemap = nullptr;
    };
}

TEST_F(CameraCubemapGoldenTest, MaskedFacesAreReadBackAndTheOthersKeepTheirPixels)
{
    m_Cubemap = static_cast<Cubemap*>(Object::CreateOfType(Cubemap::GetTypeInfo(), &Cubemap::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
    ASSERT_TRUE(m_Cubemap->InitTexture(kEdge, kEdge, kRGBA8UNorm, 0, 1, nullptr));
    // Half grey is stored as 128 in eight bits (0.5 * 255 = 127.5, rounded up), the value the
    // untouched faces are compared with below.
    const std::vector<ColorRGBA> grey(kEdge * kEdge, ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f));
    for (int32_t face = 0; face < 6; ++face)
        m_Cubemap->SetPixels(0, 0, kEdge, kEdge, kEdge * kEdge, grey.data(), 0, face);

    m_Camera = &MakeSceneCamera();
    m_Camera->SetClearFlags(2);
    m_Camera->SetBackgroundColor(ColorRGBA(1, 0, 0, 1));
    // Bits 0, 2 and 4 are set, so the even faces are drawn red and the odd ones have to stay grey.
    ASSERT_TRUE(m_Camera->RenderToCubemapFromScript(m_Cubemap, 0b010101));

    std::vector<uint32_t> pixels;
    std::vector<ColorRGBA32> face(kEdge * kEdge);
    for (int32_t index = 0; index < 6; ++index)
    {
        m_Cubemap->GetPixels32(0, 0, kEdge, kEdge, 0, face.data(), index);
        for (const ColorRGBA32& c : face)
            pixels.push_back(rgba(c.r, c.g, c.b, c.a));
    }
    const uint32_t red = rgba(255, 0, 0, 255), kept = rgba(128, 128, 128, 255);
    // Offset 9 is the second pixel of the second row of a face 8 pixels wide; for face 2 it is 2 *
    // 64 + 9 = 137. A mismatch here names the face, which the comparison of the whole image does
    // not.
    for (int32_t index = 0; index < 6; ++index)
        EXPECT_EQ(pixels[index * kEdge * kEdge + 9], index % 2 == 0 ? red : kept) << "face " << index;
    expectGolden(pixels, goldenBeside(__FILE__, "cubemap_faces_8x8x6.rgba"));
}
