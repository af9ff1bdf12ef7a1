#pragma once
// Stand-ins for two engine module assemblies, "ZerozaEngine.IMGUIModule.dll" and
// "ZerozaEngine.XRModule.dll", with the classes and callbacks their tables name.

#include <cstdint>

#include "sdk/runtime/String.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace ModuleStandIns {

class GUIContent final : public System::Object {
  RT_CLASS(GUIContent, System::Object)

 public:
  System::String* m_Text;
  System::Object* m_Image;
  System::String* m_Tooltip;
};

class GUIStyle final : public System::Object {
  RT_CLASS(GUIStyle, System::Object)
};

class GUITargetAttribute final : public System::Object {
  RT_CLASS(GUITargetAttribute, System::Object)

 public:
  // The method name's length; throws for "boom".
  static int32_t GetGUITargetAttrValue(System::Object* type, System::String* method);
};

class GUIUtility final : public System::Object {
  RT_CLASS(GUIUtility, System::Object)

 public:
  // True for a non-null exception; throws for a null one.
  static bool EndGUIFromException(System::Object* exception);
};

class InputDevices final : public System::Object {
  RT_CLASS(InputDevices, System::Object)

 public:
  static void InvokeConnectionEvent(uint64_t deviceId, int32_t change);
  static uint64_t s_DeviceId;
  static int32_t s_Change;
};

}  // namespace ModuleStandIns
