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
