/*
 * Checks how a display surface record gets its Metal textures, pixel buffer and engine surfaces,
 * and how the host's render delegate is called as frames are presented. Tests of the record build
 * it in a fixed order: layer surface, then target textures, then engine buffers, because each step
 * uses what the one before left in the record. Tests that need the process-wide graphics device or
 * a running player do their work in a child process, gather what they saw in one trace string and
 * compare it with the expected text. Helper functions that build such a trace count on the calling
 * test having already selected the rendering API and created the device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "graphics/device/GfxDevice.h"
#include "graphics/device/GraphicsCaps.h"
#include "graphics/metal/MetalDeviceCreation.h"
#include "graphics/metal/MetalDrawableSurfaces.h"
#include "graphics/metal/RenderSurfaceMetal.h"
#include "graphics/metal/tests/StubMetalDevice.h"
#include "core/utilities/tests/LogCapture.h"
#include "objects/managers/tests/ChildProcessTrace.h"
#include "objects/managers/tests/TestProcessFolders.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/PellionVistrel.h"
#include "platform/ios/RenderingAPI.h"
#include "platform/ios/SurfaceBridge.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "platform/ios/tests/EmbeddedPlayerProcess.h"
#include "sdk/apple/corevideo/CVPixelBuffer.h"
#include "sdk/apple/metal/MTLResource.h"
#include "sdk/apple/metal/MTLTextureDescriptor.h"
#include "sdk/apple/quartzcore/CAMetalLayer.h"
#include "sdk/apple/uikit/UIScreen.h"

namespace
{
// Replaces the main screen's whole configuration, so anything but the gamut goes back to its
// default. The main screen is shared by the process and keeps the setting until the next call.
void SetMainScreenGamut(UIDisplayGamut gamut)
{
    UIScreen::Configuration configuration;
    configuration.gamut = gamut;
    UIScreen::mainScreen()->hostConfigure(configuration);
}

// Wide colour takes three things at once: the record asks for it, the screen is P3 and the GPU can
// do it. If one is missing, the format falls back to 8-bit BGRA, and the sRGB choice still holds:
// wideColor 1 with srgb 1 on an sRGB screen gives BGRA8Unorm_sRGB.
TEST(DisplaySurfaceFormat, WideColourNeedsAP3Screen)
{
    const struct
    {
        int32_t wideColor;
        int32_t srgb;
        UIDisplayGamut screen;
        uint32_t format;
    } cases[] = {
        {0, 0, UIDisplayGamutP3, MTLPixelFormatBGRA8Unorm},     {0, 1, UIDisplayGamutSRGB, MTLPixelFormatBGRA8Unorm_sRGB},
        {1, 0, UIDisplayGamutP3, MTLPixelFormatBGR10_XR},       {1, 1, UIDisplayGamutP3, MTLPixelFormatBGR10_XR_sRGB},
        {1, 0, UIDisplayGamutSRGB, MTLPixelFormatBGRA8Unorm}, {1, 1, UIDisplayGamutSRGB, MTLPixelFormatBGRA8Unorm_sRGB},
    };
    // The capabilities are global to the process, so the value found here is put back at the end
    // for the tests that follow.
    const bool gpu = GetGraphicsCaps().hasWideColorGamut;
    // With the GPU capability forced on, the table's results depend on the record and the screen
    // alone.
    GetGraphicsCaps().hasWideColorGamut = true;
    for (const auto& c : cases)
    {
        SetMainScreenGamut(c.screen);
        ZerozaDisplaySurfaceMTL record;
        record.wideColor = c.wideColor;
        record.srgb = c.srgb;
        EXPECT_EQ(SurfacePixelFormatMTL(record), c.format) << c.wideColor << c.srgb << c.screen;
    }
    // Now the record and the screen both allow wide colour, which leaves the GPU as the one reason
    // for the plain format.
    GetGraphicsCaps().hasWideColorGamut = false;
    SetMainScreenGamut(UIDisplayGamutP3);
    ZerozaDisplaySurfaceMTL record;
    record.wideColor = 1;
    EXPECT_EQ(SurfacePixelFormatMTL(record), MTLPixelFormatBGRA8Unorm) << "a GPU without wide colour";
    GetGraphicsCaps().hasWideColorGamut = gpu;
    SetMainScreenGamut(UIDisplayGamutSRGB);
}

// Records the multisample texture the display asks for.
class RecordingStubDevice : public StubMetalDevice
{
public:
    // Notes the sample count of each multisample request and lets other texture types pass
    // unrecorded. It hands back null for all of them, so the code under test has to get by without
    // a texture.
    std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) override
    {
        if (descriptor.textureType == MTLTextureType2DMultisample)
            multisampleCounts.push_back(descriptor.sampleCount);
        return nullptr;
    }
    std::vector<NSUInteger> multisampleCounts;
};

// The stub supports 1, 2 and 4 samples. A request for 2 or 4 is passed on as it is, 8 becomes 4,
// and 1 asks for no multisample texture at all, which is why its expected list is empty.
TEST(DisplaySurfaceMSAA, AnUnsupportedSampleCountFallsBackToFour)
{
    const struct
    {
        int32_t requested;
        std::vector<NSUInteger> made;
    } cases[] = {{1, {}}, {2, {2}}, {4, {4}}, {8, {4}}};
    for (const auto& c : cases)
    {
        // A new device for each case keeps the recorded counts from piling up across cases.
        RecordingStubDevice device;
        device.sampleCounts = {1, 2, 4};
        ZerozaDisplaySurfaceMTL record;
        record.device = &device;
        record.targetWidth = record.systemWidth = 64;
        record.targetHeight = record.systemHeight = 32;
        record.msaaSamples = c.requested;
        BuildTargetTexturesMTL(record);
        EXPECT_EQ(device.multisampleCounts, c.made) << c.requested;
    }
}

// A 64 x 32 record of the Metal device that renders through a texture cache.
void SetUpCachedMetalRecord(ZerozaDisplaySurfaceMTL& record)
{
    // GetMetalDevice needs the Metal device to exist, so callers run CreateMetalGfxDevice first.
    // The target starts out equal to the system size; a test that wants another size or sample
    // count overwrites these fields before it calls the Build functions.
    record.api = apiMetal;
    record.device = GetMetalDevice();
    record.targetWidth = record.systemWidth = 64;
    record.targetHeight = record.systemHeight = 32;
    record.msaaSamples = 1;
    // With the texture cache on, the rendering target is made over a CoreVideo pixel buffer, which
    // is how the host can read the frame.
    record.useTextureCache = 1;
}

// On lavapipe, in a child process: the graphics device is process-wide.
TEST(DisplaySurfaceRecord, TheRenderingTargetLivesInAPixelBufferAndTheDepthsArePlaceholders)
{
    // The threadsafe style starts the test binary afresh for the child instead of only forking, so
    // the child doesn't inherit a process in which other threads may hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement has to end the process itself, since a death test fails when its statement
    // returns; Finish does that here. With srgb set the layer takes format 81, BGRA8Unorm_sRGB,
    // while the pixel buffer stays plain 32BGRA. The same record is then released and its target
    // built again with wide colour, which shows that a release leaves it fit for reuse and that
    // the buffer type follows the new setting.
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            auto layer = std::make_shared<CAMetalLayer>();
            ZerozaDisplaySurfaceMTL record;
            SetUpCachedMetalRecord(record);
            record.layer = layer;
            record.srgb = 1;
            BuildLayerSurfaceMTL(record);
            BuildTargetTexturesMTL(record);
            BuildEngineBuffersMTL(record);

            std::string trace = "layer format:" + std::to_string(layer->pixelFormat()) + " proxy:" + record.drawableProxy->label() +
                                " buffer BGRA:" + std::to_string(CVPixelBufferGetPixelFormatType(record.pixelBuffer) == kCVPixelFormatType_32BGRA);
            trace += " target:" + record.targetColorTexture->label() + " over buffer:" +
                     std::to_string(record.targetColorTexture->iosurface() == CVPixelBufferGetIOSurface(record.pixelBuffer).get());
            trace += " aa:" + std::to_string(record.targetAAColorTexture != nullptr);
            const auto* color = AsMetalSurface(record.renderingColor);
            trace += " renders into target:" + std::to_string(color->main.texture == record.targetColorTexture);
            for (RenderSurfaceBase* depth : {record.renderingDepth, record.systemDepth})
                trace += " placeholder:" + std::to_string(AsMetalSurface(depth)->main.texture == nullptr &&
                                                          (depth->flags & kSurfaceCreateNoTextures) != 0);
            trace += " system points back:" + std::to_string(AsMetalSurface(record.systemColor)->displaySurface == &record);

            ReleaseTargetTexturesMTL(record);
            ReleaseEngineBuffersMTL(record);
            trace += " released:" + std::to_string(record.pixelBuffer == nullptr && record.textureCache == nullptr &&
                                                   record.renderingColor == nullptr && record.systemDepth == nullptr);

            SetMainScreenGamut(UIDisplayGamutP3);
            GetGraphicsCaps().hasWideColorGamut = true;
            record.wideColor = 1;
            BuildTargetTexturesMTL(record);
            trace += " wide buffer R10k:" + std::to_string(CVPixelBufferGetPixelFormatType(record.pixelBuffer) == kCVPixelFormatType_30RGB);
            Finish(trace, "layer format:81 proxy:DrawableProxy buffer BGRA:1 target:targetColorRT over buffer:1 aa:0 "
                          "renders into target:1 placeholder:1 placeholder:1 system points back:1 released:1 wide buffer R10k:1");
        },
        ::testing::ExitedWithCode(0), "");
}
// The host reads the pixel buffer of every frame: one that no texture could be
// made over is never rendered into and would hand it blank frames.
TEST(DisplaySurfaceRecord, APixelBufferWithoutATextureOverItIsNotKept)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // BuildLayerSurfaceMTL is left out on purpose, so the record has no colour format when its
    // target is built. Both pointers must then be null: a buffer kept without its texture would
    // show up as "target:0 buffer:1".
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            ZerozaDisplaySurfaceMTL record;
            SetUpCachedMetalRecord(record);
            // No layer gave the record its colour format: the cache cannot make a texture of none.
            BuildTargetTexturesMTL(record);
            Finish("target:" + std::to_string(record.targetColorTexture != nullptr) +
                       " buffer:" + std::to_string(record.pixelBuffer != nullptr),
                   "target:0 buffer:0");
        },
        ::testing::ExitedWithCode(0), "");
}
// A surface asked for other settings at its size is rebuilt with them: left as
// it was, the record would claim settings its layer and textures lack.
// What `describe` reads of the record after each rebuild.
std::string RecordAfterEachRebuild(const std::vector<RenderingSurfaceParams>& rebuilds,
                                   const std::function<std::string(const ZerozaDisplaySurfaceMTL&)>& describe)
{
    // One connection serves all the rebuilds and the view stays 32 x 16 at scale 2, so the
    // settings are all that differs from one rebuild to the next. A size change can't be what
    // causes the surface to be remade.
    DisplayConnection connection(UIScreen::mainScreen());
    connection.createWithWindow(nullptr, std::make_shared<ZerozaView>(CGRect{{0, 0}, {32, 16}}, 2));
    std::string trace;
    for (const RenderingSurfaceParams& params : rebuilds)
    {
        connection.recreateSurface(params);
        // The record is read before the next rebuild can change it. Each entry ends in a space, so
        // the expected strings end in one too.
        trace += describe(*connection.surfaceMTL()) + " ";
    }
    connection.destroySurface();
    return trace;
}

// Layer, proxy and target formats after each rebuild.
std::string ColourFormatsOfEachRebuild()
{
    // A missing texture reads as 0, which makes it visible in the trace as a wrong format instead
    // of a null access.
    const auto format = [](const std::shared_ptr<MTLTexture>& texture) { return std::to_string(texture ? uint32_t(texture->pixelFormat()) : 0); };
    // The three parameter sets differ in their fourth value alone, 0 then 1 then 0, so the switch
    // to sRGB is checked in both directions. Expected are 80, 81 and 80, the Metal values of
    // BGRA8Unorm with and without sRGB.
    return RecordAfterEachRebuild({{1, -1, -1, 0, 0, 0, 1, 0, 1, 1}, {1, -1, -1, 1, 0, 0, 1, 0, 1, 1}, {1, -1, -1, 0, 0, 0, 1, 0, 1, 1}},
                                  [&format](const ZerozaDisplaySurfaceMTL& record) {
                                      // All three formats have to move together: "81/80/80" would
                                      // mean that the layer was changed while its proxy and target
                                      // kept the old format.
                                      return std::to_string(record.layer->pixelFormat()) + "/" + format(record.drawableProxy) + "/" +
                                             format(record.targetColorTexture);
                                  });
}

// The layer's drawables can be read back only when it is not framebuffer-only.
std::string FramebufferOnlyOfEachRebuild()
{
    // Here it is the seventh value that changes, 1 then 0 then 1, while the size and the colour
    // format stay as they are.
    return RecordAfterEachRebuild({{1, -1, -1, 0, 0, 0, 1, 0, 1, 1}, {1, -1, -1, 0, 0, 0, 0, 0, 1, 1}, {1, -1, -1, 0, 0, 0, 1, 0, 1, 1}},
                                  [](const ZerozaDisplaySurfaceMTL& record) {
                                      // The record's own claim comes first and the layer's actual
                                      // flag second. A pair such as "0/1" would show a setting
                                      // that was stored but never reached the layer.
                                      return std::to_string(record.framebufferOnly) + "/" + std::to_string(record.layer->framebufferOnly());
                                  });
}

TEST(DisplaySurfaceRecord, AChangedColourFormatRebuildsTheSurfacesAtTheSameSize)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // InitializeForAPI runs before the helper, which creates a view of its own and builds that
    // view's surface through a display connection.
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            ZerozaRenderingView::InitializeForAPI(apiMetal);
            Finish(ColourFormatsOfEachRebuild(), "80/80/80 81/81/81 80/80/80 ");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DisplaySurfaceRecord, AChangedFramebufferOnlySettingReachesTheLayerAtTheSameSize)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            ZerozaRenderingView::InitializeForAPI(apiMetal);
            Finish(FramebufferOnlyOfEachRebuild(), "1/1 0/0 1/1 ");
        },
        ::testing::ExitedWithCode(0), "");
}
TEST(DisplaySurfaceRecord, SuppressedDrawablesLeaveTheResolveInTheSystemTexture)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both resolves share one record, and the suppressed one goes first because the record has no
    // drawable yet. In the other order, a drawable left from the allowed resolve could be mistaken
    // for one taken while suppressed.
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            ZerozaDisplaySurfaceMTL record;
            SetUpCachedMetalRecord(record);
            record.layer = std::make_shared<CAMetalLayer>();
            BuildLayerSurfaceMTL(record);
            BuildTargetTexturesMTL(record);
            BuildEngineBuffersMTL(record);

            // Each resolve clears the system surface's way back to the record.
            const auto resolve = [&](bool suppress) {
                SetSuppressDrawables(suppress);
                AsMetalSurface(record.systemColor)->displaySurface = &record;
                ResolveToBackBuffer(record.renderingColor, record.systemColor, record.systemDepth);
                // A drawable on the record after the resolve is the sign that one was taken from
                // the layer.
                return std::to_string(record.currentDrawable != nullptr);
            };
            std::string trace = "suppressed takes:" + resolve(true);
            trace += " allowed takes:" + resolve(false);
            ReleaseTargetTexturesMTL(record);
            ReleaseEngineBuffersMTL(record);
            Finish(trace, "suppressed takes:0 allowed takes:1");
        },
        ::testing::ExitedWithCode(0), "");
}

// A render delegate whose only owner lets it go while the render thread is
// inside its frame callback; the callback still uses the delegate afterwards.
class DelegateReleasedWhilePresenting : public RenderPluginDelegate
{
public:
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onFrameResolved() override
    {
        // The first call alone goes through the handover below. Later frames return at once, so
        // they neither wait nor touch the flags again.
        if (s_Entered.exchange(true))
            return;
        // Holds the presenting thread inside the callback until the owner has dropped its
        // reference, which makes the overlap certain instead of a matter of timing.
        while (!s_Released.load())
            std::this_thread::yield();
        // Writes to the object after its owner has let go. This is valid only if the caller holds
        // a reference of its own for the length of the callback.
        ++calls_;
        s_Returned = true;
    }

    // The flags are static because the test reads them after the delegate may be gone, and without
    // keeping a pointer that would prolong its life.
    static std::atomic<bool> s_Entered;
    static std::atomic<bool> s_Released;
    static std::atomic<bool> s_Returned;

private:
    int calls_ = 0;
};
std::atomic<bool> DelegateReleasedWhilePresenting::s_Entered{false};
std::atomic<bool> DelegateReleasedWhilePresenting::s_Released{false};
std::atomic<bool> DelegateReleasedWhilePresenting::s_Returned{false};

TEST(DisplaySurfacePresent, TheRenderDelegateOutlivesACallbackDuringWhichItsOwnerLetsItGo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder bundles;
    // The boot setting is written before the player starts so that frames are presented from a
    // render thread. The delegate is then moved into the owner thread, leaving `held` as the
    // test's single reference. After the callback GetRenderDelegate must be null, which shows that
    // registering a delegate doesn't keep it alive.
    EXPECT_EXIT(
        {
            using Delegate = DelegateReleasedWhilePresenting;
            const std::string bundle = PrepareEmbeddedProcess();
            std::ofstream(bundle + "/Data/boot.config") << "force-gfx-mt=1\n";
            PellionVistrel::getInstance().runEmbeddedWithArgc(1, kEmbeddedArgv, PlistValue::dictionary());
            auto delegate = std::make_shared<Delegate>();
            GetAppController()->setRenderDelegate(delegate);
            std::atomic<bool> gaveUp{false};
            std::thread owner([&gaveUp, held = std::move(delegate)]() mutable {
                // The second condition lets this thread finish when no frame ever arrives; without
                // it the join after the timeout would wait forever.
                while (!Delegate::s_Entered.load() && !gaveUp.load())
                    std::this_thread::yield();
                // The reset comes before the flag. Raised first, the flag could let the callback
                // finish while the owner still held the delegate, and the test would prove
                // nothing.
                held.reset();
                Delegate::s_Released = true;
            });
            const bool returned = Pump([] { return Delegate::s_Returned.load(); }, std::chrono::seconds(90));
            gaveUp = true;
            owner.join();
            Finish("returned:" + std::to_string(returned) + " delegate afterwards:" + std::to_string(GetRenderDelegate() != nullptr),
                   "returned:1 delegate afterwards:0");
        },
        ::testing::ExitedWithCode(0), "");
}

// A render delegate whose frame callback throws the first time it is called.
class DelegateThrowingOnTheFirstFrame : public RenderPluginDelegate
{
public:
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onFrameResolved() override
    {
        // The counter goes up before the throw, so it reads 1 from the failed call until the next
        // frame's call makes it 2.
        if (frames++ == 0)
            throw std::runtime_error("host failed");
    }
    void onFrameResolved(ZerozaDisplaySurfaceBase*, UIView*) override
    {
        // A count of 1 places this call between the first and second frame callbacks, so it
        // belongs to the frame whose callback threw.
        if (frames == 1)
            ++viewFramesOfTheThrow;
    }

    // Both counters are atomic because the callbacks may run on the render thread while the test
    // reads them from the main thread.
    std::atomic<int> frames{0};
    std::atomic<int> viewFramesOfTheThrow{0};
};

// The host's frame callback runs on the presenting thread, render thread or main,
// inside the device's frame: one that throws is logged, and neither ends the
// process nor keeps that frame from the view's own callback.
TEST(DisplaySurfacePresent, AFrameCallbackThatThrowsIsLoggedAndTheViewStillGetsItsFrame)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ChildProcessFolder bundles;
    // Runs once with a render thread and once without, since the exception starts on a different
    // thread in each mode and would escape by a different route.
    for (const char* bootLine : {"force-gfx-mt=1\n", "force-gfx-st=1\n"})
    {
        SCOPED_TRACE(bootLine);
        EXPECT_EXIT(
            {
                const std::string bundle = PrepareEmbeddedProcess();
                std::ofstream(bundle + "/Data/boot.config") << bootLine;
                LogCapture log;
                ZerozaAppController& controller = RunUntilFramesRun();
                const auto delegate = std::make_shared<DelegateThrowingOnTheFirstFrame>();
                controller.setRenderDelegate(delegate);
                std::string heard = "nothing";
                try
                {
                    // A second frame callback proves that the process and its frame loop survived
                    // the first one. By then the view's callback for the failed frame has also had
                    // its turn.
                    Pump([&] { return delegate->frames > 1; });
                }
                catch (const std::runtime_error& e)
                {
                    // Reached if the exception gets out through the pump on this thread. The trace
                    // then starts with "host failed" where "nothing" is expected.
                    heard = e.what();
                }
                Finish(heard + " logged:" + std::to_string(log.Count("host failed")) +
                           " view frames of the throw:" + std::to_string(delegate->viewFramesOfTheThrow),
                       "nothing logged:1 view frames of the throw:1");
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A rendering target the device cannot make at the size asked for leaves the
// engine rendering into the drawable proxy: its surfaces must describe the
// proxy's size, or frames are laid out for a texture that does not exist.
// What each 64 x 32 record asked for a larger target binds, and whether it was logged.
std::string SurfacesOfRefusedTargets()
{
    // Each case is refused on its own route: the cache's pixel buffer, a plain texture, a
    // multisampled one, and a size of 2147483647, the largest signed 32-bit value, on both sides.
    // One side of 20000 is enough for a refusal, whether it is the width or the height.
    const struct
    {
        const char* what;
        int32_t useTextureCache;
        int32_t msaaSamples;
        uint32_t targetWidth, targetHeight;
    } cases[] = {
        {"pixel buffer", 1, 1, 20000, 16},
        {"texture", 0, 1, 16, 20000},
        {"multisampled", 0, 4, 20000, 16},
        {"past the pixel range", 1, 1, 2147483647u, 2147483647u},
    };
    const auto size = [](const RenderSurfaceBase* surface) {
        return std::to_string(surface->width) + "x" + std::to_string(surface->height);
    };
    std::string trace;
    for (const auto& c : cases)
    {
        // A capture for each case keeps one refusal's message out of the next case's count.
        LogCapture log;
        ZerozaDisplaySurfaceMTL record;
        SetUpCachedMetalRecord(record);
        record.layer = std::make_shared<CAMetalLayer>();
        // These fields overwrite the helper's values and must be set before the Build calls that
        // read them.
        record.useTextureCache = c.useTextureCache;
        record.msaaSamples = c.msaaSamples;
        record.targetWidth = c.targetWidth;
        record.targetHeight = c.targetHeight;
        BuildLayerSurfaceMTL(record);
        BuildTargetTexturesMTL(record);
        BuildEngineBuffersMTL(record);
        // The texture behind the colour surface is compared with the size the surface claims. It
        // has to be read before the release calls below, which drop the surfaces.
        const std::shared_ptr<MTLTexture>& texture = AsMetalSurface(record.renderingColor)->main.texture;
        // The pixel buffer case asks for 20000 x 16 and must give "colour 64x32 over 64x32 depth
        // 64x32 logged 1": colour, texture and depth agree on the system size, and the refusal is
        // logged once.
        trace += std::string(c.what) + ": colour " + size(record.renderingColor) + " over " +
                 (texture ? std::to_string(texture->width()) + "x" + std::to_string(texture->height()) : "none") + " depth " +
                 size(record.renderingDepth) + " logged " + std::to_string(log.Count("could not be made")) + "; ";
        ReleaseTargetTexturesMTL(record);
        ReleaseEngineBuffersMTL(record);
    }
    return trace;
}

TEST(DisplaySurfaceRecord, ATargetTheDeviceRefusesRendersAtTheSystemSize)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            Finish(SurfacesOfRefusedTargets(), "pixel buffer: colour 64x32 over 64x32 depth 64x32 logged 1; "
                                               "texture: colour 64x32 over 64x32 depth 64x32 logged 1; "
                                               "multisampled: colour 64x32 over 64x32 depth 64x32 logged 1; "
                                               "past the pixel range: colour 64x32 over 64x32 depth 64x32 logged 1; ");
        },
        ::testing::ExitedWithCode(0), "");
}
// A view larger than the device's textures has no drawable proxy, and nothing
// it renders reaches the screen or the host: that is said, not marked ready.
std::string ProxiesOfEachSystemSize()
{
    // The first size is one the device can make and must log nothing. The others go too far in
    // width, in height and in both.
    const struct
    {
        uint32_t width, height;
    } cases[] = {{64, 32}, {20000, 32}, {64, 20000}, {2147483647u, 2147483647u}};
    std::string trace;
    for (const auto& c : cases)
    {
        LogCapture log;
        ZerozaDisplaySurfaceMTL record;
        SetUpCachedMetalRecord(record);
        record.layer = std::make_shared<CAMetalLayer>();
        // The system size is what counts here, because the proxy is built from it; the target
        // follows so that the two don't differ.
        record.systemWidth = record.targetWidth = c.width;
        record.systemHeight = record.targetHeight = c.height;
        BuildLayerSurfaceMTL(record);
        trace += std::to_string(c.width) + "x" + std::to_string(c.height) + ": proxy " + std::to_string(record.drawableProxy != nullptr) +
                 " ready " + std::to_string(record.drawableProxyReady) + " logged " + std::to_string(log.Count("could not be made")) + "; ";
    }
    return trace;
}

TEST(DisplaySurfaceRecord, ADrawableProxyTheDeviceRefusesIsLoggedAndNotReady)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            Finish(ProxiesOfEachSystemSize(), "64x32: proxy 1 ready 1 logged 0; 20000x32: proxy 0 ready 0 logged 1; "
                                              "64x20000: proxy 0 ready 0 logged 1; 2147483647x2147483647: proxy 0 ready 0 logged 1; ");
        },
        ::testing::ExitedWithCode(0), "");
}
// A render delegate that asks for its own width.
class WidthAskingDelegate : public RenderPluginDelegate
{
public:
    explicit WidthAskingDelegate(int32_t width) : width_(width) {}
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    // Only the width is replaced. The height stays as the caller set it, so a 64 x 32 view asked
    // for 100 renders at 100 x 32.
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override { params->renderW = width_; }

private:
    int32_t width_;
};

// The size a 64 x 32 host view's display tells the engine, for each width its delegate asks.
std::string DisplaySizesOfAskedWidths()
{
    std::string trace;
    auto controller = std::make_shared<ZerozaAppController>();
    controller->prepareMainDisplay();
    SetGraphicsInitialized(true);
    // 100 can be made and is reported as 100x32. 20000 is refused, so the reported size goes back
    // to the view's own 64x32 and not to 20000x32.
    for (const int32_t asked : {100, 20000})
    {
        const auto delegate = std::make_shared<WidthAskingDelegate>(asked);
        // The delegate is in place before the view is registered, so its width is already known
        // when the view's surface gets built. The local pointer keeps it alive until the end of
        // the round.
        controller->setRenderDelegate(delegate);
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {64, 32}}, 1);
        DisplayManager::Instance().registerView(view);
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        trace += std::to_string(asked) + ": " + std::to_string(width) + "x" + std::to_string(height) + "; ";
        // Each round uses a view of its own; taking it out here keeps its display from carrying
        // over into the next round.
        DisplayManager::Instance().unregisterView(view);
    }
    controller->setRenderDelegate(nullptr);
    return trace;
}

// The engine lays a display's cameras out at the size it is told: a target the
// device refused renders at the view's size, which is the size to tell.
TEST(DisplaySurfaceRecord, ADisplayWhoseTargetWasRefusedTellsTheSizeItRendersAt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            Finish(DisplaySizesOfAskedWidths(), "100: 100x32; 20000: 64x32; ");
        },
        ::testing::ExitedWithCode(0), "");
}

// A width-asking delegate that counts the rebuilds it is asked about.
class CountingWidthDelegate : public WidthAskingDelegate
{
public:
    using WidthAskingDelegate::WidthAskingDelegate;
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override
    {
        // Counts before passing the request on, so `asked` equals the number of rebuilds for which
        // this delegate was consulted.
        ++asked;
        WidthAskingDelegate::onBeforeMainDisplaySurfaceRecreate(params);
    }
    int asked = 0;
};

// One 192 x 96 view (64 x 32 at the screen's scale) whose delegate asks a width the device refuses, then ones it
// makes: each rebuild tells the size it renders at, the host's pixel buffer has
// that size, later frames neither rebuild nor log again.
std::string OneViewThroughRefusedAndMadeWidths()
{
    std::string trace;
    auto controller = std::make_shared<ZerozaAppController>();
    controller->prepareMainDisplay();
    SetGraphicsInitialized(true);
    const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {64, 32}}, GetScreenScale(*UIScreen::mainScreen()));
    DisplayManager::Instance().registerView(view);
    // Every width that can be made follows a refused one. 192 is the telling case: it equals the
    // size the refused surface already renders at, yet a rebuild is still needed to give the host
    // a pixel buffer again.
    for (const int32_t asked : {20000, 100, 20000, 192, 20000, 300})
    {
        LogCapture log;
        // A new delegate each round starts the count at 0, so "rebuilt 1" covers this round alone.
        const auto delegate = std::make_shared<CountingWidthDelegate>(asked);
        controller->setRenderDelegate(delegate);
        view->recreateRenderingSurface();
        // Three ordinary frames follow the forced rebuild. A refused target never has the width
        // that was asked for, so a check that compared those two would rebuild and log on each
        // frame; the expected counts of 1 rule that out.
        for (int frame = 0; frame < 3; ++frame)
            view->recreateRenderingSurfaceIfNeeded();
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        // The shared pointer keeps the connection alive while its surface and buffer are read
        // through raw pointers.
        const std::shared_ptr<DisplayConnection> connection = DisplayManager::Instance().display(view.get());
        const ZerozaDisplaySurfaceBase* surface = connection ? connection->surface() : nullptr;
        __CVPixelBuffer* const buffer = surface ? surface->pixelBuffer : nullptr;
        // A refused round reads "20000: 192x96 colour 192 buffer none logged 1 rebuilt 1":
        // rendering goes on at the view's size, but there is no buffer to hand over. A round with
        // 300 reports 300 for the told width, the colour surface and the buffer alike.
        trace += std::to_string(asked) + ": " + std::to_string(width) + "x" + std::to_string(height) + " colour " +
                 (surface && surface->renderingColor ? std::to_string(surface->renderingColor->width) : "none") + " buffer " +
                 (buffer ? std::to_string(CVPixelBufferGetWidth(buffer)) : "none") + " logged " +
                 std::to_string(log.Count("could not be made")) + " rebuilt " + std::to_string(delegate->asked) + "; ";
    }
    DisplayManager::Instance().unregisterView(view);
    controller->setRenderDelegate(nullptr);
    return trace;
}

TEST(DisplaySurfaceRecord, AViewBackFromARefusedWidthTellsAndHandsTheSizeItRendersAt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text repeats the same refused entry three times, so a refusal must end in the
    // same state whether it comes first, after a narrower target or after one of the view's own
    // width.
    EXPECT_EXIT(
        {
            SelectRenderingAPIImpl();
            CreateMetalGfxDevice();
            Finish(OneViewThroughRefusedAndMadeWidths(),
                   "20000: 192x96 colour 192 buffer none logged 1 rebuilt 1; 100: 100x96 colour 100 buffer 100 logged 0 rebuilt 1; "
                   "20000: 192x96 colour 192 buffer none logged 1 rebuilt 1; 192: 192x96 colour 192 buffer 192 logged 0 rebuilt 1; "
                   "20000: 192x96 colour 192 buffer none logged 1 rebuilt 1; 300: 300x96 colour 300 buffer 300 logged 0 rebuilt 1; ");
        },
        ::testing::ExitedWithCode(0), "");
}
}  // namespace
