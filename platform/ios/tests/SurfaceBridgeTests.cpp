#include <gtest/gtest.h>

#include <string>

#include "core/utilities/tests/LogCapture.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/RenderSurface.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/textures/LowerResBlitTexture.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/types/ObjectModelStartup.h"
#include "platform/ios/ScreenManager.h"
#include "platform/ios/SurfaceBridge.h"

namespace
{
// A renderer other than Metal whose texture ids start at the table's limit.
class FarTextureIdDevice : public StubGfxDevice
{
public:
    TextureID CreateTextureID() override { return TextureID(1048576); }
    void FreeTextureID(TextureID) override {}
    void SetRenderTargets(const RenderTargetSetup& setup) override { targets = setup; }
    RenderTargetSetup targets;
};

TEST(SurfaceBridge, ReleasingNothingOrMakingAPlaceholderWithoutMetalGivesNull)
{
    EXPECT_EQ(ReleaseBridgeSurface(nullptr), nullptr);
    EXPECT_EQ(MakePlaceholderSurface(nullptr, true, SurfaceDescriptor()), nullptr);
}

// Without Metal there is nothing to blit, but the back buffer still takes the
// frame's size, its id's entry is emptied (an id beyond the table is logged)
// and the system surfaces become the render targets. In a child process: the
// object model and the device are process-wide.
TEST(SurfaceBridge, WithoutMetalTheResolveSizesTheBackBufferAndSetsTheSystemTargets)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StartObjectModel();
            FarTextureIdDevice device;
            SetRealGfxDevice(&device);
            SetGfxDevice(&device);
            CreateScreenManager();
            RenderSurfaceBase rendered;
            RenderSurfaceBase systemColor;
            RenderSurfaceBase systemDepth;
            rendered.width = 480;
            rendered.height = 270;
            systemColor.colorSurface = true;
            systemDepth.colorSurface = false;

            LogCapture log;
            ResolveToBackBuffer(&rendered, &systemColor, &systemDepth);
            const LowerResBlitTexture* backBuffer = GetScreenManagerPtr()->GetLowerResBlitTexture();
            if (backBuffer == nullptr)
                ExitComparing("no back buffer", "");
            std::string trace = "range error:" +
                                std::to_string(log.Contains("Resource ID out of range in SetResource: 1048576 (max is 1048575)"));
            trace += " size:" + std::to_string(backBuffer->GetImageWidth()) + "x" + std::to_string(backBuffer->GetImageHeight());
            trace += " texel:" + std::to_string(backBuffer->GetTexelSizeX() == 1.0f / 480) + "," +
                     std::to_string(backBuffer->GetTexelSizeY() == 1.0f / 270);
            const RenderTargetSetup& targets = device.targets;
            trace += " targets:" + std::to_string(targets.colorCount) + " " +
                     std::to_string(targets.color[0] == &systemColor && targets.depth == &systemDepth) + " face:" +
                     std::to_string(targets.cubeFace) + " mip:" + std::to_string(targets.mipLevel);
            ExitComparing(trace, "range error:1 size:480x270 texel:1,1 targets:1 1 face:-1 mip:0");
        },
        ::testing::ExitedWithCode(0), "");
}
}  // namespace
