#pragma once
// Script classes of the test assembly "FieldTests.dll": one component with a
// field of every kind, the classes its fields hold, and two versions of one
// class for reading data written by an older layout.

#include <vector>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/fixture/SerializationModule.h"

namespace FieldTests {

extern rt::Image gFieldTestsImage;

enum class Mood : int32_t { kCalm = 0, kHappy = 3, kAngry = 7 };
enum class Wide : int64_t { kFar = int64_t(1) << 40 };
enum class Tiny : uint8_t { kOne = 1, kTop = 255 };
enum class Signed8 : int8_t { kLow = -128, kHigh = 127 };
enum class Signed16 : int16_t { kLow = -32768, kHigh = 32767 };
enum class Unsigned16 : uint16_t { kTop = 65535 };
enum class Unsigned32 : uint32_t { kTop = 4294967295u };

struct Point {
  RT_STRUCT(Point)
  int32_t x;
  float y;
};

class Inner : public System::Object {
  RT_CLASS(Inner, System::Object)

 public:
  void _ctor() { value = 5; }
  System::String* label;
  int32_t value;
};

// An Inner[] field may hold an array of this class.
class WideInner final : public Inner {
  RT_CLASS(WideInner, Inner)

 public:
  int64_t extra;
};

// A [Serializable] class that holds itself: only the depth limit ends it.
class Chain : public System::Object {
  RT_CLASS(Chain, System::Object)

 public:
  Chain* child;
  int32_t level;
};

// Held by [SerializeReference] fields: any class, shared and cyclic.
class Shape : public System::Object {
  RT_CLASS(Shape, System::Object)

 public:
  int32_t id;
  Shape* next;  // [SerializeReference]
  ZerozaEngine::Object* anchor;
};

class Circle final : public Shape {
  RT_CLASS(Circle, Shape)

 public:
  float radius;
};

class Everything : public ZerozaEngine::MonoBehaviour {
  RT_CLASS(Everything, ZerozaEngine::MonoBehaviour)

 public:
  void OnBeforeSerialize() { ++beforeCalls; }
  void OnAfterDeserialize() {
    ++afterCalls;
    headSetBeforeAfterDeserialize = head != nullptr;
  }

  bool flag;
  uint8_t small;
  int16_t shortValue;
  char16_t letter;
  int32_t count;
  uint32_t unsignedCount;
  int64_t big;
  uint64_t huge;
  float ratio;
  double precise;
  System::String* title;
  Mood mood;
  Point point;
  Inner* inner;
  rt::Array<int32_t> numbers;
  System::Collections::Generic::List<System::String*>* names;
  rt::Array<Inner*> inners;
  System::Collections::Generic::List<Point>* points;
  ZerozaEngine::Object* target;
  Shape* head;                // [SerializeReference]
  rt::Array<Shape*> shapes;   // [SerializeReference]
  int32_t hidden;             // private, [SerializeField]
  int32_t secret;             // private
  int32_t skipped;            // public, [NonSerialized]
  Wide wide;                  // 64-bit enum: refused
  Chain* chain;
  int32_t beforeCalls;        // [NonSerialized]
  int32_t afterCalls;         // [NonSerialized]
  bool headSetBeforeAfterDeserialize;  // [NonSerialized]
};

// Records the order of OnAfterDeserialize calls; `fails` makes the call throw.
class Tracked : public System::Object {
  RT_CLASS(Tracked, System::Object)

 public:
  void OnBeforeSerialize() {}
  void OnAfterDeserialize();
  int32_t id;
  bool fails;  // [NonSerialized]
};

class Tracker : public System::Object {
  RT_CLASS(Tracker, System::Object)

 public:
  void OnBeforeSerialize() {}
  void OnAfterDeserialize();
  Tracked* first;
  Tracked* second;
  static std::vector<int32_t> s_AfterDeserializeOrder;
};

// One class as it was written ...
class Before : public System::Object {
  RT_CLASS(Before, System::Object)

 public:
  int32_t kept;
  int32_t removed;
  int32_t toFloat;
  int32_t toString;
  System::String* oldName;
  rt::Array<int32_t> toInt;
  int32_t toArray;
  Inner* toNumber;
};

// ... and as it is now read.
class After : public System::Object {
  RT_CLASS(After, System::Object)

 public:
  void _ctor() {
    added = 42;
    toInt = -1;
    toString = System::String::FromUtf8("default");
  }
  int32_t kept;
  float toFloat;
  System::String* toString;
  System::String* newName;  // [FormerlySerializedAs("oldName")]
  int32_t toInt;
  rt::Array<int32_t> toArray;
  int32_t toNumber;
  int32_t added;
};

// A struct whose small fields are each followed by padding.
struct Flags {
  RT_STRUCT(Flags)
  bool on;
  int16_t level;
  uint8_t code;
};

// An array or list of every element kind, each followed by an int that shows
// whether the array's padding is read as it was written.
class ArrayKinds : public System::Object {
  RT_CLASS(ArrayKinds, System::Object)

 public:
  rt::Array<bool> bools;
  int32_t afterBools;
  rt::Array<uint8_t> bytes;
  int32_t afterBytes;
  rt::Array<char16_t> letters;
  int32_t afterLetters;
  rt::Array<int16_t> shorts;
  int32_t afterShorts;
  rt::Array<int64_t> longs;
  rt::Array<double> doubles;
  rt::Array<Tiny> tinies;
  int32_t afterTinies;
  rt::Array<Mood> moods;
  rt::Array<Flags> flags;
  int32_t afterFlags;
  System::Collections::Generic::List<bool>* boolList;
  int32_t afterBoolList;
  rt::Array<ZerozaEngine::Object*> targets;
  System::Collections::Generic::List<Inner*>* innerList;
  int32_t last;
};

// An array of a class that holds itself, as the last field.
class ChainArray : public System::Object {
  RT_CLASS(ChainArray, System::Object)

 public:
  rt::Array<Chain*> chains;
};

// A script class whose stored names are all among the type trees' common strings.
class pair : public System::Object {
  RT_CLASS(pair, System::Object)

 public:
  int32_t first;
  float second;
};

// A [SerializeReference] field that may hold any object.
class AnyHolder : public System::Object {
  RT_CLASS(AnyHolder, System::Object)

 public:
  System::Object* anything;  // [SerializeReference]
};

// [SerializeReference] arrays that may hold any object.
class AnyArrays : public System::Object {
  RT_CLASS(AnyArrays, System::Object)

 public:
  rt::Array<System::Object*> left;   // [SerializeReference]
  rt::Array<System::Object*> right;  // [SerializeReference]
};

// A field whose name is that of the stored objects' list, beside a [SerializeReference] field.
class ReferencesNamedHolder : public System::Object {
  RT_CLASS(ReferencesNamedHolder, System::Object)

 public:
  rt::Array<int32_t> references;
  Shape* head;  // [SerializeReference]
};

// A class holding a field of a class with a field named like the stored
// objects' list, and a [SerializeReference] field that may hold one.
class ReferencesNamedOuter : public System::Object {
  RT_CLASS(ReferencesNamedOuter, System::Object)

 public:
  ReferencesNamedHolder* inner;
  System::Object* held;  // [SerializeReference]
};

// Fields named like the stored objects' list, added to a class whose data
// was stored without them (as AnyHolder).
class StoredListLookalike : public System::Object {
  RT_CLASS(StoredListLookalike, System::Object)

 public:
  int32_t version;
};

class ReferencesAddedAsClass : public System::Object {
  RT_CLASS(ReferencesAddedAsClass, System::Object)

 public:
  StoredListLookalike* references;
  System::Object* anything;  // [SerializeReference]
};

class ReferencesAddedAsArray : public System::Object {
  RT_CLASS(ReferencesAddedAsArray, System::Object)

 public:
  rt::Array<int32_t> references;
  System::Object* anything;  // [SerializeReference]
};

// Classes declared inside another class ("Catalog/Entry", "Catalog/Entry/Detail"),
// held by [SerializeReference] fields.
class Catalog : public System::Object {
  RT_CLASS(Catalog, System::Object)
};

class CatalogEntry : public System::Object {
  RT_CLASS(CatalogEntry, System::Object)

 public:
  int32_t amount;
};

class CatalogEntryDetail : public System::Object {
  RT_CLASS(CatalogEntryDetail, System::Object)

 public:
  System::String* note;
};

// An array of a class with no fields, whose elements take no stored bytes.
class CatalogArray : public System::Object {
  RT_CLASS(CatalogArray, System::Object)

 public:
  rt::Array<Catalog*> catalogs;
  int32_t after;
};

// A generic script class; Box<int> is the instance the tests use.
extern rt::Class gBoxDefinition;

template <class T>
class Box : public System::Object {
  RT_CLASS(Box, System::Object)

 public:
  T content;
};

template <class T>
constinit rt::Class Box<T>::s_class{&rt::DescribeClass<Box<T>>};

template <class T>
void Box<T>::Reflect(rt::ClassBuilder<Box>& b) {
  b.Describe("FieldTests", "Box`1", gFieldTestsImage, rt::kTypePublic | rt::kTypeSerializable);
  rt::DescribeGenericInstance<T>(b, &gBoxDefinition);
  b.Field("content", &Box::content);
}

// Arrays whose element type changed between writing and reading.
class ArraysBefore : public System::Object {
  RT_CLASS(ArraysBefore, System::Object)

 public:
  rt::Array<int32_t> toTexts;
  rt::Array<int32_t> toInners;
  rt::Array<System::String*> toNumbers;
  System::Collections::Generic::List<int32_t>* toPoints;
  rt::Array<int32_t> toFloats;
};

class ArraysAfter : public System::Object {
  RT_CLASS(ArraysAfter, System::Object)

 public:
  void _ctor();
  rt::Array<System::String*> toTexts;
  rt::Array<Inner*> toInners;
  rt::Array<int32_t> toNumbers;
  System::Collections::Generic::List<Point>* toPoints;
  rt::Array<float> toFloats;
};

// A base class and a class derived from it that each keep a private field
// named "value", of different types.
class LayerBase : public System::Object {
  RT_CLASS(LayerBase, System::Object)

 public:
  int32_t value;  // private, [SerializeField]
  int32_t between;
};

class LayerDerived final : public LayerBase {
  RT_CLASS(LayerDerived, LayerBase)

 public:
  System::String* value;  // private, [SerializeField]
};

// Fields of two classes that share a name ("value").
class SameNamedFields : public System::Object {
  RT_CLASS(SameNamedFields, System::Object)

 public:
  Inner* inner;
  LayerBase* layer;
};

// Unstored padding, built up by eights to 32 KB.
struct Pad64 {
  RT_STRUCT(Pad64)
  int64_t p0, p1, p2, p3, p4, p5, p6, p7;
};
struct Pad512 {
  RT_STRUCT(Pad512)
  Pad64 p0, p1, p2, p3, p4, p5, p6, p7;
};
struct Pad4K {
  RT_STRUCT(Pad4K)
  Pad512 p0, p1, p2, p3, p4, p5, p6, p7;
};
struct Pad32K {
  RT_STRUCT(Pad32K)
  Pad4K p0, p1, p2, p3, p4, p5, p6, p7;
};

// An element of 64 KB of which only `value` is stored: a few thousand of them
// pass 2 GB of element data while their stored form stays small.
struct Slab {
  RT_STRUCT(Slab)
  Pad32K low;
  Pad32K high;
  int32_t value;
};

class SlabHolder : public System::Object {
  RT_CLASS(SlabHolder, System::Object)

 public:
  rt::Array<Slab> slabs;
};

// A class as large, of which only its slab's value is stored.
class SlabBox : public System::Object {
  RT_CLASS(SlabBox, System::Object)

 public:
  void _ctor() { ++s_Made; }
  Slab slab;
  static int64_t s_Made;
};

class SlabBoxHolder : public System::Object {
  RT_CLASS(SlabBoxHolder, System::Object)

 public:
  rt::Array<SlabBox*> boxes;
};

// A class with a [SerializeReference] field, in arrays held by the elements of another array.
class Part : public System::Object {
  RT_CLASS(Part, System::Object)

 public:
  int32_t weight;
  Shape* shape;  // [SerializeReference]
};

class PartGroup : public System::Object {
  RT_CLASS(PartGroup, System::Object)

 public:
  rt::Array<Part*> parts;
};

class PartGroupArray : public System::Object {
  RT_CLASS(PartGroupArray, System::Object)

 public:
  rt::Array<PartGroup*> groups;
};

// Arrays of a class chained to the depth limit, in the elements of another array.
class ChainArrayGroup : public System::Object {
  RT_CLASS(ChainArrayGroup, System::Object)

 public:
  rt::Array<ChainArray*> holders;
};

// A field and an array of an enum over each integer type the serializer
// stores, each followed by an int that shows whether its padding is kept.
class EnumKinds : public System::Object {
  RT_CLASS(EnumKinds, System::Object)

 public:
  Signed8 signed8;
  int32_t afterSigned8;
  Signed16 signed16;
  int32_t afterSigned16;
  Unsigned16 unsigned16;
  int32_t afterUnsigned16;
  Unsigned32 unsigned32;
  int32_t afterUnsigned32;
  rt::Array<Signed8> signed8s;
  int32_t afterSigned8s;
  rt::Array<Signed16> signed16s;
  int32_t afterSigned16s;
  rt::Array<Unsigned16> unsigned16s;
  int32_t afterUnsigned16s;
  rt::Array<Unsigned32> unsigned32s;
  int32_t last;
};

// Fields of multidimensional array types (int[,], Inner[,]) and an array of
// them (Inner[,][]), between two ints. The slots hold array references.
class Grids : public System::Object {
  RT_CLASS(Grids, System::Object)

 public:
  int32_t before;
  System::Array* numbers;
  System::Array* inners;
  System::Array* rows;
  int32_t after;
};

}  // namespace FieldTests

RT_ENUM_CLASS(FieldTests::Mood)
RT_ENUM_CLASS(FieldTests::Wide)
RT_ENUM_CLASS(FieldTests::Tiny)
RT_ENUM_CLASS(FieldTests::Signed8)
RT_ENUM_CLASS(FieldTests::Signed16)
RT_ENUM_CLASS(FieldTests::Unsigned16)
RT_ENUM_CLASS(FieldTests::Unsigned32)
