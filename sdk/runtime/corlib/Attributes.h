#pragma once
// System.Attribute and the attributes native code reads by field name.

#include <cstdint>

#include "sdk/runtime/Object.h"

namespace System {

class Attribute : public Object {
  RT_CLASS(Attribute, Object)
};

enum class AttributeTargets : int32_t { kClass = 4, kMethod = 64, kField = 256, kAll = 32767 };

// Field names as native code searches them: m_attributeTarget, m_inherited, m_allowMultiple.
class AttributeUsageAttribute final : public Attribute {
  RT_CLASS(AttributeUsageAttribute, Attribute)

 public:
  void _ctor(AttributeTargets validOn) {
    m_attributeTarget = validOn;
    m_inherited = true;
  }
  AttributeTargets m_attributeTarget;
  bool m_allowMultiple;
  bool m_inherited;
};

namespace Runtime::CompilerServices {

class FixedBufferAttribute final : public Attribute {
  RT_CLASS(FixedBufferAttribute, Attribute)

 public:
  Object* elementType;
  int32_t length;
};

}  // namespace Runtime::CompilerServices
}  // namespace System
