// Classes, methods, fields, types and custom attributes of the embedding interface.

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Embedding.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace rt {

// A handle made by InfoOf and deleted by brelt_custom_attrs_free. The span only borrows the
// records held by the class or method, so deleting the handle leaves them in place. A null handle
// stands for an empty list, which is why the functions that take one test for null first.
struct CustomAttrInfo {
  std::span<AttributeRecord> records;
};

namespace {

// Iterator cells hold the position of the next item plus one.
template <class T>
T* Iterate(std::span<T> items, void** iterator) {
  // The caller must set the cell to null before the first call, as null reads as position 0. With
  // two items the cell goes 0, 1, 2; at 2 the answer is null and the cell stays put, so further
  // calls keep answering null.
  auto position = reinterpret_cast<uintptr_t>(*iterator);
  if (position >= items.size()) return nullptr;
  *iterator = reinterpret_cast<void*>(position + 1);
  return &items[position];
}

void AppendName(std::string& out, const Class* klass, char nestedSeparator, bool assemblyQualifiedArgs) {
  // An array is named by its element followed by a suffix, and its own name and namespace are not
  // used. Rank 1 gives "[]" and rank 3 gives "[,,]", one comma fewer than the rank.
  if (klass->rank > 0) {
    AppendName(out, klass->elementClass, nestedSeparator, assemblyQualifiedArgs);
    out += klass->rank == 1 ? "[]" : "[" + std::string(klass->rank - 1, ',') + "]";
    return;
  }
  // For a nested class the namespace comes from the outermost declaring type through the
  // recursion: Inner inside N.Outer becomes "N.Outer/Inner" or "N.Outer+Inner", depending on the
  // separator.
  if (klass->declaringType) {
    AppendName(out, klass->declaringType, nestedSeparator, assemblyQualifiedArgs);
    out += nestedSeparator;
  } else if (*klass->nameSpace) {
    out += klass->nameSpace;
    out += '.';
  }
  out += klass->name;
  if (klass->typeArguments.empty()) return;
  out += assemblyQualifiedArgs ? "[" : "<";
  for (size_t i = 0; i < klass->typeArguments.size(); ++i) {
    const Class* argument = klass->typeArguments[i]->Ready();
    if (i) out += ',';
    // Each argument gets its own brackets because its assembly name also follows a comma.
    // Arguments A and B from image M give "[[A, M],[B, M]]" here, and "<A,B>" in the plain form.
    if (assemblyQualifiedArgs) out += '[';
    AppendName(out, argument, nestedSeparator, assemblyQualifiedArgs);
    if (assemblyQualifiedArgs) {
      out += ", ";
      out += argument->image ? argument->image->name : "";
      out += ']';
    }
  }
  out += assemblyQualifiedArgs ? "]" : ">";
}

// The copy outlives the local string it is made from and belongs to the caller. strdup allocates
// with malloc, so the block has to go back through brelt_free, not delete.
char* HeapText(const std::string& text) { return strdup(text.c_str()); }

CustomAttrInfo* InfoOf(std::span<AttributeRecord> records) {
  return records.empty() ? nullptr : new CustomAttrInfo{records};
}

}  // namespace
}  // namespace rt

using rt::Class;

extern "C" {

rt::Class* brelt_class_from_name(rt::Image* image, const char* nameSpace, const char* name) {
  if (!image || !nameSpace || !name) return nullptr;
  return rt::FindClass(image, nameSpace, name);
}

const char* brelt_class_get_name(Class* klass) { return klass->Ready()->name; }
const char* brelt_class_get_namespace(Class* klass) { return klass->Ready()->nameSpace; }
const char* brelt_class_get_assemblyname(Class* klass) {
  Class* c = klass->Ready();
  return c->image ? c->image->name : "";
}
rt::Image* brelt_class_get_image(Class* klass) { return klass->Ready()->image; }
Class* brelt_class_get_parent(Class* klass) { return klass->Ready()->parent; }
Class* brelt_class_get_declaring_type(Class* klass) { return klass->Ready()->declaringType; }

// Nested types form a linked list, so this cell holds the last class returned, not a position as
// in rt::Iterate. A cell used for fields or methods must not be passed here, since its small
// number would be followed as a pointer. At the end the cell is left on the last class, and
// another call answers null again.
Class* brelt_class_get_nested_types(Class* klass, void** iterator) {
  Class* next = *iterator ? static_cast<Class*>(*iterator)->nextNested : klass->Ready()->firstNested;
  if (next) *iterator = next;
  return next;
}

rt::Field* brelt_class_get_fields(Class* klass, void** iterator) { return rt::Iterate(klass->Ready()->fields, iterator); }
rt::Method* brelt_class_get_methods(Class* klass, void** iterator) {
  return rt::Iterate(klass->Ready()->methods, iterator);
}
rt::Field* brelt_class_get_field_from_name(Class* klass, const char* name) {
  return name ? rt::FindField(klass->Ready(), name) : nullptr;
}
uint32_t brelt_class_get_flags(Class* klass) { return klass->Ready()->flags; }
int32_t brelt_class_instance_size(Class* klass) { return klass->Ready()->instanceSize; }
int32_t brelt_class_array_element_size(Class* klass) { return klass->Ready()->valueSize; }
rt::Type* brelt_class_enum_basetype(Class* klass) {
  Class* c = klass->Ready();
  // For an enum, elementClass holds the underlying type. The result points into that class, so the
  // caller must not free it.
  return c->isEnum ? &c->elementClass->byvalArg : nullptr;
}
rt::Type* brelt_class_get_type(Class* klass) { return &klass->byvalArg; }
Class* brelt_class_from_type(rt::Type* type) { return type ? type->klass->Ready() : nullptr; }
Class* brelt_class_from_system_type(System::Object* systemType) {
  // The parent check has to come before the cast: any object that is not a System::Type answers
  // null instead of being read as one.
  if (!systemType || !rt::HasParent(systemType->GetClass(), System::Type::StaticClass())) return nullptr;
  return static_cast<System::Type*>(systemType)->RuntimeClass();
}
bool brelt_class_is_subclass_of(Class* klass, Class* base, bool checkInterfaces) {
  return rt::IsSubclassOf(klass->Ready(), base->Ready(), checkInterfaces);
}
bool brelt_class_has_parent(Class* klass, Class* base) { return rt::HasParent(klass->Ready(), base->Ready()); }
bool brelt_class_has_attribute(Class* klass, Class* attributeClass) {
  return rt::HasAttribute(klass->Ready()->attributes, attributeClass->Ready());
}
void brelt_class_set_userdata(Class* klass, void* userData) { klass->userdata = userData; }
int32_t brelt_class_get_userdata_offset(void) {
  // The distance is measured on an existing Class and is the same for every Class, so native code
  // can add it to a class pointer and read what brelt_class_set_userdata stored.
  Class& sample = System::Object::s_class;
  return static_cast<int32_t>(reinterpret_cast<char*>(&sample.userdata) - reinterpret_cast<char*>(&sample));
}
bool brelt_class_is_valuetype(Class* klass) { return klass->Ready()->isValueType; }
bool brelt_class_is_blittable(Class* klass) { return klass->Ready()->isBlittable; }
bool brelt_class_is_enum(Class* klass) { return klass->Ready()->isEnum; }
bool brelt_class_is_abstract(Class* klass) { return (klass->Ready()->flags & rt::kTypeAbstract) != 0; }
bool brelt_class_is_interface(Class* klass) { return klass->Ready()->isInterface; }
bool brelt_class_is_generic(Class* klass) { return klass->Ready()->isGenericDefinition; }
bool brelt_class_is_inflated(Class* klass) { return klass->Ready()->genericDefinition != nullptr; }

const char* brelt_method_get_name(rt::Method* method) { return method->name; }
Class* brelt_method_get_class(rt::Method* method) { return method->klass; }
uint32_t brelt_method_get_param_count(rt::Method* method) { return static_cast<uint32_t>(method->params.size()); }
rt::Type* brelt_method_get_param(rt::Method* method, uint32_t index) {
  // The index is unsigned, so one comparison covers the whole range; a -1 converted by the caller
  // becomes a huge value and answers null.
  return index < method->params.size() ? &method->params[index] : nullptr;
}
rt::Type* brelt_method_get_return_type(rt::Method* method) { return method->returnType; }
bool brelt_method_is_instance(rt::Method* method) { return !method->IsStatic(); }
bool brelt_method_is_generic(rt::Method* method) { return method->isGenericDefinition; }
bool brelt_method_is_inflated(rt::Method* method) { return method->isInflated; }
bool brelt_method_has_attribute(rt::Method* method, Class* attributeClass) {
  return rt::HasAttribute(method->attributes, attributeClass->Ready());
}
rt::Method* brelt_method_get_from_reflection(System::Object* methodInfo) {
  if (!methodInfo || !rt::HasParent(methodInfo->GetClass(), System::Reflection::MethodInfo::StaticClass()))
    return nullptr;
  return static_cast<rt::Method*>(static_cast<System::Reflection::MethodInfo*>(methodInfo)->_method);
}

const char* brelt_field_get_name(rt::Field* field) { return field->name; }
uint32_t brelt_field_get_flags(rt::Field* field) { return field->flags; }
Class* brelt_field_get_parent(rt::Field* field) { return field->parent; }
int32_t brelt_field_get_offset(rt::Field* field) { return field->offset; }
rt::Type* brelt_field_get_type(rt::Field* field) { return field->type; }
bool brelt_field_has_attribute(rt::Field* field, Class* attributeClass) {
  return rt::HasAttribute(field->attributes, attributeClass->Ready());
}

// The code comes from the class alone, so a byref type answers the same as its plain form;
// brelt_type_is_byref tells them apart.
int32_t brelt_type_get_type(rt::Type* type) { return type->klass->Ready()->elementType; }
bool brelt_type_is_byref(rt::Type* type) { return type->byref; }
uint32_t brelt_type_get_attrs(rt::Type* type) { return type->attrs; }
Class* brelt_type_get_class_or_element_class(rt::Type* type) {
  Class* klass = type->klass->Ready();
  // Only one array level is removed: an array of int arrays answers the int array class, not int.
  return klass->rank > 0 ? klass->elementClass->Ready() : klass;
}
bool brelt_type_equals(rt::Type* a, rt::Type* b) {
  // Classes are compared by address, and attrs play no part. Two nulls are equal; one null is not
  // equal to anything else.
  return a == b || (a && b && a->klass == b->klass && a->byref == b->byref);
}
char* brelt_type_get_name(rt::Type* type) {
  std::string name;
  rt::AppendName(name, type->klass->Ready(), '/', false);
  if (type->byref) name += '&';
  return rt::HeapText(name);
}
char* brelt_type_get_assembly_qualified_name(rt::Type* type) {
  Class* klass = type->klass->Ready();
  std::string name;
  rt::AppendName(name, klass, '+', true);
  // The byref mark belongs to the type name, so it goes in before the assembly: "N.Outer+Inner&,
  // M".
  if (type->byref) name += '&';
  name += ", ";
  name += klass->image ? klass->image->name : "";
  return rt::HeapText(name);
}
System::Object* brelt_type_get_object(rt::Type* type) {
  System::Object* object = nullptr;
  // An exception thrown while the object is made stops here and does not unwind into native
  // callers; object then keeps its null.
  if (type) rt::CatchAtInterface("brelt_type_get_object", [&] { object = System::Type::Of(type->klass); });
  return object;
}
void brelt_free(void* block) { std::free(block); }

rt::CustomAttrInfo* brelt_custom_attrs_from_class(Class* klass) { return rt::InfoOf(klass->Ready()->attributes); }
rt::CustomAttrInfo* brelt_custom_attrs_from_method(rt::Method* method) { return rt::InfoOf(method->attributes); }
bool brelt_custom_attrs_has_attr(rt::CustomAttrInfo* info, Class* attributeClass) {
  return info && rt::HasAttribute(info->records, attributeClass->Ready());
}
System::Object* brelt_custom_attrs_get_attr(rt::CustomAttrInfo* info, Class* attributeClass) {
  if (!info) return nullptr;
  for (const rt::AttributeRecord& record : info->records) {
    // A record also matches when its class derives from attributeClass, and the first match in
    // record order wins.
    if (!rt::HasParent(record.klass->Ready(), attributeClass->Ready())) continue;
    System::Object* attribute = nullptr;
    // A failed make() ends the search without trying later records, so null means either no match
    // or a failed construction.
    if (rt::CatchAtInterface("brelt_custom_attrs_get_attr", [&] { attribute = record.make(); })) return attribute;
    return nullptr;
  }
  return nullptr;
}
System::Array* brelt_custom_attrs_construct(rt::CustomAttrInfo* info, System::Object** exception) {
  if (exception) *exception = nullptr;
  System::Array* result = nullptr;
  rt::CatchInto(exception, [&] {
    // A null handle leads to an empty array, not to null, so a null result means that something
    // threw.
    size_t count = info ? info->records.size() : 0;
    rt::Array<System::Object*> attributes = rt::Array<System::Object*>::New(static_cast<int64_t>(count));
    for (size_t i = 0; i < count; ++i) attributes.Set(static_cast<int64_t>(i), info->records[i].make());
    // Set only after every make() has succeeded; if one throws, the caller gets null and never a
    // partly filled array.
    result = attributes.get();
  });
  return result;
}
// Releases the handle alone, and null is accepted, so the result of a lookup that found no
// attributes can be passed straight in.
void brelt_custom_attrs_free(rt::CustomAttrInfo* info) { delete info; }

}  // extern "C"
