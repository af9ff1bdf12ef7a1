#pragma once
// Reflection objects: System.Type (one pinned RuntimeType per class),
// MethodInfo and FieldInfo over the runtime's metadata.

#include <string>

#include "sdk/runtime/Reflect.h"

namespace System {

class String;
namespace Reflection {
class MethodInfo;
class FieldInfo;
}  // namespace Reflection

class MemberInfo : public Object {
  RT_CLASS(MemberInfo, Object)
};

class Type : public MemberInfo {
  RT_CLASS(Type, MemberInfo)

 public:
  // The System.Type of a class; created once and never collected.
  static Type* Of(rt::Class* klass);
  rt::Class* RuntimeClass() const { return static_cast<rt::Class*>(_impl); }

  String* get_Name();
  String* get_FullName();
  bool IsAssignableFrom(Type* other);
  bool IsSubclassOf(Type* other);
  bool get_IsValueType();
  // The first method of that name declared by the class or a base class; null when none.
  Reflection::MethodInfo* GetMethod(String* name);
  // The field of that name, inherited ones included; null when none.
  Reflection::FieldInfo* GetField(String* name);
  // A new instance with its parameterless constructor run (Activator.CreateInstance).
  Object* CreateInstance();

  void* _impl;
};

namespace Reflection {

class MethodInfo : public MemberInfo {
  RT_CLASS(MethodInfo, MemberInfo)

 public:
  static MethodInfo* Of(rt::Method* method);
  String* get_Name();
  // Invokes with an object[] of arguments, converting boxed values.
  Object* Invoke(Object* target, Array* arguments);

  void* _method;
};

// Raised by MethodInfo.Invoke for an instance method given no object or one of another class.
RT_EXCEPTION_CLASS(TargetException, Exception)
// Raised by MethodInfo.Invoke given more or fewer arguments than the method takes.
RT_EXCEPTION_CLASS(TargetParameterCountException, Exception)

// Raised by MethodInfo.Invoke when the invoked method throws; the method's exception is its inner one.
RT_EXCEPTION_CLASS(TargetInvocationException, Exception)
// Raised by a lookup by name alone that more than one member answers.
RT_EXCEPTION_CLASS(AmbiguousMatchException, SystemException)

class FieldInfo : public MemberInfo {
  RT_CLASS(FieldInfo, MemberInfo)

 public:
  static FieldInfo* Of(rt::Field* field);
  String* get_Name();

  void* _field;
};

}  // namespace Reflection
}  // namespace System

namespace rt {
// The name Type.FullName gives a class: a nested class follows its declaring classes,
// joined by '+', in the outermost one's namespace; a generic instance adds its type
// arguments with their assemblies ("List`1[[System.Int32, mscorlib]]").
std::string TypeFullName(Class* klass);
// The same with bare type arguments ("List`1[System.Int32]"), as Object.ToString gives it.
std::string TypeText(Class* klass);

// typeof(T) for C++ code.
template <class T>
System::Type* TypeOf() {
  return System::Type::Of(ClassOf<T>());
}
}  // namespace rt
