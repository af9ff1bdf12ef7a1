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

// As Invoke, with the result stored unboxed where `result` points (an object
// pointer for reference returns, the value's bytes for value returns) or
// dropped when `result` is null. Nothing is allocated for the call itself.
void InvokeUnboxed(Method* method, void* target, void** args, void* result);

// As Invoke, with every argument an object: value parameters are unboxed and
// primitive values converted to the parameter's type.
System::Object* InvokeConverted(Method* method, void* target, System::Object** args, int32_t count);

// The nearest parameterless constructor of the object's class, run on it.
void RunDefaultConstructor(System::Object* object);

}  // namespace rt
