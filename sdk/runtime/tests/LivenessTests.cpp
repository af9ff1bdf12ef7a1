/*
 * Tests the liveness walk, which reports the instances of a filter class reachable from one root
 * object or from static fields. Each test builds a small object graph and passes a walk to
 * Calculate, which allocates the state, stops the world, runs the walk, finalizes and frees.
 * Results arrive in batches through the Register callback, which gathers them in a Found for the
 * test to compare. The static fields used as roots outlive a test, so they are set back to null at
 * its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Statics.h"
#include "sdk/runtime/corlib/KeyValuePair.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

// The forward declaration breaks a cycle: KeyHolder holds a Keyed by value and needs it complete,
// while a static member may be declared with an incomplete type.
struct KeyHolder;
// A struct with a static field of a struct that holds it, described first: its class
// is whole before the holder's takes the references inside it.
struct Keyed {
  RT_STRUCT(Keyed)
  Leaf* key;
  static KeyHolder s_default;
};
struct KeyHolder {
  RT_STRUCT(KeyHolder)
  Keyed keyed;
};
// The definition needs the full size of KeyHolder, so it has to come after both structs.
KeyHolder Keyed::s_default{};

class Registry final : public System::Object {
  RT_CLASS(Registry, System::Object)

 public:
  static Node* s_root;
  static Tagged s_pinned;
  // A struct type no other code names: nothing but this field builds its class.
  static System::Collections::Generic::KeyValuePair<int64_t, Leaf*> s_pair;
  // These three statics do not appear in Reflect; each gives its owning class and name to its own
  // constructor instead. The key type int32_t makes the last one's struct a different type from
  // that of s_pair, so neither pair can stand in for the other.
  static rt::Static<Node*> s_selfRegistered;
  static rt::Static<Tagged> s_selfRegisteredStruct;
  static rt::Static<System::Collections::Generic::KeyValuePair<int32_t, Leaf*>> s_selfRegisteredPair;
};
Node* Registry::s_root = nullptr;
Tagged Registry::s_pinned{};
System::Collections::Generic::KeyValuePair<int64_t, Leaf*> Registry::s_pair{};
rt::Static<Node*> Registry::s_selfRegistered{&Registry::s_class, "s_selfRegistered"};
rt::Static<Tagged> Registry::s_selfRegisteredStruct{&Registry::s_class, "s_selfRegisteredStruct"};
rt::Static<System::Collections::Generic::KeyValuePair<int32_t, Leaf*>> Registry::s_selfRegisteredPair{
    &Registry::s_class, "s_selfRegisteredPair"};

}  // namespace Tests

RT_REFLECT(Tests::Keyed) {
  b.Describe("Tests", "Keyed", Tests::gTestImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("key", &Tests::Keyed::key);
  b.StaticField("s_default", &Tests::Keyed::s_default);
}

RT_REFLECT(Tests::KeyHolder) {
  b.Describe("Tests", "KeyHolder", Tests::gTestImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("keyed", &Tests::KeyHolder::keyed);
}

RT_REFLECT(Tests::Registry) {
  b.Describe("Tests", "Registry", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.StaticField("s_root", &Tests::Registry::s_root);
  b.StaticField("s_pinned", &Tests::Registry::s_pinned);
  b.StaticField("s_pair", &Tests::Registry::s_pair);
}

namespace {

// Collects what one calculation reports; batches counts callback calls, which shows when the state
// flushed.
struct Found {
  std::vector<void*> objects;
  int batches = 0;
};

// Appends the batch to what earlier calls delivered, so one calculation may report in several
// pieces. The userData pointer must be the Found given at allocation.
void Register(void** objects, int32_t count, void* userData) {
  auto* found = static_cast<Found*>(userData);
  found->objects.insert(found->objects.end(), objects, objects + count);
  ++found->batches;
}

void* Reallocate(void* block, size_t bytes, void*) {
  // Zero bytes means release. It is handled apart because the result of realloc with size zero
  // varies between C libraries; a null block with a nonzero size acts as a plain malloc.
  if (bytes == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, bytes);
}

// Reports come in walk order, which the tests do not rely on. Sorting both sides compares the
// contents alone, and an object reported twice would still make the vectors differ.
std::vector<void*> Sorted(std::vector<void*> objects) {
  std::sort(objects.begin(), objects.end());
  return objects;
}

class Liveness : public testing::Test {
 protected:
  static void SetUpTestSuite() { brelt_init("BRELT Root Domain"); }

  // Runs one calculation with the world stopped, as the asset collector does.
  template <class Walk>
  Found Calculate(int32_t maxCount, Walk&& walk) {
    Found found;
    // The state keeps the address of found for the callback, so found has to stay in place until
    // the state is freed. maxCount sets the batch size, not a limit on the total.
    rt::LivenessState* state = brelt_zeroza_liveness_allocate_struct(Tests::Leaf::StaticClass(), maxCount, &Register,
                                                                     &found, &Reallocate);
    // The walk and the finalize both run inside the stopped section, so object references cannot
    // change between them. A walk must not return early by throwing, or the world would stay
    // stopped.
    brelt_stop_gc_world();
    walk(state);
    brelt_zeroza_liveness_finalize(state);
    brelt_start_gc_world();
    brelt_zeroza_liveness_free_struct(state);
    return found;
  }
};

TEST_F(Liveness, FindsFilterInstancesThroughFieldsStructsArraysAndCycles) {
  auto* root = rt::New<Tests::Node>();
  auto* second = rt::New<Tests::Node>();
  auto* viaStruct = rt::New<Tests::Leaf>();
  auto* viaArray = rt::New<Tests::Leaf>();
  auto* deep = rt::New<Tests::Leaf>();
  rt::New<Tests::Leaf>();  // unreachable from the root
  root->next = second;
  second->next = root;  // a cycle
  second->tagged.target = viaStruct;
  // Slot 2 is never filled, so the walk also meets an empty element. Slot 1 leads to second, which
  // root->next reaches as well, so the walk has two paths to it.
  root->items = rt::Array<System::Object*>::New(3);
  root->items.Set(0, viaArray);
  root->items.Set(1, second);
  viaArray->next = deep;
  deep->next = viaArray;

  // Three leaves match with a batch size of 2, so the callback gets two and then one. The nodes
  // are walked through but not reported, since they are not Leaf instances.
  Found found = Calculate(2, [&](rt::LivenessState* state) { brelt_zeroza_liveness_calculation_from_root(root, state); });
  EXPECT_EQ(Sorted(found.objects), Sorted({viaStruct, viaArray, deep}));
  EXPECT_EQ(found.batches, 2);  // flushed when two were found, then at the end
}

TEST_F(Liveness, FindsFilterInstancesReachableFromStaticFields) {
  auto* leaf = rt::New<Tests::Leaf>();
  auto* pinned = rt::New<Tests::Leaf>();
  auto* selfRegistered = rt::New<Tests::Leaf>();
  auto* inSelfRegisteredStruct = rt::New<Tests::Leaf>();
  auto* inPair = rt::New<Tests::Leaf>();
  auto* inSelfRegisteredPair = rt::New<Tests::Leaf>();
  auto* inHolderOfItsClass = rt::New<Tests::Leaf>();
  Tests::Registry::s_root = rt::New<Tests::Node>();
  Tests::Registry::s_root->next = leaf;
  Tests::Registry::s_pinned.target = pinned;
  Tests::Registry::s_selfRegistered = selfRegistered;
  // get() gives access to the wrapped struct in place, so one field can be set without replacing
  // the whole value.
  Tests::Registry::s_selfRegisteredStruct.get().target = inSelfRegisteredStruct;
  Tests::Registry::s_pair.value = inPair;
  Tests::Registry::s_selfRegisteredPair.get().value = inSelfRegisteredPair;
  Tests::Keyed::s_default.keyed.key = inHolderOfItsClass;
  // Asks for the class before Calculate stops the world, so that it is built by the time the walk
  // goes through the statics.
  Tests::Registry::StaticClass();

  // The limit of 16 is above the seven leaves planted here, so everything fits in one batch. The
  // test looks for each leaf instead of comparing whole lists, which leaves room for others
  // reachable from statics elsewhere.
  Found found = Calculate(16, [](rt::LivenessState* state) { brelt_zeroza_liveness_calculation_from_statics(state); });
  for (System::Object* expected : std::initializer_list<System::Object*>{leaf, pinned, selfRegistered,
                                                                          inSelfRegisteredStruct, inPair,
                                                                          inSelfRegisteredPair, inHolderOfItsClass})
    EXPECT_NE(std::find(found.objects.begin(), found.objects.end(), expected), found.objects.end());
  EXPECT_EQ(found.batches, 1);
  // Left set, these would keep the leaves reachable and show up in any later walk from statics.
  Tests::Registry::s_root = nullptr;
  Tests::Registry::s_pinned.target = nullptr;
  Tests::Registry::s_selfRegistered = nullptr;
  Tests::Registry::s_selfRegisteredStruct.get().target = nullptr;
  Tests::Registry::s_pair.value = nullptr;
  Tests::Registry::s_selfRegisteredPair.get().value = nullptr;
  Tests::Keyed::s_default.keyed.key = nullptr;
}

TEST_F(Liveness, RejectsUnusableArguments) {
  // A null filter class or a batch size of zero yields no state at all, so there is nothing to
  // finalize or free.
  EXPECT_EQ(brelt_zeroza_liveness_allocate_struct(nullptr, 4, &Register, nullptr, &Reallocate), nullptr);
  EXPECT_EQ(brelt_zeroza_liveness_allocate_struct(Tests::Leaf::StaticClass(), 0, &Register, nullptr, &Reallocate),
            nullptr);
  // A null root is accepted and finds nothing, and finalizing with no results does not call the
  // callback, so batches stays 0.
  Found found = Calculate(4, [](rt::LivenessState* state) { brelt_zeroza_liveness_calculation_from_root(nullptr, state); });
  EXPECT_TRUE(found.objects.empty());
  EXPECT_EQ(found.batches, 0);
}

}  // namespace
