#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Invoke.h"
#include "sdk/runtime/Layout.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

// A value-type enumerator: its interface methods run on the value inside a box.
struct Steps {
  RT_STRUCT(Steps)
  bool MoveNext() { return ++taken <= limit; }
  System::Object* get_Current() { return rt::Box(taken); }
  void Reset() { taken = 0; }
  int32_t taken;
  int32_t limit;
};

// A small value holding a reference, filled by reference while a collection runs.
struct Holder {
  RT_STRUCT(Holder)
  System::Object* target;
};

class Keeper final : public System::Object {
  RT_CLASS(Keeper, System::Object)

 public:
  // Puts a fresh node into the holder, then collects while the holder is its only reference.
  static void Fill(Holder& holder) {
    Place(holder);
    WipeStack();
    brelt_gc_collect(0);
    brelt_gc_collect(0);
  }
  static uint32_t watched;  // weak handle on the last node placed
  // A value wider than a machine word, by value and by reference.
  static int32_t TagOf(Tagged tagged) { return tagged.target ? -1 : tagged.tag; }
  static void Retag(Tagged& tagged) { tagged.tag += 5; }

 private:
  static void __attribute__((noinline)) Place(Holder& holder) {
    Node* node = rt::New<Node>();
    node->value = 42;
    holder.target = node;
    watched = brelt_gchandle_new_weakref(node, false);
    // The allocator's last words point at the newest object; let that be another.
    for (int i = 0; i < 4; ++i) rt::New<Node>();
  }
  // Stale copies of the node's address in finished frames would keep it alive.
  static void __attribute__((noinline)) WipeStack() {
    // Not memset: the buffer is dead once written, so an optimized build drops the store.
    char buffer[64 * 1024];
    explicit_bzero(buffer, sizeof buffer);
  }
};
uint32_t Keeper::watched = 0;

// A script's exception, in no namespace, and one nested in a class of it.
class ScriptError : public System::InvalidOperationException {
  RT_CLASS(ScriptError, System::InvalidOperationException)
};
class NestedError : public System::InvalidOperationException {
  RT_CLASS(NestedError, System::InvalidOperationException)
};

}  // namespace Tests

RT_REFLECT(Tests::Holder) {
  b.Describe("Tests", "Holder", Tests::gTestImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("target", &Tests::Holder::target);
}

RT_REFLECT(Tests::Keeper) {
  b.Describe("Tests", "Keeper", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Method("Fill", &Tests::Keeper::Fill);
  b.Method("TagOf", &Tests::Keeper::TagOf);
  b.Method("Retag", &Tests::Keeper::Retag);
}

RT_REFLECT(Tests::ScriptError) { b.Describe("", "ScriptError", Tests::gTestImage, rt::kTypePublic); }

RT_REFLECT(Tests::NestedError) {
  b.Describe("Tests", "NestedError", Tests::gTestImage, rt::kTypeNestedPublic);
  b.DeclaringType(Tests::Keeper::StaticClass());
}

RT_REFLECT(Tests::Steps) {
  b.Describe("Tests", "Steps", Tests::gTestImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.template Implements<System::Collections::IEnumerator>();
  b.Field("taken", &Tests::Steps::taken);
  b.Field("limit", &Tests::Steps::limit);
}

namespace {

class Invocation : public testing::Test {
 protected:
  static void SetUpTestSuite() { brelt_init("BRELT Root Domain"); }

  rt::Method* MethodOf(rt::Class* klass, const char* name) {
    void* iterator = nullptr;
    while (rt::Method* method = brelt_class_get_methods(klass, &iterator)) {
      if (std::strcmp(brelt_method_get_name(method), name) == 0) return method;
    }
    return nullptr;
  }

  // The argument list as native callers build it: values in 64-bit slots
  // passed by address, references as themselves, by-reference as the caller's pointer.
  struct CallArgs {
    uint64_t slots[12] = {};
    void* pointers[12] = {};
    int count = 0;
    template <class T>
    void Value(T value) {
      std::memcpy(&slots[count], &value, sizeof value);
      pointers[count] = &slots[count];
      ++count;
    }
    void Reference(void* reference) { pointers[count++] = reference; }
  };

  System::Object* Call(const char* name, CallArgs& args, System::Object* target = nullptr) {
    System::Object* exception = reinterpret_cast<System::Object*>(1);
    System::Object* result =
        brelt_runtime_invoke(MethodOf(Tests::Calculator::StaticClass(), name), target ? target : calculator_,
                             args.pointers, &exception);
    EXPECT_EQ(exception, nullptr) << name;
    return result;
  }

  template <class T>
  static T Unbox(System::Object* boxed) {
    T value;
    std::memcpy(&value, brelt_object_unbox(boxed), sizeof value);
    return value;
  }

  // A converted call's outcome: refused with ArgumentException when `expected` is
  // negative, else answered with `expected`.
  static void ExpectRefusedOrAnswered(System::Object* exception, System::Object* result, int32_t expected, const std::string& label) {
    if (expected < 0) {
      EXPECT_EQ(exception ? brelt_object_get_class(exception) : nullptr, System::ArgumentException::StaticClass()) << label;
      return;
    }
    ASSERT_EQ(exception, nullptr) << label;
    EXPECT_EQ(Unbox<int32_t>(result), expected) << label;
  }

  Tests::Calculator* calculator_ = rt::New<Tests::Calculator>();
};

TEST_F(Invocation, PassesEachArgumentKindAndBoxesValueResults) {
  CallArgs add;
  add.Value<int32_t>(40);
  add.Value<int32_t>(2);
  System::Object* sum = Call("Add", add, nullptr);
  EXPECT_EQ(brelt_object_get_class(sum), rt::ClassOf<int32_t>());
  EXPECT_EQ(Unbox<int32_t>(sum), 42);

  CallArgs scale;
  scale.Value<float>(0.5f);
  EXPECT_EQ(Unbox<float>(Call("Scale", scale)), 3.5f);

  CallArgs negate;
  negate.Value<bool>(true);
  EXPECT_FALSE(Unbox<bool>(Call("Negate", negate)));

  CallArgs wide;
  wide.Value<int64_t>(int64_t{1} << 40);
  wide.Value<uint64_t>(5);
  wide.Value<void*>(&wide);
  EXPECT_EQ(Unbox<int64_t>(Call("Wide", wide)), (int64_t{1} << 40) + 6);

  CallArgs mode;
  mode.Value<int32_t>(3);
  EXPECT_EQ(Unbox<int32_t>(Call("ModeValue", mode)), 3);

  CallArgs text;
  text.Reference(brelt_string_new_wrapper("four"));
  EXPECT_EQ(Unbox<int32_t>(Call("Length", text)), 4);

  CallArgs array;
  array.Reference(brelt_array_new(rt::ClassOf<int32_t>(), 6));
  EXPECT_EQ(Unbox<int32_t>(Call("Count", array)), 6);

  CallArgs swap;
  Tests::Vector2 vector{1, 2};
  swap.Reference(&vector);
  System::Object* swapped = Call("Swap", swap);
  EXPECT_EQ(brelt_object_get_class(swapped), Tests::Vector2::StaticClass());
  EXPECT_EQ(Unbox<Tests::Vector2>(swapped).x, 2.0f);
}

TEST_F(Invocation, UnboxedCallsStoreResultsInPlaceAndCanDropThem) {
  rt::Class* calculator = Tests::Calculator::StaticClass();
  CallArgs add;
  add.Value<int32_t>(40);
  add.Value<int32_t>(2);
  int32_t sum = 0;
  rt::InvokeUnboxed(MethodOf(calculator, "Add"), nullptr, add.pointers, &sum);
  EXPECT_EQ(sum, 42);

  CallArgs swap;
  Tests::Vector2 vector{1, 2};
  swap.Reference(&vector);
  Tests::Vector2 swapped{};
  rt::InvokeUnboxed(MethodOf(calculator, "Swap"), calculator_, swap.pointers, &swapped);
  EXPECT_EQ(swapped.x, 2.0f);
  EXPECT_EQ(swapped.y, 1.0f);

  // A reference result is the object itself, from the override the object's class has.
  System::Object* loud = rt::New<Tests::LoudCalculator>();
  System::Object* text = nullptr;
  rt::InvokeUnboxed(MethodOf(calculator, "Describe"), loud, nullptr, &text);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(static_cast<System::String*>(text)->ToUtf8(), "LOUD");

  // A null result slot drops the value but still runs the method.
  CallArgs increment;
  increment.Value<int32_t>(5);
  rt::InvokeUnboxed(MethodOf(calculator, "Increment"), calculator_, increment.pointers, nullptr);
  EXPECT_EQ(static_cast<int32_t>(increment.slots[0]), 12);
  rt::InvokeUnboxed(MethodOf(calculator, "Add"), nullptr, add.pointers, nullptr);

  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { rt::InvokeUnboxed(MethodOf(calculator, "Fail"), calculator_, nullptr, nullptr); }));
  EXPECT_EQ(brelt_object_get_class(cell), System::InvalidOperationException::StaticClass());
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { rt::InvokeUnboxed(MethodOf(calculator, "Scale"), nullptr, nullptr, nullptr); }));
  EXPECT_EQ(brelt_object_get_class(cell), System::NullReferenceException::StaticClass());
}

TEST_F(Invocation, WritesByReferenceArgumentsBack) {
  CallArgs increment;
  increment.Value<int32_t>(5);
  EXPECT_EQ(Call("Increment", increment), nullptr);
  EXPECT_EQ(static_cast<int32_t>(increment.slots[0]), 12);

  System::Object* slot = nullptr;
  CallArgs replace;
  replace.Reference(&slot);
  Call("Replace", replace);
  EXPECT_EQ(slot, calculator_);
  rt::Type* out = brelt_method_get_param(MethodOf(Tests::Calculator::StaticClass(), "Replace"), 0);
  EXPECT_TRUE(brelt_type_is_byref(out));
  EXPECT_EQ(brelt_type_get_attrs(out) & rt::kParamOut, rt::kParamOut);
}

// Through MethodInfo.Invoke a by-reference argument is written back into the array
// as any store into it is: an array of a narrower class passed as object[] refuses
// what does not fit it, rather than holding an object of the wrong class.
TEST_F(Invocation, ReflectionInvokeWritesByReferenceArgumentsBackThroughTheArraysStoreCheck) {
  rt::Method* replace = MethodOf(Tests::Calculator::StaticClass(), "Replace");
  System::String* text = System::String::FromUtf8("abc");
  struct Case {
    const char* name;
    System::Array* arguments;
    bool fits;  // whether a Calculator may be stored in it
  };
  auto objects = rt::Array<System::Object*>::New(1);
  objects.Set(0, text);
  auto calculators = rt::Array<Tests::Calculator*>::New(1);
  auto texts = rt::Array<System::String*>::New(1);
  texts.Set(0, text);
  const Case cases[] = {
      {"object[]", objects.get(), true},
      {"Calculator[]", calculators.get(), true},
      {"string[]", texts.get(), false},
  };
  for (const Case& c : cases) {
    System::Object* exception = nullptr;
    rt::CatchInto(&exception, [&] { System::Reflection::MethodInfo::Of(replace)->Invoke(calculator_, c.arguments); });
    auto* stored = *static_cast<System::Object**>(c.arguments->At(0));
    if (c.fits) {
      EXPECT_EQ(exception, nullptr) << c.name;
      EXPECT_EQ(stored, calculator_) << c.name;
    } else {
      ASSERT_NE(exception, nullptr) << c.name;
      EXPECT_EQ(exception->GetClass(), System::ArrayTypeMismatchException::StaticClass()) << c.name;
      EXPECT_EQ(stored, text) << c.name;
    }
  }
}

// A by-reference value argument that had to be converted, or was null, is passed
// as a temporary; the caller still sees the method's value, boxed as the parameter's
// type, in its argument list, and through MethodInfo.Invoke only as the array allows.
TEST_F(Invocation, ConvertedAndNullByReferenceValuesAreWrittenBack) {
  rt::Method* increment = MethodOf(Tests::Calculator::StaticClass(), "Increment");
  struct Case {
    const char* name;
    System::Object* (*argument)();
    int32_t expected;  // what Increment leaves in the int, base 7 added
  };
  const Case cases[] = {
      {"int", [] { return rt::Box<int32_t>(5); }, 12},
      {"short", [] { return rt::Box<int16_t>(5); }, 12},
      {"byte", [] { return rt::Box<uint8_t>(250); }, 257},
      {"char", [] { return rt::Box<char16_t>(u'A'); }, 72},
      {"null", [] { return static_cast<System::Object*>(nullptr); }, 7},
  };
  for (const Case& c : cases) {
    for (bool reflected : {false, true}) {
      std::string label = std::string(c.name) + (reflected ? " reflected" : " embedded");
      System::Object* exception = nullptr;
      System::Object* stored = nullptr;
      if (reflected) {
        auto arguments = rt::Array<System::Object*>::New(1);
        arguments.Set(0, c.argument());
        rt::CatchInto(&exception, [&] { System::Reflection::MethodInfo::Of(increment)->Invoke(calculator_, arguments.get()); });
        stored = arguments[0];
      } else {
        System::Object* args[] = {c.argument()};
        brelt_runtime_invoke_convert_args(increment, calculator_, args, 1, &exception);
        stored = args[0];
      }
      ASSERT_EQ(exception, nullptr) << label;
      ASSERT_NE(stored, nullptr) << label;
      EXPECT_EQ(brelt_object_get_class(stored), rt::ClassOf<int32_t>()) << label;
      EXPECT_EQ(Unbox<int32_t>(stored), c.expected) << label;
    }
  }

  // An array that cannot hold the boxed int refuses it as any store into it would.
  auto texts = rt::Array<System::String*>::New(1);
  System::Object* exception = nullptr;
  rt::CatchInto(&exception, [&] { System::Reflection::MethodInfo::Of(increment)->Invoke(calculator_, texts.get()); });
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(exception->GetClass(), System::ArrayTypeMismatchException::StaticClass());
  EXPECT_EQ(texts[0], nullptr);
}

// Boxes do not change: a by-reference value of the parameter's own type runs on a copy,
// which comes back in the argument list, and the box the caller passed keeps its value.
TEST_F(Invocation, ByReferenceValuesOfTheParametersTypeLeaveTheCallersBoxAsItWas) {
  struct Case {
    const char* name;
    rt::Method* method;
    System::Object* target;
    System::Object* (*argument)();
    void (*expect)(System::Object* passed, System::Object* stored, const std::string& label);
  };
  const Case cases[] = {
      {"int", MethodOf(Tests::Calculator::StaticClass(), "Increment"), calculator_,
       [] { return rt::Box<int32_t>(5); },
       [](System::Object* passed, System::Object* stored, const std::string& label) {
         EXPECT_EQ(Unbox<int32_t>(passed), 5) << label;
         EXPECT_EQ(Unbox<int32_t>(stored), 12) << label;
       }},
      {"struct", MethodOf(Tests::Keeper::StaticClass(), "Fill"), nullptr,
       [] { return rt::Box(Tests::Holder{}); },
       [](System::Object* passed, System::Object* stored, const std::string& label) {
         EXPECT_EQ(Unbox<Tests::Holder>(passed).target, nullptr) << label;
         EXPECT_NE(Unbox<Tests::Holder>(stored).target, nullptr) << label;
         brelt_gchandle_free(Tests::Keeper::watched);
       }},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.method, nullptr) << c.name;
    for (bool reflected : {false, true}) {
      std::string label = std::string(c.name) + (reflected ? " reflected" : " embedded");
      System::Object* passed = c.argument();
      System::Object* exception = nullptr;
      System::Object* stored = nullptr;
      if (reflected) {
        auto arguments = rt::Array<System::Object*>::New(1);
        arguments.Set(0, passed);
        rt::CatchInto(&exception, [&] { System::Reflection::MethodInfo::Of(c.method)->Invoke(c.target, arguments.get()); });
        stored = arguments[0];
      } else {
        System::Object* args[] = {passed};
        brelt_runtime_invoke_convert_args(c.method, c.target, args, 1, &exception);
        stored = args[0];
      }
      ASSERT_EQ(exception, nullptr) << label;
      ASSERT_NE(stored, nullptr) << label;
      EXPECT_NE(stored, passed) << label;
      EXPECT_EQ(brelt_object_get_class(stored), brelt_object_get_class(passed)) << label;
      c.expect(passed, stored, label);
    }
  }
}

// A null by-reference value runs on a temporary; what the method stores in it must
// stay alive through a collection inside the call and come back to the caller.
TEST_F(Invocation, ReferencesInByReferenceTemporariesSurviveACollectionInTheCall) {
  rt::Method* fill = MethodOf(Tests::Keeper::StaticClass(), "Fill");
  ASSERT_NE(fill, nullptr);
  for (bool reflected : {false, true}) {
    const char* label = reflected ? "reflected" : "embedded";
    System::Object* exception = nullptr;
    System::Object* stored = nullptr;
    if (reflected) {
      auto arguments = rt::Array<System::Object*>::New(1);
      rt::CatchInto(&exception, [&] { System::Reflection::MethodInfo::Of(fill)->Invoke(nullptr, arguments.get()); });
      stored = arguments[0];
    } else {
      System::Object* args[] = {nullptr};
      brelt_runtime_invoke_convert_args(fill, nullptr, args, 1, &exception);
      stored = args[0];
    }
    ASSERT_EQ(exception, nullptr) << label;
    ASSERT_NE(stored, nullptr) << label;
    ASSERT_EQ(brelt_object_get_class(stored), Tests::Holder::StaticClass()) << label;
    System::Object* node = Unbox<Tests::Holder>(stored).target;
    EXPECT_NE(brelt_gchandle_get_target(Tests::Keeper::watched), nullptr) << label;
    EXPECT_EQ(brelt_gchandle_get_target(Tests::Keeper::watched), node) << label;
    brelt_gchandle_free(Tests::Keeper::watched);
  }
}

// A null argument for a value parameter is the type's default value, however wide the type.
TEST_F(Invocation, NullForAWideValueParameterIsItsDefaultValue) {
  for (bool reflected : {false, true}) {
    const char* label = reflected ? "reflected" : "embedded";
    auto call = [&](const char* name, System::Object*& argument) {
      rt::Method* method = MethodOf(Tests::Keeper::StaticClass(), name);
      System::Object* exception = nullptr;
      System::Object* result = nullptr;
      if (reflected) {
        auto arguments = rt::Array<System::Object*>::New(1);
        rt::CatchInto(&exception, [&] { result = System::Reflection::MethodInfo::Of(method)->Invoke(nullptr, arguments.get()); });
        argument = arguments[0];
      } else {
        System::Object* args[] = {nullptr};
        result = brelt_runtime_invoke_convert_args(method, nullptr, args, 1, &exception);
        argument = args[0];
      }
      EXPECT_EQ(exception, nullptr) << name << " " << label;
      return result;
    };
    System::Object* argument = nullptr;
    System::Object* tag = call("TagOf", argument);
    ASSERT_NE(tag, nullptr) << label;
    EXPECT_EQ(Unbox<int32_t>(tag), 0) << label;
    call("Retag", argument);
    ASSERT_NE(argument, nullptr) << label;
    ASSERT_EQ(brelt_object_get_class(argument), Tests::Tagged::StaticClass()) << label;
    EXPECT_EQ(Unbox<Tests::Tagged>(argument).tag, 5) << label;
  }
}

TEST_F(Invocation, ExceptionsLandInTheCellAndNeverEscape) {
  struct Case {
    const char* method;
    System::Object* target;
    rt::Class* expected;
  };
  System::Object* exception = nullptr;
  for (const Case& c : {Case{"Fail", calculator_, System::InvalidOperationException::StaticClass()},
                        Case{"Scale", nullptr, System::NullReferenceException::StaticClass()}}) {
    CallArgs args;
    args.Value<float>(1);
    EXPECT_EQ(brelt_runtime_invoke(MethodOf(Tests::Calculator::StaticClass(), c.method), c.target, args.pointers,
                                   &exception),
              nullptr);
    ASSERT_NE(exception, nullptr) << c.method;
    EXPECT_EQ(brelt_object_get_class(exception), c.expected) << c.method;
  }
  EXPECT_EQ(static_cast<System::Exception*>(exception)->_message->ToUtf8(),
            "Object reference not set to an instance of an object.");
  // A later successful call clears the cell.
  CallArgs args;
  args.Value<float>(1);
  brelt_runtime_invoke(MethodOf(Tests::Calculator::StaticClass(), "Scale"), calculator_, args.pointers, &exception);
  EXPECT_EQ(exception, nullptr);
}

// A generic definition has no type argument to run with: every way of calling it
// refuses, as reflection does, while its closed instances run.
TEST_F(Invocation, OpenGenericMethodsAreRefusedByEveryCall) {
  rt::Method* open = nullptr;
  rt::Method* closed = nullptr;
  void* iterator = nullptr;
  while (rt::Method* method = brelt_class_get_methods(Tests::Calculator::StaticClass(), &iterator)) {
    if (std::strcmp(brelt_method_get_name(method), "Identity") == 0) (method->isGenericDefinition ? open : closed) = method;
  }
  ASSERT_NE(open, nullptr);
  ASSERT_NE(closed, nullptr);
  using Call = System::Object* (*)(rt::Method*, System::Object*, System::Object**);
  struct Case {
    const char* what;
    Call call;
  };
  const Case cases[] = {
      {"plain", [](rt::Method* m, System::Object* target, System::Object** exception) {
         System::Object* argument = rt::New<Tests::Node>();
         void* args[] = {argument};
         return brelt_runtime_invoke(m, target, args, exception);
       }},
      {"converted", [](rt::Method* m, System::Object* target, System::Object** exception) {
         System::Object* args[] = {rt::Box<int32_t>(7)};
         return brelt_runtime_invoke_convert_args(m, target, args, 1, exception);
       }},
      {"unboxed", [](rt::Method* m, System::Object* target, System::Object** exception) {
         System::Object* argument = rt::New<Tests::Node>();
         void* args[] = {argument};
         System::Object* result = nullptr;
         rt::CatchInto(exception, [&] { rt::InvokeUnboxed(m, target, args, &result); });
         return result;
       }},
      {"delegate", [](rt::Method* m, System::Object* target, System::Object** exception) {
         auto* call = rt::Func<System::Object*, System::Object*>::FromMethod(target, m);
         System::Object* result = nullptr;
         rt::CatchInto(exception, [&] { result = call->Invoke(rt::New<Tests::Node>()); });
         return result;
       }},
  };
  for (const Case& c : cases) {
    System::Object* exception = nullptr;
    EXPECT_EQ(c.call(open, calculator_, &exception), nullptr) << c.what;
    EXPECT_EQ(exception ? brelt_object_get_class(exception) : nullptr, System::InvalidOperationException::StaticClass())
        << c.what;
  }
  System::Object* exception = nullptr;
  System::Object* args[] = {rt::Box<int32_t>(7)};
  System::Object* result = brelt_runtime_invoke_convert_args(closed, calculator_, args, 1, &exception);
  ASSERT_EQ(exception, nullptr);
  EXPECT_EQ(Unbox<int32_t>(result), 7);
}

TEST_F(Invocation, ConvertsBoxedArgumentsToParameterTypes) {
  System::Object* exception = nullptr;
  System::Object* args[] = {rt::Box<int32_t>(40), rt::Box<int16_t>(2)};
  System::Object* sum = brelt_runtime_invoke_convert_args(MethodOf(Tests::Calculator::StaticClass(), "Add"), nullptr,
                                                          args, 2, &exception);
  ASSERT_EQ(exception, nullptr);
  EXPECT_EQ(Unbox<int32_t>(sum), 42);

  System::Object* factor[] = {rt::Box<int32_t>(2)};
  System::Object* scaled = brelt_runtime_invoke_convert_args(MethodOf(Tests::Calculator::StaticClass(), "Scale"),
                                                             calculator_, factor, 1, &exception);
  EXPECT_EQ(Unbox<float>(scaled), 14.0f);

  System::Object* wrong[] = {brelt_string_new_wrapper("x")};
  brelt_runtime_invoke_convert_args(MethodOf(Tests::Calculator::StaticClass(), "Scale"), calculator_, wrong, 1,
                                    &exception);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(brelt_object_get_class(exception), System::ArgumentException::StaticClass());
  brelt_runtime_invoke_convert_args(MethodOf(Tests::Calculator::StaticClass(), "Scale"), calculator_, wrong, 0,
                                    &exception);
  EXPECT_EQ(brelt_object_get_class(exception), System::ArgumentException::StaticClass());
  // A host that names a count but passes no arguments gets an exception, not a crash.
  brelt_runtime_invoke_convert_args(MethodOf(Tests::Calculator::StaticClass(), "Scale"), calculator_, nullptr, 1,
                                    &exception);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(brelt_object_get_class(exception), System::ArgumentNullException::StaticClass());
}

// Only conversions that keep every value are made; the others are refused as
// reflection refuses them, rather than passing a truncated number or a bool
// that is neither true nor false.
TEST_F(Invocation, ConvertsBoxedPrimitivesOnlyByWidening) {
  struct Case {
    const char* method;
    System::Object* argument;
    bool converts;
    double result;  // read as the method's return type
  };
  const Case cases[] = {
      {"Add", rt::Box<uint8_t>(200), true, 200},
      {"Add", rt::Box<char16_t>(u'A'), true, 65},
      {"Add", rt::Box<int16_t>(-3), true, -3},
      {"Add", rt::Box<int64_t>(int64_t{1} << 32), false, 0},
      {"Add", rt::Box<uint32_t>(0x80000000u), false, 0},
      {"Add", rt::Box<float>(1.5f), false, 0},
      {"Negate", rt::Box<bool>(true), true, 0},
      {"Negate", rt::Box<int32_t>(2), false, 0},
      {"Scale", rt::Box<int64_t>(2), true, 14},
      {"Scale", rt::Box<double>(0.5), false, 0},
      // An enum converts as its underlying type does, either way.
      {"ModeValue", rt::Box<int32_t>(3), true, 3},
      {"ModeValue", rt::Box<int16_t>(3), true, 3},
      {"ModeValue", rt::Box<int64_t>(3), false, 0},
      {"ModeValue", rt::Box<float>(3), false, 0},
      {"Add", rt::Box(Tests::Mode::kOn), true, 3},
      {"Scale", rt::Box(Tests::Mode::kOn), true, 21},
      {"Negate", rt::Box(Tests::Mode::kOn), false, 0},
  };
  for (const Case& c : cases) {
    rt::Method* method = MethodOf(Tests::Calculator::StaticClass(), c.method);
    System::Object* args[] = {c.argument, rt::Box<int32_t>(0)};
    System::Object* exception = nullptr;
    System::Object* result = brelt_runtime_invoke_convert_args(
        method, calculator_, args, static_cast<int32_t>(brelt_method_get_param_count(method)), &exception);
    std::string label = std::string(c.method) + "(" + brelt_class_get_name(brelt_object_get_class(c.argument)) + ")";
    if (!c.converts) {
      ASSERT_NE(exception, nullptr) << label;
      EXPECT_EQ(brelt_object_get_class(exception), System::ArgumentException::StaticClass()) << label;
      continue;
    }
    ASSERT_EQ(exception, nullptr) << label;
    rt::Class* returned = brelt_object_get_class(result);
    double value = returned == rt::ClassOf<int32_t>() ? Unbox<int32_t>(result)
                   : returned == rt::ClassOf<float>() ? Unbox<float>(result)
                                                      : Unbox<bool>(result);
    EXPECT_EQ(value, c.result) << label;
  }
}

// MethodInfo.Invoke takes its arguments as object references: an array of values
// handed to it (here through the converting invoke, which only checks that it is an
// array) is refused, not read as references. Reference arrays pass by covariance.
TEST_F(Invocation, ReflectionInvokeTakesOnlyArraysOfReferences) {
  rt::Method* invoke = MethodOf(System::Reflection::MethodInfo::StaticClass(), "Invoke");
  ASSERT_NE(invoke, nullptr);
  auto* node = rt::New<Tests::Node>();
  node->value = 17;
  auto nodes = rt::Array<Tests::Node*>::New(1);
  nodes.Set(0, node);
  auto texts = rt::Array<System::String*>::New(1);
  texts.Set(0, System::String::FromUtf8("abc"));
  // Zeroed values, so that reading them as references finds nulls rather than crashing.
  struct Case {
    const char* method;
    System::Array* arguments;
    int32_t result;  // -1: refused with ArgumentException
  };
  const Case cases[] = {
      {"Describe", rt::Array<int32_t>::New(0).get(), -1},
      {"Length", rt::Array<int64_t>::New(1).get(), -1},
      {"Scale", rt::Array<double>::New(1).get(), -1},
      {"ValueOf", nodes.get(), 17},
      {"Length", texts.get(), 3},
  };
  for (const Case& c : cases) {
    rt::Method* method = MethodOf(Tests::Calculator::StaticClass(), c.method);
    System::Object* args[] = {calculator_, c.arguments};
    System::Object* exception = nullptr;
    System::Object* result = brelt_runtime_invoke_convert_args(invoke, System::Reflection::MethodInfo::Of(method),
                                                               args, 2, &exception);
    ExpectRefusedOrAnswered(exception, result, c.result,
                            std::string(c.method) + "(" + brelt_class_get_name(brelt_object_get_class(c.arguments)) + ")");
  }
}

// An argument of the wrong class for a reference parameter is refused as a value of
// the wrong type is: with ArgumentException, whether the converting invoke is called
// natively or through MethodInfo.Invoke.
TEST_F(Invocation, ConvertedInvokeRefusesWrongReferenceArgumentsAsArgumentErrors) {
  auto* leaf = rt::New<Tests::Leaf>();
  leaf->value = 5;
  struct Case {
    const char* method;
    System::Object* argument;
    int32_t result;  // -1: refused with ArgumentException
  };
  const Case cases[] = {
      {"ValueOf", System::String::FromUtf8("not a node"), -1},
      {"ValueOf", calculator_, -1},
      {"Length", rt::New<Tests::Node>(), -1},
      {"Length", rt::Box<int32_t>(3), -1},
      {"ValueOf", leaf, 5},
      {"Length", System::String::FromUtf8("four"), 4},
  };
  for (bool reflected : {false, true}) {
    for (const Case& c : cases) {
      rt::Method* method = MethodOf(Tests::Calculator::StaticClass(), c.method);
      System::Object* args[] = {c.argument};
      System::Object* exception = nullptr;
      System::Object* result = nullptr;
      if (reflected) {
        auto array = rt::Array<System::Object*>::New(1);
        array.Set(0, c.argument);
        System::Reflection::MethodInfo* info = System::Reflection::MethodInfo::Of(method);
        rt::CatchInto(&exception, [&] { result = info->Invoke(calculator_, array.get()); });
      } else {
        result = brelt_runtime_invoke_convert_args(method, calculator_, args, 1, &exception);
      }
      ExpectRefusedOrAnswered(exception, result, c.result,
                              std::string(reflected ? "reflected " : "native ") + c.method + "(" +
                                  brelt_class_get_name(brelt_object_get_class(c.argument)) + ")");
    }
  }
}

TEST_F(Invocation, ResolvesOverridesAndRunsParameterlessConstructors) {
  System::Object* loud = brelt_object_new(Tests::LoudCalculator::StaticClass());
  EXPECT_EQ(static_cast<Tests::Calculator*>(loud)->base, 0);
  System::Object* exception = nullptr;
  brelt_runtime_object_init_exception(loud, &exception);
  EXPECT_EQ(exception, nullptr);
  EXPECT_EQ(static_cast<Tests::Calculator*>(loud)->base, 7);

  rt::Method* describe = MethodOf(Tests::Calculator::StaticClass(), "Describe");
  rt::Method* override = brelt_object_get_virtual_method(loud, describe);
  EXPECT_EQ(brelt_method_get_class(override), Tests::LoudCalculator::StaticClass());
  EXPECT_EQ(brelt_object_get_virtual_method(calculator_, describe), describe);
  auto* text = static_cast<System::String*>(brelt_runtime_invoke(override, loud, nullptr, &exception));
  EXPECT_EQ(text->ToUtf8(), "LOUD");
}

// An interface method called on a boxed value runs the value type's method on the
// value, not on the box's header, whether called natively or through reflection.
TEST_F(Invocation, InterfaceMethodsOnBoxedValuesRunOnTheValue) {
  rt::Method* moveNext = MethodOf(System::Collections::IEnumerator::StaticClass(), "MoveNext");
  ASSERT_NE(moveNext, nullptr);
  struct Case {
    const char* name;
    System::Object* (*call)(rt::Method* method, System::Object* box, System::Object** exception);
  };
  const Case cases[] = {
      {"runtime invoke",
       [](rt::Method* method, System::Object* box, System::Object** exception) {
         return brelt_runtime_invoke(method, box, nullptr, exception);
       }},
      {"converted invoke",
       [](rt::Method* method, System::Object* box, System::Object** exception) {
         return brelt_runtime_invoke_convert_args(method, box, nullptr, 0, exception);
       }},
      {"reflection",
       [](rt::Method* method, System::Object* box, System::Object** exception) {
         System::Object* result = nullptr;
         rt::CatchInto(exception, [&] { result = System::Reflection::MethodInfo::Of(method)->Invoke(box, nullptr); });
         return result;
       }},
  };
  for (const Case& c : cases) {
    System::Object* box = rt::Box(Tests::Steps{0, 2});
    for (bool expected : {true, true, false}) {
      System::Object* exception = nullptr;
      System::Object* moved = c.call(moveNext, box, &exception);
      ASSERT_EQ(exception, nullptr) << c.name;
      ASSERT_NE(moved, nullptr) << c.name;
      EXPECT_EQ(Unbox<bool>(moved), expected) << c.name;
    }
    ASSERT_EQ(brelt_object_get_class(box), Tests::Steps::StaticClass()) << c.name;
    EXPECT_EQ(Unbox<Tests::Steps>(box).taken, 3) << c.name;
    EXPECT_EQ(Unbox<Tests::Steps>(box).limit, 2) << c.name;
  }
}

// The constructor found for a class is kept: every later object of the class,
// and of a class that inherits it, still runs it.
TEST_F(Invocation, EveryObjectRunsTheParameterlessConstructorFoundForItsClass) {
  for (rt::Class* klass : {Tests::LoudCalculator::StaticClass(), Tests::Calculator::StaticClass()}) {
    for (int round = 0; round < 3; ++round) {
      System::Object* object = brelt_object_new(klass);
      System::Object* exception = nullptr;
      brelt_runtime_object_init_exception(object, &exception);
      EXPECT_EQ(exception, nullptr);
      EXPECT_EQ(static_cast<Tests::Calculator*>(object)->base, 7) << brelt_class_get_name(klass) << " round " << round;
    }
  }
}

TEST_F(Invocation, RaisedExceptionsUnwindToTheNearestManagedCatch) {
  System::Object* created = brelt_exception_from_name_msg(brelt_get_corlib(), "System", "ArgumentException", "bad");
  ASSERT_NE(created, nullptr);
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] { brelt_raise_exception(created); }));
  EXPECT_EQ(cell, created);
  EXPECT_EQ(static_cast<System::Exception*>(cell)->_message->ToUtf8(), "bad");

  EXPECT_EQ(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "String", "not an exception"), nullptr);
  EXPECT_EQ(brelt_exception_from_name_msg(brelt_get_corlib(), "System", "NoSuchException", "x"), nullptr);

  auto* argumentNull = static_cast<System::ArgumentException*>(brelt_get_exception_argument_null("_zeroza_self"));
  EXPECT_EQ(argumentNull->GetClass(), System::ArgumentNullException::StaticClass());
  EXPECT_EQ(argumentNull->_paramName->ToUtf8(), "_zeroza_self");
}

TEST_F(Invocation, CheckedReferencesRaiseInsteadOfCrashing) {
  auto* node = rt::New<Tests::Node>();
  node->value = 17;
  CallArgs args;
  args.Reference(node);
  EXPECT_EQ(Unbox<int32_t>(Call("ValueOf", args)), 17);

  System::Object* exception = nullptr;
  CallArgs none;
  none.Reference(nullptr);
  brelt_runtime_invoke(MethodOf(Tests::Calculator::StaticClass(), "ValueOf"), calculator_, none.pointers, &exception);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(brelt_object_get_class(exception), System::NullReferenceException::StaticClass());

  rt::Ref<System::Object> object = static_cast<System::Object*>(rt::New<Tests::Leaf>());
  EXPECT_TRUE(object.As<Tests::Node>());
  EXPECT_FALSE(object.As<System::String>());
  EXPECT_FALSE(rt::CatchInto(&exception, [&] { object.Cast<System::String>(); }));
  EXPECT_EQ(brelt_object_get_class(exception), System::InvalidCastException::StaticClass());
  // A Ref field is a reference slot: the collector and the layout check see it.
  EXPECT_TRUE(rt::CheckLayout(Tests::Calculator::StaticClass()).empty());
  EXPECT_EQ(brelt_class_from_type(brelt_field_get_type(brelt_class_get_field_from_name(Tests::Calculator::StaticClass(), "last"))),
            Tests::Node::StaticClass());
}

// Each throw helper ends in a call that does not return, so its return address lies just
// past its own code: the trace must still name the helper, and not the function after it.
TEST_F(Invocation, ThrownExceptionsCarryTheStackAtTheThrow) {
  const struct {
    const char* name;
    void (*body)();
    const char* frames;
  } cases[] = {
      {"index", [] { rt::Array<int32_t>::New(1)[3]; }, "rt:ThrowIndexOutOfRange ()\nSystem.Array:At (long)\n"},
      {"null array", [] { rt::Array<int32_t>()[0]; }, "rt:ThrowNullReference ()\n"},
      {"cast", [] { rt::Ref<System::Object>(rt::New<Tests::Leaf>()).Cast<System::String>(); }, "rt:ThrowInvalidCast ()\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, c.body));
    ASSERT_NE(cell, nullptr);
    const std::string trace = static_cast<System::Exception*>(cell)->_stackTraceString->ToUtf8();
    EXPECT_NE(trace.find(c.frames), std::string::npos) << trace;
  }
}

// An exception is reported under its type's name, as a script wrote it.
TEST_F(Invocation, UnhandledExceptionReportsNameTheExceptionType) {
  const struct {
    rt::Class* klass;
    const char* reported;
  } cases[] = {
      {System::InvalidOperationException::StaticClass(), "exception System.InvalidOperationException: boom\n"},
      {Tests::ScriptError::StaticClass(), "exception ScriptError: boom\n"},
      {Tests::NestedError::StaticClass(), "exception Tests.Keeper+NestedError: boom\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    brelt_unhandled_exception(rt::CreateException(c.klass, "boom"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Unhandled managed ") + c.reported);
  }
}

// The host may hand over whatever its exception cell holds: an object that is no
// exception is reported by its type alone, its data never read as a message.
TEST_F(Invocation, UnhandledObjectThatIsNoExceptionReportsItsTypeAlone) {
  const struct {
    System::Object* object;
    const char* reported;
  } cases[] = {
      {rt::Box(int64_t{0x4141414141414141}), "System.Int64: \n"},
      {System::String::FromUtf8("not an exception, only text"), "System.String: \n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    brelt_unhandled_exception(c.object);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Unhandled managed exception ") + c.reported);
  }
}

// A script's exception reaching no catch is reported on one line of stderr: a long
// message is cut to its start, never inside a character, so no script floods the log.
TEST_F(Invocation, UnhandledExceptionReportsKeepOnlyTheStartOfALongMessage) {
  const std::u16string face = u"\U0001F600";
  std::u16string faces;
  for (int i = 0; i < 300000; ++i) faces += face;
  const struct {
    const char* name;
    std::u16string message;
    bool whole;
  } cases[] = {
      {"short", u"plain failure", true},
      {"long", u"start:" + std::u16string(1000000, u'x'), false},
      // One of the two puts the cut inside a pair, wherever it falls.
      {"long in surrogate pairs", u"start:" + faces, false},
      {"long in surrogate pairs, one unit later", u"start:!" + faces, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    System::Object* exception = rt::CreateException(System::InvalidOperationException::StaticClass(), "");
    static_cast<System::Exception*>(exception)->_message = System::String::FromUtf16(c.message);
    testing::internal::CaptureStderr();
    brelt_unhandled_exception(exception);
    const std::string reported = testing::internal::GetCapturedStderr();
    const std::string message = rt::Utf16ToUtf8(c.message);
    EXPECT_NE(reported.find("System.InvalidOperationException"), std::string::npos) << reported.substr(0, 200);
    if (c.whole) {
      EXPECT_NE(reported.find(message + "\n"), std::string::npos) << reported;
    } else {
      EXPECT_LT(reported.size(), 4096u);
      EXPECT_NE(reported.find(message.substr(0, 16)), std::string::npos) << reported.substr(0, 200);
      EXPECT_EQ(reported.find("\xEF\xBF\xBD"), std::string::npos) << "a character was split";
      EXPECT_EQ(reported.back(), '\n');
    }
  }
}

}  // namespace
