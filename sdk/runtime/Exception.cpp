#include "sdk/runtime/Exception.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "sdk/runtime/Gc.h"
#include "sdk/runtime/Reflect.h"
#include "sdk/runtime/String.h"
#include "sdk/runtime/corlib/Primitives.h"
#include "sdk/runtime/corlib/Reflection.h"

namespace System {

void Exception::_ctor(String* message) { _message = message; }

void Exception::_ctor(String* message, Exception* inner) {
  _message = message;
  _innerException = inner;
}

void ArgumentException::_ctor(String* message, String* paramName) {
  _message = message;
  _paramName = paramName;
}

}  // namespace System

namespace rt {

namespace {

constexpr const char* kOutOfMemoryMessage = "Insufficient memory to continue the execution of the program.";

// The OutOfMemoryException, made while memory is plentiful: once the heap is full,
// making one, its message or a handle to hold it would need the heap. A root cell
// of its own, never freed.
std::atomic<System::Exception**> gOutOfMemory{nullptr};

bool IsPreparedOutOfMemory(System::Exception* exception) {
  System::Exception** cell = gOutOfMemory.load(std::memory_order_acquire);
  return cell && *cell == exception;
}

}  // namespace

void PrepareOutOfMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto** cell = static_cast<System::Exception**>(AllocRoot(sizeof(System::Exception*)));
    *cell = CreateException(System::OutOfMemoryException::StaticClass(), kOutOfMemoryMessage);
    gOutOfMemory.store(cell, std::memory_order_release);
  });
}

ManagedThrow::ManagedThrow(System::Exception* exception) { Hold(exception); }

ManagedThrow::ManagedThrow(const ManagedThrow& other) { Hold(other.Get()); }

ManagedThrow::~ManagedThrow() {
  if (cell_ && cell_ == gOutOfMemory.load(std::memory_order_acquire)) return;
  if (cell_) {
    FreeRoot(cell_);
  } else {
    FreeHandle(handle_);
  }
}

// A full handle table must not stop the throw of its own OutOfMemoryException:
// the exception then lives in a root cell of its own.
void ManagedThrow::Hold(System::Exception* exception) {
  if (IsPreparedOutOfMemory(exception)) {
    cell_ = gOutOfMemory.load(std::memory_order_acquire);
    return;
  }
  handle_ = TryNewHandle(exception, false);
  if (handle_ == 0) {
    cell_ = static_cast<System::Exception**>(AllocRoot(sizeof(System::Exception*)));
    *cell_ = exception;
  }
}

System::Exception* ManagedThrow::Get() const {
  return cell_ ? *cell_ : static_cast<System::Exception*>(HandleTarget(handle_));
}

namespace {

// "Ns::Class::Method(int)" becomes "Ns.Class:Method (int)", the form managed stack traces use.
std::string ManagedFrameName(const char* symbol) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : symbol;
  std::free(demangled);
  size_t paren = name.find('(');
  std::string qualified = name.substr(0, paren);
  std::string params = paren == std::string::npos ? "()" : name.substr(paren);
  size_t lastScope = qualified.rfind("::");
  std::string text;
  for (size_t i = 0; i < qualified.size(); ++i) {
    if (qualified.compare(i, 2, "::") == 0) {
      text += i == lastScope ? ':' : '.';
      ++i;
    } else {
      text += qualified[i];
    }
  }
  return text + " " + params;
}

// The native frames above the throw, one per line; frames without a symbol are left out.
// A frame is looked up by its call instruction, one byte before the return address: after
// a call that does not return, the return address is already past the caller's code.
System::String* CaptureStackTrace() {
  void* frames[48];
  int count = backtrace(frames, 48);
  std::string trace;
  for (int i = 2; i < count; ++i) {
    Dl_info info;
    if (!dladdr(static_cast<char*>(frames[i]) - 1, &info) || !info.dli_sname) continue;
    trace += ManagedFrameName(info.dli_sname);
    trace += '\n';
  }
  return System::String::FromUtf8(trace);
}

}  // namespace

void Throw(System::Exception* exception) {
  if (!exception) ThrowNullReference();
  // The prepared OutOfMemoryException serves every throw: a trace kept on it would be another throw's.
  if (!exception->_stackTraceString && !IsPreparedOutOfMemory(exception))
    exception->_stackTraceString = CaptureStackTrace();
  throw ManagedThrow(exception);
}

System::Exception* CreateException(Class* klass, const char* message) {
  klass = klass->Ready();
  // An instance of it is made: each parent's class is initialised as a constructor chain would.
  EnsureInitializedForInstance(klass);
  auto* exception = static_cast<System::Exception*>(AllocObject(klass));
  if (message) exception->_message = System::String::FromUtf8(message);
  return exception;
}

namespace {
[[noreturn]] void ThrowNew(Class* klass, const char* message) { Throw(CreateException(klass, message)); }

[[noreturn]] void ThrowArgument(Class* klass, const char* message, const char* paramName) {
  auto* exception = static_cast<System::ArgumentException*>(CreateException(klass, message));
  exception->_paramName = System::String::FromUtf8(paramName ? paramName : "");
  Throw(exception);
}
}  // namespace

void ThrowNullReference() {
  ThrowNew(System::NullReferenceException::StaticClass(), "Object reference not set to an instance of an object.");
}
void ThrowIndexOutOfRange() {
  ThrowNew(System::IndexOutOfRangeException::StaticClass(), "Index was outside the bounds of the array.");
}
void ThrowInvalidCast() {
  ThrowNew(System::InvalidCastException::StaticClass(), "Specified cast is not valid.");
}
void ThrowOverflow() {
  ThrowNew(System::OverflowException::StaticClass(), "Arithmetic operation resulted in an overflow.");
}
void ThrowOutOfMemory() {
  // Prepared as the collector started; every allocation and handle starts it first.
  System::Exception** prepared = gOutOfMemory.load(std::memory_order_acquire);
  if (prepared) throw ManagedThrow(*prepared);
  // Not prepared yet (the heap was full as the collector started, or another thread is still
  // preparing it): one made now needs the heap too, and when that fails there is nothing to raise.
  static thread_local bool tMaking = false;
  if (tMaking) {
    std::fprintf(stderr, "Fatal error: out of memory, with no room for an OutOfMemoryException\n");
    std::abort();
  }
  struct Making {
    Making() { tMaking = true; }
    ~Making() { tMaking = false; }
  } making;
  ThrowNew(System::OutOfMemoryException::StaticClass(), kOutOfMemoryMessage);
}
void ThrowArgumentNull(const char* paramName) {
  ThrowArgument(System::ArgumentNullException::StaticClass(), "Value cannot be null.", paramName);
}
void ThrowArgumentException(const char* message, const char* paramName) {
  ThrowArgument(System::ArgumentException::StaticClass(), message, paramName);
}
void ThrowArgumentOutOfRange(const char* paramName) {
  ThrowArgument(System::ArgumentOutOfRangeException::StaticClass(),
                "Specified argument was out of the range of valid values.", paramName);
}
void ThrowMissingMethod(const char* name) { ThrowNew(System::MissingMethodException::StaticClass(), name); }
void ThrowNotSupported(const char* message) { ThrowNew(System::NotSupportedException::StaticClass(), message); }
void ThrowInvalidOperation(const char* message) {
  ThrowNew(System::InvalidOperationException::StaticClass(), message);
}

namespace {
// "Ns.Class: message" (the type named as reflection names it, so also a script's class in
// no namespace and a nested one), the message cut to a length a log takes.
std::string Described(System::Object* thrown) {
  Class* klass = thrown->GetClass();
  // A script's message may be any length: only its start goes to the log, cut between characters.
  constexpr size_t kReportedUnits = 1024;
  // What the host hands over may be no exception at all: it has no message to read.
  auto* exception = HasParent(klass, System::Exception::StaticClass()) ? static_cast<System::Exception*>(thrown) : nullptr;
  std::u16string_view text = exception && exception->_message ? exception->_message->View() : std::u16string_view();
  size_t kept = text.size();
  if (kept > kReportedUnits) {
    kept = kReportedUnits;
    if (text[kept - 1] >= 0xd800 && text[kept - 1] < 0xdc00) --kept;
  }
  return TypeText(klass) + ": " + Utf16ToUtf8(text.substr(0, kept)) +
         (kept < text.size() ? "... (message cut)" : "");
}
}  // namespace

void ReportUnhandledException(System::Object* exception) {
  if (exception) std::fprintf(stderr, "Unhandled managed exception %s\n", Described(exception).c_str());
}

void ReportRefusedAt(const char* function, System::Exception* exception) {
  if (exception) std::fprintf(stderr, "Managed exception caught by %s: %s\n", function, Described(exception).c_str());
}

void ReportUnhandledNativeException(const char* where) {
  try {
    throw;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Unhandled native exception %s: %s\n", where, error.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled native exception %s\n", where);
  }
}

void StoreEscaped(System::Object** cell, System::Exception* exception) {
  if (cell) {
    *cell = exception;
  } else {
    ReportUnhandledException(exception);
  }
}

}  // namespace rt

using rt::gCorlibImage;

RT_REFLECT(System::Exception) {
  b.Describe("System", "Exception", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Field("_message", &System::Exception::_message, rt::kFieldPrivate);
  b.Field("_innerException", &System::Exception::_innerException, rt::kFieldPrivate);
  b.Field("_stackTraceString", &System::Exception::_stackTraceString, rt::kFieldPrivate);
  b.Field("_HResult", &System::Exception::_HResult, rt::kFieldPrivate);
  b.Ctor(static_cast<void (System::Exception::*)()>(&System::Exception::_ctor));
  b.Ctor(static_cast<void (System::Exception::*)(System::String*)>(&System::Exception::_ctor));
  b.Ctor(static_cast<void (System::Exception::*)(System::String*, System::Exception*)>(&System::Exception::_ctor));
  b.Method("get_Message", &System::Exception::get_Message);
  b.Method("get_InnerException", &System::Exception::get_InnerException);
  b.Method("get_StackTrace", &System::Exception::get_StackTrace);
}

RT_REFLECT(System::ArgumentException) {
  b.Describe("System", "ArgumentException", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Field("_paramName", &System::ArgumentException::_paramName, rt::kFieldPrivate);
  // Constructors are not inherited: the ones it shares with Exception are declared again.
  b.Ctor(static_cast<void (System::ArgumentException::*)()>(&System::ArgumentException::_ctor));
  b.Ctor(static_cast<void (System::ArgumentException::*)(System::String*)>(&System::ArgumentException::_ctor));
  b.Ctor(static_cast<void (System::ArgumentException::*)(System::String*, System::String*)>(
      &System::ArgumentException::_ctor));
  b.Method("get_ParamName", &System::ArgumentException::get_ParamName);
}

RT_REFLECT(System::ObjectDisposedException) {
  b.Describe("System", "ObjectDisposedException", gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);
  b.Field("_objectName", &System::ObjectDisposedException::_objectName, rt::kFieldPrivate);
}

#define RT_REFLECT_EXCEPTION(Namespace, Name)                                               \
  RT_REFLECT(System::Name) {                                                                \
    b.Describe(Namespace, #Name, gCorlibImage, rt::kTypePublic | rt::kTypeSerializable);    \
  }
RT_REFLECT_EXCEPTION("System", SystemException)
RT_REFLECT_EXCEPTION("System", IndexOutOfRangeException)
RT_REFLECT_EXCEPTION("System", InvalidCastException)
RT_REFLECT_EXCEPTION("System", NullReferenceException)
RT_REFLECT_EXCEPTION("System", InvalidOperationException)
RT_REFLECT_EXCEPTION("System", NotSupportedException)
RT_REFLECT_EXCEPTION("System", NotImplementedException)
RT_REFLECT_EXCEPTION("System", ArithmeticException)
RT_REFLECT_EXCEPTION("System", OverflowException)
RT_REFLECT_EXCEPTION("System", DivideByZeroException)
RT_REFLECT_EXCEPTION("System", ArrayTypeMismatchException)
RT_REFLECT_EXCEPTION("System", FormatException)
RT_REFLECT_EXCEPTION("System", OutOfMemoryException)
RT_REFLECT_EXCEPTION("System", MemberAccessException)
RT_REFLECT_EXCEPTION("System", MissingMemberException)
RT_REFLECT_EXCEPTION("System", MissingMethodException)
RT_REFLECT_EXCEPTION("System", MissingFieldException)
RT_REFLECT_EXCEPTION("System.Collections.Generic", KeyNotFoundException)
RT_REFLECT_EXCEPTION("System.IO", IOException)
RT_REFLECT_EXCEPTION("System.IO", FileNotFoundException)
RT_REFLECT_EXCEPTION("System.IO", FileLoadException)
RT_REFLECT_EXCEPTION("System", BadImageFormatException)
RT_REFLECT_EXCEPTION("System", TypeInitializationException)
RT_REFLECT_EXCEPTION("System", ArgumentNullException)
RT_REFLECT_EXCEPTION("System", ArgumentOutOfRangeException)
#undef RT_REFLECT_EXCEPTION
