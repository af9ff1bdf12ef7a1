#include "scripting/runtime/ScriptingApi.h"

#include <cstdlib>
#include <cstring>

#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "scripting/calls/ScriptingCallArgs.h"
#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Invoke.h"

namespace
{
template<typename T, typename Next>
void Collect(dynamic_array<T>& out, Next next)
{
    void* iterator = nullptr;
    while (T item = next(&iterator))
    {
        if (out.size() == out.capacity())
            out.reserve(out.capacity() * 2 > out.size() + 1 ? out.capacity() * 2 : out.size() + 1);
        out.push_back(item);
    }
}
}

ScriptingClassPtr ScriptingClassFromName(ScriptingImagePtr image, const char* nameSpace, const char* name)
{
    return brelt_class_from_name(image, nameSpace, name);
}
const char* ScriptingClassGetName(ScriptingClassPtr klass) { return brelt_class_get_name(klass); }
const char* ScriptingClassGetNamespace(ScriptingClassPtr klass) { return brelt_class_get_namespace(klass); }
const char* ScriptingClassGetAssemblyName(ScriptingClassPtr klass) { return brelt_class_get_assemblyname(klass); }
ScriptingImagePtr ScriptingClassGetImage(ScriptingClassPtr klass) { return brelt_class_get_image(klass); }
ScriptingClassPtr ScriptingClassGetParent(ScriptingClassPtr klass) { return brelt_class_get_parent(klass); }
ScriptingClassPtr ScriptingClassGetDeclaringType(ScriptingClassPtr klass) { return brelt_class_get_declaring_type(klass); }
bool ScriptingClassIsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr base) { return brelt_class_is_subclass_of(klass, base, true); }
bool ScriptingClassHasParent(ScriptingClassPtr klass, ScriptingClassPtr base) { return brelt_class_has_parent(klass, base); }
bool ScriptingClassIsValueType(ScriptingClassPtr klass) { return brelt_class_is_valuetype(klass); }
bool ScriptingClassIsBlittable(ScriptingClassPtr klass) { return brelt_class_is_blittable(klass); }
bool ScriptingClassIsEnum(ScriptingClassPtr klass) { return brelt_class_is_enum(klass); }
bool ScriptingClassIsAbstract(ScriptingClassPtr klass) { return brelt_class_is_abstract(klass); }
bool ScriptingClassIsInterface(ScriptingClassPtr klass) { return brelt_class_is_interface(klass); }
bool ScriptingClassIsGeneric(ScriptingClassPtr klass) { return brelt_class_is_generic(klass); }
bool ScriptingClassIsInflated(ScriptingClassPtr klass) { return brelt_class_is_inflated(klass); }
int32_t ScriptingClassInstanceSize(ScriptingClassPtr klass) { return brelt_class_instance_size(klass); }
int32_t ScriptingSystemTypeInstanceSize(ScriptingObjectPtr systemType)
{
    constexpr int32_t kObjectHeaderSize = 16;
    return brelt_class_instance_size(brelt_class_from_system_type(systemType)) - kObjectHeaderSize;
}
int32_t ScriptingClassGetFlags(ScriptingClassPtr klass) { return static_cast<int32_t>(brelt_class_get_flags(klass)); }
ScriptingTypePtr ScriptingClassEnumBaseType(ScriptingClassPtr klass) { return brelt_class_enum_basetype(klass); }
int32_t ScriptingClassArrayElementSize(ScriptingClassPtr klass) { return brelt_class_array_element_size(klass); }
ScriptingTypePtr ScriptingClassGetType(ScriptingClassPtr klass) { return brelt_class_get_type(klass); }
ScriptingObjectPtr ScriptingClassToSystemType(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    ScriptingTypePtr type = brelt_class_get_type(klass);
    return type == nullptr ? nullptr : ScriptingBarrieredLocal(brelt_type_get_object(type));
}
ScriptingClassPtr ScriptingClassFromSystemType(ScriptingObjectPtr systemType)
{
    return systemType == nullptr ? nullptr : brelt_class_from_system_type(systemType);
}
ScriptingClassPtr ScriptingClassFromType(ScriptingTypePtr type) { return brelt_class_from_type(type); }
void ScriptingClassSetUserData(ScriptingClassPtr klass, void* userData) { brelt_class_set_userdata(klass, userData); }
bool ScriptingClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass)
{
    return brelt_class_has_attribute(klass, attributeClass);
}
ScriptingFieldPtr ScriptingClassGetFieldFromName(ScriptingClassPtr klass, const char* name)
{
    return brelt_class_get_field_from_name(klass, name);
}
ScriptingMethodPtr ScriptingClassIterateMethods(ScriptingClassPtr klass, void** iterator)
{
    return brelt_class_get_methods(klass, iterator);
}
void ScriptingClassGetMethods(ScriptingClassPtr klass, dynamic_array<ScriptingMethodPtr>& methods)
{
    Collect(methods, [klass](void** it) { return brelt_class_get_methods(klass, it); });
}
void ScriptingClassCollectFields(ScriptingClassPtr klass, dynamic_array<ScriptingFieldPtr>& fields)
{
    Collect(fields, [klass](void** it) { return brelt_class_get_fields(klass, it); });
}
void ScriptingClassCollectNestedTypes(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& classes)
{
    Collect(classes, [klass](void** it) { return brelt_class_get_nested_types(klass, it); });
}

const char* ScriptingMethodGetName(ScriptingMethodPtr method) { return brelt_method_get_name(method); }
ScriptingClassPtr ScriptingMethodGetClass(ScriptingMethodPtr method) { return brelt_method_get_class(method); }
int32_t ScriptingMethodGetParamCount(ScriptingMethodPtr method) { return static_cast<int32_t>(brelt_method_get_param_count(method)); }
ScriptingTypePtr ScriptingMethodGetParamType(ScriptingMethodPtr method, int32_t index)
{
    return brelt_method_get_param(method, static_cast<uint32_t>(index));
}
ScriptingTypePtr ScriptingMethodGetReturnType(ScriptingMethodPtr method) { return brelt_method_get_return_type(method); }
bool ScriptingMethodIsInstance(ScriptingMethodPtr method) { return brelt_method_is_instance(method); }
bool ScriptingMethodIsOpenGeneric(ScriptingMethodPtr method)
{
    return !brelt_method_is_inflated(method) && brelt_method_is_generic(method);
}
bool ScriptingMethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attributeClass)
{
    return brelt_method_has_attribute(method, attributeClass);
}
ScriptingMethodPtr ScriptingMethodFromReflection(ScriptingObjectPtr methodInfo) { return brelt_method_get_from_reflection(methodInfo); }
ScriptingMethodPtr ScriptingObjectGetVirtualMethod(ScriptingObjectPtr object, ScriptingMethodPtr method)
{
    return brelt_object_get_virtual_method(object, method);
}

ScriptingMethodPtr ScriptingFindMethod(ScriptingClassPtr klass, const char* name, int32_t parameterCount)
{
    return ScriptingFindMethodWithOptions(klass, name, parameterCount, 0, nullptr);
}

namespace
{
bool ParametersMatch(ScriptingMethodPtr method, int32_t parameterCount, ScriptingTypePtr const* parameterTypes)
{
    if (parameterCount == -1)
        return true;
    if (static_cast<int32_t>(brelt_method_get_param_count(method)) != parameterCount)
        return false;
    if (parameterTypes == nullptr)
        return true;
    for (int32_t i = 0; i < parameterCount; ++i)
    {
        if (!brelt_type_equals(brelt_method_get_param(method, static_cast<uint32_t>(i)), parameterTypes[i]))
            return false;
    }
    return true;
}

bool PassesFlags(ScriptingMethodPtr method, int32_t flags)
{
    if ((flags & kFindInstanceMethods) && !brelt_method_is_instance(method))
        return false;
    if ((flags & kFindStaticMethods) && brelt_method_is_instance(method))
        return false;
    if ((flags & kFindParameterlessMethods) && brelt_method_get_param_count(method) != 0)
        return false;
    return true;
}
}

ScriptingMethodPtr ScriptingFindMethodWithOptions(ScriptingClassPtr klass, const char* name, int32_t parameterCount,
                                                  int32_t flags, ScriptingTypePtr const* parameterTypes)
{
    for (; klass != nullptr; klass = brelt_class_get_parent(klass))
    {
        void* iterator = nullptr;
        while (ScriptingMethodPtr method = brelt_class_get_methods(klass, &iterator))
        {
            if (std::strcmp(brelt_method_get_name(method), name) != 0)
                continue;
            if (!ParametersMatch(method, parameterCount, parameterTypes))
                continue;
            if (ScriptingMethodIsOpenGeneric(method))
                continue;
            if (PassesFlags(method, flags))
                return method;
        }
        if (flags & kFindNoBaseClasses)
            return nullptr;
        parameterTypes = nullptr;
    }
    return nullptr;
}

namespace
{
// A method found by name may take more parameters than the call passes (a
// downloaded script declares it so); its invoker would read the missing ones
// through empty slots. Refused as the converting call refuses a wrong count.
bool RefuseMissingArguments(ScriptingMethodPtr method, int32_t count, ScriptingExceptionPtr& exception)
{
    if (method == nullptr || static_cast<int32_t>(brelt_method_get_param_count(method)) <= count)
        return false;
    exception.managed = ScriptingBarrieredLocal(
        brelt_exception_from_name_msg(brelt_get_corlib(), "System", "ArgumentException", "Parameter count mismatch."));
    return true;
}
}

ScriptingObjectPtr ScriptingRuntimeInvoke(ScriptingMethodPtr method, ScriptingObjectPtr target, ScriptingCallArgs& args,
                                          ScriptingExceptionPtr& exception, bool convertArguments)
{
    if (!convertArguments && RefuseMissingArguments(method, args.GetCount(), exception))
        return nullptr;
    ScriptingObjectPtr result = convertArguments
        ? brelt_runtime_invoke_convert_args(method, target, reinterpret_cast<System::Object**>(args.GetArgumentPointers()),
                                            args.GetCount(), &exception.managed)
        : brelt_runtime_invoke(method, target, args.GetArgumentPointers(), &exception.managed);
    return ScriptingBarrieredLocal(result);
}

bool ScriptingRuntimeInvokePrimitive(ScriptingMethodPtr method, ScriptingObjectPtr target, ScriptingCallArgs& args,
                                     ScriptingExceptionPtr& exception, uint64_t& result)
{
    if (method == nullptr || method->returnType == nullptr || method->returnType->byref)
        return false;
    const rt::Class* returned = method->returnType->klass->Ready();
    if (!returned->isValueType || returned->elementType == rt::kElemVoid || returned->valueSize > static_cast<int32_t>(sizeof result))
        return false;
    result = 0;
    exception.managed = nullptr;
    if (RefuseMissingArguments(method, args.GetCount(), exception))
        return true;
    rt::CatchInto(&exception.managed, [&] { rt::InvokeUnboxed(method, target, args.GetArgumentPointers(), &result); });
    return true;
}

void ScriptingRuntimeCallWithoutArguments(ScriptingMethodPtr method, ScriptingObjectPtr target,
                                          ScriptingExceptionPtr& exception)
{
    exception.managed = nullptr;
    if (RefuseMissingArguments(method, 0, exception))
        return;
    rt::CatchInto(&exception.managed, [&] { rt::InvokeUnboxed(method, target, nullptr, nullptr); });
}

const char* ScriptingFieldGetName(ScriptingFieldPtr field) { return brelt_field_get_name(field); }
int32_t ScriptingFieldGetFlags(ScriptingFieldPtr field) { return static_cast<int32_t>(brelt_field_get_flags(field)); }
ScriptingClassPtr ScriptingFieldGetParent(ScriptingFieldPtr field) { return brelt_field_get_parent(field); }
int32_t ScriptingFieldGetOffset(ScriptingFieldPtr field) { return brelt_field_get_offset(field); }
ScriptingTypePtr ScriptingFieldGetType(ScriptingFieldPtr field) { return brelt_field_get_type(field); }
bool ScriptingFieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass)
{
    return brelt_field_has_attribute(field, attributeClass);
}
int32_t ScriptingTypeGetTypeEnum(ScriptingTypePtr type) { return brelt_type_get_type(type); }
bool ScriptingTypeIsByRef(ScriptingTypePtr type) { return brelt_type_is_byref(type); }
bool ScriptingTypeIsInRef(ScriptingTypePtr type) { return brelt_type_is_byref(type) && (brelt_type_get_attrs(type) & 1) != 0; }
bool ScriptingTypeIsOutRef(ScriptingTypePtr type) { return brelt_type_is_byref(type) && (brelt_type_get_attrs(type) & 2) != 0; }
ScriptingClassPtr ScriptingTypeGetClassOrElementClass(ScriptingTypePtr type) { return brelt_type_get_class_or_element_class(type); }
char* ScriptingTypeGetName(ScriptingTypePtr type) { return brelt_type_get_name(type); }
core::string ScriptingTypeGetAssemblyQualifiedName(ScriptingTypePtr type)
{
    char* name = brelt_type_get_assembly_qualified_name(type);
    core::string result(name != nullptr ? name : "", MemLabelId::TempAlloc);
    brelt_free(name);
    return result;
}

ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass) { return ScriptingBarrieredLocal(brelt_object_new(klass)); }
ScriptingObjectPtr ScriptingObjectNewAndConstruct(ScriptingClassPtr klass, ScriptingExceptionPtr& exception)
{
    ScriptingObjectPtr object = ScriptingObjectNew(klass);
    if (object != nullptr)
        brelt_runtime_object_init_exception(object, &exception.managed);
    return object;
}
ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr object) { return brelt_object_get_class(object); }
void* ScriptingObjectUnbox(ScriptingObjectPtr object) { return brelt_object_unbox(object); }
ScriptingObjectPtr ScriptingObjectBox(ScriptingClassPtr klass, const void* value, size_t size)
{
    ScriptingObjectPtr boxed = ScriptingObjectNew(klass);
    if (boxed != nullptr)
        std::memcpy(ScriptingObjectUnbox(boxed), value, size);
    return boxed;
}
void ScriptingRaiseException(ScriptingObjectPtr exception) { brelt_raise_exception(ScriptingBarrieredLocal(exception)); }

ScriptingImagePtr ScriptingGetCorlib() { return brelt_get_corlib(); }
int32_t ScriptingImageGetClassCount(ScriptingImagePtr image) { return brelt_image_get_class_count(image); }
ScriptingClassPtr ScriptingImageGetClass(ScriptingImagePtr image, int32_t index) { return brelt_image_get_class(image, index); }
ScriptingDomainPtr ScriptingDomainGet() { return brelt_domain_get(); }
ScriptingObjectPtr ScriptingThreadAttach(ScriptingDomainPtr domain) { return ScriptingBarrieredLocal(brelt_thread_attach(domain)); }
bool ScriptingIsThreadAttached() { return brelt_thread_current() != nullptr; }
void ScriptingRegisterThreadWithCollector() { rt::RegisterCurrentThread(); }
void ScriptingUnregisterThreadFromCollector() { rt::UnregisterCurrentThread(); }

ScriptingAttributeInfoPtr ScriptingCustomAttrsFromClass(ScriptingClassPtr klass) { return brelt_custom_attrs_from_class(klass); }
ScriptingAttributeInfoPtr ScriptingCustomAttrsFromMethod(ScriptingMethodPtr method) { return brelt_custom_attrs_from_method(method); }
bool ScriptingCustomAttrsHasAttr(ScriptingAttributeInfoPtr info, ScriptingClassPtr attributeClass)
{
    return brelt_custom_attrs_has_attr(info, attributeClass);
}
ScriptingObjectPtr ScriptingCustomAttrsGetAttr(ScriptingAttributeInfoPtr info, ScriptingClassPtr attributeClass)
{
    return ScriptingBarrieredLocal(brelt_custom_attrs_get_attr(info, attributeClass));
}
ScriptingArrayPtr ScriptingCustomAttrsConstruct(ScriptingAttributeInfoPtr info, ScriptingExceptionPtr& exception)
{
    return ScriptingBarrieredLocal(brelt_custom_attrs_construct(info, &exception.managed));
}
void ScriptingCustomAttrsFree(ScriptingAttributeInfoPtr info) { brelt_custom_attrs_free(info); }

ProfilerMarker g_GCCollectMarker(kProfilerCategoryScripts, "GC.Collect");

void ScriptingGCCollect(int32_t generation)
{
    ProfilerMarkerScope scope(g_GCCollectMarker);
    brelt_gc_collect(generation);
}
bool ScriptingGCCollectALittle() { return brelt_gc_collect_a_little(); }
int64_t ScriptingGCGetUsedSize() { return brelt_gc_get_used_size(); }
int64_t ScriptingGCGetHeapSize() { return brelt_gc_get_heap_size(); }
void ScriptingGCSetMode(int32_t mode) { brelt_gc_set_mode(mode); }
bool ScriptingGCIsIncremental() { return brelt_gc_is_incremental(); }
void ScriptingGCSetMaxTimeSlice(int64_t nanoseconds) { brelt_gc_set_max_time_slice_ns(nanoseconds); }
int64_t ScriptingGCGetMaxTimeSlice() { return brelt_gc_get_max_time_slice_ns(); }
void ScriptingStopWorld() { brelt_stop_gc_world(); }
void ScriptingStartWorld() { brelt_start_gc_world(); }

rt::LivenessState* ScriptingLivenessAllocate(ScriptingClassPtr filter, int32_t maxCount, BreltLivenessRegister registerObjects,
                                             void* userData, BreltLivenessRealloc reallocate)
{
    return brelt_zeroza_liveness_allocate_struct(filter, maxCount, registerObjects, userData, reallocate);
}
void ScriptingLivenessFromRoot(ScriptingObjectPtr root, rt::LivenessState* state) { brelt_zeroza_liveness_calculation_from_root(root, state); }
void ScriptingLivenessFromStatics(rt::LivenessState* state) { brelt_zeroza_liveness_calculation_from_statics(state); }
void ScriptingLivenessFinalize(rt::LivenessState* state) { brelt_zeroza_liveness_finalize(state); }
void ScriptingLivenessFree(rt::LivenessState* state) { brelt_zeroza_liveness_free_struct(state); }
