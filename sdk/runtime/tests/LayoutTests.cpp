/*
 * Checks that the C++ types lie in memory as the embedding API reports, and that a class whose
 * registration leaves bytes unaccounted for is caught. The layout tests look up an offset by field
 * name and compare it with fixed numbers, and several also measure address differences in a live
 * object. The checker tests first expect no problems from the registered classes, then build two
 * classes whose Reflect omits fields. Building those two ends in a failed start or a dead process,
 * so it happens in child processes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Layout.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

// Deliberately broken registrations, never registered at start-up.
class Incomplete final : public System::Object {
  RT_CLASS(Incomplete, System::Object)

 public:
  int32_t registered;
  // After the 16-byte header, registered ends at offset 20; gap and forgotten then fill 20 to 32,
  // which is the 12 bytes in the expected message.
  int32_t gap;
  double forgotten;
};

class Gapped final : public System::Object {
  RT_CLASS(Gapped, System::Object)

 public:
  int32_t early;
  // Occupies offsets 20 to 24, between the two registered fields, hence the 4 bytes reported
  // before late.
  int32_t skipped;
  int32_t late;
};

}  // namespace Tests

// Constant initialisation stores just the describing function, so the class object is valid before
// any dynamic initialiser runs.
constinit rt::Class Tests::Incomplete::s_class{&rt::DescribeClass<Tests::Incomplete>};
void Tests::Incomplete::Reflect(rt::ClassBuilder<Incomplete>& b) {
  b.Describe("Tests", "Incomplete", gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("registered", &Incomplete::registered);
}

constinit rt::Class Tests::Gapped::s_class{&rt::DescribeClass<Tests::Gapped>};
void Tests::Gapped::Reflect(rt::ClassBuilder<Gapped>& b) {
  b.Describe("Tests", "Gapped", gTestImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("early", &Gapped::early);
  b.Field("late", &Gapped::late);
}

namespace {

int32_t OffsetOf(rt::Class* klass, const char* name) {
  return brelt_field_get_offset(brelt_class_get_field_from_name(klass, name));
}

TEST(ObjectLayout, FieldsStartAfterTheSixteenByteHeader) {
  rt::Class* node = Tests::Node::StaticClass();
  EXPECT_EQ(OffsetOf(node, "next"), 16);
  Tests::Node* object = rt::New<Tests::Node>();
  EXPECT_EQ(reinterpret_cast<char*>(&object->next) - reinterpret_cast<char*>(object), 16);
  EXPECT_EQ(brelt_class_instance_size(node), static_cast<int32_t>(sizeof(Tests::Node)));
  // Inherited fields keep their offsets; the subclass continues after them.
  EXPECT_EQ(OffsetOf(Tests::Leaf::StaticClass(), "next"), 16);
  // A lower bound is enough here: items is an 8-byte reference, and extra may start at its end or
  // later if padding comes between.
  EXPECT_GE(OffsetOf(Tests::Leaf::StaticClass(), "extra"), OffsetOf(node, "items") + 8);
}

TEST(ObjectLayout, ValueTypeFieldsAreReportedAsIfBoxed) {
  EXPECT_EQ(OffsetOf(Tests::Vector2::StaticClass(), "x"), 16);
  EXPECT_EQ(OffsetOf(Tests::Vector2::StaticClass(), "y"), 20);
  // Two floats take 8 bytes, and the boxed form adds the header, giving 24.
  EXPECT_EQ(brelt_class_instance_size(Tests::Vector2::StaticClass()), 16 + 8);
  System::Object* boxed = rt::Box(Tests::Vector2{1.5f, 2.5f});
  auto* data = static_cast<float*>(brelt_object_unbox(boxed));
  EXPECT_EQ(reinterpret_cast<char*>(data) - reinterpret_cast<char*>(boxed), 16);
  EXPECT_EQ(data[1], 2.5f);
}

TEST(ObjectLayout, StringLengthAtSixteenCharactersAtTwenty) {
  // The accented letter is two bytes in UTF-8 but one UTF-16 unit, so six input bytes give a
  // length of 5.
  System::String* text = System::String::FromUtf8("h\xC3\xA9llo");
  auto* bytes = reinterpret_cast<char*>(text);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(bytes + 16), 5);
  EXPECT_EQ(reinterpret_cast<char16_t*>(bytes + 20), brelt_string_chars(text));
  EXPECT_EQ(brelt_string_chars(text)[1], u'\u00e9');
  // Index 5 is one past the last character: the terminator is stored but not counted in the
  // length.
  EXPECT_EQ(brelt_string_chars(text)[5], u'\0');
  EXPECT_EQ(OffsetOf(System::String::StaticClass(), "m_firstChar"), 20);
}

TEST(ObjectLayout, ArrayElementsStartAtThirtyTwo) {
  System::Array* array = brelt_array_new(rt::ClassOf<int32_t>(), 3);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(brelt_array_length(array), 3u);
  EXPECT_EQ(static_cast<char*>(array->At(0)) - reinterpret_cast<char*>(array), 32);
  EXPECT_EQ(static_cast<char*>(array->At(2)) - reinterpret_cast<char*>(array), 32 + 2 * 4);
  rt::Class* vectors = brelt_array_class_get(Tests::Vector2::StaticClass(), 1);
  EXPECT_EQ(brelt_array_element_size(vectors), 8);
  EXPECT_STREQ(brelt_class_get_name(vectors), "Vector2[]");
  // An array of a reference type holds pointers, so its element size is 8 however large a Node is.
  EXPECT_EQ(brelt_class_array_element_size(Tests::Node::StaticClass()), 8);
}

TEST(LayoutCheck, EveryRegisteredClassIsCovered) {
  EXPECT_TRUE(rt::CheckAllLayouts().empty()) << testing::PrintToString(rt::CheckAllLayouts());
  EXPECT_TRUE(rt::LayoutProblemsFoundAtBuild().empty());
  EXPECT_TRUE(rt::CheckLayout(Tests::Leaf::StaticClass()).empty());
  EXPECT_TRUE(rt::CheckLayout(Tests::Vector2::StaticClass()).empty());
}

// The faults are built only inside death tests: once built, a broken class stops the runtime.
TEST(LayoutCheckDeathTest, ABrokenClassStopsTheStartNamingClassAndField) {
  // This style runs the test binary afresh for each death test, so the child does not inherit a
  // runtime that other tests already started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* expected = "Tests.Incomplete: 12 unregistered bytes at the end, after field 'registered'";
  // The class is built before brelt_init, so the fault must make the start return null. Exit code
  // 3 stands for that null result, and 0 would mean the runtime started despite the fault.
  EXPECT_EXIT(
      {
        Tests::Incomplete::StaticClass();
        std::_Exit(brelt_init("BRELT Root Domain") == nullptr ? 3 : 0);
      },
      testing::ExitedWithCode(3), std::string("not started: class fault ") + expected);
  // Built once the runtime runs, the class ends the process.
  EXPECT_DEATH(
      {
        brelt_init("BRELT Root Domain");
        Tests::Gapped::StaticClass();
      },
      "Tests.Gapped: 4 unregistered bytes before field 'late'");
}

}  // namespace
