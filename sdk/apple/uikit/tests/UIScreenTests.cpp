/*
 * Configures screens as a host would and checks the sizes, scales, frame rates, traits and
 * coordinate spaces that come out. The main screen and the interface orientation are shared by the
 * process, so the fixture puts both back after each test. The tests of unusable values first apply
 * a good configuration and then a bad one, so that a kept value can be told from a default.
 */
#include "sdk/apple/quartzcore/CADisplayLink.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIScreen.h"
#include "sdk/apple/uikit/UIView.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

class UIScreenTest : public ::testing::Test {
protected:
    // Later tests expect an upright interface, since bounds() swaps its sides in landscape, and an
    // empty configuration clears the sizes and rates set here.
    void TearDown() override
    {
        UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationPortrait);
        UIScreen::mainScreen()->hostConfigure({});
    }
};

TEST_F(UIScreenTest, BoundsFollowTheInterfaceOrientation)
{
    auto screen = UIScreen::mainScreen();
    // The size is the portrait one in points, followed by the scale, the native scale and the
    // highest frame rate. Pixels come from the native scale: 400 x 2.5 = 1000 and 800 x 2.5 =
    // 2000, where the plain scale of 2 would give 800 by 1600.
    screen->hostConfigure({{400, 800}, 2, 2.5, 120, UIDisplayGamutP3, UIForceTouchCapabilityAvailable});
    EXPECT_EQ(screen->bounds().size, (CGSize{400, 800}));
    EXPECT_EQ(screen->nativeBounds().size, (CGSize{1000, 2000}));
    EXPECT_EQ(screen->preferredMode()->size(), (CGSize{1000, 2000}));
    EXPECT_EQ(screen->maximumFramesPerSecond(), 120);
    // A tolerance of 0 asks for equality: the display links must pace at the rate the screen was
    // given.
    EXPECT_NEAR(CADisplayLink::displayMaximumFramesPerSecond(), 120, 0);
    EXPECT_EQ(screen->traitCollection().displayGamut, UIDisplayGamutP3);
    // This view is in no window, yet it still reports the trait configured on the main screen.
    EXPECT_EQ(UIView().traitCollection().forceTouchCapability, UIForceTouchCapabilityAvailable);

    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
    // Landscape swaps the sides of the bounds, while the native bounds stay portrait.
    EXPECT_EQ(screen->bounds().size, (CGSize{800, 400}));
    EXPECT_EQ(screen->nativeBounds().size, (CGSize{1000, 2000}));
}

// Where the interface's origin lands in the portrait space tells the orientation.
TEST_F(UIScreenTest, CoordinateSpacesConvertBothWays)
{
    auto screen = UIScreen::mainScreen();
    screen->hostConfigure({{400, 800}});
    struct Case {
        UIInterfaceOrientation orientation;
        // Where the point (0, 0) of the turned interface lands in the portrait space.
        CGPoint originInFixedSpace;
    };
    // In landscape right the interface's x runs down the portrait's long side and its y runs back
    // from the right edge, so (30, 70) lands at (400 - 70, 30) = (330, 30).
    const Case cases[] = {
        {UIInterfaceOrientationPortrait, {0, 0}},
        {UIInterfaceOrientationPortraitUpsideDown, {400, 800}},
        {UIInterfaceOrientationLandscapeRight, {400, 0}},
        {UIInterfaceOrientationLandscapeLeft, {0, 800}},
    };
    for (const Case& c : cases) {
        UIApplication::sharedApplication().setStatusBarOrientation(c.orientation);
        const auto& oriented = screen->coordinateSpace();
        const auto& fixed = screen->fixedCoordinateSpace();
        EXPECT_EQ(oriented.convertPoint({0, 0}, fixed), c.originInFixedSpace) << c.orientation;
        const CGPoint probe{30, 70};
        // There and back must give the same point. Its coordinates differ, so a mix-up of the axes
        // would show.
        EXPECT_EQ(fixed.convertPoint(oriented.convertPoint(probe, fixed), oriented), probe) << c.orientation;
        // The far corner of the oriented bounds maps inside the portrait bounds.
        const CGPoint corner{oriented.bounds().size.width, oriented.bounds().size.height};
        const CGPoint mapped = oriented.convertPoint(corner, fixed);
        // The edges count as inside: in landscape right the corner (800, 400) lands exactly on (0,
        // 800).
        EXPECT_TRUE(mapped.x >= 0 && mapped.x <= 400 && mapped.y >= 0 && mapped.y <= 800) << c.orientation;
    }
}

TEST_F(UIScreenTest, ExternalScreensConnectAndDisconnect)
{
    std::vector<std::string> posted;
    // Only its address is used, as the identity to remove both observers by.
    int observer = 0;
    for (const auto& name : {UIScreenDidConnectNotification, UIScreenDidDisconnectNotification})
        NSNotificationCenter::defaultCenter().addObserver(
            &observer, [&](const NSNotification& n) { posted.push_back(n.name); }, name, nullptr);

    auto external = std::make_shared<UIScreen>(UIScreen::Configuration{{1920, 1080}, 1, 1});
    UIScreen::hostConnect(external);
    // Connecting a screen that is already connected changes nothing: the count stays at 2 and a
    // single connection is posted.
    UIScreen::hostConnect(external);
    EXPECT_EQ(UIScreen::screens().size(), 2u);
    UIScreen::hostDisconnect(external);
    // The main screen cannot be disconnected: it stays in the list and no second disconnection is
    // posted.
    UIScreen::hostDisconnect(UIScreen::mainScreen());
    EXPECT_EQ(UIScreen::screens().size(), 1u);
    NSNotificationCenter::defaultCenter().removeObserver(&observer);
    EXPECT_EQ(posted, (std::vector<std::string>{UIScreenDidConnectNotification, UIScreenDidDisconnectNotification}));
}

TEST_F(UIScreenTest, BrightnessAndModes)
{
    auto screen = UIScreen::mainScreen();
    // Values outside 0 to 1 are clamped, so 1.5 becomes 1 and -1 becomes 0. NaN has no nearest
    // bound, so it leaves the last value alone.
    screen->setBrightness(1.5);
    EXPECT_EQ(screen->brightness(), 1);
    screen->setBrightness(-1);
    EXPECT_EQ(screen->brightness(), 0);
    screen->setBrightness(0.25);
    screen->setBrightness(NAN);
    EXPECT_EQ(screen->brightness(), 0.25) << "not a number keeps the brightness";
    const auto mode = screen->currentMode();
    // This mode was made by the caller and is not one of the screen's, so the current mode object
    // stays in place.
    screen->setCurrentMode(std::make_shared<UIScreenMode>(CGSize{1, 1}));
    EXPECT_EQ(screen->currentMode(), mode);
}

// The engine caps its target at the screen's rate while the links pace at
// theirs: a rate the host gives as unknown must not set them apart.
TEST_F(UIScreenTest, AMaximumRateOfNoneKeepsTheScreenAndItsLinksAgreeing)
{
    auto screen = UIScreen::mainScreen();
    for (const int given : {0, -1, INT_MIN}) {
        // Each round starts from a known rate of 120, so the result does not depend on the round
        // before.
        screen->hostConfigure({{400, 800}, 2, 2, 120});
        UIScreen::Configuration configuration{{500, 900}, 2, 2, given};
        screen->hostConfigure(configuration);
        // The screen and the display links are checked side by side, since keeping the rate in
        // just one of them would set them apart.
        EXPECT_EQ(screen->maximumFramesPerSecond(), 120) << given;
        EXPECT_EQ(CADisplayLink::displayMaximumFramesPerSecond(), 120) << given;
        // The rest of the configuration still applies.
        EXPECT_EQ(screen->bounds().size, (CGSize{500, 900})) << given;
    }
}

// The engine sizes its surfaces and pixel extents by the scale: one the host gives
// that is no positive number must not reach them.
TEST_F(UIScreenTest, AScaleThatIsNoPositiveNumberKeepsTheOneKnown)
{
    auto screen = UIScreen::mainScreen();
    // Infinity is in the list because it passes a plain check for being greater than zero.
    for (const CGFloat given : {CGFloat(0), CGFloat(-2), CGFloat(NAN), CGFloat(INFINITY)}) {
        screen->hostConfigure({{400, 800}, 2, 2.5});
        screen->hostConfigure({{500, 900}, given, 2.5});
        EXPECT_EQ(screen->scale(), 2) << given;
        EXPECT_EQ(screen->traitCollection().displayScale, 2) << given;
        // The same value now goes in as the native scale. The kept 2.5 applies to the new size:
        // 500 x 2.5 = 1250 and 900 x 2.5 = 2250.
        screen->hostConfigure({{500, 900}, 2, given});
        EXPECT_EQ(screen->nativeScale(), 2.5) << given;
        EXPECT_EQ(screen->nativeBounds().size, (CGSize{1250, 2250})) << given;
        // The rest of the configuration still applies.
        EXPECT_EQ(screen->bounds().size, (CGSize{500, 900})) << given;
    }
    // A new screen has no earlier scale to keep, so the constructor has to fall back on positive
    // ones of its own.
    const UIScreen fresh({{100, 200}, NAN, -1});
    EXPECT_GT(fresh.scale(), 0);
    EXPECT_GT(fresh.nativeBounds().size.width, 0);
}

// Windows, views and their surfaces take the screen's size: one the host gives
// that is empty, negative or no number must not reach them.
TEST_F(UIScreenTest, ASizeThatIsNoPositiveNumberKeepsTheOneKnown)
{
    auto screen = UIScreen::mainScreen();
    // One bad side rejects the whole size: {500, -1} leaves 400 by 800 and does not become 500 by
    // 800.
    const CGSize given[] = {{0, 900}, {500, -1}, {NAN, 900}, {500, INFINITY}, {-INFINITY, -NAN}};
    for (const CGSize& size : given) {
        screen->hostConfigure({{400, 800}, 2, 2});
        // The scales in the same configuration are good and still apply, so the kept size gives
        // 400 x 3 = 1200 by 800 x 3 = 2400 pixels.
        screen->hostConfigure({size, 3, 3});
        EXPECT_EQ(screen->bounds().size, (CGSize{400, 800})) << size.width << "x" << size.height;
        EXPECT_EQ(screen->nativeBounds().size, (CGSize{1200, 2400})) << size.width << "x" << size.height;
        EXPECT_EQ(screen->fixedCoordinateSpace().bounds().size, (CGSize{400, 800})) << size.width << "x" << size.height;
    }
}

} // namespace
