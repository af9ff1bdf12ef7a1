#pragma once
// Delegates: a target, the method's metadata and a typed thunk; multicast
// delegates add an invocation list. `rt::Func<R, A...>` and `rt::Action<A...>`
// are the typed delegate classes C++ code creates and invokes.

#include <atomic>
#include <type_traits>

#include "sdk/runtime/Array.h"
#include "sdk/runtime/Invoke.h"
#include "sdk/runtime/Reflect.h"

namespace System {

class Delegate : public Object {
  RT_CLASS(Delegate, Object)

 public:
  // ECMA rules: null operands pass the other through; both must be of one class.
  static Delegate* Combine(Delegate* a, Delegate* b);
  // Drops the last run of `value`'s invocation list from `source`.
  static Delegate* Remove(Delegate* source, Delegate* value);
  bool Equals(Object* other) override;
  int32_t GetHashCode() override;
  rt::Array<Delegate*> GetInvocationList();
  Object* get_Target() { return m_target; }
  rt::Method* CalledMethod() const { return static_cast<rt::Method*>(method); }

  Object* m_target;
  void* method;       // the rt::Method called
  void* invoke_impl;  // the typed thunk
};

class MulticastDelegate : public Delegate {
  RT_CLASS(MulticastDelegate, Delegate)

 public:
  rt::Array<Delegate*> delegates;  // null for a single delegate
  void* native_function;           // the static C function of a delegate bound to one
};

}  // namespace System

namespace rt {

// The method registered for a member or free function pointer of a class.
Method* FindMethodByPointer(Class* klass, const void* pointer, size_t size);

template <class R, class... A>
class Func final : public System::MulticastDelegate {
  RT_CLASS(Func, System::MulticastDelegate)

 public:
  using Thunk = R (*)(System::Object* target, const rt::Method* method, A... args);

  // A delegate calling the member function Fn of `target`, or the static function Fn.
  template <auto Fn, class Target>
  static Func* Bind(Target* target) {
    Func* d = New<Func>();
    d->m_target = target;
    d->invoke_impl = reinterpret_cast<void*>(static_cast<Thunk>([](System::Object* self, const rt::Method*, A... args) -> R {
      return (static_cast<Target*>(self)->*Fn)(args...);
    }));
    auto pointer = Fn;
    d->method = FindMethodByPointer(Target::StaticClass(), &pointer, sizeof pointer);
    return d;
  }

  // A delegate calling the static function Fn. Native code can call Fn directly:
  // NativeFunction() hands it out as a C function pointer.
  template <auto Fn, class Owner>
  static Func* BindStatic() {
    Func* d = New<Func>();
    d->invoke_impl = reinterpret_cast<void*>(
        static_cast<Thunk>([](System::Object*, const rt::Method*, A... args) -> R { return Fn(args...); }));
    d->native_function = reinterpret_cast<void*>(static_cast<R (*)(A...)>(Fn));
    auto pointer = static_cast<R (*)(A...)>(Fn);
    d->method = FindMethodByPointer(Owner::StaticClass(), &pointer, sizeof pointer);
    return d;
  }

  // The C function behind a delegate bound to a static function; null for any other delegate.
  R (*NativeFunction() const)(A...) {
    return delegates ? nullptr : reinterpret_cast<R (*)(A...)>(native_function);
  }

  // A delegate over registered metadata, called through the method's invoker.
  static Func* FromMethod(System::Object* target, rt::Method* m) {
    Func* d = New<Func>();
    d->m_target = target;
    d->method = m;
    d->invoke_impl = reinterpret_cast<void*>(static_cast<Thunk>(&CallThroughMetadata));
    return d;
  }

  // Calls every delegate of the invocation list in order; returns the last result.
  R Invoke(A... args) {
    if (!delegates) return Call(this, args...);
    int32_t count = delegates.Length();
    for (int32_t i = 0; i + 1 < count; ++i) Call(delegates[i], args...);
    return Call(delegates[count - 1], args...);
  }

 private:
  static R Call(System::Delegate* d, A... args) {
    return reinterpret_cast<Thunk>(d->invoke_impl)(d->m_target, d->CalledMethod(), args...);
  }

  // Through the runtime's call, not the invoker itself: an open generic method is
  // refused, an override found and the static constructor run, as for any call.
  static R CallThroughMetadata(System::Object* target, const rt::Method* m, A... args) {
    void* pointers[sizeof...(A) + 1] = {ArgumentPointer(args)...};
    auto* method = const_cast<rt::Method*>(m);
    if constexpr (std::is_void_v<R>) {
      InvokeUnboxed(method, target, pointers, nullptr);
    } else if constexpr (kIsObjectPointer<R>) {
      System::Object* result = nullptr;
      InvokeUnboxed(method, target, pointers, &result);
      return static_cast<R>(result);
    } else {
      alignas(R) unsigned char result[sizeof(R)];
      InvokeUnboxed(method, target, pointers, result);
      return *std::launder(reinterpret_cast<R*>(result));
    }
  }

  template <class T>
  static void* ArgumentPointer(T& value) {
    if constexpr (kIsObjectPointer<T>) {
      return value;
    } else {
      return &value;
    }
  }
};

template <class... A>
using Action = Func<void, A...>;

// The class library's delegate types take at most this many parameters.
inline constexpr size_t kMaxDelegateArity = 16;
const char* DelegateClassName(bool returnsValue, size_t arity);

template <class R, class... A>
constinit Class Func<R, A...>::s_class{&DescribeClass<Func<R, A...>>};

template <class R, class... A>
void Func<R, A...>::Reflect(ClassBuilder<Func>& b) {
  static_assert(sizeof...(A) <= kMaxDelegateArity, "no delegate type of the class library takes so many parameters");
  b.Describe("System", DelegateClassName(!std::is_void_v<R>, sizeof...(A)), *CorlibImage(), kTypePublic | kTypeSealed);
  b.MadeOnFirstUse();
  b.Method("Invoke", &Func::Invoke, kMethodPublic | kMethodVirtual);
}

// Adds to or removes from an event field atomically, as compiled event accessors do.
template <class D>
void AddHandler(D*& field, D* handler) {
  std::atomic_ref<D*> slot(field);
  D* current = slot.load();
  while (!slot.compare_exchange_weak(current, static_cast<D*>(System::Delegate::Combine(current, handler)))) {
  }
}

template <class D>
void RemoveHandler(D*& field, D* handler) {
  std::atomic_ref<D*> slot(field);
  D* current = slot.load();
  while (!slot.compare_exchange_weak(current, static_cast<D*>(System::Delegate::Remove(current, handler)))) {
  }
}

}  // namespace rt
