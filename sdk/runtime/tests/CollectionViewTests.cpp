#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Dictionary.h"
#include "sdk/runtime/corlib/SystemTypes.h"

namespace {

using System::Object;
using System::String;
using System::Collections::IEnumerable;
using System::Collections::IEnumerator;
using namespace System::Collections::Generic;
using Pair = KeyValuePair<String*, int32_t>;
using Scores = Dictionary<String*, int32_t>;

// The class of the exception the body raised, or null.
rt::Class* Raised(auto&& body) {
  Object* cell = nullptr;
  rt::CatchInto(&cell, body);
  return cell ? cell->GetClass() : nullptr;
}

// Everything a collection yields through the untyped interfaces, as text.
std::vector<std::string> EnumerateUntyped(Object* collection, auto&& describe) {
  Object* enumerator = rt::Interface<IEnumerable>(collection)->GetEnumerator(collection);
  const IEnumerator* table = rt::Interface<IEnumerator>(enumerator);
  std::vector<std::string> items;
  while (table->MoveNext(enumerator)) items.push_back(describe(table->get_Current(enumerator)));
  EXPECT_FALSE(table->MoveNext(enumerator));  // stays finished
  return items;
}

std::string Text(Object* item) { return item ? item->ToString()->ToUtf8() : "null"; }

// An enumerator read untyped (ArrayList's, Hashtable's, Dictionary's) has no current item
// before its first step or after its last: reading one then is an error, not a null that
// looks like a stored null or an entry with no key.
TEST(CollectionViews, NonGenericEnumeratorsRefuseCurrentOutsideTheItems) {
  auto* list = rt::New<System::Collections::ArrayList>();
  list->AddObject(String::FromUtf8("a"));
  auto* table = rt::New<System::Collections::Hashtable>();
  table->set_ItemObject(String::FromUtf8("a"), rt::Box(1));
  auto* scores = rt::New<Scores>();
  scores->Add(String::FromUtf8("a"), 1);
  struct Case {
    const char* when;
    int steps;  // MoveNext calls before reading Current
    bool reset;
    bool readable;
  } cases[] = {
      {"before the first step", 0, false, false},
      {"on the item", 1, false, true},
      {"past the last", 2, false, false},
      {"after Reset", 1, true, false},
  };
  for (Object* collection : {static_cast<Object*>(list), static_cast<Object*>(table), static_cast<Object*>(scores)}) {
    for (const Case& c : cases) {
      Object* enumerator = rt::Interface<IEnumerable>(collection)->GetEnumerator(collection);
      const IEnumerator* steps = rt::Interface<IEnumerator>(enumerator);
      for (int i = 0; i < c.steps; ++i) steps->MoveNext(enumerator);
      if (c.reset) steps->Reset(enumerator);
      EXPECT_EQ(Raised([&] { steps->get_Current(enumerator); }),
                c.readable ? nullptr : System::InvalidOperationException::StaticClass())
          << collection->GetClass()->name << ", " << c.when;
    }
  }
}

// A finished enumeration stays finished when its collection grows afterwards:
// Current still refuses rather than answering an empty slot.
TEST(CollectionViews, FinishedEnumeratorRefusesCurrentAfterTheCollectionGrows) {
  auto* list = rt::New<System::Collections::ArrayList>();
  list->AddObject(String::FromUtf8("a"));
  auto* table = rt::New<System::Collections::Hashtable>();
  table->set_ItemObject(String::FromUtf8("a"), rt::Box(1));
  auto* scores = rt::New<Scores>();
  scores->Add(String::FromUtf8("a"), 1);
  for (Object* collection : {static_cast<Object*>(list), static_cast<Object*>(table), static_cast<Object*>(scores)}) {
    Object* enumerator = rt::Interface<IEnumerable>(collection)->GetEnumerator(collection);
    const IEnumerator* steps = rt::Interface<IEnumerator>(enumerator);
    EXPECT_TRUE(steps->MoveNext(enumerator));
    EXPECT_FALSE(steps->MoveNext(enumerator));
    for (const char* key : {"b", "c"}) {
      if (collection == list) {
        list->AddObject(String::FromUtf8(key));
      } else if (collection == table) {
        table->set_ItemObject(String::FromUtf8(key), nullptr);
      } else {
        scores->Add(String::FromUtf8(key), 2);
      }
    }
    EXPECT_EQ(Raised([&] { steps->get_Current(enumerator); }), System::InvalidOperationException::StaticClass())
        << collection->GetClass()->name;
  }
}

TEST(CollectionViews, NonGenericCollectionsEnumerateInOrderAndRefuseChangesMeanwhile) {
  EXPECT_TRUE(rt::IsAssignableTo(System::Collections::ICollection::StaticClass(), IEnumerable::StaticClass()));

  auto* list = rt::New<System::Collections::ArrayList>();
  for (Object* item : {static_cast<Object*>(String::FromUtf8("a")), static_cast<Object*>(nullptr), rt::Box(3)}) {
    list->AddObject(item);
  }
  EXPECT_EQ(EnumerateUntyped(list, Text), (std::vector<std::string>{"a", "null", "3"}));

  auto* table = rt::New<System::Collections::Hashtable>();
  for (const char* key : {"one", "two", "three"}) table->set_ItemObject(String::FromUtf8(key), String::FromUtf8(key));
  table->_table->Remove(String::FromUtf8("two"));
  table->set_ItemObject(String::FromUtf8("four"), rt::Box(4));  // takes the freed entry
  auto entry = [](Object* boxed) {
    EXPECT_EQ(boxed->GetClass(), System::Collections::DictionaryEntry::StaticClass());
    auto* e = static_cast<System::Collections::DictionaryEntry*>(brelt_object_unbox(boxed));
    return Text(e->_key) + "=" + Text(e->_value);
  };
  EXPECT_EQ(EnumerateUntyped(table, entry), (std::vector<std::string>{"one=one", "four=4", "three=three"}));

  // A change after the enumeration started fails its next step; Reset does too.
  for (Object* collection : {static_cast<Object*>(list), static_cast<Object*>(table)}) {
    Object* enumerator = rt::Interface<IEnumerable>(collection)->GetEnumerator(collection);
    const IEnumerator* steps = rt::Interface<IEnumerator>(enumerator);
    EXPECT_TRUE(steps->MoveNext(enumerator));
    steps->Reset(enumerator);
    EXPECT_TRUE(steps->MoveNext(enumerator));
    if (collection == list) {
      list->AddObject(nullptr);
    } else {
      table->set_ItemObject(String::FromUtf8("five"), nullptr);
    }
    EXPECT_EQ(Raised([&] { steps->MoveNext(enumerator); }), System::InvalidOperationException::StaticClass());
    EXPECT_EQ(Raised([&] { steps->Reset(enumerator); }), System::InvalidOperationException::StaticClass());
  }
}

TEST(CollectionViews, DictionaryIsACollectionOfItsKeyValuePairs) {
  rt::Class* pairs = ICollection_1<Pair>::StaticClass();
  EXPECT_TRUE(rt::IsAssignableTo(Scores::StaticClass(), IDictionary_2<String*, int32_t>::StaticClass()));
  EXPECT_TRUE(rt::IsAssignableTo(IDictionary_2<String*, int32_t>::StaticClass(), pairs));
  EXPECT_TRUE(rt::IsAssignableTo(Scores::StaticClass(), IEnumerable_1<Pair>::StaticClass()));
  EXPECT_STREQ(Pair::StaticClass()->name, "KeyValuePair`2");
  EXPECT_EQ(rt::FindField(Pair::StaticClass(), "value")->offset, 24);  // boxed: header, key, value

  auto* scores = rt::New<Scores>();
  String* ada = String::FromUtf8("ada");
  const auto* asPairs = rt::Interface<ICollection_1<Pair>>(scores);
  asPairs->Add(scores, Pair{ada, 3});
  asPairs->Add(scores, Pair{String::FromUtf8("bob"), 5});
  EXPECT_EQ(Raised([&] { asPairs->Add(scores, Pair{String::FromUtf8("ada"), 9}); }),
            System::ArgumentException::StaticClass());
  EXPECT_EQ(asPairs->get_Count(scores), 2);
  EXPECT_TRUE(asPairs->Contains(scores, Pair{String::FromUtf8("ada"), 3}));  // keys compare by value
  EXPECT_FALSE(asPairs->Contains(scores, Pair{ada, 4}));
  EXPECT_FALSE(asPairs->Remove(scores, Pair{ada, 4}));  // a pair with another value is not in it
  EXPECT_TRUE(scores->ContainsKey(ada));

  const auto* keyed = rt::Interface<IDictionary_2<String*, int32_t>>(scores);
  keyed->set_Item(scores, String::FromUtf8("cy"), 7);
  int32_t value = 0;
  EXPECT_TRUE(keyed->TryGetValue(scores, String::FromUtf8("cy"), value));
  EXPECT_EQ(value, 7);

  // Typed enumeration gives the pairs in enumeration order; the untyped one boxes them.
  Object* enumerator = rt::Interface<IEnumerable_1<Pair>>(scores)->GetEnumerator(scores);
  const auto* typed = rt::Interface<IEnumerator_1<Pair>>(enumerator);
  std::string seen;
  while (rt::Interface<IEnumerator>(enumerator)->MoveNext(enumerator)) {
    Pair pair = typed->get_Current(enumerator);
    seen += pair.key->ToUtf8() + "=" + std::to_string(pair.value) + " ";
  }
  EXPECT_EQ(seen, "ada=3 bob=5 cy=7 ");
  auto boxed = EnumerateUntyped(scores, [](Object* item) {
    EXPECT_EQ(item->GetClass(), Pair::StaticClass());
    return static_cast<Pair*>(brelt_object_unbox(item))->key->ToUtf8();
  });
  EXPECT_EQ(boxed, (std::vector<std::string>{"ada", "bob", "cy"}));

  EXPECT_TRUE(asPairs->Remove(scores, Pair{String::FromUtf8("bob"), 5}));
  EXPECT_FALSE(scores->ContainsKey(String::FromUtf8("bob")));
  asPairs->Clear(scores);
  EXPECT_EQ(asPairs->get_Count(scores), 0);
}

}  // namespace
