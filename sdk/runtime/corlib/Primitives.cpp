#include "sdk/runtime/corlib/Primitives.h"

#include "sdk/runtime/Reflect.h"

constinit rt::Image rt::gCorlibImage{"mscorlib", "mscorlib.dll"};

rt::Image* rt::CorlibImage() { return &gCorlibImage; }

using rt::gCorlibImage;

RT_REFLECT(System::ValueType) {
  b.Describe("System", "ValueType", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSerializable);
}

RT_REFLECT(System::Enum) {
  b.Describe("System", "Enum", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSerializable);
}

RT_REFLECT(System::Void) {
  b.Describe("System", "Void", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Primitive(rt::kElemVoid, false);
}

#define RT_REFLECT_PRIMITIVE(Name, CppType, Code, Blittable)                          \
  rt::Class* rt::ClassTraits<CppType>::Get() {                                        \
    return &System::Name::s_class;                                                    \
  }                                                                                   \
  RT_REFLECT(System::Name) {                                                          \
    b.Describe("System", #Name, gCorlibImage, rt::kTypePublic | rt::kTypeSerializable); \
    b.Primitive(Code, Blittable);                                                     \
    b.Field("m_value", &System::Name::m_value, rt::kFieldPrivate);                    \
  }

RT_REFLECT_PRIMITIVE(Boolean, bool, rt::kElemBoolean, false)
RT_REFLECT_PRIMITIVE(Char, char16_t, rt::kElemChar, false)
RT_REFLECT_PRIMITIVE(SByte, int8_t, rt::kElemI1, true)
RT_REFLECT_PRIMITIVE(Byte, uint8_t, rt::kElemU1, true)
RT_REFLECT_PRIMITIVE(Int16, int16_t, rt::kElemI2, true)
RT_REFLECT_PRIMITIVE(UInt16, uint16_t, rt::kElemU2, true)
RT_REFLECT_PRIMITIVE(Int32, int32_t, rt::kElemI4, true)
RT_REFLECT_PRIMITIVE(UInt32, uint32_t, rt::kElemU4, true)
RT_REFLECT_PRIMITIVE(Int64, int64_t, rt::kElemI8, true)
RT_REFLECT_PRIMITIVE(UInt64, uint64_t, rt::kElemU8, true)
RT_REFLECT_PRIMITIVE(Single, float, rt::kElemR4, true)
RT_REFLECT_PRIMITIVE(Double, double, rt::kElemR8, true)
RT_REFLECT_PRIMITIVE(IntPtr, void*, rt::kElemI, true)
#undef RT_REFLECT_PRIMITIVE

RT_REFLECT(System::UIntPtr) {
  b.Describe("System", "UIntPtr", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Primitive(rt::kElemU, true);
  b.Field("m_value", &System::UIntPtr::m_value, rt::kFieldPrivate);
}

rt::Class* rt::ClassTraits<void>::Get() {
  return &System::Void::s_class;
}
