// The script natives of the on-screen keyboard and the platform services,
// called as managed code calls them: resolved by name, with managed strings.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "sdk/apple/uikit/UIAlertController.h"
#include "sdk/apple/uikit/UIApplication.h"
#include "sdk/apple/foundation/NSURL.h"
#include "core/utilities/tests/LogCapture.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "files/platform/SystemLanguage.h"
#include "objects/managers/AsyncOperation.h"
#include "objects/managers/ManagerContext.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/KeyboardDelegate.h"
#include "platform/ios/OnScreenKeyboard.h"
#include "platform/ios/MotionSensors.h"
#include "platform/ios/PlatformServices.h"
#include "platform/ios/TouchInput.h"
#include "platform/ios/ZerozaView.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/apple/coremotion/CMMotionManager.h"
#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSRunLoop.h"
#include "sdk/apple/systemconfiguration/SCNetworkReachability.h"
#include "sdk/apple/uikit/UIWindow.h"
#include "sdk/runtime/Object.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/fixture/CoreModule.h"

// The managed keyboard's shape: the native part in its first field.
namespace ZerozaEngine
{
class TouchScreenKeyboard : public System::Object
{
    RT_CLASS(TouchScreenKeyboard, System::Object)

public:
    // Open fills this with the address of the native part; a null here stands for a keyboard that
    // has none. Keep it the first field, since that is where a wrapper's native pointer is held.
    void* m_Ptr;
};
}

RT_REFLECT(ZerozaEngine::TouchScreenKeyboard)
{
    b.Describe("ZerozaEngine", "TouchScreenKeyboard", gCoreModuleImage, rt::kTypePublic);
    b.Field("m_Ptr", &ZerozaEngine::TouchScreenKeyboard::m_Ptr);
}

namespace
{
using namespace BindingTestTypes;

// The constructor native gets this by address, so the order and width of the fields are part of
// the call, and the switches are 32-bit values rather than bools. The tests fill it by position: {
// 12, 1, 0, 0, 0, 5 } is keyboard type 12 with autocorrection on, the next three switches off and
// a limit of 5 characters.
struct ConstructorArguments
{
    uint32_t keyboardType, autocorrection, multiline, secure, alert;
    int32_t characterLimit;
};

// Goes through c_str(), so the result ends at the first NUL; the tests of texts holding one build
// their strings from data() and size() instead. A null string gives a marker text, which keeps it
// apart from an empty one.
std::string Text(Str text)
{
    return text != nullptr ? std::string(ScriptingStringToCoreString(text).c_str()) : "<null>";
}

// The caller spells out the native's whole signature, as it can't be deduced from the member's
// name; a wrong one would still compile.
template<typename Function>
Function Keyboard(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.TouchScreenKeyboard", member);
}

class ManagedKeyboardTest : public ScriptingTest
{
protected:
    // The native part is destroyed before the delegate, and the delegate goes too because it is
    // shared through Instance() and would carry its state into the next test. m_Part is still 0 if
    // Open never ran or got no part, and then there is nothing to destroy.
    void TearDown() override
    {
        if (m_Part != 0)
            Keyboard<void (*)(intptr_t)>("Internal_Destroy")(m_Part);
        KeyboardDelegate::Destroy();
        ScriptingTest::TearDown();
    }

    // Does by hand what the managed constructor would: calls the native helper, then stores the
    // part it returns in a new wrapper. Call it once per test, since m_Part remembers a single
    // part and a second call would leave the first one undestroyed.
    Self Open(const ConstructorArguments& arguments, Str text, Str placeholder)
    {
        m_Part = Keyboard<intptr_t (*)(const ConstructorArguments*, Str, Str)>("TouchScreenKeyboard_InternalConstructorHelper")(&arguments, text,
                                                                                                                             placeholder);
        Self self = ScriptingObjectNew(ZerozaEngine::TouchScreenKeyboard::StaticClass());
        SetCachedPtrOnScriptingWrapper(self, reinterpret_cast<void*>(m_Part));
        return self;
    }

    // Kept apart from the wrapper because a test may null the wrapper's pointer, and TearDown must
    // still find the part.
    intptr_t m_Part = 0;
};

TEST_F(ManagedKeyboardTest, TheConstructorOpensTheKeyboardAndTheMembersReachIt)
{
    Self keyboard = Open({ 12, 1, 0, 0, 0, 5 }, nullptr, ScriptingStringNew("code"));
    ASSERT_NE(m_Part, 0);
    EXPECT_EQ(Keyboard<int32_t (*)(Self)>("get_status")(keyboard), 0) << "opened: visible";
    EXPECT_TRUE(Keyboard<bool (*)(Self)>("get_active")(keyboard));
    EXPECT_EQ(Text(Keyboard<Str (*)(Self)>("get_text")(keyboard)), "") << "a null text opens empty";

    Keyboard<void (*)(Self, Str)>("set_text")(keyboard, ScriptingStringNew("1234"));
    EXPECT_EQ(Text(Keyboard<Str (*)(Self)>("get_text")(keyboard)), "1234");
    // Replaces the limit of 5 given at opening. Only the stored limit is checked, not what becomes
    // of the four characters already there.
    Keyboard<void (*)(Self, int32_t)>("set_characterLimit")(keyboard, 3);
    EXPECT_EQ(KeyboardDelegate::Instance().characterLimit(), 3);

    EXPECT_TRUE(Keyboard<bool (*)(Self)>("get_canGetSelection")(keyboard));
    EXPECT_TRUE(Keyboard<bool (*)(Self)>("get_canSetSelection")(keyboard));
    // The selection natives take no keyboard and act on the current one. Start 1 and length 2 end
    // at 3, so the range fits whether the text still has four characters or was cut to the new
    // limit of 3.
    Keyboard<void (*)(int32_t, int32_t)>("SetSelection")(1, 2);
    // Neither value can come from the selection just set, so a call that writes nothing fails the
    // checks.
    int32_t start = -1, length = -1;
    Keyboard<void (*)(int32_t*, int32_t*)>("GetSelection")(&start, &length);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(length, 2);

    Keyboard<void (*)(Self, bool)>("set_active")(keyboard, false);
    EXPECT_EQ(Keyboard<int32_t (*)(Self)>("get_status")(keyboard), 3) << "hiding an open keyboard loses its focus";
}

// A text a script sets reads back whole, a NUL inside and all.
TEST_F(ManagedKeyboardTest, ATextHoldingANulReadsBackWhole)
{
    Self keyboard = Open({ 0, 1, 0, 0, 0, 0 }, ScriptingStringNew(""), ScriptingStringNew(""));
    // The array has six bytes with its terminator; the length of 5 passed below covers the two
    // letters, the NUL and the two letters after it.
    const char held[] = "ab\0cd";
    Keyboard<void (*)(Self, Str)>("set_text")(keyboard, ScriptingStringNewLength(held, 5));
    // The native side is checked before the managed read, so a failure tells whether the text was
    // cut on its way in or on its way out.
    EXPECT_EQ(KeyboardGetText(), std::string(held, 5));
    const core::string read = ScriptingStringToCoreString(Keyboard<Str (*)(Self)>("get_text")(keyboard));
    EXPECT_EQ(std::string(read.data(), read.size()), std::string(held, 5));
}

// So does the text a keyboard opens with.
TEST_F(ManagedKeyboardTest, AnInitialTextHoldingANulOpensWhole)
{
    const char held[] = "ab\0cd";
    Open({ 0, 1, 0, 0, 0, 0 }, ScriptingStringNewLength(held, 5), ScriptingStringNew(""));
    EXPECT_EQ(KeyboardGetText(), std::string(held, 5));
}

TEST_F(ManagedKeyboardTest, AKeyboardWithoutItsNativePartRaisesAndChangesNothing)
{
    Self keyboard = Open({ 0, 1, 0, 0, 0, 0 }, ScriptingStringNew("kept"), ScriptingStringNew(""));
    // Only the wrapper forgets the part; the keyboard itself stays open, which is why its text and
    // status can still be read at the end.
    SetCachedPtrOnScriptingWrapper(keyboard, nullptr);
    EXPECT_EQ(CatchManaged([&] { Keyboard<void (*)(Self, Str)>("set_text")(keyboard, ScriptingStringNew("lost")); }).className,
              "ArgumentNullException");
    EXPECT_EQ(CatchManaged([&] { Keyboard<void (*)(Self, bool)>("set_active")(keyboard, false); }).className, "ArgumentNullException");
    EXPECT_EQ(KeyboardGetText(), "kept");
    EXPECT_EQ(KeyboardGetStatus(), 0);
}

TEST_F(ScriptingTest, TheServiceNativesAnswerWhatThePlatformServicesDo)
{
    EXPECT_TRUE(InternalCall<bool (*)(int32_t)>("ZerozaEngine.Application::HasUserAuthorization")(0)) << "nothing asked";
    EXPECT_FALSE(InternalCall<bool (*)(int32_t)>("ZerozaEngine.Application::HasUserAuthorization")(1)) << "video";
    EXPECT_FALSE(InternalCall<bool (*)(int32_t)>("ZerozaEngine.Application::HasUserAuthorization")(2)) << "audio";

    // The answer is a managed wrapper around a native AsyncOperation, which is already done when
    // the call returns.
    Self request = InternalCall<Self (*)(int32_t)>("ZerozaEngine.Application::RequestUserAuthorization")(1);
    ASSERT_NE(request, nullptr);
    auto* operation = static_cast<AsyncOperation*>(GetCachedPtrFromScriptingWrapper(request));
    ASSERT_NE(operation, nullptr);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FALSE(operation->GetManagedWrapper().HasHandle()) << "a done operation does not hold its wrapper";
    // The test gives up the operation itself, and only after its last look at it.
    operation->Release();

    // The last character is two bytes in UTF-8, so the round trip also covers text beyond ASCII.
    InternalCall<void (*)(Str)>("ZerozaEngine.GUIUtility::set_systemCopyBuffer")(ScriptingStringNew("copied \xC3\xA9"));
    EXPECT_EQ(Text(InternalCall<Str (*)()>("ZerozaEngine.GUIUtility::get_systemCopyBuffer")()), "copied \xC3\xA9");

    SCHostSetNetworkInterfaces(std::vector<SCHostNetworkInterface>{ { "en0" } });
    EXPECT_EQ(InternalCall<int32_t (*)()>("ZerozaEngine.Application::get_internetReachability")(), 2);
    // Takes back the interface list set for the reachability check, so that later tests don't see
    // it.
    SCHostSetNetworkInterfaces(std::nullopt);
    EXPECT_EQ(InternalCall<int32_t (*)()>("ZerozaEngine.Application::get_systemLanguage")(), GetSystemLanguage());

    Arr joysticks = InternalCall<Arr (*)()>("ZerozaEngine.Input::GetJoystickNames")();
    ASSERT_NE(joysticks, nullptr);
    EXPECT_EQ(ScriptingArrayLength(joysticks), 0u);
}

// A URL a script opens is opened whole: one holding a NUL names no page and opens nothing.
TEST_F(ScriptingTest, OpenURLOpensTheWholeURLOrNothing)
{
    std::vector<std::string> opened;
    // Records each URL that gets as far as being opened. The policy holds a reference to the local
    // vector, so it must be removed before the test returns.
    UIApplication::sharedApplication().hostSetURLPolicy([&](const NSURL& url) {
        opened.push_back(url.absoluteString());
        return true;
    });
    const auto open = InternalCall<void (*)(Str)>("ZerozaEngine.Application::OpenURL");
    LogCapture log;
    open(ScriptingStringNew("https://example.org/a"));
    // The 20 characters before the NUL are a complete address by themselves, so a conversion that
    // stops there would open a page and add a second entry to the list. The length passed is the
    // array's size less its terminator, 26 - 1 = 25.
    const char held[] = "https://example.org/\0evil";
    open(ScriptingStringNewLength(held, int32_t(sizeof(held) - 1)));
    UIApplication::sharedApplication().hostSetURLPolicy(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a"});
    EXPECT_TRUE(log.Contains("a URL holding a NUL was refused"));
}

// The clipboard text crosses whole both ways, a NUL inside and all.
TEST_F(ScriptingTest, TheClipboardTextHoldingANulCrossesWhole)
{
    // The length is given because the constructor would otherwise stop at the NUL: 6 characters,
    // the NUL and 4 more make 11.
    const std::string copied("copied\0rest", 11);
    InternalCall<void (*)(Str)>("ZerozaEngine.GUIUtility::set_systemCopyBuffer")(
        ScriptingStringNewLength(copied.data(), int32_t(copied.size())));
    EXPECT_EQ(UIPasteboard::generalPasteboard().string(), copied) << "set by a script";

    // Differs from the text set above, so the read can't pass on what the first half left on the
    // clipboard.
    const std::string pasted("pasted\0rest", 11);
    UIPasteboard::generalPasteboard().setString(pasted);
    const core::string read = ScriptingStringToCoreString(InternalCall<Str (*)()>("ZerozaEngine.GUIUtility::get_systemCopyBuffer")());
    EXPECT_EQ(std::string(read.data(), read.size()), pasted) << "read by a script";
}

// Touches on a 100 x 200 point view, published by the frame step, as scripts read them.
class ScriptTouchesTest : public ScriptingTest
{
protected:
    // Platform input is started before the view joins the window, and TearDown shuts it down
    // before the scripting environment goes.
    void SetUp() override
    {
        ScriptingTest::SetUp();
        InitPlatformInput();
        window->addSubview(view);
    }
    void TearDown() override
    {
        ShutdownPlatformInput();
        ScriptingTest::TearDown();
    }
    // Takes touches the whole way to where scripts see them: the host queues them, one turn of the
    // run loop delivers them to the view, and the frame step publishes them. Without either of the
    // last two steps the touch count would not show them.
    void Begin(const UITouchSet& touches)
    {
        UIHostSendTouches(UITouchPhaseBegan, touches, touches);
        // The limit date is long past, so the loop takes one turn and doesn't wait for more.
        NSRunLoop::mainRunLoop().runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSince1970(0));
        ProcessFrameInput();
    }
    // The point is in window coordinates with y counted from the top. The view fills the window
    // from its origin, so the same numbers hold within the view.
    UITouchPtr Finger(double x, double y)
    {
        UITouch::Sample sample;
        sample.windowLocation = sample.preciseWindowLocation = {x, y};
        return std::make_shared<UITouch>(view, UITouchTypeDirect, sample);
    }

    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 200));
    std::shared_ptr<ZerozaView> view = std::make_shared<ZerozaView>(CGRectMake(0, 0, 100, 200));
};

// Scripts read the published touches and acceleration events by index; an
// index outside what is there is refused before anything is copied.
TEST_F(ScriptTouchesTest, TouchesAndAccelerationEventsAreReadOnlyWithinTheirCount)
{
    // Published positions count y from the bottom of the 200 point view: 200 - 150 = 50 for the
    // first finger and 200 - 20 = 180 for the second.
    Begin({Finger(10, 150), Finger(30, 20)});
    ASSERT_EQ(InternalCall<int32_t (*)()>("ZerozaEngine.Input::get_touchCount")(), 2);
    const std::string outside = "ArgumentException: Index out of bounds.";
    struct Case
    {
        int32_t index;
        std::string raised;
        float y;
    };
    // Index 2 is the first one past the two touches; the negative and extreme values catch a
    // bounds check that compares only one side or overflows. Where a case expects -7, the record
    // must be left as it was.
    const Case cases[] = {{0, "", 50}, {1, "", 180}, {2, outside, -7}, {-1, outside, -7}, {INT32_MIN, outside, -7}, {INT32_MAX, outside, -7}};
    for (const Case& c : cases)
    {
        TouchRecord touch;
        touch.positionY = -7;
        const RaisedException raised =
            CatchManaged([&] { InternalCall<void (*)(int32_t, TouchRecord*)>("ZerozaEngine.Input::GetTouch_Injected")(c.index, &touch); });
        EXPECT_EQ(raised.className.empty() ? "" : raised.className + ": " + raised.message, c.raised) << c.index;
        EXPECT_EQ(touch.positionY, c.y) << c.index;

        // No acceleration event was queued, so here even indices 0 and 1, which are good for
        // touches, must be refused.
        AccelerationEvent event;
        event.x = -7;
        const RaisedException refused = CatchManaged(
            [&] { InternalCall<void (*)(int32_t, AccelerationEvent*)>("ZerozaEngine.Input::GetAccelerationEvent_Injected")(c.index, &event); });
        EXPECT_EQ(refused.className + ": " + refused.message, outside) << "no events queued: " << c.index;
        EXPECT_EQ(event.x, -7) << c.index;
    }
    EXPECT_EQ(InternalCall<int32_t (*)()>("ZerozaEngine.Input::get_accelerationEventCount")(), 0);

    InternalCall<void (*)()>("ZerozaEngine.Input::ResetInputAxes")();
    EXPECT_EQ(InternalCall<int32_t (*)()>("ZerozaEngine.Input::get_touchCount")(), 0) << "a reset frees the touches";
}

// The device settings scripts read and set are the platform's.
TEST_F(ScriptingTest, InputDeviceSettingsAreThePlatformsOwn)
{
    // Trying both values means that a setter doing nothing fails for one of them, whatever the
    // setting was before.
    for (const bool on : {true, false})
    {
        InternalCall<void (*)(bool)>("ZerozaEngine.Input::set_multiTouchEnabled")(on);
        EXPECT_EQ(GetMultiTouchEnabled(), on);
        EXPECT_EQ(InternalCall<bool (*)()>("ZerozaEngine.Input::get_multiTouchEnabled")(), on);
        InternalCall<void (*)(bool)>("ZerozaEngine.Input::set_compensateSensors")(on);
        EXPECT_EQ(GetCompensateSensors(), on);
        EXPECT_EQ(InternalCall<bool (*)()>("ZerozaEngine.Input::get_compensateSensors")(), on);
    }
    // The loop ended with this off; the other tests expect it on unless they switch it themselves.
    SetCompensateSensors(true);
    EXPECT_EQ(InternalCall<bool (*)()>("ZerozaEngine.Input::get_touchPressureSupported")(), IsTouchPressureSupported());
    EXPECT_EQ(InternalCall<bool (*)()>("ZerozaEngine.Input::get_stylusTouchSupported")(), IsStylusTouchSupported());
    EXPECT_EQ(InternalCall<bool (*)()>("ZerozaEngine.Input::get_isGyroAvailable")(), IsGyroAvailable());
    EXPECT_EQ(InternalCall<int32_t (*)()>("ZerozaEngine.Input::get_deviceOrientation")(), GetDeviceOrientation());
    // Starts from values the call has to overwrite, so one that writes nothing shows.
    Vector3f acceleration(7, 7, 7);
    InternalCall<void (*)(Vector3f*)>("ZerozaEngine.Input::get_acceleration_Injected")(&acceleration);
    EXPECT_EQ(acceleration.x, GetCurrentAcceleration().x);
    EXPECT_EQ(acceleration.z, GetCurrentAcceleration().z);
}

// Like the other legacy reads, the joystick names are refused while only the new input system runs.
TEST_F(ScriptingTest, JoystickNamesAreRefusedWithoutLegacyInput)
{
    PlayerSettings settings(MemLabelId::Default);
    const struct
    {
        int32_t handler;
        std::string raised;
    } cases[] = {{0, ""}, {2, ""}, {1, "InvalidOperationException"}, {3, "InvalidOperationException"}};
    for (const auto& c : cases)
    {
        settings.activeInputHandler = c.handler;
        SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
        // Stays null if the call raises, which lets the last check tie the two together: an array
        // comes back exactly when no exception is expected.
        Arr names = nullptr;
        const RaisedException raised = CatchManaged([&] { names = InternalCall<Arr (*)()>("ZerozaEngine.Input::GetJoystickNames")(); });
        EXPECT_EQ(raised.className, c.raised) << c.handler;
        EXPECT_EQ(names != nullptr, c.raised.empty()) << c.handler;
    }
    // The context holds the address of a local, so it is cleared before the settings go out of
    // scope.
    SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
}

// A device whose every motion reading differs, so a call that reads the wrong one shows.
class DistinctMotionDevice : public CMMotionSampleSource
{
public:
    // Gives the same reading whatever time it is asked for, so the expected values don't depend on
    // when the poll happens.
    CMMotionSample sample(double) override
    {
        CMMotionSample sample;
        sample.rotationRate = {0.1, 0.2, 0.3};
        sample.gravity = {0.25, -0.5, -0.75};
        sample.userAcceleration = {1.5, 2.5, 3.5};
        // In the order x, y, z, w. The squares add up to about 0.95 rather than 1, so a read that
        // normalised the attitude would fail too.
        sample.attitude = {0.5, -0.5, 0.25, 0.625};
        return sample;
    }
};

// The one gyroscope as scripts reach it, running and read once, with the
// sensor axes as the device gives them.
class ScriptGyroscopeTest : public ScriptingTest
{
protected:
    // The source is in place before the gyroscope is switched on, and sensor compensation is off
    // so that the axes arrive unturned. The single poll at the end takes the reading that the
    // tests then ask for.
    void SetUp() override
    {
        ScriptingTest::SetUp();
        CMMotionManager::setSampleSource(std::make_shared<DistinctMotionDevice>());
        SetCompensateSensors(false);
        SetGyroEnabled(true);
        PollGyroscope();
    }
    // The settings a test registered were a local of its body and are gone by now, so their
    // address is cleared before any other call. The sensors are stopped before their sample source
    // is taken away.
    void TearDown() override
    {
        SetManagerInContext(ManagerContext::kPlayerSettings, nullptr);
        SetGyroEnabled(false);
        StopMotionSensors();
        CMMotionManager::setSampleSource(nullptr);
        SetCompensateSensors(true);
        ScriptingTest::TearDown();
    }
    template<typename Function>
    static Function Gyro(const char* member)
    {
        return MemberCall<Function>("ZerozaEngine.Gyroscope", member);
    }
};

// Every call takes a gyroscope index and ignores it: there is one gyroscope.
const int32_t kGyroIndices[] = {0, 5, -1, INT32_MIN, INT32_MAX};

TEST_F(ScriptGyroscopeTest, EveryIndexReadsTheOneGyroscopesMotion)
{
    using VectorCall = void (*)(int32_t, Vector3f*);
    const struct
    {
        const char* member;
        Vector3f expected;
    } cases[] = {
        {"rotationRate_Internal_Injected", {0.1f, 0.2f, 0.3f}},
        {"rotationRateUnbiased_Internal_Injected", {0.1f, 0.2f, 0.3f}},
        {"gravity_Internal_Injected", {0.25f, -0.5f, -0.75f}},
        {"userAcceleration_Internal_Injected", {1.5f, 2.5f, 3.5f}},
    };
    for (const auto& c : cases)
    {
        const VectorCall call = Gyro<VectorCall>(c.member);
        for (const int32_t index : kGyroIndices)
        {
            // No expected component is -9, so one left unwritten can't pass for a reading.
            Vector3f value(-9, -9, -9);
            call(index, &value);
            EXPECT_EQ(value, c.expected) << c.member << " " << index;
        }
    }

    const auto attitude = Gyro<void (*)(int32_t, Quaternionf*)>("attitude_Internal_Injected");
    for (const int32_t index : kGyroIndices)
    {
        Quaternionf value(-9, -9, -9, -9);
        attitude(index, &value);
        EXPECT_EQ(value.x, 0.5f) << index;
        EXPECT_EQ(value.y, -0.5f) << index;
        EXPECT_EQ(value.z, 0.25f) << index;
        EXPECT_EQ(value.w, 0.625f) << index;
    }
}

// Stopping and restarting the updates from a script is the legacy input's:
// with any input handling other than the legacy or both, nothing happens.
TEST_F(ScriptGyroscopeTest, ScriptsSwitchTheUpdatesOnlyWhileLegacyInputRuns)
{
    const auto setEnabled = Gyro<void (*)(int32_t, bool)>("setEnabled_Internal");
    const auto getEnabled = Gyro<bool (*)(int32_t)>("getEnabled_Internal");
    PlayerSettings settings(MemLabelId::Default);
    const struct
    {
        int32_t handler;
        bool switches;
    } cases[] = {{0, true}, {2, true}, {1, false}, {3, false}, {-1, false}};
    for (const auto& c : cases)
    {
        // The same settings object is reused, with the handler changed in each round: 0 and 2 let
        // scripts switch the updates, the other values don't.
        settings.activeInputHandler = c.handler;
        SetManagerInContext(ManagerContext::kPlayerSettings, &settings);
        for (const int32_t index : kGyroIndices)
        {
            // Each round needs a running gyroscope to start from; with it already off, the check
            // after switching off would prove nothing.
            ASSERT_TRUE(getEnabled(index)) << c.handler << " " << index;
            setEnabled(index, false);
            // With handler 1 the request is ignored and the gyroscope still runs, so true is
            // expected; with handler 0 it stops and false is.
            EXPECT_EQ(getEnabled(index), !c.switches) << c.handler << " " << index;
            EXPECT_EQ(IsGyroEnabled(), !c.switches) << c.handler << " " << index;
            // Brings the gyroscope back for the next index. Where scripts can't switch it this
            // does nothing either, but it never stopped, so the check below holds in both cases.
            setEnabled(index, true);
            EXPECT_TRUE(getEnabled(index)) << c.handler << " " << index;
        }
    }
}

// The interval a script sets is kept within the platform's bounds, and a NaN
// leaves the interval set before.
TEST_F(ScriptGyroscopeTest, TheUpdateIntervalIsTheOneGyroscopesAndNaNKeepsTheLast)
{
    const auto setInterval = Gyro<void (*)(int32_t, float)>("setUpdateInterval_Internal");
    const auto getInterval = Gyro<float (*)(int32_t)>("getUpdateInterval_Internal");
    const struct
    {
        int32_t index;
        // The rows build on each other, so their order matters: the first NaN must find the 0.5 of
        // the row before it, and -NAN the 1 that was left when 7 was cut to the upper bound. Both
        // 0.001 and minus infinity are raised to the lower bound.
        float asked, stored;
    } cases[] = {{0, 0.5f, 0.5f}, {5, NAN, 0.5f}, {-1, 0.25f, 0.25f}, {INT32_MIN, 7, 1}, {0, -NAN, 1}, {3, 0.001f, 0.016666668f}, {0, -INFINITY, 0.016666668f}};
    for (const auto& c : cases)
    {
        setInterval(c.index, c.asked);
        EXPECT_EQ(GetGyroUpdateInterval(), c.stored) << c.index << " " << c.asked;
        // Reading through every index after a write through just one shows that the interval isn't
        // kept per index: what is set with 5 or -1 is also what 0 reads.
        for (const int32_t index : kGyroIndices)
        {
            EXPECT_EQ(getInterval(index), c.stored) << c.asked << " read with " << index;
        }
    }
}
}
