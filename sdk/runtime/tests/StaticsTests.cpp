/*
 * Scans for statics that hold managed objects, expecting the plain one to be reported and the
 * self-registered one not, then walks the slot list to check what registration recorded.
 */
#include <gtest/gtest.h>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Statics.h"
#include "sdk/runtime/fixture/CoreModule.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace {

// A plain static holding a managed object: the collector keeps the object, but the
// asset liveness walk would never follow it.
System::Object* gForgotten = nullptr;

bool Reports(const std::vector<rt::UnregisteredStatic>& found, const void* address) {
  for (const rt::UnregisteredStatic& entry : found) {
    if (entry.address == address) return true;
  }
  return false;
}

TEST(StaticsCheck, FindsPlainStaticsHoldingObjectsAndNothingRegistered) {
  brelt_init("BRELT Root Domain");
  // The fixture's self-registered static holds an object too.
  ZerozaEngine::Debug::CallOverridenDebugHandler(nullptr, rt::New<Tests::Node>());
  gForgotten = rt::New<Tests::Leaf>();

  std::vector<rt::UnregisteredStatic> found = rt::FindUnregisteredStatics();
  EXPECT_TRUE(Reports(found, &gForgotten));
  std::string unexpected;
  for (const rt::UnregisteredStatic& entry : found) {
    // Gathers descriptions instead of counting, so a failure prints which statics were left
    // unregistered.
    if (entry.address != &gForgotten) unexpected += entry.description + "\n";
  }
  EXPECT_EQ(unexpected, "") << "every static holding a managed object is registered";

  gForgotten = nullptr;
  // The scan goes by what a static holds now: the same address, once null, is no longer listed.
  EXPECT_FALSE(Reports(rt::FindUnregisteredStatics(), &gForgotten));
  // Otherwise the node would stay reachable from this static after the test.
  ZerozaEngine::Debug::s_LastContext = nullptr;
}

TEST(StaticsCheck, SelfRegisteredStaticsNameTheirClassAndType) {
  bool seen = false;
  for (rt::StaticSlot* slot = rt::FirstStaticSlot(); slot; slot = slot->next) {
    if (slot->address != &ZerozaEngine::Debug::s_LastContext.get()) continue;
    seen = true;
    EXPECT_EQ(slot->owner, ZerozaEngine::Debug::StaticClass());
    EXPECT_STREQ(slot->name, "s_LastContext");
    EXPECT_TRUE(slot->isReference);
  }
  // Without this, a list lacking the slot would skip the checks in the loop and pass.
  EXPECT_TRUE(seen);
}

}  // namespace
