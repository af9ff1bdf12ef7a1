#include <gtest/gtest.h>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Layout.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/tests/TestClasses.h"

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
  EXPECT_GE(OffsetOf(Tests::Leaf::StaticClass(), "extra"), OffsetOf(node, "items") + 8);
}

TEST(ObjectLayout, ValueTypeFieldsAreReportedAsIfBoxed) {
  EXPECT_EQ(OffsetOf(Tests::Vector2::StaticClass(), "x"), 16);
  EXPECT_EQ(OffsetOf(Tests::Vector2::StaticClass(), "y"), 20);
  EXPECT_EQ(brelt_class_instance_size(Tests::Vector2::StaticClass()), 16 + 8);
  System::Object* boxed = rt::Box(Tests::Vector2{1.5f, 2.5f});
  auto* data = static_cast<float*>(brelt_object_unbox(boxed));
  EXPECT_EQ(reinterpret_cast<char*>(data) - reinterpret_cast<char*>(boxed), 16);
  EXPECT_EQ(data[1], 2.5f);
}

TEST(ObjectLayout, StringLengthAtSixteenCharactersAtTwenty) {
  System::String* text = System::String::FromUtf8("h\xC3\xA9llo");
  auto* bytes = reinterpret_cast<char*>(text);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(bytes + 16), 5);
  EXPECT_EQ(reinterpret_cast<char16_t*>(bytes + 20), brelt_string_chars(text));
  EXPECT_EQ(brelt_string_chars(text)[1], u'\u00e9');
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
  EXPECT_EQ(brelt_class_array_element_size(Tests::Node::StaticClass()), 8);
}

TEST(LayoutCheck, ReportsFieldsLeftOutOfTheRegistration) {
  std::vector<std::string> problems = rt::CheckLayout(Tests::Incomplete::StaticClass());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "12 unregistered bytes at the end");
  EXPECT_TRUE(rt::CheckLayout(Tests::Leaf::StaticClass()).empty());
  EXPECT_TRUE(rt::CheckLayout(Tests::Vector2::StaticClass()).empty());
}

TEST(LayoutCheck, EveryRegisteredClassIsCoveredButTheDeliberateFault) {
  std::vector<std::string> problems = rt::CheckAllLayouts();
  ASSERT_EQ(problems.size(), 1u) << testing::PrintToString(problems);
  EXPECT_EQ(problems[0], "Tests.Incomplete: 12 unregistered bytes at the end");
}

}  // namespace
