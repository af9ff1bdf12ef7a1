#include <algorithm>

#include "sdk/runtime/RootedAllocator.h"
#include "sdk/runtime/corlib/Dictionary.h"
#include "sdk/runtime/corlib/List.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/StackQueue.h"

namespace System::Collections::Generic {

RT_GENERIC_DEFINITION(gListDefinition, "System.Collections.Generic", "List`1", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeSerializable)
RT_GENERIC_DEFINITION(gDictionaryDefinition, "System.Collections.Generic", "Dictionary`2", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeSerializable)
RT_GENERIC_DEFINITION(gHashSetDefinition, "System.Collections.Generic", "HashSet`1", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeSerializable)
RT_GENERIC_DEFINITION(gEntryDefinition, "System.Collections.Generic", "Entry", rt::gCorlibImage,
                      rt::kTypeSequentialLayout)
RT_GENERIC_DEFINITION(gDictionaryEnumeratorDefinition, "System.Collections.Generic", "Enumerator", rt::gCorlibImage,
                      rt::kTypeNestedPublic | rt::kTypeSealed)
RT_GENERIC_DEFINITION(gKeyValuePairDefinition, "System.Collections.Generic", "KeyValuePair`2", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeSequentialLayout | rt::kTypeSerializable)

void ThrowCollectionModified() {
  rt::ThrowInvalidOperation("Collection was modified; enumeration operation may not execute.");
}

void ThrowChangedWhileComparing() {
  rt::ThrowInvalidOperation("The collection was changed while one of its keys was being compared.");
}

void SortObjects(Object** items, int32_t count, rt::Class* comparable, int32_t (*compare)(Object*, Object*)) {
  for (int32_t i = 0; i < count; ++i) {
    if (items[i] && !rt::IsInstanceOf(items[i], comparable)) {
      rt::ThrowInvalidOperation("Failed to compare two elements in the array: they do not implement IComparable.");
    }
  }
  auto less = [&](Object* a, Object* b) { return b && (!a || compare(a, b) < 0); };
  // A bottom-up merge over scanned copies: a CompareTo that contradicts itself only
  // gives an odd order, never a read past the items.
  rt::RootedVector<Object*> from(items, items + count);
  rt::RootedVector<Object*> to(static_cast<size_t>(count));
  for (int64_t width = 1; width < count; width *= 2) {
    for (int64_t lo = 0; lo < count; lo += 2 * width) {
      int64_t mid = std::min<int64_t>(lo + width, count);
      int64_t hi = std::min<int64_t>(lo + 2 * width, count);
      int64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    from.swap(to);
  }
  std::copy(from.begin(), from.end(), items);
}

RT_GENERIC_DEFINITION(gStackDefinition, "System.Collections.Generic", "Stack`1", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeSerializable)
RT_GENERIC_DEFINITION(gQueueDefinition, "System.Collections.Generic", "Queue`1", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeSerializable)

}  // namespace System::Collections::Generic

// The instances native code finds by name.
template class System::Collections::Generic::List<int32_t>;
template class System::Collections::Generic::List<float>;
template class System::Collections::Generic::List<System::String*>;
template class System::Collections::Generic::List<System::Object*>;
template class System::Collections::Generic::Dictionary<System::String*, System::Object*>;
template class System::Collections::Generic::Dictionary<System::String*, int32_t>;
template class System::Collections::Generic::HashSet<System::String*>;
template class System::Collections::Generic::Dictionary<System::Object*, System::Object*>;
template class System::Collections::Generic::Stack<System::Object*>;
template class System::Collections::Generic::Queue<System::Object*>;

namespace {
// Built at start-up, as every other class is: a lookup by name finds built classes only.
template <class... Instances>
struct BuiltAtStart {
  BuiltAtStart() { (Instances::StaticClass(), ...); }
};
using namespace System::Collections::Generic;
const BuiltAtStart<List<int32_t>, List<float>, List<System::String*>, List<System::Object*>,
                   Dictionary<System::String*, System::Object*>, Dictionary<System::String*, int32_t>,
                   HashSet<System::String*>, Dictionary<System::Object*, System::Object*>, Stack<System::Object*>,
                   Queue<System::Object*>>
    kBuiltAtStart;
}  // namespace
