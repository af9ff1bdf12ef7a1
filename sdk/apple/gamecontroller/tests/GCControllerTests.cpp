/*
 * Drives simulated controllers from the host's side and checks what a game would read or be told.
 * The connection tests listen on the default notification center with an observer identified by a
 * local's address, and remove it before that local goes out of scope. The input tests build a
 * controller on the stack, never connect it, and push readings straight into the elements of its
 * profile. The framework switch, the controller list and the center are shared by the whole
 * process, so a test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/gamecontroller/GCController.h"

namespace {
const char* const kFrameworkPath = "/System/Library/Frameworks/GameController.framework";

TEST(GCControllerTest, TheFrameworkIsMissingUntilTheHostInstallsIt)
{
    EXPECT_EQ(NSBundle::bundleWithPath(kFrameworkPath), nullptr);
    GCController::hostSetFrameworkInstalled(true);
    EXPECT_NE(NSBundle::bundleWithPath(kFrameworkPath), nullptr);
    // Switching it off again checks removal and also restores the static state for whichever test
    // runs next.
    GCController::hostSetFrameworkInstalled(false);
    EXPECT_EQ(NSBundle::bundleWithPath(kFrameworkPath), nullptr);
}

TEST(GCControllerTest, ConnectingListsTheControllerAndPostsTheNotifications)
{
    std::vector<std::string> posted;
    int observer = 0;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Without a name filter both kinds of notification land in one list, so the final comparison
    // checks their order as well as their number.
    center.addObserver(&observer, [&](const NSNotification& n) { posted.push_back(n.name); }, {}, nullptr);
    auto pad = std::make_shared<GCController>(std::nullopt, GCController::Profile::gamepad);
    GCController::hostConnect(pad);
    GCController::hostConnect(pad);
    EXPECT_EQ(GCController::controllers(), std::vector<std::shared_ptr<GCController>>{pad}) << "connected twice, listed once";
    GCController::hostDisconnect(pad);
    EXPECT_TRUE(GCController::controllers().empty());
    // From here on nothing may be posted: the pad has already left the list, and the next
    // controller never entered it.
    GCController::hostDisconnect(pad);
    GCController::hostDisconnect(std::make_shared<GCController>(std::nullopt, GCController::Profile::none));
    center.removeObserver(&observer);
    EXPECT_EQ(posted, (std::vector<std::string>{GCControllerDidConnectNotification, GCControllerDidDisconnectNotification}))
        << "connected once, announced gone once; one never connected is not announced";
}

TEST(GCControllerTest, ANullControllerIsNeitherListedNorAnnounced)
{
    int posted = 0;
    int observer = 0;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    // Filtered by name, so the count stays about connecting alone.
    center.addObserver(&observer, [&](const NSNotification&) { ++posted; }, GCControllerDidConnectNotification, nullptr);
    GCController::hostConnect(nullptr);
    center.removeObserver(&observer);
    EXPECT_TRUE(GCController::controllers().empty());
    EXPECT_EQ(posted, 0);
}

TEST(GCControllerTest, InputsReportThroughTheirProfileNamingTheOutermostElement)
{
    GCController controller(std::string("Pad"), GCController::Profile::extendedGamepad, false);
    GCExtendedGamepad& profile = *controller.extendedGamepad();
    EXPECT_EQ(controller.gamepad(), nullptr);
    EXPECT_EQ(profile.buttonMenu, nullptr) << "no optional buttons asked for";
    // Holds addresses, so the comparison at the end checks which element was reported, not merely
    // one with an equal value.
    std::vector<GCControllerElement*> reported;
    profile.valueChangedHandler = [&](GCPhysicalInputProfile& p, GCControllerElement& e) {
        EXPECT_EQ(p.controller(), &controller);
        reported.push_back(&e);
    };
    profile.buttonA.hostSetValue(0.75f);
    EXPECT_TRUE(profile.buttonA.isPressed());
    EXPECT_FLOAT_EQ(profile.buttonA.value(), 0.75f);
    // One call moves both axes and presses two directions, yet must give a single report that
    // names the dpad rather than an axis or a direction inside it. With x = 1 and y = -0.5, right
    // and down are pressed while left and up stay at rest.
    profile.dpad.hostSetValues(1, -0.5f);
    EXPECT_TRUE(profile.dpad.right().isPressed());
    EXPECT_TRUE(profile.dpad.down().isPressed());
    EXPECT_FALSE(profile.dpad.left().isPressed());
    EXPECT_FALSE(profile.dpad.up().isPressed());
    EXPECT_FLOAT_EQ(profile.dpad.yAxis().value(), -0.5f);
    profile.buttonA.hostSetValue(0);
    EXPECT_FALSE(profile.buttonA.isPressed());
    // Three host calls give three reports; the release to 0 counts as a change just like the
    // press.
    EXPECT_EQ(reported, (std::vector<GCControllerElement*>{&profile.buttonA, &profile.dpad, &profile.buttonA}));
}

// The host's readings may overshoot or be garbage; a game reads buttons in
// 0..1 and axes in -1..1 only, as the platform promises.
TEST(GCControllerTest, ValuesStayInTheirDocumentedRanges)
{
    GCController controller(std::string("Pad"), GCController::Profile::extendedGamepad, false);
    GCExtendedGamepad& profile = *controller.extendedGamepad();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // For each reading, the value a button and an axis must show. A reading of -0.5 is below a
    // button's range and becomes 0, but is a valid axis position; -3 becomes 0 and -1; NaN becomes
    // 0 for both, so it never reaches the game.
    const struct {
        float given, button, axis;
    } cases[] = {
        {0.5f, 0.5f, 0.5f}, {1.5f, 1, 1}, {-0.5f, 0, -0.5f}, {-3, 0, -1}, {inf, 1, 1}, {-inf, 0, -1}, {nan, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        profile.rightTrigger.hostSetValue(c.given);
        EXPECT_EQ(profile.rightTrigger.value(), c.button);
        EXPECT_EQ(profile.rightTrigger.isPressed(), c.button > 0);
        // The y axis gets the negated reading, so each row tests both signs in one pass.
        profile.leftThumbstick.hostSetValues(c.given, -c.given);
        EXPECT_EQ(profile.leftThumbstick.xAxis().value(), c.axis);
        EXPECT_EQ(profile.leftThumbstick.yAxis().value(), c.axis == 0 ? 0 : -c.axis);
        // An axis is also seen as two one-sided buttons: for x = -0.5, right is 0 and left is 0.5.
        EXPECT_EQ(profile.leftThumbstick.right().value(), std::max(c.axis, 0.0f));
        EXPECT_EQ(profile.leftThumbstick.left().value(), std::max(-c.axis, 0.0f));
    }
}

TEST(GCControllerTest, AHandlerMayClearOrReplaceItselfWhileReporting)
{
    GCController controller(std::string("Pad"), GCController::Profile::gamepad, false);
    GCGamepad& profile = *controller.gamepad();
    std::vector<int> calls;
    for (const bool replace : {false, true}) {
        calls.clear();
        // The closure alone owns its counter: running on after it is destroyed reads freed memory.
        profile.valueChangedHandler = [&, replace, count = std::make_shared<int>(0)](GCPhysicalInputProfile& p,
                                                                                     GCControllerElement&) {
            // Assigning here overwrites the very handler that is running. The counter is read only
            // afterwards, so the profile has to keep the running closure alive until it returns.
            if (replace)
                p.valueChangedHandler = [&](GCPhysicalInputProfile&, GCControllerElement&) { calls.push_back(-1); };
            else
                p.valueChangedHandler = nullptr;
            calls.push_back(++*count);
        };
        profile.buttonA.hostSetValue(1);
        profile.buttonA.hostSetValue(0);
        // The press always reaches the first handler, which records 1. The release then finds
        // either the replacement, which records -1, or no handler, which records nothing.
        EXPECT_EQ(calls, replace ? (std::vector<int>{1, -1}) : (std::vector<int>{1})) << "replace " << replace;
    }
}
}  // namespace
