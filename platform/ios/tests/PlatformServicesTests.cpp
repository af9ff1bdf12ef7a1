#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "files/platform/SystemLanguage.h"
#include "objects/managers/AsyncOperation.h"
#include "platform/ios/PlatformServices.h"
#include "platform/ios/ZerozaAppController.h"
#include "sdk/apple/foundation/NSNotificationCenter.h"
#include "sdk/apple/foundation/NSURL.h"
#include "sdk/apple/foundation/PlistValue.h"
#include "sdk/apple/foundation/SystemInfo.h"
#include "sdk/apple/systemconfiguration/SCNetworkReachability.h"
#include "sdk/apple/uikit/UIAlertController.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/uikit/UIDevice.h"
#include "sdk/apple/uikit/UIViewController.h"
#include "sdk/apple/uikit/UIWindow.h"
#include "startup/DebuggerWaits.h"

namespace
{
// The model lookup asks its length and then reads it: a host that sets a longer
// model in between makes it fail, and the query must still answer. Each try is
// a process of its own, as the first model read is kept.
TEST(PlatformServicesTest, IsIPhoneAnswersWhenTheModelLookupFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int crashed = 0;
            for (int attempt = 0; attempt < 40; ++attempt)
            {
                const pid_t child = fork();
                if (child == 0)
                {
                    std::atomic<bool> stop{false};
                    std::thread host([&] {
                        const std::string longer(1 << 16, 'i');
                        while (!stop)
                        {
                            VistrelSetMachineModel("iPhone1,1");
                            VistrelSetMachineModel(longer);
                        }
                    });
                    usleep(1000);
                    IsIPhone();
                    stop = true;
                    host.join();
                    _exit(0);
                }
                int status = 0;
                waitpid(child, &status, 0);
                crashed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
            }
            std::_Exit(crashed == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PlatformServicesTest, CaptureIsNeverAuthorisedButNothingAskedIs)
{
    EXPECT_EQ(GetCaptureAuthorizationStatus(0), 1);
    EXPECT_EQ(GetCaptureAuthorizationStatus(1), 2);
    EXPECT_EQ(GetCaptureAuthorizationStatus(2), 2);
    EXPECT_EQ(GetCaptureAuthorizationStatus(3), 2);
    AsyncOperation* operation = CreateCaptureAuthOperation(1);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(operation->GetProgress(), 1.0f);
    operation->Release();
}

TEST(PlatformServicesTest, ReachabilityFollowsTheRunningInterfaces)
{
    const struct
    {
        std::vector<SCHostNetworkInterface> interfaces;
        int32_t reachability;
    } cases[] = {{{}, 0}, {{{"pdp_ip0"}}, 1}, {{{"en0"}}, 2}, {{{"pdp_ip0"}, {"en0"}}, 2}, {{{"en0", false}}, 0}};
    for (const auto& c : cases)
    {
        SCHostSetNetworkInterfaces(c.interfaces);
        EXPECT_EQ(GetInternetReachability(), c.reachability) << c.interfaces.size();
    }
    SCHostSetNetworkInterfaces(std::nullopt);
}

TEST(PlatformServicesTest, LanguagesCountOnlyTheirFirstTwoLettersExceptChinese)
{
    const struct
    {
        const char* code;
        int32_t language;
    } cases[] = {{"zh-Hant-TW", 41}, {"zh-Hans-CN", 40}, {"zh-HK", 41}, {"zh", 6},  {"pt-BR", 28},
                 {"nb-NO", 26},      {"fil", 13},        {"iw", 17},    {"sr", 31}, {"xx", 42}};
    for (const auto& c : cases)
        EXPECT_EQ(SystemLanguageFromCode(c.code), c.language) << c.code;
}

TEST(PlatformServicesTest, TheClipboardAndURLsStayInTheProcess)
{
    SetClipboardText(core::string("copied", MemLabelId::String));
    EXPECT_STREQ(GetClipboardText().c_str(), "copied");

    UIApplication& application = UIApplication::sharedApplication();
    std::vector<std::string> opened;
    OpenURL("https://example.org/a");
    application.hostSetURLPolicy([&](const NSURL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    OpenURL("https://example.org/b");
    application.hostSetURLPolicy(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/b"}) << "refused without a policy";
}

// Scripts know the platform's seven device orientations only: whatever else the
// host hands over, even a number whose low bits name one of them, is unknown.
TEST(PlatformServicesTest, TheDeviceOrientationIsOneOfThePlatformsOrUnknown)
{
    struct Case
    {
        UIDeviceOrientation given;
        int32_t expected;
    };
    const Case cases[] = {
        {UIDeviceOrientationPortrait, 1},
        {UIDeviceOrientationLandscapeRight, 4},
        {UIDeviceOrientationFaceDown, 6},
        {7, 0},
        {-1, 0},
        {(1L << 32) + UIDeviceOrientationLandscapeLeft, 0},
        {UIDeviceOrientationUnknown, 0},
    };
    UIDevice& device = UIDevice::currentDevice();
    for (const Case& c : cases)
    {
        device.hostSetOrientation(c.given);
        EXPECT_EQ(GetDeviceOrientation(), c.expected) << c.given;
    }
    device.hostSetOrientation(UIDeviceOrientationUnknown);
    StopDeviceOrientationNotifications();
}

// Scripts may read the orientation once the player has let go of its hold (the
// clean-up's scripts run after the input's shutdown): the read must leave no
// notifications on that nobody will end, nor end a host's.
TEST(PlatformServicesTest, ReadingTheOrientationLeavesTheNotificationsAsTheyWere)
{
    UIDevice& device = UIDevice::currentDevice();
    for (const bool hostListens : {false, true})
    {
        SCOPED_TRACE(hostListens ? "a host listening" : "nobody listening");
        if (hostListens)
            device.beginGeneratingDeviceOrientationNotifications();
        device.hostSetOrientation(UIDeviceOrientationLandscapeLeft);
        EXPECT_EQ(GetDeviceOrientation(), int32_t(UIDeviceOrientationLandscapeLeft));
        EXPECT_EQ(device.isGeneratingDeviceOrientationNotifications(), hostListens);
        if (hostListens)
            device.endGeneratingDeviceOrientationNotifications();
        EXPECT_FALSE(device.isGeneratingDeviceOrientationNotifications());
        while (device.isGeneratingDeviceOrientationNotifications())
            device.endGeneratingDeviceOrientationNotifications();
    }
    device.hostSetOrientation(UIDeviceOrientationUnknown);
}

TEST(PlatformServicesTest, LocalNotificationsAreKeptAsCopies)
{
    const size_t before = GetKeptLocalNotifications().size();
    PlistValue notification = PlistValue::dictionary();
    notification.setObject(PlistValue(std::string("hello")), "alertBody");
    KeepLocalNotification(&notification);
    KeepLocalNotification(nullptr);
    notification.setObject(PlistValue(std::string("changed")), "alertBody");
    ASSERT_EQ(GetKeptLocalNotifications().size(), before + 1);
    EXPECT_EQ(GetKeptLocalNotifications().back().objectForKey("alertBody")->stringValue(), "hello");
}

// A host observer of the notification may throw: the scripts still get it to read.
TEST(PlatformServicesTest, ALocalNotificationAHostObserverThrowsOnIsStillKept)
{
    const size_t before = GetKeptLocalNotifications().size();
    int observer = 0;
    NSNotificationCenter::defaultCenter().addObserver(
        &observer, [](const NSNotification&) { throw std::runtime_error("host observer failed"); }, "kZerozaDidReceiveLocalNotification",
        nullptr);
    PlistValue notification = PlistValue::dictionary();
    notification.setObject(PlistValue(std::string("hello")), "alertBody");
    const auto controller = std::make_shared<ZerozaAppController>();
    EXPECT_THROW(controller->applicationDidReceiveLocalNotification(UIApplication::sharedApplication(), notification),
                 std::runtime_error);
    NSNotificationCenter::defaultCenter().removeObserver(&observer);
    ASSERT_EQ(GetKeptLocalNotifications().size(), before + 1);
    EXPECT_EQ(GetKeptLocalNotifications().back().objectForKey("alertBody")->stringValue(), "hello");
}

class WindowDelegate : public UIApplicationDelegate
{
public:
    std::shared_ptr<UIWindow> window() const override { return m_Window; }
    std::shared_ptr<UIWindow> m_Window = std::make_shared<UIWindow>(CGRectMake(0, 0, 10, 10));
};

int s_Ticks = 0;

// A window with a root view controller for alerts, whose answers the host's
// policy gives at once; each shown alert is kept as "title:message:first action".
class AnsweredAlerts
{
public:
    AnsweredAlerts()
    {
        m_Delegate->m_Window->setRootViewController(std::make_shared<UIViewController>());
        m_Delegate->m_Window->makeKeyAndVisible();
        UIApplication::sharedApplication().setDelegate(m_Delegate);
        UIAlertController::hostSetPolicy([this](const UIAlertController& alert) {
            shown = alert.title() + ":" + alert.message() + ":" + alert.actions().at(0)->title();
            return answer;
        });
    }
    ~AnsweredAlerts()
    {
        UIAlertController::hostSetPolicy(nullptr);
        UIApplication::sharedApplication().setDelegate(nullptr);
    }

    UIWindow& window() const { return *m_Delegate->m_Window; }

    std::string shown;
    // The action index the policy picks; -1 closes the alert without one.
    long answer = 0;

private:
    std::shared_ptr<WindowDelegate> m_Delegate = std::make_shared<WindowDelegate>();
};

// The host's policy answers the alert, so the blocking call returns.
TEST(PlatformServicesTest, TheDebugAlertReturnsOnceItsActionIsTaken)
{
    ShowDebugAlert("no window", nullptr);
    AnsweredAlerts alerts;
    ShowDebugAlert("attach now", [] { ++s_Ticks; });
    EXPECT_EQ(alerts.shown, "Debug:attach now:Ok");
    EXPECT_GE(s_Ticks, 1);
}

std::shared_ptr<UIViewController> PresentPlainControllerOn(UIViewController& presenter)
{
    auto presented = std::make_shared<UIViewController>();
    presenter.presentViewController(presented, false, nullptr);
    return presented;
}

struct DebugAlertCase
{
    const char* name;
    std::function<void(AnsweredAlerts&)> arrange;
    std::function<void(AnsweredAlerts&)> onFirstTick;
    // What the policy saw, when it must have seen the alert.
    const char* shown;
};

AnsweredAlerts* s_Alerts = nullptr;
const DebugAlertCase* s_Case = nullptr;

// The child's part: exits 0 once the call returned as expected, 3 after 5 s of ticks.
void ShowDebugAlertAndExit(const DebugAlertCase& c)
{
    AnsweredAlerts alerts;
    s_Alerts = &alerts;
    s_Case = &c;
    s_Ticks = 0;
    if (c.arrange)
        c.arrange(alerts);
    ShowDebugAlert("m", [] {
        if (++s_Ticks == 1 && s_Case->onFirstTick)
            s_Case->onFirstTick(*s_Alerts);
        if (s_Ticks > 50)
            std::_Exit(3);
    });
    if (c.shown != nullptr)
    {
        EXPECT_EQ(alerts.shown, c.shown);
    }
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The call blocks until the alert is gone, however the window stands; each
// case runs in a child, so a hang fails it.
TEST(PlatformServicesTest, TheDebugAlertReturnsWhateverTheRootIsShowing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DebugAlertCase cases[] = {
        {"root presents a view", [](AnsweredAlerts& a) { PresentPlainControllerOn(*a.window().rootViewController()); },
         nullptr, "Debug:m:Ok"},
        {"root presents two deep",
         [](AnsweredAlerts& a) {
             PresentPlainControllerOn(*PresentPlainControllerOn(*a.window().rootViewController()));
         },
         nullptr, "Debug:m:Ok"},
        {"alert closed without a choice", [](AnsweredAlerts& a) { a.answer = -1; }, nullptr, "Debug:m:Ok"},
        {"root replaced before the answer", nullptr,
         [](AnsweredAlerts& a) { a.window().setRootViewController(std::make_shared<UIViewController>()); }, nullptr},
    };
    for (const DebugAlertCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(ShowDebugAlertAndExit(c), ::testing::ExitedWithCode(0), "");
    }
}

// Start-up's managed-debugger prompt waits on the alert once it is installed.
// The prompt is offered once a process, so it is asked in a fresh one.
TEST(PlatformServicesTest, TheStartupDebuggerPromptShowsTheDebugAlert)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallStartupDebugAlert();
            AnsweredAlerts alerts;
            ::setenv("ZEROZA_GIVE_CHANCE_TO_ATTACH_DEBUGGER", "", 1);
            WaitForManagedDebuggerIfRequested();
            ::unsetenv("ZEROZA_GIVE_CHANCE_TO_ATTACH_DEBUGGER");
            SetBlockingDebugMessage(nullptr);
            EXPECT_EQ(alerts.shown, "Debug:You can attach a managed debugger now if you want:Ok");
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
}  // namespace
