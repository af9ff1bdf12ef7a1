// The internal calls of the managed Application, GUIUtility and Input members
// that the platform services answer.
#include "bindings/frame/ScriptingArguments.h"
#include "bindings/frame/ScriptingArrays.h"
#include "bindings/frame/WrapperFrame.h"
#include "core/scripting/InternalCallDeclaration.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "files/platform/SystemLanguage.h"
#include "objects/managers/AsyncOperation.h"
#include "platform/ios/PlatformServices.h"
#include "scripting/classes/CoreScriptingClasses.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"

namespace
{
void OpenURL(ScriptingStringPtr url)
{
    ScriptingStringArgument argument(url);
    ::OpenURL(argument.EnsureConverted().c_str());
}

bool HasUserAuthorization(int32_t mode)
{
    return GetCaptureAuthorizationStatus(mode) == 1;
}

// The operation is done when it is made, so the wrapper holds its only
// reference and no completion has to keep the wrapper alive.
ScriptingObjectPtr RequestUserAuthorization(int32_t mode)
{
    const CoreScriptingClasses* classes = GetCoreScriptingClasses();
    if (classes == nullptr || classes->asyncOperation == nullptr)
        return nullptr;
    ScriptingObjectPtr wrapper = ScriptingObjectNew(classes->asyncOperation);
    SetCachedPtrOnScriptingWrapper(wrapper, CreateCaptureAuthOperation(mode));
    return wrapper;
}

int32_t get_internetReachability()
{
    return GetInternetReachability();
}

int32_t get_systemLanguage()
{
    return GetSystemLanguage();
}

ScriptingStringPtr get_systemCopyBuffer()
{
    return ScriptingStringNew(GetClipboardText().c_str());
}

void set_systemCopyBuffer(ScriptingStringPtr text)
{
    ScriptingStringArgument argument(text);
    SetClipboardText(argument.EnsureConverted());
}

// This player knows no legacy joysticks: game controllers reach scripts as input devices.
ScriptingArrayPtr GetJoystickNames()
{
    return NativeStringArrayToScriptingArray(dynamic_array<core::string>(MemLabelId::DynamicArray));
}

ScriptingInternalCall s_Calls[] = {
    {"ZerozaEngine.Application::OpenURL", Entry(&OpenURL)},
    {"ZerozaEngine.Application::HasUserAuthorization", Entry(&HasUserAuthorization)},
    {"ZerozaEngine.Application::RequestUserAuthorization", Entry(&RequestUserAuthorization)},
    {"ZerozaEngine.Application::get_internetReachability", Entry(&get_internetReachability)},
    {"ZerozaEngine.Application::get_systemLanguage", Entry(&get_systemLanguage)},
    {"ZerozaEngine.GUIUtility::get_systemCopyBuffer", Entry(&get_systemCopyBuffer)},
    {"ZerozaEngine.GUIUtility::set_systemCopyBuffer", Entry(&set_systemCopyBuffer)},
    {"ZerozaEngine.Input::GetJoystickNames", Entry(&GetJoystickNames)},
};
}
