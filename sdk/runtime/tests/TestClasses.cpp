/*
 * Defines the test image and registers the managed test classes with it, so that each reflection
 * block describes its type under the namespace "Tests" and then lists its members by name and
 * pointer. Out-of-line bodies for the finalizer and the key comparison sit beside them and report
 * through static members, which tests share and which nothing here resets.
 */
#include "sdk/runtime/tests/TestClasses.h"

#include <thread>

namespace Tests {

// Constant initialization makes the image ready before any dynamic initializer runs, whatever the
// order of translation units.
constinit rt::Image gTestImage{"RuntimeTests", "RuntimeTests.dll"};

std::atomic<int32_t> Finalizable::finalized{0};
std::atomic<bool> Finalizable::ranOnCallerThread{false};

namespace {
// Captured during static initialization, so it names the thread that ran this unit's initializers.
std::thread::id gMainThread = std::this_thread::get_id();
}

void Finalizable::Finalize() {
  finalized.fetch_add(1);
  // The flag is sticky: one finalizer on that thread sets it, and later ones elsewhere leave it
  // true.
  if (std::this_thread::get_id() == gMainThread) ranOnCallerThread.store(true);
}

void (*MeddlingKey::meddle)() = nullptr;

bool MeddlingKey::Equals(System::Object* other) {
  // Runs before the comparison, even for a null `other`, so the collection changes while its
  // lookup is still in progress.
  if (meddle) meddle();
  // The exact class check must precede the cast; null or another class compares unequal.
  return other && other->GetClass() == StaticClass() && static_cast<MeddlingKey*>(other)->id == id;
}

}  // namespace Tests

using Tests::gTestImage;

RT_REFLECT(Tests::Vector2) {
  b.Describe("Tests", "Vector2", gTestImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("x", &Tests::Vector2::x);
  b.Field("y", &Tests::Vector2::y);
}

RT_REFLECT(Tests::Tagged) {
  b.Describe("Tests", "Tagged", gTestImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("target", &Tests::Tagged::target);
  b.Field("tag", &Tests::Tagged::tag);
}

RT_REFLECT(Tests::Node) {
  b.Describe("Tests", "Node", gTestImage, rt::kTypePublic);
  b.Field("next", &Tests::Node::next);
  b.Field("value", &Tests::Node::value);
  b.Field("name", &Tests::Node::name);
  b.Field("tagged", &Tests::Node::tagged);
  b.Field("items", &Tests::Node::items);
}

RT_REFLECT(Tests::Leaf) {
  b.Describe("Tests", "Leaf", gTestImage, rt::kTypePublic);
  b.Field("extra", &Tests::Leaf::extra);
}

RT_REFLECT(Tests::Finalizable) {
  b.Describe("Tests", "Finalizable", gTestImage, rt::kTypePublic | rt::kTypeSealed);
}

RT_REFLECT(Tests::MeddlingKey) {
  b.Describe("Tests", "MeddlingKey", gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("id", &Tests::MeddlingKey::id);
}

RT_REFLECT_ENUM(Tests::Mode) { b.Describe("Tests", "Mode", gTestImage, rt::kTypePublic); }

RT_REFLECT(Tests::Calculator) {
  using Tests::Calculator;
  b.Describe("Tests", "Calculator", gTestImage, rt::kTypePublic);
  b.Field("base", &Calculator::base);
  b.Field("last", &Calculator::last);
  b.Ctor(&Calculator::_ctor);
  b.Method("Add", &Calculator::Add);
  b.Method("Scale", &Calculator::Scale);
  b.Method("Increment", &Calculator::Increment);
  b.Method("Replace", &Calculator::Replace);
  // Names no method, so it belongs right after "Replace", whose slot is written without being
  // read; "Increment" reads its reference and gets no such flag.
  b.Parameter(0, rt::kParamOut);
  b.Method("Negate", &Calculator::Negate);
  b.Method("Wide", &Calculator::Wide);
  b.Method("ModeValue", &Calculator::ModeValue);
  b.Method("Length", &Calculator::Length);
  b.Method("Count", &Calculator::Count);
  b.Method("ValueOf", &Calculator::ValueOf);
  b.Method("Swap", &Calculator::Swap);
  b.Method("Describe", &Calculator::Describe, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("Fail", &Calculator::Fail);
  // A generic method: its open definition and the instance for int.
  b.Method("Identity", &Calculator::Identity<System::Object*>);
  b.GenericMethod(true);
  b.Method("Identity", &Calculator::Identity<int32_t>);
  b.GenericMethod(false);
}

RT_REFLECT(Tests::LoudCalculator) {
  b.Describe("Tests", "LoudCalculator", gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("Describe", &Tests::LoudCalculator::Describe, rt::kMethodPublic | rt::kMethodVirtual);
}
