/*
 * Describes a set of small managed classes and enums to the runtime's reflection, so that field
 * transfer can be tried on many field shapes, and defines the few members of theirs that need
 * code. Each RT_REFLECT block handles one type: Describe puts it in gFieldTestsImage with its
 * flags, Field calls name its members, and an attribute call applies to the field registered just
 * before it. The strings are the names the runtime sees, so pairs such as Before and After line up
 * through them. Tracked and Tracker share one static list that records the order of their
 * callbacks.
 */
#include "serialization/tests/FieldTestClasses.h"

namespace FieldTests {
// constinit makes the image ready before any dynamic initializer runs, so the descriptions below
// can refer to it however early they are used.
constinit rt::Image gFieldTestsImage{"FieldTests", "FieldTests.dll"};

// The suffix `1 is the .NET way of naming a generic type with one type parameter.
RT_GENERIC_DEFINITION(gBoxDefinition, "FieldTests", "Box`1", gFieldTestsImage, rt::kTypePublic | rt::kTypeSerializable)

std::vector<int32_t> Tracker::s_AfterDeserializeOrder;
int64_t SlabBox::s_Made = 0;

// Records the id before it may throw, so a failing object still shows up in the order. With id 3
// and fails set, 3 is appended and then the exception leaves the callback. The list is static and
// outlives the objects, so a test that compares it exactly has to start from an empty one.
void Tracked::OnAfterDeserialize() {
  Tracker::s_AfterDeserializeOrder.push_back(id);
  if (fails) rt::ThrowInvalidOperation("Tracked failed");
}

// Adds 0 to the list that Tracked fills with ids. The position of the 0 tells when this callback
// ran relative to the Tracked ones, which works only while no Tracked object uses id 0.
void Tracker::OnAfterDeserialize() { s_AfterDeserializeOrder.push_back(0); }

// Gives four of the five fields recognizable defaults: one text "kept", an inner array that is
// empty rather than null, the single number 7, and one point (7, 7.5). A test can therefore tell a
// field that a read left alone from one it replaced. toFloats gets no value here, so it shows no
// such default. Changing these values changes what an untouched field looks like.
void ArraysAfter::_ctor() {
  toTexts = rt::Array<System::String*>::New(1);
  toTexts.Set(0, System::String::FromUtf8("kept"));
  toInners = rt::Array<Inner*>::New(0);
  toNumbers = rt::Array<int32_t>::New(1);
  toNumbers[0] = 7;
  toPoints = rt::New<System::Collections::Generic::List<Point>>();
  toPoints->Add(Point{7, 7.5f});
}
}  // namespace FieldTests

// The explicit instantiation emits the members of Box<int32_t> here, even though nothing else in
// these definitions uses that type.
template class FieldTests::Box<int32_t>;

using namespace FieldTests;
using ZerozaEngine::SerializeField;
using ZerozaEngine::SerializeReference;

namespace {
// Shared by the top-level classes that carry the serializable flag. Types described with plain
// kTypePublic, such as Shape, Circle and Everything, lack that flag on purpose of their
// description, so swapping the two changes the type under test.
constexpr uint32_t kSerializableClass = rt::kTypePublic | rt::kTypeSerializable;
}

// The enums are public but, unlike most classes below, do not carry the serializable flag.
RT_REFLECT_ENUM(FieldTests::Mood) { b.Describe("FieldTests", "Mood", gFieldTestsImage, rt::kTypePublic); }
RT_REFLECT_ENUM(FieldTests::Wide) { b.Describe("FieldTests", "Wide", gFieldTestsImage, rt::kTypePublic); }
RT_REFLECT_ENUM(FieldTests::Tiny) { b.Describe("FieldTests", "Tiny", gFieldTestsImage, rt::kTypePublic); }
RT_REFLECT_ENUM(FieldTests::Signed8) { b.Describe("FieldTests", "Signed8", gFieldTestsImage, rt::kTypePublic); }
RT_REFLECT_ENUM(FieldTests::Signed16) { b.Describe("FieldTests", "Signed16", gFieldTestsImage, rt::kTypePublic); }
RT_REFLECT_ENUM(FieldTests::Unsigned16) { b.Describe("FieldTests", "Unsigned16", gFieldTestsImage, rt::kTypePublic); }
RT_REFLECT_ENUM(FieldTests::Unsigned32) { b.Describe("FieldTests", "Unsigned32", gFieldTestsImage, rt::kTypePublic); }

// Each enum field, single or plural, has a follower: an after field, or last for the final one. If
// a read takes the wrong number of bytes for an enum, the follower gets a wrong value, so keep the
// pairs adjacent when adding a field.
RT_REFLECT(FieldTests::EnumKinds) {
  b.Describe("FieldTests", "EnumKinds", gFieldTestsImage, kSerializableClass);
  b.Field("signed8", &EnumKinds::signed8);
  b.Field("afterSigned8", &EnumKinds::afterSigned8);
  b.Field("signed16", &EnumKinds::signed16);
  b.Field("afterSigned16", &EnumKinds::afterSigned16);
  b.Field("unsigned16", &EnumKinds::unsigned16);
  b.Field("afterUnsigned16", &EnumKinds::afterUnsigned16);
  b.Field("unsigned32", &EnumKinds::unsigned32);
  b.Field("afterUnsigned32", &EnumKinds::afterUnsigned32);
  b.Field("signed8s", &EnumKinds::signed8s);
  b.Field("afterSigned8s", &EnumKinds::afterSigned8s);
  b.Field("signed16s", &EnumKinds::signed16s);
  b.Field("afterSigned16s", &EnumKinds::afterSigned16s);
  b.Field("unsigned16s", &EnumKinds::unsigned16s);
  b.Field("afterUnsigned16s", &EnumKinds::afterUnsigned16s);
  b.Field("unsigned32s", &EnumKinds::unsigned32s);
  b.Field("last", &EnumKinds::last);
}

// Points are held by value, as the List<Point> filled in ArraysAfter::_ctor shows, and the type
// has the sequential layout flag that Inner does not.
RT_REFLECT(FieldTests::Point) {
  b.Describe("FieldTests", "Point", gFieldTestsImage, kSerializableClass | rt::kTypeSequentialLayout);
  b.Field("x", &Point::x);
  b.Field("y", &Point::y);
}

RT_REFLECT(FieldTests::Inner) {
  b.Describe("FieldTests", "Inner", gFieldTestsImage, kSerializableClass);
  b.Field("label", &Inner::label);
  b.Field("value", &Inner::value);
  // The cast selects the _ctor overload that takes no arguments, so the registration stays
  // unambiguous if the class has others.
  b.Ctor(static_cast<void (Inner::*)()>(&Inner::_ctor));
}

RT_REFLECT(FieldTests::WideInner) {
  b.Describe("FieldTests", "WideInner", gFieldTestsImage, kSerializableClass | rt::kTypeSealed);
  b.Field("extra", &WideInner::extra);
}

RT_REFLECT(FieldTests::Chain) {
  b.Describe("FieldTests", "Chain", gFieldTestsImage, kSerializableClass);
  b.Field("child", &Chain::child);
  b.Field("level", &Chain::level);
}

RT_REFLECT(FieldTests::Shape) {
  b.Describe("FieldTests", "Shape", gFieldTestsImage, rt::kTypePublic);
  b.Field("id", &Shape::id);
  b.Field("next", &Shape::next);
  // Marks next, the field registered on the line above, and not anchor. Putting another Field call
  // in between would move the attribute to that field.
  b.template MemberAttribute<SerializeReference>();
  b.Field("anchor", &Shape::anchor);
}

RT_REFLECT(FieldTests::Circle) {
  b.Describe("FieldTests", "Circle", gFieldTestsImage, rt::kTypePublic | rt::kTypeSealed);
  b.Field("radius", &Circle::radius);
}

// Brings many kinds of field together in one class, along with both serialization callbacks. The
// type is public without the serializable flag. Three fields are held by SerializeReference or
// kept out by flags in ways that are easy to break by reordering, because every attribute line
// belongs to the Field call directly above it.
RT_REFLECT(FieldTests::Everything) {
  b.Describe("FieldTests", "Everything", gFieldTestsImage, rt::kTypePublic);
  b.template Implements<ZerozaEngine::ISerializationCallbackReceiver>();
  b.Field("flag", &Everything::flag);
  b.Field("small", &Everything::small);
  b.Field("shortValue", &Everything::shortValue);
  b.Field("letter", &Everything::letter);
  b.Field("count", &Everything::count);
  b.Field("unsignedCount", &Everything::unsignedCount);
  b.Field("big", &Everything::big);
  b.Field("huge", &Everything::huge);
  b.Field("ratio", &Everything::ratio);
  b.Field("precise", &Everything::precise);
  b.Field("title", &Everything::title);
  b.Field("mood", &Everything::mood);
  b.Field("point", &Everything::point);
  b.Field("inner", &Everything::inner);
  b.Field("numbers", &Everything::numbers);
  b.Field("names", &Everything::names);
  b.Field("inners", &Everything::inners);
  b.Field("points", &Everything::points);
  b.Field("target", &Everything::target);
  b.Field("head", &Everything::head);
  b.template MemberAttribute<SerializeReference>();
  b.Field("shapes", &Everything::shapes);
  b.template MemberAttribute<SerializeReference>();
  // hidden, secret and skipped cover three separate cases: private with SerializeField, private
  // without it, and public but flagged as not serialized. Giving secret an attribute would turn it
  // into a second copy of the first case.
  b.Field("hidden", &Everything::hidden, rt::kFieldPrivate);
  b.template MemberAttribute<SerializeField>();
  b.Field("secret", &Everything::secret, rt::kFieldPrivate);
  b.Field("skipped", &Everything::skipped, rt::kFieldPublic | rt::kFieldNotSerialized);
  b.Field("wide", &Everything::wide);
  b.Field("chain", &Everything::chain);
  // These three fields are flagged as not serialized like skipped, which makes them state of the
  // live object and not part of the stored form.
  b.Field("beforeCalls", &Everything::beforeCalls, rt::kFieldPublic | rt::kFieldNotSerialized);
  b.Field("afterCalls", &Everything::afterCalls, rt::kFieldPublic | rt::kFieldNotSerialized);
  b.Field("headSetBeforeAfterDeserialize", &Everything::headSetBeforeAfterDeserialize,
          rt::kFieldPublic | rt::kFieldNotSerialized);
  b.Method("OnBeforeSerialize", &Everything::OnBeforeSerialize, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("OnAfterDeserialize", &Everything::OnAfterDeserialize, rt::kMethodPublic | rt::kMethodVirtual);
}

RT_REFLECT(FieldTests::Tracked) {
  b.Describe("FieldTests", "Tracked", gFieldTestsImage, kSerializableClass);
  b.template Implements<ZerozaEngine::ISerializationCallbackReceiver>();
  b.Field("id", &Tracked::id);
  // Being flagged as not serialized, fails does not travel with the data. Setting it on the
  // written object does not make the object that is read throw; it has to be set on the instance
  // whose callback runs.
  b.Field("fails", &Tracked::fails, rt::kFieldPublic | rt::kFieldNotSerialized);
  b.Method("OnBeforeSerialize", &Tracked::OnBeforeSerialize, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("OnAfterDeserialize", &Tracked::OnAfterDeserialize, rt::kMethodPublic | rt::kMethodVirtual);
}

// Holds two fields and is a callback receiver itself, so its own callback and those of Tracked
// objects land in the same order list.
RT_REFLECT(FieldTests::Tracker) {
  b.Describe("FieldTests", "Tracker", gFieldTestsImage, kSerializableClass);
  b.template Implements<ZerozaEngine::ISerializationCallbackReceiver>();
  b.Field("first", &Tracker::first);
  b.Field("second", &Tracker::second);
  b.Method("OnBeforeSerialize", &Tracker::OnBeforeSerialize, rt::kMethodPublic | rt::kMethodVirtual);
  b.Method("OnAfterDeserialize", &Tracker::OnAfterDeserialize, rt::kMethodPublic | rt::kMethodVirtual);
}

// The older half of a pair with After. Compared by name, removed exists only here, added exists
// only in After, oldName becomes newName, and the remaining names are the same in both. Renaming a
// field in one class alone would turn its case into a removal plus an addition.
RT_REFLECT(FieldTests::Before) {
  b.Describe("FieldTests", "Before", gFieldTestsImage, kSerializableClass);
  b.Field("kept", &Before::kept);
  b.Field("removed", &Before::removed);
  b.Field("toFloat", &Before::toFloat);
  b.Field("toString", &Before::toString);
  b.Field("oldName", &Before::oldName);
  b.Field("toInt", &Before::toInt);
  b.Field("toArray", &Before::toArray);
  b.Field("toNumber", &Before::toNumber);
}

RT_REFLECT(FieldTests::After) {
  b.Describe("FieldTests", "After", gFieldTestsImage, kSerializableClass);
  b.Field("kept", &After::kept);
  b.Field("toFloat", &After::toFloat);
  b.Field("toString", &After::toString);
  b.Field("newName", &After::newName);
  // Ties newName to data stored under oldName; the string has to equal the one registered in
  // Before. The unary plus turns the captureless lambda into a plain function pointer, so the
  // attribute object is created when that function is called and not while the field is being
  // registered.
  b.MemberAttribute(&ZerozaEngine::Serialization::FormerlySerializedAsAttribute::s_class, +[]() -> System::Object* {
    return rt::New<ZerozaEngine::Serialization::FormerlySerializedAsAttribute>(System::String::FromUtf8("oldName"));
  });
  b.Field("toInt", &After::toInt);
  b.Field("toArray", &After::toArray);
  b.Field("toNumber", &After::toNumber);
  b.Field("added", &After::added);
  // Registers the constructor, as ArraysAfter does; Before and ArraysBefore register none.
  b.Ctor(static_cast<void (After::*)()>(&After::_ctor));
}

// Has the same five field names as ArraysAfter, in the same order, so each stored field finds its
// counterpart by name.
RT_REFLECT(FieldTests::ArraysBefore) {
  b.Describe("FieldTests", "ArraysBefore", gFieldTestsImage, kSerializableClass);
  b.Field("toTexts", &ArraysBefore::toTexts);
  b.Field("toInners", &ArraysBefore::toInners);
  b.Field("toNumbers", &ArraysBefore::toNumbers);
  b.Field("toPoints", &ArraysBefore::toPoints);
  b.Field("toFloats", &ArraysBefore::toFloats);
}

RT_REFLECT(FieldTests::ArraysAfter) {
  b.Describe("FieldTests", "ArraysAfter", gFieldTestsImage, kSerializableClass);
  b.Field("toTexts", &ArraysAfter::toTexts);
  b.Field("toInners", &ArraysAfter::toInners);
  b.Field("toNumbers", &ArraysAfter::toNumbers);
  b.Field("toPoints", &ArraysAfter::toPoints);
  b.Field("toFloats", &ArraysAfter::toFloats);
  // Registering _ctor lets the runtime run it for instances it creates, which is what puts the
  // defaults such as "kept" and 7 in place.
  b.Ctor(static_cast<void (ArraysAfter::*)()>(&ArraysAfter::_ctor));
}

// Describes one padding type with its eight members p0 to p7. The argument must be the bare name,
// because the macro both prefixes it with FieldTests:: and turns it into the runtime name: Pad64
// gives FieldTests::Pad64 and "Pad64". The flags contain only sequential layout, neither public
// nor serializable.
#define FIELD_TESTS_PAD(Type)                                                  \
  RT_REFLECT(FieldTests::Type) {                                               \
    b.Describe("FieldTests", #Type, gFieldTestsImage, rt::kTypeSequentialLayout); \
    b.Field("p0", &Type::p0);                                                  \
    b.Field("p1", &Type::p1);                                                  \
    b.Field("p2", &Type::p2);                                                  \
    b.Field("p3", &Type::p3);                                                  \
    b.Field("p4", &Type::p4);                                                  \
    b.Field("p5", &Type::p5);                                                  \
    b.Field("p6", &Type::p6);                                                  \
    b.Field("p7", &Type::p7);                                                  \
  }
FIELD_TESTS_PAD(Pad64)
FIELD_TESTS_PAD(Pad512)
FIELD_TESTS_PAD(Pad4K)
FIELD_TESTS_PAD(Pad32K)
#undef FIELD_TESTS_PAD

RT_REFLECT(FieldTests::Slab) {
  b.Describe("FieldTests", "Slab", gFieldTestsImage, kSerializableClass | rt::kTypeSequentialLayout);
  // low and high are private and have no SerializeField, the same combination as secret in
  // Everything, while value is registered without the private flag.
  b.Field("low", &Slab::low, rt::kFieldPrivate);
  b.Field("high", &Slab::high, rt::kFieldPrivate);
  b.Field("value", &Slab::value);
}

RT_REFLECT(FieldTests::SlabHolder) {
  b.Describe("FieldTests", "SlabHolder", gFieldTestsImage, kSerializableClass);
  b.Field("slabs", &SlabHolder::slabs);
}

RT_REFLECT(FieldTests::SlabBox) {
  b.Describe("FieldTests", "SlabBox", gFieldTestsImage, kSerializableClass);
  // Unlike SlabHolder and SlabBoxHolder, this class registers its constructor, so creating an
  // instance through reflection can run _ctor.
  b.Ctor(static_cast<void (SlabBox::*)()>(&SlabBox::_ctor));
  b.Field("slab", &SlabBox::slab);
}

RT_REFLECT(FieldTests::SlabBoxHolder) {
  b.Describe("FieldTests", "SlabBoxHolder", gFieldTestsImage, kSerializableClass);
  b.Field("boxes", &SlabBoxHolder::boxes);
}

// Has a single SerializeReference field, anything. ReferencesAddedAsClass and
// ReferencesAddedAsArray repeat that name and add a field called references, so they can be read
// as later forms of the same data.
RT_REFLECT(FieldTests::AnyHolder) {
  b.Describe("FieldTests", "AnyHolder", gFieldTestsImage, kSerializableClass);
  b.Field("anything", &AnyHolder::anything);
  b.template MemberAttribute<SerializeReference>();
}

RT_REFLECT(FieldTests::ReferencesNamedHolder) {
  b.Describe("FieldTests", "ReferencesNamedHolder", gFieldTestsImage, kSerializableClass);
  // An ordinary field that carries the literal name references. The attribute below belongs to
  // head, so this class has both a plain field of that name and a field held by reference.
  b.Field("references", &ReferencesNamedHolder::references);
  b.Field("head", &ReferencesNamedHolder::head);
  b.template MemberAttribute<SerializeReference>();
}

RT_REFLECT(FieldTests::ReferencesNamedOuter) {
  b.Describe("FieldTests", "ReferencesNamedOuter", gFieldTestsImage, kSerializableClass);
  b.Field("inner", &ReferencesNamedOuter::inner);
  // Only held is marked by the attribute that follows; inner stays an ordinary field.
  b.Field("held", &ReferencesNamedOuter::held);
  b.template MemberAttribute<SerializeReference>();
}

RT_REFLECT(FieldTests::StoredListLookalike) {
  b.Describe("FieldTests", "StoredListLookalike", gFieldTestsImage, kSerializableClass);
  b.Field("version", &StoredListLookalike::version);
}

RT_REFLECT(FieldTests::ReferencesAddedAsClass) {
  b.Describe("FieldTests", "ReferencesAddedAsClass", gFieldTestsImage, kSerializableClass);
  // Here references is a plain field that AnyHolder does not have, and only anything is marked as
  // a reference.
  b.Field("references", &ReferencesAddedAsClass::references);
  b.Field("anything", &ReferencesAddedAsClass::anything);
  b.template MemberAttribute<SerializeReference>();
}

// Both fields need their own attribute line, since one attribute covers one field.
RT_REFLECT(FieldTests::AnyArrays) {
  b.Describe("FieldTests", "AnyArrays", gFieldTestsImage, kSerializableClass);
  b.Field("left", &AnyArrays::left);
  b.template MemberAttribute<SerializeReference>();
  b.Field("right", &AnyArrays::right);
  b.template MemberAttribute<SerializeReference>();
}

RT_REFLECT(FieldTests::ReferencesAddedAsArray) {
  b.Describe("FieldTests", "ReferencesAddedAsArray", gFieldTestsImage, kSerializableClass);
  // Registered under the same name as in ReferencesAddedAsClass, but left out of AnyArrays, whose
  // fields are left and right.
  b.Field("references", &ReferencesAddedAsArray::references);
  b.Field("anything", &ReferencesAddedAsArray::anything);
  b.template MemberAttribute<SerializeReference>();
}

// Has no fields registered; it also serves as the declaring type of CatalogEntry.
RT_REFLECT(FieldTests::Catalog) { b.Describe("FieldTests", "Catalog", gFieldTestsImage, kSerializableClass); }

RT_REFLECT(FieldTests::CatalogArray) {
  b.Describe("FieldTests", "CatalogArray", gFieldTestsImage, kSerializableClass);
  b.Field("catalogs", &CatalogArray::catalogs);
  b.Field("after", &CatalogArray::after);
}

// A nested type, described the .NET way: the namespace is empty and the name is just Entry, since
// the declaring type supplies the rest. kSerializableClass cannot be reused because it contains
// the public flag for top-level types, and .NET metadata gives a type one visibility, here nested
// public.
RT_REFLECT(FieldTests::CatalogEntry) {
  b.Describe("", "Entry", gFieldTestsImage, rt::kTypeNestedPublic | rt::kTypeSerializable);
  b.DeclaringType(Catalog::StaticClass());
  b.Field("amount", &CatalogEntry::amount);
}

// Nested two levels deep. Following the declaring types outward gives Detail, Entry, then Catalog,
// which .NET reflection would write as FieldTests.Catalog+Entry+Detail.
RT_REFLECT(FieldTests::CatalogEntryDetail) {
  b.Describe("", "Detail", gFieldTestsImage, rt::kTypeNestedPublic | rt::kTypeSerializable);
  b.DeclaringType(CatalogEntry::StaticClass());
  b.Field("note", &CatalogEntryDetail::note);
}

RT_REFLECT(FieldTests::pair) {
  b.Describe("FieldTests", "pair", gFieldTestsImage, kSerializableClass);
  b.Field("first", &pair::first);
  b.Field("second", &pair::second);
}

RT_REFLECT(FieldTests::Flags) {
  b.Describe("FieldTests", "Flags", gFieldTestsImage, kSerializableClass | rt::kTypeSequentialLayout);
  b.Field("on", &Flags::on);
  b.Field("level", &Flags::level);
  b.Field("code", &Flags::code);
}

// Puts an after field behind bools, bytes, letters, shorts, tinies, flags and boolList. Arrays of
// small elements can end off a four-byte boundary: three one-byte elements take 3 bytes. If
// writing and reading disagree about padding there, the following field comes out wrong, so the
// order of these lines matters.
RT_REFLECT(FieldTests::ArrayKinds) {
  b.Describe("FieldTests", "ArrayKinds", gFieldTestsImage, kSerializableClass);
  b.Field("bools", &ArrayKinds::bools);
  b.Field("afterBools", &ArrayKinds::afterBools);
  b.Field("bytes", &ArrayKinds::bytes);
  b.Field("afterBytes", &ArrayKinds::afterBytes);
  b.Field("letters", &ArrayKinds::letters);
  b.Field("afterLetters", &ArrayKinds::afterLetters);
  b.Field("shorts", &ArrayKinds::shorts);
  b.Field("afterShorts", &ArrayKinds::afterShorts);
  b.Field("longs", &ArrayKinds::longs);
  b.Field("doubles", &ArrayKinds::doubles);
  b.Field("tinies", &ArrayKinds::tinies);
  b.Field("afterTinies", &ArrayKinds::afterTinies);
  b.Field("moods", &ArrayKinds::moods);
  b.Field("flags", &ArrayKinds::flags);
  b.Field("afterFlags", &ArrayKinds::afterFlags);
  b.Field("boolList", &ArrayKinds::boolList);
  b.Field("afterBoolList", &ArrayKinds::afterBoolList);
  b.Field("targets", &ArrayKinds::targets);
  b.Field("innerList", &ArrayKinds::innerList);
  b.Field("last", &ArrayKinds::last);
}

RT_REFLECT(FieldTests::ChainArray) {
  b.Describe("FieldTests", "ChainArray", gFieldTestsImage, kSerializableClass);
  b.Field("chains", &ChainArray::chains);
}

RT_REFLECT(FieldTests::LayerBase) {
  b.Describe("FieldTests", "LayerBase", gFieldTestsImage, kSerializableClass);
  // LayerBase and LayerDerived each register a private field named value with SerializeField. The
  // equal names are the point of the pair; renaming either one removes the clash.
  b.Field("value", &LayerBase::value, rt::kFieldPrivate);
  b.template MemberAttribute<SerializeField>();
  b.Field("between", &LayerBase::between);
}

RT_REFLECT(FieldTests::LayerDerived) {
  b.Describe("FieldTests", "LayerDerived", gFieldTestsImage, kSerializableClass | rt::kTypeSealed);
  b.Field("value", &LayerDerived::value, rt::kFieldPrivate);
  b.template MemberAttribute<SerializeField>();
}

RT_REFLECT(FieldTests::SameNamedFields) {
  b.Describe("FieldTests", "SameNamedFields", gFieldTestsImage, kSerializableClass);
  b.Field("inner", &SameNamedFields::inner);
  b.Field("layer", &SameNamedFields::layer);
}

RT_REFLECT(FieldTests::Part) {
  b.Describe("FieldTests", "Part", gFieldTestsImage, kSerializableClass);
  b.Field("weight", &Part::weight);
  // shape is the reference field, while weight is plain. PartGroup and PartGroupArray mark none of
  // their own fields.
  b.Field("shape", &Part::shape);
  b.template MemberAttribute<SerializeReference>();
}

RT_REFLECT(FieldTests::PartGroup) {
  b.Describe("FieldTests", "PartGroup", gFieldTestsImage, kSerializableClass);
  b.Field("parts", &PartGroup::parts);
}

RT_REFLECT(FieldTests::PartGroupArray) {
  b.Describe("FieldTests", "PartGroupArray", gFieldTestsImage, kSerializableClass);
  b.Field("groups", &PartGroupArray::groups);
}

RT_REFLECT(FieldTests::ChainArrayGroup) {
  b.Describe("FieldTests", "ChainArrayGroup", gFieldTestsImage, kSerializableClass);
  b.Field("holders", &ChainArrayGroup::holders);
}

// Places multidimensional array fields between two ordinary ones, so that an effect on the
// neighbours would show in before or after.
RT_REFLECT(FieldTests::Grids) {
  b.Describe("FieldTests", "Grids", gFieldTestsImage, kSerializableClass);
  b.Field("before", &Grids::before);
  // FieldOfType is given the runtime class explicitly, with the rank as the second argument of
  // ArrayClassOf. Rank 2 over int32_t is int[,] in C# terms.
  b.FieldOfType("numbers", &Grids::numbers, rt::ArrayClassOf(rt::ClassOf<int32_t>(), 2), rt::kFieldPublic);
  b.FieldOfType("inners", &Grids::inners, rt::ArrayClassOf(Inner::StaticClass(), 2), rt::kFieldPublic);
  // Built from the inside out: the inner call makes Inner[,], and the outer call makes a
  // one-dimensional array of those, written Inner[][,] in C#. Swapping the 2 and the 1 would
  // describe a different type.
  b.FieldOfType("rows", &Grids::rows, rt::ArrayClassOf(rt::ArrayClassOf(Inner::StaticClass(), 2), 1), rt::kFieldPublic);
  b.Field("after", &Grids::after);
}
