#pragma once
// The runtime's embedding interface: the exported `brelt_` functions native
// code uses to reach managed code. Handles are plain pointers; null means none.
// Booleans are returned as one byte.

#include <cstddef>
#include <cstdint>

namespace System {
class Object;
class String;
class Array;
}  // namespace System

namespace rt {
struct Class;
struct Method;
struct Field;
struct Type;
struct Image;
struct Domain;
struct Assembly;
struct CustomAttrInfo;
struct LivenessState;
}  // namespace rt

// Receives found objects in batches of at most the state's maximum count.
using BreltLivenessRegister = void (*)(void** objects, int32_t count, void* userData);
// Allocates (block null), resizes, or frees (bytes 0) memory for a liveness state.
using BreltLivenessRealloc = void* (*)(void* block, size_t bytes, void* userData);

extern "C" {

// ---- start, configuration, shutdown
// Null when the name is null, when the finalizer thread cannot be made or, in development
// and test builds, when a registered class's fields do not cover its layout (each fault is
// printed, naming class and field).
rt::Domain* brelt_init(const char* rootDomainName);
// Runs the thread pool's queued work and stops its workers (it refuses work until
// brelt_init), runs the pending finalizers, stops the finalizer thread and takes the domain down
// (brelt_domain_get answers null). What stays: the collector and its heap, objects
// reachable from handles and statics, class metadata, internal calls and attached
// threads' Thread objects; the collector cannot be started twice in one process.
// brelt_init starts the runtime again with the same domain.
void brelt_shutdown(void);
void brelt_set_commandline_arguments(int32_t argc, const char* argv[], const char* baseDir);
void brelt_set_config_dir(const char* dir);
void brelt_set_data_dir(const char* dir);
void brelt_set_config(const char* configName);
void brelt_debugger_set_agent_options(const char* options);
void brelt_runtime_unhandled_exception_policy_set(int32_t policy);
void brelt_unhandled_exception(System::Object* exception);
void brelt_zeroza_install_zerozatls_interface(const void* table);

// ---- domain, assemblies, images
rt::Domain* brelt_domain_get(void);
rt::Assembly* brelt_domain_assembly_open(rt::Domain* domain, const char* fileName);
rt::Image* brelt_assembly_get_image(rt::Assembly* assembly);
rt::Image* brelt_get_corlib(void);
int32_t brelt_image_get_class_count(rt::Image* image);
rt::Class* brelt_image_get_class(rt::Image* image, int32_t index);

// ---- classes
rt::Class* brelt_class_from_name(rt::Image* image, const char* nameSpace, const char* name);
const char* brelt_class_get_name(rt::Class* klass);
const char* brelt_class_get_namespace(rt::Class* klass);
const char* brelt_class_get_assemblyname(rt::Class* klass);
rt::Image* brelt_class_get_image(rt::Class* klass);
rt::Class* brelt_class_get_parent(rt::Class* klass);
rt::Class* brelt_class_get_declaring_type(rt::Class* klass);
rt::Class* brelt_class_get_nested_types(rt::Class* klass, void** iterator);
rt::Field* brelt_class_get_fields(rt::Class* klass, void** iterator);
rt::Method* brelt_class_get_methods(rt::Class* klass, void** iterator);
rt::Field* brelt_class_get_field_from_name(rt::Class* klass, const char* name);
uint32_t brelt_class_get_flags(rt::Class* klass);
int32_t brelt_class_instance_size(rt::Class* klass);
int32_t brelt_class_array_element_size(rt::Class* klass);
rt::Type* brelt_class_enum_basetype(rt::Class* klass);
rt::Type* brelt_class_get_type(rt::Class* klass);
rt::Class* brelt_class_from_type(rt::Type* type);
rt::Class* brelt_class_from_system_type(System::Object* systemType);
bool brelt_class_is_subclass_of(rt::Class* klass, rt::Class* base, bool checkInterfaces);
bool brelt_class_has_parent(rt::Class* klass, rt::Class* base);
bool brelt_class_has_attribute(rt::Class* klass, rt::Class* attributeClass);
void brelt_class_set_userdata(rt::Class* klass, void* userData);
int32_t brelt_class_get_userdata_offset(void);
bool brelt_class_is_valuetype(rt::Class* klass);
bool brelt_class_is_blittable(rt::Class* klass);
bool brelt_class_is_enum(rt::Class* klass);
bool brelt_class_is_abstract(rt::Class* klass);
bool brelt_class_is_interface(rt::Class* klass);
bool brelt_class_is_generic(rt::Class* klass);
bool brelt_class_is_inflated(rt::Class* klass);

// ---- methods
const char* brelt_method_get_name(rt::Method* method);
rt::Class* brelt_method_get_class(rt::Method* method);
uint32_t brelt_method_get_param_count(rt::Method* method);
rt::Type* brelt_method_get_param(rt::Method* method, uint32_t index);
rt::Type* brelt_method_get_return_type(rt::Method* method);
bool brelt_method_is_instance(rt::Method* method);
bool brelt_method_is_generic(rt::Method* method);
bool brelt_method_is_inflated(rt::Method* method);
bool brelt_method_has_attribute(rt::Method* method, rt::Class* attributeClass);
rt::Method* brelt_method_get_from_reflection(System::Object* methodInfo);

// ---- fields
const char* brelt_field_get_name(rt::Field* field);
uint32_t brelt_field_get_flags(rt::Field* field);
rt::Class* brelt_field_get_parent(rt::Field* field);
int32_t brelt_field_get_offset(rt::Field* field);
rt::Type* brelt_field_get_type(rt::Field* field);
bool brelt_field_has_attribute(rt::Field* field, rt::Class* attributeClass);

// ---- types (names are heap text released with brelt_free)
int32_t brelt_type_get_type(rt::Type* type);
bool brelt_type_is_byref(rt::Type* type);
uint32_t brelt_type_get_attrs(rt::Type* type);
rt::Class* brelt_type_get_class_or_element_class(rt::Type* type);
bool brelt_type_equals(rt::Type* a, rt::Type* b);
char* brelt_type_get_name(rt::Type* type);
char* brelt_type_get_assembly_qualified_name(rt::Type* type);
// Null when there is no room for the object or the handle that keeps it.
System::Object* brelt_type_get_object(rt::Type* type);
void brelt_free(void* block);

// ---- objects, calls, exceptions
System::Object* brelt_object_new(rt::Class* klass);
rt::Class* brelt_object_get_class(System::Object* object);
void* brelt_object_unbox(System::Object* object);
rt::Method* brelt_object_get_virtual_method(System::Object* object, rt::Method* method);
void brelt_runtime_object_init_exception(System::Object* object, System::Object** exception);
System::Object* brelt_runtime_invoke(rt::Method* method, void* target, void** args, System::Object** exception);
System::Object* brelt_runtime_invoke_convert_args(rt::Method* method, void* target, System::Object** args,
                                                  int32_t count, System::Object** exception);
[[noreturn]] void brelt_raise_exception(System::Object* exception);
System::Object* brelt_exception_from_name_msg(rt::Image* image, const char* nameSpace, const char* name,
                                              const char* message);
System::Object* brelt_get_exception_argument_null(const char* paramName);

// ---- strings, arrays
// The string and array makers answer null when the heap has no room.
System::String* brelt_string_new_wrapper(const char* utf8);
System::String* brelt_string_new_len(const char* utf8, uint32_t byteCount);
int32_t brelt_string_length(System::String* string);
char16_t* brelt_string_chars(System::String* string);
System::Array* brelt_array_new(rt::Class* elementClass, uintptr_t length);
uintptr_t brelt_array_length(System::Array* array);
rt::Class* brelt_array_class_get(rt::Class* elementClass, uint32_t rank);
int32_t brelt_array_element_size(rt::Class* arrayClass);

// ---- handles, write barrier, collector
// Both end the process with a message when no handle is left.
uint32_t brelt_gchandle_new(System::Object* object, bool pinned);
uint32_t brelt_gchandle_new_weakref(System::Object* object, bool trackResurrection);
System::Object* brelt_gchandle_get_target(uint32_t handle);
void brelt_gchandle_free(uint32_t handle);
void brelt_gc_wbarrier_set_field(System::Object* owner, void* slot, System::Object* value);
void brelt_gc_collect(int32_t generation);
bool brelt_gc_collect_a_little(void);
int64_t brelt_gc_get_used_size(void);
int64_t brelt_gc_get_heap_size(void);
void brelt_gc_set_mode(int32_t mode);
bool brelt_gc_is_incremental(void);
void brelt_gc_set_max_time_slice_ns(int64_t nanoseconds);
int64_t brelt_gc_get_max_time_slice_ns(void);
void brelt_stop_gc_world(void);
void brelt_start_gc_world(void);

// ---- liveness of engine objects referenced from managed memory
rt::LivenessState* brelt_zeroza_liveness_allocate_struct(rt::Class* filter, int32_t maxCount,
                                                         BreltLivenessRegister registerObjects, void* userData,
                                                         BreltLivenessRealloc reallocate);
void brelt_zeroza_liveness_calculation_from_root(System::Object* root, rt::LivenessState* state);
void brelt_zeroza_liveness_calculation_from_statics(rt::LivenessState* state);
void brelt_zeroza_liveness_finalize(rt::LivenessState* state);
void brelt_zeroza_liveness_free_struct(rt::LivenessState* state);

// ---- threads, custom attributes, internal calls
// Null when there is no room for the thread's object or its handle; a later attach tries again.
System::Object* brelt_thread_attach(rt::Domain* domain);
System::Object* brelt_thread_current(void);
rt::CustomAttrInfo* brelt_custom_attrs_from_class(rt::Class* klass);
rt::CustomAttrInfo* brelt_custom_attrs_from_method(rt::Method* method);
bool brelt_custom_attrs_has_attr(rt::CustomAttrInfo* info, rt::Class* attributeClass);
System::Object* brelt_custom_attrs_get_attr(rt::CustomAttrInfo* info, rt::Class* attributeClass);
System::Array* brelt_custom_attrs_construct(rt::CustomAttrInfo* info, System::Object** exception);
void brelt_custom_attrs_free(rt::CustomAttrInfo* info);
void brelt_add_internal_call(const char* name, const void* function);

}  // extern "C"
