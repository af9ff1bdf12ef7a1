#pragma once
// Runtime metadata: classes, fields, methods, types and images. Every managed
// class has one constant-initialised `Class`, filled by its registration on
// first use, so a class can be named (its address taken) before it is built.

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace System {
class Object;
}

namespace rt {

struct Class;
struct Method;
struct Image;

// ECMA-335 element type codes, as `brelt_type_get_type` reports them.
enum ElementType : uint8_t {
  kElemVoid = 0x01, kElemBoolean = 0x02, kElemChar = 0x03, kElemI1 = 0x04, kElemU1 = 0x05,
  kElemI2 = 0x06, kElemU2 = 0x07, kElemI4 = 0x08, kElemU4 = 0x09, kElemI8 = 0x0a,
  kElemU8 = 0x0b, kElemR4 = 0x0c, kElemR8 = 0x0d, kElemString = 0x0e, kElemPtr = 0x0f,
  kElemValueType = 0x11, kElemClass = 0x12, kElemGenericInst = 0x15, kElemI = 0x18,
  kElemU = 0x19, kElemObject = 0x1c, kElemSzArray = 0x1d,
};

// ECMA-335 TypeAttributes.
enum TypeAttr : uint32_t {
  kTypePublic = 0x1, kTypeNestedPublic = 0x2, kTypeSequentialLayout = 0x8, kTypeInterface = 0x20,
  kTypeAbstract = 0x80, kTypeSealed = 0x100, kTypeSerializable = 0x2000,
};

// ECMA-335 FieldAttributes.
enum FieldAttr : uint16_t {
  kFieldPrivate = 0x1, kFieldFamily = 0x4, kFieldPublic = 0x6, kFieldAccessMask = 0x7, kFieldStatic = 0x10,
  kFieldInitOnly = 0x20, kFieldNotSerialized = 0x80, kFieldSpecialName = 0x200,
};

// ECMA-335 MethodAttributes.
enum MethodAttr : uint16_t {
  kMethodPrivate = 0x1, kMethodAssembly = 0x3, kMethodFamily = 0x4, kMethodPublic = 0x6, kMethodAccessMask = 0x7,
  kMethodStatic = 0x10,
  kMethodVirtual = 0x40, kMethodAbstract = 0x400, kMethodSpecialName = 0x800,
};

// Parameter attributes reported by `brelt_type_get_attrs`.
enum ParamAttr : uint8_t { kParamIn = 0x1, kParamOut = 0x2 };

// A type as used by a parameter, field or return value: a class, possibly by reference.
struct Type {
  Class* klass;
  bool byref;
  uint8_t attrs;
};

// A custom attribute attached to a class, method or field; `make` constructs one instance.
struct AttributeRecord {
  Class* klass;
  System::Object* (*make)();
};

struct Field {
  const char* name;
  Class* parent;
  Type* type;
  int32_t offset;        // from the object start, header included; -1 for statics
  uint16_t flags;
  void* staticAddress;   // statics only
  std::span<AttributeRecord> attributes;
};

// Calls a method: `self` is the object (or the value's data for value types),
// `args` one pointer per parameter as `brelt_runtime_invoke` receives them.
// The result goes to `result` unboxed (the object pointer of a reference, the
// bytes of a value), or nowhere when `result` is null.
using Invoker = void (*)(const Method& method, void* self, void** args, void* result);

struct Method {
  const char* name;
  Class* klass;
  uint16_t flags;
  bool isGenericDefinition;
  bool isInflated;
  std::span<Type> params;
  Type* returnType;
  Invoker invoker;
  alignas(16) unsigned char target[16];  // the member or free function pointer the invoker calls
  std::span<AttributeRecord> attributes;

  bool IsStatic() const { return (flags & kMethodStatic) != 0; }
};

// One interface a class implements, with the table of functions C++ code calls it
// through and, slot by slot, the reflected method each table entry calls. Interfaces
// list the interfaces they extend the same way, without table or methods.
struct InterfaceImpl {
  Class* interface;
  const void* table;
  std::span<Method*> methods;  // parallel to the interface's own methods
};

enum class InitState : uint8_t { kPending, kRunning, kDone, kFailed };

struct Class {
  constexpr explicit Class(void (*describe)(Class&))
      : byvalArg{this, false, 0}, byrefArg{this, true, 0}, describe_(describe) {}
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;

  // Builds the class on first use; cheap once built.
  Class* Ready() { return built_.load(std::memory_order_acquire) ? this : Build(); }
  bool IsBuilt() const { return built_.load(std::memory_order_acquire); }

  const char* name = nullptr;
  const char* nameSpace = "";
  Image* image = nullptr;
  Class* parent = nullptr;
  Class* declaringType = nullptr;
  Class* firstNested = nullptr;   // nested classes as an intrusive list, in registration order
  Class* nextNested = nullptr;
  uint32_t flags = 0;
  uint8_t elementType = kElemClass;
  bool isValueType = false;
  bool isEnum = false;
  bool isInterface = false;
  bool isGenericDefinition = false;
  // Made from a template on first use, like a generic instance, though no generic definition
  // stands for it (delegate types): not part of its image's fingerprint.
  bool madeOnFirstUse = false;
  bool isBlittable = false;
  bool hasFinalizer = false;
  bool hasReferences = false;
  int32_t instanceSize = 0;   // bytes of an instance, header included (boxed size for value types)
  int32_t valueSize = 0;      // bytes a value of this type takes in a field or array element
  int32_t valueAlign = 0;
  int32_t nativeDataSize = 0; // end of the C++ object's last member, before tail padding
  Class* elementClass = nullptr;   // arrays: element class; enums: underlying class
  int32_t rank = 0;
  Class* genericDefinition = nullptr;
  std::span<Class*> typeArguments;
  std::span<Field> fields;         // own fields, declaration order
  std::span<Method> methods;       // own methods, declaration order
  std::span<InterfaceImpl> interfaces;
  std::span<AttributeRecord> attributes;
  std::span<uint32_t> referenceOffsets;  // every reference slot of an instance (inherited too)
  uint64_t gcDescriptor = 0;
  System::Object* (*rawNew)(void* memory) = nullptr;  // sets the C++ vtable pointer only
  void (*cctor)() = nullptr;
  std::atomic<InitState> initState{InitState::kPending};
  // RunDefaultConstructor's lookup along the parents, kept after the first one.
  std::atomic<Method*> defaultConstructor{nullptr};
  uint32_t initFailure = 0;        // strong handle on the TypeInitializationException's inner exception
  void* userdata = nullptr;
  System::Object* typeObject = nullptr;  // the System.Type of the class, never collected
  Type byvalArg;
  Type byrefArg;

 private:
  Class* Build();
  void (*describe_)(Class&);
  std::atomic<bool> built_{false};
  bool building_ = false;
};

struct Image {
  const char* name;            // assembly name without extension, e.g. "mscorlib"
  const char* fileName;        // e.g. "mscorlib.dll"
  const char* version = "1.0.0.0";
};

// Lookups and relations over built classes.
// Also finds a compiled-in instance of a generic class by its closed name, e.g.
// "List`1[System.Int32]" or "Dictionary`2[[System.String, mscorlib],[System.Int32, mscorlib]]".
// Names are compared whole: one with an embedded NUL matches nothing.
Class* FindClass(const Image* image, std::string_view nameSpace, std::string_view name);
// A class of one image by its full name as reflection writes it: "Ns.Name", a nested
// "Ns.Outer+Inner", a closed generic name, any of them followed by array bounds ("[]", "[,]").
Class* FindClassByFullName(const Image* image, std::string_view fullName);
bool IsSubclassOf(const Class* klass, const Class* base, bool checkInterfaces);
bool HasParent(const Class* klass, const Class* base);
bool IsAssignableTo(const Class* klass, const Class* target);
bool IsInstanceOf(const System::Object* object, const Class* target);
const InterfaceImpl* FindInterface(const Class* klass, const Class* interface);
Field* FindField(Class* klass, std::string_view name);
Method* FindMethod(Class* klass, std::string_view name, int paramCount);
Method* FindVirtualOverride(Class* objectClass, const Method* method);
bool HasAttribute(std::span<AttributeRecord> attributes, const Class* attributeClass);
// The most dimensions an array class may have, as in the runtime it stands in for.
constexpr uint32_t kMaxArrayRank = 32;
Class* ArrayClassOf(Class* elementClass, int32_t rank);
bool IsReferenceClass(const Class* klass);

// Images in registration order and their classes.
Image* FindImage(const char* nameOrFileName);
Image* CorlibImage();
int32_t ImageClassCount(const Image* image);
Class* ImageClass(const Image* image, int32_t index);

// Static constructors: runs `cctor` once; a failure is sticky and raised as
// TypeInitializationException on every later use.
void RunStaticConstructor(Class* klass);
inline void EnsureInitialized(Class* klass) {
  if (klass->initState.load(std::memory_order_acquire) != InitState::kDone) RunStaticConstructor(klass);
}

// Before an instance is constructed: its constructor runs every parent's, so each of their
// classes is initialised too, the instance's own first.
inline void EnsureInitializedForInstance(Class* klass) {
  for (Class* c = klass; c; c = c->parent) EnsureInitialized(c);
}

}  // namespace rt
