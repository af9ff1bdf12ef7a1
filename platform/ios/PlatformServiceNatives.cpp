// The internal calls of the managed Application, GUIUtility, Input and
// Gyroscope members that the platform services, the touches and the motion
// sensors answer.
#include <algorithm>
#include <climits>

#include "bindings/frame/ScriptingArguments.h"
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "bindings/input/LegacyInputCheck.h"
#include "core/log/Log.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "files/platform/SystemLanguage.h"
#include "objects/managers/AsyncOperation.h"
#include "objects/settings/PlayerSettings.h"
#include "platform/ios/MotionSensors.h"
#include "platform/ios/PlatformServices.h"
#include "platform/ios/TouchInput.h"
#include "scripting/calls/ScriptingExceptions.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
// Converts the managed string, checks it and passes it to the global function of the same name.
// The leading :: in that call is needed, because plain lookup would stop at this function.
void OpenURL(ScriptingStringPtr url)
{
    ScriptingStringArgument argument(url);
    const core::string& text = argument.EnsureConverted();
    // Cut at a NUL, the URL would open the page named by the part before it.
    if (text.find('\0') != core::string::npos)
    {
        // The script sees no exception: the refusal is logged and the call returns as usual.
        LogFormat(kLogError, "Application.OpenURL: a URL holding a NUL was refused");
        return;
    }
    ::OpenURL(text.c_str());
}

bool HasUserAuthorization(int32_t mode)
{
    // Status 1 alone counts as authorised; every other status, undecided or denied alike, answers
    // false.
    return GetCaptureAuthorizationStatus(mode) == 1;
}

// The operation is done when it is made, so the wrapper holds its only
// reference and no completion has to keep the wrapper alive.
ScriptingObjectPtr RequestUserAuthorization(int32_t mode)
{
    const CoreScriptingClasses* classes = GetCoreScriptingClasses();
    // Without the managed class no wrapper can be made, so the script gets null and no native
    // operation is created that nothing would own.
    if (classes == nullptr || classes->asyncOperation == nullptr)
        return nullptr;
    // The wrapper is made first and the operation goes straight into its cached pointer, so the
    // operation has an owner as soon as it exists. In the other order, a failure to make the
    // wrapper would leave the operation behind.
    ScriptingObjectPtr wrapper = ScriptingObjectNew(classes->asyncOperation);
    SetCachedPtrOnScriptingWrapper(wrapper, CreateCaptureAuthOperation(mode));
    return wrapper;
}

int32_t get_internetReachability()
{
    // The number goes to the script unchanged, so the service and the managed side must agree on
    // its meaning.
    return GetInternetReachability();
}

int32_t get_systemLanguage()
{
    return GetSystemLanguage();
}

ScriptingStringPtr get_systemCopyBuffer()
{
    const core::string text = GetClipboardText();
    // The length is passed explicitly, so a NUL inside the text does not end it: "a", NUL, "b"
    // arrives as 3 characters. Managed lengths are 32-bit signed, so a longer text is cut at
    // INT32_MAX bytes instead of turning into a negative length.
    return ScriptingStringNewLength(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX)));
}

void set_systemCopyBuffer(ScriptingStringPtr text)
{
    ScriptingStringArgument argument(text);
    // Hands over the converted string whole, not as a C string, and unlike OpenURL accepts a NUL
    // inside it.
    SetClipboardText(argument.EnsureConverted());
}

// This player knows no legacy joysticks: game controllers reach scripts as
// input devices. Refused like every legacy read while only those run.
ScriptingArrayPtr GetJoystickNames()
{
    // The body reports an error by filling `exception` and returning, not by a C++ throw;
    // RunWrapper supplies the slot.
    return RunWrapper([&](ScriptingExceptionPtr& exception) -> ScriptingArrayPtr {
        if (RefuseWithoutLegacyInput(exception))
            return nullptr;
        // An empty array, not null, so a script can loop over the names without a null check.
        return NativeStringArrayToScriptingArray(dynamic_array<core::string>(MemLabelId::DynamicArray));
    });
}

void ResetInputAxes()
{
    ResetPlatformInput();
}

// The index is the script's: only published touches are read.
void GetTouch_Injected(int32_t index, TouchRecord* out)
{
    // The range is tested first, so a script's wrong index and a touch that could not be read give
    // different messages. With two touches, 0 and 1 pass, while 2 and -1 are out of bounds. After
    // either exception `out` holds nothing to rely on.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (index < 0 || index >= GetTouchCount())
            exception = ScriptingCreateArgumentException("Index out of bounds.");
        else if (!GetTouch(index, *out))
            exception = ScriptingCreateArgumentException("Internal error.");
    });
}

void GetAccelerationEvent_Injected(int32_t index, AccelerationEvent* out)
{
    // The range check is left to GetAccelerationEvent, so any failure it reports reaches the
    // script as an index out of bounds.
    RunWrapper([&](ScriptingExceptionPtr& exception) {
        if (!GetAccelerationEvent(index, *out))
            exception = ScriptingCreateArgumentException("Index out of bounds.");
    });
}

// These one-line members go straight to the services, without RunWrapper, and so set no script
// exception themselves.
int32_t get_touchCount() { return GetTouchCount(); }
bool get_touchPressureSupported() { return IsTouchPressureSupported(); }
bool get_stylusTouchSupported() { return IsStylusTouchSupported(); }
bool get_multiTouchEnabled() { return GetMultiTouchEnabled(); }
void set_multiTouchEnabled(bool enabled) { SetMultiTouchEnabled(enabled); }
bool get_isGyroAvailable() { return IsGyroAvailable(); }
int32_t get_deviceOrientation() { return GetDeviceOrientation(); }
// The vector is written through `out` with no null check, so the caller must supply the storage.
// The gyroscope members below return their vectors and the quaternion in the same way.
void get_acceleration_Injected(Vector3f* out) { *out = GetCurrentAcceleration(); }
bool get_compensateSensors() { return GetCompensateSensors(); }
void set_compensateSensors(bool compensate) { SetCompensateSensors(compensate); }
int32_t get_accelerationEventCount() { return GetAccelerationEventCount(); }

// A phone has one gyroscope: every index the script passes reads it.
void rotationRate_Internal_Injected(int32_t, Vector3f* out) { *out = GetGyroRotationRate(); }
// The unnamed index has to stay in the signature, since the managed call passes it ahead of the
// out pointer.
void rotationRateUnbiased_Internal_Injected(int32_t, Vector3f* out) { *out = GetGyroRotationRateUnbiased(); }
void gravity_Internal_Injected(int32_t, Vector3f* out) { *out = GetGravity(); }
void userAcceleration_Internal_Injected(int32_t, Vector3f* out) { *out = GetUserAcceleration(); }
void attitude_Internal_Injected(int32_t, Quaternionf* out) { *out = GetAttitude(); }
bool getEnabled_Internal(int32_t) { return IsGyroEnabled(); }
// The result is narrowed to float for the managed member, while the setter widens its float to
// double, which loses nothing. An interval set elsewhere as a double can therefore read back
// slightly rounded.
float getUpdateInterval_Internal(int32_t) { return float(GetGyroUpdateInterval()); }
// The platform keeps the interval it had for a NaN.
void setUpdateInterval_Internal(int32_t, float seconds) { SetGyroUpdateInterval(seconds); }

// The platform switches the updates only while the legacy input runs.
void setEnabled_Internal(int32_t, bool enabled) { SetGyroUpdatesFromScript(enabled); }

// Pairs the full managed name of each member with the native function that answers it. The text
// must match the managed namespace, class and method exactly, and the parameters must match the
// managed declaration, since a string gives the C++ compiler nothing to check. A new member needs
// both a function above and a row here. &OpenURL takes the function of this namespace, because
// lookup finds it before the global one.
ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Gyroscope::rotationRate_Internal_Injected", Entry(&rotationRate_Internal_Injected)},
    {"ZerozaEngine.Gyroscope::rotationRateUnbiased_Internal_Injected", Entry(&rotationRateUnbiased_Internal_Injected)},
    {"ZerozaEngine.Gyroscope::gravity_Internal_Injected", Entry(&gravity_Internal_Injected)},
    {"ZerozaEngine.Gyroscope::userAcceleration_Internal_Injected", Entry(&userAcceleration_Internal_Injected)},
    {"ZerozaEngine.Gyroscope::attitude_Internal_Injected", Entry(&attitude_Internal_Injected)},
    {"ZerozaEngine.Gyroscope::getEnabled_Internal", Entry(&getEnabled_Internal)},
    {"ZerozaEngine.Gyroscope::setEnabled_Internal", Entry(&setEnabled_Internal)},
    {"ZerozaEngine.Gyroscope::getUpdateInterval_Internal", Entry(&getUpdateInterval_Internal)},
    {"ZerozaEngine.Gyroscope::setUpdateInterval_Internal", Entry(&setUpdateInterval_Internal)},
    {"ZerozaEngine.Application::OpenURL", Entry(&OpenURL)},
    {"ZerozaEngine.Application::HasUserAuthorization", Entry(&HasUserAuthorization)},
    {"ZerozaEngine.Application::RequestUserAuthorization", Entry(&RequestUserAuthorization)},
    {"ZerozaEngine.Application::get_internetReachability", Entry(&get_internetReachability)},
    {"ZerozaEngine.Application::get_systemLanguage", Entry(&get_systemLanguage)},
    {"ZerozaEngine.GUIUtility::get_systemCopyBuffer", Entry(&get_systemCopyBuffer)},
    {"ZerozaEngine.GUIUtility::set_systemCopyBuffer", Entry(&set_systemCopyBuffer)},
    {"ZerozaEngine.Input::ResetInputAxes", Entry(&ResetInputAxes)},
    {"ZerozaEngine.Input::GetJoystickNames", Entry(&GetJoystickNames)},
    {"ZerozaEngine.Input::GetTouch_Injected", Entry(&GetTouch_Injected)},
    {"ZerozaEngine.Input::GetAccelerationEvent_Injected", Entry(&GetAccelerationEvent_Injected)},
    {"ZerozaEngine.Input::get_touchCount", Entry(&get_touchCount)},
    {"ZerozaEngine.Input::get_touchPressureSupported", Entry(&get_touchPressureSupported)},
    {"ZerozaEngine.Input::get_stylusTouchSupported", Entry(&get_stylusTouchSupported)},
    {"ZerozaEngine.Input::get_multiTouchEnabled", Entry(&get_multiTouchEnabled)},
    {"ZerozaEngine.Input::set_multiTouchEnabled", Entry(&set_multiTouchEnabled)},
    {"ZerozaEngine.Input::get_isGyroAvailable", Entry(&get_isGyroAvailable)},
    {"ZerozaEngine.Input::get_deviceOrientation", Entry(&get_deviceOrientation)},
    {"ZerozaEngine.Input::get_acceleration_Injected", Entry(&get_acceleration_Injected)},
    {"ZerozaEngine.Input::get_compensateSensors", Entry(&get_compensateSensors)},
    {"ZerozaEngine.Input::set_compensateSensors", Entry(&set_compensateSensors)},
    {"ZerozaEngine.Input::get_accelerationEventCount", Entry(&get_accelerationEventCount)},
};
}
