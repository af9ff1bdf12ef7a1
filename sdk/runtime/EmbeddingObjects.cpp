// Objects, calls, exceptions, strings, arrays, handles and the collector of the embedding interface.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Invoke.h"
#include "sdk/runtime/String.h"

using rt::Class;

namespace {

// Engine code keeps every handle it takes and cannot unwind a managed exception,
// so running out of handles ends the process with a message instead.
uint32_t NewEngineHandle(System::Object* object, bool weak) {
  uint32_t handle = rt::TryNewHandle(object, weak);
  if (handle == 0) {
    std::fprintf(stderr, "Fatal error: no %s GC handle is left (the handle table is full or memory ran out)\n",
                 weak ? "weak" : "strong");
    std::abort();
  }
  return handle;
}

// Null when the heap has no room for the text, as for the other objects made here.
System::String* NewEngineString(const char* function, std::string_view utf8) {
  System::String* string = nullptr;
  rt::CatchAtInterface(function, [&] { string = System::String::FromUtf8(utf8); });
  return string;
}

}  // namespace

extern "C" {

System::Object* brelt_object_new(Class* klass) {
  System::Object* object = nullptr;
  if (!klass) return nullptr;
  Class* c = klass->Ready();
  // Abstract classes, interfaces, generic definitions, arrays and strings have no plain instances.
  if (c->isInterface || c->isGenericDefinition || (c->flags & rt::kTypeAbstract) || c->rank > 0 ||
      c == System::String::StaticClass())
    return nullptr;
  rt::CatchAtInterface("brelt_object_new", [&] { object = rt::AllocObject(c); });
  return object;
}

Class* brelt_object_get_class(System::Object* object) { return object ? object->GetClass() : nullptr; }

void* brelt_object_unbox(System::Object* object) { return reinterpret_cast<char*>(object) + 16; }

rt::Method* brelt_object_get_virtual_method(System::Object* object, rt::Method* method) {
  if (!object || !method) return nullptr;
  return rt::FindVirtualOverride(object->GetClass(), method);
}

void brelt_runtime_object_init_exception(System::Object* object, System::Object** exception) {
  if (exception) *exception = nullptr;
  rt::CatchInto(exception, [&] { rt::RunDefaultConstructor(object); });
}

System::Object* brelt_runtime_invoke(rt::Method* method, void* target, void** args, System::Object** exception) {
  if (exception) *exception = nullptr;
  System::Object* result = nullptr;
  rt::CatchInto(exception, [&] { result = rt::Invoke(method, target, args); });
  return result;
}

System::Object* brelt_runtime_invoke_convert_args(rt::Method* method, void* target, System::Object** args,
                                                  int32_t count, System::Object** exception) {
  if (exception) *exception = nullptr;
  System::Object* result = nullptr;
  rt::CatchInto(exception, [&] { result = rt::InvokeConverted(method, target, args, count); });
  return result;
}

void brelt_raise_exception(System::Object* exception) {
  if (!exception || !rt::HasParent(exception->GetClass(), System::Exception::StaticClass())) rt::ThrowNullReference();
  rt::Throw(static_cast<System::Exception*>(exception));
}

System::Object* brelt_exception_from_name_msg(rt::Image* image, const char* nameSpace, const char* name,
                                              const char* message) {
  Class* klass = image && nameSpace && name ? rt::FindClass(image, nameSpace, name) : nullptr;
  if (!klass || !rt::HasParent(klass->Ready(), System::Exception::StaticClass())) return nullptr;
  System::Object* exception = nullptr;
  rt::CatchAtInterface("brelt_exception_from_name_msg", [&] { exception = rt::CreateException(klass, message); });
  return exception;
}

System::Object* brelt_get_exception_argument_null(const char* paramName) {
  System::ArgumentException* exception = nullptr;
  rt::CatchAtInterface("brelt_get_exception_argument_null", [&] {
    exception = static_cast<System::ArgumentException*>(
        rt::CreateException(System::ArgumentNullException::StaticClass(), "Value cannot be null."));
    exception->_paramName = System::String::FromUtf8(paramName ? paramName : "");
  });
  return exception;
}

System::String* brelt_string_new_wrapper(const char* utf8) {
  return utf8 ? NewEngineString("brelt_string_new_wrapper", utf8) : nullptr;
}

System::String* brelt_string_new_len(const char* utf8, uint32_t byteCount) {
  return NewEngineString("brelt_string_new_len", std::string_view(utf8 ? utf8 : "", utf8 ? byteCount : 0));
}

int32_t brelt_string_length(System::String* string) { return string->Length(); }

char16_t* brelt_string_chars(System::String* string) { return string->MutableChars(); }

System::Array* brelt_array_new(Class* elementClass, uintptr_t length) {
  System::Array* array = nullptr;
  if (!elementClass) return nullptr;
  rt::CatchAtInterface("brelt_array_new",
                       [&] { array = System::Array::New(elementClass, static_cast<int64_t>(length)); });
  return array;
}

uintptr_t brelt_array_length(System::Array* array) { return static_cast<uintptr_t>(array->Length()); }

Class* brelt_array_class_get(Class* elementClass, uint32_t rank) {
  return elementClass && rank > 0 && rank <= rt::kMaxArrayRank ? rt::ArrayClassOf(elementClass, static_cast<int32_t>(rank))->Ready() : nullptr;
}

int32_t brelt_array_element_size(Class* arrayClass) {
  Class* c = arrayClass->Ready();
  return c->elementClass ? c->elementClass->Ready()->valueSize : 0;
}

uint32_t brelt_gchandle_new(System::Object* object, bool) { return NewEngineHandle(object, false); }

uint32_t brelt_gchandle_new_weakref(System::Object* object, bool) { return NewEngineHandle(object, true); }

System::Object* brelt_gchandle_get_target(uint32_t handle) { return rt::HandleTarget(handle); }

void brelt_gchandle_free(uint32_t handle) { rt::FreeHandle(handle); }

// The collector is not incremental, so a store needs no card marking.
void brelt_gc_wbarrier_set_field(System::Object*, void* slot, System::Object* value) {
  *static_cast<System::Object**>(slot) = value;
}

void brelt_gc_collect(int32_t) { rt::Collect(); }
bool brelt_gc_collect_a_little(void) { return rt::CollectALittle(); }
int64_t brelt_gc_get_used_size(void) { return rt::UsedHeapBytes(); }
int64_t brelt_gc_get_heap_size(void) { return rt::HeapBytes(); }
void brelt_gc_set_mode(int32_t mode) { rt::SetCollectorMode(mode); }
bool brelt_gc_is_incremental(void) { return false; }
void brelt_gc_set_max_time_slice_ns(int64_t nanoseconds) { rt::SetMaxTimeSliceNs(nanoseconds); }
int64_t brelt_gc_get_max_time_slice_ns(void) { return rt::MaxTimeSliceNs(); }
void brelt_stop_gc_world(void) { rt::StopWorld(); }
void brelt_start_gc_world(void) { rt::StartWorld(); }

}  // extern "C"
