#pragma once
// Script classes of the test image "ScriptTests.dll": engine callbacks with good
// and bad signatures, overrides across a class chain, and classes of every kind.

#include <string>

#include "sdk/runtime/String.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace ScriptTests {

extern rt::Image gScriptTestsImage;

class WalkerBase : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(WalkerBase, ZerozaEngine::MonoBehaviour)

 public:
  void OnDisable() { s_Calls += "base.OnDisable;"; }
  void OnDestroy() {}
  static std::string s_Calls;
};

class Walker : public WalkerBase {
  RT_CLASS(Walker, WalkerBase)

 public:
  void Update() {}
  System::Object* Start() { return nullptr; }         // an IEnumerator
  void LateUpdate(int32_t) {}                         // takes a parameter
  System::Object* FixedUpdate() { return nullptr; }   // an IEnumerator
  static void OnEnable() {}                           // static: never a callback
  void OnDisable() { s_Calls += "walker.OnDisable;"; }
  void OnAudioFilterRead(rt::Array<float>, int32_t) {}
  void OnRenderImage(int32_t, int32_t) {}             // wrong parameter types
  void OnPing(int32_t) {}                             // message without a parameter
  void OnHit(System::Object*) {}
  void OnPair(int32_t, int32_t) {}
  void OnQuiet() {}
  void OnBehave(ZerozaEngine::Behaviour*) {}     // a base class of the message's type
  void OnNarrow(ZerozaEngine::MonoBehaviour*) {}  // a class derived from the message's type
  void OnGrab(System::Object*&) {}                // by reference, though of the class that takes anything
};

// An image effect taking both textures by reference.
class ByRefEffects : public WalkerBase {
  RT_CLASS(ByRefEffects, WalkerBase)

 public:
  void OnRenderImage(System::Object*&, System::Object*&) {}
};

// Open generic methods named as callbacks, beside plain ones: no type argument
// could be given for them.
class GenericCallbacks : public WalkerBase {
  RT_CLASS(GenericCallbacks, WalkerBase)

 public:
  template <class T>
  void Update() {}
  template <class T>
  void LateUpdate() {}
  void LateUpdate() {}
  template <class T>
  void OnDisable() {}
};

class AbstractWalker : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(AbstractWalker, ZerozaEngine::MonoBehaviour)
};

class GenericWalker : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(GenericWalker, ZerozaEngine::MonoBehaviour)
};

class Plain : public System::Object {
  RT_CLASS(Plain, System::Object)

 public:
  void Update() {}
};

class Preset : public ZerozaEngine::ScriptableObject {
  RT_CLASS(Preset, ZerozaEngine::ScriptableObject)

 public:
  void OnValidate() {}
};

// Records what single-argument calls delivered.
class Listener : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(Listener, ZerozaEngine::MonoBehaviour)

 public:
  void TakeFloat(float value) { s_Float = value; }
  void TakeInt(int32_t value) { s_Int = value; }
  void TakeText(System::String* text) { s_Text = text->ToUtf8(); }
  void TakeNothing() { ++s_Nothing; }
  void TakeTwo(int32_t, int32_t) {}
  void TakeRef(int32_t&) {}

  static float s_Float;
  static int32_t s_Int;
  static std::string s_Text;
  static int32_t s_Nothing;
};

}  // namespace ScriptTests
