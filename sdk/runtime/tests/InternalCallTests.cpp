/*
 * Tests registering native functions under managed names and finding them again, both by direct
 * lookup and through the call macro, including what happens when a name was never registered.
 */
#include <gtest/gtest.h>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/InternalCalls.h"
#include "sdk/runtime/String.h"

namespace {

int32_t Twice(int32_t value) { return value * 2; }
int32_t Thrice(int32_t value) { return value * 3; }

int32_t CallTwice(int32_t value) {
  return RT_ICALL(int32_t (*)(int32_t), "Tests.Native::Twice(System.Int32)")(value);
}

TEST(InternalCalls, ResolveByFullNameOrByNameWithoutParameters) {
  brelt_add_internal_call("Tests.Native::Twice(System.Int32)", reinterpret_cast<const void*>(&Twice));
  brelt_add_internal_call("Tests.Native::Thrice", reinterpret_cast<const void*>(&Thrice));
  // Must follow the registration above, since the macro in CallTwice looks the function up by that
  // name.
  EXPECT_EQ(CallTwice(21), 42);
  EXPECT_EQ(rt::FindInternalCall("Tests.Native::Thrice(System.Int32)"), reinterpret_cast<const void*>(&Thrice));
  // The fallback works one way: a name registered with parameters is not found without them.
  EXPECT_EQ(rt::FindInternalCall("Tests.Native::Twice"), nullptr);
}

TEST(InternalCalls, MissingNamesRaiseMissingMethodException) {
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [] { RT_ICALL(void (*)(), "Tests.Native::Absent()")(); }));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->GetClass(), System::MissingMethodException::StaticClass());
  // The message is the requested name, unchanged.
  EXPECT_EQ(static_cast<System::Exception*>(cell)->_message->ToUtf8(), "Tests.Native::Absent()");
}

}  // namespace
