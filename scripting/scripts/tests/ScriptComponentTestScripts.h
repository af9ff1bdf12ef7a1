#pragma once
// Script classes of the test image "ScriptTests.dll" that trace their life-cycle
// calls and coroutine steps into one list, as "<label> <event>".

#include <string>
#include <vector>

#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Attributes.h"
#include "sdk/runtime/fixture/CoreModule.h"

class MonoBehaviour;

namespace LifeTests {

std::vector<std::string>& Trace();

class Traced : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(Traced, ZerozaEngine::MonoBehaviour)

 public:
  void Record(const char* event);
  ::MonoBehaviour* Native() const { return static_cast<::MonoBehaviour*>(m_CachedPtr); }
  System::Object* Routine(System::Object* sequence) { return sequence; }  // an IEnumerator
  System::String* label;
  // Run after every traced event when set.
  static void (*s_OnEvent)(Traced* self, const std::string& event);
};

class Lifecycle : public Traced {
  RT_CLASS(Lifecycle, Traced)

 public:
  void Awake() { Record("Awake"); }
  void OnEnable() { Record("OnEnable"); }
  void Start() { Record("Start"); }
  void Update() { Record("Update"); }
  void FixedUpdate() { Record("FixedUpdate"); }
  void LateUpdate() { Record("LateUpdate"); }
  void OnDisable() { Record("OnDisable"); }
  void OnDestroy() { Record("OnDestroy"); }
  void OnRenderObject() { Record("OnRenderObject"); }
  void OnPoke() { Record("OnPoke"); }
  void Ring() { Record("Ring"); }
  void OnCount(int32_t count) { Record(("OnCount " + std::to_string(count)).c_str()); }
  System::Object* OnSpin();  // an IEnumerator: one frame wait
};

// Takes the values of engine messages as System.Object; each one is shown to
// the hook while the call runs.
class LooseHandler : public Traced {
  RT_CLASS(LooseHandler, Traced)

 public:
  void OnCount(System::Object* value) { s_OnValue(this, "OnCount", value); }
  void OnScale(System::Object* value) { s_OnValue(this, "OnScale", value); }
  void OnFlag(System::Object* value) { s_OnValue(this, "OnFlag", value); }
  static void (*s_OnValue)(LooseHandler* self, const char* message, System::Object* value);
};

// Updated before scripts of the default order.
class EarlyLifecycle : public Lifecycle {
  RT_CLASS(EarlyLifecycle, Lifecycle)
};

class LateOnly : public Traced {
  RT_CLASS(LateOnly, Traced)

 public:
  void LateUpdate() { Record("LateUpdate"); }
};

class NoUpdates : public Traced {
  RT_CLASS(NoUpdates, Traced)

 public:
  void Awake() { Record("Awake"); }
  void OnEnable() { Record("OnEnable"); }
  void Start() { Record("Start"); }
};

// Handles a message that has a bit in the game object's message mask.
class Watcher : public Traced {
  RT_CLASS(Watcher, Traced)

 public:
  void OnWillRenderObject() { Record("OnWillRenderObject"); }
};

class Asset : public ZerozaEngine::ScriptableObject {
  RT_CLASS(Asset, ZerozaEngine::ScriptableObject)

 public:
  void Awake() { Record("Awake"); }
  void OnEnable() { Record("OnEnable"); }
  void OnDisable() { Record("OnDisable"); }
  void OnDestroy() { Record("OnDestroy"); }
  ::MonoBehaviour* Native() const { return static_cast<::MonoBehaviour*>(m_CachedPtr); }
  // Run after every traced event when set.
  static void (*s_OnEvent)(Asset* self, const std::string& event);

 private:
  void Record(const char* event);
};

// Draws GUI and filters its camera's image; traces which textures arrived.
class Effects : public Traced {
  RT_CLASS(Effects, Traced)

 public:
  void Awake() { Record("Awake"); }
  void OnEnable() { Record("OnEnable"); }
  void Start() { Record("Start"); }
  void OnDisable() { Record("OnDisable"); }
  void OnGUI() { Record("OnGUI"); }
  void OnRenderImage(System::Object* source, System::Object* destination);
};

// Stands in for any of the image-effect attributes in the tests that point one at it.
class EffectMarker final : public System::Attribute {
  RT_CLASS(EffectMarker, System::Attribute)
};

// An image effect whose OnRenderImage carries EffectMarker.
class MarkedEffects : public Traced {
  RT_CLASS(MarkedEffects, Traced)

 public:
  void OnRenderImage(System::Object*, System::Object*) { Record("OnRenderImage"); }
};

// Yields its values in turn, tracing "<label> step <n>" at every MoveNext.
class Sequence final : public System::Object {
  RT_CLASS(Sequence, System::Object)

 public:
  bool MoveNext();
  System::Object* get_Current();
  void Reset() {}
  System::String* label;
  System::Object* v0;
  System::Object* v1;
  System::Object* v2;
  int32_t count;
  int32_t index;
  System::Object* current;
  // Run after every traced step when set.
  static void (*s_OnStep)(Sequence* self, int32_t step);
  // Run whenever the engine reads Current, when set.
  static void (*s_OnCurrent)(Sequence* self);
};

// A script that is also an enumerator, found by interface queries.
class Countdown : public Traced {
  RT_CLASS(Countdown, Traced)

 public:
  bool MoveNext() { return false; }
  System::Object* get_Current() { return nullptr; }
  void Reset() {}
};

class Runner : public Traced {
  RT_CLASS(Runner, Traced)

 public:
  System::Object* Start();  // an IEnumerator: s_StartRoutine, or null
  void Update() { Record("Update"); }
  static Sequence* s_StartRoutine;
};

}  // namespace LifeTests
