/*
 * Records the reflection data of the class library interfaces whose function tables are declared
 * in Interfaces.h. Each block names one interface in the corlib image as public, then lists its
 * members by signature. The signatures leave out the `self` argument that the table slots take
 * first, so `bool (*)(Object* self)` for MoveNext appears here as `bool (*)()`.
 */
#include "sdk/runtime/corlib/Interfaces.h"

#include "sdk/runtime/corlib/Primitives.h"

using rt::gCorlibImage;

RT_REFLECT_INTERFACE(System::IDisposable) {
  b.Describe("System", "IDisposable", gCorlibImage, rt::kTypePublic);
  b.AbstractMethod<void (*)()>("Dispose");
}

RT_REFLECT_INTERFACE(System::Collections::IEnumerator) {
  b.Describe("System.Collections", "IEnumerator", gCorlibImage, rt::kTypePublic);
  b.AbstractMethod<bool (*)()>("MoveNext");
  b.AbstractMethod<System::Object* (*)()>("get_Current");
  b.AbstractMethod<void (*)()>("Reset");
}

RT_REFLECT_INTERFACE(System::Collections::IEnumerable) {
  b.Describe("System.Collections", "IEnumerable", gCorlibImage, rt::kTypePublic);
  b.AbstractMethod<System::Object* (*)()>("GetEnumerator");
}

RT_REFLECT_INTERFACE(System::Collections::ICollection) {
  b.Describe("System.Collections", "ICollection", gCorlibImage, rt::kTypePublic);
  b.AbstractMethod<int32_t (*)()>("get_Count");
}

// Only the members IList adds are listed: get_Count comes from ICollection, which the header names
// as its base interface. The members keep the order of the table slots.
RT_REFLECT_INTERFACE(System::Collections::IList) {
  b.Describe("System.Collections", "IList", gCorlibImage, rt::kTypePublic);
  b.AbstractMethod<System::Object* (*)(int32_t)>("get_Item");
  b.AbstractMethod<int32_t (*)(System::Object*)>("Add");
}

RT_REFLECT_INTERFACE(System::Collections::IEqualityComparer) {
  b.Describe("System.Collections", "IEqualityComparer", gCorlibImage, rt::kTypePublic);
  b.AbstractMethod<bool (*)(System::Object*, System::Object*)>("Equals");
  b.AbstractMethod<int32_t (*)(System::Object*)>("GetHashCode");
}

RT_REFLECT_INTERFACE(System::Collections::IDictionary) {
  b.Describe("System.Collections", "IDictionary", gCorlibImage, rt::kTypePublic);
  b.AbstractMethod<System::Object* (*)(System::Object*)>("get_Item");
  b.AbstractMethod<void (*)(System::Object*, System::Object*)>("set_Item");
}
