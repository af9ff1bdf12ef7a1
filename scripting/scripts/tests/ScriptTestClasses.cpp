/*
 * Gives the test script classes their static storage and registers them with the runtime's
 * reflection, all in the one image gScriptTestsImage. Each RT_REFLECT block describes its class
 * first and then adds methods by name. ReturnType and GenericMethod name no method: they qualify
 * the one added just before, so moving a line can change what it applies to. The statics are
 * shared by all instances and nothing here resets them, so a test that reads them has to account
 * for earlier calls.
 */
#include "scripting/scripts/tests/ScriptTestClasses.h"

#include "sdk/runtime/corlib/Interfaces.h"

namespace ScriptTests {
// Constant-initialized, so it is ready before any dynamic initializer in another translation unit
// can refer to it.
constinit rt::Image gScriptTestsImage{"ScriptTests", "ScriptTests.dll"};
// Grows in call order: a base call and then a derived one leave
// "base.OnDisable;walker.OnDisable;".
std::string WalkerBase::s_Calls;
float Listener::s_Float;
int32_t Listener::s_Int;
std::string Listener::s_Text;
int32_t Listener::s_Nothing;
}  // namespace ScriptTests

using namespace ScriptTests;

RT_REFLECT(ScriptTests::WalkerBase) {
  b.Describe("ScriptTests", "WalkerBase", gScriptTestsImage, rt::kTypePublic);
  b.Method("OnDisable", &WalkerBase::OnDisable);
  b.Method("OnDestroy", &WalkerBase::OnDestroy);
}

RT_REFLECT(ScriptTests::Walker) {
  b.Describe("ScriptTests", "Walker", gScriptTestsImage, rt::kTypePublic);
  b.Method("Update", &Walker::Update);
  b.Method("Start", &Walker::Start);
  // Belongs to Start, whose C++ signature says only System::Object*.
  b.ReturnType(&System::Collections::IEnumerator::s_class);
  b.Method("LateUpdate", &Walker::LateUpdate);
  b.Method("FixedUpdate", &Walker::FixedUpdate);
  b.ReturnType(&System::Collections::IEnumerator::s_class);
  b.Method("OnEnable", &Walker::OnEnable);
  b.Method("OnDisable", &Walker::OnDisable);
  b.Method("OnAudioFilterRead", &Walker::OnAudioFilterRead);
  b.Method("OnRenderImage", &Walker::OnRenderImage);
  b.Method("OnPing", &Walker::OnPing);
  b.Method("OnHit", &Walker::OnHit);
  b.Method("OnPair", &Walker::OnPair);
  b.Method("OnQuiet", &Walker::OnQuiet);
  b.Method("OnBehave", &Walker::OnBehave);
  b.Method("OnNarrow", &Walker::OnNarrow);
  b.Method("OnGrab", &Walker::OnGrab);
}

RT_REFLECT(ScriptTests::ByRefEffects) {
  b.Describe("ScriptTests", "ByRefEffects", gScriptTestsImage, rt::kTypePublic);
  b.Method("OnRenderImage", &ByRefEffects::OnRenderImage);
}

RT_REFLECT(ScriptTests::GenericCallbacks) {
  b.Describe("ScriptTests", "GenericCallbacks", gScriptTestsImage, rt::kTypePublic);
  // A template has no address until it is instantiated; the next line marks the entry as generic.
  b.Method("Update", &GenericCallbacks::Update<System::Object*>);
  b.GenericMethod(true);
  // Before the plain overload: the runtime's first of a name wins within a class.
  b.Method("LateUpdate", &GenericCallbacks::LateUpdate<System::Object*>);
  b.GenericMethod(true);
  // The cast picks the plain member, since the name alone also matches the template.
  b.Method("LateUpdate", static_cast<void (GenericCallbacks::*)()>(&GenericCallbacks::LateUpdate));
  b.Method("OnDisable", &GenericCallbacks::OnDisable<System::Object*>);
  b.GenericMethod(true);
}

RT_REFLECT(ScriptTests::AbstractWalker) {
  b.Describe("ScriptTests", "AbstractWalker", gScriptTestsImage, rt::kTypePublic | rt::kTypeAbstract);
}

RT_REFLECT(ScriptTests::GenericWalker) {
  // The suffix is the metadata spelling for one type parameter.
  b.Describe("ScriptTests", "GenericWalker`1", gScriptTestsImage, rt::kTypePublic);
  b.GenericDefinition();
}

RT_REFLECT(ScriptTests::Plain) {
  b.Describe("ScriptTests", "Plain", gScriptTestsImage, rt::kTypePublic);
  b.Method("Update", &Plain::Update);
}

RT_REFLECT(ScriptTests::Preset) {
  b.Describe("ScriptTests", "Preset", gScriptTestsImage, rt::kTypePublic);
  b.Method("OnValidate", &Preset::OnValidate);
}

RT_REFLECT(ScriptTests::Listener) {
  b.Describe("ScriptTests", "Listener", gScriptTestsImage, rt::kTypePublic);
  b.Method("TakeFloat", &Listener::TakeFloat);
  b.Method("TakeInt", &Listener::TakeInt);
  b.Method("TakeText", &Listener::TakeText);
  b.Method("TakeNothing", &Listener::TakeNothing);
  b.Method("TakeTwo", &Listener::TakeTwo);
  b.Method("TakeRef", &Listener::TakeRef);
}
