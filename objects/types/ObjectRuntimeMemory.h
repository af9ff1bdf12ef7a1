#pragma once

#include <cstdint>

class Object;

// The object's run-time memory size in bytes, as the object reports it; 0 for null.
int64_t GetObjectRuntimeMemorySize(const Object* object);
