#include <gtest/gtest.h>

#include <cstring>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Layout.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/fixture/TestScripts.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

// One name, one parameter each; the overload that converts comes first.
class Overloaded final : public System::Object {
  RT_CLASS(Overloaded, System::Object)

 public:
  void TakeDouble(double) { taken = 1; }
  void TakeInt(int32_t) { taken = 2; }
  void TakeString(System::String*) { taken = 3; }
  // Static, so never one a call by name on an instance may pick.
  static void TakeBool(bool) { ++s_staticCalls; }
  int32_t taken;
  static int32_t s_staticCalls;
};
int32_t Overloaded::s_staticCalls = 0;

}  // namespace Tests

RT_REFLECT(Tests::Overloaded) {
  b.Describe("Tests", "Overloaded", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("taken", &Tests::Overloaded::taken);
  b.Method("Take", &Tests::Overloaded::TakeDouble);
  b.Method("Take", &Tests::Overloaded::TakeInt);
  b.Method("Take", &Tests::Overloaded::TakeString);
  b.Method("Take", &Tests::Overloaded::TakeBool);
}

namespace {

rt::Image* ImageOf(const char* fileName) {
  return brelt_assembly_get_image(brelt_domain_assembly_open(brelt_domain_get(), fileName));
}

rt::Method* Find(rt::Class* klass, const char* name) {
  for (; klass; klass = brelt_class_get_parent(klass)) {
    void* iterator = nullptr;
    while (rt::Method* method = brelt_class_get_methods(klass, &iterator)) {
      if (std::strcmp(brelt_method_get_name(method), name) == 0) return method;
    }
  }
  return nullptr;
}

class CoreModuleFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { brelt_init("BRELT Root Domain"); }
  rt::Image* core_ = ImageOf("ZerozaEngine.CoreModule.dll");
  rt::Image* scripts_ = ImageOf("Assembly-CSharp.dll");
};

TEST_F(CoreModuleFixture, ClassesCarryTheNamesAndLayoutTheBridgeExpects) {
  ASSERT_NE(core_, nullptr);
  ASSERT_NE(scripts_, nullptr);
  rt::Class* object = brelt_class_from_name(core_, "ZerozaEngine", "Object");
  ASSERT_NE(object, nullptr);
  // Native code reads these pointers at the first field, offset 16.
  EXPECT_EQ(brelt_field_get_offset(brelt_class_get_field_from_name(object, "m_CachedPtr")), 16);
  for (const char* name : {"Coroutine", "AsyncOperation"}) {
    rt::Class* klass = brelt_class_from_name(core_, "ZerozaEngine", name);
    EXPECT_EQ(brelt_field_get_offset(brelt_class_get_field_from_name(klass, "m_Ptr")), 16) << name;
  }
  for (const char* name : {"Component", "Behaviour", "MonoBehaviour", "ScriptableObject", "Coroutine",
                           "YieldInstruction", "WaitForEndOfFrame", "WaitForFixedUpdate", "WaitForSeconds",
                           "AsyncOperation", "SetupCoroutine", "StackTraceUtility", "Debug", "RequireComponent",
                           "DisallowMultipleComponent", "DefaultExecutionOrder", "ZerozaException",
                           "ZerozaSynchronizationContext", "UnhandledExceptionHandler", "SerializeField"}) {
    EXPECT_NE(brelt_class_from_name(core_, "ZerozaEngine", name), nullptr) << name;
  }
  rt::Class* mover = brelt_class_from_name(scripts_, "", "Mover");
  ASSERT_NE(mover, nullptr);
  EXPECT_TRUE(brelt_class_is_subclass_of(mover, brelt_class_from_name(core_, "ZerozaEngine", "MonoBehaviour"), true));
  EXPECT_TRUE(rt::CheckAllLayouts().empty()) << testing::PrintToString(rt::CheckAllLayouts());
}

TEST_F(CoreModuleFixture, AttributesAreConstructedWithTheirFields) {
  rt::Class* mover = TestScripts::Mover::StaticClass();
  rt::Class* require = ZerozaEngine::RequireComponent::StaticClass();
  rt::CustomAttrInfo* info = brelt_custom_attrs_from_class(mover);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(brelt_custom_attrs_has_attr(info, require));
  EXPECT_TRUE(brelt_custom_attrs_has_attr(info, System::Attribute::StaticClass()));
  auto* required = static_cast<ZerozaEngine::RequireComponent*>(brelt_custom_attrs_get_attr(info, require));
  EXPECT_EQ(brelt_class_from_system_type(required->m_Type0), ZerozaEngine::Behaviour::StaticClass());
  EXPECT_EQ(required->m_Type1, nullptr);

  System::Object* exception = nullptr;
  System::Array* all = brelt_custom_attrs_construct(info, &exception);
  ASSERT_EQ(exception, nullptr);
  ASSERT_EQ(brelt_array_length(all), 3u);
  auto* order = *static_cast<ZerozaEngine::DefaultExecutionOrder**>(all->At(2));
  EXPECT_EQ(order->m_Order, -10);
  brelt_custom_attrs_free(info);

  rt::Field* speed = brelt_class_get_field_from_name(mover, "speed");
  EXPECT_TRUE(brelt_field_has_attribute(speed, ZerozaEngine::SerializeField::StaticClass()));
  EXPECT_FALSE(brelt_field_has_attribute(brelt_class_get_field_from_name(mover, "target"),
                                         ZerozaEngine::SerializeField::StaticClass()));
  EXPECT_EQ(brelt_field_get_flags(speed) & 0x7, rt::kFieldPrivate);  // the access bits
}

TEST_F(CoreModuleFixture, CoroutineStepsThroughSetupCoroutine) {
  auto* mover = static_cast<TestScripts::Mover*>(brelt_object_new(TestScripts::Mover::StaticClass()));
  rt::Method* spin = Find(mover->GetClass(), "Spin");
  EXPECT_EQ(brelt_class_from_type(brelt_method_get_return_type(spin)),
            brelt_class_from_name(brelt_get_corlib(), "System.Collections", "IEnumerator"));
  int32_t turns = 3;
  void* spinArgs[] = {&turns};
  System::Object* exception = nullptr;
  System::Object* routine = brelt_runtime_invoke(spin, mover, spinArgs, &exception);
  ASSERT_NE(routine, nullptr);

  rt::Method* moveNext = Find(ZerozaEngine::SetupCoroutine::StaticClass(), "InvokeMoveNext");
  int steps = 0;
  int waits = 0;
  for (;;) {
    bool moved = false;
    void* pointer = &moved;
    void* args[] = {routine, &pointer};
    brelt_runtime_invoke(moveNext, nullptr, args, &exception);
    ASSERT_EQ(exception, nullptr);
    if (!moved) break;
    ++steps;
    System::Object* current = static_cast<TestScripts::SpinRoutine*>(routine)->current;
    waits += current && brelt_class_is_subclass_of(brelt_object_get_class(current),
                                                   ZerozaEngine::YieldInstruction::StaticClass(), false);
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(waits, 1);
}

TEST_F(CoreModuleFixture, InvokeMemberCallsScriptMethodsByName) {
  auto* mover = static_cast<TestScripts::Mover*>(brelt_object_new(TestScripts::Mover::StaticClass()));
  rt::Method* invokeMember = Find(ZerozaEngine::SetupCoroutine::StaticClass(), "InvokeMember");
  System::Object* exception = nullptr;
  void* args[] = {mover, brelt_string_new_wrapper("OnMessage"), rt::Box<int32_t>(9)};
  brelt_runtime_invoke(invokeMember, nullptr, args, &exception);
  EXPECT_EQ(exception, nullptr);
  EXPECT_EQ(mover->lastMessage, 9);

  void* explode[] = {mover, brelt_string_new_wrapper("Explode"), nullptr};
  brelt_runtime_invoke(invokeMember, nullptr, explode, &exception);
  ASSERT_NE(exception, nullptr);
  // As reflection raises it: the script's own exception is the inner one.
  EXPECT_EQ(brelt_object_get_class(exception), System::Reflection::TargetInvocationException::StaticClass());
  System::Object* inner = static_cast<System::Exception*>(exception)->_innerException;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(brelt_object_get_class(inner), System::InvalidOperationException::StaticClass());
  exception = inner;

  // The stack-trace helper turns it into text through out-parameters.
  System::String* message = nullptr;
  System::String* trace = nullptr;
  void* extract[] = {exception, &message, &trace};
  rt::Method* extractMethod = Find(ZerozaEngine::StackTraceUtility::StaticClass(), "ExtractStringFromExceptionInternal");
  brelt_runtime_invoke(extractMethod, nullptr, extract, &exception);
  EXPECT_EQ(message->ToUtf8(), "InvalidOperationException: Mover exploded");
}

TEST_F(CoreModuleFixture, InvokeMemberPrefersTheOverloadThatTakesTheArgumentAsItIs) {
  struct Case {
    const char* name;
    System::Object* argument;
    int32_t taken;  // 0: none fits
  };
  const Case cases[] = {
      {"int", rt::Box<int32_t>(5), 2},
      {"double", rt::Box<double>(0.5), 1},
      {"string", System::String::FromUtf8("text"), 3},
      {"float, widened", rt::Box<float>(0.5f), 1},
      {"bool", rt::Box<bool>(true), 0},
  };
  rt::Method* invokeMember = Find(ZerozaEngine::SetupCoroutine::StaticClass(), "InvokeMember");
  for (const Case& c : cases) {
    auto* target = static_cast<Tests::Overloaded*>(brelt_object_new(Tests::Overloaded::StaticClass()));
    System::Object* exception = nullptr;
    void* args[] = {target, brelt_string_new_wrapper("Take"), c.argument};
    brelt_runtime_invoke(invokeMember, nullptr, args, &exception);
    EXPECT_EQ(target->taken, c.taken) << c.name;
    EXPECT_EQ(exception != nullptr, c.taken == 0) << c.name;
  }
  EXPECT_EQ(Tests::Overloaded::s_staticCalls, 0);
}

TEST_F(CoreModuleFixture, EngineExceptionComesFromTheCoreModule) {
  System::Object* exception = brelt_exception_from_name_msg(core_, "ZerozaEngine", "ZerozaException", "engine");
  ASSERT_NE(exception, nullptr);
  EXPECT_TRUE(brelt_class_has_parent(brelt_object_get_class(exception), System::Exception::StaticClass()));
}

}  // namespace
