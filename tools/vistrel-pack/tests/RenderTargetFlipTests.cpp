// A shape drawn into a render texture and then sampled onto a target must land
// where the same shape drawn straight onto that target lands. The device decides
// per bound target whether the projection is flipped; a flip too many (or one
// missing) turns the shape upside down. The Metal device draws render textures
// upright, top row first like the display, so their sampler reads v from the
// top. The shader reads the builtin matrices, so the device's projection is in
// every draw.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/scenes/RuntimeSceneManager.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/Vector3f.h"
#include "graphics/device/BuiltinParamNames.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDrawTypes.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/device/SavedDeviceMatrices.h"
#include "graphics/metal/GfxDeviceMetal.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/Shader.h"
#include "graphics/textures/BuiltinTextures.h"
#include "graphics/textures/RenderTargetClear.h"
#include "graphics/textures/RenderTexture.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/persistence/PersistentManager.h"
#include "rendering/camera/CameraBlit.h"
#include "sdk/apple/metal/tests/GoldenImage.h"
#include "tools/vistrel-pack/tests/PackTestSupport.h"

namespace
{
    namespace fs = std::filesystem;

    constexpr int32_t kSize = 16;
    constexpr GraphicsFormat kRGBA8 = 8;

    // What the sample's textured shader multiplies every texel by.
    void SetAmbient(GfxDevice& device, const Vector4f& colour)
    {
        int32_t index = -1;
        if (FindBuiltinVector("zeroza_AmbientSky", &index))
            device.GetTransformState().builtins.vectors[index] = colour;
    }

    // Coordinates are fractions of the target, y up.
    void LoadUnitSquare(GfxDevice& device)
    {
        LoadPixelOrthoMatrices(device, -1.0f, 100.0f);
        Matrix4x4f identity;
        identity.SetIdentity();
        device.SetWorldMatrix(identity);
    }

    // A rectangle in target fractions, textured by the same fractions; with
    // `fromTop` v runs down, as a texture drawn upright on a device whose
    // texture rows start at the top is sampled.
    void AddRect(GfxDevice& device, float left, float bottom, float right, float top, bool fromTop = false)
    {
        const float corners[4][2] = { { left, bottom }, { left, top }, { right, top }, { right, bottom } };
        for (const auto& corner : corners)
        {
            device.ImmediateTexCoordAll(corner[0], fromTop ? 1.0f - corner[1] : corner[1], 0.0f);
            device.ImmediateVertex(corner[0], corner[1], 0.0f);
        }
    }

    class FlipScene
    {
    public:
        explicit FlipScene(Shader& shader)
            : m_Material(Material::CreateMaterial(shader, Material::kBuiltinHideFlags)), m_SubShader(shader.GetActiveSubShaderIndex())
        {
            m_Intermediate = NewTarget();
        }
        ~FlipScene()
        {
            RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
            if (GfxDeviceMetal* metal = GetGfxDeviceMetal())
                metal->SetDisplaySurfaces(nullptr, nullptr);
            Object::DestroyAndUnregister(m_Intermediate);
            if (m_Display != nullptr)
                Object::DestroyAndUnregister(m_Display);
            Object::DestroyAndUnregister(m_Material);
        }
        FlipScene(const FlipScene&) = delete;
        FlipScene& operator=(const FlipScene&) = delete;

        static RenderTexture* NewTarget()
        {
            auto* target = static_cast<RenderTexture*>(
                Object::CreateOfType(RenderTexture::GetTypeInfo(), &RenderTexture::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            target->SetWidth(kSize);
            target->SetHeight(kSize);
            return target;
        }

        // An orange L in the lower left: a tall bar and a foot to its right.
        void DrawL(RenderTexture* target)
        {
            Bind(target);
            SetAmbient(Device(), Vector4f(1.0f, 0.5f, 0.0f, 1.0f));
            Draw(GetWhiteTexture(), [&] {
                AddRect(Device(), 2.0f / kSize, 2.0f / kSize, 6.0f / kSize, 14.0f / kSize);
                AddRect(Device(), 6.0f / kSize, 2.0f / kSize, 12.0f / kSize, 6.0f / kSize);
            });
        }

        // The L drawn into the intermediate texture, which then covers the target.
        void DrawLThroughTexture(RenderTexture* target)
        {
            DrawL(m_Intermediate);
            Bind(target);
            SetAmbient(Device(), Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
            const bool fromTop = GetGraphicsCaps().texCoordsStartAtTop;
        Draw(m_Intermediate, [&] { AddRect(Device(), 0.0f, 0.0f, 1.0f, 1.0f, fromTop); });
        }

        // The L drawn into the intermediate texture, then blitted over the target.
        void BlitLThroughTexture(RenderTexture* target)
        {
            DrawL(m_Intermediate);
            Bind(target);
            SetAmbient(Device(), Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
            BlitWithMaterial(*GetGlobalShaderState(), m_Intermediate, target, 0, *m_Material, 0, kBlitSetTarget | kBlitBindSource, -1,
                             Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
        }

        // The display's surfaces, as the host's layer hands them over, become the back buffer from the next frame on.
        bool AttachDisplay()
        {
            GfxDeviceMetal* metal = GetGfxDeviceMetal();
            m_Display = NewTarget();
            if (metal == nullptr || !m_Display->Create())
                return false;
            // The Metal device takes its own surfaces, which exist once the render thread handed it over.
            Device().AcquireThreadOwnership();
            metal->SetDisplaySurfaces(GetResolvedRenderSurface(m_Display->GetColorSurface()), GetResolvedRenderSurface(m_Display->GetDepthSurface()));
            Device().ReleaseThreadOwnership();
            if (Device().IsInsideFrame())
                Device().EndFrame();
            Device().BeginFrame();
            return true;
        }

        // The bound target's pixels, bottom row first; empty when they cannot be read.
        // The device reads a flipped target's rows as stored: like the managed
        // ReadPixels, the reader turns them over when the projection is inverted.
        std::vector<uint32_t> Read()
        {
            std::vector<uint32_t> pixels(size_t(kSize * kSize), 0);
            ImageReference image(kRGBA8, kSize, kSize, kSize * 4, pixels.data());
            if (!Device().ReadPixels(image, 0, 0, kSize, kSize, 0, 0))
                return {};
            if (Device().GetInvertProjectionMatrix())
                FlipImageY(image);
            return pixels;
        }

    private:
        static GfxDevice& Device() { return *GetGfxDevice(); }

        // The target cleared to blue, with matrices that map the unit square onto it.
        void Bind(RenderTexture* target)
        {
            RenderTexture::SetActive(target, 0, -1, 0, 0);
            Device().SetViewport(RectInt{ 0, 0, kSize, kSize });
            ClearRenderTarget(kClearColor | kClearDepth, ColorRGBA(0, 0, 1, 1), 1.0f, 0, nullptr);
            LoadUnitSquare(Device());
        }

        template<class AddQuads>
        void Draw(Texture* texture, const AddQuads& addQuads)
        {
            m_Material->SetTexture(FastPropertyName("_MainTex"), texture);
            m_Material->SetPass(0, *GetGlobalShaderState(), m_SubShader);
            Device().ImmediateBegin(kPrimitiveQuads);
            addQuads();
            Device().ImmediateEnd();
        }

        Material* m_Material;
        int32_t m_SubShader;
        RenderTexture* m_Intermediate = nullptr;
        RenderTexture* m_Display = nullptr;
    };

    // Top row first: 'L' for the shape, '.' for the blue clear.
    std::string Picture(const std::vector<uint32_t>& pixels)
    {
        if (pixels.size() != size_t(kSize * kSize))
            return "no pixels\n";
        std::string rows;
        for (int32_t y = kSize - 1; y >= 0; --y)
        {
            for (int32_t x = 0; x < kSize; ++x)
            {
                const uint32_t pixel = pixels[size_t(y * kSize + x)];
                const uint32_t red = pixel & 0xFF, blue = (pixel >> 16) & 0xFF;
                rows += red > 200 && blue < 50 ? 'L' : blue > 200 && red < 50 ? '.' : '?';
            }
            rows += "\n";
        }
        return rows;
    }

    // Top row first, as the golden images are stored.
    std::string Hex(const std::vector<uint32_t>& pixels)
    {
        std::string out;
        char text[10];
        for (int32_t y = kSize - 1; y >= 0 && pixels.size() == size_t(kSize * kSize); --y)
        {
            for (int32_t x = 0; x < kSize; ++x)
            {
                std::snprintf(text, sizeof(text), "%08x", pixels[size_t(y * kSize + x)]);
                out += text;
            }
        }
        return out;
    }

    std::vector<uint32_t> FromHex(const std::string& text)
    {
        std::vector<uint32_t> pixels;
        for (size_t i = 0; i + 8 <= text.size(); i += 8)
            pixels.push_back(uint32_t(std::stoul(text.substr(i, 8), nullptr, 16)));
        return pixels;
    }

    const char* const kL = "................\n"
                           "................\n"
                           "..LLLL..........\n"
                           "..LLLL..........\n"
                           "..LLLL..........\n"
                           "..LLLL..........\n"
                           "..LLLL..........\n"
                           "..LLLL..........\n"
                           "..LLLL..........\n"
                           "..LLLL..........\n"
                           "..LLLLLLLLLL....\n"
                           "..LLLLLLLLLL....\n"
                           "..LLLLLLLLLL....\n"
                           "..LLLLLLLLLL....\n"
                           "................\n"
                           "................\n";
}

// For a render texture as the target and for the back buffer: the L straight
// onto the target, the L sampled from an intermediate render texture and the
// L blitted from it read back alike, right side up.
TEST(VistrelPack, AShapeSampledFromARenderTextureLandsWhereItDrawsStraightOntoTheTarget)
{
    const std::string report = PlaySample("player-flip", [](RuntimeSceneManager&) {
        const std::string assets = (fs::current_path() / "globalgamemanagers.assets").string();
        auto* sample = dynamic_instanceID_cast<Material>(GetPersistentManager().InstanceIDForPathAndLocalID(assets.c_str(), kSampleTintedMaterialID));
        if (sample == nullptr || sample->GetShaderIfLoaded() == nullptr || GetGfxDevice() == nullptr)
            return std::string("no textured shader");
        FlipScene scene(*sample->GetShaderIfLoaded());
        if (!scene.AttachDisplay())
            return std::string("no display");
        RenderTexture* texture = FlipScene::NewTarget();
        std::string out;
        std::vector<uint32_t> golden;
        for (RenderTexture* target : { texture, static_cast<RenderTexture*>(nullptr) })
        {
            const char* name = target != nullptr ? "render texture" : "back buffer";
            scene.DrawL(target);
            const std::vector<uint32_t> straight = scene.Read();
            scene.DrawLThroughTexture(target);
            const std::vector<uint32_t> through = scene.Read();
            scene.BlitLThroughTexture(target);
            const std::vector<uint32_t> blitted = scene.Read();
            out += std::string(name) + " straight\n" + Picture(straight) + name + " through a texture\n" + Picture(through) + name +
                   " blitted from a texture\n" + Picture(blitted);
            if (target != nullptr)
                golden = straight;
        }
        RenderTexture::SetActive(nullptr, 0, -1, 0, 0);
        Object::DestroyAndUnregister(texture);
        return out + "pixels " + Hex(golden);
    }, true);
    const size_t pixelsAt = report.find("pixels ");
    ASSERT_NE(pixelsAt, std::string::npos) << report;
    const std::string pictures = report.substr(0, pixelsAt);
    const std::string L = kL;
    EXPECT_EQ(pictures, "render texture straight\n" + L + "render texture through a texture\n" + L + "render texture blitted from a texture\n" +
                            L + "back buffer straight\n" + L + "back buffer through a texture\n" + L + "back buffer blitted from a texture\n" + L);
    expectGolden(FromHex(report.substr(pixelsAt + 7)), SampleFolder().parent_path() / "tests" / "golden" / "orange_l_16x16.rgba");
}
