/*
 * Defines one class record for each generic interface definition, the open form that is found by
 * name and that the instances made in the header point back to.
 */
#include "sdk/runtime/corlib/GenericInterfaces.h"

#include "sdk/runtime/corlib/Primitives.h"

namespace System {

RT_GENERIC_DEFINITION(gIEquatableDefinition, "System", "IEquatable`1", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeInterface | rt::kTypeAbstract)
RT_GENERIC_DEFINITION(gIComparableDefinition, "System", "IComparable`1", rt::gCorlibImage,
                      rt::kTypePublic | rt::kTypeInterface | rt::kTypeAbstract)

}  // namespace System

namespace System::Collections::Generic {

// Supplies the namespace and flags these definitions share. A new interface needs a line here as
// well as its extern declaration in the header, or its instances will not link.
#define RT_GENERIC_INTERFACE_DEFINITION(Variable, Name)                           \
  RT_GENERIC_DEFINITION(Variable, "System.Collections.Generic", Name, rt::gCorlibImage, \
                        rt::kTypePublic | rt::kTypeInterface | rt::kTypeAbstract)
// The number after the backtick counts the type parameters, and the whole name has to match the
// one the header gives the instances.
RT_GENERIC_INTERFACE_DEFINITION(gIEnumerableDefinition, "IEnumerable`1")
RT_GENERIC_INTERFACE_DEFINITION(gIEnumeratorDefinition, "IEnumerator`1")
RT_GENERIC_INTERFACE_DEFINITION(gICollectionDefinition, "ICollection`1")
RT_GENERIC_INTERFACE_DEFINITION(gIReadOnlyCollectionDefinition, "IReadOnlyCollection`1")
RT_GENERIC_INTERFACE_DEFINITION(gIListDefinition, "IList`1")
RT_GENERIC_INTERFACE_DEFINITION(gIReadOnlyListDefinition, "IReadOnlyList`1")
RT_GENERIC_INTERFACE_DEFINITION(gIDictionaryDefinition, "IDictionary`2")
RT_GENERIC_INTERFACE_DEFINITION(gIComparerDefinition, "IComparer`1")
RT_GENERIC_INTERFACE_DEFINITION(gIEqualityComparerDefinition, "IEqualityComparer`1")
#undef RT_GENERIC_INTERFACE_DEFINITION

}  // namespace System::Collections::Generic
