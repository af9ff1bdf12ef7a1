/*
 * Holds one key and one value side by side as a value type, and describes each K, V combination to
 * reflection when its class is first needed. Reflection sees the fields as private, although C++
 * code reaches them directly.
 */
#pragma once
// System.Collections.Generic.KeyValuePair`2: what a dictionary enumerates, and the
// element type of its collection view.

#include "sdk/runtime/corlib/Generic.h"

namespace System::Collections::Generic {

extern rt::Class gKeyValuePairDefinition;

template <class K, class V>
struct KeyValuePair {
  RT_STRUCT(KeyValuePair)
  K key;
  V value;

  K get_Key() { return key; }
  V get_Value() { return value; }
};

template <class K, class V>
constinit rt::Class KeyValuePair<K, V>::s_class{&rt::DescribeClass<KeyValuePair<K, V>>};

template <class K, class V>
void KeyValuePair<K, V>::Reflect(rt::ClassBuilder<KeyValuePair>& b) {
  b.Describe("System.Collections.Generic", "KeyValuePair`2", *rt::CorlibImage(),
             rt::kTypePublic | rt::kTypeSequentialLayout | rt::kTypeSerializable);
  // Every K, V combination passes the same gKeyValuePairDefinition, which links the separate
  // classes to one generic definition.
  rt::DescribeGenericInstance<K, V>(b, &gKeyValuePairDefinition);
  b.Field("key", &KeyValuePair::key, rt::kFieldPrivate);
  b.Field("value", &KeyValuePair::value, rt::kFieldPrivate);
  b.Method("get_Key", &KeyValuePair::get_Key);
  b.Method("get_Value", &KeyValuePair::get_Value);
}

}  // namespace System::Collections::Generic
