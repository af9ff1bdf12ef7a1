#pragma once
// The core library image and its value-type roots: System.ValueType, System.Enum
// and the primitive structs, each holding its value in `m_value` as the class
// library lays them out.

#include <cstdint>

#include "sdk/runtime/Object.h"

namespace rt {
extern Image gCorlibImage;
}

namespace System {

class ValueType : public Object {
  RT_CLASS(ValueType, Object)
};

class Enum : public ValueType {
  RT_CLASS(Enum, ValueType)
};

#define RT_PRIMITIVE_STRUCT(Name, CppType) \
  struct Name {                            \
    RT_STRUCT(Name)                        \
    CppType m_value;                       \
  };
RT_PRIMITIVE_STRUCT(Boolean, bool)
RT_PRIMITIVE_STRUCT(Char, char16_t)
RT_PRIMITIVE_STRUCT(SByte, int8_t)
RT_PRIMITIVE_STRUCT(Byte, uint8_t)
RT_PRIMITIVE_STRUCT(Int16, int16_t)
RT_PRIMITIVE_STRUCT(UInt16, uint16_t)
RT_PRIMITIVE_STRUCT(Int32, int32_t)
RT_PRIMITIVE_STRUCT(UInt32, uint32_t)
RT_PRIMITIVE_STRUCT(Int64, int64_t)
RT_PRIMITIVE_STRUCT(UInt64, uint64_t)
RT_PRIMITIVE_STRUCT(Single, float)
RT_PRIMITIVE_STRUCT(Double, double)
RT_PRIMITIVE_STRUCT(IntPtr, void*)
RT_PRIMITIVE_STRUCT(UIntPtr, void*)
#undef RT_PRIMITIVE_STRUCT

struct Void {
  RT_STRUCT(Void)
};

}  // namespace System
