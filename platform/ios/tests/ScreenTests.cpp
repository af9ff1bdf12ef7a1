#include <gtest/gtest.h>

#include "core/math/Rectf.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/DisplayManager.h"
#include "platform/ios/OrientationSupport.h"
#include "platform/ios/ScreenManagerIPhone.h"
#include "platform/ios/ScreenState.h"
#include "platform/ios/ViewControllers.h"
#include "platform/ios/ZerozaAppController.h"
#include "platform/ios/DeviceQueries.h"
#include "platform/ios/ZerozaView.h"
#include "scripting/input/InputManager.h"
#include "scripting/playerloop/PlayerLoopSteps.h"
#include "sdk/apple/coregraphics/CGGeometry.h"
#include "sdk/apple/foundation/SystemInfo.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIViewController.h"
#include "sdk/apple/uikit/UIWindow.h"

namespace
{
class ScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetScreenState();
        CreateScreenManager();
        screen = static_cast<ScreenManagerIPhone*>(GetScreenManagerPtr());
    }
    void TearDown() override
    {
        DestroyScreenManager();
        ResetScreenState();
        UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
        UIApplication::sharedApplication().setIdleTimerDisabled(false);
    }

    ScreenManagerIPhone* screen = nullptr;
};

TEST_F(ScreenTest, TheViewsShapeDecidesBetweenPortraitAndLandscape)
{
    struct Case
    {
        int32_t width, height, reported, expected;
    };
    const Case cases[] = {
        {1170, 2532, 4, 1}, {1170, 2532, 3, 2}, {2532, 1170, 1, 3}, {2532, 1170, 2, 4},
        {1170, 2532, 2, 2}, {2532, 1170, 4, 4}, {1170, 2532, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " as " << c.reported);
        EXPECT_EQ(UpdateScreenState(c.width, c.height, c.reported), c.expected);
        int32_t width = 0, height = 0;
        GetSystemSize(width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    EXPECT_EQ(screen->GetWidth(), 2532);
}

// The render-state helpers' display rectangle is the screen's size at the
// origin, for the main display and for indices no display has.
TEST_F(ScreenTest, TheDisplayRectangleIsTheScreensSize)
{
    UpdateScreenState(1170, 2532, 1);
    for (int32_t display : {0, 5})
    {
        Rectf rect{1, 2, 3, 4};
        ASSERT_TRUE(GetScreenDisplayRect(display, rect));
        EXPECT_EQ(rect.x, 0);
        EXPECT_EQ(rect.y, 0);
        EXPECT_EQ(rect.width, float(screen->GetWidth()));
        EXPECT_EQ(rect.height, float(screen->GetHeight()));
    }
    EXPECT_EQ(screen->GetHeight(), 2532);
    DestroyScreenManager();
    Rectf rect;
    EXPECT_FALSE(GetScreenDisplayRect(0, rect)) << "no screen, no display";
}

TEST_F(ScreenTest, RequestedResolutionsFollowTheOrientation)
{
    UpdateScreenState(1170, 2532, 1);
    screen->SetResolution(1280, 720, 1, 60);
    int32_t width = 0, height = 0;
    GetRequestedResolution(width, height);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 1280);

    UpdateScreenState(2532, 1170, 3);
    EXPECT_EQ(screen->GetCurrentResolution().width, 1280);
    EXPECT_EQ(screen->GetCurrentResolution().height, 720);
    EXPECT_EQ(screen->GetDisplayResolution().width, 2532);
    EXPECT_TRUE(screen->ApplyPendingResolution());
    EXPECT_FALSE(screen->ApplyPendingResolution());
}

TEST_F(ScreenTest, SafeAreaAndCutoutsScaleToTheRenderingSize)
{
    UpdateScreenState(1000, 2000, 1);
    screen->SetResolution(500, 1000, 1, 0);
    UpdateScreenState(1000, 2000, 1);
    SetSafeArea(10, 21, 980, 1959);
    const ScreenRect safe = screen->GetSafeArea();
    EXPECT_EQ(safe.x, 5);
    EXPECT_EQ(safe.y, 11);
    EXPECT_EQ(safe.width, 490);
    EXPECT_EQ(safe.height, 980);

    const float x = 101, y = 0, w = 51, h = 21;
    SetCutoutsFromView(&x, &y, &w, &h, 1);
    dynamic_array<ScreenRect> cutouts(MemLabelId::DynamicArray);
    screen->GetCutouts(cutouts);
    ASSERT_EQ(cutouts.size(), 1u);
    EXPECT_EQ(cutouts[0].x, 50);
    EXPECT_EQ(cutouts[0].width, 25);
    EXPECT_EQ(cutouts[0].height, 10);
}

// The view's safe area reaches the screen state in pixels; insets that cover
// more than the view leave an empty extent, never a wrapped one.
TEST_F(ScreenTest, TheViewsSafeAreaReachesTheScreenStateInPixels)
{
    struct Case
    {
        const char* name;
        CGSize window;
        UIEdgeInsets insets;
        float x, y, width, height;
    };
    const Case cases[] = {
        {"notched portrait", {390, 844}, {47, 0, 34, 0}, 0, 102, 1170, 2289},
        {"landscape sides", {844, 390}, {0, 47, 21, 47}, 141, 63, 2250, 1107},
        {"sides wider than the view", {100, 200}, {0, 60, 0, 60}, 180, 0, 0, 600},
        {"top and bottom taller than the view", {100, 200}, {150, 0, 120, 0}, 0, 360, 300, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CGRect frame = {{0, 0}, c.window};
        const auto window = std::make_shared<UIWindow>(frame);
        const auto view = std::make_shared<ZerozaView>(frame, 3);
        window->addSubview(view);
        window->hostSetSafeAreaInsets(c.insets);
        const ScreenState& state = GetScreenState();
        EXPECT_EQ(state.safeAreaX, c.x);
        EXPECT_EQ(state.safeAreaY, c.y);
        EXPECT_EQ(state.safeAreaWidth, c.width);
        EXPECT_EQ(state.safeAreaHeight, c.height);
    }
}

TEST_F(ScreenTest, CutoutsTurnWithTheOrientation)
{
    struct Case
    {
        int32_t width, height, orientation;
        ScreenRect expected;
    };
    const Case cases[] = {
        {1000, 2000, 1, {100, 0, 50, 20}},
        {1000, 2000, 2, {850, 1980, 50, 20}},
        {2000, 1000, 3, {1980, 100, 20, 50}},
        {2000, 1000, 4, {0, 850, 20, 50}},
    };
    const float x = 100, y = 0, w = 50, h = 20;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.orientation);
        UpdateScreenState(c.width, c.height, c.orientation);
        SetCutoutsFromView(&x, &y, &w, &h, 1);
        dynamic_array<ScreenRect> cutouts(MemLabelId::DynamicArray);
        screen->GetCutouts(cutouts);
        ASSERT_EQ(cutouts.size(), 1u);
        EXPECT_EQ(cutouts[0].x, c.expected.x);
        EXPECT_EQ(cutouts[0].y, c.expected.y);
        EXPECT_EQ(cutouts[0].width, c.expected.width);
        EXPECT_EQ(cutouts[0].height, c.expected.height);
    }
    SetCutoutsFromView(nullptr, nullptr, nullptr, nullptr, 0);
    dynamic_array<ScreenRect> cutouts(MemLabelId::DynamicArray);
    screen->GetCutouts(cutouts);
    EXPECT_TRUE(cutouts.empty());
}

TEST_F(ScreenTest, OrientationRequestsAreKeptOnlyForOrientationsTheDeviceHas)
{
    UpdateScreenState(1000, 2000, 1);
    screen->RequestOrientation(0);
    EXPECT_FALSE(HasOrientationRequest());
    EXPECT_EQ(screen->GetRequestedOrientationOfBase(), 0);
    screen->RequestOrientation(7);
    EXPECT_FALSE(HasOrientationRequest());

    screen->RequestOrientation(3);
    EXPECT_TRUE(HasOrientationRequest());
    EXPECT_EQ(GetReportedOrientation(), 3);
    EXPECT_FALSE(AutorotationChanged());

    screen->RequestOrientation(kOrientationAutorotation);
    EXPECT_TRUE(GetAutorotationFlag());
    EXPECT_TRUE(AutorotationChanged());
    ClearOrientationRequest(GetScreenState());
    EXPECT_FALSE(HasOrientationRequest());
    EXPECT_EQ(GetReportedOrientation(), 1);
    EXPECT_EQ(screen->GetScreenOrientation(), 1);
}

TEST_F(ScreenTest, EnablingOrientationsTellsTheController)
{
    screen->SetOrientationEnabled(kOrientationBitPortrait | kOrientationBitLandscapeLeft, true);
    screen->SetOrientationEnabled(kOrientationBitPortrait, false);
    EXPECT_EQ(screen->GetEnabledOrientations(), kOrientationBitLandscapeLeft);
    EXPECT_TRUE(EnabledOrientationsChanged());
}

// Scripts change the enabled orientations while the autorotating controller shows:
// the orientation check hands the new set on to it.
TEST_F(ScreenTest, TheOrientationCheckHandsEnabledOrientationsToTheAutorotatingController)
{
    screen->SetOrientationEnabled(0xF, true);
    const std::shared_ptr<UIViewController> root = CreateDefaultViewController();
    auto controller = std::make_shared<ZerozaAppController>();
    controller->checkOrientationRequest();
    ASSERT_EQ(root->supportedInterfaceOrientations(), SupportedOrientationMask(0xF, DeviceSupportsUpsideDown()));
    const struct
    {
        int32_t bits;
        bool on;
        UIInterfaceOrientationMask mask;
    } cases[] = {
        {kOrientationBitPortrait | kOrientationBitPortraitUpsideDown, false, UIInterfaceOrientationMaskLandscape},
        {kOrientationBitLandscapeLeft, false, UIInterfaceOrientationMaskLandscapeLeft},
        {kOrientationBitPortrait, true, UIInterfaceOrientationMaskPortrait | UIInterfaceOrientationMaskLandscapeLeft},
    };
    for (const auto& c : cases)
    {
        screen->SetOrientationEnabled(c.bits, c.on);
        controller->checkOrientationRequest();
        EXPECT_EQ(root->supportedInterfaceOrientations(), c.mask) << c.bits << " " << c.on;
        EXPECT_FALSE(EnabledOrientationsChanged());
    }
    screen->SetOrientationEnabled(0xF, true);
    controller->checkOrientationRequest();
}

TEST_F(ScreenTest, SleepTimeoutFollowsTheIdleTimer)
{
    screen->SetSleepTimeout(-1);
    EXPECT_EQ(screen->GetSleepTimeout(), -1);
    EXPECT_TRUE(UIApplication::sharedApplication().isIdleTimerDisabled());
    screen->SetSleepTimeout(30);
    EXPECT_EQ(screen->GetSleepTimeout(), -2);
}

// Scripts set the brightness through the screen manager or the display
// functions; a value the screen cannot show, NaN included, never reaches it.
TEST_F(ScreenTest, BrightnessStaysWithinTheScreensRange)
{
    const double before = UIScreen::mainScreen()->brightness();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float value, expected;
    } cases[] = {{0.25f, 0.25f}, {-1, 0}, {2, 1}, {nan, 1}, {0.75f, 0.75f}, {nan, 0.75f}, {-infinity, 0}, {infinity, 1}};
    for (void (*set)(ScreenManagerIPhone&, float) :
         {+[](ScreenManagerIPhone& manager, float value) { manager.SetBrightness(value); },
          +[](ScreenManagerIPhone&, float value) { SetScreenBrightness(value); }})
    {
        for (const auto& c : cases)
        {
            set(*screen, c.value);
            EXPECT_EQ(screen->GetBrightness(), c.expected) << c.value;
            EXPECT_EQ(GetScreenBrightness(), c.expected) << c.value;
        }
    }
    UIScreen::mainScreen()->setBrightness(before);
}

TEST(ScreenDeathTest, UpsideDownFallsBackToPortraitWhereTheDeviceLacksIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VistrelSetMachineModel("iPhone10,6");
            CreateScreenManager();
            UpdateScreenState(1125, 2436, 1);
            GetScreenManagerPtr()->RequestOrientation(2);
            std::exit(GetReportedOrientation() == 1 && HasOrientationRequest() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OrientationSupport, TransformsTurnOrientations)
{
    struct Case
    {
        double degrees;
        int32_t from[4];
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4}},
        {90, {3, 4, 2, 1}},
        {-90, {4, 3, 1, 2}},
        {180, {2, 1, 4, 3}},
        {-180, {2, 1, 4, 3}},
        {90.3, {3, 4, 2, 1}},
    };
    for (const Case& c : cases)
        for (int32_t orientation = 1; orientation <= 4; ++orientation)
        {
            SCOPED_TRACE(testing::Message() << c.degrees << " from " << orientation);
            const CGAffineTransform turn = CGAffineTransformMakeRotation(c.degrees * std::numbers::pi / 180);
            EXPECT_EQ(OrientationAfterTransform(orientation, turn), c.from[orientation - 1]);
        }
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrientationAfterTransform(0, CGAffineTransformMakeRotation(std::numbers::pi)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rotation unhandled: 180\n");
    EXPECT_EQ(ClampInterfaceOrientation(5), 1);
    EXPECT_EQ(ClampInterfaceOrientation(4), 4);
}

// The transform comes from the host's window: one that is no quarter turn
// leaves the orientation as it was instead of stopping the process.
TEST(OrientationSupport, TransformsThatAreNoQuarterTurnLeaveTheOrientation)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const CGAffineTransform cases[] = {
        CGAffineTransformMakeRotation(nan),
        CGAffineTransformMakeRotation(std::numbers::pi / 4),
        {nan, 1, 0, 1, 0, 0},
        {0, nan, 0, 1, 0, 0},
        {inf, 0, 0, 1, 0, 0},
        {0, inf, 0, 1, 0, 0},
        {inf, inf, 0, 1, 0, 0},
    };
    for (const CGAffineTransform& turn : cases)
        for (int32_t orientation = 1; orientation <= 4; ++orientation)
        {
            SCOPED_TRACE(testing::Message() << turn.a << " " << turn.b << " from " << orientation);
            EXPECT_EQ(OrientationAfterTransform(orientation, turn), orientation);
        }
}

TEST(OrientationSupport, TheScreensCoordinateSpaceGivesTheInterfaceOrientation)
{
    UIApplication& application = UIApplication::sharedApplication();
    UIViewController controller;
    for (UIInterfaceOrientation orientation : {1, 2, 3, 4})
    {
        application.setStatusBarOrientation(orientation);
        EXPECT_EQ(ViewInterfaceOrientation(controller), orientation);
    }
    application.setStatusBarOrientation(UIInterfaceOrientationPortrait);
}

// The rotation's completion runs when the transition ends, which may be after
// the controller's owner let it go (a teardown dropping the root controller).
TEST(ViewControllers, ARotationsCompletionOutlivesTheOwnersHoldOnTheController)
{
    auto controller = std::dynamic_pointer_cast<ZerozaViewControllerBase>(CreateDefaultViewController());
    ASSERT_NE(controller, nullptr);
    controller->setCurrentOrientation(1);
    UIViewControllerTransitionCoordinator coordinator(CGAffineTransformMakeRotation(std::numbers::pi / 2));
    controller->viewWillTransitionToSize({844, 390}, coordinator);
    EXPECT_EQ(controller->currentOrientation(), 3);
    const std::weak_ptr<UIViewController> watch = controller;
    controller.reset();
    EXPECT_FALSE(watch.expired());
    coordinator.finish();
    EXPECT_TRUE(watch.expired());
}

// A rotation the controller supports animates the views as the player's setting
// says while it runs, and turns view animations back on once it has ended; one it
// does not support leaves them alone.
TEST(ViewControllers, ARotationSwitchesViewAnimationsWhileItRuns)
{
    PlayerSettings settings(MemLabelId::Default);
    const struct
    {
        bool withSettings, animated, before;
        UIInterfaceOrientation to;
        bool during, after;
    } cases[] = {
        {false, false, false, 3, true, true},  {true, false, true, 3, false, true},
        {true, true, false, 4, true, true},    {true, false, false, 4, false, true},
        {true, false, true, 0, true, true},    {true, true, false, 0, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "settings " << c.withSettings << " animated " << c.animated << " before "
                                        << c.before << " to " << c.to);
        settings.useAnimatedAutorotation = c.animated;
        SetManagerInContext(ManagerContext::kPlayerSettings, c.withSettings ? &settings : nullptr);
        // Portrait alone: the quarter turns to landscape are outside its mask.
        const std::shared_ptr<UIViewController> root =
            c.to == 0 ? CreateSingleOrientationViewController(1) : CreateDefaultViewController();
        auto* controller = dynamic_cast<ZerozaViewControllerBase*>(root.get());
        ASSERT_NE(controller, nullptr);
        controller->setCurrentOrientation(1);
        const double turn = c.to == 4 ? -std::numbers::pi / 2 : std::numbers::pi / 2;
        UIViewControllerTransitionCoordinator coordinator(CGAffineTransformMakeRotation(turn));
        UIView::setAnimationsEnabled(c.before);
        controller->viewWillTransitionToSize({844, 390}, coordinator);
        EXPECT_EQ(UIView::areAnimationsEnabled(), c.during);
        coordinator.finish();
        EXPECT_EQ(UIView::areAnimationsEnabled(), c.after);
    }
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
    UIView::setAnimationsEnabled(true);
}

TEST(ViewControllers, TheDefaultControllerSupportsTheEnabledOrientations)
{
    struct Case
    {
        int32_t enabled;
        bool upsideDown;
        UIInterfaceOrientationMask mask;
    };
    const Case cases[] = {
        {15, true, 30}, {15, false, 26}, {3, true, 6}, {2, true, 4}, {2, false, 0}, {4, true, 8}, {8, true, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SupportedOrientationMask(c.enabled, c.upsideDown), c.mask) << c.enabled << " " << c.upsideDown;
}
}  // namespace

namespace
{
TEST_F(ScreenTest, ThePointerIsInsideOnlyOverTheRenderedScreen)
{
    screen->UpdatePointerInside();  // no input manager: nothing to ask
    EXPECT_FALSE(screen->IsPointerInside());

    InputManager input(MemLabelId::BaseObject);
    SetManagerInContext(ManagerContext::kInputManager, &input);
    UpdateScreenState(1170, 2532, 1);
    const struct
    {
        float x, y;
        bool inside;
    } cases[] = {
        {0, 0, true},        {1169.5f, 2531.5f, true}, {1170, 100, false}, {100, 2532, false},
        {-0.5f, 100, false}, {100, -0.5f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        input.SetMousePosition(Vector2f(c.x, c.y));
        screen->UpdatePointerInside();
        EXPECT_EQ(screen->IsPointerInside(), c.inside);
    }

    // The player loop asks once per frame.
    RegisterScreenPlayerLoopSteps();
    input.SetMousePosition(Vector2f(10, 10));
    PlayerLoopStepFunctions[kPlayerLoopStep_EarlyUpdate_ProcessMouseInWindow]();
    EXPECT_TRUE(screen->IsPointerInside());
    SetManagerInContext(ManagerContext::kInputManager, nullptr);
}
}  // namespace
