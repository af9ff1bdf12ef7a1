#include "sdk/runtime/corlib/Attributes.h"

#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/corlib/Primitives.h"

RT_ENUM_CLASS(System::AttributeTargets)

using rt::gCorlibImage;

RT_REFLECT(System::Attribute) {
  b.Describe("System", "Attribute", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSerializable);
}

RT_REFLECT_ENUM(System::AttributeTargets) {
  b.Describe("System", "AttributeTargets", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
}

RT_REFLECT(System::AttributeUsageAttribute) {
  using System::AttributeUsageAttribute;
  b.Describe("System", "AttributeUsageAttribute", gCorlibImage, rt::kTypePublic | rt::kTypeSealed);
  b.Attribute(&AttributeUsageAttribute::s_class, +[]() -> System::Object* {
    return rt::New<AttributeUsageAttribute>(System::AttributeTargets::kClass);
  });
  b.Field("m_attributeTarget", &AttributeUsageAttribute::m_attributeTarget, rt::kFieldPrivate);
  b.Field("m_allowMultiple", &AttributeUsageAttribute::m_allowMultiple, rt::kFieldPrivate);
  b.Field("m_inherited", &AttributeUsageAttribute::m_inherited, rt::kFieldPrivate);
  b.Ctor(&AttributeUsageAttribute::_ctor);
}

RT_REFLECT(System::Runtime::CompilerServices::FixedBufferAttribute) {
  using System::Runtime::CompilerServices::FixedBufferAttribute;
  b.Describe("System.Runtime.CompilerServices", "FixedBufferAttribute", gCorlibImage,
             rt::kTypePublic | rt::kTypeSealed);
  b.Field("elementType", &FixedBufferAttribute::elementType, rt::kFieldPrivate);
  b.Field("length", &FixedBufferAttribute::length, rt::kFieldPrivate);
}
