#pragma once

// The one door from native code to the managed runtime. Each operation is a thin
// forwarder over the runtime's embedding interface; booleans come back as bytes.
// Operations that hand out a managed reference store it through the write
// barrier first. Lookups answer null when the thing is missing and never log.

#include <cstdint>

#include "core/scripting/ScriptingTypes.h"
#include "core/scripting/ScriptingWriteBarrier.h"
#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"

struct ScriptingCallArgs;
struct ProfilerMarker;

// Classes
ScriptingClassPtr ScriptingClassFromName(ScriptingImagePtr image, const char* nameSpace, const char* name);
const char* ScriptingClassGetName(ScriptingClassPtr klass);
const char* ScriptingClassGetNamespace(ScriptingClassPtr klass);
const char* ScriptingClassGetAssemblyName(ScriptingClassPtr klass);
ScriptingImagePtr ScriptingClassGetImage(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassGetParent(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassGetDeclaringType(ScriptingClassPtr klass);
bool ScriptingClassIsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr base);
bool ScriptingClassHasParent(ScriptingClassPtr klass, ScriptingClassPtr base);
bool ScriptingClassIsValueType(ScriptingClassPtr klass);
bool ScriptingClassIsBlittable(ScriptingClassPtr klass);
bool ScriptingClassIsEnum(ScriptingClassPtr klass);
bool ScriptingClassIsAbstract(ScriptingClassPtr klass);
bool ScriptingClassIsInterface(ScriptingClassPtr klass);
bool ScriptingClassIsGeneric(ScriptingClassPtr klass);
bool ScriptingClassIsInflated(ScriptingClassPtr klass);
inline bool ScriptingClassIsUninstantiatedGeneric(ScriptingClassPtr) { return false; }
int32_t ScriptingClassInstanceSize(ScriptingClassPtr klass);
// Size of the instance data of the class a System.Type names, without the object header.
int32_t ScriptingSystemTypeInstanceSize(ScriptingObjectPtr systemType);
int32_t ScriptingClassGetFlags(ScriptingClassPtr klass);
ScriptingTypePtr ScriptingClassEnumBaseType(ScriptingClassPtr klass);
int32_t ScriptingClassArrayElementSize(ScriptingClassPtr klass);
ScriptingTypePtr ScriptingClassGetType(ScriptingClassPtr klass);
ScriptingObjectPtr ScriptingClassToSystemType(ScriptingClassPtr klass);
ScriptingClassPtr ScriptingClassFromSystemType(ScriptingObjectPtr systemType);
ScriptingClassPtr ScriptingClassFromType(ScriptingTypePtr type);
void ScriptingClassSetUserData(ScriptingClassPtr klass, void* userData);
bool ScriptingClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass);
ScriptingFieldPtr ScriptingClassGetFieldFromName(ScriptingClassPtr klass, const char* name);
// Yields the next method and advances the cell (which starts null); null at the end.
ScriptingMethodPtr ScriptingClassIterateMethods(ScriptingClassPtr klass, void** iterator);
void ScriptingClassGetMethods(ScriptingClassPtr klass, dynamic_array<ScriptingMethodPtr>& methods);
void ScriptingClassCollectFields(ScriptingClassPtr klass, dynamic_array<ScriptingFieldPtr>& fields);
void ScriptingClassCollectNestedTypes(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& classes);

// Methods
enum ScriptingFindMethodFlags : int32_t
{
    kFindInstanceMethods = 1,
    kFindStaticMethods = 2,
    kFindParameterlessMethods = 4,
    kFindNoBaseClasses = 8,
};

const char* ScriptingMethodGetName(ScriptingMethodPtr method);
ScriptingClassPtr ScriptingMethodGetClass(ScriptingMethodPtr method);
int32_t ScriptingMethodGetParamCount(ScriptingMethodPtr method);
ScriptingTypePtr ScriptingMethodGetParamType(ScriptingMethodPtr method, int32_t index);
ScriptingTypePtr ScriptingMethodGetReturnType(ScriptingMethodPtr method);
bool ScriptingMethodIsInstance(ScriptingMethodPtr method);
// A generic method definition: it has no type arguments to be called with.
bool ScriptingMethodIsOpenGeneric(ScriptingMethodPtr method);
bool ScriptingMethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attributeClass);
ScriptingMethodPtr ScriptingMethodFromReflection(ScriptingObjectPtr methodInfo);
ScriptingMethodPtr ScriptingObjectGetVirtualMethod(ScriptingObjectPtr object, ScriptingMethodPtr method);
// Parameter count -1 matches any count.
ScriptingMethodPtr ScriptingFindMethod(ScriptingClassPtr klass, const char* name, int32_t parameterCount);
// Parameter types, when given, must match the class's own methods; base classes
// are matched by name, count and flags only.
ScriptingMethodPtr ScriptingFindMethodWithOptions(ScriptingClassPtr klass, const char* name, int32_t parameterCount,
                                                  int32_t flags, ScriptingTypePtr const* parameterTypes);
// A thrown exception lands in the exception cell and never propagates.
ScriptingObjectPtr ScriptingRuntimeInvoke(ScriptingMethodPtr method, ScriptingObjectPtr target, ScriptingCallArgs& args,
                                          ScriptingExceptionPtr& exception, bool convertArguments);
// The same for a method returning a primitive value of at most eight bytes,
// stored unboxed in `result` (zero-extended): nothing is allocated. False, and
// nothing called, for any other method (callers then take the boxed call).
bool ScriptingRuntimeInvokePrimitive(ScriptingMethodPtr method, ScriptingObjectPtr target, ScriptingCallArgs& args,
                                     ScriptingExceptionPtr& exception, uint64_t& result);
// The same for a method without parameters, with no argument list to prepare;
// its result, if any, is dropped unboxed.
void ScriptingRuntimeCallWithoutArguments(ScriptingMethodPtr method, ScriptingObjectPtr target,
                                          ScriptingExceptionPtr& exception);

// Fields and types
const char* ScriptingFieldGetName(ScriptingFieldPtr field);
int32_t ScriptingFieldGetFlags(ScriptingFieldPtr field);
ScriptingClassPtr ScriptingFieldGetParent(ScriptingFieldPtr field);
int32_t ScriptingFieldGetOffset(ScriptingFieldPtr field);
ScriptingTypePtr ScriptingFieldGetType(ScriptingFieldPtr field);
bool ScriptingFieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass);
inline bool ScriptingFieldIsCompilerGenerated(ScriptingFieldPtr) { return false; }
int32_t ScriptingTypeGetTypeEnum(ScriptingTypePtr type);
bool ScriptingTypeIsByRef(ScriptingTypePtr type);
bool ScriptingTypeIsInRef(ScriptingTypePtr type);
bool ScriptingTypeIsOutRef(ScriptingTypePtr type);
ScriptingClassPtr ScriptingTypeGetClassOrElementClass(ScriptingTypePtr type);
// The caller releases the text with brelt_free.
char* ScriptingTypeGetName(ScriptingTypePtr type);
core::string ScriptingTypeGetAssemblyQualifiedName(ScriptingTypePtr type);

// Objects
ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass);
ScriptingObjectPtr ScriptingObjectNewAndConstruct(ScriptingClassPtr klass, ScriptingExceptionPtr& exception);
ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr object);
void* ScriptingObjectUnbox(ScriptingObjectPtr object);
// A new box of the value class holding `size` bytes of `value`; null without
// the class or on a full managed heap.
ScriptingObjectPtr ScriptingObjectBox(ScriptingClassPtr klass, const void* value, size_t size);
[[noreturn]] void ScriptingRaiseException(ScriptingObjectPtr exception);

// Images, domain and threads
ScriptingImagePtr ScriptingGetCorlib();
int32_t ScriptingImageGetClassCount(ScriptingImagePtr image);
ScriptingClassPtr ScriptingImageGetClass(ScriptingImagePtr image, int32_t index);
ScriptingDomainPtr ScriptingDomainGet();
ScriptingObjectPtr ScriptingThreadAttach(ScriptingDomainPtr domain);
bool ScriptingIsThreadAttached();
// Makes the calling thread's stack visible to the collector; engine threads call
// these as they start and end, so locals they hold before any managed call count.
void ScriptingRegisterThreadWithCollector();
void ScriptingUnregisterThreadFromCollector();

// Custom attributes; an info handle must be freed.
ScriptingAttributeInfoPtr ScriptingCustomAttrsFromClass(ScriptingClassPtr klass);
ScriptingAttributeInfoPtr ScriptingCustomAttrsFromMethod(ScriptingMethodPtr method);
bool ScriptingCustomAttrsHasAttr(ScriptingAttributeInfoPtr info, ScriptingClassPtr attributeClass);
ScriptingObjectPtr ScriptingCustomAttrsGetAttr(ScriptingAttributeInfoPtr info, ScriptingClassPtr attributeClass);
ScriptingArrayPtr ScriptingCustomAttrsConstruct(ScriptingAttributeInfoPtr info, ScriptingExceptionPtr& exception);
void ScriptingCustomAttrsFree(ScriptingAttributeInfoPtr info);

// Garbage collector
inline int32_t ScriptingGCMaxGeneration() { return 0; }
void ScriptingGCCollect(int32_t generation);
// Marks every full collection; a recorder on it counts them.
extern ProfilerMarker g_GCCollectMarker;
bool ScriptingGCCollectALittle();
int64_t ScriptingGCGetUsedSize();
int64_t ScriptingGCGetHeapSize();
void ScriptingGCSetMode(int32_t mode);
bool ScriptingGCIsIncremental();
void ScriptingGCSetMaxTimeSlice(int64_t nanoseconds);
int64_t ScriptingGCGetMaxTimeSlice();
void ScriptingStopWorld();
void ScriptingStartWorld();

// Liveness of engine objects referenced from managed memory (world stopped around it)
rt::LivenessState* ScriptingLivenessAllocate(ScriptingClassPtr filter, int32_t maxCount, BreltLivenessRegister registerObjects,
                                             void* userData, BreltLivenessRealloc reallocate);
void ScriptingLivenessFromRoot(ScriptingObjectPtr root, rt::LivenessState* state);
void ScriptingLivenessFromStatics(rt::LivenessState* state);
void ScriptingLivenessFinalize(rt::LivenessState* state);
void ScriptingLivenessFree(rt::LivenessState* state);

// Internal calls. Listeners see every registration, in order, before the runtime.
using InternalCallListener = void (*)(const char* name, const void* function);
void AddInternalCallListener(InternalCallListener listener);
void ScriptingAddInternalCall(const char* name, const void* function);
