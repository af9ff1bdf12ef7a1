/*
 * Drives the application object, alerts, the device and key commands through their host entry
 * points and checks what the delegate, the observers and the handlers see. The application fixture
 * lets a recording delegate and notification observers write to one log, so comparing that vector
 * checks how callbacks and posts interleave. The application is shared by the whole process, so
 * the fixture resets it before and after each test. Alert choices wait on the main queue, so the
 * alert tests run the main run loop until the choice, or a marker queued behind it, has run.
 */
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/foundation/NSBundle.h"
#include "sdk/apple/uikit/UIAlertController.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIWindow.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Writes a line for each callback it overrides. The fixture's observers add "posted ..." lines to
// the same vector, which is how a test tells that the delegate hears of a change before the
// notification goes out.
class RecordingDelegate : public UIApplicationDelegate {
public:
    // Not owned. While it is null the callbacks still work but record nothing, so it has to be set
    // before the first callback a test wants to see.
    std::vector<std::string>* log = nullptr;
    void add(const std::string& entry) { if (log) log->push_back(entry); }

    bool applicationDidFinishLaunchingWithOptions(UIApplication&, const PlistValue& options) override
    {
        // The launch options are the only source of the suffix: options holding "reminder" log
        // "didFinishLaunching reminder", and options without the key log the bare name.
        const PlistValue* notification = options.objectForKey(UIApplicationLaunchOptionsLocalNotificationKey);
        add(notification != nullptr ? "didFinishLaunching " + notification->stringValue() : "didFinishLaunching");
        return true;
    }
    void applicationDidBecomeActive(UIApplication&) override { add("didBecomeActive"); }
    void applicationWillResignActive(UIApplication&) override { add("willResignActive"); }
    void applicationDidEnterBackground(UIApplication&) override { add("didEnterBackground"); }
    void applicationWillEnterForeground(UIApplication&) override { add("willEnterForeground"); }
    void applicationWillTerminate(UIApplication&) override { add("willTerminate"); }
    void applicationDidReceiveLocalNotification(UIApplication&, const PlistValue& n) override
    {
        add("localNotification " + n.stringValue());
    }
    void applicationWillChangeStatusBarOrientation(UIApplication&, UIInterfaceOrientation o, double) override
    {
        // The orientation is logged as its number, so landscape left reads "willChangeOrientation
        // 4".
        add("willChangeOrientation " + std::to_string(o));
    }
};

class UIApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting first gives each test an application that has not launched, whatever ran
        // before in this process.
        app.hostReset();
        delegate->log = &log;
        app.setDelegate(delegate);
        // All the observers are registered under the fixture's address, so a single
        // removeObserver(this) drops them together. A test that wants only the delegate's lines
        // does that at its start.
        for (const NSNotificationName& name :
             {UIApplicationDidFinishLaunchingNotification, UIApplicationDidBecomeActiveNotification,
              UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
              UIApplicationWillEnterForegroundNotification, UIApplicationWillTerminateNotification,
              UIApplicationDidChangeStatusBarOrientationNotification})
            NSNotificationCenter::defaultCenter().addObserver(
                this, [this](const NSNotification& n) { log.push_back("posted " + n.name); }, name, nullptr);
    }
    void TearDown() override
    {
        // The handlers capture this fixture and write to its log, so they must be gone before it
        // is destroyed.
        NSNotificationCenter::defaultCenter().removeObserver(this);
        app.hostReset();
    }

    UIApplication& app = UIApplication::sharedApplication();
    // The fixture keeps its own reference, so this delegate lives through the whole test even if
    // the application drops it.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::string> log;
};

// The notification that launched the application comes in the launch options only:
// the platform does not hand it to the delegate a second time.
TEST_F(UIApplicationTest, HostDrivesTheStatesInThePlatformOrder)
{
    NSMutableDictionary options = PlistValue::dictionary();
    options.setObject("reminder", UIApplicationLaunchOptionsLocalNotificationKey);
    app.hostFinishLaunching(options);
    // Launching alone leaves the application inactive; it takes hostBecomeActive to make it
    // active.
    EXPECT_EQ(app.applicationState(), UIApplicationStateInactive);
    app.hostBecomeActive();
    // Repeating the call changes nothing: the log below has one "didBecomeActive" before
    // "willResignActive".
    app.hostBecomeActive();
    EXPECT_EQ(app.applicationState(), UIApplicationStateActive);
    // Straight to the background: resigning active comes first.
    app.hostEnterBackground();
    EXPECT_EQ(app.applicationState(), UIApplicationStateBackground);
    app.hostEnterForeground();
    app.hostBecomeActive();

    // In each pair the delegate's line precedes the notification's. No "localNotification" line
    // appears, which shows that the launch notification was not delivered again.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "didFinishLaunching reminder", "posted UIApplicationDidFinishLaunchingNotification",
                       "didBecomeActive",
                       "posted UIApplicationDidBecomeActiveNotification", "willResignActive",
                       "posted UIApplicationWillResignActiveNotification", "didEnterBackground",
                       "posted UIApplicationDidEnterBackgroundNotification", "willEnterForeground",
                       "posted UIApplicationWillEnterForegroundNotification", "didBecomeActive",
                       "posted UIApplicationDidBecomeActiveNotification"}));
}

// A host that brings the application back from the background straight to
// active: the platform enters the foreground first, where the player makes its
// rendering surface again, so the delegate hears that before it becomes active.
TEST_F(UIApplicationTest, BecomingActiveFromTheBackgroundEntersTheForegroundFirst)
{
    app.hostFinishLaunching();
    app.hostEnterBackground();
    // Drops the lines from launching and going to the background, so the comparison covers the way
    // back alone.
    log.clear();
    app.hostBecomeActive();
    EXPECT_EQ(app.applicationState(), UIApplicationStateActive);
    EXPECT_EQ(log, (std::vector<std::string>{"willEnterForeground", "posted UIApplicationWillEnterForegroundNotification",
                                             "didBecomeActive", "posted UIApplicationDidBecomeActiveNotification"}));
}

// The same orientation is set twice. The delegate is told both times, but the notification is
// posted only for the first call, where the value really changes.
TEST_F(UIApplicationTest, StatusBarOrientationTellsDelegateAndPostsOnChange)
{
    app.setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    app.setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
    EXPECT_EQ(log, (std::vector<std::string>{"willChangeOrientation 4",
                                             "posted UIApplicationDidChangeStatusBarOrientationNotification",
                                             "willChangeOrientation 4"}));
}

// Ignoring is counted: after two begins, one end still leaves events ignored and the second end
// lets them through. The third end has no matching begin, and the application must still read as
// not ignoring.
TEST_F(UIApplicationTest, InteractionIgnoringNestsAndURLsGoToTheHostPolicy)
{
    app.beginIgnoringInteractionEvents();
    app.beginIgnoringInteractionEvents();
    app.endIgnoringInteractionEvents();
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    app.endIgnoringInteractionEvents();
    app.endIgnoringInteractionEvents();
    EXPECT_FALSE(app.isIgnoringInteractionEvents());

    const auto url = NSURL::URLWithString("https://example.com");
    // With no policy set, opening a URL reports false. Once the host sets one, the policy receives
    // the URL and its answer becomes the result.
    EXPECT_FALSE(app.openURL(*url));
    std::string opened;
    app.hostSetURLPolicy([&](const NSURL& u) {
        opened = u.absoluteString();
        return true;
    });
    EXPECT_TRUE(app.openURL(*url));
    EXPECT_EQ(opened, "https://example.com");
}

// A delegate the application alone owns, which lets itself go from each of its
// callbacks (a host swapping in its own delegate) and then still reads its state.
class LettingGoDelegate : public UIApplicationDelegate {
public:
    // The log belongs to the fixture, not to the delegate, so the lines written here can still be
    // read after the delegate is gone.
    explicit LettingGoDelegate(std::vector<std::string>& log) : log_(log) {}
    bool applicationWillFinishLaunchingWithOptions(UIApplication&, const PlistValue&) override { return letGo("willFinishLaunching"); }
    void applicationDidBecomeActive(UIApplication&) override { letGo("didBecomeActive"); }
    void applicationWillResignActive(UIApplication&) override { letGo("willResignActive"); }
    void applicationDidEnterBackground(UIApplication&) override { letGo("didEnterBackground"); }
    void applicationWillEnterForeground(UIApplication&) override { letGo("willEnterForeground"); }
    void applicationDidReceiveMemoryWarning(UIApplication&) override { letGo("didReceiveMemoryWarning"); }
    void applicationWillTerminate(UIApplication&) override { letGo("willTerminate"); }
    bool applicationOpenURL(UIApplication&, const NSURL&, const PlistValue&) override { return letGo("openURL"); }
    void applicationWillChangeStatusBarOrientation(UIApplication&, UIInterfaceOrientation, double) override
    {
        letGo("willChangeOrientation");
    }

private:
    // The order matters: the application's reference is given up first, and only then are log_ and
    // state_ read through this object. That works only if the application holds the delegate until
    // the callback returns. The result is true so that the launch and URL callbacks report
    // success.
    bool letGo(const std::string& call)
    {
        UIApplication::sharedApplication().setDelegate(nullptr);
        log_.push_back(call + " " + state_);
        return true;
    }
    std::vector<std::string>& log_;
    // Kept as a member rather than a literal in letGo, so that building the log line has to read
    // the object after it was released.
    std::string state_ = "after letting go";
};

// Each case names a callback, the steps that bring the application into the state it needs, and
// the host call that triggers it. A new case must trigger exactly one of the overridden callbacks,
// since the log is compared whole.
TEST_F(UIApplicationTest, ADelegateLettingItselfGoFromItsCallbackStaysUntilItReturns)
{
    // Without the observers, the log holds nothing but the line from the delegate under test.
    NSNotificationCenter::defaultCenter().removeObserver(this);
    const auto url = NSURL::URLWithString("https://example.com");
    const struct {
        std::string call;
        // The before step runs ahead of setting the letting-go delegate; otherwise a callback
        // during the setup would already make that delegate drop itself.
        std::function<void(UIApplication&)> before, drive;
    } cases[] = {
        {"willFinishLaunching", [](UIApplication&) {}, [](UIApplication& a) { a.hostFinishLaunching(); }},
        {"didBecomeActive", [](UIApplication& a) { a.hostFinishLaunching(); }, [](UIApplication& a) { a.hostBecomeActive(); }},
        {"willResignActive",
         [](UIApplication& a) {
             // Resigning is a step out of the active state, and launching alone only reaches the
             // inactive one, so both calls are needed.
             a.hostFinishLaunching();
             a.hostBecomeActive();
         },
         [](UIApplication& a) { a.hostResignActive(); }},
        {"didEnterBackground", [](UIApplication& a) { a.hostFinishLaunching(); }, [](UIApplication& a) { a.hostEnterBackground(); }},
        {"willEnterForeground",
         [](UIApplication& a) {
             // There has to be a background to return from before entering the foreground calls
             // the delegate.
             a.hostFinishLaunching();
             a.hostEnterBackground();
         },
         [](UIApplication& a) { a.hostEnterForeground(); }},
        {"didReceiveMemoryWarning", [](UIApplication&) {}, [](UIApplication& a) { a.hostReceiveMemoryWarning(); }},
        {"willTerminate", [](UIApplication&) {}, [](UIApplication& a) { a.hostTerminate(); }},
        {"openURL", [](UIApplication&) {}, [&url](UIApplication& a) { EXPECT_TRUE(a.hostOpenURL(*url)); }},
        {"willChangeOrientation", [](UIApplication&) {},
         [](UIApplication& a) { a.setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft); }},
    };
    for (const auto& c : cases) {
        app.hostReset();
        c.before(app);
        // Passed as a temporary, so no reference stays in the test and the application is the only
        // owner.
        app.setDelegate(std::make_shared<LettingGoDelegate>(log));
        log.clear();
        c.drive(app);
        // For example, going to the background after a mere launch gives just "didEnterBackground
        // after letting go": the application was never active, so no resigning callback comes
        // before it.
        EXPECT_EQ(log, std::vector<std::string>{c.call + " after letting go"});
        // The null set from inside the callback has to last; holding the delegate for the call
        // must not put it back.
        EXPECT_EQ(app.delegate(), nullptr) << c.call;
    }
}

// Created by UIApplicationMain from its registered name, so the test cannot hand it a log directly
// and passes one through a static pointer instead.
class MainDelegate : public RecordingDelegate {
public:
    // Read once, in the constructor, so it must point to the log before UIApplicationMain creates
    // the delegate.
    static inline std::vector<std::string>* sharedLog = nullptr;
    MainDelegate() { log = sharedLog; }
    bool applicationDidFinishLaunchingWithOptions(UIApplication& app, const PlistValue& o) override
    {
        // Quit from the running loop once started.
        dispatch_async(dispatch_get_main_queue(), [&app] { app.hostTerminate(); });
        // The termination queued above runs later, from the main queue, so this line and
        // "didBecomeActive" are logged before "willTerminate".
        return RecordingDelegate::applicationDidFinishLaunchingWithOptions(app, o);
    }
};
// The lookup uses this string, not the C++ class name, so it must match the name passed to
// UIApplicationMain below.
const NSClassRegistration<MainDelegate> mainDelegateRegistration("MainDelegateForTest");

TEST_F(UIApplicationTest, ApplicationMainRunsUntilTerminated)
{
    NSNotificationCenter::defaultCenter().removeObserver(this);
    app.hostReset();
    MainDelegate::sharedLog = &log;
    // A delegate name that nobody registered ends the call with 1 and adds nothing to the log.
    EXPECT_EQ(UIApplicationMain(0, nullptr, "", "NoSuchDelegate"), 1);
    // This call blocks in the run loop until the delegate's queued termination, and then returns
    // 0. Without that queued block the test would not come back.
    EXPECT_EQ(UIApplicationMain(0, nullptr, "", "MainDelegateForTest"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"didFinishLaunching", "didBecomeActive", "willTerminate"}));
    // The log is a member of this fixture, so the static pointer must not outlive the test.
    MainDelegate::sharedLog = nullptr;
    EXPECT_NE(NSBundle::bundleWithPath("/System/Library/Frameworks/UIKit.framework"), nullptr);
}

// With no host policy the alert makes its own choice. "Cancel" is added first, yet "Ok" is taken,
// so the style decides and not the position.
TEST(UIAlertController, DefaultPolicyTakesTheDefaultAction)
{
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
    auto root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    std::string tapped;
    auto alert = UIAlertController::alertControllerWithTitle("Debug", "Attach now", UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel,
                                                    [&](UIAlertAction& a) { tapped = a.title(); }));
    alert->addAction(UIAlertAction::actionWithTitle("Ok", UIAlertActionStyleDefault,
                                                    [&](UIAlertAction& a) { tapped = a.title(); }));
    bool presented = false;
    root->presentViewController(alert, false, [&] { presented = true; });
    // The presenter refers to the alert as soon as the call returns, while the choice has yet to
    // be made: it runs from the main queue, so nothing is tapped before the loop turns.
    EXPECT_EQ(root->presentedViewController(), alert);
    EXPECT_TRUE(tapped.empty());
    // The ten seconds are only an upper limit; the loop stops as soon as an action has run.
    ASSERT_TRUE(RunLoopCore::main().runUntil([&] { return !tapped.empty(); }, 10s));
    EXPECT_EQ(tapped, "Ok");
    EXPECT_TRUE(presented);
    // Taking an action also dismisses the alert, which is why the same object can be presented
    // again below.
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // A host policy chooses otherwise.
    UIAlertController::hostSetPolicy([](const UIAlertController&) { return 0L; });
    // The wait below ends once this is not empty, so the earlier "Ok" would satisfy it at once.
    tapped.clear();
    root->presentViewController(alert, false, nullptr);
    ASSERT_TRUE(RunLoopCore::main().runUntil([&] { return !tapped.empty(); }, 10s));
    // The policy answers with a position among the actions in the order they were added: 0 is
    // "Cancel", although the other action has the default style.
    EXPECT_EQ(tapped, "Cancel");
    // The policy is static and would otherwise carry over into later tests.
    UIAlertController::hostSetPolicy(nullptr);
}

// Nobody can tap an alert that is no longer shown: a choice still pending from
// an ended presentation takes no action, and the policy is not asked about it.
TEST(UIAlertController, AnAlertClosedBeforeItsChoiceTakesNoAction)
{
    // Each case closes the alert in its own way and lists the titles of the actions that should
    // still be taken.
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and get everything they touch as
        // arguments.
        void (*close)(UIWindow&, UIViewController& root, const std::shared_ptr<UIAlertController>& alert);
        std::vector<std::string> taken;
    } cases[] = {
        {"dismissed by its presenter",
         [](UIWindow&, UIViewController& root, const std::shared_ptr<UIAlertController>&) {
             root.dismissViewControllerAnimated(false, nullptr);
         },
         {}},
        {"gone with a replaced root",
         [](UIWindow& window, UIViewController&, const std::shared_ptr<UIAlertController>&) {
             // Replacing the root ends what the outgoing root presented, so the alert goes without
             // being dismissed directly.
             window.setRootViewController(std::make_shared<UIViewController>());
         },
         {}},
        {"dismissed and shown again",
         [](UIWindow&, UIViewController& root, const std::shared_ptr<UIAlertController>& alert) {
             root.dismissViewControllerAnimated(false, nullptr);
             // Two presentations of one alert are now queued. The choice pending from the first
             // must be told apart from the second's, so "Ok" is expected once and not twice.
             root.presentViewController(alert, false, nullptr);
         },
         {"Ok"}},
    };
    for (const auto& c : cases) {
        auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
        const auto root = std::make_shared<UIViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        std::vector<std::string> taken;
        int asked = 0;
        // Counts how often it is asked and always picks the first action, here "Ok".
        UIAlertController::hostSetPolicy([&](const UIAlertController&) { return ++asked, 0L; });
        const auto alert = UIAlertController::alertControllerWithTitle("Debug", "Attach now", UIAlertControllerStyleAlert);
        alert->addAction(UIAlertAction::actionWithTitle("Ok", UIAlertActionStyleDefault,
                                                        [&](UIAlertAction& a) { taken.push_back(a.title()); }));
        root->presentViewController(alert, false, nullptr);
        // Runs before the main queue gets a turn, so the choice from the presentation above is
        // still pending.
        c.close(*window, *root, alert);
        // The main queue runs in order: past this mark, every pending choice has run.
        bool passed = false;
        dispatch_async(dispatch_get_main_queue(), [&] { passed = true; });
        ASSERT_TRUE(RunLoopCore::main().runUntil([&] { return passed; }, 10s)) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
        // The policy is asked once per action taken: 0 times for the alerts that stay closed, once
        // for the one shown again.
        EXPECT_EQ(asked, int(c.taken.size())) << c.name;
        EXPECT_EQ(alert->presentingViewController(), nullptr) << c.name;
        // The policy refers to this round's counter, so it has to be cleared before the counter
        // goes out of scope.
        UIAlertController::hostSetPolicy(nullptr);
    }
}

TEST(UIDevice, IdentityAndOrientationNotifications)
{
    UIDevice& device = UIDevice::currentDevice();
    EXPECT_EQ(device.systemName(), "iOS");
    EXPECT_EQ(device.systemVersion(), "16.0");
    // Two separate calls are compared, so this checks that the identifier stays the same from one
    // call to the next.
    EXPECT_EQ(device.identifierForVendor(), device.identifierForVendor());

    int posted = 0;
    // The counter's address doubles as the observer's identity, which the removal at the end uses.
    NSNotificationCenter::defaultCenter().addObserver(
        &posted, [&](const NSNotification&) { ++posted; }, UIDeviceOrientationDidChangeNotification, nullptr);
    // The host's value is remembered but not shown while nobody has asked for orientation updates:
    // the device reads as unknown and nothing is posted.
    device.hostSetOrientation(UIDeviceOrientationLandscapeLeft);
    EXPECT_EQ(device.orientation(), UIDeviceOrientationUnknown);
    EXPECT_EQ(posted, 0);
    device.beginGeneratingDeviceOrientationNotifications();
    EXPECT_TRUE(device.isGeneratingDeviceOrientationNotifications());
    // Beginning reveals the remembered landscape left without posting. The count reaches 1 only
    // with the change to portrait below.
    EXPECT_EQ(device.orientation(), UIDeviceOrientationLandscapeLeft);
    device.hostSetOrientation(UIDeviceOrientationPortrait);
    EXPECT_EQ(posted, 1);
    // The device is shared by the process, so the begin above is paired with an end.
    device.endGeneratingDeviceOrientationNotifications();
    NSNotificationCenter::defaultCenter().removeObserver(&posted);
}

// A view that accepts first responder status and offers one command, for Escape, whose handler
// counts the presses.
class KeyView : public UIView {
public:
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<std::shared_ptr<UIKeyCommand>> keyCommands() const override
    {
        // The handler holds a bare pointer to the view, so it may run only while the view lives.
        // As this method is const, that pointer is const too, and the counter has to be mutable.
        return {UIKeyCommand::keyCommandWithInput(UIKeyInputEscape, 0, [this](UIKeyCommand&) { ++escapes; })};
    }
    mutable int escapes = 0;
};

TEST(UIResponder, FirstResponderReceivesKeyCommands)
{
    auto plain = std::make_shared<UIView>();
    // A view refuses first responder status unless its class overrides canBecomeFirstResponder.
    EXPECT_FALSE(plain->becomeFirstResponder());
    auto view = std::make_shared<KeyView>();
    ASSERT_TRUE(view->becomeFirstResponder());
    EXPECT_TRUE(UIKeyCommand::hostPressKey(UIKeyInputEscape, 0));
    // The result tells whether a command matched: the view offers none for the up arrow, so the
    // count stays at 1.
    EXPECT_FALSE(UIKeyCommand::hostPressKey(UIKeyInputUpArrow, 0));
    EXPECT_EQ(view->escapes, 1);
    // Being first responder does not keep the view alive. Once the last reference goes, the
    // current responder reads as null and a key press finds no handler to call.
    view.reset();
    EXPECT_EQ(UIResponder::currentFirstResponder(), nullptr);
    EXPECT_FALSE(UIKeyCommand::hostPressKey(UIKeyInputEscape, 0));
}

} // namespace
