#include "sdk/runtime/Invoke.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Object.h"
#include "sdk/runtime/RootedAllocator.h"

namespace rt {
namespace {

template <class T>
void ReadPrimitive(uint8_t code, const void* data, T& out) {
  switch (code) {
    case kElemBoolean: out = static_cast<T>(*static_cast<const bool*>(data)); return;
    case kElemChar: out = static_cast<T>(*static_cast<const char16_t*>(data)); return;
    case kElemI1: out = static_cast<T>(*static_cast<const int8_t*>(data)); return;
    case kElemU1: out = static_cast<T>(*static_cast<const uint8_t*>(data)); return;
    case kElemI2: out = static_cast<T>(*static_cast<const int16_t*>(data)); return;
    case kElemU2: out = static_cast<T>(*static_cast<const uint16_t*>(data)); return;
    case kElemI4: out = static_cast<T>(*static_cast<const int32_t*>(data)); return;
    case kElemU4: out = static_cast<T>(*static_cast<const uint32_t*>(data)); return;
    case kElemI8: out = static_cast<T>(*static_cast<const int64_t*>(data)); return;
    case kElemU8: out = static_cast<T>(*static_cast<const uint64_t*>(data)); return;
    case kElemR4: out = static_cast<T>(*static_cast<const float*>(data)); return;
    case kElemR8: out = static_cast<T>(*static_cast<const double*>(data)); return;
    default: return;
  }
}

constexpr uint16_t Bit(uint8_t code) { return static_cast<uint16_t>(1u << code); }

// The primitive types a value of type `from` widens to without loss (the implicit
// conversions reflection allows); the type itself included.
uint16_t WideningTargets(uint8_t from) {
  constexpr uint16_t kToFloat = Bit(kElemR4) | Bit(kElemR8);
  switch (from) {
    case kElemBoolean: return Bit(kElemBoolean);
    case kElemChar:
    case kElemU2:
      return Bit(from) | Bit(kElemChar) | Bit(kElemU2) | Bit(kElemI4) | Bit(kElemU4) | Bit(kElemI8) | Bit(kElemU8) |
             kToFloat;
    case kElemI1: return Bit(kElemI1) | Bit(kElemI2) | Bit(kElemI4) | Bit(kElemI8) | kToFloat;
    case kElemU1:
      return Bit(kElemU1) | Bit(kElemChar) | Bit(kElemI2) | Bit(kElemU2) | Bit(kElemI4) | Bit(kElemU4) | Bit(kElemI8) |
             Bit(kElemU8) | kToFloat;
    case kElemI2: return Bit(kElemI2) | Bit(kElemI4) | Bit(kElemI8) | kToFloat;
    case kElemI4: return Bit(kElemI4) | Bit(kElemI8) | kToFloat;
    case kElemU4: return Bit(kElemU4) | Bit(kElemI8) | Bit(kElemU8) | kToFloat;
    case kElemI8: return Bit(kElemI8) | kToFloat;
    case kElemU8: return Bit(kElemU8) | kToFloat;
    case kElemR4: return kToFloat;
    case kElemR8: return Bit(kElemR8);
    default: return 0;
  }
}

// Converts a boxed primitive into `slot` as the parameter's primitive type; false
// for a conversion that could lose the value (narrowing, sign change, to or from bool).
// An enum takes part as its underlying primitive, as reflection treats it.
uint8_t PrimitiveCode(Class* klass) {
  return klass->isEnum && klass->elementClass ? klass->elementClass->Ready()->elementType : klass->elementType;
}

bool ConvertPrimitive(Class* from, const void* data, Class* to, uint64_t& slot) {
  const uint8_t fromCode = PrimitiveCode(from);
  const uint8_t toCode = PrimitiveCode(to);
  if (toCode > kElemR8 || !(WideningTargets(fromCode) & Bit(toCode))) return false;
  switch (toCode) {
    case kElemR4: { float v; ReadPrimitive(fromCode, data, v); std::memcpy(&slot, &v, sizeof v); return true; }
    case kElemR8: { double v; ReadPrimitive(fromCode, data, v); std::memcpy(&slot, &v, sizeof v); return true; }
    default: {
      int64_t v;
      ReadPrimitive(fromCode, data, v);
      std::memcpy(&slot, &v, static_cast<size_t>(to->valueSize));
      return true;
    }
  }
}

[[noreturn]] void ThrowArgumentTypeMismatch() {
  Throw(CreateException(System::ArgumentException::StaticClass(), "Object type cannot be converted to target type."));
}

}  // namespace

namespace {

// The method that runs for `method` on `target`: its override when the method is
// abstract or an interface's. Runs the class's static constructor first.
[[gnu::noinline]] Method* ResolveCallee(Method* method, void* target) {
  if (!method) ThrowNullReference();
  // Its type parameters have no arguments: what it ran with would be a guess.
  if (method->isGenericDefinition) {
    ThrowInvalidOperation(
        "Late bound operations cannot be performed on types or methods for which ContainsGenericParameters is true.");
  }
  // An instance constructor runs each parent's, so their classes are initialised too.
  if (!method->IsStatic() && std::string_view(method->name) == ".ctor") EnsureInitializedForInstance(method->klass);
  else EnsureInitialized(method->klass);
  Method* callee = method;
  if (!method->IsStatic()) {
    if (!target) ThrowNullReference();
    if (method->klass->isInterface || (method->flags & kMethodAbstract)) {
      callee = FindVirtualOverride(static_cast<System::Object*>(target)->GetClass(), method);
    }
  }
  if (!callee || !callee->invoker) ThrowMissingMethod(method->name);
  return callee;
}

// What the resolved callee runs on: a value type's override of an interface
// method runs on the value inside the box it was found for.
inline void* SelfOf(const Method* callee, const Method* method, void* target) {
  return callee->klass->isValueType && !method->klass->isValueType ? static_cast<char*>(target) + 16 : target;
}

inline Method* Callee(Method* method, void*& target) {
  if (RunsItself(method, target)) return method;
  Method* callee = ResolveCallee(method, target);
  target = SelfOf(callee, method, target);
  return callee;
}

}  // namespace

System::Object* Invoke(Method* method, void* target, void** args) {
  Method* callee = Callee(method, target);
  Class* returned = callee->returnType->klass->Ready();
  if (!returned->isValueType || returned->elementType == kElemVoid) {
    System::Object* result = nullptr;
    callee->invoker(*callee, target, args, &result);
    return result;
  }
  // The value is stored straight into its box.
  System::Object* box = AllocObject(returned);
  callee->invoker(*callee, target, args, reinterpret_cast<char*>(box) + 16);
  return box;
}

void InvokeResolvedUnboxed(Method* method, void* target, void** args, void* result) {
  Method* callee = ResolveCallee(method, target);
  callee->invoker(*callee, SelfOf(callee, method, target), args, result);
}

ArgumentFit FitOf(const Type& param, System::Object* arg) {
  Class* paramClass = param.klass->Ready();
  if (!paramClass->isValueType) {
    return !arg || IsAssignableTo(arg->GetClass(), paramClass) ? ArgumentFit::kAsItIs : ArgumentFit::kNone;
  }
  if (!arg || arg->GetClass() == paramClass) return ArgumentFit::kAsItIs;
  uint64_t slot = 0;
  return ConvertPrimitive(arg->GetClass(), reinterpret_cast<char*>(arg) + 16, paramClass, slot) ? ArgumentFit::kConverted
                                                                                                 : ArgumentFit::kNone;
}

System::Object* InvokeConverted(Method* method, void* target, System::Object** args, int32_t count,
                                Class* thrownWrapper) {
  if (!method) ThrowNullReference();
  if (count != static_cast<int32_t>(method->params.size())) {
    Throw(CreateException(System::ArgumentException::StaticClass(), "Parameter count mismatch."));
  }
  if (count > 0 && !args) ThrowArgumentNull("parameters");
  // Rooted: a by-reference value may hold the only reference to what the method stores in it.
  RootedVector<uint64_t> converted(method->params.size());
  // Default values wider than a slot, each in a zeroed box of its own.
  RootedVector<System::Object*> defaults(method->params.size());
  std::vector<void*> pointers(method->params.size());
  for (size_t i = 0; i < method->params.size(); ++i) {
    const Type& param = method->params[i];
    Class* paramClass = param.klass->Ready();
    System::Object* arg = args[i];
    if (!paramClass->isValueType) {
      if (arg && !IsAssignableTo(arg->GetClass(), paramClass)) ThrowArgumentTypeMismatch();
      pointers[i] = param.byref ? static_cast<void*>(&args[i]) : static_cast<void*>(arg);
      continue;
    }
    if (!arg) {
      // A missing value argument is the type's default value.
      pointers[i] = &converted[i];
      if (paramClass->valueSize > static_cast<int32_t>(sizeof(uint64_t))) {
        defaults[i] = AllocObject(paramClass);
        pointers[i] = reinterpret_cast<char*>(defaults[i]) + 16;
        // By reference, the method fills this box, which goes back in the argument's place.
        if (param.byref) args[i] = defaults[i];
      }
      continue;
    }
    Class* argClass = arg->GetClass();
    void* data = reinterpret_cast<char*>(arg) + 16;
    if (argClass == paramClass) {
      if (param.byref) {
        // A box never changes: the method runs on a copy, which comes back in its place.
        System::Object* copy = AllocObject(paramClass);
        std::memcpy(reinterpret_cast<char*>(copy) + 16, data, static_cast<size_t>(paramClass->valueSize));
        args[i] = copy;
        data = reinterpret_cast<char*>(copy) + 16;
      }
      pointers[i] = data;
    } else if (ConvertPrimitive(argClass, data, paramClass, converted[i])) {
      pointers[i] = &converted[i];
    } else {
      ThrowArgumentTypeMismatch();
    }
  }
  System::Object* result = nullptr;
  if (!thrownWrapper) {
    result = Invoke(method, target, pointers.data());
  } else {
    try {
      result = Invoke(method, target, pointers.data());
    } catch (const ManagedThrow& thrown) {
      System::Exception* wrapped = CreateException(thrownWrapper, "Exception has been thrown by the target of an invocation.");
      wrapped->_innerException = thrown.Get();
      Throw(wrapped);
    }
  }
  // A by-reference value that went through a temporary is handed back boxed as the
  // parameter's type, so the caller sees what the method left in it.
  for (size_t i = 0; i < method->params.size(); ++i) {
    if (!method->params[i].byref || pointers[i] != &converted[i]) continue;
    Class* paramClass = method->params[i].klass->Ready();
    System::Object* box = AllocObject(paramClass);
    std::memcpy(reinterpret_cast<char*>(box) + 16, &converted[i], static_cast<size_t>(paramClass->valueSize));
    args[i] = box;
  }
  return result;
}

namespace {
// Stands for "no parameterless constructor anywhere along the parents".
Method gNoConstructor{};

Method* DefaultConstructorOf(Class* klass) {
  Method* cached = klass->defaultConstructor.load(std::memory_order_acquire);
  if (cached) return cached;
  Method* found = &gNoConstructor;
  for (Class* owner = klass; owner; owner = owner->parent) {
    if (Method* ctor = FindMethod(owner->Ready(), ".ctor", 0)) {
      found = ctor;
      break;
    }
  }
  klass->defaultConstructor.store(found, std::memory_order_release);
  return found;
}
}  // namespace

void RunDefaultConstructor(System::Object* object) {
  if (!object) ThrowNullReference();
  // The constructor found may be a parent's; the class and all its parents are initialised either way.
  EnsureInitializedForInstance(object->GetClass());
  Method* ctor = DefaultConstructorOf(object->GetClass());
  if (ctor != &gNoConstructor) InvokeUnboxed(ctor, object, nullptr, nullptr);
}

}  // namespace rt
