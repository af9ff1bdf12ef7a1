/*
 * Checks how runtime types are sorted into unmanaged types, valid native-container elements and
 * the core library's own generic collections. The Shapes structs differ in one storage property at
 * a time, and the RT_REFLECT blocks give them the fields, static fields and attributes the tests
 * rely on. The first test runs both type predicates over one table, so a type's two answers stand
 * side by side. The others use the same metadata to look up collections, their items field and the
 * text of an enum error.
 */
#include <gtest/gtest.h>

#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/scripts/ManagedTypeClassification.h"
#include "scripting/scripts/tests/ScriptTestClasses.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Dictionary.h"
#include "sdk/runtime/corlib/List.h"

// Value types of every storage kind, and look-alikes of the core library's collections.
namespace Shapes {
// Its count field is also the one the enum message test formats, so renaming it or changing its
// type changes the expected text there.
struct Flagged {
  RT_STRUCT(Flagged)
  bool on;
  int32_t count;
};
struct Named {
  RT_STRUCT(Named)
  System::String* name;
};
// The only managed reference sits in static storage, so an instance is just the four bytes of
// count.
struct Counted {
  RT_STRUCT(Counted)
  int32_t count;
  static System::String* s_Label;
};
System::String* Counted::s_Label;
// A raw pointer and a length hold no managed reference, so only the attribute added in its
// RT_REFLECT block keeps it from being a container element.
struct Container {
  RT_STRUCT(Container)
  void* buffer;
  int32_t length;
};
struct HoldsContainer {
  RT_STRUCT(HoldsContainer)
  Container inner;
};
struct HoldsFlagged {
  RT_STRUCT(HoldsFlagged)
  Flagged inner;
};
class ForeignList final : public System::Object {
  RT_CLASS(ForeignList, System::Object)
};
class NativeContainerAttribute final : public System::Attribute {
  RT_CLASS(NativeContainerAttribute, System::Attribute)
};
}  // namespace Shapes

RT_REFLECT(Shapes::NativeContainerAttribute) {
  b.Describe("Zeroza.Collections.LowLevel.Unsafe", "NativeContainerAttribute", ZerozaEngine::gCoreModuleImage,
             rt::kTypePublic | rt::kTypeSealed);
}
RT_REFLECT(Shapes::Flagged) {
  b.Describe("Shapes", "Flagged", ScriptTests::gScriptTestsImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("on", &Shapes::Flagged::on);
  b.Field("count", &Shapes::Flagged::count);
}
RT_REFLECT(Shapes::Named) {
  b.Describe("Shapes", "Named", ScriptTests::gScriptTestsImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("name", &Shapes::Named::name);
}
RT_REFLECT(Shapes::Counted) {
  b.Describe("Shapes", "Counted", ScriptTests::gScriptTestsImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("count", &Shapes::Counted::count);
  b.StaticField("s_Label", &Shapes::Counted::s_Label);
}
RT_REFLECT(Shapes::Container) {
  b.Describe("Shapes", "Container", ScriptTests::gScriptTestsImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("buffer", &Shapes::Container::buffer);
  b.Field("length", &Shapes::Container::length);
  b.Attribute<Shapes::NativeContainerAttribute>();
}
RT_REFLECT(Shapes::HoldsContainer) {
  b.Describe("Shapes", "HoldsContainer", ScriptTests::gScriptTestsImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("inner", &Shapes::HoldsContainer::inner);
}
RT_REFLECT(Shapes::HoldsFlagged) {
  b.Describe("Shapes", "HoldsFlagged", ScriptTests::gScriptTestsImage, rt::kTypePublic | rt::kTypeSequentialLayout);
  b.Field("inner", &Shapes::HoldsFlagged::inner);
}
RT_REFLECT(Shapes::ForeignList) {
  // The reflected name differs from the C++ name: the class poses as List`1, the metadata spelling
  // of a generic with one type parameter, while its namespace and image stay the tests' own.
  b.Describe("Shapes", "List`1", ScriptTests::gScriptTestsImage, rt::kTypePublic);
}

namespace
{
class ManagedTypeClassificationTest : public ScriptingTest
{
protected:
    static ScriptingTypePtr TypeOf(rt::Class* klass) { return ScriptingClassGetType(klass); }
};

TEST_F(ManagedTypeClassificationTest, ClassifiesValueTypesByTheirInstanceFields)
{
    // The two flags are separate because a type can pass one check and fail the other: Container
    // is unmanaged but may not be an element. In this table no type is an element without also
    // being unmanaged.
    const struct
    {
        rt::Class* klass;
        bool unmanaged;
        bool containerElement;
    } cases[] = {
        {Shapes::Flagged::StaticClass(), true, true},           // bool makes it non-blittable, still unmanaged
        {Shapes::Named::StaticClass(), false, false},           // holds a string
        {Shapes::Counted::StaticClass(), true, true},           // the static string is not stored
        {Shapes::Container::StaticClass(), true, false},        // carries the native-container attribute
        {Shapes::HoldsContainer::StaticClass(), true, false},   // embeds a native container
        {Shapes::HoldsFlagged::StaticClass(), true, true},      // nested struct, checked recursively
        {ScriptTests::Plain::StaticClass(), false, false},      // a reference type
        {rt::ClassOf<int32_t>()->Ready(), true, true},
        {rt::ClassOf<double>()->Ready(), true, true},
        {System::String::StaticClass(), false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsUnmanagedType(TypeOf(c.klass)), c.unmanaged) << ScriptingClassGetName(c.klass);
        EXPECT_EQ(IsValidNativeContainerElementType(TypeOf(c.klass)), c.containerElement) << ScriptingClassGetName(c.klass);
    }
}

TEST_F(ManagedTypeClassificationTest, RecognisesOnlyTheCoreLibraryCollections)
{
    rt::Class* list = System::Collections::Generic::List<int32_t>::StaticClass();
    rt::Class* dictionary = System::Collections::Generic::Dictionary<System::String*, System::Object*>::StaticClass();
    EXPECT_TRUE(IsCorlibGenericList(list));
    EXPECT_FALSE(IsCorlibGenericList(dictionary));
    EXPECT_TRUE(IsCorlibGenericDictionary(dictionary));
    EXPECT_FALSE(IsCorlibGenericList(Shapes::ForeignList::StaticClass())) << "same name, other assembly";
    // Null is accepted as input and counts as not being a list.
    EXPECT_FALSE(IsCorlibGenericList(nullptr));

    ScriptingFieldPtr items = GetListItemsField(list);
    // Stops the test here if the field is missing, because the next check reads its name.
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(ScriptingFieldGetName(items), "_items");
    EXPECT_EQ(GetListItemsField(Shapes::ForeignList::StaticClass()), nullptr);
}

TEST_F(ManagedTypeClassificationTest, FormatsTheUnsupportedEnumMessage)
{
    ScriptingFieldPtr field = ScriptingClassGetFieldFromName(Shapes::Flagged::StaticClass(), "count");
    // The field is a plain int32_t, so the formatter does not insist on an enum itself. It prints
    // the field type with its namespace, System.Int32, but the declaring class without one:
    // Flagged, not Shapes.Flagged.
    EXPECT_STREQ(FormatUnsupportedEnumTypeMessage(field).c_str(),
                 "Unsupported enum type 'System.Int32' used for field 'count' in class 'Flagged'");
}
}  // namespace
