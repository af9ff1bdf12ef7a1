/*
 * Implements the callbacks of two small engine modules and registers their classes under the names
 * and images by which the tests look them up. The callbacks give results a test can predict: a
 * string length, a thrown exception, or arguments kept in static fields for reading afterwards.
 */
#include "scripting/scripts/tests/ModuleAssemblyStandIns.h"

namespace ModuleStandIns {
// constinit guarantees constant initialisation, so both images exist before any dynamic
// initialiser that refers to them runs.
constinit rt::Image gImguiImage{"ZerozaEngine.IMGUIModule", "ZerozaEngine.IMGUIModule.dll"};
constinit rt::Image gXRImage{"ZerozaEngine.XRModule", "ZerozaEngine.XRModule.dll"};
uint64_t InputDevices::s_DeviceId = 0;
int32_t InputDevices::s_Change = 0;

int32_t GUITargetAttribute::GetGUITargetAttrValue(System::Object*, System::String* method)
{
    const std::string name = method->ToUtf8();
    if (name == "boom")
        rt::ThrowInvalidOperation("no target");
    // Counts UTF-8 bytes, not characters: "window" gives 6, and an empty name gives 0.
    return static_cast<int32_t>(name.size());
}

bool GUIUtility::EndGUIFromException(System::Object* exception)
{
    if (exception == nullptr)
        rt::ThrowInvalidOperation("no exception");
    return true;
}

void InputDevices::InvokeConnectionEvent(uint64_t deviceId, int32_t change)
{
    // The values stay until the next call overwrites them; nothing here resets them.
    s_DeviceId = deviceId;
    s_Change = change;
}
}  // namespace ModuleStandIns

using namespace ModuleStandIns;

RT_REFLECT(ModuleStandIns::GUIContent) {
  b.Describe("ZerozaEngine", "GUIContent", gImguiImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("m_Text", &GUIContent::m_Text);
  b.Field("m_Image", &GUIContent::m_Image);
  b.Field("m_Tooltip", &GUIContent::m_Tooltip);
}
RT_REFLECT(ModuleStandIns::GUIStyle) {
  b.Describe("ZerozaEngine", "GUIStyle", gImguiImage, rt::kTypePublic | rt::kTypeSealed);
}
RT_REFLECT(ModuleStandIns::GUITargetAttribute) {
  b.Describe("ZerozaEngine", "GUITargetAttribute", gImguiImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("GetGUITargetAttrValue", &GUITargetAttribute::GetGUITargetAttrValue);
}
RT_REFLECT(ModuleStandIns::GUIUtility) {
  b.Describe("ZerozaEngine", "GUIUtility", gImguiImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("EndGUIFromException", &GUIUtility::EndGUIFromException);
}
RT_REFLECT(ModuleStandIns::InputDevices) {
  b.Describe("ZerozaEngine.XR", "InputDevices", gXRImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("InvokeConnectionEvent", &InputDevices::InvokeConnectionEvent);
}
