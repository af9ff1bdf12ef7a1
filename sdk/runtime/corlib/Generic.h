#pragma once
// Generic classes are C++ templates. Each generic definition (such as List`1)
// is one class for lookup by name; each instantiation a class of its own that
// points at the definition and lists its type arguments.

#include <cstdint>

#include "sdk/runtime/Reflect.h"

namespace rt {

// Counts a change of a collection: past the last value it wraps, as the class library's
// unchecked increment does, so an enumerator begun before still sees the change.
inline void BumpVersion(int32_t& version) { version = static_cast<int32_t>(static_cast<uint32_t>(version) + 1u); }

// Describes the definition class `definition` of an instantiated generic class.
template <class... Args>
void DescribeGenericInstance(ClassBuilderBase& b, Class* definition) {
  b.GenericInstance(definition, {ClassOf<Args>()...});
}

}  // namespace rt

// Defines the class record of a generic definition, e.g. RT_GENERIC_DEFINITION(
// gListDefinition, "System.Collections.Generic", "List`1", rt::gCorlibImage, rt::kTypePublic).
#define RT_GENERIC_DEFINITION(Variable, NameSpace, Name, Image, Flags)                    \
  constinit rt::Class Variable{[](rt::Class& c) {                                         \
    rt::ClassBuilderBase b(c);                                                            \
    b.Describe(NameSpace, Name, Image, Flags);                                            \
    b.GenericDefinition();                                                                \
    b.FinishDefinition(System::Object::StaticClass());                                    \
  }};                                                                                     \
  static const rt::AutoRegister RT_CONCAT(rt_auto_register_, __COUNTER__){&Variable};
