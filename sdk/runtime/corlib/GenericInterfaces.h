/*
 * Models each generic interface as a struct of function pointers that take the object as their
 * first argument. Bind ties those slots to the methods of an implementing class C, and the macro
 * at the end gives every instance a class record whose Reflect function describes the same slots.
 * A slot therefore appears three times, as a field, as a Bind line and as an AbstractMethod entry,
 * and the three have to change together. Where one interface extends another, RT_INTERFACE names
 * the parent and the struct holds only the slots it adds.
 */
#pragma once
// The generic interfaces of the class library. Each instance (IList`1[System.Int32])
// is an interface class of its own pointing at its generic definition; the interfaces
// an interface extends are implemented with it, as the managed compiler requires.

#include "sdk/runtime/corlib/Generic.h"
#include "sdk/runtime/corlib/Interfaces.h"
#include "sdk/runtime/corlib/KeyValuePair.h"

namespace System {

// Only declared here: the source file holds the single record, and all instances refer to it by
// address.
extern rt::Class gIEquatableDefinition;
extern rt::Class gIComparableDefinition;

template <class T>
struct IEquatable_1 {
  RT_INTERFACE(IEquatable_1)
  bool (*Equals)(Object* self, T other);

  template <class C, class B>
  static void Bind(B& b) {
    // The signature is spelled out because a class also has the Equals(Object*) it inherits from
    // Object, and the bare name would not say which of the two fills the slot.
    RT_SLOT_AS(Equals, Equals, bool (C::*)(T));
  }
};

// The sign of the result carries the order: negative when self comes before other, zero when they
// rank the same, positive when it comes after.
template <class T>
struct IComparable_1 {
  RT_INTERFACE(IComparable_1)
  int32_t (*CompareTo)(Object* self, T other);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(CompareTo, CompareTo);
  }
};

namespace Collections::Generic {

extern rt::Class gIEnumerableDefinition;
extern rt::Class gIEnumeratorDefinition;
extern rt::Class gICollectionDefinition;
extern rt::Class gIReadOnlyCollectionDefinition;
extern rt::Class gIListDefinition;
extern rt::Class gIReadOnlyListDefinition;
extern rt::Class gIDictionaryDefinition;
extern rt::Class gIComparerDefinition;
extern rt::Class gIEqualityComparerDefinition;

// Adds just the typed get_Current. Stepping and disposal belong to the two parent interfaces, so a
// caller holding only this table has to look those up on the object.
template <class T>
struct IEnumerator_1 {
  RT_INTERFACE(IEnumerator_1, IDisposable, Collections::IEnumerator)
  T (*get_Current)(Object* self);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Current, get_Current);
  }
};

// GetEnumerator answers an object implementing IEnumerator`1[T].
template <class T>
struct IEnumerable_1 {
  // The slot returns a plain Object*, so a caller looks up the enumerator interface on the result
  // before using it.
  RT_INTERFACE(IEnumerable_1, Collections::IEnumerable)
  Object* (*GetEnumerator)(Object* self);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(GetEnumerator, GetEnumerator);
  }
};

// Counting and changing a collection without positions. Enumeration comes from the parent
// IEnumerable_1 of the same T.
template <class T>
struct ICollection_1 {
  RT_INTERFACE(ICollection_1, IEnumerable_1<T>)
  int32_t (*get_Count)(Object* self);
  void (*Add)(Object* self, T item);
  void (*Clear)(Object* self);
  bool (*Contains)(Object* self, T item);
  // Answers whether an item was found and removed; a missing item is no error.
  bool (*Remove)(Object* self, T item);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Count, get_Count);
    // Add, Contains and Remove name their signatures because a class may overload them. A
    // dictionary has Add(K, V) beside the Add of a whole pair, and Remove(K) beside the Remove of
    // a pair; here the one-item forms over the element type T are meant.
    RT_SLOT_AS(Add, Add, void (C::*)(T));
    RT_SLOT(Clear, Clear);
    RT_SLOT_AS(Contains, Contains, bool (C::*)(T));
    RT_SLOT_AS(Remove, Remove, bool (C::*)(T));
  }
};

// Unrelated to ICollection_1 although both have get_Count. A class that implements both fills a
// slot in each table, and one method can serve the two.
template <class T>
struct IReadOnlyCollection_1 {
  RT_INTERFACE(IReadOnlyCollection_1, IEnumerable_1<T>)
  int32_t (*get_Count)(Object* self);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Count, get_Count);
  }
};

// Adds access by position to ICollection_1, whose table keeps the count, Add and Remove.
template <class T>
struct IList_1 {
  RT_INTERFACE(IList_1, ICollection_1<T>)
  T (*get_Item)(Object* self, int32_t index);
  void (*set_Item)(Object* self, int32_t index, T value);
  // By the class library's contract, -1 stands for an item that is not in the list.
  int32_t (*IndexOf)(Object* self, T item);
  // An index equal to the count is valid here and appends, unlike for get_Item, set_Item and
  // RemoveAt, which need an existing position.
  void (*Insert)(Object* self, int32_t index, T item);
  void (*RemoveAt)(Object* self, int32_t index);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Item, get_Item);
    RT_SLOT(set_Item, set_Item);
    RT_SLOT(IndexOf, IndexOf);
    RT_SLOT(Insert, Insert);
    RT_SLOT(RemoveAt, RemoveAt);
  }
};

// The count is in the parent's table, so a caller looping by index needs IReadOnlyCollection_1 as
// well.
template <class T>
struct IReadOnlyList_1 {
  RT_INTERFACE(IReadOnlyList_1, IReadOnlyCollection_1<T>)
  T (*get_Item)(Object* self, int32_t index);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Item, get_Item);
  }
};

// Keyed access, and through ICollection`1 the view as a collection of key-value pairs.
template <class K, class V>
struct IDictionary_2 {
  // The parent is the collection of pairs, not of keys or values. For string keys and int32_t
  // values its T is KeyValuePair<String*, int32_t>.
  RT_INTERFACE(IDictionary_2, ICollection_1<KeyValuePair<K, V>>)
  V (*get_Item)(Object* self, K key);
  void (*set_Item)(Object* self, K key, V value);
  // A slot apart from the Add inherited through ICollection_1, which takes one pair. By contract
  // it refuses a key already present, where set_Item replaces the value.
  void (*Add)(Object* self, K key, V value);
  bool (*ContainsKey)(Object* self, K key);
  bool (*Remove)(Object* self, K key);
  // The value goes out through the reference and the result tells whether the key was there, so a
  // miss needs no exception as it does with get_Item.
  bool (*TryGetValue)(Object* self, K key, V& value);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(get_Item, get_Item);
    RT_SLOT(set_Item, set_Item);
    // Picks the two-argument Add, and below it the Remove that takes a key, from the overloads
    // that also serve the pair collection.
    RT_SLOT_AS(Add, Add, void (C::*)(K, V));
    RT_SLOT(ContainsKey, ContainsKey);
    RT_SLOT_AS(Remove, Remove, bool (C::*)(K));
    RT_SLOT(TryGetValue, TryGetValue);
  }
};

// Here self is the comparer, and both values are arguments. IComparable_1 instead has one of the
// values as self.
template <class T>
struct IComparer_1 {
  RT_INTERFACE(IComparer_1)
  int32_t (*Compare)(Object* self, T a, T b);

  template <class C, class B>
  static void Bind(B& b) {
    RT_SLOT(Compare, Compare);
  }
};

// The two slots belong together: values that Equals finds equal must get the same hash code, or a
// hash table looks for them in the wrong bucket.
template <class T>
struct IEqualityComparer_1 {
  RT_INTERFACE(IEqualityComparer_1)
  bool (*Equals)(Object* self, T a, T b);
  int32_t (*GetHashCode)(Object* self, T value);

  template <class C, class B>
  static void Bind(B& b) {
    // Both names also exist on Object, as Equals(Object*) and a GetHashCode without parameters, so
    // the signatures select the comparer's own methods.
    RT_SLOT_AS(Equals, Equals, bool (C::*)(T, T));
    RT_SLOT_AS(GetHashCode, GetHashCode, int32_t (C::*)(T));
  }
};

}  // namespace Collections::Generic
}  // namespace System

// The class records of the generic interface instances: name, definition, type
// arguments and the abstract method of each slot.
#define RT_GENERIC_INTERFACE_CLASS(Template, Params, Args, NameSpace, Name, Definition, Methods) \
  template <Params>                                                                           \
  constinit rt::Class Template<Args>::s_class{&rt::DescribeInterface<Template<Args>>};         \
  template <Params>                                                                           \
  void Template<Args>::Reflect(rt::ClassBuilderBase& b) {                                      \
    b.Describe(NameSpace, Name, *rt::CorlibImage(), rt::kTypePublic);                         \
    rt::DescribeGenericInstance<Args>(b, &Definition);                                        \
    Methods                                                                                   \
  }

// The preprocessor splits macro arguments at bare commas, and angle brackets do not protect them.
// Written this way, "class K RT_COMMA class V" stays one argument and turns into a comma after the
// split.
#define RT_COMMA ,
// Each use defines s_class and Reflect as templates, which is why they can stand in a header. The
// reflected signatures leave out self: for int32_t the Equals slot is bool (*)(Object*, int32_t)
// and its entry bool (*)(int32_t). All instances carry the same name, so the definition and the
// type arguments tell them apart.
RT_GENERIC_INTERFACE_CLASS(System::IEquatable_1, class T, T, "System", "IEquatable`1", System::gIEquatableDefinition,
                           b.AbstractMethod<bool (*)(T)>("Equals");)
RT_GENERIC_INTERFACE_CLASS(System::IComparable_1, class T, T, "System", "IComparable`1",
                           System::gIComparableDefinition, b.AbstractMethod<int32_t (*)(T)>("CompareTo");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IEnumerator_1, class T, T, "System.Collections.Generic",
                           "IEnumerator`1", System::Collections::Generic::gIEnumeratorDefinition,
                           b.AbstractMethod<T (*)()>("get_Current");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IEnumerable_1, class T, T, "System.Collections.Generic",
                           "IEnumerable`1", System::Collections::Generic::gIEnumerableDefinition,
                           b.AbstractMethod<System::Object* (*)()>("GetEnumerator");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::ICollection_1, class T, T, "System.Collections.Generic",
                           "ICollection`1", System::Collections::Generic::gICollectionDefinition,
                           b.AbstractMethod<int32_t (*)()>("get_Count");
                           b.AbstractMethod<void (*)(T)>("Add"); b.AbstractMethod<void (*)()>("Clear");
                           b.AbstractMethod<bool (*)(T)>("Contains"); b.AbstractMethod<bool (*)(T)>("Remove");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IReadOnlyCollection_1, class T, T,
                           "System.Collections.Generic", "IReadOnlyCollection`1",
                           System::Collections::Generic::gIReadOnlyCollectionDefinition,
                           b.AbstractMethod<int32_t (*)()>("get_Count");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IList_1, class T, T, "System.Collections.Generic", "IList`1",
                           System::Collections::Generic::gIListDefinition,
                           b.AbstractMethod<T (*)(int32_t)>("get_Item");
                           b.AbstractMethod<void (*)(int32_t RT_COMMA T)>("set_Item");
                           b.AbstractMethod<int32_t (*)(T)>("IndexOf");
                           b.AbstractMethod<void (*)(int32_t RT_COMMA T)>("Insert");
                           b.AbstractMethod<void (*)(int32_t)>("RemoveAt");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IReadOnlyList_1, class T, T, "System.Collections.Generic",
                           "IReadOnlyList`1", System::Collections::Generic::gIReadOnlyListDefinition,
                           b.AbstractMethod<T (*)(int32_t)>("get_Item");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IDictionary_2, class K RT_COMMA class V, K RT_COMMA V,
                           "System.Collections.Generic", "IDictionary`2",
                           System::Collections::Generic::gIDictionaryDefinition,
                           b.AbstractMethod<V (*)(K)>("get_Item");
                           b.AbstractMethod<void (*)(K RT_COMMA V)>("set_Item");
                           b.AbstractMethod<void (*)(K RT_COMMA V)>("Add");
                           b.AbstractMethod<bool (*)(K)>("ContainsKey");
                           b.AbstractMethod<bool (*)(K)>("Remove");
                           b.AbstractMethod<bool (*)(K RT_COMMA V&)>("TryGetValue");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IComparer_1, class T, T, "System.Collections.Generic",
                           "IComparer`1", System::Collections::Generic::gIComparerDefinition,
                           b.AbstractMethod<int32_t (*)(T RT_COMMA T)>("Compare");)
RT_GENERIC_INTERFACE_CLASS(System::Collections::Generic::IEqualityComparer_1, class T, T,
                           "System.Collections.Generic", "IEqualityComparer`1",
                           System::Collections::Generic::gIEqualityComparerDefinition,
                           b.AbstractMethod<bool (*)(T RT_COMMA T)>("Equals");
                           b.AbstractMethod<int32_t (*)(T)>("GetHashCode");)
#undef RT_COMMA
#undef RT_GENERIC_INTERFACE_CLASS
