/*
 * Implements a chained hash table over two parallel arrays, with a set and an enumerator built on
 * it. A key's masked hash picks a bucket, the bucket gives the first entry, and entries link to
 * one another by index. Lookups go through FindEntry and additions through Insert, which reuses
 * freed slots before it grows the arrays. Changes to the contents bump a version number, by which
 * enumerators and running searches notice that the table has changed under them. HashSet stores
 * its items as the keys of a Dictionary with bool values.
 */
#pragma once
// System.Collections.Generic.Dictionary`2 and HashSet`1. Entries live in one
// array in insertion order; removed entries form a free list reused by later
// insertions, so enumeration order is what the class library's users observe.
// A dictionary is also a collection of its key-value pairs (IDictionary`2).

#include <cstdint>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/corlib/Equality.h"
#include "sdk/runtime/corlib/Generic.h"
#include "sdk/runtime/corlib/GenericInterfaces.h"

namespace System::Collections::Generic {

// Generic definitions shared by all instantiations: each Reflect below passes the address of its
// own to DescribeGenericInstance.
extern rt::Class gDictionaryDefinition;
extern rt::Class gHashSetDefinition;
extern rt::Class gEntryDefinition;
extern rt::Class gDictionaryEnumeratorDefinition;

// Raised by an enumerator whose collection changed since the enumeration started.
[[noreturn]] void ThrowCollectionModified();
// Raised by a search whose key comparison changed the collection being searched.
[[noreturn]] void ThrowChangedWhileComparing();

// One slot of the table. A slot is either in a bucket's chain or on the free list, never both, so
// a single next field serves the two.
template <class K, class V>
struct Entry {
  RT_STRUCT(Entry)
  int32_t hashCode;  // -1 for a free entry
  // Index of the following entry itself, with -1 ending a bucket's chain; buckets instead store
  // the index plus one.
  int32_t next;      // next entry of the bucket, or of the free list
  K key;
  V value;
};

// Slots from 0 up to count have been used at some time, and freeCount of them are free now. Live
// entries have a hashCode of 0 or more and are reachable from the bucket hashCode %
// buckets.Length(). Both arrays have the same length and are made by the first insertion.
template <class K, class V>
class Dictionary final : public Object {
  RT_CLASS(Dictionary, Object)

 public:
  // Allocates nothing: an absent buckets array means an empty dictionary, which FindEntry and
  // Remove check for.
  void _ctor() {}
  // Keys compared by an IEqualityComparer (such as StringComparer.OrdinalIgnoreCase).
  void _ctor(Object* keyComparer) { comparer = keyComparer; }

  // count alone also includes the slots given up by Remove.
  int32_t get_Count() { return count - freeCount; }

  bool TryGetValue(K key, V& value) {
    int32_t i = FindEntry(key);
    // On a miss the caller's variable is overwritten with a default V, not left as it was.
    value = i >= 0 ? entries[i].value : V{};
    return i >= 0;
  }
  V get_Item(K key) {
    int32_t i = FindEntry(key);
    if (i < 0) {
      rt::Throw(rt::CreateException(KeyNotFoundException::StaticClass(),
                                    "The given key was not present in the dictionary."));
    }
    return entries[i].value;
  }
  // Replaces the value of an existing key, whereas Add throws for one.
  void set_Item(K key, V value) { Insert(key, value, false); }
  void Add(K key, V value) { Insert(key, value, true); }
  bool ContainsKey(K key) { return FindEntry(key) >= 0; }

  // The collection of key-value pairs: a pair is contained when its key maps to an equal value.
  void Add(KeyValuePair<K, V> pair) { Add(pair.key, pair.value); }
  bool Contains(KeyValuePair<K, V> pair) {
    int32_t i = FindEntry(pair.key);
    return i >= 0 && rt::DefaultEquals(entries[i].value, pair.value);
  }
  // Removes only if the stored value matches too, so a pair with the right key and another value
  // leaves the entry in place.
  bool Remove(KeyValuePair<K, V> pair) { return Contains(pair) && Remove(pair.key); }
  // An enumerator of the pairs in enumeration order (IEnumerator`1 of KeyValuePair`2).
  Object* GetEnumerator();

  // Unlinks the entry from its chain and puts its slot on the free list. Other entries keep their
  // indices, so the order of the rest does not change.
  bool Remove(K key) {
    CheckKey(key);
    if (!buckets) return false;
    int32_t hash = HashOf(key);
    int32_t bucket = hash % buckets.Length();
    // Index of the entry before i in the chain, or -1 while i is the first, in which case the
    // bucket itself must be redirected.
    int32_t last = -1;
    for (int32_t i = buckets[bucket] - 1; i >= 0; last = i, i = entries[i].next) {
      if (entries[i].hashCode != hash || !SameKeyUnchanged(entries[i].key, key)) continue;
      if (last < 0) {
        // Converts from an entry index to the bucket form: a next of -1 becomes 0, an empty
        // bucket.
        buckets[bucket] = entries[i].next + 1;
      } else {
        entries[last].next = entries[i].next;
      }
      // Marks the slot free, links it ahead of the earlier free ones, and clears key and value so
      // that the slot no longer refers to the removed objects.
      entries[i] = Entry<K, V>{-1, freeList, K{}, V{}};
      freeList = i;
      ++freeCount;
      rt::BumpVersion(version);
      return true;
    }
    return false;
  }

  void Clear() {
    // Tests used slots, not live entries: a dictionary emptied by Remove still has its slots and
    // free list reset here, while one with no used slots keeps its version.
    if (count == 0) return;
    std::fill(buckets.begin(), buckets.end(), 0);
    std::fill(entries.begin(), entries.begin() + count, Entry<K, V>{});
    // The arrays keep their length, so refilling up to the old capacity needs no allocation.
    count = 0;
    freeList = -1;
    freeCount = 0;
    rt::BumpVersion(version);
  }

  // Visits live entries in enumeration order.
  template <class Visit>
  void ForEach(Visit&& visit) {
    // Reads count afresh at each step, so an entry that visit appends at the end is visited as
    // well.
    for (int32_t i = 0; i < count; ++i) {
      if (entries[i].hashCode >= 0) visit(entries[i].key, entries[i].value);
    }
  }

  rt::Array<int32_t> buckets;  // entry index + 1 of each bucket's first entry, 0 when empty
  rt::Array<Entry<K, V>> entries;
  // Slots used so far, free ones included; also the index of the next slot never used.
  int32_t count;
  // Bumped by insertion, replacement, removal and a Clear that resets slots. Compared for equality
  // only.
  int32_t version;
  // First free slot, meaningful only while freeCount is above 0; Insert tests freeCount for that
  // reason.
  int32_t freeList;
  int32_t freeCount;
  Object* comparer;  // null for the default equality

 private:
  // Clearing the sign bit keeps the hash apart from the -1 of a free entry and makes the remainder
  // a valid bucket index. A raw hash of -1 becomes 2147483647, which falls in bucket 1 of 3. The
  // comparer is consulted only for keys that are object pointers.
  int32_t HashOf(const K& key) {
    if constexpr (rt::kIsObjectPointer<K>) {
      if (comparer) return rt::Interface<Collections::IEqualityComparer>(comparer)->GetHashCode(comparer, key) & 0x7fffffff;
    }
    return rt::DefaultHash(key) & 0x7fffffff;
  }
  // Has to use the same source of equality as HashOf: keys that are equal here but hash
  // differently would not be found.
  bool SameKey(const K& a, const K& b) {
    if constexpr (rt::kIsObjectPointer<K>) {
      if (comparer) return rt::Interface<Collections::IEqualityComparer>(comparer)->Equals(comparer, a, b);
    }
    return rt::DefaultEquals(a, b);
  }

  // A comparer or key whose Equals changes this dictionary may have replaced the
  // arrays the caller walks, or the chain it is on: the search cannot go on.
  bool SameKeyUnchanged(const K& stored, const K& key) {
    // Read before the comparison, which may run foreign code that calls back into this dictionary.
    const int32_t before = version;
    const bool same = SameKey(stored, key);
    if (version != before) ThrowChangedWhileComparing();
    return same;
  }

  // Only object-pointer keys can be null; for other key types the check compiles to nothing.
  static void CheckKey(const K& key) {
    if constexpr (rt::kIsObjectPointer<K>) {
      if (!key) rt::ThrowArgumentNull("key");
    }
  }

  // Returns the entry's index, or -1 when absent. The key is checked before the empty table is, so
  // a null key throws even on an empty dictionary.
  int32_t FindEntry(const K& key) {
    CheckKey(key);
    if (!buckets) return -1;
    int32_t hash = HashOf(key);
    for (int32_t i = buckets[hash % buckets.Length()] - 1; i >= 0; i = entries[i].next) {
      // Comparing the stored hash first spares an Equals call for entries that merely share the
      // bucket.
      if (entries[i].hashCode == hash && SameKeyUnchanged(entries[i].key, key)) return i;
    }
    return -1;
  }

  // Common path of Add and the indexer. With adding set, an existing key throws before anything is
  // changed; otherwise its value is replaced in place and the entry keeps its position.
  void Insert(const K& key, const V& value, bool adding) {
    CheckKey(key);
    if (!buckets) Resize(3);
    int32_t hash = HashOf(key);
    for (int32_t i = buckets[hash % buckets.Length()] - 1; i >= 0; i = entries[i].next) {
      if (entries[i].hashCode != hash || !SameKeyUnchanged(entries[i].key, key)) continue;
      if (adding) {
        rt::Throw(rt::CreateException(ArgumentException::StaticClass(),
                                      "An item with the same key has already been added."));
      }
      entries[i].value = value;
      // A replaced value counts as a change too, so enumerators already under way will throw.
      rt::BumpVersion(version);
      return;
    }
    int32_t index;
    // The slot freed last is reused first, and the new entry takes its place in the order: with A,
    // B, C stored, removing A and adding D enumerates D, B, C.
    if (freeCount > 0) {
      index = freeList;
      freeList = entries[index].next;
      --freeCount;
    } else {
      // Reached only with no free slots, so a full array really is full. From 3 entries,
      // GrownLength receives 7 and 4; the 64-bit arithmetic keeps a large count from overflowing.
      if (count == entries.Length()) Resize(rt::GrownLength(int64_t{count} * 2 + 1, int64_t{count} + 1));
      index = count++;
    }
    // Worked out only now, because Resize may have changed the number of buckets since the search.
    int32_t bucket = hash % buckets.Length();
    // The new entry goes to the head of the chain. An empty bucket holds 0, so its next becomes -1
    // and ends the chain.
    entries[index] = Entry<K, V>{hash, buckets[bucket] - 1, key, value};
    buckets[bucket] = index + 1;
    rt::BumpVersion(version);
  }

  // Copies entries to the same indices, which preserves enumeration order, and rebuilds the
  // chains, since a new bucket count sends hashes elsewhere: hash 10 moves from bucket 1 of 3 to
  // bucket 3 of 7. Stored hashes are reused, so no key code runs.
  void Resize(int32_t size) {
    auto newBuckets = rt::Array<int32_t>::New(size);
    auto newEntries = rt::Array<Entry<K, V>>::New(size);
    for (int32_t i = 0; i < count; ++i) {
      newEntries[i] = entries[i];
      // A free slot belongs to no bucket; its next, copied as it was, still links the free list.
      if (newEntries[i].hashCode < 0) continue;
      int32_t bucket = newEntries[i].hashCode % size;
      newEntries[i].next = newBuckets[bucket] - 1;
      newBuckets[bucket] = i + 1;
    }
    // The fields are replaced last, so an allocation that throws above leaves the old table whole.
    buckets = newBuckets;
    entries = newEntries;
  }
};

// Walks a dictionary's slots by index, tied to the version it had when GetEnumerator made the
// enumerator.
template <class K, class V>
class DictionaryEnumerator final : public Object {
  RT_CLASS(DictionaryEnumerator, Object)

 public:
  // Checks the version first, even when already finished, so a change to the dictionary is
  // reported on the next call whatever the position.
  bool MoveNext() {
    if (version != dictionary->version) ThrowCollectionModified();
    while (index < dictionary->count) {
      // The index moves on before the slot is examined, so it always names the next slot to read
      // and is above 0 once a pair has been returned.
      Entry<K, V>& entry = dictionary->entries[index++];
      if (entry.hashCode < 0) continue;
      current = {entry.key, entry.value};
      return true;
    }
    // Past any count the dictionary may grow to: it stays finished.
    index = INT32_MAX;
    current = {};
    return false;
  }
  // Does not throw outside the enumeration as UntypedCurrent does; after the last step it gives a
  // default pair.
  KeyValuePair<K, V> get_Current() { return current; }
  // Untyped, there is no pair before the first step or past the last.
  Object* UntypedCurrent() {
    if (index == 0) rt::ThrowInvalidOperation("Enumeration has not started. Call MoveNext.");
    if (index == INT32_MAX) rt::ThrowInvalidOperation("Enumeration already finished.");
    return rt::Box(current);
  }
  void Reset() {
    if (version != dictionary->version) ThrowCollectionModified();
    index = 0;
    current = {};
  }
  void Dispose() {}

  Dictionary<K, V>* dictionary;
  int32_t version;
  // Next slot to read; 0 before the first step and INT32_MAX once finished, the two states
  // UntypedCurrent refuses.
  int32_t index;
  KeyValuePair<K, V> current;
};

// Defined here because it needs the complete DictionaryEnumerator, which is declared after
// Dictionary.
template <class K, class V>
Object* Dictionary<K, V>::GetEnumerator() {
  auto* enumerator = rt::New<DictionaryEnumerator<K, V>>();
  enumerator->dictionary = this;
  enumerator->version = version;
  return enumerator;
}

// Items are the keys of _dictionary, so null checks, ordering and slot reuse are those of
// Dictionary. _ctor must run before any other method, as it makes that dictionary.
template <class T>
class HashSet final : public Object {
  RT_CLASS(HashSet, Object)

 public:
  void _ctor() { _dictionary = rt::New<Dictionary<T, bool>>(); }
  bool Add(T item) {
    // Looked up first because Dictionary::Add throws on a duplicate, where a set reports false.
    if (_dictionary->ContainsKey(item)) return false;
    _dictionary->Add(item, true);
    return true;
  }
  bool Remove(T item) { return _dictionary->Remove(item); }
  bool Contains(T item) { return _dictionary->ContainsKey(item); }
  int32_t get_Count() { return _dictionary->get_Count(); }
  void Clear() { _dictionary->Clear(); }
  template <class Visit>
  void ForEach(Visit&& visit) {
    _dictionary->ForEach([&](const T& item, bool) { visit(item); });
  }

  Dictionary<T, bool>* _dictionary;
};

// constinit requires constant initialization, so the class object is ready before any dynamic
// initializer can use it; it holds the function that describes the class.
template <class K, class V>
constinit rt::Class Entry<K, V>::s_class{&rt::DescribeClass<Entry<K, V>>};

template <class K, class V>
void Entry<K, V>::Reflect(rt::ClassBuilder<Entry>& b) {
  b.Describe("System.Collections.Generic", "Entry", *rt::CorlibImage(), rt::kTypeSequentialLayout);
  rt::DescribeGenericInstance<K, V>(b, &gEntryDefinition);
  b.Field("hashCode", &Entry::hashCode);
  b.Field("next", &Entry::next);
  b.Field("key", &Entry::key);
  b.Field("value", &Entry::value);
}

template <class K, class V>
constinit rt::Class Dictionary<K, V>::s_class{&rt::DescribeClass<Dictionary<K, V>>};

template <class K, class V>
void Dictionary<K, V>::Reflect(rt::ClassBuilder<Dictionary>& b) {
  b.Describe("System.Collections.Generic", "Dictionary`2", *rt::CorlibImage(), rt::kTypePublic | rt::kTypeSerializable);
  rt::DescribeGenericInstance<K, V>(b, &gDictionaryDefinition);
  b.Field("buckets", &Dictionary::buckets, rt::kFieldPrivate);
  b.Field("entries", &Dictionary::entries, rt::kFieldPrivate);
  b.Field("count", &Dictionary::count, rt::kFieldPrivate);
  b.Field("version", &Dictionary::version, rt::kFieldPrivate);
  b.Field("freeList", &Dictionary::freeList, rt::kFieldPrivate);
  b.Field("freeCount", &Dictionary::freeCount, rt::kFieldPrivate);
  b.Field("comparer", &Dictionary::comparer, rt::kFieldPrivate);
  // _ctor is overloaded, so each cast names the signature to register.
  b.Ctor(static_cast<void (Dictionary::*)()>(&Dictionary::_ctor));
  b.Ctor(static_cast<void (Dictionary::*)(Object*)>(&Dictionary::_ctor));
  b.template Implements<IDictionary_2<K, V>>();
  b.Method("get_Count", &Dictionary::get_Count);
  b.Method("get_Item", &Dictionary::get_Item);
  b.Method("set_Item", &Dictionary::set_Item);
  // Registers the key and value form under this name; the overload taking a pair is not listed
  // here, and the same goes for Remove below.
  b.Method("Add", static_cast<void (Dictionary::*)(K, V)>(&Dictionary::Add));
  b.Method("Remove", static_cast<bool (Dictionary::*)(K)>(&Dictionary::Remove));
  b.Method("ContainsKey", &Dictionary::ContainsKey);
  b.Method("TryGetValue", &Dictionary::TryGetValue);
}

template <class K, class V>
constinit rt::Class DictionaryEnumerator<K, V>::s_class{&rt::DescribeClass<DictionaryEnumerator<K, V>>};

template <class K, class V>
void DictionaryEnumerator<K, V>::Reflect(rt::ClassBuilder<DictionaryEnumerator>& b) {
  // Reflection sees the name Enumerator and a nested type, although the C++ class stands on its
  // own.
  b.Describe("System.Collections.Generic", "Enumerator", *rt::CorlibImage(), rt::kTypeNestedPublic | rt::kTypeSealed);
  rt::DescribeGenericInstance<K, V>(b, &gDictionaryEnumeratorDefinition);
  b.template Implements<IEnumerator_1<KeyValuePair<K, V>>>();
  b.Field("dictionary", &DictionaryEnumerator::dictionary, rt::kFieldPrivate);
  b.Field("version", &DictionaryEnumerator::version, rt::kFieldPrivate);
  b.Field("index", &DictionaryEnumerator::index, rt::kFieldPrivate);
  b.Field("current", &DictionaryEnumerator::current, rt::kFieldPrivate);
}

template <class T>
constinit rt::Class HashSet<T>::s_class{&rt::DescribeClass<HashSet<T>>};

template <class T>
void HashSet<T>::Reflect(rt::ClassBuilder<HashSet>& b) {
  b.Describe("System.Collections.Generic", "HashSet`1", *rt::CorlibImage(), rt::kTypePublic | rt::kTypeSerializable);
  rt::DescribeGenericInstance<T>(b, &gHashSetDefinition);
  b.Field("_dictionary", &HashSet::_dictionary, rt::kFieldPrivate);
  b.Ctor(&HashSet::_ctor);
  b.Method("Add", &HashSet::Add);
  b.Method("Remove", &HashSet::Remove);
  b.Method("Contains", &HashSet::Contains);
  b.Method("get_Count", &HashSet::get_Count);
}

}  // namespace System::Collections::Generic
