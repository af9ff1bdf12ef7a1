#pragma once
// Registration of managed classes: a class body starts with RT_CLASS (or
// RT_STRUCT for value types) and its source file describes the members:
//
//   RT_REFLECT(ZerozaEngine::Coroutine) {
//     b.Describe("ZerozaEngine", "Coroutine", gCoreModuleImage, rt::kTypePublic | rt::kTypeSealed);
//     b.Field("m_Ptr", &Coroutine::m_Ptr);
//     b.Method("Finalize", &Coroutine::Finalize, rt::kMethodFamily | rt::kMethodVirtual);
//   }
//
// Field types and offsets come from the member pointers, invokers from the
// method signatures; the layout check verifies the fields cover the object.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Object.h"

namespace rt {

template <class T>
class Array;
template <class T>
class Ref;
// Typed reference wrappers (Array<T>, Ref<T>): one pointer wide, built with Wrap, read with get().
template <class T>
inline constexpr bool kIsArrayRef = false;
template <class T>
inline constexpr bool kIsArrayRef<Array<T>> = true;
template <class T>
inline constexpr bool kIsArrayRef<Ref<T>> = true;

template <class T>
inline constexpr bool kIsObjectPointer =
    std::is_pointer_v<T> && std::is_base_of_v<System::Object, std::remove_cv_t<std::remove_pointer_t<T>>>;
// Managed references: object pointers and the typed reference wrappers.
template <class T>
inline constexpr bool kIsManagedRef = kIsObjectPointer<T> || kIsArrayRef<T>;

// Maps a C++ type to its managed class. Primitives are specialised by the class library.
template <class T, class = void>
struct ClassTraits;

template <class T>
struct ClassTraits<T*, std::enable_if_t<std::is_base_of_v<System::Object, T>>> {
  static Class* Get() { return &T::s_class; }
};

template <class T>
struct ClassTraits<T, std::void_t<decltype(&T::s_class)>> {
  static Class* Get() { return &T::s_class; }
};

#define RT_PRIMITIVE_CLASS(CppType)     \
  template <>                           \
  struct ClassTraits<CppType> {         \
    static Class* Get();                \
  };
RT_PRIMITIVE_CLASS(void)
RT_PRIMITIVE_CLASS(bool)
RT_PRIMITIVE_CLASS(char16_t)
RT_PRIMITIVE_CLASS(int8_t)
RT_PRIMITIVE_CLASS(uint8_t)
RT_PRIMITIVE_CLASS(int16_t)
RT_PRIMITIVE_CLASS(uint16_t)
RT_PRIMITIVE_CLASS(int32_t)
RT_PRIMITIVE_CLASS(uint32_t)
RT_PRIMITIVE_CLASS(int64_t)
RT_PRIMITIVE_CLASS(uint64_t)
RT_PRIMITIVE_CLASS(float)
RT_PRIMITIVE_CLASS(double)
RT_PRIMITIVE_CLASS(void*)
#undef RT_PRIMITIVE_CLASS

template <class T>
Class* ClassOf() {
  return ClassTraits<std::remove_cv_t<T>>::Get();
}

// The text of a primitive or enum value, the class name for other value types.
System::String* FormatValue(Class* klass, const void* value, System::String* format);

// FNV-1a over a value's bytes.
inline int32_t HashBytes(const void* value, size_t size) {
  uint32_t hash = 2166136261u;
  const auto* bytes = static_cast<const unsigned char*>(value);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return static_cast<int32_t>(hash);
}

// System.Single and System.Double: structs around a floating-point m_value.
template <class T>
constexpr bool kWrapsFloatingPoint = requires { requires std::is_floating_point_v<decltype(T::m_value)>; };
// The primitive structs, System.Int32 and the rest: structs around an arithmetic m_value.
template <class T>
constexpr bool kWrapsPrimitive = requires { requires std::is_arithmetic_v<decltype(T::m_value)>; };

// A registered value type with bytes no field covers (alignment padding, nested
// included): those bytes hold whatever the value was built over, so its equality
// and hash read the field bytes only.
bool HasPaddingBytes(Class* klass);
bool FieldBytesEqual(Class* klass, const void* a, const void* b);
int32_t HashFieldBytes(Class* klass, const void* value);

template <class T>
bool IsPaddedValueType() {
  if constexpr (std::has_unique_object_representations_v<T> || !requires { &T::s_class; }) {
    return false;
  } else {
    static const bool padded = HasPaddingBytes(ClassOf<T>());
    return padded;
  }
}

// Values compare as the class library's Equals does: NaN equals NaN and 0 equals -0;
// other values by the bytes of their fields.
template <class T>
bool ValueEquals(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a == b || (a != a && b != b);
  } else if constexpr (kWrapsFloatingPoint<T>) {
    return ValueEquals(a.m_value, b.m_value);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>) {
    return a == b;
  } else {
    if (IsPaddedValueType<T>()) return FieldBytesEqual(ClassOf<T>(), &a, &b);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }
}

// Values that are ValueEquals hash alike: every NaN as one, -0 as 0. Primitives hash as the
// class library's, which engine values fold into theirs: an integer or enum its value (wider
// ones their two halves folded), a char its code in both halves, a bool 1 or 0, a float its
// bit pattern with both zeros 0 and every NaN its exponent bits alone.
template <class T>
int32_t ValueHash(const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    constexpr Bits kExponent = static_cast<Bits>(sizeof(T) == 4 ? 0x7F800000u : 0x7FF0000000000000u);
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (value == 0) bits = 0;
    if (value != value) bits = kExponent;
    return ValueHash(bits);
  } else if constexpr (kWrapsPrimitive<T>) {
    return ValueHash(value.m_value);
  } else if constexpr (std::is_same_v<T, char16_t>) {
    return static_cast<int32_t>(uint32_t{value} | uint32_t{value} << 16);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    if constexpr (sizeof(T) <= sizeof(int32_t)) {
      return static_cast<int32_t>(value);
    } else {
      auto bits = static_cast<uint64_t>(value);
      return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
    }
  } else {
    if (IsPaddedValueType<T>()) return HashFieldBytes(ClassOf<T>(), &value);
    return HashBytes(&value, sizeof value);
  }
}

// A boxed value: the object header followed by the value at offset 16. It equals
// a box of the same type holding an equal value.
template <class T>
class Boxed final : public System::Object {
 public:
  explicit Boxed(RawTag tag) : Object(tag) {}
  Class* GetClass() const override { return ClassOf<T>()->Ready(); }
  bool Equals(System::Object* other) override {
    return other && other->GetClass() == GetClass() && ValueEquals(value, static_cast<Boxed*>(other)->value);
  }
  int32_t GetHashCode() override { return ValueHash(value); }
  System::String* ToString() override {
    if constexpr (requires(T& v) { v.ToString(); }) {
      return value.ToString();
    } else {
      return FormatValue(GetClass(), &value, nullptr);
    }
  }
  T value;
};

template <class T>
System::Object* Box(const T& value) {
  System::Object* box = AllocObject(ClassOf<T>()->Ready());
  std::memcpy(reinterpret_cast<char*>(box) + 16, &value, sizeof(T));
  return box;
}

// Allocates a zeroed object of T and runs its constructor `_ctor(args...)`.
template <class T, class... A>
T* New(A&&... args) {
  Class* klass = T::StaticClass();
  EnsureInitializedForInstance(klass);
  T* object = static_cast<T*>(AllocObject(klass));
  if constexpr (sizeof...(A) > 0 || requires(T* t) { t->_ctor(); }) object->_ctor(std::forward<A>(args)...);
  return object;
}

// ---- invokers ---------------------------------------------------------------

template <class A>
A ArgumentAt(void* slot) {
  if constexpr (std::is_lvalue_reference_v<A>) {
    return *static_cast<std::remove_reference_t<A>*>(slot);
  } else if constexpr (kIsObjectPointer<A>) {
    return static_cast<A>(slot);
  } else if constexpr (kIsArrayRef<A>) {
    return A::Wrap(static_cast<System::Object*>(slot));
  } else {
    return *static_cast<A*>(slot);
  }
}

// Runs the call and stores its result unboxed where `result` points, if anywhere.
template <class R, class Call>
[[gnu::always_inline]] inline void CallAndStore(void* result, Call&& call) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_void_v<R>) {
    call();
  } else if constexpr (kIsArrayRef<V>) {
    System::Object* array = call().get();
    if (result) *static_cast<System::Object**>(result) = array;
  } else if constexpr (kIsObjectPointer<V>) {
    System::Object* object = call();
    if (result) *static_cast<System::Object**>(result) = object;
  } else if (result) {
    ::new (result) V(call());
  } else {
    call();
  }
}

template <class Fn>
struct InvokerFor;

template <class C, class R, class... A>
struct InvokerFor<R (C::*)(A...)> {
  static void Call(const Method& method, void* self, void** args, void* result) {
    R (C::*fn)(A...);
    std::memcpy(&fn, method.target, sizeof fn);
    CallAndStore<R>(result, [&] {
      return [&]<size_t... I>(std::index_sequence<I...>) -> R {
        return (static_cast<C*>(self)->*fn)(ArgumentAt<A>(args[I])...);
      }(std::index_sequence_for<A...>{});
    });
  }
};

template <class C, class R, class... A>
struct InvokerFor<R (C::*)(A...) const> {
  static void Call(const Method& method, void* self, void** args, void* result) {
    R (C::*fn)(A...) const;
    std::memcpy(&fn, method.target, sizeof fn);
    CallAndStore<R>(result, [&] {
      return [&]<size_t... I>(std::index_sequence<I...>) -> R {
        return (static_cast<const C*>(self)->*fn)(ArgumentAt<A>(args[I])...);
      }(std::index_sequence_for<A...>{});
    });
  }
};

template <class R, class... A>
struct InvokerFor<R (*)(A...)> {
  static void Call(const Method& method, void*, void** args, void* result) {
    R (*fn)(A...);
    std::memcpy(&fn, method.target, sizeof fn);
    CallAndStore<R>(result, [&] {
      return [&]<size_t... I>(std::index_sequence<I...>) -> R {
        return fn(ArgumentAt<A>(args[I])...);
      }(std::index_sequence_for<A...>{});
    });
  }
};

template <class A>
Type TypeOfParameter() {
  if constexpr (std::is_lvalue_reference_v<A>) {
    return Type{ClassOf<std::remove_cvref_t<A>>(), true, 0};
  } else {
    return Type{ClassOf<A>(), false, 0};
  }
}

template <class Fn>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  static constexpr bool kStatic = false;
  static Class* Return() { return ClassOf<std::remove_cvref_t<R>>(); }
  static std::vector<Type> Params() { return {TypeOfParameter<A>()...}; }
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  static constexpr bool kStatic = true;
  static Class* Return() { return ClassOf<std::remove_cvref_t<R>>(); }
  static std::vector<Type> Params() { return {TypeOfParameter<A>()...}; }
};

template <class M>
struct MemberOwner;
template <class C, class R, class... A>
struct MemberOwner<R (C::*)(A...)> {
  using Type = C;
};

// ---- class builder ------------------------------------------------------------

template <class U>
System::Object* RawNewOf(void* memory) {
  return ::new (memory) U(RawTag{});
}

// Collects a class's description; `Finish` turns it into the class's metadata.
class ClassBuilderBase {
 public:
  explicit ClassBuilderBase(Class& klass) : class_(klass) {}

  void Describe(const char* nameSpace, const char* name, Image& image, uint32_t flags);
  void DeclaringType(Class* outer);
  void Attribute(Class* attributeClass, System::Object* (*make)());
  // Attaches an attribute to the field or method added last.
  void MemberAttribute(Class* attributeClass, System::Object* (*make)());
  void Parameter(int index, uint8_t attrs);
  // Marks the method added last as a generic method definition, or as an instance of one.
  void GenericMethod(bool isDefinition);
  // Overrides the managed return type of the method added last (an interface, say).
  void ReturnType(Class* type);
  void StaticConstructor(void (*cctor)()) { class_.cctor = cctor; }
  void GenericDefinition() { class_.isGenericDefinition = true; }
  void MadeOnFirstUse() { class_.madeOnFirstUse = true; }
  void GenericInstance(Class* definition, std::vector<Class*> arguments);
  void FinishEnum(Class* underlying, int32_t size, System::Object* (*rawNew)(void*));
  void FinishInterface();
  // Interfaces list the interfaces they extend, and those interfaces' own.
  void Extends(Class* interface);
  // Finishes a generic definition: a class for lookup by name, never instantiated.
  void FinishDefinition(Class* parent);
  // An abstract (interface) method with the signature of the function type Fn, e.g. bool (*)().
  template <class Fn>
  void AbstractMethod(const char* name) {
    AddMethod(name, kMethodPublic | kMethodVirtual | kMethodAbstract, Signature<Fn>::Params(), Signature<Fn>::Return(),
              nullptr, nullptr, 0);
  }
  // Primitive value types report their element code and whether they are blittable.
  void Primitive(uint8_t elementType, bool blittable);
  void ElementType(uint8_t elementType) { class_.elementType = elementType; }

 protected:
  struct PendingMember {
    bool isMethod;
    size_t index;
  };
  struct PendingMethod {
    Method method;
    std::vector<Type> params;
    std::vector<AttributeRecord> attributes;
  };
  struct PendingField {
    Field field;
    Class* type;
    bool isReference;
    std::vector<AttributeRecord> attributes;
  };

  void AddField(const char* name, Class* type, bool isReference, int32_t offset, uint16_t flags,
                void* staticAddress);
  void AddMethod(const char* name, uint16_t flags, std::vector<Type> params, Class* returnType,
                 Invoker invoker, const void* target, size_t targetSize);
  void BeginInterface(Class* interface, const void* table);
  bool HasInterface(const Class* interface) const;
  // Binds the next slot of the interface begun last to a method, reusing one already
  // registered with the same function; a member named unlike the slot is registered
  // as an explicit implementation ("Ns.Interface.Slot").
  void AddSlot(const char* name, const char* memberName, std::vector<Type> params, Class* returnType,
               Invoker invoker, const void* target, size_t targetSize);

  void Finish(Class* parent, bool isValueType, int32_t size, int32_t align, int32_t dataSize,
              System::Object* (*rawNew)(void*), bool hasFinalizer);

  Class& class_;

 private:
  std::vector<PendingField> fields_;
  std::vector<PendingMethod> methods_;
  struct PendingInterface {
    Class* interface;
    const void* table;
    std::vector<size_t> slots;
  };
  std::vector<PendingInterface> interfaces_;
  std::vector<AttributeRecord> attributes_;
  PendingMember last_{false, SIZE_MAX};
};

// The object an interface thunk works on: the object itself, or a boxed value's data.
template <class C>
C* InterfaceSelf(System::Object* object) {
  if constexpr (std::is_base_of_v<System::Object, C>) {
    return static_cast<C*>(object);
  } else {
    return &static_cast<Boxed<C>*>(object)->value;
  }
}

// The interfaces an interface extends: using Extends = rt::Interfaces<IEnumerable>.
template <class... I>
struct Interfaces {};

// What an interface slot returns for a member's result: a value boxed when the slot
// answers an object (IEnumerator.get_Current over a typed enumerator), else the result.
template <class R, class V>
R SlotResult(V&& value) {
  using Value = std::remove_cvref_t<V>;
  if constexpr (kIsArrayRef<Value>) {
    return static_cast<R>(value.get());
  } else if constexpr (std::is_same_v<R, System::Object*> && !kIsObjectPointer<Value>) {
    return Box<Value>(value);
  } else {
    return static_cast<R>(value);
  }
}

// The C++ function behind one interface table entry: calls the implementing member on
// the object, or on a boxed value's data.
template <class SlotPointer>
struct SlotThunk;
template <class I, class R, class... A>
struct SlotThunk<R (*I::*)(System::Object*, A...)> {
  template <class C, auto kMember>
  static R Call(System::Object* self, A... args) {
    if constexpr (std::is_void_v<R>) {
      (InterfaceSelf<C>(self)->*kMember)(args...);
    } else {
      return SlotResult<R>((InterfaceSelf<C>(self)->*kMember)(args...));
    }
  }
};

template <class T>
class ClassBuilder : public ClassBuilderBase {
 public:
  static constexpr bool kIsObject = std::is_base_of_v<System::Object, T>;
  using ClassBuilderBase::ClassBuilderBase;

  template <class M>
  void Field(const char* name, M T::*member, uint16_t flags = kFieldPublic) {
    AddField(name, ClassOf<M>(), kIsManagedRef<M>, OffsetOf(member), flags, nullptr);
  }
  // A field whose C++ type differs from its managed type (a fixed inline buffer).
  template <class M>
  void FieldOfType(const char* name, M T::*member, Class* type, uint16_t flags) {
    AddField(name, type, false, OffsetOf(member), flags, nullptr);
  }
  template <class M>
  void StaticField(const char* name, M* address, uint16_t flags = kFieldPublic) {
    AddField(name, ClassOf<M>(), kIsManagedRef<M>, -1, flags | kFieldStatic, address);
  }
  template <class Fn>
  void Method(const char* name, Fn fn, uint16_t flags = kMethodPublic) {
    using Sig = Signature<Fn>;
    if (Sig::kStatic) flags |= kMethodStatic;
    AddMethod(name, flags, Sig::Params(), Sig::Return(), &InvokerFor<Fn>::Call, &fn, sizeof fn);
  }
  template <class Fn>
  void Ctor(Fn fn) {
    Method(".ctor", fn, kMethodPublic | kMethodSpecialName);
  }
  // Implements interface I and the interfaces it extends: fills I's function table
  // and registers, slot by slot, the method of T each entry calls (one listing of
  // the members, in I::Bind).
  template <class I>
  void Implements() {
    ImplementsEach(typename I::Extends{});
    if (HasInterface(&I::s_class)) return;
    static constinit I table{};
    BeginInterface(&I::s_class, &table);
    SlotBinder<I, T> binder{*this, table};
    I::template Bind<T>(binder);
  }
  template <class A>
  void Attribute() {
    ClassBuilderBase::Attribute(&A::s_class, +[]() -> System::Object* { return New<A>(); });
  }
  using ClassBuilderBase::Attribute;
  template <class A>
  void MemberAttribute() {
    ClassBuilderBase::MemberAttribute(&A::s_class, +[]() -> System::Object* { return New<A>(); });
  }
  using ClassBuilderBase::MemberAttribute;

  template <class I, class C>
  struct SlotBinder {
    ClassBuilder& builder;
    I& table;
    template <auto Slot, auto Member>
    void Bind(const char* name, const char* memberName) {
      table.*Slot = &SlotThunk<decltype(Slot)>::template Call<C, Member>;
      auto member = Member;
      using Sig = Signature<decltype(Member)>;
      builder.AddSlot(name, memberName, Sig::Params(), Sig::Return(), &InvokerFor<decltype(Member)>::Call, &member,
                      sizeof member);
    }
  };

  void Finish() {
    if constexpr (kIsObject) {
      bool hasFinalizer = !std::is_same_v<typename MemberOwner<decltype(&T::Finalize)>::Type, System::Object>;
      Class* parent = nullptr;
      if constexpr (!std::is_void_v<typename T::BaseType>) parent = T::BaseType::StaticClass();
      ClassBuilderBase::Finish(parent, false, sizeof(T), alignof(T), NativeDataSize(), &RawNewOf<T>, hasFinalizer);
    } else {
      ClassBuilderBase::Finish(nullptr, true, sizeof(T), alignof(T), 16 + sizeof(T), &RawNewOf<Boxed<T>>, false);
    }
  }

 private:
  template <class... I>
  void ImplementsEach(Interfaces<I...>) {
    (Implements<I>(), ...);
  }

  // Where a derived class would place its first member: the end of T's own data,
  // since tail padding of a polymorphic base is reused. Sealed classes report their size.
  static int32_t NativeDataSize() {
    if constexpr (std::is_final_v<T>) {
      return sizeof(T);
    } else {
      struct Tail : T {
        explicit Tail(RawTag tag) : T(tag) {}
        char next;
      };
      alignas(Tail) static unsigned char storage[sizeof(Tail)];
      auto* probe = ::new (storage) Tail(RawTag{});
      return static_cast<int32_t>(reinterpret_cast<unsigned char*>(&probe->next) - storage);
    }
  }

  // Offsets include the object header; value-type fields are reported +16, as if boxed.
  template <class M>
  static int32_t OffsetOf(M T::*member) {
    alignas(T) static unsigned char storage[sizeof(T)];
    const T* probe;
    if constexpr (kIsObject) {
      probe = ::new (storage) T(RawTag{});
    } else {
      probe = ::new (storage) T{};
    }
    auto offset = reinterpret_cast<const unsigned char*>(&(probe->*member)) - storage;
    return static_cast<int32_t>(kIsObject ? offset : offset + 16);
  }
};

template <class T>
void DescribeClass(Class& klass) {
  ClassBuilder<T> builder(klass);
  T::Reflect(builder);
  builder.Finish();
}

template <class E>
void DescribeEnum(Class& klass) {
  ClassBuilderBase builder(klass);
  ClassTraits<E>::Reflect(builder);
  builder.FinishEnum(ClassOf<std::underlying_type_t<E>>(), sizeof(E), &RawNewOf<Boxed<E>>);
}

template <class... I>
void ExtendEach(ClassBuilderBase& builder, Interfaces<I...>) {
  (builder.Extends(I::StaticClass()), ...);
}

template <class I>
void DescribeInterface(Class& klass) {
  ClassBuilderBase builder(klass);
  I::Reflect(builder);
  ExtendEach(builder, typename I::Extends{});
  builder.FinishInterface();
}

// An interface's table for the objects of one C++ dynamic type; interned, never freed.
struct InterfaceCacheEntry {
  const void* vtable;
  const void* table;
};
// The entry of the object's dynamic type; InvalidCastException when it does not implement it.
const InterfaceCacheEntry* ResolveInterface(System::Object* object, Class* interface);

// The function table of interface I for an object; InvalidCastException when not
// implemented. Each interface remembers the dynamic type it was asked for last, keyed
// by the C++ vtable pointer, so a repeated call costs one compare.
template <class I>
const I* Interface(System::Object* object) {
  if (!object) ThrowNullReference();
  static constinit std::atomic<const InterfaceCacheEntry*> last{nullptr};
  const void* vtable = *reinterpret_cast<const void* const*>(object);
  const InterfaceCacheEntry* entry = last.load(std::memory_order_acquire);
  if (!entry || entry->vtable != vtable) [[unlikely]] {
    entry = ResolveInterface(object, &I::s_class);
    last.store(entry, std::memory_order_release);
  }
  return static_cast<const I*>(entry->table);
}

// Builds a class at start-up so it is listed in its image before anyone asks.
struct AutoRegister {
  explicit AutoRegister(Class* klass) { klass->Ready(); }
};

}  // namespace rt

// Declares the runtime plumbing of an interface: a struct of function pointers whose
// first parameter is the object, and `template <class C, class B> static void Bind(B& b)`
// naming, slot by slot in the order of the interface's methods, the member of C that
// implements it: RT_SLOT(MoveNext, MoveNext). Extended interfaces follow the name.
#define RT_INTERFACE(Name, ...)                                \
  using Self = Name;                                           \
  using Extends = rt::Interfaces<__VA_ARGS__>;                 \
  static rt::Class s_class;                                    \
  static rt::Class* StaticClass() { return s_class.Ready(); }  \
  static void Reflect(rt::ClassBuilderBase& b);

// Inside Bind: binds interface slot `Slot` to member `Member` of C; RT_SLOT_AS picks
// one overload by its member-pointer type.
#define RT_SLOT(Slot, Member) b.template Bind<&Self::Slot, &C::Member>(#Slot, #Member)
#define RT_SLOT_AS(Slot, Member, MemberPointerType) \
  b.template Bind<&Self::Slot, static_cast<MemberPointerType>(&C::Member)>(#Slot, #Member)

// Defines the class of an interface and starts its description.
#define RT_REFLECT_INTERFACE(I)                                                        \
  constinit rt::Class I::s_class{&rt::DescribeInterface<I>};                           \
  static const rt::AutoRegister RT_CONCAT(rt_auto_register_, __COUNTER__){&I::s_class}; \
  void I::Reflect(rt::ClassBuilderBase& b)

// Declares the class of a C++ enum at global scope: RT_ENUM_CLASS(Game::Mode).
#define RT_ENUM_CLASS(E)                               \
  template <>                                          \
  struct rt::ClassTraits<E> {                          \
    static rt::Class s_class;                          \
    static rt::Class* Get() { return &s_class; }       \
    static void Reflect(rt::ClassBuilderBase& b);      \
  };

#define RT_CONCAT_INNER(a, b) a##b
#define RT_CONCAT(a, b) RT_CONCAT_INNER(a, b)

// Defines the class record of T and starts its description (a function body follows).
#define RT_REFLECT(T)                                                                  \
  constinit rt::Class T::s_class{&rt::DescribeClass<T>};                               \
  static const rt::AutoRegister RT_CONCAT(rt_auto_register_, __COUNTER__){&T::s_class}; \
  void T::Reflect(rt::ClassBuilder<T>& b)

// Defines the class of an enum declared with RT_ENUM_CLASS and starts its description.
#define RT_REFLECT_ENUM(E)                                                             \
  constinit rt::Class rt::ClassTraits<E>::s_class{&rt::DescribeEnum<E>};               \
  static const rt::AutoRegister RT_CONCAT(rt_auto_register_, __COUNTER__){            \
      &rt::ClassTraits<E>::s_class};                                                   \
  void rt::ClassTraits<E>::Reflect(rt::ClassBuilderBase& b)
