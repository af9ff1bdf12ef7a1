#pragma once
// Calling managed methods by their metadata.

#include <cstdint>

#include "sdk/runtime/Metadata.h"

namespace rt {

// Calls `method` on `target` (an object, the data of a value for value-type
// methods, or null for statics) with one pointer per argument: values by
// address, references as themselves, by-reference arguments as the caller's
// pointer. Runs the class's static constructor first; value results are boxed.
System::Object* Invoke(Method* method, void* target, void** args);

// The common case of a call: an initialised class and a method that runs
// itself (no override to look up, not an open generic one). A constructor is
// never one: its class being initialised says nothing of its parents'.
inline bool RunsItself(const Method* method, const void* target) {
  return method != nullptr && method->invoker != nullptr && !method->isGenericDefinition &&
         method->klass->initState.load(std::memory_order_acquire) == InitState::kDone &&
         (method->IsStatic() || (target != nullptr && !method->klass->isInterface &&
                                 (method->flags & (kMethodAbstract | kMethodSpecialName)) == 0));
}

// InvokeUnboxed for every other case: overrides, static constructors, errors.
void InvokeResolvedUnboxed(Method* method, void* target, void** args, void* result);

// As Invoke, with the result stored unboxed where `result` points (an object
// pointer for reference returns, the value's bytes for value returns) or
// dropped when `result` is null. Nothing is allocated for the call itself.
// Inline, so that the common case is one call more than a direct one.
inline void InvokeUnboxed(Method* method, void* target, void** args, void* result) {
  if (RunsItself(method, target)) return method->invoker(*method, target, args, result);
  InvokeResolvedUnboxed(method, target, args, result);
}

// How InvokeConverted would pass `arg` to a parameter: as it is, through a
// primitive conversion, or not at all.
enum class ArgumentFit { kNone, kConverted, kAsItIs };
ArgumentFit FitOf(const Type& param, System::Object* arg);

// As Invoke, with every argument an object: value parameters are unboxed and
// primitive values converted to the parameter's type. Given `thrownWrapper`, an
// exception the method itself throws comes out as a new exception of that class
// holding it as its inner one (what reflection raises); errors in the arguments do not.
System::Object* InvokeConverted(Method* method, void* target, System::Object** args, int32_t count,
                                Class* thrownWrapper = nullptr);

// The nearest parameterless constructor of the object's class, run on it.
void RunDefaultConstructor(System::Object* object);

}  // namespace rt
