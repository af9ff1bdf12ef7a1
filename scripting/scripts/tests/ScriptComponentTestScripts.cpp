/*
 * Implements the traced script classes and describes them to the runtime's reflection. Life-cycle
 * methods push an entry onto the one list behind Trace and then call a static hook, if set, which
 * lets a test act in the middle of an engine call. The RT_REFLECT blocks list the methods and
 * fields the engine can look up by name, so a change to a class's methods needs the same change in
 * its block. Sequence serves as the coroutine body, and its steps land in the same list as the
 * life-cycle events.
 */
#include "scripting/scripts/tests/ScriptComponentTestScripts.h"

#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/runtime/corlib/Interfaces.h"

namespace LifeTests {

// A function-local static exists from the first call, whatever order other static initializers run
// in. It is returned by reference so that callers can append to it or swap it out.
std::vector<std::string>& Trace()
{
    static std::vector<std::string> trace;
    return trace;
}

void (*Traced::s_OnEvent)(Traced* self, const std::string& event) = nullptr;
Sequence* Runner::s_StartRoutine = nullptr;
// Has to be set before a LooseHandler gets one of its messages: the handlers call it without a
// null check.
void (*LooseHandler::s_OnValue)(LooseHandler* self, const char* message, System::Object* value) = nullptr;
void (*Sequence::s_OnStep)(Sequence* self, int32_t step) = nullptr;
void (*Sequence::s_OnCurrent)(Sequence* self) = nullptr;
void (*Asset::s_OnEvent)(Asset* self, const std::string& event) = nullptr;

// The entry is pushed before the hook runs, so events the hook causes follow it: a hook that
// disables its script on Awake gives "quitter Awake", then "quitter OnDisable". A script without a
// label traces as "?". Nothing touches the instance after the hook, which may destroy the
// component.
void Traced::Record(const char* event)
{
    const std::string entry = (label != nullptr ? label->ToUtf8() : std::string("?")) + " " + event;
    Trace().push_back(entry);
    if (s_OnEvent != nullptr)
        s_OnEvent(this, event);
}

// Assets carry no label, so two of them in one test cannot be told apart in the trace.
void Asset::Record(const char* event)
{
    Trace().push_back(std::string("asset ") + event);
    if (s_OnEvent != nullptr)
        s_OnEvent(this, event);
}

System::Object* Lifecycle::OnSpin()
{
    Record("OnSpin");
    // With count 1 and v0 left null, the first MoveNext yields null and the second ends the
    // routine. It shares the script's label, so its steps trace as "s step 0" and "s step 1" for a
    // script labelled "s".
    auto* spin = rt::New<Sequence>();
    spin->label = label;
    spin->count = 1;
    return spin;
}

void Effects::OnRenderImage(System::Object* source, System::Object* destination)
{
    // The plain entry needs two different, non-null textures; a missing one, or the same object
    // passed twice, gives the other entry.
    Record(source != nullptr && destination != nullptr && source != destination ? "OnRenderImage" : "OnRenderImage without textures");
}

// The index counts the values yielded so far, and the final call that returns false is traced too,
// so a full run leaves count + 1 entries. With count 1: the first call traces step 0, sets current
// to v0 and moves index to 1; the second traces step 1 and ends. The label must be set, as it is
// read without a check.
bool Sequence::MoveNext()
{
    Trace().push_back(label->ToUtf8() + " step " + std::to_string(index));
    // Runs before the bounds check and before the value is fetched, so a hook that changes count
    // or the values affects this very step.
    if (s_OnStep != nullptr)
        s_OnStep(this, index);
    if (index >= count)
        return false;
    System::Object* values[] = {v0, v1, v2};
    current = values[index++];
    return true;
}

System::Object* Sequence::get_Current()
{
    // Runs before the field is read, so a hook may still replace the value that is returned.
    if (s_OnCurrent != nullptr)
        s_OnCurrent(this);
    return current;
}

System::Object* Runner::Start()
{
    Record("Start");
    // Every Runner hands out this same object, so two of them started with one routine would
    // advance the same index.
    return s_StartRoutine;
}

}  // namespace LifeTests

using namespace LifeTests;
using ScriptTests::gScriptTestsImage;

RT_REFLECT(LifeTests::Traced) {
  b.Describe("LifeTests", "Traced", gScriptTestsImage, rt::kTypePublic);
  b.Field("label", &Traced::label);
  b.Method("Routine", &Traced::Routine);
  // Applies to the method described last, Routine, whose C++ signature says only System::Object.
  b.ReturnType(&System::Collections::IEnumerator::s_class);
}

RT_REFLECT(LifeTests::Lifecycle) {
  b.Describe("LifeTests", "Lifecycle", gScriptTestsImage, rt::kTypePublic);
  b.Method("Awake", &Lifecycle::Awake);
  b.Method("OnEnable", &Lifecycle::OnEnable);
  b.Method("Start", &Lifecycle::Start);
  b.Method("Update", &Lifecycle::Update);
  b.Method("FixedUpdate", &Lifecycle::FixedUpdate);
  b.Method("LateUpdate", &Lifecycle::LateUpdate);
  b.Method("OnDisable", &Lifecycle::OnDisable);
  b.Method("OnDestroy", &Lifecycle::OnDestroy);
  b.Method("OnRenderObject", &Lifecycle::OnRenderObject);
  b.Method("OnPoke", &Lifecycle::OnPoke);
  b.Method("Ring", &Lifecycle::Ring);
  b.Method("OnCount", &Lifecycle::OnCount);
  b.Method("OnSpin", &Lifecycle::OnSpin);
  b.ReturnType(&System::Collections::IEnumerator::s_class);
}

RT_REFLECT(LifeTests::LooseHandler) {
  b.Describe("LifeTests", "LooseHandler", gScriptTestsImage, rt::kTypePublic);
  b.Method("OnCount", &LooseHandler::OnCount);
  b.Method("OnScale", &LooseHandler::OnScale);
  b.Method("OnFlag", &LooseHandler::OnFlag);
}

RT_REFLECT(LifeTests::EarlyLifecycle) {
  b.Describe("LifeTests", "EarlyLifecycle", gScriptTestsImage, rt::kTypePublic);
  // An order of -5 sorts ahead of the default 0. The unary plus turns the captureless lambda into
  // a plain function pointer.
  b.Attribute(&ZerozaEngine::DefaultExecutionOrder::s_class,
              +[]() -> System::Object* { return rt::New<ZerozaEngine::DefaultExecutionOrder>(-5); });
}

// LateUpdate is the only method listed, so the script joins the late list alone; listing another
// update method here would break the test that checks this.
RT_REFLECT(LifeTests::LateOnly) {
  b.Describe("LifeTests", "LateOnly", gScriptTestsImage, rt::kTypePublic);
  b.Method("LateUpdate", &LateOnly::LateUpdate);
}

RT_REFLECT(LifeTests::NoUpdates) {
  b.Describe("LifeTests", "NoUpdates", gScriptTestsImage, rt::kTypePublic);
  b.Method("Awake", &NoUpdates::Awake);
  b.Method("OnEnable", &NoUpdates::OnEnable);
  b.Method("Start", &NoUpdates::Start);
}

RT_REFLECT(LifeTests::Effects) {
  b.Describe("LifeTests", "Effects", gScriptTestsImage, rt::kTypePublic);
  b.Method("Awake", &Effects::Awake);
  b.Method("OnEnable", &Effects::OnEnable);
  b.Method("Start", &Effects::Start);
  b.Method("OnDisable", &Effects::OnDisable);
  b.Method("OnGUI", &Effects::OnGUI);
  b.Method("OnRenderImage", &Effects::OnRenderImage);
}

RT_REFLECT(LifeTests::EffectMarker) {
  b.Describe("LifeTests", "EffectMarker", gScriptTestsImage, rt::kTypePublic | rt::kTypeSealed);
}

RT_REFLECT(LifeTests::MarkedEffects) {
  b.Describe("LifeTests", "MarkedEffects", gScriptTestsImage, rt::kTypePublic);
  b.Method("OnRenderImage", &MarkedEffects::OnRenderImage);
  // Belongs to the member described just above it, so it has to stay right after OnRenderImage.
  b.template MemberAttribute<LifeTests::EffectMarker>();
}

RT_REFLECT(LifeTests::Watcher) {
  b.Describe("LifeTests", "Watcher", gScriptTestsImage, rt::kTypePublic);
  b.Method("OnWillRenderObject", &Watcher::OnWillRenderObject);
}

RT_REFLECT(LifeTests::Asset) {
  b.Describe("LifeTests", "Asset", gScriptTestsImage, rt::kTypePublic);
  b.Method("Awake", &Asset::Awake);
  b.Method("OnEnable", &Asset::OnEnable);
  b.Method("OnDisable", &Asset::OnDisable);
  b.Method("OnDestroy", &Asset::OnDestroy);
}

RT_REFLECT(LifeTests::Sequence) {
  b.Describe("LifeTests", "Sequence", gScriptTestsImage, rt::kTypeSealed);
  // Goes together with the virtual flag on the three interface methods below, which calls through
  // IEnumerator dispatch to.
  b.template Implements<System::Collections::IEnumerator>();
  b.Field("label", &Sequence::label);
  b.Field("v0", &Sequence::v0);
  b.Field("v1", &Sequence::v1);
  b.Field("v2", &Sequence::v2);
  b.Field("count", &Sequence::count);
  b.Field("index", &Sequence::index);
  b.Field("current", &Sequence::current);
  b.Method("MoveNext", &Sequence::MoveNext, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("get_Current", &Sequence::get_Current, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Reset", &Sequence::Reset, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(LifeTests::Countdown) {
  b.Describe("LifeTests", "Countdown", gScriptTestsImage, rt::kTypePublic);
  b.template Implements<System::Collections::IEnumerator>();
  b.Method("MoveNext", &Countdown::MoveNext, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("get_Current", &Countdown::get_Current, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Reset", &Countdown::Reset, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(LifeTests::Runner) {
  b.Describe("LifeTests", "Runner", gScriptTestsImage, rt::kTypePublic);
  b.Method("Start", &Runner::Start);
  b.ReturnType(&System::Collections::IEnumerator::s_class);
  b.Method("Update", &Runner::Update);
}
