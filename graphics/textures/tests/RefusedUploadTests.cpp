// Uploads the Metal device refuses: the texture must not think itself on the
// device, nor count device memory it does not hold, whether it reaches the
// device directly or through a client whose render thread plays its calls.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceClient.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/tests/ClientForMode.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/metal/tests/MetalDeviceFixture.h"
#include "graphics/textures/Cubemap.h"
#include "graphics/textures/CubemapArray.h"
#include "graphics/textures/Texture2DArray.h"
#include "graphics/textures/Texture2D.h"
#include "graphics/textures/Texture3D.h"
#include "graphics/textures/TextureUploadPreparation.h"
#include "graphics/textures/image/ImageReference.h"
#include "objects/managers/DelayedDelete.h"

namespace
{
// RGBA8 goes up as it is; RGB10A2 SInt would have to be converted into the
// RGBA16 SInt texture Metal makes for it, and no such conversion exists.
constexpr GraphicsFormat kRGBA8 = 8, kRGB10A2SInt = 77;

struct Kind
{
    const char* name;
    std::function<bool(FlatTexture&, GraphicsFormat)> init;
    const TypeInfo& (*type)();
};

const Kind kKinds[] = {
    {"array", [](FlatTexture& t, GraphicsFormat f) { return static_cast<Texture2DArray&>(t).InitTexture(4, 4, 2, f, 0, 1); },
     &Texture2DArray::GetTypeInfo},
    {"volume", [](FlatTexture& t, GraphicsFormat f) { return static_cast<Texture3D&>(t).InitTexture(4, 4, 2, f, 0, 1, nullptr); },
     &Texture3D::GetTypeInfo},
    {"cube array", [](FlatTexture& t, GraphicsFormat f) { return static_cast<CubemapArray&>(t).InitTexture(4, 4, 2, f, 0, 1); },
     &CubemapArray::GetTypeInfo},
};

class RefusedUploadTest : public MetalDeviceTest
{
protected:
    // Runs `body` with the textures reaching the device itself, then through a
    // client replaying on a render thread (null in the first run).
    void InEachMode(const std::function<void(GfxDeviceClient*)>& body)
    {
        const int32_t savedMode = GetGfxThreadingMode();
        for (int32_t mode : {0, 2})
        {
            SCOPED_TRACE(mode == 0 ? "direct" : "render thread");
            std::unique_ptr<GfxDeviceClient> client = MakeClientForMode(*device, mode);
            CurrentGfxDeviceScope current(*device);
            SetGfxDevice(&DeviceForMode(*device, client));
            SetGfxThreadingMode(mode == 0 ? kGfxThreadingModeDirect : kGfxThreadingModeClientThreaded);
            body(client.get());
            if (client)
            {
                client->FinishCommands();
            }
        }
        SetGfxThreadingMode(savedMode);
    }
    // What the device holds once the render thread has played what was sent.
    bool DeviceHolds(GfxDeviceClient* client, TextureID id)
    {
        if (client != nullptr)
            client->FinishCommands();
        return device->GetNativeTexturePointer(id) != nullptr;
    }
    FlatTexture& NewTexture(const Kind& kind)
    {
        const TypeInfo& type = kind.type();
        return *static_cast<FlatTexture*>(Object::CreateOfType(type, &type, 0, MemLabelId::Texture, kCreateObjectDefault));
    }
};

TEST_F(RefusedUploadTest, FlatTexturesCountOnlyWhatTheDeviceTook)
{
    GetGraphicsCaps().hasCubeArrays = true;
    struct Case
    {
        GraphicsFormat format;
        bool accepted;
    };
    InEachMode([&](GfxDeviceClient* client) {
        for (const Kind& kind : kKinds)
            for (const Case c : {Case{kRGBA8, true}, Case{kRGB10A2SInt, false}})
            {
                SCOPED_TRACE(testing::Message() << kind.name << " format " << c.format);
                FlatTexture& texture = NewTexture(kind);
                ASSERT_TRUE(kind.init(texture, c.format));
                LogCapture log;
                texture.Apply(false);
                EXPECT_EQ(DeviceHolds(client, texture.GetTextureID()), c.accepted);
                EXPECT_EQ(log.Count("cannot be converted"), c.accepted ? 0 : 1);
                EXPECT_EQ(texture.IsUploadedToDevice(), c.accepted);
                EXPECT_EQ(texture.GetDeviceMemorySize(), c.accepted ? texture.GetDataSize() : 0u);
                EXPECT_EQ(texture.GetRuntimeMemorySize(), static_cast<int64_t>((c.accepted ? 2 : 1) * texture.GetDataSize()));
                Object::DestroyAndUnregister(&texture);
                ProcessDelayedDeletes();
            }
    });
}
} // namespace

namespace
{
// A texture without a CPU copy taking camera images: one in a format the device
// cannot take is not on the device, so the next image is a whole upload again
// rather than an update of a texture that does not exist.
TEST_F(RefusedUploadTest, DirectImagesTheDeviceRefusedAreNotOnTheDevice)
{
    struct Case
    {
        TextureFormat format;
        GraphicsFormat imageFormat;
        bool accepted;
    };
    // YUY2 is refused by this GPU alone, which cannot make such a texture.
    InEachMode([&](GfxDeviceClient* client) {
        for (const Case c : {Case{4, kRGBA8, true}, Case{21, 141, false}})
        {
            SCOPED_TRACE(testing::Message() << "format " << c.format);
            auto* texture = static_cast<Texture2D*>(
                Object::CreateOfType(Texture2D::GetTypeInfo(), &Texture2D::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            LogCapture log;
            // The format is refused as the texture is made, so no image claims to reach the device.
            EXPECT_EQ(texture->InitTexture(4, 4, c.format, kTextureCreateNoStore, 1, 1, nullptr, 2), c.accepted);
            EXPECT_EQ(log.Count("is not supported"), c.accepted ? 0 : 1);
            std::vector<uint8_t> pixels(4 * 4 * 4, 9);
            const ImageReference image(c.imageFormat, 4, 4, int32_t(ComputePackedRowBytes(4, c.imageFormat)), pixels.data());
            for (int32_t frame = 0; frame < 2; ++frame)
            {
                SCOPED_TRACE(testing::Message() << "image " << frame);
                EXPECT_EQ(texture->UploadImageDirect(image, kUploadFromTexture2D), c.accepted);
                EXPECT_EQ(texture->IsUploadedToDevice(), c.accepted);
                EXPECT_EQ(DeviceHolds(client, texture->GetTextureID()), c.accepted);
            }
            Object::DestroyAndUnregister(texture);
            ProcessDelayedDeletes();
        }
    });
}
} // namespace

namespace
{
// A cubemap the device holds nothing for (RGB32 float faces, of which Metal
// makes no texture) is not on it either.
TEST_F(RefusedUploadTest, CubemapsTheDeviceHoldsNothingForAreNotOnTheDevice)
{
    constexpr GraphicsFormat kRGB32Float = 51;
    struct Case
    {
        GraphicsFormat format;
        bool accepted;
    };
    InEachMode([&](GfxDeviceClient* client) {
        for (const Case c : {Case{kRGBA8, true}, Case{kRGB32Float, false}})
        {
            SCOPED_TRACE(testing::Message() << "format " << c.format);
            auto* cubemap = static_cast<Cubemap*>(
                Object::CreateOfType(Cubemap::GetTypeInfo(), &Cubemap::GetTypeInfo(), 0, MemLabelId::Texture, kCreateObjectDefault));
            ASSERT_TRUE(cubemap->InitTexture(4, 4, c.format, 0, 1, nullptr));
            cubemap->ApplyImpl(false, false);
            EXPECT_EQ(DeviceHolds(client, cubemap->GetTextureID()), c.accepted);
            EXPECT_EQ(cubemap->IsUploadedToDevice(), c.accepted);
            Object::DestroyAndUnregister(cubemap);
            ProcessDelayedDeletes();
        }
    });
}
} // namespace
