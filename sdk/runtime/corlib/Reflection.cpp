#include "sdk/runtime/corlib/Reflection.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Invoke.h"
#include "sdk/runtime/MetadataRegistry.h"
#include "sdk/runtime/RootedAllocator.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Delegate.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace rt {

namespace {

// `qualified` writes each type argument with its assembly, as FullName does and the
// lookup by full name reads it back; otherwise bare, as ToString does.
std::string TypeName(Class* klass, bool qualified) {
  klass = klass->Ready();
  if (klass->rank > 0 && klass->elementClass) {
    return TypeName(klass->elementClass, qualified) + (klass->rank == 1 ? "[]" : "[" + std::string(klass->rank - 1, ',') + "]");
  }
  std::string name = klass->name;
  Class* outer = klass;
  for (; outer->declaringType; outer = outer->declaringType->Ready()) {
    name = std::string(outer->declaringType->Ready()->name) + "+" + name;
  }
  if (*outer->nameSpace) name = std::string(outer->nameSpace) + "." + name;
  if (klass->typeArguments.empty()) return name;
  name += '[';
  for (size_t i = 0; i < klass->typeArguments.size(); ++i) {
    Class* argument = klass->typeArguments[i]->Ready();
    if (i) name += ',';
    if (qualified) {
      name += '[' + TypeName(argument, true) + ", " + (argument->image ? argument->image->name : "") + ']';
    } else {
      name += TypeName(argument, false);
    }
  }
  return name + ']';
}

}  // namespace

std::string TypeFullName(Class* klass) { return TypeName(klass, true); }

std::string TypeText(Class* klass) { return TypeName(klass, false); }

}  // namespace rt

namespace System {

namespace {

bool SameParameters(const rt::Method& a, const rt::Method& b) {
  if (a.params.size() != b.params.size()) return false;
  for (size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].klass != b.params[i].klass || a.params[i].byref != b.params[i].byref) return false;
  }
  return true;
}

}  // namespace

Type* Type::Of(rt::Class* klass) {
  if (!klass) return nullptr;
  klass = klass->Ready();
  std::lock_guard lock(rt::MetadataMutex());
  if (!klass->typeObject) {
    auto* type = static_cast<Type*>(rt::AllocObject(StaticClass()));
    type->_impl = klass;
    rt::NewHandle(type, false);  // kept for the life of the class
    klass->typeObject = type;
  }
  return static_cast<Type*>(klass->typeObject);
}

String* Type::get_Name() { return String::FromUtf8(RuntimeClass()->name); }

String* Type::get_FullName() { return String::FromUtf8(rt::TypeFullName(RuntimeClass())); }

bool Type::IsAssignableFrom(Type* other) {
  return other && rt::IsAssignableTo(other->RuntimeClass(), RuntimeClass());
}

bool Type::IsSubclassOf(Type* other) {
  if (!other) rt::ThrowArgumentNull("c");
  return RuntimeClass() != other->RuntimeClass() && rt::HasParent(RuntimeClass(), other->RuntimeClass());
}

bool Type::get_IsValueType() { return RuntimeClass()->isValueType; }

Reflection::MethodInfo* Type::GetMethod(String* name) {
  if (!name) rt::ThrowArgumentNull("name");
  std::string wanted = name->ToUtf8();
  // Public methods only; one a derived class redeclares with the same parameters (an
  // override) is hidden by it rather than a second answer.
  std::vector<rt::Method*> found;
  for (rt::Class* klass = RuntimeClass(); klass; klass = klass->parent ? klass->parent->Ready() : nullptr) {
    for (rt::Method& method : klass->methods) {
      if (method.name != wanted || method.isInflated || (method.flags & rt::kMethodAccessMask) != rt::kMethodPublic) {
        continue;
      }
      bool hidden = false;
      for (const rt::Method* nearer : found) hidden |= SameParameters(*nearer, method);
      if (!hidden) found.push_back(&method);
    }
  }
  if (found.size() > 1) {
    rt::Throw(rt::CreateException(Reflection::AmbiguousMatchException::StaticClass(), "Ambiguous match found."));
  }
  return found.empty() ? nullptr : Reflection::MethodInfo::Of(found.front());
}

Reflection::FieldInfo* Type::GetField(String* name) {
  if (!name) rt::ThrowArgumentNull("name");
  std::string wanted = name->ToUtf8();
  for (rt::Class* klass = RuntimeClass(); klass; klass = klass->parent ? klass->parent->Ready() : nullptr) {
    for (rt::Field& field : klass->fields) {
      if (field.name != wanted) continue;
      if ((field.flags & rt::kFieldAccessMask) == rt::kFieldPublic) return Reflection::FieldInfo::Of(&field);
    }
  }
  return nullptr;
}

Object* Type::CreateInstance() {
  rt::Class* klass = RuntimeClass();
  if (klass == Void::StaticClass()) {
    rt::Throw(rt::CreateException(NotSupportedException::StaticClass(), "Cannot dynamically create an instance of System.Void."));
  }
  // Strings and delegates are only made from their contents: an empty string or a delegate
  // calling nothing would stand where no constructor could have made one.
  if (klass->isInterface || klass->isGenericDefinition || (klass->flags & rt::kTypeAbstract) || !klass->rawNew ||
      klass->rank > 0 || klass == String::StaticClass() || rt::HasParent(klass, Delegate::StaticClass())) {
    rt::Throw(rt::CreateException(MissingMethodException::StaticClass(), "Cannot create an instance of this type."));
  }
  // Constructors are not inherited: a class that declares some but no public parameterless
  // one cannot be made from nothing (a class declaring none has the implicit one).
  if (!klass->isValueType) {
    bool declaresConstructors = false;
    bool plain = false;
    for (const rt::Method& method : klass->methods) {
      if (std::string_view(method.name) != ".ctor" || method.IsStatic()) continue;
      declaresConstructors = true;
      plain |= method.params.empty() && (method.flags & rt::kMethodAccessMask) == rt::kMethodPublic;
    }
    if (declaresConstructors && !plain) {
      rt::Throw(rt::CreateException(MissingMethodException::StaticClass(), "No parameterless constructor defined for this object."));
    }
  }
  rt::EnsureInitialized(klass);
  Object* object = rt::AllocObject(klass);
  if (!klass->isValueType) rt::RunDefaultConstructor(object);
  return object;
}

namespace Reflection {

MethodInfo* MethodInfo::Of(rt::Method* method) {
  if (!method) return nullptr;
  MethodInfo* info = rt::New<MethodInfo>();
  info->_method = method;
  return info;
}

String* MethodInfo::get_Name() { return String::FromUtf8(static_cast<rt::Method*>(_method)->name); }

Object* MethodInfo::Invoke(Object* target, Array* arguments) {
  auto* method = static_cast<rt::Method*>(_method);
  // A definition's type parameters have no arguments yet: what it ran with would be a guess.
  if (method->isGenericDefinition) {
    rt::ThrowInvalidOperation(
        "Late bound operations cannot be performed on types or methods for which ContainsGenericParameters is true.");
  }
  // The arguments are read as references: an array of values would be misread.
  if (arguments && arguments->ElementClass()->isValueType) {
    rt::ThrowArgumentException("Object type cannot be converted to target type.", "parameters");
  }
  int32_t count = arguments ? arguments->Length() : 0;
  if (count != static_cast<int32_t>(method->params.size())) {
    rt::Throw(rt::CreateException(TargetParameterCountException::StaticClass(), "Parameter count mismatch."));
  }
  Object** args = arguments ? static_cast<Object**>(arguments->Data()) : nullptr;
  if (!target && !method->IsStatic()) {
    rt::Throw(rt::CreateException(TargetException::StaticClass(), "Non-static method requires a target."));
  }
  // A method run on an object of another class would read and write that object as its own.
  if (target && !method->IsStatic() && !rt::IsInstanceOf(target, method->klass)) {
    rt::Throw(rt::CreateException(TargetException::StaticClass(), "Object does not match target type."));
  }
  void* self = target;
  if (target && method->klass->isValueType) self = reinterpret_cast<char*>(target) + 16;
  // A by-reference parameter would be written straight into the array, which may be of a
  // narrower class than what is written: it gets a copy, stored back through the check.
  bool byref = false;
  if (count == static_cast<int32_t>(method->params.size())) {
    for (const rt::Type& param : method->params) byref |= param.byref;
  }
  rt::Class* wrapper = TargetInvocationException::StaticClass();
  if (!byref) return rt::InvokeConverted(method, self, args, count, wrapper);
  rt::RootedVector<Object*> copied(args, args + count);
  Object* result = rt::InvokeConverted(method, self, copied.data(), count, wrapper);
  for (int32_t i = 0; i < count; ++i) {
    if (method->params[static_cast<size_t>(i)].byref) arguments->SetReference(i, copied[static_cast<size_t>(i)]);
  }
  return result;
}

FieldInfo* FieldInfo::Of(rt::Field* field) {
  if (!field) return nullptr;
  FieldInfo* info = rt::New<FieldInfo>();
  info->_field = field;
  return info;
}

String* FieldInfo::get_Name() { return String::FromUtf8(static_cast<rt::Field*>(_field)->name); }

}  // namespace Reflection
}  // namespace System

using rt::gCorlibImage;

RT_REFLECT(System::MemberInfo) {
  b.Describe("System.Reflection", "MemberInfo", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
}

RT_REFLECT(System::Type) {
  b.Describe("System", "Type", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.FieldOfType("_impl", &System::Type::_impl, rt::ClassOf<void*>(), rt::kFieldPrivate);
  b.Method("get_Name", &System::Type::get_Name);
  b.Method("get_FullName", &System::Type::get_FullName);
  b.Method("IsAssignableFrom", &System::Type::IsAssignableFrom);
  b.Method("IsSubclassOf", &System::Type::IsSubclassOf);
  b.Method("get_IsValueType", &System::Type::get_IsValueType);
  b.Method("GetMethod", &System::Type::GetMethod);
  b.Method("GetField", &System::Type::GetField);
  b.Method("CreateInstance", &System::Type::CreateInstance);
}

RT_REFLECT(System::Reflection::MethodInfo) {
  // Abstract: only the runtime makes one, over what it describes; a blank one would describe nothing.
  b.Describe("System.Reflection", "MethodInfo", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.FieldOfType("_method", &System::Reflection::MethodInfo::_method, rt::ClassOf<void*>(), rt::kFieldPrivate);
  b.Method("get_Name", &System::Reflection::MethodInfo::get_Name);
  b.Method("Invoke", &System::Reflection::MethodInfo::Invoke);
}

RT_REFLECT(System::Reflection::TargetException) {
  b.Describe("System.Reflection", "TargetException", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
}

RT_REFLECT(System::Reflection::TargetParameterCountException) {
  b.Describe("System.Reflection", "TargetParameterCountException", gCorlibImage,
             rt::kTypePublic | rt::kTypeSealed | rt::kTypeSerializable);
}

RT_REFLECT(System::Reflection::TargetInvocationException) {
  b.Describe("System.Reflection", "TargetInvocationException", gCorlibImage,
             rt::kTypePublic | rt::kTypeSealed | rt::kTypeSerializable);
}

RT_REFLECT(System::Reflection::AmbiguousMatchException) {
  b.Describe("System.Reflection", "AmbiguousMatchException", gCorlibImage,
             rt::kTypePublic | rt::kTypeSealed | rt::kTypeSerializable);
}

RT_REFLECT(System::Reflection::FieldInfo) {
  // Abstract: only the runtime makes one, over what it describes; a blank one would describe nothing.
  b.Describe("System.Reflection", "FieldInfo", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract);
  b.FieldOfType("_field", &System::Reflection::FieldInfo::_field, rt::ClassOf<void*>(), rt::kFieldPrivate);
  b.Method("get_Name", &System::Reflection::FieldInfo::get_Name);
}
