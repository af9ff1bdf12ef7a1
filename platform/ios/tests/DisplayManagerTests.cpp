#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "graphics/metal/GfxDeviceMetal.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/AppControllerAccess.h"
#include "platform/ios/DisplayConnection.h"
#include "platform/ios/DisplayFrameHooks.h"
#include "platform/ios/DisplayList.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/DisplaySurface.h"
#include "platform/ios/ScreenManagerIPhone.h"
#include "platform/ios/ScreenState.h"
#include "platform/ios/SurfaceSettings.h"
#include "platform/ios/ViewControllers.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/ZerozaView.h"
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/quartzcore/CADisplayLink.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIViewController.h"

namespace
{
using namespace std::chrono_literals;

// A launched controller's main view and display, without the engine.
class DisplayManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousLog = NSLogSetCapture([](const std::string&) {});
        ClearDisplayListCache();
        controller = std::make_shared<ZerozaAppController>();
        controller->prepareMainDisplay();
        mainView = controller->zerozaView();
    }
    void TearDown() override
    {
        DisplayManager::Destroy();
        controller.reset();
        ClearDisplayListCache();
        NSLogSetCapture(previousLog);
    }

    DisplayManager& manager() { return DisplayManager::Instance(); }
    static std::shared_ptr<ZerozaView> HostView() { return std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 3); }
    std::vector<std::shared_ptr<ZerozaView>> RegisterHostViews(int count)
    {
        std::vector<std::shared_ptr<ZerozaView>> views;
        for (int i = 0; i < count; ++i)
        {
            views.push_back(HostView());
            manager().registerView(views.back());
        }
        return views;
    }
    // One frame as the player runs it: layout, present, then the rebuild the view asks for.
    static void RunFrame(ZerozaView& view, DisplayConnection& connection)
    {
        view.layoutSubviews();
        connection.present();
        view.recreateRenderingSurfaceIfNeeded();
    }
    // How many times the surface was rebuilt while `frames` ran.
    static int SurfaceRebuildsDuring(const std::function<void()>& frames)
    {
        int rebuilds = 0;
        NSLogSetCapture([&rebuilds](const std::string& line) { rebuilds += line.find("recreateSurface") != std::string::npos; });
        frames();
        NSLogSetCapture([](const std::string&) {});
        return rebuilds;
    }
    static int SurfaceRebuildsOverThreeFrames(ZerozaView& view, DisplayConnection& connection)
    {
        return SurfaceRebuildsDuring([&] {
            for (int frame = 0; frame < 3; ++frame)
                RunFrame(view, connection);
        });
    }
    // The engine's display list, by index.
    std::vector<int64_t> DisplayList()
    {
        std::vector<int64_t> keys;
        for (int32_t index = 0; index < kDisplayListCapacity; ++index)
            keys.push_back(GetDisplayByIndex(index));
        while (!keys.empty() && keys.back() == 0)
            keys.pop_back();
        return keys;
    }

    static PlistValue Resolution(int width, int height)
    {
        PlistValue resolution = PlistValue::dictionary();
        resolution.setObject(width, "width");
        resolution.setObject(height, "height");
        return resolution;
    }
    static void ExpectSurfaceShape(const DisplayConnection& connection, uint32_t systemWidth, uint32_t systemHeight, uint32_t targetWidth,
                                   uint32_t targetHeight)
    {
        const SurfaceShape shape = connection.surfaceShape();
        EXPECT_EQ(shape.systemWidth, systemWidth);
        EXPECT_EQ(shape.systemHeight, systemHeight);
        EXPECT_EQ(shape.targetWidth, targetWidth);
        EXPECT_EQ(shape.targetHeight, targetHeight);
    }
    // Registers a host view, at 720 x 1280 if the host sets its resolution, and
    // runs its first frame.
    std::shared_ptr<DisplayConnection> ShowHostView(const std::shared_ptr<ZerozaView>& view, bool hostResolution = false)
    {
        manager().registerView(view);
        if (hostResolution)
            manager().setViewResolution(Resolution(720, 1280), view);
        const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
        EnsureDisplaySurface(*connection);
        RunFrame(*view, *connection);
        return connection;
    }

    NSLogCapture previousLog;
    std::shared_ptr<ZerozaAppController> controller;
    std::shared_ptr<ZerozaView> mainView;
};

TEST_F(DisplayManagerTest, TheMainViewTakesSlotZeroAndSixHostViewsTheRest)
{
    EXPECT_EQ(manager().getViewDisplayIndex(mainView.get()), 0);
    EXPECT_TRUE(manager().isMainDisplayAvailable());
    manager().registerView(mainView);
    EXPECT_FALSE(manager().isMainDisplayAvailable());

    const auto hosts = RegisterHostViews(6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(manager().getViewDisplayIndex(hosts[i].get()), i + 1);
    EXPECT_FALSE(manager().canGetNextDisplayIdx());

    const auto refused = HostView();
    manager().registerView(refused);
    EXPECT_EQ(manager().display(refused.get()), nullptr);
    EXPECT_EQ(manager().viewArray().size(), 7u);
    EXPECT_EQ(manager().displayIdxBitmap(), 0x7F);

    manager().registerView(hosts[2]);
    EXPECT_EQ(manager().viewArray().size(), 7u);
    EXPECT_EQ(manager().displayCount(), 7);
}

TEST_F(DisplayManagerTest, RemovingAMiddleViewKeepsTheOthersDisplayIndices)
{
    manager().registerView(mainView);
    const auto hosts = RegisterHostViews(3);
    const std::vector<int64_t> before = DisplayList();
    ASSERT_EQ(before.size(), 4u);

    manager().unregisterView(hosts[1]);
    ASSERT_EQ(manager().viewArray().size(), 4u);
    const std::shared_ptr<UIView> placeholder = manager().viewArray()[2];
    EXPECT_NE(placeholder, hosts[1]);
    EXPECT_NE(dynamic_cast<ZerozaView*>(placeholder.get()), nullptr);
    EXPECT_EQ(manager().getViewDisplayIndex(placeholder.get()), -1);
    EXPECT_EQ(manager().display(hosts[1].get()), nullptr);
    EXPECT_TRUE(manager().canGetNextDisplayIdx());

    const auto replacement = HostView();
    manager().registerView(replacement);
    EXPECT_EQ(manager().getViewDisplayIndex(replacement.get()), 2);
    EXPECT_EQ(manager().viewArray().size(), 4u);
    EXPECT_EQ(manager().viewArray()[2], replacement);
    EXPECT_EQ(manager().display(placeholder.get()), nullptr);
    EXPECT_EQ(DisplayList(), (std::vector<int64_t>{before[0], before[1], replacement->handle(), before[3]}));
}

// The placeholder a removed view leaves shows nothing: the screen state stays
// what the main view reports, here turned to landscape.
TEST_F(DisplayManagerTest, APlaceholderLeavesTheScreenStateAlone)
{
    manager().registerView(mainView);
    const auto hosts = RegisterHostViews(3);
    mainView->setFrame({{0, 0}, {844, 390}});
    mainView->willRotateToOrientation(3, 1);
    mainView->boundsUpdated();
    const ScreenState before = GetScreenState();
    ASSERT_EQ(before.currentOrientation, 3);

    manager().unregisterView(hosts[1]);
    const ScreenState& after = GetScreenState();
    EXPECT_EQ(after.currentOrientation, before.currentOrientation);
    EXPECT_EQ(after.systemWidth, before.systemWidth);
    EXPECT_EQ(after.systemHeight, before.systemHeight);
    EXPECT_EQ(after.safeAreaWidth, before.safeAreaWidth);
    EXPECT_EQ(after.safeAreaHeight, before.safeAreaHeight);
}

// The main view, removed from the front and added again, goes to the end, so
// a later view's slot number can name the main view's position: that view took
// the main view's place and dropped its connection while the host still had it.
TEST_F(DisplayManagerTest, ANewViewTakesOnlyAPlaceholdersPosition)
{
    manager().registerView(mainView);
    const auto hosts = RegisterHostViews(2);
    manager().unregisterView(mainView);
    manager().registerView(mainView);
    ASSERT_EQ(manager().viewArray().size(), 4u);
    ASSERT_EQ(manager().viewArray()[3], mainView);

    const auto added = HostView();
    manager().registerView(added);
    EXPECT_EQ(manager().getViewDisplayIndex(added.get()), 3);
    const auto& views = manager().viewArray();
    EXPECT_NE(std::find(views.begin(), views.end(), added), views.end());
    const std::shared_ptr<UIView> registered[] = {mainView, hosts[0], hosts[1]};
    for (const std::shared_ptr<UIView>& kept : registered)
    {
        EXPECT_NE(std::find(views.begin(), views.end(), kept), views.end()) << kept->handle();
        EXPECT_NE(manager().display(kept.get()), nullptr) << kept->handle();
    }
    EXPECT_EQ(manager().display(mainView.get()), manager().mainDisplay());
}

// With the main view not first, a freed slot number names the position of a
// view that stays, not the placeholder its removal left. A host that swaps its
// views should neither grow the list past the engine's nor lose the new views.
TEST_F(DisplayManagerTest, SwappedHostViewsReusePlaceholdersWhereverTheMainViewIs)
{
    const struct
    {
        const char* name;
        bool mainFirst;
        bool mainLast;
    } cases[] = {
        {"main view never registered", false, false},
        {"main view first", true, false},
        {"main view after the host views", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.mainFirst)
            manager().registerView(mainView);
        std::vector<std::shared_ptr<ZerozaView>> live = RegisterHostViews(6);
        if (c.mainLast)
            manager().registerView(mainView);
        for (int swap = 0; swap < 12; ++swap)
        {
            // The oldest host view goes, so its placeholder stands before the others.
            manager().unregisterView(live.front());
            live.erase(live.begin());
            live.push_back(HostView());
            manager().registerView(live.back());
            const std::vector<int64_t> list = DisplayList();
            ASSERT_LE(manager().viewArray().size(), size_t(kDisplayListCapacity)) << "swap " << swap;
            for (const auto& view : live)
                ASSERT_EQ(std::count(list.begin(), list.end(), view->handle()), 1) << "swap " << swap << ", view " << view->handle();
        }
        // The next case starts on a fresh manager and main view.
        DisplayManager::Destroy();
        ClearDisplayListCache();
        controller->prepareMainDisplay();
        mainView = controller->zerozaView();
    }
}

TEST_F(DisplayManagerTest, RemovingTheLastViewShortensTheList)
{
    manager().registerView(mainView);
    const auto hosts = RegisterHostViews(2);
    manager().unregisterView(hosts[1]);
    EXPECT_EQ(manager().viewArray().size(), 2u);
    EXPECT_EQ(GetDisplayListViewCount(), 2);
    EXPECT_EQ(DisplayList(), (std::vector<int64_t>{mainView->handle(), hosts[0]->handle()}));

    const uint8_t slots = manager().displayIdxBitmap();
    manager().unregisterView(HostView());
    EXPECT_EQ(manager().displayIdxBitmap(), slots);
}

// The main view, removed from the end of the list and added again, is in the
// engine's display list again, behind the views that stayed.
TEST_F(DisplayManagerTest, TheMainViewAddedAgainReturnsToTheDisplayList)
{
    const auto hosts = RegisterHostViews(1);
    manager().registerView(mainView);
    EXPECT_EQ(DisplayList(), (std::vector<int64_t>{hosts[0]->handle(), mainView->handle()}));
    manager().unregisterView(mainView);
    EXPECT_EQ(DisplayList(), (std::vector<int64_t>{hosts[0]->handle()}));
    manager().registerView(mainView);
    EXPECT_EQ(GetDisplayListViewCount(), 2);
    EXPECT_EQ(DisplayList(), (std::vector<int64_t>{hosts[0]->handle(), mainView->handle()}));
    EXPECT_EQ(manager().display(mainView.get()), manager().mainDisplay());
}

TEST_F(DisplayManagerTest, AnUnregisteredViewIsReleased)
{
    auto view = HostView();
    const std::weak_ptr<ZerozaView> watch = view;
    manager().registerView(view);
    manager().unregisterView(view);
    view.reset();
    EXPECT_TRUE(RunLoopCore::main().runUntil([&] { return watch.expired(); }, 5s));
}

TEST_F(DisplayManagerTest, AnEmptyListHandsTheEngineTheMainViewAlone)
{
    manager().registerView(mainView);
    RegisterHostViews(2);
    manager().cleanupViews();
    EXPECT_TRUE(manager().viewArray().empty());
    EXPECT_EQ(DisplayList(), (std::vector<int64_t>{mainView->handle()}));
    EXPECT_EQ(manager().displayIdxBitmap(), 0x01);
}

TEST_F(DisplayManagerTest, HostResolutionsTurnWithTheView)
{
    const auto view = HostView();
    const PlistValue resolution = Resolution(720, 1280);
    manager().setViewResolution(resolution, view);
    EXPECT_EQ(manager().viewResolution(view.get()), nullptr);

    manager().registerView(view);
    manager().setViewResolution(resolution, view);
    const auto connection = manager().display(view.get());
    EXPECT_EQ(connection->requestedRenderingSize(), (CGSize{720, 1280}));
    EXPECT_TRUE(connection->needRecreateSurface());

    view->willRotateToOrientation(1, 0);
    view->setFrame({{0, 0}, {844, 390}});
    view->layoutIfNeeded();
    const auto turned = manager().viewResolution(view.get());
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->objectForKey("width")->intValue(), 1280);
    EXPECT_EQ(turned->objectForKey("height")->intValue(), 720);
    EXPECT_EQ(connection->requestedRenderingSize(), (CGSize{1280, 720}));
    EXPECT_EQ(view->contentOrientation(), 3);
}

// A rotation the player makes tells its views the orientation they turn to
// before their layout at the turned size: the host's resolution turns all the same.
TEST_F(DisplayManagerTest, HostResolutionsTurnWhenTheRotationIsAnnouncedBeforeTheLayout)
{
    const auto view = HostView();
    manager().registerView(view);
    manager().setViewResolution(Resolution(720, 1280), view);
    view->willRotateToOrientation(1, 0);
    view->layoutIfNeeded();
    ASSERT_EQ(view->contentOrientation(), 1);

    view->willRotateToOrientation(3, 1);
    view->setFrame({{0, 0}, {844, 390}});
    view->layoutIfNeeded();
    const auto turned = manager().viewResolution(view.get());
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->objectForKey("width")->intValue(), 1280);
    EXPECT_EQ(turned->objectForKey("height")->intValue(), 720);
    EXPECT_EQ(manager().display(view.get())->requestedRenderingSize(), (CGSize{1280, 720}));
}

// A view laid out without width or height and then given a size again asks
// its display for a surface of that size.
TEST_F(DisplayManagerTest, AViewGivenASizeAfterAnEmptyLayoutAsksForThatSize)
{
    const struct
    {
        const char* what;
        CGSize made, empty;
    } cases[] = {
        {"collapsed to nothing", {390, 844}, {0, 0}},
        {"collapsed to no height", {390, 844}, {390, 0}},
        {"made without a size", {0, 0}, {0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, c.made}, 3);
        manager().registerView(view);
        view->setFrame({{0, 0}, c.empty});
        view->layoutIfNeeded();
        view->setFrame({{0, 0}, {640, 360}});
        view->layoutIfNeeded();
        const auto connection = manager().display(view.get());
        EXPECT_EQ(connection->layerSize(), (CGSize{640, 360}));
        EXPECT_EQ(connection->requestedRenderingSize(), (CGSize{1920, 1080}));
        EXPECT_EQ(GetScreenState().systemWidth, 1920);
        EXPECT_EQ(GetScreenState().systemHeight, 1080);
        manager().unregisterView(view);
    }
}

TEST_F(DisplayManagerTest, AViewSizeOutsideThePixelRangeHoldsAtItsEnds)
{
    const struct
    {
        CGSize size;
        int32_t width, height;
    } cases[] = {
        {{-390, 844}, 0, 2532},
        {{390, -844}, 1170, 0},
        {{1e10, 844}, 2147483647, 2532},
    };
    for (const auto& c : cases)
    {
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, c.size}, 3);
        EXPECT_EQ(GetScreenState().systemWidth, c.width) << c.size.width << " x " << c.size.height;
        EXPECT_EQ(GetScreenState().systemHeight, c.height) << c.size.width << " x " << c.size.height;
    }
}

// Host subviews hear of every layout of the player's view; one that changes the
// view's subviews as it hears (an overlay it adds beside itself) leaves the walk
// over them whole, and what it added hears of the next layout.
TEST_F(DisplayManagerTest, ALayoutListenerThatChangesTheViewsSubviewsLeavesTheWalkWhole)
{
    struct Overlay : UIView, ZerozaViewLayoutListener
    {
        using UIView::UIView;
        int heard = 0;
        int adds = 0;
        void onZerozaUpdateViewLayout() override
        {
            ++heard;
            if (const std::shared_ptr<UIView> parent = superview())
                for (int i = 0; i < adds; ++i)
                    parent->addSubview(std::make_shared<Overlay>(CGRect{{0, 0}, {1, 1}}));
        }
    };
    const std::shared_ptr<ZerozaView> view = HostView();
    auto overlay = std::make_shared<Overlay>(CGRect{{0, 0}, {10, 10}});
    auto beside = std::make_shared<Overlay>(CGRect{{0, 0}, {10, 10}});
    overlay->adds = 4;
    view->addSubview(overlay);
    view->addSubview(beside);
    view->layoutSubviews();
    EXPECT_EQ(overlay->heard, 1);
    EXPECT_EQ(beside->heard, 1);
    ASSERT_EQ(view->subviews().size(), 6u);
    overlay->adds = 0;
    view->layoutSubviews();
    for (const std::shared_ptr<UIView>& subview : view->subviews())
        EXPECT_EQ(static_cast<Overlay&>(*subview).heard, subview == overlay || subview == beside ? 2 : 1);
}

// A host subview that throws as it hears of a layout reaches the host with its
// throw; the listeners after it still hear, and the view's display still takes
// the layout's size, or its surface would be built at the size it had before.
TEST_F(DisplayManagerTest, ALayoutListenerThatThrowsLeavesTheLayoutWhole)
{
    struct Listener : UIView, ZerozaViewLayoutListener
    {
        using UIView::UIView;
        bool throws = false;
        int heard = 0;
        void onZerozaUpdateViewLayout() override
        {
            ++heard;
            if (throws)
                throw std::runtime_error("host listener failed");
        }
    };
    const std::shared_ptr<ZerozaView> view = HostView();
    manager().registerView(view);
    auto throwing = std::make_shared<Listener>(CGRect{{0, 0}, {10, 10}});
    auto after = std::make_shared<Listener>(CGRect{{0, 0}, {10, 10}});
    throwing->throws = true;
    view->addSubview(throwing);
    view->addSubview(after);
    view->setFrame({{0, 0}, {640, 360}});

    EXPECT_THROW(view->layoutSubviews(), std::runtime_error);
    EXPECT_EQ(after->heard, 1);
    const auto connection = manager().display(view.get());
    EXPECT_EQ(connection->layerSize(), (CGSize{640, 360}));
    EXPECT_EQ(connection->requestedRenderingSize(), (CGSize{1920, 1080}));
    manager().unregisterView(view);
}

// The host sizes its views in points: a size past the pixel range asks for the
// largest surface (the device then refuses to build it) rather than a wrapped one.
TEST_F(DisplayManagerTest, AHostViewPastThePixelRangeAsksForTheLargestSurface)
{
    const struct
    {
        CGSize size;
        uint32_t width, height;
    } cases[] = {
        {{1e10, 844}, 2147483647u, 2532u},
        {{390, 1e12}, 1170u, 2147483647u},
        {{INFINITY, 844}, 2147483647u, 2532u},
    };
    for (const auto& c : cases)
    {
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, c.size}, 3);
        manager().registerView(view);
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
        ASSERT_NE(connection->surface(), nullptr) << c.size.width << " x " << c.size.height;
        RunFrame(*view, *connection);
        EXPECT_EQ(connection->surface()->targetWidth, c.width) << c.size.width << " x " << c.size.height;
        EXPECT_EQ(connection->surface()->targetHeight, c.height) << c.size.width << " x " << c.size.height;
        EXPECT_EQ(connection->surface()->systemWidth, c.width) << c.size.width << " x " << c.size.height;
        int32_t systemWidth = 0, systemHeight = 0;
        GetDisplaySystemSize(view->handle(), systemWidth, systemHeight);
        EXPECT_EQ(uint32_t(systemWidth), c.width) << c.size.width << " x " << c.size.height;
        EXPECT_EQ(uint32_t(systemHeight), c.height) << c.size.width << " x " << c.size.height;
        manager().unregisterView(view);
    }
}

// Laid out again at the size it has, a view keeps its surface: a size whose
// pixels have a fraction, or lie past the pixel range, is built in whole pixels.
TEST_F(DisplayManagerTest, AViewLaidOutAgainAtItsSizeKeepsItsSurface)
{
    const struct
    {
        CGSize size;
        uint32_t width, height;
    } cases[] = {
        {{390, 844}, 1170u, 2532u},
        {{390.5, 844.25}, 1171u, 2532u},
        {{1e10, 844}, 2147483647u, 2532u},
        {{INFINITY, 844}, 2147483647u, 2532u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, c.size}, 3);
        manager().registerView(view);
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
        ASSERT_NE(connection->surface(), nullptr);
        RunFrame(*view, *connection);

        EXPECT_EQ(SurfaceRebuildsOverThreeFrames(*view, *connection), 0);
        EXPECT_FALSE(connection->needRecreateSurface());
        EXPECT_EQ(connection->surface()->targetWidth, c.width);
        EXPECT_EQ(connection->surface()->targetHeight, c.height);
        manager().unregisterView(view);
    }
}

// A render delegate that changes what a rebuild asks for: the surface it got is
// the one the view keeps, not one the view rebuilds at every frame.
class AdjustingDelegate : public RenderPluginDelegate
{
public:
    explicit AdjustingDelegate(void (*adjust)(RenderingSurfaceParams&)) : adjust_(adjust) {}
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override { adjust_(*params); }

private:
    void (*adjust_)(RenderingSurfaceParams&);
};

TEST_F(DisplayManagerTest, ASurfaceTheRenderDelegateChangedIsKeptFromFrameToFrame)
{
    const struct
    {
        const char* name;
        void (*adjust)(RenderingSurfaceParams&);
        int32_t msaa;
        bool srgbTurned;
        uint32_t width;
    } cases[] = {
        {"more samples", [](RenderingSurfaceParams& p) { p.msaaSampleCount = 4; }, 4, false, 1170u},
        {"sRGB turned", [](RenderingSurfaceParams& p) { p.srgb = !p.srgb; }, 1, true, 1170u},
        {"own size", [](RenderingSurfaceParams& p) { p.renderW = 640; }, 1, false, 640u},
    };
    SetGraphicsInitialized(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto delegate = std::make_shared<AdjustingDelegate>(c.adjust);
        controller->setRenderDelegate(delegate);
        const auto view = HostView();
        manager().registerView(view);
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
        ASSERT_NE(connection->surface(), nullptr);
        view->layoutSubviews();
        connection->present();
        view->recreateRenderingSurface();

        EXPECT_EQ(SurfaceRebuildsOverThreeFrames(*view, *connection), 0);
        const SurfaceShape shape = connection->surfaceShape();
        EXPECT_EQ(shape.msaaSamples, c.msaa);
        EXPECT_EQ(shape.srgb != 0, c.srgbTurned == (SurfaceSRGBRequested() == 0));
        EXPECT_EQ(shape.targetWidth, c.width);
        manager().unregisterView(view);
    }
    controller->setRenderDelegate(nullptr);
    SetGraphicsInitialized(false);
}

// A resize while a render delegate shapes the surface: the presenting thread does
// not rebuild it at the layout's size behind the delegate, so no frame goes out
// at that size; the view's rebuild asks the delegate and takes the new layout.
TEST_F(DisplayManagerTest, AResizeUnderADelegateWithItsOwnSizeRendersNoFrameAtTheLayoutsSize)
{
    SetGraphicsInitialized(true);
    const auto delegate = std::make_shared<AdjustingDelegate>([](RenderingSurfaceParams& p) { p.renderW = 640; });
    controller->setRenderDelegate(delegate);
    const auto view = HostView();
    const std::shared_ptr<DisplayConnection> connection = ShowHostView(view);
    view->recreateRenderingSurface();
    ASSERT_EQ(connection->surfaceShape().targetWidth, 640u);

    view->setBounds({{0, 0}, {400, 800}});
    view->layoutSubviews();
    connection->present();
    EXPECT_EQ(connection->surfaceShape().targetWidth, 640u) << "the frame after the present";
    view->recreateRenderingSurfaceIfNeeded();
    EXPECT_EQ(SurfaceRebuildsOverThreeFrames(*view, *connection), 0);
    const SurfaceShape shape = connection->surfaceShape();
    EXPECT_EQ(shape.targetWidth, 640u);
    EXPECT_EQ(shape.systemWidth, 1200u);
    EXPECT_FALSE(connection->needRecreateSurface());
    controller->setRenderDelegate(nullptr);
    SetGraphicsInitialized(false);
}

// A delegate that goes, or gives way to another, no longer shapes the surface:
// its last result is what it made of the view's request, not what the view asks for.
TEST_F(DisplayManagerTest, ASurfaceTheRenderDelegateChangedFollowsTheDelegateThatComesAfter)
{
    const auto moreSamples = [](RenderingSurfaceParams& p) { p.msaaSampleCount = 4; };
    const auto ownSize = [](RenderingSurfaceParams& p) { p.renderW = 640; };
    const struct
    {
        const char* name;
        void (*first)(RenderingSurfaceParams&);
        void (*after)(RenderingSurfaceParams&);  // null: no delegate after
        int32_t msaa;
        uint32_t width;
    } cases[] = {
        {"more samples, then none", moreSamples, nullptr, 1, 1170u},
        {"own size, then none", ownSize, nullptr, 1, 1170u},
        {"more samples, then own size", moreSamples, ownSize, 1, 640u},
    };
    SetGraphicsInitialized(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The controller holds its delegate weakly: the test keeps each alive while it is set.
        auto delegate = std::make_shared<AdjustingDelegate>(c.first);
        controller->setRenderDelegate(delegate);
        const auto view = HostView();
        manager().registerView(view);
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
        ASSERT_NE(connection->surface(), nullptr);
        RunFrame(*view, *connection);
        view->recreateRenderingSurface();
        const SurfaceShape first = connection->surfaceShape();
        ASSERT_FALSE(first.msaaSamples == c.msaa && first.targetWidth == c.width) << "the first delegate shaped it";

        delegate = c.after ? std::make_shared<AdjustingDelegate>(c.after) : nullptr;
        controller->setRenderDelegate(delegate);
        RunFrame(*view, *connection);
        EXPECT_EQ(SurfaceRebuildsOverThreeFrames(*view, *connection), 0);
        const SurfaceShape shape = connection->surfaceShape();
        EXPECT_EQ(shape.msaaSamples, c.msaa);
        EXPECT_EQ(shape.targetWidth, c.width);
        manager().unregisterView(view);
    }
    controller->setRenderDelegate(nullptr);
    SetGraphicsInitialized(false);
}

// A render delegate that resizes and lays out the view from within a rebuild,
// once, before or after the surface is made.
class ResizingDelegate : public RenderPluginDelegate
{
public:
    ResizingDelegate(ZerozaView& view, bool before) : view_(view), before_(before) {}
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) override
    {
        if (before_)
            resizeOnce();
    }
    void onAfterMainDisplaySurfaceRecreate() override
    {
        if (!before_)
            resizeOnce();
    }

private:
    void resizeOnce()
    {
        if (std::exchange(resized_, true))
            return;
        view_.setBounds({{0, 0}, {400, 800}});
        view_.layoutSubviews();
    }
    ZerozaView& view_;
    const bool before_;
    bool resized_ = false;
};

// The next frames build the surface for the size the delegate's layout left,
// whether the host set the view's resolution or the view's size decides it.
TEST_F(DisplayManagerTest, AViewLaidOutByTheDelegateDuringARebuildEndsAtTheNewSize)
{
    const struct
    {
        const char* name;
        bool before, hostResolution;
        uint32_t width, height;
    } cases[] = {
        {"before the rebuild, the view's size", true, false, 1200u, 2400u},
        {"before the rebuild, the host's resolution", true, true, 720u, 1280u},
        {"after the rebuild, the view's size", false, false, 1200u, 2400u},
        {"after the rebuild, the host's resolution", false, true, 720u, 1280u},
    };
    SetGraphicsInitialized(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto view = HostView();
        const std::shared_ptr<DisplayConnection> connection = ShowHostView(view, c.hostResolution);
        ASSERT_EQ(connection->surfaceShape().systemWidth, 1170u);

        const auto delegate = std::make_shared<ResizingDelegate>(*view, c.before);
        controller->setRenderDelegate(delegate);
        view->recreateRenderingSurface();
        for (int frame = 0; frame < 3; ++frame)
            RunFrame(*view, *connection);
        ExpectSurfaceShape(*connection, 1200u, 2400u, c.width, c.height);
        controller->setRenderDelegate(nullptr);
        manager().unregisterView(view);
    }
    SetGraphicsInitialized(false);
}

// A render delegate whose before-rebuild callback throws the given time it is
// called, as a host's code may.
class ThrowingOnCallDelegate : public RenderPluginDelegate
{
public:
    explicit ThrowingOnCallDelegate(int throwingCall) : throwingCall_(throwingCall) {}
    void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) override
    {
        if (++calls_ == throwingCall_)
            throw std::runtime_error("host callback failed");
    }
    void onAfterMainDisplaySurfaceRecreate() override {}

private:
    const int throwingCall_;
    int calls_ = 0;
};

// The throw ends the rebuild before the surface is made again: a later frame
// makes it for the size the view was laid out at, whoever decides the resolution.
TEST_F(DisplayManagerTest, ARebuildEndedByAThrowOfTheDelegateIsMadeByALaterFrame)
{
    const struct
    {
        const char* name;
        bool hostResolution;
        uint32_t width, height;
    } cases[] = {
        {"the view's size", false, 1200u, 2400u},
        {"the host's resolution", true, 720u, 1280u},
    };
    SetGraphicsInitialized(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto view = HostView();
        const std::shared_ptr<DisplayConnection> connection = ShowHostView(view, c.hostResolution);
        const auto delegate = std::make_shared<ThrowingOnCallDelegate>(2);
        controller->setRenderDelegate(delegate);
        view->recreateRenderingSurface();

        view->setBounds({{0, 0}, {400, 800}});
        EXPECT_THROW(RunFrame(*view, *connection), std::runtime_error);
        for (int frame = 0; frame < 2; ++frame)
            RunFrame(*view, *connection);
        ExpectSurfaceShape(*connection, 1200u, 2400u, c.width, c.height);
        controller->setRenderDelegate(nullptr);
        manager().unregisterView(view);
    }
    SetGraphicsInitialized(false);
}

// A host view whose first rebuild the delegate ends by a throw is registered all
// the same: the engine's display list has it, or no camera ever asks for its surface.
TEST_F(DisplayManagerTest, AViewWhoseFirstRebuildThrowsIsInTheDisplayList)
{
    SetGraphicsInitialized(true);
    manager().registerView(mainView);
    const auto delegate = std::make_shared<ThrowingOnCallDelegate>(1);
    controller->setRenderDelegate(delegate);
    const auto view = HostView();

    EXPECT_THROW(manager().registerView(view), std::runtime_error);
    EXPECT_EQ(DisplayList(), (std::vector<int64_t>{mainView->handle(), view->handle()}));
    EXPECT_NE(manager().display(view.get())->surface(), nullptr) << "the engine's first use of the display makes its surface";
    controller->setRenderDelegate(nullptr);
    manager().unregisterView(view);
    SetGraphicsInitialized(false);
}

// A tick whose rebuild the delegate ends by a throw leaves the display link
// running: paused, it would tick no later frame to make the rebuild again.
TEST_F(DisplayManagerTest, ATickEndedByAThrowOfTheDelegateLeavesTheDisplayLinkRunning)
{
    SetGraphicsInitialized(true);
    controller->createDisplayLink();
    EnsureDisplaySurface(*manager().mainDisplay());
    const auto delegate = std::make_shared<ThrowingOnCallDelegate>(1);
    controller->setRenderDelegate(delegate);
    mainView->setFrame({{0, 0}, {400, 800}});
    mainView->layoutSubviews();

    EXPECT_THROW(controller->repaintDisplayLink(), std::runtime_error);
    EXPECT_FALSE(controller->zerozaDisplayLink()->isPaused());
    controller->setRenderDelegate(nullptr);
    SetGraphicsInitialized(false);
}

// A rotation whose rebuild the delegate ends by a throw is over all the same, for
// every view it turned: one still rotating repaints twice at each later rebuild.
TEST_F(DisplayManagerTest, ARotationEndedByAThrowOfTheDelegateLeavesNoViewRotating)
{
    SetGraphicsInitialized(true);
    const std::vector<std::shared_ptr<ZerozaView>> views = {HostView(), HostView()};
    for (const std::shared_ptr<ZerozaView>& view : views)
        ShowHostView(view);
    const auto delegate = std::make_shared<ThrowingOnCallDelegate>(1);
    controller->setRenderDelegate(delegate);
    for (const std::shared_ptr<ZerozaView>& view : views)
        view->setFrame({{0, 0}, {844, 390}});

    controller->interfaceWillChangeOrientationTo(3);
    for (const std::shared_ptr<ZerozaView>& view : views)
        view->layoutSubviews();
    EXPECT_THROW(controller->interfaceDidChangeOrientationFrom(1), std::runtime_error);
    for (const std::shared_ptr<UIView>& view : manager().registeredViews())
        EXPECT_FALSE(static_cast<ZerozaView&>(*view).isRotating());
    controller->setRenderDelegate(nullptr);
    SetGraphicsInitialized(false);
}

// A rotation the player makes whose rebuild the delegate ends by a throw has
// turned the interface all the same: the application must take the new
// orientation too, or the screen and the engine's logic keep the old one.
TEST_F(DisplayManagerTest, ARotationThePlayerMakesEndedByAThrowOfTheDelegateStillTurnsTheApplication)
{
    SetGraphicsInitialized(true);
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
    const std::shared_ptr<ZerozaView> view = HostView();
    ShowHostView(view);
    const auto delegate = std::make_shared<ThrowingOnCallDelegate>(1);
    controller->setRenderDelegate(delegate);
    view->setFrame({{0, 0}, {844, 390}});
    view->layoutSubviews();

    EXPECT_THROW(controller->orientInterface(UIInterfaceOrientationLandscapeLeft), std::runtime_error);
    EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), UIInterfaceOrientationLandscapeLeft);
    controller->setRenderDelegate(nullptr);
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
    SetGraphicsInitialized(false);
}

// A rotation the scripts asked for whose rebuild the delegate ends by a throw
// serves the request all the same: left standing, every later frame would turn
// the interface again and throw again.
TEST_F(DisplayManagerTest, AnOrientationRequestWhoseRotationThrowsIsServed)
{
    SetGraphicsInitialized(true);
    const std::shared_ptr<ZerozaView> view = HostView();
    ShowHostView(view);
    const auto delegate = std::make_shared<ThrowingOnCallDelegate>(1);
    controller->setRenderDelegate(delegate);
    view->setFrame({{0, 0}, {844, 390}});
    view->layoutSubviews();
    GetScreenState().requestedOrientation = UIInterfaceOrientationLandscapeLeft;
    GetScreenState().orientationRequested = true;

    EXPECT_THROW(controller->checkOrientationRequest(), std::runtime_error);
    EXPECT_FALSE(HasOrientationRequest());
    controller->setRenderDelegate(nullptr);
    ResetScreenState();
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
    SetGraphicsInitialized(false);
}

// The rotation's rebuild runs frames and the render delegate, which may ask for the
// screen again as they hear of it: what they ask then is a new request, left for the
// next check, not cleared with the one the rotation served.
TEST_F(DisplayManagerTest, WhatIsAskedDuringARotationStaysForTheNextCheck)
{
    struct AsksDuringRebuild : RenderPluginDelegate
    {
        void mainDisplayInited(ZerozaDisplaySurfaceBase*) override {}
        void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams*) override
        {
            if (ask)
                std::exchange(ask, nullptr)();
        }
        std::function<void()> ask;
    };
    struct Case
    {
        const char* how;
        std::function<void()> ask;
        std::function<bool()> pending;
    };
    const Case cases[] = {
        {"another orientation",
         [] {
             GetScreenState().requestedOrientation = UIInterfaceOrientationPortrait;
             GetScreenState().orientationRequested = true;
         },
         [] { return HasOrientationRequest() && GetReportedOrientation() == UIInterfaceOrientationPortrait; }},
        {"other enabled orientations", [] { GetScreenState().enabledOrientationsChanged = true; },
         [] { return EnabledOrientationsChanged(); }},
    };
    SetGraphicsInitialized(true);
    const std::shared_ptr<ZerozaView> view = HostView();
    ShowHostView(view);
    const auto delegate = std::make_shared<AsksDuringRebuild>();
    controller->setRenderDelegate(delegate);
    for (const Case& c : cases)
    {
        const bool portrait = view->frame().size.width < view->frame().size.height;
        view->setFrame(portrait ? CGRect{{0, 0}, {844, 390}} : CGRect{{0, 0}, {390, 844}});
        view->layoutSubviews();
        GetScreenState().requestedOrientation = portrait ? UIInterfaceOrientationLandscapeLeft : UIInterfaceOrientationLandscapeRight;
        GetScreenState().orientationRequested = true;
        delegate->ask = c.ask;

        controller->checkOrientationRequest();
        EXPECT_FALSE(delegate->ask) << c.how << ": the rotation rebuilt no surface";
        EXPECT_TRUE(c.pending()) << c.how;
        ResetScreenState();
    }
    controller->setRenderDelegate(nullptr);
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
    SetGraphicsInitialized(false);
}

// The same for a rotation the system makes: once its completion ends by the
// throw, view animations are on again, not left as the player's setting had them.
TEST_F(DisplayManagerTest, ASystemRotationEndedByAThrowOfTheDelegateTurnsViewAnimationsBackOn)
{
    PlayerSettings settings(MemLabelId::Default);
    settings.useAnimatedAutorotation = false;
    SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
    SetGraphicsInitialized(true);
    const auto view = HostView();
    ShowHostView(view);
    const auto delegate = std::make_shared<ThrowingOnCallDelegate>(1);
    controller->setRenderDelegate(delegate);
    view->setFrame({{0, 0}, {844, 390}});
    auto root = std::dynamic_pointer_cast<ZerozaViewControllerBase>(CreateDefaultViewController());
    ASSERT_NE(root, nullptr);
    root->setCurrentOrientation(1);
    UIViewControllerTransitionCoordinator coordinator(CGAffineTransformMakeRotation(std::numbers::pi / 2));

    root->viewWillTransitionToSize({844, 390}, coordinator);
    view->layoutSubviews();
    EXPECT_FALSE(UIView::areAnimationsEnabled());
    EXPECT_THROW(coordinator.finish(), std::runtime_error);
    EXPECT_TRUE(UIView::areAnimationsEnabled());
    EXPECT_FALSE(view->isRotating());
    UIView::setAnimationsEnabled(true);
    controller->setRenderDelegate(nullptr);
    SetGraphicsInitialized(false);
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

// A host that lays its view out with a size below zero or not a number has
// nothing to render: the surface stays as it was rather than being rebuilt per layout.
TEST_F(DisplayManagerTest, AViewLaidOutWithASizeBelowZeroOrNotANumberKeepsItsSurface)
{
    const CGSize sizes[] = {{NAN, 844}, {390, NAN}, {NAN, NAN}, {-390, 844}, {390, -844}, {-390, -844}};
    for (const CGSize& size : sizes)
    {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const auto view = HostView();
        manager().registerView(view);
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
        ASSERT_NE(connection->surface(), nullptr);
        RunFrame(*view, *connection);
        const uint32_t builtWidth = connection->surface()->targetWidth;

        EXPECT_EQ(SurfaceRebuildsDuring([&] {
                      view->setFrame({{0, 0}, size});
                      for (int frame = 0; frame < 3; ++frame)
                          RunFrame(*view, *connection);
                  }),
                  0);
        EXPECT_EQ(connection->surface()->targetWidth, builtWidth);
        EXPECT_FALSE(connection->needRecreateSurface());

        // A size again is built at the next present.
        view->setFrame({{0, 0}, {640, 360}});
        view->layoutSubviews();
        connection->present();
        EXPECT_EQ(connection->surface()->targetWidth, 1920u);
        manager().unregisterView(view);
    }
}

TEST_F(DisplayManagerTest, SizesNoSurfaceCanHoldAreRefusedAndTheSizeStays)
{
    const auto view = HostView();
    manager().registerView(view);
    manager().setViewResolution(Resolution(640, 360), view);
    const auto connection = manager().display(view.get());
    ASSERT_EQ(connection->requestedRenderingSize(), (CGSize{640, 360}));

    auto sized = [](PlistValue width, PlistValue height) {
        PlistValue resolution = PlistValue::dictionary();
        resolution.setObject(std::move(width), "width");
        resolution.setObject(std::move(height), "height");
        return resolution;
    };
    struct Case
    {
        const char* what;
        PlistValue resolution;
    };
    const Case refused[] = {
        {"60000 square", Resolution(60000, 60000)},
        {"one side past the largest", Resolution(16385, 360)},
        {"negative width", Resolution(-640, 360)},
        {"negative height", Resolution(640, -1)},
        {"zero width", Resolution(0, 360)},
        {"width missing", sized(PlistValue(), PlistValue(360))},
        {"height a string", sized(PlistValue(640), PlistValue(std::string("360")))},
        {"not a number", sized(PlistValue(std::nan("")), PlistValue(360))},
    };
    std::vector<std::string> lines;
    NSLogSetCapture([&lines](const std::string& line) { lines.push_back(line); });
    for (const Case& row : refused)
    {
        lines.clear();
        manager().setViewResolution(row.resolution, view);
        EXPECT_EQ(connection->requestedRenderingSize(), (CGSize{640, 360})) << row.what;
        const auto stored = manager().viewResolution(view.get());
        ASSERT_NE(stored, nullptr) << row.what;
        EXPECT_EQ(stored->objectForKey("width")->intValue(), 640) << row.what;
        ASSERT_EQ(lines.size(), 1u) << row.what;
        EXPECT_NE(lines[0].find("resolution refused"), std::string::npos) << row.what;
    }

    manager().setViewResolution(Resolution(16384, 1), view);
    EXPECT_EQ(connection->requestedRenderingSize(), (CGSize{16384, 1}));
}

TEST_F(DisplayManagerTest, DisplaySizesAreTheScreensExceptForActivatedHostDisplays)
{
    ScreenManagerIPhone screen;
    manager().registerView(mainView);
    const auto hosts = RegisterHostViews(2);
    const int64_t host = GetDisplayByIndex(2);
    ASSERT_EQ(host, hosts[1]->handle());
    int32_t width = 0, height = 0;
    GetDisplayRenderingSize(host, width, height);
    const float screenSize[2] = {float(screen.GetWidth()), float(screen.GetHeight())};
    ASSERT_NE(float(width), screenSize[0]);

    const struct
    {
        int32_t index;
        float width, height;
    } cases[] = {
        {-1, screenSize[0], screenSize[1]},
        {0, screenSize[0], screenSize[1]},
        {1, screenSize[0], screenSize[1]},  // not used by the engine yet
        {2, float(width), float(height)},
        {3, screenSize[0], screenSize[1]},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        float w = -1, h = -1;
        screen.GetDisplaySize(c.index, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST_F(DisplayManagerTest, AViewFollowsTheScreensScaleAndWaitsForGraphicsToBuildItsSurface)
{
    const auto view = HostView();
    manager().registerView(view);
    view->setContentScaleFactor(2);
    view->recreateRenderingSurfaceIfNeeded();
    EXPECT_EQ(view->contentScaleFactor(), UIScreen::mainScreen()->nativeScale());
    EXPECT_EQ(manager().display(view.get())->surface(), nullptr);
    EXPECT_FALSE(view->shouldRecreateView());
}

// A view made at another scale than its screen's takes the screen's: the layer's
// drawables are made at the new scale, not only the textures the engine renders into.
TEST_F(DisplayManagerTest, AViewTakingTheScreensScaleRebuildsItsDrawablesAtIt)
{
    const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 2);
    manager().registerView(view);
    int32_t width = 0, height = 0;
    GetDisplayRenderingSize(view->handle(), width, height);
    ASSERT_EQ(width, 780);
    SetGraphicsInitialized(true);

    view->recreateRenderingSurfaceIfNeeded();
    SetGraphicsInitialized(false);
    const ZerozaDisplaySurfaceBase& surface = *manager().display(view.get())->surface();
    EXPECT_EQ(surface.systemWidth, 1170u);
    EXPECT_EQ(surface.systemHeight, 2532u);
    EXPECT_EQ(surface.targetWidth, 1170u);
    EXPECT_EQ(surface.targetHeight, 2532u);
}

// A view the host made at a scale that is no usable number takes the screen's, as
// one at another scale does: one that is not a number must not stay and leave the
// surface without pixels.
TEST_F(DisplayManagerTest, AViewAtAScaleThatIsNoUsableNumberTakesTheScreens)
{
    for (const double scale : {std::numeric_limits<double>::quiet_NaN(), 0.0, -2.0, std::numeric_limits<double>::infinity(), 2.0})
    {
        SCOPED_TRACE(scale);
        const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, scale);
        manager().registerView(view);
        int32_t width = 0, height = 0;
        GetDisplayRenderingSize(view->handle(), width, height);
        SetGraphicsInitialized(true);
        view->recreateRenderingSurfaceIfNeeded();
        SetGraphicsInitialized(false);
        EXPECT_EQ(view->contentScaleFactor(), UIScreen::mainScreen()->nativeScale());
        const ZerozaDisplaySurfaceBase* surface = manager().display(view.get())->surface();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->systemWidth, 1170u);
        EXPECT_EQ(surface->systemHeight, 2532u);
        EXPECT_EQ(surface->targetWidth, 1170u);
        EXPECT_EQ(surface->targetHeight, 2532u);
        manager().unregisterView(view);
    }
}

// A size the host's layout asked for at the old scale is not built once the
// view has taken its screen's: the next present and frame keep the surface as it is.
TEST_F(DisplayManagerTest, ASizeAskedForBeforeTheViewTookTheScreensScaleIsNotBuilt)
{
    const auto view = std::make_shared<ZerozaView>(CGRect{{0, 0}, {390, 844}}, 2);
    manager().registerView(view);
    DisplayConnection& connection = *manager().display(view.get());
    EnsureDisplaySurface(connection);
    view->setBounds({{0, 0}, {400, 800}});
    view->layoutSubviews();
    ASSERT_TRUE(connection.needRecreateSurface());
    SetGraphicsInitialized(true);

    view->recreateRenderingSurfaceIfNeeded();
    const int rebuilds = SurfaceRebuildsDuring([&] {
        connection.present();
        RunFrame(*view, connection);
    });
    SetGraphicsInitialized(false);
    const ZerozaDisplaySurfaceBase& surface = *connection.surface();
    EXPECT_EQ(rebuilds, 0) << "neither the present nor the next frame rebuilds";
    EXPECT_EQ(surface.systemWidth, 1200u);
    EXPECT_EQ(surface.targetWidth, 1200u);
    EXPECT_EQ(surface.targetHeight, 2400u);
}

// The presenting thread rebuilds for the size asked for last; the rebuild's log
// line stands for the main thread asking for another size meanwhile.
TEST_F(DisplayManagerTest, ASizeAskedForDuringARebuildIsBuiltAtTheNextPresent)
{
    const auto view = HostView();
    manager().registerView(view);
    int32_t width = 0, height = 0;
    GetDisplayRenderingSize(view->handle(), width, height);
    const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
    ASSERT_NE(connection->surface(), nullptr);

    connection->requestRenderingResolution({640, 480});
    NSLogSetCapture([&connection](const std::string& line) {
        if (line.find("recreateSurface targetW = 640") != std::string::npos)
            connection->requestRenderingResolution({320, 240});
    });
    connection->present();
    NSLogSetCapture([](const std::string&) {});
    EXPECT_EQ(connection->surface()->targetWidth, 640u);
    EXPECT_TRUE(connection->needRecreateSurface());
    EXPECT_EQ(connection->requestedRenderingSize(), (CGSize{320, 240}));

    connection->present();
    EXPECT_EQ(connection->surface()->targetWidth, 320u);
    EXPECT_EQ(connection->surface()->targetHeight, 240u);
    EXPECT_FALSE(connection->needRecreateSurface());
}

// A size asked for is built by the presenting thread with the surface's other
// settings as they were: framebuffer-only and memoryless depth stay set.
TEST_F(DisplayManagerTest, ARebuildOnThePresentingThreadKeepsTheSurfacesSettings)
{
    const auto view = HostView();
    manager().registerView(view);
    int32_t width = 0, height = 0;
    GetDisplayRenderingSize(view->handle(), width, height);
    const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
    ASSERT_NE(connection->surfaceMTL(), nullptr);
    connection->recreateSurface({1, 0, 0, 0, 0, 0, 1, 1, 1, 1});

    connection->requestRenderingResolution({640, 480});
    connection->present();
    EXPECT_EQ(connection->surfaceShape().targetWidth, 640u);
    EXPECT_EQ(connection->surfaceShape().memorylessDepth, 1);
    EXPECT_EQ(connection->surfaceMTL()->memorylessDepth, 1);
    EXPECT_EQ(connection->surfaceMTL()->framebufferOnly, 1);
}

// A surface first built with no extent has no texture cache yet: the size asked
// for later is built with the cache the surface was asked to render through.
TEST_F(DisplayManagerTest, ARebuildOnThePresentingThreadKeepsTheTextureCacheAskedFor)
{
    const auto view = HostView();
    manager().registerView(view);
    const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
    connection->setLayerSize({0, 0});
    connection->recreateSurface({1, 0, 0, 0, 0, 0, 0, 0, 1, 1});

    connection->setLayerSize({390, 844});
    connection->requestRenderingResolution({640, 480});
    connection->present();
    EXPECT_EQ(connection->surfaceShape().targetWidth, 640u);
    EXPECT_EQ(connection->surfaceMTL()->useTextureCache, 1);
}

// The main thread's per-frame check and the engine's size query look at a
// surface the presenting thread keeps rebuilding for the sizes asked for.
TEST_F(DisplayManagerTest, TheMainThreadSeesWholeSizesWhileThePresentingThreadRebuilds)
{
    const auto view = HostView();
    manager().registerView(view);
    int32_t width = 0, height = 0;
    GetDisplayRenderingSize(view->handle(), width, height);
    const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
    ASSERT_NE(connection->surface(), nullptr);
    const CGSize asked[] = {{640, 480}, {320, 240}, {double(width), double(height)}};

    std::atomic<bool> stop{false};
    std::atomic<int> presents{0};
    std::thread presenter([&] {
        while (!stop.load())
        {
            connection->present();
            ++presents;
        }
    });
    int torn = 0;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; presents.load() < 2000 && std::chrono::steady_clock::now() < limit; ++i)
    {
        connection->requestRenderingResolution(asked[i % 2]);
        view->recreateRenderingSurfaceIfNeeded();
        GetDisplayRenderingSize(view->handle(), width, height);
        if (std::find(std::begin(asked), std::end(asked), CGSize{double(width), double(height)}) == std::end(asked))
            ++torn;
    }
    stop = true;
    presenter.join();
    EXPECT_EQ(torn, 0);
}

// A host resizing its view while the presenting thread rebuilds the surface for the last size asked for.
TEST_F(DisplayManagerTest, AViewResizedWhileThePresentingThreadRebuildsEndsAtItsLastSize)
{
    const auto view = HostView();
    manager().registerView(view);
    int32_t width = 0, height = 0;
    GetDisplayRenderingSize(view->handle(), width, height);
    const std::shared_ptr<DisplayConnection> connection = manager().display(view.get());
    ASSERT_NE(connection->surface(), nullptr);
    const CGSize sizes[] = {{200, 100}, {100, 50}};

    std::atomic<bool> stop{false};
    std::atomic<int> presents{0};
    std::thread presenter([&] {
        while (!stop.load())
        {
            connection->present();
            ++presents;
        }
    });
    const auto limit = std::chrono::steady_clock::now() + 20s;
    CGSize last{};
    // Both sizes are asked for at least once even when the presenter reaches its count first.
    for (int i = 0; i < 2 || (presents.load() < 2000 && std::chrono::steady_clock::now() < limit); ++i)
    {
        last = sizes[i % 2];
        view->setFrame(CGRect{{0, 0}, last});
        view->layoutSubviews();
    }
    stop = true;
    presenter.join();
    connection->present();
    const double scale = view->contentScaleFactor();
    const ZerozaDisplaySurfaceBase& surface = *connection->surface();
    EXPECT_EQ(surface.systemWidth, uint32_t(last.width * scale));
    EXPECT_EQ(surface.systemHeight, uint32_t(last.height * scale));
    EXPECT_EQ(surface.targetWidth, surface.systemWidth);
    EXPECT_EQ(surface.targetHeight, surface.systemHeight);
}

// The device's frame timings ask the display layer for display 0's refresh rate.
TEST_F(DisplayManagerTest, TheRefreshRateIsTheMainDisplaysScreens)
{
    const MetalDisplayHooks saved = GetMetalDisplayHooks();
    InstallDisplayFrameHooks();
    ASSERT_NE(GetMetalDisplayHooks().displayRefreshRate, nullptr);
    EXPECT_EQ(GetMetalDisplayHooks().displayRefreshRate(0), manager().mainDisplay()->screen()->maximumFramesPerSecond());
    EXPECT_EQ(GetMetalDisplayHooks().displayRefreshRate(1), 0) << "only display 0 is answered";
    GetMetalDisplayHooks() = saved;
}

TEST(DisplayConnection, RequestingTheSameSizeAgainNeedsNoNewSurface)
{
    const NSLogCapture previous = NSLogSetCapture([](const std::string&) {});
    DisplayConnection connection(UIScreen::mainScreen());
    connection.requestRenderingResolution({-1, -1});
    EXPECT_FALSE(connection.needRecreateSurface());
    connection.requestRenderingResolution({640, 480});
    EXPECT_TRUE(connection.needRecreateSurface());
    DisplayManager::Destroy();
    NSLogSetCapture(previous);
}

TEST(DisplayList, EntriesStayInPlaceAndANinthViewIsNotCached)
{
    ClearDisplayListCache();
    const int64_t nine[] = {101, 102, 103, 104, 105, 106, 107, 108, 109};
    ZerozaUpdateDisplayListCache(nine, 9);
    EXPECT_EQ(GetDisplayByIndex(7), 108);
    EXPECT_EQ(GetDisplayByIndex(8), 0);
    EXPECT_EQ(GetDisplayByIndex(-1), 0);
    EXPECT_TRUE(ConsumeDisplayListChanged());
    EXPECT_FALSE(ConsumeDisplayListChanged());

    const int64_t next[] = {102, 109, 103};
    ZerozaUpdateDisplayListCache(next, 3);
    EXPECT_EQ(GetDisplayByIndex(0), 109);
    EXPECT_EQ(GetDisplayByIndex(1), 102);
    EXPECT_EQ(GetDisplayByIndex(2), 103);
    EXPECT_EQ(GetDisplayByIndex(3), 0);
    EXPECT_FALSE(IsDisplayAvailableByIndex(3));
    EXPECT_EQ(GetDisplayListViewCount(), 3);
    ClearDisplayListCache();
}

TEST(DisplayList, ManagedCodeGetsOneKeyPerViewWithEmptyEntriesAsZero)
{
    ClearDisplayListCache();
    const int64_t nine[] = {101, 102, 103, 104, 105, 106, 107, 108, 109};
    ZerozaUpdateDisplayListCache(nine, 9);
    EXPECT_EQ(GetManagedDisplayKeys(), (std::vector<int64_t>{101, 102, 103, 104, 105, 106, 107, 108, 0}));

    // A view left in a later slot after an earlier one went keeps its index.
    const int64_t next[] = {101, 103};
    ZerozaUpdateDisplayListCache(next, 2);
    EXPECT_EQ(GetManagedDisplayKeys(), (std::vector<int64_t>{101, 0, 103}));
    EXPECT_EQ(GetDisplayByIndex(2), 103);

    const int64_t none[] = {0};
    ZerozaUpdateDisplayListCache(none, 0);
    EXPECT_EQ(GetManagedDisplayKeys(), (std::vector<int64_t>{}));
    ClearDisplayListCache();
}
}  // namespace
