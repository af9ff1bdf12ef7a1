/*
 * Implements delegate combination, removal and comparison by flattening each operand into a list
 * of single delegates, working on the lists, and building a delegate from what remains. Existing
 * delegates are not modified: a result is null, one of the delegates already there, or a newly
 * allocated multicast one. The rt functions at the end serve the typed delegate templates, finding
 * the metadata of a bound function and the class name for a signature. The RT_REFLECT blocks then
 * describe both base classes to the runtime.
 */
#include "sdk/runtime/corlib/Delegate.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "sdk/runtime/Exception.h"
#include "sdk/runtime/RootedAllocator.h"
#include "sdk/runtime/corlib/Primitives.h"

namespace System {
namespace {

// Scanned storage: an operand may be held by nothing else once its list is read,
// and the combined delegate's allocation may collect.
using DelegateList = rt::RootedVector<Delegate*>;

// Gives a uniform view of both forms: a delegate without an array counts as a list holding itself.
// The cast relies on every delegate passed in being a MulticastDelegate, as Func is.
DelegateList InvocationList(Delegate* d) {
  auto* multicast = static_cast<MulticastDelegate*>(d);
  if (!multicast->delegates) return {d};
  return {multicast->delegates.begin(), multicast->delegates.end()};
}

// Returns 64 bits so that Combine can add two counts without wrapping.
int64_t InvocationCount(Delegate* d) {
  auto* multicast = static_cast<MulticastDelegate*>(d);
  return multicast->delegates ? multicast->delegates.Length() : 1;
}

// Two single delegates match when class, target, method and thunk all agree; they need not be the
// same object.
bool SameCall(Delegate* a, Delegate* b) {
  return a->GetClass() == b->GetClass() && a->m_target == b->m_target && a->method == b->method &&
         a->invoke_impl == b->invoke_impl;
}

// Turns a list back into a delegate. An empty list becomes null and a list of one returns that
// delegate itself, so an array built here has at least two entries.
Delegate* FromList(rt::Class* klass, const DelegateList& list) {
  if (list.empty()) return nullptr;
  if (list.size() == 1) return list[0];
  auto* combined = static_cast<MulticastDelegate*>(rt::AllocObject(klass));
  // The combined delegate takes target, method and thunk from its last entry, so get_Target and
  // GetHashCode answer for the last call in the list.
  Delegate* last = list.back();
  combined->m_target = last->m_target;
  combined->method = last->method;
  combined->invoke_impl = last->invoke_impl;
  combined->native_function = nullptr;
  combined->delegates = rt::Array<Delegate*>::New(static_cast<int64_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) combined->delegates[static_cast<int64_t>(i)] = list[i];
  return combined;
}

}  // namespace

Delegate* Delegate::Combine(Delegate* a, Delegate* b) {
  if (!a) return b;
  if (!b) return a;
  if (a->GetClass() != b->GetClass()) {
    rt::Throw(rt::CreateException(ArgumentException::StaticClass(), "Delegates must be of the same type."));
  }
  // Checked before either list is copied: a combine past the array limit would
  // otherwise build gigabytes of list only to refuse it.
  if (InvocationCount(a) + InvocationCount(b) > INT32_MAX) rt::ThrowOverflow();
  DelegateList list = InvocationList(a);
  DelegateList tail = InvocationList(b);
  // Entries of b follow those of a, which sets the order of invocation: [A, B] combined with [C]
  // runs A, B, C.
  list.insert(list.end(), tail.begin(), tail.end());
  return FromList(a->GetClass(), list);
}

// Removes one contiguous run only, the last that matches the whole of value's list. Taking [A, B]
// from [A, B, A, B] leaves [A, B]; taking [A, C] from [A, B, C] finds no run and returns source
// itself.
Delegate* Delegate::Remove(Delegate* source, Delegate* value) {
  if (!source) return nullptr;
  if (!value) return source;
  if (source->GetClass() != value->GetClass()) {
    rt::Throw(rt::CreateException(ArgumentException::StaticClass(), "Delegate to remove must be of the same type."));
  }
  DelegateList list = InvocationList(source);
  DelegateList removed = InvocationList(value);
  // Walks the possible start positions from the back. With 3 entries and 2 to remove, start is set
  // to 2 and the decrement in the condition gives 1, then 0. A list shorter than the removed one
  // starts at 0 and skips the loop, which also keeps the unsigned subtraction from wrapping.
  for (size_t start = list.size() >= removed.size() ? list.size() - removed.size() + 1 : 0; start-- > 0;) {
    bool match = true;
    for (size_t i = 0; i < removed.size() && match; ++i) match = SameCall(list[start + i], removed[i]);
    if (!match) continue;
    list.erase(list.begin() + static_cast<ptrdiff_t>(start),
               list.begin() + static_cast<ptrdiff_t>(start + removed.size()));
    return FromList(source->GetClass(), list);
  }
  return source;
}

bool Delegate::Equals(Object* other) {
  // The class check comes first because it makes the cast to Delegate below valid.
  if (!other || other->GetClass() != GetClass()) return false;
  DelegateList mine = InvocationList(this);
  DelegateList theirs = InvocationList(static_cast<Delegate*>(other));
  if (mine.size() != theirs.size()) return false;
  // Order counts: [A, B] and [B, A] are not equal.
  for (size_t i = 0; i < mine.size(); ++i) {
    if (!SameCall(mine[i], theirs[i])) return false;
  }
  return true;
}

// Consistent with Equals for multicast delegates too: they carry the method and target of their
// last entry, and equal lists end in matching entries.
int32_t Delegate::GetHashCode() {
  auto bits = reinterpret_cast<uintptr_t>(method) ^ reinterpret_cast<uintptr_t>(m_target);
  return static_cast<int32_t>(bits ^ (bits >> 32));
}

// Fills a new array, so a caller that changes it does not alter this delegate's own list.
rt::Array<Delegate*> Delegate::GetInvocationList() {
  DelegateList list = InvocationList(this);
  auto array = rt::Array<Delegate*>::New(static_cast<int64_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) array[static_cast<int64_t>(i)] = list[i];
  return array;
}

}  // namespace System

namespace rt {

// Searches klass and then its parents, so a match in the derived class wins. Function pointers of
// different types have no common type to compare in, hence the comparison of size raw bytes with
// the registered target. Null means no match; a delegate from Bind or BindStatic still works then,
// as its thunk ignores the method.
Method* FindMethodByPointer(Class* klass, const void* pointer, size_t size) {
  for (Class* c = klass->Ready(); c; c = c->parent) {
    for (Method& method : c->methods) {
      // Methods without an invoker are passed over before their target is read.
      if (method.invoker && std::memcmp(method.target, pointer, size) == 0) return &method;
    }
  }
  return nullptr;
}

// Func names count the result as a type parameter and Action names do not: arity 2 gives Func`3
// with a result and Action`2 without. The index is not checked here, so arity must not exceed
// kMaxDelegateArity; Func::Reflect asserts this at compile time.
const char* DelegateClassName(bool returnsValue, size_t arity) {
  static const char* const kFuncs[] = {"Func`1",  "Func`2",  "Func`3",  "Func`4",  "Func`5",  "Func`6",
                                       "Func`7",  "Func`8",  "Func`9",  "Func`10", "Func`11", "Func`12",
                                       "Func`13", "Func`14", "Func`15", "Func`16", "Func`17"};
  static const char* const kActions[] = {"Action",    "Action`1",  "Action`2",  "Action`3",  "Action`4",  "Action`5",
                                         "Action`6",  "Action`7",  "Action`8",  "Action`9",  "Action`10", "Action`11",
                                         "Action`12", "Action`13", "Action`14", "Action`15", "Action`16"};
  static_assert(std::size(kFuncs) == kMaxDelegateArity + 1 && std::size(kActions) == kMaxDelegateArity + 1);
  return returnsValue ? kFuncs[arity] : kActions[arity];
}

}  // namespace rt

using rt::gCorlibImage;

RT_REFLECT(System::Delegate) {
  using System::Delegate;
  b.Describe("System", "Delegate", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSerializable);
  b.Field("m_target", &Delegate::m_target, rt::kFieldPrivate);
  // Held as void* and described with that class, so reflection shows a pointer here and not an
  // rt::Method.
  b.FieldOfType("method", &Delegate::method, rt::ClassOf<void*>(), rt::kFieldPrivate);
  b.FieldOfType("invoke_impl", &Delegate::invoke_impl, rt::ClassOf<void*>(), rt::kFieldPrivate);
  b.Method("Combine", &Delegate::Combine);
  b.Method("Remove", &Delegate::Remove);
  b.Method("GetInvocationList", &Delegate::GetInvocationList);
  b.Method("get_Target", &Delegate::get_Target);
}

RT_REFLECT(System::MulticastDelegate) {
  b.Describe("System", "MulticastDelegate", gCorlibImage, rt::kTypePublic | rt::kTypeAbstract | rt::kTypeSerializable);
  b.Field("delegates", &System::MulticastDelegate::delegates, rt::kFieldPrivate);
  b.FieldOfType("native_function", &System::MulticastDelegate::native_function, rt::ClassOf<void*>(),
                rt::kFieldPrivate);
}
