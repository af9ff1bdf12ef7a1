/*
 * Exercises the runtime's metadata from two sides: the embedding calls, whose names start with
 * brelt_, and the managed reflection types such as System::Type and MethodInfo. A few fixture
 * classes are declared first and registered through RT_REFLECT blocks, which give them the names,
 * visibility and nesting that the tests then query. Most tests walk a table of cases and compare
 * class pointers, so a lookup passes only when it returns the very same rt::Class. Class metadata
 * is shared by the whole process, so a test that changes it has to put it back. The death tests
 * run their lookups in a child process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Assembly.h"
#include "sdk/runtime/corlib/Cryptography.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/corlib/Dictionary.h"
#include "sdk/runtime/corlib/Formatting.h"
#include "sdk/runtime/corlib/GC.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/corlib/Reflection.h"
#include "sdk/runtime/corlib/Tasks.h"
#include "sdk/runtime/corlib/Text.h"
#include "sdk/runtime/fixture/CoreModule.h"
#include "sdk/runtime/tests/TestClasses.h"

namespace Tests {

// An empty C++ class at namespace scope, as are Inner and Deeper. Their nesting exists only in the
// metadata, where the DeclaringType calls below set it up.
class Outer : public System::Object {
  RT_CLASS(Outer, System::Object)
};

class Inner : public System::Object {
  RT_CLASS(Inner, System::Object)
};

class Deeper : public System::Object {
  RT_CLASS(Deeper, System::Object)
};

// A value type two levels down: Outer+Inner+Slot.
struct Slot {
  // Registered under Inner, which is itself registered under Outer, so its full name has to be
  // built by walking two declaring classes.
  RT_STRUCT(Slot)
  int32_t value;
};

// Members a lookup by name alone must tell apart: what callers may see, and overloads.
class Lookups : public System::Object {
  // Everything here is public to C++ so that the RT_REFLECT block can take member addresses. What
  // reflection treats as private is decided by the flags passed there, not by this declaration.
  RT_CLASS(Lookups, System::Object)

 public:
  int32_t Shown() { return 1; }
  int32_t Hidden() { return 2; }
  // The two overloads differ only in parameter type, so a name, or even a name with a parameter
  // count, cannot choose between them.
  int32_t Twice(int32_t value) { return value * 2; }
  float Twice(float value) { return value * 2; }
  virtual int32_t Kind() { return 1; }

  int32_t open;
  int32_t secret;
};

// Overrides Kind and adds nothing else, so a lookup of another name on this class has to be
// answered by the base.
class DerivedLookups final : public Lookups {
  RT_CLASS(DerivedLookups, Lookups)

 public:
  int32_t Kind() override { return 2; }
};

}  // namespace Tests

// Registers the members the lookup tests search for. Members given without flags are expected to
// be found as public ones; those with a private flag are expected to stay out of sight.
RT_REFLECT(Tests::Lookups) {
  using Tests::Lookups;
  b.Describe("Tests", "Lookups", Tests::gTestImage, rt::kTypePublic);
  b.Field("open", &Lookups::open);
  b.Field("secret", &Lookups::secret, rt::kFieldPrivate);
  b.Method("Shown", &Lookups::Shown);
  b.Method("Hidden", &Lookups::Hidden, rt::kMethodPrivate);
  // The cast picks one overload. A plain &Lookups::Twice names both functions, and the compiler
  // could not tell which one to pass.
  b.Method("Twice", static_cast<int32_t (Lookups::*)(int32_t)>(&Lookups::Twice));
  b.Method("Twice", static_cast<float (Lookups::*)(float)>(&Lookups::Twice));
  b.Method("Kind", &Lookups::Kind, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(Tests::DerivedLookups) {
  // The sealed flag mirrors the C++ final on the class.
  b.Describe("Tests", "DerivedLookups", Tests::gTestImage, rt::kTypePublic | rt::kTypeSealed);
  // Only the override is registered here. Shown, Twice and the fields must be reached through the
  // base class, which is what the inherited cases check.
  b.Method("Kind", &Tests::DerivedLookups::Kind, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(Tests::Outer) { b.Describe("Tests", "Outer", Tests::gTestImage, rt::kTypePublic); }

RT_REFLECT(Tests::Inner) {
  // A nested class gets the nested form of the visibility flag and still passes the namespace. The
  // declaring class then keeps it from being found as plain Tests.Inner.
  b.Describe("Tests", "Inner", Tests::gTestImage, rt::kTypeNestedPublic);
  b.DeclaringType(&Tests::Outer::s_class);
}

RT_REFLECT(Tests::Deeper) {
  b.Describe("Tests", "Deeper", Tests::gTestImage, rt::kTypeNestedPublic);
  // Also placed directly under Outer, despite its name, so that Outer has two nested classes to
  // enumerate.
  b.DeclaringType(&Tests::Outer::s_class);
}

RT_REFLECT(Tests::Slot) {
  b.Describe("Tests", "Slot", Tests::gTestImage, rt::kTypeNestedPublic | rt::kTypeSequentialLayout);
  // The declaring class is Inner and not Outer. Slot is therefore missing from Outer's own list of
  // nested types and is named Tests.Outer+Inner+Slot.
  b.DeclaringType(&Tests::Inner::s_class);
  b.Field("value", &Tests::Slot::value);
}

namespace {

// Looks the image up again on each call. Tests compare its result with pointers from other calls,
// so the same image has to come back each time.
rt::Image* TestImage() { return brelt_assembly_get_image(brelt_domain_assembly_open(nullptr, "RuntimeTests.dll")); }

TEST(Metadata, FindsClassesByImageNamespaceAndName) {
  ASSERT_NE(TestImage(), nullptr);
  EXPECT_EQ(brelt_domain_assembly_open(nullptr, "Missing.dll"), nullptr);
  // Only the file name counts when an assembly is opened: a folder in front of mscorlib.dll still
  // leads to the core library.
  EXPECT_EQ(brelt_assembly_get_image(brelt_domain_assembly_open(nullptr, "/some/folder/mscorlib.dll")),
            brelt_get_corlib());
  rt::Class* node = brelt_class_from_name(TestImage(), "Tests", "Node");
  EXPECT_EQ(node, Tests::Node::StaticClass());
  // A lookup stays within the image it is given. Node is registered in the test image, so asking
  // the core library for it gives null, as does the right image with a wrong namespace.
  EXPECT_EQ(brelt_class_from_name(brelt_get_corlib(), "Tests", "Node"), nullptr);
  EXPECT_EQ(brelt_class_from_name(TestImage(), "Other", "Node"), nullptr);
  EXPECT_STREQ(brelt_class_get_assemblyname(node), "RuntimeTests");
  EXPECT_EQ(brelt_class_get_image(node), TestImage());

  // Enumeration by index has to reach the same class that the lookup by name returned.
  bool listed = false;
  for (int32_t i = 0; i < brelt_image_get_class_count(TestImage()); ++i) listed |= brelt_image_get_class(TestImage(), i) == node;
  EXPECT_TRUE(listed);
  // An index out of range answers null, so a caller may probe without checking first.
  EXPECT_EQ(brelt_image_get_class(TestImage(), -1), nullptr);
}

TEST(Metadata, NestedClassesAreReachedThroughTheirDeclaringClass) {
  rt::Class* outer = brelt_class_from_name(TestImage(), "Tests", "Outer");
  ASSERT_NE(outer, nullptr);
  // A nested class is not listed under its bare name, even though its own namespace and name were
  // registered as Tests and Inner.
  EXPECT_EQ(brelt_class_from_name(TestImage(), "Tests", "Inner"), nullptr);
  std::vector<rt::Class*> nested;
  // The iterator has to start as null. Each call moves it on and returns the next class, then null
  // once the list is used up.
  void* iterator = nullptr;
  while (rt::Class* klass = brelt_class_get_nested_types(outer, &iterator)) nested.push_back(klass);
  // The vectors are compared in order, so nested types must come out as Inner, then Deeper. It
  // also shows that the walk goes one level deep, as Slot under Inner does not appear.
  EXPECT_EQ(nested, (std::vector<rt::Class*>{Tests::Inner::StaticClass(), Tests::Deeper::StaticClass()}));
  EXPECT_EQ(brelt_class_get_declaring_type(Tests::Inner::StaticClass()), outer);
  // The two calls separate nested classes differently: the plain name uses a slash and the
  // assembly-qualified name a plus sign. Both return text that the caller owns and releases with
  // brelt_free.
  char* name = brelt_type_get_name(brelt_class_get_type(Tests::Inner::StaticClass()));
  char* qualified = brelt_type_get_assembly_qualified_name(brelt_class_get_type(Tests::Inner::StaticClass()));
  EXPECT_STREQ(name, "Tests.Outer/Inner");
  EXPECT_STREQ(qualified, "Tests.Outer+Inner, RuntimeTests");
  brelt_free(name);
  brelt_free(qualified);
}

// Object.ToString, and a boxed value's without one of its own, names the class as
// Type.FullName does, a nested class under its declaring classes.
TEST(Metadata, ObjectToStringNamesTheClassLikeItsFullName) {
  const struct {
    System::Object* object;
    const char* expected;
  } cases[] = {
      {rt::New<System::Object>(), "System.Object"},
      {rt::New<Tests::Node>(), "Tests.Node"},
      {rt::New<Tests::Inner>(), "Tests.Outer+Inner"},
      {rt::Box(Tests::Slot{7}), "Tests.Outer+Inner+Slot"},
  };
  // Both routes to a name are held against the same text, so ToString and FullName cannot drift
  // apart for nested or boxed types.
  for (const auto& c : cases) {
    EXPECT_EQ(c.object->ToString()->ToUtf8(), c.expected);
    EXPECT_EQ(System::Type::Of(c.object->GetClass())->get_FullName()->ToUtf8(), c.expected);
  }
}

// The names the runtime gives its types are names it finds again: a nested class
// in its reflection form ("Outer+Inner") and arrays as type arguments.
TEST(Metadata, TypeNamesWithNestedClassesAndArraysAreFoundAgain) {
  using System::Collections::Generic::List;
  rt::Class* ofInner = List<Tests::Inner*>::StaticClass();
  rt::Class* ofArrays = List<rt::Array<int32_t>>::StaticClass();
  // Copies the text into a std::string before freeing the runtime's buffer, so no path leaves the
  // buffer behind.
  auto qualified = [](rt::Class* klass) {
    char* text = brelt_type_get_assembly_qualified_name(brelt_class_get_type(klass));
    std::string name(text);
    brelt_free(text);
    // Searching from the end matters, because type arguments carry assembly names too. In
    // "...List`1[[Tests.Outer+Inner, RuntimeTests]], mscorlib" the last ", " is the one before
    // mscorlib, so the inner RuntimeTests survives.
    return name.substr(0, name.rfind(", "));  // without the class's own assembly
  };
  ASSERT_EQ(qualified(ofInner), "System.Collections.Generic.List`1[[Tests.Outer+Inner, RuntimeTests]]");
  ASSERT_EQ(qualified(ofArrays), "System.Collections.Generic.List`1[[System.Int32[], mscorlib]]");
  // brelt_class_from_name takes the namespace as a separate argument, so this prefix of 27
  // characters is cut from the front. Namespaces inside the brackets stay, since type arguments
  // are written in full.
  const std::string generic = "System.Collections.Generic.";
  EXPECT_EQ(brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic",
                                  qualified(ofInner).substr(generic.size()).c_str()),
            ofInner);
  EXPECT_EQ(brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic",
                                  qualified(ofArrays).substr(generic.size()).c_str()),
            ofArrays);

  // Assembly.GetType takes the whole name in one string, namespace and nesting included, unlike
  // brelt_class_from_name.
  System::Reflection::Assembly* tests = System::Reflection::Assembly::Of(TestImage());
  // A null expected class means the name must not resolve. In the array names a bracket pair with
  // n commas stands for n + 1 dimensions: "[,]" has one comma and rank 2, so kMaxArrayRank - 1
  // commas is the largest rank accepted and one more comma is refused.
  struct Case {
    std::string name;
    rt::Class* expected;
  } cases[] = {
      {"Tests.Outer+Inner", Tests::Inner::StaticClass()},
      {"Tests.Outer+Deeper", Tests::Deeper::StaticClass()},
      {"Tests.Outer", Tests::Outer::StaticClass()},
      {"Tests.Inner", nullptr},  // a nested class only under its declaring class
      {"Tests.Outer+Missing", nullptr},
      {"Tests.Outer+", nullptr},
      {"Tests.Outer++Inner", nullptr},
      {"Tests.Node[]", rt::ArrayClassOf(Tests::Node::StaticClass(), 1)->Ready()},
      {"Tests.Node[,]", rt::ArrayClassOf(Tests::Node::StaticClass(), 2)->Ready()},
      {"Tests.Missing[]", nullptr},
      // No array has more dimensions than the runtime allows, whatever its name says.
      {"Tests.Node[" + std::string(rt::kMaxArrayRank - 1, ',') + "]",
       rt::ArrayClassOf(Tests::Node::StaticClass(), rt::kMaxArrayRank)->Ready()},
      {"Tests.Node[" + std::string(rt::kMaxArrayRank, ',') + "]", nullptr},
      {"Tests.Node[" + std::string(1000, ',') + "]", nullptr},
  };
  for (const Case& c : cases) {
    // Malformed names such as "Tests.Outer+" must come back as null too, and not as an exception,
    // since nothing here catches one.
    System::Type* type = tests->GetType(System::String::FromUtf8(c.name));
    EXPECT_EQ(type ? type->RuntimeClass() : nullptr, c.expected) << c.name;
  }
  // Round trip: the full name the runtime produces for a class, fed back to the lookup, must lead
  // to that class.
  for (rt::Class* klass : {Tests::Inner::StaticClass(), Tests::Deeper::StaticClass(), Tests::Outer::StaticClass()}) {
    System::String* fullName = System::Type::Of(klass)->get_FullName();
    System::Type* found = tests->GetType(fullName);
    EXPECT_EQ(found ? found->RuntimeClass() : nullptr, klass) << fullName->ToUtf8();
  }
  EXPECT_EQ(System::Type::Of(Tests::Inner::StaticClass())->get_FullName()->ToUtf8(), "Tests.Outer+Inner");
}

// Type names reach the lookup from data files (a script's class name), so the work a name
// costs must grow with its length: a missing type nested a few dozen levels deep answers
// null at once. The child gives up after a while rather than hang the run.
TEST(MetadataDeathTest, DeeplyNestedTypeArgumentsAreResolvedWithoutRetryingEveryImage) {
  // In this style the child starts the test program afresh and runs this test from its beginning,
  // instead of carrying on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string name = "Missing.Type";
  // Each pass wraps the name once more, starting with
  // "System.Collections.Generic.List`1[[Missing.Type, mscorlib]]". If every level tried its
  // argument just twice, 24 levels would cost 2^24, or about 16.8 million, lookups of the
  // innermost name.
  for (int i = 0; i < 24; ++i) name = "System.Collections.Generic.List`1[[" + name + ", mscorlib]]";
  // Drops only the outermost namespace, which is passed separately. The inner levels keep theirs.
  const std::string inCorlib = name.substr(std::string("System.Collections.Generic.").size());
  // The child exits with 0 only if the lookup answered null. If the lookup takes longer than 20
  // seconds, the alarm signal ends the child, which is not a normal exit with code 0 and so fails
  // the test. The alarm is set inside the child and leaves the parent alone.
  EXPECT_EXIT(
      {
        alarm(20);
        bool missing = brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic", inCorlib.c_str()) == nullptr;
        std::exit(missing ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Each bracket of a type name is a level of the lookup's recursion: a name from a data file
// with thousands of them finds nothing, rather than exhaust the stack.
TEST(MetadataDeathTest, TypeNamesWithThousandsOfBracketsFindNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // First shape: 200000 array suffixes in a row, that is, an array of arrays 200000 levels deep.
  std::string jagged = "System.Int32";
  for (int i = 0; i < 200000; ++i) jagged += "[]";
  // Second shape: type arguments within type arguments. The outermost level is written without its
  // namespace, and the loop starts at 1 because this line already opened one level. That makes
  // 20000 openings, matching the 20000 closings added below.
  std::string nested = "List`1[[";
  for (int i = 1; i < 20000; ++i) nested += "System.Collections.Generic.List`1[[";
  nested += "System.Int32";
  for (int i = 0; i < 20000; ++i) nested += ", mscorlib]]";
  // The jagged name is tried here as a type argument and again on its own in the child, through
  // FindClassByFullName, so both ways into the lookup are covered.
  const std::string names[] = {"List`1[[" + jagged + ", mscorlib]]", nested};
  // The checks are joined by &&, so the first name that resolves stops the rest and the child
  // exits with 1. A stack overflow ends the child by a signal, which also fails the expectation.
  EXPECT_EXIT(
      {
        alarm(20);
        bool none = true;
        for (const std::string& name : names)
          none = none && brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic", name.c_str()) == nullptr;
        rt::Image* corlib = brelt_get_corlib();
        none = none && rt::FindClassByFullName(corlib, jagged) == nullptr;
        std::exit(none ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Metadata, RelationsBetweenClasses) {
  rt::Class* node = Tests::Node::StaticClass();
  rt::Class* leaf = Tests::Leaf::StaticClass();
  EXPECT_EQ(brelt_class_get_parent(leaf), node);
  // Object is the root: its parent is null, which is what ends a walk up the parent chain.
  EXPECT_EQ(brelt_class_get_parent(System::Object::StaticClass()), nullptr);
  EXPECT_TRUE(brelt_class_is_subclass_of(leaf, node, true));
  EXPECT_TRUE(brelt_class_has_parent(leaf, System::Object::StaticClass()));
  EXPECT_FALSE(brelt_class_has_parent(node, leaf));
  // Structs and enums have no C++ base that says so, but their metadata parent is ValueType and
  // Enum respectively.
  EXPECT_EQ(brelt_class_get_parent(Tests::Vector2::StaticClass()), System::ValueType::StaticClass());
  EXPECT_EQ(brelt_class_get_parent(rt::ClassOf<Tests::Mode>()), System::Enum::StaticClass());
}

TEST(Metadata, ClassifiesTypes) {
  // One row holds all the answers for a class, so contradictions between the queries show up. An
  // enum reports the element type of a value type, not that of its underlying integer, and
  // ValueType itself is an abstract reference class. Being a value type does not make a type
  // blittable, as bool and Tagged show.
  struct Case {
    rt::Class* klass;
    bool valueType, blittable, isEnum, abstract;
    int32_t elementType;
  };
  const Case cases[] = {
      {rt::ClassOf<int32_t>(), true, true, false, false, rt::kElemI4},
      {rt::ClassOf<bool>(), true, false, false, false, rt::kElemBoolean},
      {Tests::Vector2::StaticClass(), true, true, false, false, rt::kElemValueType},
      {Tests::Tagged::StaticClass(), true, false, false, false, rt::kElemValueType},
      {rt::ClassOf<Tests::Mode>(), true, true, true, false, rt::kElemValueType},
      {Tests::Node::StaticClass(), false, false, false, false, rt::kElemClass},
      {System::String::StaticClass(), false, false, false, false, rt::kElemString},
      {System::Object::StaticClass(), false, false, false, false, rt::kElemObject},
      {System::ValueType::StaticClass(), false, false, false, true, rt::kElemClass},
      {brelt_array_class_get(rt::ClassOf<float>(), 1), false, false, false, false, rt::kElemSzArray},
  };
  for (const Case& c : cases) {
    // Adds the class name to each failure in this pass; the expectations alone would not say which
    // row failed.
    SCOPED_TRACE(brelt_class_get_name(c.klass));
    EXPECT_EQ(brelt_class_is_valuetype(c.klass), c.valueType);
    EXPECT_EQ(brelt_class_is_blittable(c.klass), c.blittable);
    EXPECT_EQ(brelt_class_is_enum(c.klass), c.isEnum);
    EXPECT_EQ(brelt_class_is_abstract(c.klass), c.abstract);
    EXPECT_EQ(brelt_type_get_type(brelt_class_get_type(c.klass)), c.elementType);
  }
  // The underlying type of an enum is asked for separately, and a class that is no enum has none
  // and gives null.
  EXPECT_EQ(brelt_class_from_type(brelt_class_enum_basetype(rt::ClassOf<Tests::Mode>())), rt::ClassOf<int32_t>());
  EXPECT_EQ(brelt_class_enum_basetype(Tests::Node::StaticClass()), nullptr);
}

TEST(Metadata, FieldsAndMethodsInDeclarationOrder) {
  std::vector<std::string> fields;
  void* iterator = nullptr;
  // Fields come back in the order they were registered, and only those the class declares itself.
  while (rt::Field* field = brelt_class_get_fields(Tests::Node::StaticClass(), &iterator)) {
    fields.push_back(brelt_field_get_name(field));
    EXPECT_EQ(brelt_field_get_parent(field), Tests::Node::StaticClass());
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"next", "value", "name", "tagged", "items"}));
  // An iterator that has reached the end stays there: another call gives null again and does not
  // start over.
  EXPECT_EQ(brelt_class_get_fields(Tests::Node::StaticClass(), &iterator), nullptr);
  // Lookup by name also finds inherited fields.
  EXPECT_NE(brelt_class_get_field_from_name(Tests::Leaf::StaticClass(), "next"), nullptr);
  EXPECT_EQ(brelt_class_get_field_from_name(Tests::Leaf::StaticClass(), "missing"), nullptr);

  rt::Field* items = brelt_class_get_field_from_name(Tests::Node::StaticClass(), "items");
  // A class name has no namespace, and an array's is its element's name with brackets added:
  // "Object[]".
  rt::Class* itemsClass = brelt_class_from_type(brelt_field_get_type(items));
  EXPECT_STREQ(brelt_class_get_name(itemsClass), "Object[]");
  // For an array type this call answers with the element class, here Object, and not with the
  // array class.
  EXPECT_EQ(brelt_type_get_class_or_element_class(brelt_field_get_type(items)), System::Object::StaticClass());

  // The finished field iterator must be cleared before it is used for methods; the walk begins
  // only from null.
  iterator = nullptr;
  rt::Method* first = brelt_class_get_methods(Tests::Calculator::StaticClass(), &iterator);
  EXPECT_STREQ(brelt_method_get_name(first), ".ctor");
  rt::Method* add = brelt_class_get_methods(Tests::Calculator::StaticClass(), &iterator);
  EXPECT_STREQ(brelt_method_get_name(add), "Add");
  EXPECT_FALSE(brelt_method_is_instance(add));
  EXPECT_EQ(brelt_method_get_param_count(add), 2u);
  EXPECT_EQ(brelt_class_from_type(brelt_method_get_param(add, 1)), rt::ClassOf<int32_t>());
  EXPECT_EQ(brelt_class_from_type(brelt_method_get_return_type(add)), rt::ClassOf<int32_t>());
  // Add has two parameters, so indexes 0 and 1 are valid and 2 answers null.
  EXPECT_EQ(brelt_method_get_param(add, 2), nullptr);
  EXPECT_TRUE(brelt_type_equals(brelt_method_get_param(add, 0), brelt_class_get_type(rt::ClassOf<int32_t>())));
}

TEST(Metadata, GenericMethodDefinitionsAndInstancesAreTold) {
  // Collects a pair of flags, generic and inflated, for each method called Identity. The
  // definition comes first as {true, false} and its closed instance second as {false, true}, so no
  // method carries both.
  std::vector<std::pair<bool, bool>> flags;
  void* iterator = nullptr;
  while (rt::Method* method = brelt_class_get_methods(Tests::Calculator::StaticClass(), &iterator)) {
    if (std::strcmp(brelt_method_get_name(method), "Identity") == 0) {
      flags.emplace_back(brelt_method_is_generic(method), brelt_method_is_inflated(method));
    }
  }
  EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
}

TEST(Metadata, TypeNamesAndSystemTypes) {
  // Covers a plain class, a core library type, an array and a by-reference type. An array is
  // qualified with the assembly of its element, and the & of a by-reference type stands before the
  // assembly name.
  struct Case {
    rt::Type* type;
    const char* name;
    const char* qualified;
  };
  const Case cases[] = {
      {brelt_class_get_type(Tests::Node::StaticClass()), "Tests.Node", "Tests.Node, RuntimeTests"},
      {brelt_class_get_type(rt::ClassOf<int32_t>()), "System.Int32", "System.Int32, mscorlib"},
      {brelt_class_get_type(brelt_array_class_get(System::String::StaticClass(), 1)), "System.String[]",
       "System.String[], mscorlib"},
      {&Tests::Node::StaticClass()->byrefArg, "Tests.Node&", "Tests.Node&, RuntimeTests"},
  };
  for (const Case& c : cases) {
    char* name = brelt_type_get_name(c.type);
    char* qualified = brelt_type_get_assembly_qualified_name(c.type);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(qualified, c.qualified);
    brelt_free(name);
    brelt_free(qualified);
  }
  System::Object* type = brelt_type_get_object(brelt_class_get_type(Tests::Leaf::StaticClass()));
  // Asking twice gives the same object, so managed code can compare types by reference.
  EXPECT_EQ(type, brelt_type_get_object(brelt_class_get_type(Tests::Leaf::StaticClass())));
  EXPECT_EQ(brelt_class_from_system_type(type), Tests::Leaf::StaticClass());
  EXPECT_EQ(brelt_class_from_system_type(nullptr), nullptr);
  // An object that is not a System.Type answers null, as a null reference does. A caller has to
  // check the result before using it.
  EXPECT_EQ(brelt_class_from_system_type(rt::New<Tests::Node>()), nullptr);
  EXPECT_EQ(static_cast<System::Type*>(type)->get_FullName()->ToUtf8(), "Tests.Leaf");
}

TEST(Metadata, ReflectionFindsMembersInvokesAndCreates) {
  System::Type* type = rt::TypeOf<Tests::LoudCalculator*>();
  // Searched on the derived class but declared by Calculator. The reflected method must unwrap to
  // the base class's own rt::Method, not to a copy made for the derived class.
  System::Reflection::MethodInfo* add = type->GetMethod(System::String::FromUtf8("Add"));
  ASSERT_NE(add, nullptr);  // declared by the base class
  EXPECT_EQ(brelt_method_get_from_reflection(add), rt::FindMethod(Tests::Calculator::StaticClass(), "Add", 2));
  // Arguments travel as an object array, so each value is boxed. Add is static, hence the null
  // target, and its result 2 + 3 = 5 comes back boxed as well.
  auto args = rt::Array<System::Object*>::New(2);
  args[0] = rt::Box<int32_t>(2);
  args[1] = rt::Box<int32_t>(3);
  EXPECT_EQ(*static_cast<int32_t*>(brelt_object_unbox(add->Invoke(nullptr, args.get()))), 5);
  // An instance method given an object of another class is refused, not run on it.
  System::Reflection::MethodInfo* scale = type->GetMethod(System::String::FromUtf8("Scale"));
  auto factor = rt::Array<System::Object*>::New(1);
  factor[0] = rt::Box<float>(2.0f);
  // A new instance has a base of 7, as checked below, which fits the expected 14 for a factor of
  // 2.
  EXPECT_EQ(*static_cast<float*>(brelt_object_unbox(scale->Invoke(type->CreateInstance(), factor.get()))), 14.0f);
  for (System::Object* stranger : {static_cast<System::Object*>(System::String::FromUtf8("not a calculator")),
                                   static_cast<System::Object*>(rt::New<Tests::Node>())}) {
    System::Object* refused = nullptr;
    // CatchInto returns true when the callback finishes and false when it raised something, which
    // it stores in the given cell. The tests below read their outcomes the same way.
    EXPECT_FALSE(rt::CatchInto(&refused, [&] { scale->Invoke(stranger, factor.get()); }));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->GetClass(), System::Reflection::TargetException::StaticClass());
  }
  EXPECT_EQ(type->GetMethod(System::String::FromUtf8("Missing")), nullptr);
  EXPECT_EQ(type->GetField(System::String::FromUtf8("base"))->get_Name()->ToUtf8(), "base");

  auto* created = static_cast<Tests::Calculator*>(type->CreateInstance());
  EXPECT_EQ(created->GetClass(), Tests::LoudCalculator::StaticClass());
  EXPECT_EQ(created->base, 7);  // the constructor ran
  System::Object* cell = nullptr;
  // ValueType is abstract, so there is nothing to create and the call raises
  // MissingMethodException.
  EXPECT_FALSE(rt::CatchInto(&cell, [] { rt::TypeOf<System::ValueType*>()->CreateInstance(); }));
  EXPECT_EQ(cell->GetClass(), System::MissingMethodException::StaticClass());
}

// What declares a public parameterless constructor, or declares none and so has the
// implicit one, is made with it run.
TEST(Metadata, CreateInstanceMakesWhatHasAPlainConstructor) {
  const struct {
    const char* what;
    rt::Class* klass;
  } cases[] = {
      {"implicit constructor", Tests::LoudCalculator::StaticClass()},
      {"declared with others", System::ArgumentException::StaticClass()},
      {"implicit, of a derived exception", System::ArgumentNullException::StaticClass()},
      {"generic collection", System::Collections::Generic::List<int32_t>::StaticClass()},
  };
  // The class of the result is compared as well as success, so an instance of a base class would
  // not pass.
  for (const auto& c : cases) {
    System::Object* cell = nullptr;
    System::Object* made = nullptr;
    EXPECT_TRUE(rt::CatchInto(&cell, [&] { made = System::Type::Of(c.klass)->CreateInstance(); })) << c.what;
    EXPECT_EQ(made ? made->GetClass() : nullptr, c.klass) << c.what;
  }
}

// Activator refuses what has no parameterless construction instead of handing back
// an object no code could have made (an empty string, a delegate calling nothing).
TEST(Metadata, CreateInstanceRefusesTypesWithoutAPlainInstance) {
  // The rows share one expected error except void, which raises NotSupportedException.
  struct Case {
    const char* what;
    rt::Class* klass;
    rt::Class* raised;
  };
  rt::Class* missing = System::MissingMethodException::StaticClass();
  const Case cases[] = {
      {"string", System::String::StaticClass(), missing},
      {"delegate", rt::Action<>::StaticClass(), missing},
      {"delegate with a value", rt::Func<int32_t, int32_t>::StaticClass(), missing},
      {"abstract class", System::ValueType::StaticClass(), missing},
      {"interface", System::IFormattable::StaticClass(), missing},
      {"open generic", brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic", "List`1"), missing},
      {"array", brelt_array_class_get(System::String::StaticClass(), 1), missing},
      {"void", System::Void::StaticClass(), System::NotSupportedException::StaticClass()},
      // Made only by the runtime, over what they describe: a blank one describes nothing.
      {"method info", System::Reflection::MethodInfo::StaticClass(), missing},
      {"field info", System::Reflection::FieldInfo::StaticClass(), missing},
      {"assembly", System::Reflection::Assembly::StaticClass(), missing},
      {"encoding", System::Text::Encoding::StaticClass(), missing},
      // A blank digest knows no algorithm: an MD5 would hash as SHA-256, its size 0.
      {"md5", System::Security::Cryptography::MD5::StaticClass(), missing},
      {"sha1", System::Security::Cryptography::SHA1::StaticClass(), missing},
      {"sha256", System::Security::Cryptography::SHA256::StaticClass(), missing},
      // Only constructors with parameters, or none a caller may run: a blank one would
      // be a task nothing completes, a weak reference holding no handle.
      {"task", System::Threading::Tasks::Task::StaticClass(), missing},
      {"weak reference", System::WeakReference::StaticClass(), missing},
      {"reset event", System::Threading::ManualResetEvent::StaticClass(), missing},
  };
  for (const Case& c : cases) {
    // The open List`1 is looked up by name and could be null, which would make the call below work
    // on no class at all.
    ASSERT_NE(c.klass, nullptr) << c.what;
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { System::Type::Of(c.klass)->CreateInstance(); })) << c.what;
    EXPECT_EQ(cell ? cell->GetClass() : nullptr, c.raised) << c.what;
  }
}

// What is wrong with a reflected call itself is raised as reflection's own error,
// not as a fault inside the method, so managed code can tell the two apart.
TEST(Metadata, ReflectionInvokeRefusesCallsThatCannotBeMade) {
  System::Type* type = rt::TypeOf<Tests::Calculator*>();
  auto method = [&](const char* name) { return type->GetMethod(System::String::FromUtf8(name)); };
  // One boxed float, the right argument for Scale. A row that passes it to Scale can then only be
  // refused for the target, not for the arguments.
  auto one = rt::Array<System::Object*>::New(1);
  one[0] = rt::Box<float>(2.0f);
  struct Case {
    const char* what;
    const char* method;
    System::Object* target;
    System::Array* arguments;
    rt::Class* raised;
  };
  // A null argument array counts as no arguments. Add wants two integers and is given one float:
  // the expected error is the one for the count, so that is checked ahead of the argument's type.
  const Case cases[] = {
      {"instance method without a target", "Scale", nullptr, one.get(), System::Reflection::TargetException::StaticClass()},
      {"virtual method without a target", "Describe", nullptr, nullptr, System::Reflection::TargetException::StaticClass()},
      {"too few arguments", "Add", nullptr, one.get(), System::Reflection::TargetParameterCountException::StaticClass()},
      {"no arguments for one", "Scale", rt::New<Tests::Calculator>(), nullptr,
       System::Reflection::TargetParameterCountException::StaticClass()},
      {"an argument for none", "Describe", rt::New<Tests::Calculator>(), one.get(),
       System::Reflection::TargetParameterCountException::StaticClass()},
      // Its type parameter is not known: it has to be made a closed method first.
      {"generic method definition", "Identity", rt::New<Tests::Calculator>(), one.get(),
       System::InvalidOperationException::StaticClass()},
  };
  for (const Case& c : cases) {
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { method(c.method)->Invoke(c.target, c.arguments); })) << c.what;
    EXPECT_EQ(cell ? cell->GetClass() : nullptr, c.raised) << c.what;
  }
}

// A lookup by name alone sees public members only, and refuses a name that more than
// one overload answers rather than picking one; an override hides what it overrides.
TEST(Metadata, LookupByNameSeesPublicMembersAndRefusesOverloads) {
  // kAmbiguous stands for a raised exception and kNone for a quiet null, two outcomes a caller has
  // to handle differently.
  enum Found { kNone, kOne, kAmbiguous };
  struct Case {
    const char* what;
    rt::Class* klass;
    const char* name;
    Found method;
    rt::Class* declaring;  // of the method found
  };
  rt::Class* lookups = Tests::Lookups::StaticClass();
  rt::Class* derived = Tests::DerivedLookups::StaticClass();
  const Case cases[] = {
      {"public", lookups, "Shown", kOne, lookups},
      {"public, inherited", derived, "Shown", kOne, lookups},
      {"private", lookups, "Hidden", kNone, nullptr},
      {"private, of the base", derived, "Hidden", kNone, nullptr},
      {"overloaded", lookups, "Twice", kAmbiguous, nullptr},
      {"overloaded, inherited", derived, "Twice", kAmbiguous, nullptr},
      {"virtual", lookups, "Kind", kOne, lookups},
      {"overridden", derived, "Kind", kOne, derived},
  };
  for (const Case& c : cases) {
    System::Type* type = System::Type::Of(c.klass);
    System::Reflection::MethodInfo* found = nullptr;
    System::Object* cell = nullptr;
    // The return value is ignored on purpose: whether something was raised is read from the cell,
    // since only the ambiguous rows may raise.
    rt::CatchInto(&cell, [&] { found = type->GetMethod(System::String::FromUtf8(c.name)); });
    EXPECT_EQ(cell ? cell->GetClass() : nullptr,
              c.method == kAmbiguous ? System::Reflection::AmbiguousMatchException::StaticClass() : nullptr)
        << c.what;
    EXPECT_EQ(found != nullptr, c.method == kOne) << c.what;
    if (found) {
      // The declaring class tells an override from what it hides. For Kind on the derived class it
      // must be DerivedLookups, while the inherited Shown still belongs to Lookups.
      EXPECT_EQ(brelt_method_get_from_reflection(found)->klass, c.declaring) << c.what;
    }
  }
  // Fields follow the same rule: a public one is found through the derived class too, a private
  // one not even on the class that declares it.
  struct FieldCase {
    rt::Class* klass;
    const char* name;
    bool found;
  };
  const FieldCase fields[] = {
      {lookups, "open", true}, {derived, "open", true}, {lookups, "secret", false}, {derived, "secret", false}};
  for (const FieldCase& c : fields) {
    EXPECT_EQ(System::Type::Of(c.klass)->GetField(System::String::FromUtf8(c.name)) != nullptr, c.found)
        << c.klass->name << "." << c.name;
  }
}

// What the invoked method itself throws comes out of MethodInfo.Invoke wrapped, with
// the method's own exception inside; a call refused before it ran is not wrapped.
TEST(Metadata, ReflectionInvokeWrapsWhatTheMethodThrows) {
  System::Type* type = rt::TypeOf<Tests::Calculator*>();
  // A string where Scale takes a float, so the call is refused while its arguments are checked and
  // the method never starts.
  auto text = rt::Array<System::Object*>::New(1);
  text[0] = System::String::FromUtf8("not a number");
  struct Case {
    const char* what;
    const char* method;
    System::Array* arguments;
    rt::Class* raised;
    rt::Class* inner;  // null when nothing is wrapped
  };
  const Case cases[] = {
      {"the method throws", "Fail", nullptr, System::Reflection::TargetInvocationException::StaticClass(),
       System::InvalidOperationException::StaticClass()},
      {"an argument of the wrong type", "Scale", text.get(), System::ArgumentException::StaticClass(), nullptr},
  };
  for (const Case& c : cases) {
    System::Reflection::MethodInfo* method = type->GetMethod(System::String::FromUtf8(c.method));
    ASSERT_NE(method, nullptr) << c.what;
    System::Object* cell = nullptr;
    EXPECT_FALSE(rt::CatchInto(&cell, [&] { method->Invoke(rt::New<Tests::Calculator>(), c.arguments); })) << c.what;
    ASSERT_NE(cell, nullptr) << c.what;
    EXPECT_EQ(cell->GetClass(), c.raised) << c.what;
    // The inner exception separates the two cases: set when the method ran and threw, null when
    // the call was refused beforehand.
    System::Exception* inner = static_cast<System::Exception*>(cell)->get_InnerException();
    EXPECT_EQ(inner ? inner->GetClass() : nullptr, c.inner) << c.what;
    if (inner) {
      // The original exception is kept as it was raised, with its own message.
      EXPECT_EQ(inner->get_Message()->ToUtf8(), "calculator failed") << c.what;
    }
  }
}

// An interface and an array of interface elements are objects like any other: a type
// or cast asking for object (or object[]) takes them.
TEST(Metadata, InterfacesAndArraysOfThemAssignToObject) {
  rt::Class* object = System::Object::StaticClass();
  rt::Class* formattable = System::IFormattable::StaticClass();
  rt::Class* enumerable = System::Collections::IEnumerable::StaticClass();
  // Array rows compare element classes at equal rank, and an array of arrays repeats this level by
  // level. The false rows pin the limits: no step from object down to an interface, no match
  // between rank 1 and rank 2, and no way from an interface to ValueType.
  struct Case {
    rt::Class* target;
    rt::Class* source;
    bool assignable;
  } cases[] = {
      {object, formattable, true},
      {object, enumerable, true},
      {rt::ArrayClassOf(object, 1), rt::ArrayClassOf(formattable, 1), true},
      {rt::ArrayClassOf(object, 2), rt::ArrayClassOf(enumerable, 2), true},
      {rt::ArrayClassOf(rt::ArrayClassOf(object, 1), 1), rt::ArrayClassOf(rt::ArrayClassOf(enumerable, 1), 1), true},
      // Only toward object: nothing else is gained.
      {formattable, object, false},
      {rt::ArrayClassOf(formattable, 1), rt::ArrayClassOf(object, 1), false},
      {rt::ArrayClassOf(object, 1), rt::ArrayClassOf(formattable, 2), false},
      {System::ValueType::StaticClass(), formattable, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(System::Type::Of(c.target)->IsAssignableFrom(System::Type::Of(c.source)), c.assignable)
        << rt::TypeFullName(c.source) << " -> " << rt::TypeFullName(c.target);
  }
  // The same rule checked on a live array of two elements, through the instance test that casts
  // depend on.
  System::Array* items = System::Array::New(enumerable, 2);
  EXPECT_TRUE(rt::IsInstanceOf(items, rt::ArrayClassOf(object, 1)));
}

// A closed generic type names its type arguments: List<int> and List<string> are not
// the definition, and the full name finds the same type again.
TEST(Metadata, GenericInstancesNameTheirTypeArguments) {
  using System::Collections::Generic::Dictionary;
  using System::Collections::Generic::List;
  rt::Class* ints = rt::New<List<int32_t>>()->GetClass();
  rt::Class* pairs = rt::New<Dictionary<System::String*, int32_t>>()->GetClass();
  // The full name puts each argument in its own brackets with its assembly, so that it can be
  // looked up again. The text form drops the assemblies and the inner brackets: "[[System.Int32,
  // mscorlib]]" becomes "[System.Int32]".
  struct Case {
    rt::Class* klass;
    const char* fullName;
    const char* text;  // Object.ToString of an instance, or Type.ToString
  } cases[] = {
      {ints, "System.Collections.Generic.List`1[[System.Int32, mscorlib]]", "System.Collections.Generic.List`1[System.Int32]"},
      {pairs, "System.Collections.Generic.Dictionary`2[[System.String, mscorlib],[System.Int32, mscorlib]]",
       "System.Collections.Generic.Dictionary`2[System.String,System.Int32]"},
      {rt::ArrayClassOf(ints, 1), "System.Collections.Generic.List`1[[System.Int32, mscorlib]][]",
       "System.Collections.Generic.List`1[System.Int32][]"},
      {rt::ArrayClassOf(System::String::StaticClass(), 2), "System.String[,]", "System.String[,]"},
  };
  System::Reflection::Assembly* corlib = System::Reflection::Assembly::Of(rt::CorlibImage());
  for (const Case& c : cases) {
    System::Type* type = System::Type::Of(c.klass);
    EXPECT_EQ(type->get_FullName()->ToUtf8(), c.fullName);
    // Compares the System.Type objects themselves, so the lookup must end at the same closed class
    // and not at an equal-looking second one.
    EXPECT_EQ(corlib->GetType(type->get_FullName()), type) << c.fullName;
    // Arrays are passed over here, since AllocObject is given a class and no length.
    if (c.klass->rank == 0) {
      EXPECT_EQ(rt::AllocObject(c.klass)->ToString()->ToUtf8(), c.text);
    }
  }
}

// The class library's compiled-in generic instances are found by name from the start,
// not only once some code has made one. A fresh process, in which nothing made them.
TEST(CompiledInGenericsDeathTest, AreFoundByNameBeforeAnyUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Returns how many names were not found and prints each one. The count becomes the child's exit
  // code, so 0 means all were there, and ten names stay well within the range of an exit code.
  auto missing = [] {
    const char* const names[] = {
        "List`1[[System.Int32, mscorlib]]",
        "List`1[[System.Single, mscorlib]]",
        "List`1[[System.String, mscorlib]]",
        "List`1[[System.Object, mscorlib]]",
        "Dictionary`2[[System.String, mscorlib],[System.Object, mscorlib]]",
        "Dictionary`2[[System.String, mscorlib],[System.Int32, mscorlib]]",
        "Dictionary`2[[System.Object, mscorlib],[System.Object, mscorlib]]",
        "HashSet`1[[System.String, mscorlib]]",
        "Stack`1[[System.Object, mscorlib]]",
        "Queue`1[[System.Object, mscorlib]]",
    };
    int count = 0;
    for (const char* name : names) {
      if (!brelt_class_from_name(brelt_get_corlib(), "System.Collections.Generic", name)) {
        std::fprintf(stderr, "not found: %s\n", name);
        ++count;
      }
    }
    return count;
  };
  // The lookups run inside the child, which is a newly started program, so instances made by other
  // tests cannot hide a missing one. _Exit leaves at once, without exit handlers or static
  // destructors.
  EXPECT_EXIT(std::_Exit(missing()), testing::ExitedWithCode(0), "");
}

// A managed name is compared whole: text after an embedded NUL is part of it,
// not the end of it.
TEST(Metadata, NamesWithAnEmbeddedNulMatchNothing) {
  using namespace std::string_literals;
  System::Type* type = rt::TypeOf<Tests::Calculator*>();
  auto text = [](const std::string& name) { return System::String::FromUtf8(name); };
  System::Reflection::Assembly* tests = System::Reflection::Assembly::Of(TestImage());
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {{"Scale"s, true}, {"Scale\0"s, false}, {"Scale\0Extra"s, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(type->GetMethod(text(c.name)) != nullptr, c.found) << c.name.size();
    // substr(5) takes what follows "Scale" and hangs it on another name: nothing for the first
    // row, a lone NUL for the second, and a NUL with "Extra" for the third. The field and type
    // lookups thus get the same endings as the method lookup. The sizes printed on failure, 5, 6
    // and 11, identify rows that would look alike as text.
    EXPECT_EQ(type->GetField(text("base" + c.name.substr(5))) != nullptr, c.found) << c.name.size();
    EXPECT_EQ(tests->GetType(text("Tests.Calculator" + c.name.substr(5))) != nullptr, c.found) << c.name.size();
  }
  System::Object* cell = nullptr;
  EXPECT_FALSE(rt::CatchInto(&cell, [&] {
    // Invoking by name follows the same rule, but reports an unknown name by raising
    // MissingMethodException where the lookups above return null.
    ZerozaEngine::SetupCoroutine::InvokeMember(rt::New<Tests::Calculator>(), text("Describe\0"s), nullptr);
  }));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->GetClass(), System::MissingMethodException::StaticClass());
}

TEST(Metadata, UserDataIsReadableAtTheReportedOffset) {
  int marker = 0;
  rt::Class* node = Tests::Node::StaticClass();
  brelt_class_set_userdata(node, &marker);
  void* stored;
  // Reads the pointer the way an embedder does, straight from the class's memory at the offset the
  // runtime reports. memcpy avoids treating that raw address as a typed pointer object.
  std::memcpy(&stored, reinterpret_cast<char*>(node) + brelt_class_get_userdata_offset(), sizeof stored);
  EXPECT_EQ(stored, &marker);
  // The class outlives this test while marker is a local variable, so the pointer must be cleared
  // before the function returns or it would dangle.
  brelt_class_set_userdata(node, nullptr);
}

}  // namespace
